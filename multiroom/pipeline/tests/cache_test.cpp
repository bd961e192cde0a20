// Cache entries: the manager's watermarks scaled by the fork's bitrate, the
// replay to a late receiver, bytes on hand that a slow receiver holds and
// the fetch rate they drive, the data threshold, the end of distribution,
// and the flow-control entry that releases by play-at time on held clocks.
#include <future>
#include <thread>

#include "../../codecs/tests/CodecTestSupport.h"
#include "oxad/AudioFetcher.h"
#include "oxad/AudioPipelineManager.h"
#include "oxad/CacheEntry.h"
#include "PipelineTestSupport.h"
#include "port/testing/eventually.h"

namespace Oxad {
namespace test {
namespace {

using std::chrono::milliseconds;

class CacheTest : public ::testing::Test {
protected:
    void make(TestPipeline::Settings settings, std::list<std::string> keys = {}, bool flowControl = false) {
        fixture = std::make_unique<PipelineFixture>(settings, flowControl);
        Vp::set(Vp::mapm, std::make_shared<AudioPipelineManager>(1024, 0));
        rates = std::make_shared<RateRecorder>(fixture->fork);
        fixture->pipeline->fetcher(0, rates);
        head = std::make_shared<qzf::Sender<Chunk>>();
        if (flowControl) {
            fixture->os().holdClocks();
            flow = std::make_shared<FlowControlCacheEntry>(fixture->fork, keys, settings.client, nullptr);
            entry = flow;
        } else {
            entry = std::make_shared<CacheEntry>(fixture->fork, keys, settings.client);
        }
        entry->weakPtr(entry);
        qzf::connect(head, entry);
    }
    void TearDown() override {
        if (fixture && fixture->os().clocksHeld()) fixture->os().releaseClocks();
    }
    TestOSInterface &os() { return fixture->os(); }
    void push(size_t bytes, int64_t timestamp) {
        Chunk c = bytesChunk(bytes, timestamp);
        c.hasFormat = true;
        c.format.sampleRate = 48000;
        head->push(c);
    }
    std::unique_ptr<PipelineFixture> fixture;
    std::shared_ptr<RateRecorder> rates;
    std::shared_ptr<qzf::Sender<Chunk>> head;
    std::shared_ptr<CacheEntry> entry;
    std::shared_ptr<FlowControlCacheEntry> flow;
};

TEST_F(CacheTest, TheManagersWatermarks) {
    struct Case {
        uint32_t medium, low;
        uint32_t wantLow, wantMedium, wantHigh;
    };
    for (const Case c : {Case{1024, 0, 524288, 1048576, 2097152}, Case{0, 0, 524288, 1048576, 2097152},
                         Case{3072, 256, 262144, 3145728, 4194304}, Case{512, 0, 524288, 524288, 2097152}}) {
        const AudioPipelineManager::WatermarkThresholds w = AudioPipelineManager(c.medium, c.low).watermarkThresholds();
        EXPECT_EQ(w.low, c.wantLow);
        EXPECT_EQ(w.medium, c.wantMedium);
        EXPECT_EQ(w.high, c.wantHigh);
    }
}

TEST_F(CacheTest, WatermarksScaleWithTheBitrateExceptForSpotify) {
    struct Case {
        ClientId client;
        uint32_t bitrate;
        uint32_t managerMedium;
        unsigned low, medium, high;
    };
    const std::vector<Case> cases = {
        {ClientId::AudioPlayer, 128000, 1024, 256000, 512000, 1024000},
        {ClientId::AudioPlayer, 262144, 1024, 524288, 1048576, 2097152},
        {ClientId::AudioPlayer, 0, 1024, 524288, 1048576, 2097152},
        {ClientId::AudioPlayer, 0, 8192, 524288, 3145728, 4194304},  // unscaled but capped
        {ClientId::AudioPlayer, 1048576, 1024, 2097152, 3145728, 4194304},
        {ClientId::Spotify, 1048576, 8192, 524288, 8388608, 9437184},  // neither
    };
    for (const Case &c : cases) {
        TestPipeline::Settings settings;
        settings.client = c.client;
        settings.bitrate = c.bitrate;
        make(settings);
        Vp::set(Vp::mapm, std::make_shared<AudioPipelineManager>(c.managerMedium, 0));
        EXPECT_EQ(entry->lowWatermark(), c.low) << c.bitrate;
        EXPECT_EQ(entry->mediumWatermark(), c.medium) << c.bitrate;
        EXPECT_EQ(entry->highWatermark(), c.high) << c.bitrate;
    }
}

TEST_F(CacheTest, ALateReceiverGetsTheKeptChunksThenTheEnd) {
    make(TestPipeline::Settings(), {"10.0.0.2:1000-key", "10.0.0.2:1000-key", "127.0.0.1:9"});
    EXPECT_EQ(entry->unclaimedReceivers(), (std::set<std::string>{"10.0.0.2:1000-key", "127.0.0.1:9"}));
    auto early = std::make_shared<Recorder>();
    ASSERT_FALSE(entry->newReceiver("127.0.0.1:9"));
    EXPECT_TRUE(entry->newReceiver("127.0.0.1:9")) << "claimed already";
    EXPECT_TRUE(entry->newReceiver("unknown"));
    qzf::connect(entry, early);
    for (int i = 0; i < 3; ++i) push(100, 960 * (i + 1));
    head->pushEos();
    EXPECT_EQ(entry->cachedChunks(), 3u) << "one receiver still expected";

    auto late = std::make_shared<Recorder>();
    ASSERT_FALSE(entry->newReceiver("10.0.0.2:1000-key"));
    qzf::connect(entry, late);
    EXPECT_EQ(late->timeline(), (std::vector<int64_t>{960, 1920, 2880, -2}));
    EXPECT_EQ(early->timeline(), (std::vector<int64_t>{960, 1920, 2880, -2}));
    EXPECT_EQ(entry->cachedChunks(), 0u) << "every expected receiver is there: nothing is kept";
}

TEST_F(CacheTest, ADeletedKeyEndsTheKeepingAndLaterChunksAreNotKept) {
    make(TestPipeline::Settings(), {"a-key"});
    auto now = std::make_shared<Recorder>();
    qzf::connect(entry, now);
    push(100, 960);
    EXPECT_EQ(entry->cachedChunks(), 1u);
    EXPECT_EQ(entry->bytesOnHand(), 100u) << "kept chunks are on hand";
    entry->deleteReceiver("a-key");
    EXPECT_EQ(entry->cachedChunks(), 0u);
    now->clear();
    EXPECT_EQ(entry->bytesOnHand(), 0u);
    push(100, 1920);
    EXPECT_EQ(entry->cachedChunks(), 0u);
}

// Nothing downstream keeps the chunk, so its last copy goes while the entry
// processes it, and the entry's last owner lets go on another thread just
// then (as a pipeline torn down while its fetcher pushes): the entry is
// destroyed there once the delivery ends, never inside its own processing,
// where its leaving the sender would wait for that delivery for ever.
TEST_F(CacheTest, AnEntryLetGoWhileItProcessesIsDestroyedAfterTheDelivery) {
    TestPipeline::Settings settings;
    settings.bitrate = 128000;
    settings.msToBuffer = 2000;  // threshold 32000 bytes: the first chunk crosses it
    make(settings);
    const std::weak_ptr<CacheEntry> weak = entry;
    std::thread owner;
    bool destroying = false;
    fixture->pipeline->onThresholdReached([&] {
        owner = std::thread([this] { entry.reset(); });
        destroying = port::testing::eventually([&] { return weak.expired(); });
    });
    // The push runs on a thread of its own holding what it uses: without the
    // fix it never ends.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> pushed = done->get_future();
    Chunk chunk = bytesChunk(40000, 960);
    chunk.hasFormat = true;
    chunk.format.sampleRate = 48000;
    std::thread([sender = head, chunk, done] {
        sender->push(chunk);
        done->set_value();
    }).detach();
    ASSERT_EQ(pushed.wait_for(port::testing::scaled(milliseconds(30000))), std::future_status::ready)
        << "the entry was destroyed inside its own processing";
    if (owner.joinable()) owner.join();
    EXPECT_TRUE(destroying) << "the other owner's destruction began during the delivery";
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(fixture->pipeline->thresholdsReached(), 1);
}

// A receiver that holds every chunk until it lets go of them.
class Holder : public Recorder {
public:
    size_t held() const { return events().size(); }
};

TEST_F(CacheTest, ASlowReceiverSlowsTheFetcherAndLetsItGoBelowTheLowWatermark) {
    TestPipeline::Settings settings;
    settings.bitrate = 128000;  // medium 512000, low 256000
    settings.msToBuffer = 2000;  // threshold 32000 bytes
    make(settings);
    auto slow = std::make_shared<Holder>();
    qzf::connect(entry, slow);
    for (int i = 0; i < 52; ++i) push(10000, 960 * (i + 1));
    EXPECT_EQ(entry->bytesOnHand(), 520000u);
    ASSERT_FALSE(rates->modes().empty());
    EXPECT_EQ(rates->modes().back(), std::make_pair(FetcherRateMode::Trickle, std::string("bytesOnHand=520000")));
    EXPECT_EQ(rates->modes().size(), 1u) << "above the medium watermark from the 52nd chunk on";
    EXPECT_EQ(fixture->pipeline->thresholdsReached(), 0);

    // The receiver lets go, oldest first.
    std::vector<Recorder::Event> events = slow->events();
    slow->clear();
    size_t released = 0;
    while (entry->bytesOnHand() >= 256000) {
        events.erase(events.begin());
        ++released;
    }
    EXPECT_EQ(released, 27u);
    EXPECT_EQ(fixture->pipeline->thresholdsReached(), 1) << "32000 bytes consumed: once";
    // Full is the fork's default: no source asks for less, so no reason.
    EXPECT_EQ(rates->modes().back(), std::make_pair(FetcherRateMode::Full, std::string()));
    EXPECT_EQ(rates->modes()[rates->modes().size() - 2].second, "bytesOnHand=260000");
    for (size_t i = 1; i + 1 < rates->modes().size(); ++i) {
        EXPECT_EQ(rates->modes()[i].first, FetcherRateMode::Trickle) << "between the marks the mode stays";
    }
    head->pushEos();
    EXPECT_EQ(fixture->pipeline->distributionCompletions(), 0);
    events.clear();
    EXPECT_EQ(entry->bytesOnHand(), 0u);
    EXPECT_EQ(entry->bytesProcessed(), 520000u);
    EXPECT_TRUE(entry->isForwardingComplete());
    EXPECT_EQ(fixture->pipeline->distributionCompletions(), 1);
    EXPECT_EQ(fixture->pipeline->thresholdsReached(), 1);
}

TEST_F(CacheTest, DataAfterTheEndIsAnErrorAndUnownedDataIsCopied) {
    make(TestPipeline::Settings());
    auto out = std::make_shared<Recorder>();
    qzf::connect(entry, out);
    uint8_t reused[4] = {1, 2, 3, 4};
    head->push(Chunk(std::make_shared<Chunk::Data>(reused, 4, false), 960, true, OutputAudioFormat(), false, nullptr));
    reused[0] = 9;
    ASSERT_EQ(dataChunks(*out).size(), 1u);
    EXPECT_EQ(bytesOf(dataChunks(*out)[0]), (Bytes{1, 2, 3, 4})) << "a copy of its own";
    EXPECT_TRUE(dataChunks(*out)[0].data->owned);
    EXPECT_FALSE(dataChunks(*out)[0].hasFormat);
    head->pushEos();
    head->pushEos();
    push(10, 1920);
    {
        const std::vector<Recorder::Event> events = out->events();
        ASSERT_EQ(events.size(), 3u);
        EXPECT_EQ(events[1].kind, Recorder::Event::Eos) << "the end once";
        EXPECT_EQ(events[2].error, "dataAfterClose");
    }
    EXPECT_EQ(fixture->pipeline->distributionCompletions(), 0) << "4 bytes still held";
    out->clear();
    EXPECT_EQ(fixture->pipeline->distributionCompletions(), 1);
}

TEST_F(CacheTest, ALocalSinkThatEndsEarlyIsAFailureForMusic) {
    make(TestPipeline::Settings(), {"127.0.0.1:1-key", "127.0.0.1:2-key"});
    ASSERT_FALSE(entry->newReceiver("127.0.0.1:1-key"));
    entry->onLocalSinkCompletion("127.0.0.1:1-key");
    EXPECT_TRUE(os().logged("type=LocalSinkIncompleteTransfer, reason=1", 3));
    EXPECT_EQ(entry->unclaimedReceivers(), std::set<std::string>{"127.0.0.1:2-key"});
    os().clearLogs();
    entry->onLocalSinkCompletion("127.0.0.1:2-key");
    EXPECT_FALSE(os().logged("LocalSinkIncompleteTransfer")) << "a key never claimed";
    EXPECT_TRUE(entry->unclaimedReceivers().empty());
}

TEST_F(CacheTest, FlowControlReleasesByPlayAtTime) {
    TestPipeline::Settings settings;
    settings.msToBuffer = 20;
    make(settings, {}, true);
    auto out = std::make_shared<ArmingsRecorder>(flow.get());
    qzf::connect(entry, out);
    auto released = [&] { return dataChunks(*out).size(); };
    // A release that leaves chunks queued re-arms the timer after it; the
    // clocks move only once that is done.
    auto becomes = [&](size_t n) {
        const bool counted = port::testing::eventually([&] { return released() >= n; }) && released() == n;
        if (counted && n > 0 && flow->queued() > 0) {
            port::testing::eventually([&] { return flow->timerArmings() > out->armingsAt(n - 1); });
        }
        return counted;
    };
    // The first 20 s of a track leave at twice speed.
    push(1000, 960);
    push(1000, 1920);
    EXPECT_TRUE(becomes(1));
    // The release that empties the queue finds nothing to arm the timer
    // for: that is waited for, or its look at the queue could find the
    // later chunk and arm for it while the clocks move.
    const size_t unarmed = os().countLogged("no timestamp for chunk");
    os().moveClocks(milliseconds(10));
    EXPECT_TRUE(becomes(2));
    EXPECT_TRUE(port::testing::eventually([&] { return os().countLogged("no timestamp for chunk") > unarmed; }));
    EXPECT_EQ(fixture->pipeline->thresholdsReached(), 0) << "the chunks are still held";
    out->clear();
    EXPECT_EQ(fixture->pipeline->thresholdsReached(), 1) << "40 ms consumed, 20 ms to buffer";
    // Later chunks leave 10 s before they play.
    const int64_t ts = 30 * 48000;
    const int64_t playAt = os().currentCommonTimeNs() + 12000000000LL - ts * 1000000000LL / 48000;
    flow->lastPlayAtTimeWithOffset(std::chrono::nanoseconds(playAt), milliseconds(0));
    push(1000, ts);
    os().moveClocks(milliseconds(1999));
    EXPECT_TRUE(becomes(0));
    os().moveClocks(milliseconds(1));
    EXPECT_TRUE(becomes(1));
    EXPECT_EQ(flow->queued(), 0u);
    EXPECT_EQ(flow->firstChunkTimestamp(), ThrottleBase::kNoTimestamp);
    EXPECT_EQ(flow->sampleRateFrontEnqueuedChunk(), 48000u);
    // The end: the queue is empty, so downstream closes at once.
    head->pushEos();
    EXPECT_TRUE(port::testing::eventually([&] { return endedOnce(*out); }));
    EXPECT_TRUE(os().logged("FlowControlCacheEntry:close:Closing downstream ,id=1,fork=0", 3));
    // The fork hears of the completion after the end has gone downstream.
    EXPECT_TRUE(port::testing::eventually([&] { return fixture->pipeline->distributionCompletions() >= 1; }));
}

TEST_F(CacheTest, FlowControlDrainsQueuedChunksAfterTheEnd) {
    make(TestPipeline::Settings(), {}, true);
    auto out = std::make_shared<ArmingsRecorder>(flow.get());
    qzf::connect(entry, out);
    for (int i = 0; i < 3; ++i) push(100, 960 * (i + 1));
    ASSERT_TRUE(port::testing::eventually([&] { return dataChunks(*out).size() == 1; }));
    head->pushEos();
    ASSERT_TRUE(port::testing::eventually([&] { return dataChunks(*out).size() == 2; })) << "the end's expiry";
    ASSERT_TRUE(port::testing::eventually([&] { return flow->timerArmings() > out->armingsAt(1); }));
    EXPECT_EQ(out->timeline().back(), 1920);
    os().moveClocks(milliseconds(10));
    ASSERT_TRUE(port::testing::eventually([&] { return endedOnce(*out); }));
    EXPECT_EQ(out->timeline(), (std::vector<int64_t>{960, 1920, 2880, -2}));
}

}  // namespace
}  // namespace test
}  // namespace Oxad
