// Activation, pause, stop, zombies and the pipeline-wide events, as the
// pipeline manager and the distribution manager see them.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "oxad/AudioDistributionManager.h"
#include "oxad/AudioPipelineManager.h"
#include "oxad/CacheEntry.h"
#include "oxad/Device.h"
#include "oxad/testing/TestClusters.h"
#include "oxad/DeviceCluster.h"
#include "oxad/ThrottleDataSink.h"
#include "oxad/Vp.h"
#include "oxad/testing/TestOSInterface.h"
#include "oxad/testing/TestPipeline.h"
#include "PipelineTestSupport.h"

namespace Oxad {
namespace {

using test::CountingFetcher;
using test::TestPipeline;

// Records the posts; forks may post from several threads at once.
class Events : public AudioDistributionManager {
public:
    void postPipelineFetchComplete(std::shared_ptr<AudioPipeline> p, bool ok) override {
        // The flag is written as a digit, so a failed fetch is recorded as "fetch:0".
        record("fetch:" + std::to_string(ok));
    }
    void postPipelineDataThresholdReached(std::shared_ptr<AudioPipeline> p) override { record("threshold"); }
    void postPipelineDistributionComplete(std::shared_ptr<AudioPipeline> p) override { record("distribution"); }
    void postNextCryptoKeyData(std::shared_ptr<DeviceCluster>, const std::string &contentId,
                               const std::set<std::shared_ptr<Device>> &devices, const CryptoKeyData &key,
                               uint32_t streamId) override {
        std::lock_guard<std::mutex> lock(mutex);
        // Keys pile up over the posts, while the devices and the stream id are those of the latest
        // post only.
        keys.push_back(key);
        keyDevices = devices;
        keyStream = streamId;
    }
    void record(const std::string &event) {
        std::lock_guard<std::mutex> lock(mutex);
        posted.push_back(event);
    }
    std::mutex mutex;
    std::vector<std::string> posted;
    std::vector<CryptoKeyData> keys;
    std::set<std::shared_ptr<Device>> keyDevices;
    uint32_t keyStream = 0;
};

// A throttle with nothing queued.
class IdleThrottle : public ThrottleBase {
public:
    explicit IdleThrottle(std::shared_ptr<AudioPipeline::Fork> fork)
        : ThrottleBase(std::move(fork), std::chrono::seconds(2), "idle") {}
    // Joins here because, once this destructor has finished, virtual calls no longer reach the
    // overrides of this class.
    ~IdleThrottle() override { join(); }
    // Both ends answer kNoTimestamp, which is how a throttle says that its queue is empty.
    uint64_t firstChunkTimestamp() override { return kNoTimestamp; }
    uint64_t lastChunkTimestamp() override { return kNoTimestamp; }
    void pushQueuedChunk() override {}
    void maybeCloseDownstream() override {}
    uint32_t sampleRateFrontEnqueuedChunk() const override { return kDefaultSampleRate; }
};

class PipelineActivationTest : public ::testing::Test {
protected:
    // The body runs after the members are built, so `events` already exists although it is
    // declared below. The destructor takes it out of the registry again, so the next test does not
    // find it there.
    PipelineActivationTest() : runtime(false) { Vp::set<AudioDistributionManager>(Vp::madm, events); }
    ~PipelineActivationTest() override { Vp::set<AudioDistributionManager>(Vp::madm, nullptr); }
    // Holds the fetchers beside the pipeline, so their counters can still be read after a test has
    // let the pipeline go.
    struct Made {
        std::shared_ptr<AudioPipeline> pipeline;
        std::vector<std::shared_ptr<CountingFetcher>> fetchers;
    };
    Made make(unsigned forks) {
        AudioPipeline::Identity id;
        id.clientId = ClientId::LineIn;
        Made m;
        m.pipeline = std::make_shared<AudioPipeline>(id, TestPipeline::key(1, 0), TestPipeline::key(2, 1));
        // The forks have to exist before the loop, since each fetcher is built on its own fork and
        // then handed back to the pipeline under the same index.
        m.pipeline->initialize(forks);
        for (unsigned i = 0; i < forks; ++i) {
            m.fetchers.push_back(std::make_shared<CountingFetcher>(m.pipeline->fork(i)));
            m.pipeline->fetcher(i, m.fetchers.back());
        }
        return m;
    }
    test::EngineRuntime runtime;
    std::shared_ptr<Events> events = std::make_shared<Events>();
};

TEST_F(PipelineActivationTest, ForkEventsBecomePipelineEventsOnce) {
    Made m = make(2);
    std::shared_ptr<AudioPipeline> p = m.pipeline;
    p->onDataThresholdReached(0);
    // A second report from fork 0 does not stand in for fork 1. The event is posted when the last
    // fork reports, and repeats after that add nothing.
    p->onDataThresholdReached(0);
    EXPECT_TRUE(events->posted.empty());
    p->onDataThresholdReached(1);
    p->onDataThresholdReached(1);
    EXPECT_EQ(events->posted, std::vector<std::string>{"threshold"});
    EXPECT_TRUE(p->dataThresholdReached(1));

    // A failed fetch lets go of everyone waiting for its HTTP answer.
    std::shared_ptr<AudioPipeline::Fork> fork = p->fork(1);
    // Asks from a second thread, because the call blocks until the fork has an HTTP answer or its
    // fetch has failed. A failure without an answer gives status 0.
    auto status = std::async(std::launch::async, [fork] { return fork->httpStatusCode(); });
    p->onFetchComplete(0, true);
    EXPECT_FALSE(p->isFetchComplete());
    p->onFetchComplete(1, false);
    ASSERT_EQ(status.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(status.get(), 0);
    EXPECT_TRUE(p->isFetchComplete());
    p->onFetchComplete(1, false);
    // One failed fork makes the whole fetch a failure, although fork 0 succeeded. The repeated
    // report from fork 1 posts nothing more, unlike the distribution reports below.
    EXPECT_EQ(events->posted, (std::vector<std::string>{"threshold", "fetch:0"}));

    p->onDistributionComplete(1);
    EXPECT_FALSE(p->isDistributionComplete());
    p->onDistributionComplete(0);
    p->onDistributionComplete(0);  // each report once complete posts again
    EXPECT_EQ(events->posted, (std::vector<std::string>{"threshold", "fetch:0", "distribution", "distribution"}));
}

TEST_F(PipelineActivationTest, TheManagerKeepsOneActivePipeline) {
    AudioPipelineManager manager(1024, 0);
    Made older = make(1);
    Made newer = make(1);
    // Null is ignored even with the second argument true, which otherwise lets a pipeline take the
    // place of the active one.
    manager.maybeActivatePipeline(nullptr, true);
    EXPECT_FALSE(manager.activePipeline());
    manager.maybeActivatePipeline(newer.pipeline, false);
    EXPECT_EQ(manager.activePipeline(), newer.pipeline);
    EXPECT_EQ(newer.fetchers[0]->activations, 1);
    manager.maybeActivatePipeline(older.pipeline, false);  // one is active already
    manager.maybeActivatePipeline(newer.pipeline, true);   // already the active one
    EXPECT_EQ(manager.activePipeline(), newer.pipeline);
    EXPECT_EQ(newer.fetchers[0]->activations, 1);
    EXPECT_EQ(older.fetchers[0]->activations, 0);

    // With true, the change goes through: the active pipeline is deactivated and the given one
    // activated, so each fetcher hears of it once.
    manager.maybeActivatePipeline(older.pipeline, true);
    EXPECT_EQ(manager.activePipeline(), older.pipeline);
    EXPECT_EQ(newer.fetchers[0]->deactivations, 1);
    EXPECT_EQ(older.fetchers[0]->activations, 1);
    EXPECT_TRUE(runtime.os().logged("Deactivating newer active pipelineId=" + std::to_string(newer.pipeline->id()) +
                                        " in favor of older pipelineId=" + std::to_string(older.pipeline->id()),
                                    2));

    // Once every fetch has ended, activation leaves the fetchers alone.
    newer.pipeline->onFetchComplete(0, true);
    // The same forced call as above, but the only fork's fetch has ended, so the fetcher's count
    // stays at 1.
    manager.maybeActivatePipeline(newer.pipeline, true);
    EXPECT_EQ(newer.fetchers[0]->activations, 1);
}

TEST_F(PipelineActivationTest, PauseAndResumeReachEveryThrottle) {
    Made m = make(2);
    auto first = std::make_shared<IdleThrottle>(m.pipeline->fork(0));
    auto second = std::make_shared<IdleThrottle>(m.pipeline->fork(1));
    m.pipeline->addThrottle(0, first);
    m.pipeline->addThrottle(1, second);
    // A null throttle is accepted here, and pausing later logs it and goes on to the others.
    m.pipeline->addThrottle(1, nullptr);
    // Does two things: it pauses the throttles of every fork, which leaves them trickling, and it
    // deactivates the fetchers. activate() below undoes both.
    m.pipeline->deactivate();
    EXPECT_EQ(first->timerState(), ThrottleBase::Trickling);
    EXPECT_EQ(second->timerState(), ThrottleBase::Trickling);
    EXPECT_EQ(m.fetchers[1]->deactivations, 1);
    EXPECT_TRUE(runtime.os().logged("AudioPipeline:pause:null throttler", 1));
    m.pipeline->activate();
    EXPECT_EQ(first->timerState(), ThrottleBase::Playing);
    EXPECT_EQ(second->timerState(), ThrottleBase::Playing);
    EXPECT_EQ(m.fetchers[0]->activations, 1);
}

TEST_F(PipelineActivationTest, StopStopsEachRunningFetcherOnce) {
    Made m = make(2);
    // Makes finished() return true, so stop() has nothing to end on this fork.
    m.fetchers[1]->done = true;
    EXPECT_FALSE(m.pipeline->isStopping());
    m.pipeline->stop(false);
    // The second call, even with the other argument, does not reach the fetcher that was already
    // stopped.
    m.pipeline->stop(true);
    EXPECT_TRUE(m.pipeline->isStopping());
    EXPECT_EQ(m.fetchers[0]->stops, 1);
    EXPECT_EQ(m.fetchers[1]->stops, 0);  // it had finished
}

TEST_F(PipelineActivationTest, AZombieStopsPlayingAndNeverComesBack) {
    // From here time moves only through moveClocks(), so the ages checked below are exact.
    runtime.os().holdClocks();
    Made m = make(1);
    // -1 tells a pipeline that is not a zombie from one that became a zombie less than a second
    // ago.
    EXPECT_EQ(m.pipeline->timeSinceZombification(), -1);
    m.pipeline->isPlaying(true);
    m.pipeline->isZombie(true);
    EXPECT_TRUE(m.pipeline->isZombie());
    EXPECT_TRUE(m.pipeline->fork(0)->isZombie());
    EXPECT_FALSE(m.pipeline->isPlaying());
    // The age is in whole seconds, rounded down: 6999 ms count as 6.
    runtime.os().moveClocks(std::chrono::milliseconds(6999));
    EXPECT_EQ(m.pipeline->timeSinceZombification(), 6);
    // The state goes one way only. Clearing it changes nothing and logs a warning.
    m.pipeline->isZombie(false);
    EXPECT_TRUE(m.pipeline->isZombie());
    EXPECT_TRUE(runtime.os().logged("AudioPipeline:isZombie:not allowed to resurrect a zombie", 2));
}

TEST_F(PipelineActivationTest, AnExpectedTearDownIsPerForkAndTakesBackItsFailure) {
    Made m = make(2);
    for (const char *event : {"FetcherError", "FetcherError", "DecoderError"}) m.pipeline->recordFailureEvent(event);
    // Marks fork 0 alone and takes back one recorded failure of that name: FetcherError goes from
    // 2 to 1, and DecoderError keeps its 1.
    m.pipeline->fork(0)->onTearDownExpected("FetcherError");
    EXPECT_TRUE(m.pipeline->isTearDownExpected(0));
    EXPECT_FALSE(m.pipeline->isTearDownExpected(1));
    EXPECT_EQ(m.pipeline->pipelineFailureMetadata(),
              (std::map<std::string, std::string>{{"FetcherError", "1"}, {"DecoderError", "1"}}));
    // Called on the pipeline and not on a fork, it covers fork 1 as well.
    m.pipeline->onTearDownExpected("");
    EXPECT_TRUE(m.pipeline->isTearDownExpected(1));
}

TEST_F(PipelineActivationTest, TheDownloadCallbackRunsOnceOutsideThePipelineLock) {
    Made m = make(1);
    std::shared_ptr<AudioPipeline> p = m.pipeline;
    int calls = 0;
    // Starts as true, so the check for false below proves both that the callback ran and that it
    // was already taken out of the pipeline by then.
    bool seenStored = true;
    p->downloadAudioCallback([&] {
        ++calls;
        seenStored = p->hasDownloadAudioCallback();  // would block under the lock
    });
    EXPECT_TRUE(p->hasDownloadAudioCallback());
    p->invokeDownloadAudioCallback();
    // The first call removed the callback before running it, so this one finds nothing to run.
    p->invokeDownloadAudioCallback();
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(seenStored);
    EXPECT_TRUE(p->downloadAudioCallbackInvoked());
    // Returns whether a callback was there to delete: false here, as it was used up, and true
    // below, after a new one is stored.
    EXPECT_FALSE(p->deleteDownloadAudioCallback());
    p->downloadAudioCallback([] {});
    EXPECT_TRUE(p->deleteDownloadAudioCallback());
    // The flag does not stay set for good: after a new callback was stored and deleted unused, it
    // reads false again.
    EXPECT_FALSE(p->downloadAudioCallbackInvoked());
}

TEST_F(PipelineActivationTest, TheSourceRotatesKeysAndPostsTheNewOne) {
    AudioPipeline::Identity id;
    id.clientId = ClientId::AudioPlayer;
    id.oxaspStreamId = 99;
    id.usingOxaspUdpTransport = true;
    id.cluster = std::make_shared<DeviceCluster>(ClusterType::Classic, DeviceSet(), DeviceSet());
    auto source = std::make_shared<AudioPipeline>(id, TestPipeline::key(1, 2), TestPipeline::key(2, 3));
    source->initialize(1);
    auto peer = std::make_shared<Device>("peer");
    source->addForkDevice(0, peer);
    // The source starts with key(1, 2) as current and key(2, 3) as next. Rotating moves key(2, 3)
    // up to current and makes a fresh next key, whose index wraps from 3 to 0.
    ASSERT_TRUE(source->fork(0)->rotateCryptoKeyData(true));
    EXPECT_EQ(source->currentCryptoData(0), TestPipeline::key(2, 3));
    const CryptoKeyData next = source->nextCryptoData(0);
    EXPECT_EQ(next.index(), 0u);  // indexes cycle 0 to 3
    EXPECT_EQ(next.key().size(), 16u);
    // The new key is posted once, to the devices of this fork and under the stream id from the
    // identity.
    ASSERT_EQ(events->keys.size(), 1u);
    EXPECT_EQ(events->keys[0], next);
    EXPECT_EQ(events->keyDevices, std::set<std::shared_ptr<Device>>{peer});
    EXPECT_EQ(events->keyStream, 99u);

    // A receiver holds what the source sent and rotates without making keys.
    id.cluster = nullptr;
    auto receiver = std::make_shared<AudioPipeline>(id, TestPipeline::key(1, 2), CryptoKeyData());
    receiver->initialize(1);
    receiver->rotateCryptoKeyData(0, false);  // [key 2, empty] -> [empty]
    // Only the empty key is left to follow, so rotation is refused. It works again once
    // nextCryptoKeyData() has supplied the key.
    EXPECT_FALSE(receiver->rotateCryptoKeyData(0, false));
    EXPECT_TRUE(runtime.os().logged("AudioPipeline:rotateCryptoKeyData:Could not rotate crypto key.", 3));
    receiver->nextCryptoKeyData(next);
    EXPECT_TRUE(receiver->rotateCryptoKeyData(0, false));
    EXPECT_EQ(receiver->currentCryptoData(0), next);
    // Still the one key the source posted: the receiver's rotations announce nothing.
    EXPECT_EQ(events->keys.size(), 1u);
}

// Fetcher, sink and throttle threads keep reporting through their forks
// while the pipeline is deleted and destroyed under them.
TEST_F(PipelineActivationTest, TornDownWhileItsElementsAreBusy) {
    Made m = make(2);
    auto throttle = std::make_shared<IdleThrottle>(m.pipeline->fork(1));
    m.pipeline->addThrottle(1, throttle);
    // The workers hold the forks and not the pipeline, so the forks outlive it and their calls go
    // on after it is destroyed.
    std::vector<std::shared_ptr<AudioPipeline::Fork>> forks{m.pipeline->fork(0), m.pipeline->fork(1)};
    std::atomic<bool> gone{false};
    std::atomic<int> roundsAfter{0};
    std::vector<std::thread> workers;
    for (const auto &fork : forks) {
        workers.emplace_back([fork, &gone, &roundsAfter] {
            // Both fork threads add to one counter and only count rounds begun or ended after the
            // pipeline was let go, so about 200 rounds in all run without it.
            while (roundsAfter < 200) {
                fork->bitrate(96000);
                fork->isOverThreshold(1000);
                fork->onDataThresholdReached();
                fork->reportDownloadTrackFailureWithMetadata("FetcherError", "busy", false, nullptr);
                fork->onDistributionComplete();
                fork->timeToExpiry(480);
                fork->httpStatusCode();  // released by the deletion
                if (gone) ++roundsAfter;
            }
        });
    }
    workers.emplace_back([&m, &gone] {
        std::weak_ptr<AudioPipeline> weak = m.pipeline;
        while (!gone) {
            if (auto p = weak.lock()) {
                p->pause();
                p->resume();
            }
        }
    });
    // Has to come before the joins: the workers wait inside httpStatusCode() until the deletion
    // releases them, and setting `gone` alone would not wake them.
    m.pipeline->onDelete();
    m.pipeline.reset();
    gone = true;
    for (std::thread &t : workers) t.join();
    // A fork whose pipeline was deleted answers 200, while one whose fetch failed without an
    // answer gives 0.
    EXPECT_EQ(forks[0]->httpStatusCode(), 200);
    EXPECT_EQ(m.fetchers[0]->stops, 1);
}

// From its sixth second a zombie drops, on every trickled chunk, each
// receiver nobody claimed and releases whoever waits for that key.
TEST_F(PipelineActivationTest, AZombiesTrickleDropsUnclaimedReceiversFromItsSixthSecond) {
    runtime.os().holdClocks();
    Made m = make(1);
    auto entry = std::make_shared<CacheEntry>(m.pipeline->fork(0), std::list<std::string>{"10.0.0.2:1-key", "local"},
                                              ClientId::LineIn);
    // The pipeline reaches the receivers through the entry registered for the fork, so without
    // this call the trickles below would leave them alone.
    m.pipeline->cacheEntry(0, entry);
    m.pipeline->fork(0)->onFetcherTrickle();
    EXPECT_EQ(entry->unclaimedReceivers().size(), 2u) << "a live pipeline keeps them";
    m.pipeline->isZombie(true);
    // 5999 ms are five whole seconds, so nothing is dropped yet. One more millisecond makes six,
    // and the next trickle clears both receivers.
    runtime.os().moveClocks(std::chrono::milliseconds(5999));
    m.pipeline->fork(0)->onFetcherTrickle();
    EXPECT_EQ(entry->unclaimedReceivers().size(), 2u);
    runtime.os().moveClocks(std::chrono::milliseconds(1));
    m.pipeline->fork(0)->onFetcherTrickle();
    EXPECT_TRUE(entry->unclaimedReceivers().empty());
    // One line is logged for each receiver dropped, hence two.
    EXPECT_EQ(runtime.os().countLogged("AudioPipeline:onZombieTrickle:id=" + std::to_string(m.pipeline->id()) +
                                       ", deleting unclaimed receiver: unknown device"),
              2u);
}

// A new play request served by the pipeline: its identity and request
// change, the forks and fetchers hear of it.
TEST_F(PipelineActivationTest, ReuseTakesTheNewRequest) {
    AudioPipeline::Identity id;
    id.clientId = ClientId::AudioPlayer;
    id.contentId = "track";
    id.messageId = "m1";
    // The text form of the behavior as the request carries it; the reuse below has to rewrite it.
    id.additionalData = {{"playBehavior", "REPLACE_ALL"}};
    auto p = std::make_shared<AudioPipeline>(id, TestPipeline::key(1, 0), TestPipeline::key(2, 1));
    p->initialize(2);
    std::vector<std::shared_ptr<CountingFetcher>> fetchers;
    for (unsigned i = 0; i < 2; ++i) {
        fetchers.push_back(std::make_shared<CountingFetcher>(p->fork(i)));
        p->fetcher(i, fetchers.back());
    }
    EXPECT_FALSE(p->isPipelineReused());
    // The enumerator and the text in the map disagree on purpose: the call passes ReplaceQueue
    // together with "REPLACE_ALL", to show which of them wins.
    p->onPipelineReuse("m2", "cookie-2", PlayBehavior::ReplaceQueue, 5000000000ULL,
                       {{"playBehavior", "REPLACE_ALL"}, {"k", "v"}}, "segment-2", false);
    EXPECT_TRUE(p->isPipelineReused());
    EXPECT_EQ(p->getMessageId(), "m2");
    EXPECT_EQ(p->segmentId(), "segment-2");
    EXPECT_EQ(p->fork(1)->messageId(), "m2");
    EXPECT_EQ(fetchers[0]->infoChanges, 1);
    EXPECT_EQ(fetchers[1]->infoChanges, 1);
    EXPECT_EQ(p->playBehavior(), PlayBehavior::ReplaceQueue);
    const DownloadAudioInfo info = p->downloadAudioInfo();
    EXPECT_EQ(info.messageId, "m2");
    EXPECT_EQ(info.cookie, "cookie-2");
    // Five seconds in nanoseconds is more than 32 bits can hold, so the offset must stay 64 bits
    // wide all the way.
    EXPECT_EQ(info.offsetNs, 5000000000ULL);
    EXPECT_EQ(info.segmentId, "segment-2");
    // The text follows the enumerator, so "REPLACE_ALL" becomes "REPLACE_ENQUEUED". The other
    // entries are kept as given.
    EXPECT_EQ(info.additionalData,
              (std::map<std::string, std::string>{{"playBehavior", "REPLACE_ENQUEUED"}, {"k", "v"}}));
    EXPECT_TRUE(runtime.os().logged("AudioPipeline:playBehavior:pipelineId=" + std::to_string(p->id()) +
                                        ", playBehavior changed from 0 to 2",
                                    3));
    // The public text is only written where the request carries it.
    p->onPipelineReuse("m3", "", PlayBehavior::WaitForPreviousToComplete, 0, {{"k", "v"}}, "", false);
    EXPECT_EQ(p->downloadAudioInfo().additionalData, (std::map<std::string, std::string>{{"k", "v"}}));
}

TEST_F(PipelineActivationTest, TheIsolatedChannelComesFromTheSpeakersEntryInTheMapping) {
    auto clusters = std::make_shared<test::TestClusters>();
    // The mapping is searched for the name of the local device, here "speaker-1".
    clusters->local = std::make_shared<Device>("speaker-1");
    Vp::set<DeviceClusterManager>(Vp::mdcm, clusters);
    struct Case {
        const char *mapping;
        uint8_t expected;
        const char *log;
    };
    // The order matters, as one pipeline goes through all the cases. The three cases after the
    // first expect 2 because a mapping without a usable entry leaves the earlier channel in place;
    // the fourth lacks its closing brace and does not parse. The last case shows that the channel
    // can still change afterwards.
    const Case cases[] = {
        {R"({"speaker-1": 2, "speaker-2": 1})", 2, nullptr},
        {R"({"speaker-2": 1})", 2, "AudioPipeline:channelIsolatorData:unspecifiedChannel,device=speaker-1"},
        {"", 2, "AudioPipeline:channelIsolatorData:json=NULL"},
        {R"({"speaker-1": 3)", 2, "AudioPipeline:channelIsolatorData:json=NULL"},
        {R"({"speaker-1": 1})", 1, nullptr},
    };
    Made m = make(1);
    for (const Case &c : cases) {
        // Two cases expect the same message, so the logs are emptied to keep an earlier one from
        // satisfying a later check.
        runtime.os().clearLogs();
        m.pipeline->channelIsolatorData(4, c.mapping);
        EXPECT_EQ(m.pipeline->isolatedChannel(), c.expected) << c.mapping;
        if (c.log) EXPECT_TRUE(runtime.os().logged(c.log, 1)) << c.mapping;
        EXPECT_TRUE(runtime.os().logged("AudioPipeline:channelIsolatorData:mIsolatorNumChannels=4,mIsolatedChannel=" +
                                        std::to_string(c.expected)));
    }
    // The fixture's destructor clears only the distribution manager, so this entry has to be taken
    // out here.
    Vp::set<DeviceClusterManager>(Vp::mdcm, nullptr);
}

TEST_F(PipelineActivationTest, ThePlatformHearsThePlaylistTypeAndWhetherItPlays) {
    AudioPipeline::Identity id;
    id.clientId = ClientId::LineIn;
    id.contentId = "station";
    id.messageId = "m1";
    auto p = std::make_shared<AudioPipeline>(id, TestPipeline::key(1, 0), TestPipeline::key(2, 1));
    p->initialize(1);
    p->fork(0)->onPlaylistTypeUpdated("LIVE");
    p->isPlaying(true);
    // Each string holds the message id, the content id, whether it plays, and the type. Starting
    // to play reports again with the type remembered from before, so the second differs only in
    // its 1.
    EXPECT_EQ(runtime.os().playlistTypes(), (std::vector<std::string>{"m1,station,0,LIVE", "m1,station,1,LIVE"}));
}

// The local player's first buffer counts as the data threshold only for a
// singleton stream over HTTP.
TEST_F(PipelineActivationTest, TheInitialBufferOfTheLocalPlayerStartsASingletonOverHttp) {
    struct Case {
        ClusterType type;
        bool udp;
        bool posted;
    };
    for (const Case &c : {Case{ClusterType::Singleton, false, true}, Case{ClusterType::Singleton, true, false},
                          Case{ClusterType::Classic, false, false}}) {
        // The recorder is shared by the three cases, so an earlier post must not count for a later
        // one.
        events->posted.clear();
        AudioPipeline::Identity id;
        id.clientId = ClientId::AudioPlayer;
        id.cluster = std::make_shared<DeviceCluster>(c.type, DeviceSet{}, DeviceSet{});
        id.usingOxaspUdpTransport = c.udp;
        auto p = std::make_shared<AudioPipeline>(id, TestPipeline::key(1, 0), TestPipeline::key(2, 1));
        // With a single fork, its threshold is at once that of the whole pipeline, so the fork's
        // flag and the posted event must agree in every case.
        p->initialize(1);
        p->onPlayerInitialBufferFilled();
        EXPECT_EQ(p->dataThresholdReached(0), c.posted);
        EXPECT_EQ(events->posted, c.posted ? std::vector<std::string>{"threshold"} : std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace Oxad
