#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "TransportTestSupport.h"
#include "oxad/RTPDeserializerDataSink.h"
#include "oxad/RTPJitterBuffer.h"
#include "oxad/RTPScatterDataSink.h"
#include "port/testing/eventually.h"

namespace Oxad {
namespace {

using namespace test;
using namespace std::chrono_literals;
using port::testing::eventually;
using Event = Recorder::Event;

const CryptoKeyData kOld = TestPipeline::key(1, 0);
const CryptoKeyData kNew = TestPipeline::key(2, 1);

Bytes opus(uint16_t sequence) { return filled(20 + sequence % 7, uint8_t(sequence)); }

class DeserializerTest : public ::testing::Test {
protected:
    void start(RTPPayloadFormat format, ClientId client = ClientId::AudioPlayer) {
        TestPipeline::Settings settings;
        settings.client = client;
        settings.current = kOld;
        settings.next = kNew;
        out.reset();
        deserializer.reset();
        head.reset();
        fixture.reset();  // one runtime at a time
        fixture = std::make_unique<PipelineFixture>(settings);
        head = std::make_shared<qzf::Sender<Chunk>>();
        deserializer = qzf::connect(head, std::make_shared<RTPDeserializerDataSink>(format, fixture->fork));
        out = qzf::connect(deserializer, std::make_shared<Recorder>());
    }
    void sendOpus(uint16_t sequence, const CryptoKeyData &key) {
        head->push(chunkOf(sealedBytes(sequence, 960u * (sequence + 1), opus(sequence), key)));
    }
    void lose(int64_t timestamp) { head->push(Chunk(nullptr, timestamp, false, OutputAudioFormat(), false, nullptr)); }
    int metric(const std::string &name) { return int(fixture->os().metricsNamed(name).size()); }
    // Each output: its payload, or an empty vector for a dummy.
    std::vector<std::pair<int64_t, Bytes>> frames() {
        std::vector<std::pair<int64_t, Bytes>> f;
        for (const Event &e : out->events()) {
            if (e.kind == Event::Data) f.emplace_back(e.chunk.timestamp, bytesOf(e.chunk));
        }
        return f;
    }

    std::unique_ptr<PipelineFixture> fixture;
    std::shared_ptr<qzf::Sender<Chunk>> head;
    std::shared_ptr<RTPDeserializerDataSink> deserializer;
    std::shared_ptr<Recorder> out;
};

TEST_F(DeserializerTest, KeysRotateAtTheWrapAndLatePacketsOfTheOldKeyStillOpen) {
    start(RTPPayloadFormat::Opus);
    for (uint16_t s : {65533, 65534}) sendOpus(s, kOld);
    sendOpus(0, kNew);
    EXPECT_EQ(fixture->pipeline->currentCryptoData(0), kNew) << "packet 0 rotated the key";
    sendOpus(65535, kOld);  // late, from before the wrap
    for (uint16_t s = 1; s <= 5; ++s) sendOpus(s, kNew);
    auto f = frames();
    ASSERT_EQ(f.size(), 9u);
    EXPECT_EQ(f[3].second, opus(65535));
    EXPECT_EQ(f[3].first, int64_t(960u * 65536));
    EXPECT_EQ(metric("PacketDecryptFailure_QRN"), 0);
}

// The grace period ends at the first packet above 20 whose three
// predecessors lie between 21 and 65514: then an old-key packet fails.
TEST_F(DeserializerTest, GracePeriodEndsAfterThreeOrdinaryNumbers) {
    struct Case {
        uint16_t lastBeforeLate;
        int failures;
    };
    for (const Case &c : {Case{23, 0}, Case{24, 1}}) {
        start(RTPPayloadFormat::Opus);
        sendOpus(65535, kOld);
        for (uint16_t s = 0; s <= c.lastBeforeLate; ++s) sendOpus(s, kNew);
        sendOpus(65530, kOld);
        EXPECT_EQ(metric("PacketDecryptFailure_QRN"), c.failures) << c.lastBeforeLate;
    }
    EXPECT_TRUE(deserializer->canEnterGracePeriod(3) == false) << "recent numbers are ordinary";
    EXPECT_FALSE(deserializer->canLeaveGracePeriod(20));
}

TEST_F(DeserializerTest, StreamStartingInsideTheGraceWindowDoesNotRotate) {
    start(RTPPayloadFormat::Opus);
    sendOpus(3, kOld);
    sendOpus(4, kOld);
    EXPECT_EQ(fixture->pipeline->currentCryptoData(0), kOld);
    EXPECT_EQ(frames().size(), 2u);
}

TEST_F(DeserializerTest, LostOpusPacketsBecomeDummiesAtTheirTimestamp) {
    start(RTPPayloadFormat::Opus);
    sendOpus(0, kOld);
    lose(1920);
    sendOpus(2, kOld);
    auto f = frames();
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[1], (std::pair<int64_t, Bytes>{1920, {}}));
    EXPECT_EQ(f[2].second, opus(2));
}

TEST_F(DeserializerTest, BadPacketsAreDroppedAndCounted) {
    start(RTPPayloadFormat::Opus, ClientId::ZELT);
    sendOpus(0, kOld);
    Bytes forged = sealedBytes(1, 1920, opus(1), kOld);
    forged.back() ^= 1;
    head->push(chunkOf(forged));
    Bytes shortChunk = sealedBytes(2, 2880, opus(2), kOld);
    shortChunk.resize(40);
    head->push(chunkOf(shortChunk));
    sendOpus(3, kOld);
    EXPECT_EQ(frames().size(), 2u);
    EXPECT_EQ(metric("PacketDecryptFailure"), 1) << "no suffix for the ZELT client";
    EXPECT_EQ(metric("UndersizePacket"), 1);
    EXPECT_TRUE(fixture->os().logged("Decryption failed, seqNum=1", 2));
}

// Two fragments a frame: header (1, 2), the marker on the second.
Bytes fragment(uint16_t sequence, uint64_t timestamp, bool last, const CryptoKeyData &key = kOld) {
    Bytes payload = {1, 2};
    Bytes body = filled(300, uint8_t(sequence));
    payload.insert(payload.end(), body.begin(), body.end());
    return sealedBytes(sequence, timestamp, payload, key, last);
}

TEST_F(DeserializerTest, EAC3FragmentsJoinIntoFramesOrDummies) {
    start(RTPPayloadFormat::EAC3);
    head->push(chunkOf(fragment(10, 9216, false)));
    head->push(chunkOf(fragment(11, 9216, true)));
    auto f = frames();
    ASSERT_EQ(f.size(), 1u);
    Bytes joined = filled(300, 10);
    Bytes second = filled(300, 11);
    joined.insert(joined.end(), second.begin(), second.end());
    EXPECT_EQ(f[0], (std::pair<int64_t, Bytes>{9216, joined}));

    // The first fragment lost: one dummy at the frame's timestamp.
    lose(10752);
    head->push(chunkOf(fragment(13, 10752, true)));
    // The first fragment never reported: one dummy as well.
    head->push(chunkOf(fragment(15, 12288, true)));
    // A marked fragment of another frame: nothing.
    head->push(chunkOf(fragment(16, 13824, false)));
    head->push(chunkOf(fragment(17, 15360, true)));
    f = frames();
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[1], (std::pair<int64_t, Bytes>{10752, {}}));
    EXPECT_EQ(f[2], (std::pair<int64_t, Bytes>{12288, {}}));
    EXPECT_EQ(metric("TaintedFragmentGroup_QRN"), 1);
    EXPECT_EQ(metric("IncompleteFragmentGroup_QRN"), 1);
    EXPECT_EQ(metric("InconsistentFragmentGroup_QRN"), 1);
    const auto dims = fixture->os().metricsNamed("TaintedFragmentGroup_QRN")[0].dimensions;
    EXPECT_EQ(dims.at("PayloadFormat"), "eac3");
    EXPECT_EQ(dims.at("FragmentationGroupSize"), "2");
}

// Captures, for each chunk, the common clock at which it came out.
class ClockedRecorder : public Recorder {
public:
    explicit ClockedRecorder(TestOSInterface &os) : mOs(os) {}
    void onData(Chunk chunk) override {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mAt.push_back(mOs.currentCommonTimeNs());
        }
        Recorder::onData(std::move(chunk));
    }
    int64_t at(size_t i) {
        std::lock_guard<std::mutex> lock(mMutex);
        return mAt.at(i);
    }

private:
    TestOSInterface &mOs;
    std::mutex mMutex;
    std::vector<int64_t> mAt;
};

class JitterBufferTest : public ::testing::Test {
protected:
    // Moves the held clocks to `targetNs`, then on to each moment the
    // buffer's timer is due, one timer call at a time, until `done` holds.
    // A timer the buffer re-arms while the clock moves counts from the clock
    // it finds, so it may need one more move; how many moves it takes says
    // nothing about the buffer.
    bool moveUntil(int64_t targetNs, const std::function<bool()> &done) {
        TestOSInterface &os = fixture->os();
        const int64_t now = os.currentCommonTimeNs();
        if (now < targetNs) os.moveClocks(std::chrono::nanoseconds(targetNs - now));
        for (int step = 0; step < 2000; ++step) {
            // The timer's call for the clock as it stands has run once the
            // timer is due later (or not armed).
            if (!eventually([&] { return done() || !timerDueNow(); })) return false;
            if (done()) return true;
            const std::optional<int64_t> due = timerDueNs();
            if (!due) return eventually(done);
            os.moveClocks(std::chrono::nanoseconds(*due - os.bootClock().nowNs()));
        }
        return false;
    }
    std::optional<int64_t> timerDueNs() {
        const auto due = buffer->timerDue();
        if (!due) return std::nullopt;
        return std::chrono::duration_cast<std::chrono::nanoseconds>(due->time_since_epoch()).count();
    }
    bool timerDueNow() {
        const std::optional<int64_t> due = timerDueNs();
        return due && *due <= fixture->os().bootClock().nowNs();
    }
    static constexpr int64_t kPlayAhead = 2000000000;
    void start(uint16_t slots, uint16_t first = 0, ClientId client = ClientId::LineIn) {
        TestPipeline::Settings settings;
        settings.client = client;
        fixture = std::make_unique<PipelineFixture>(settings, true);
        fixture->os().holdClocks();
        playAt = fixture->os().currentCommonTimeNs() + kPlayAhead;
        fixture->pipeline->play(playAt);
        head = std::make_shared<qzf::Sender<Chunk>>();
        buffer = qzf::connect(head, std::make_shared<RTPJitterBuffer>(fixture->fork, RTPPayloadFormat::Opus, first, 0,
                                                                      slots, kStreamSsrc));
        fixture->pipeline->jitterBuffer(buffer);
        out = qzf::connect(buffer, std::make_shared<ClockedRecorder>(fixture->os()));
    }
    void TearDown() override {
        if (fixture) fixture->pipeline->jitterBuffer(nullptr);
    }
    static uint64_t ts(uint32_t n) { return 960ull * (n + 1); }
    Bytes packet(uint32_t n) { return packetBytes(uint16_t(n), ts(n), opus(uint16_t(n))); }
    void send(uint32_t n) { head->push(chunkOf(packet(n))); }
    void sendRaw(const Bytes &bytes) { head->push(chunkOf(bytes)); }
    // Sequence numbers out so far (-1 for an empty chunk), and their
    // timestamps.
    std::vector<int> sequences() {
        std::vector<int> s;
        for (const Event &e : out->events()) {
            if (e.kind != Event::Data) continue;
            s.push_back(e.chunk.empty() ? -1 : RTPPacket::sequenceNumber(e.chunk.data->buffer, e.chunk.data->size));
        }
        return s;
    }
    int64_t dueNs(uint32_t n) { return playAt + int64_t(ts(n) * 1000000000ull / 48000); }
    bool ended() { return !out->timeline().empty() && out->timeline().back() == -2; }
    int64_t counter(const std::string &name) {
        int64_t total = 0;
        for (const auto &m : fixture->os().metricsNamed(name)) total += m.value;
        return total;
    }

    std::unique_ptr<PipelineFixture> fixture;
    int64_t playAt = 0;
    std::shared_ptr<qzf::Sender<Chunk>> head;
    std::shared_ptr<RTPJitterBuffer> buffer;
    std::shared_ptr<ClockedRecorder> out;
};

TEST_F(JitterBufferTest, ReordersAndDropsDuplicatesAndLatePackets) {
    start(10);
    send(0);
    send(2);
    EXPECT_EQ(sequences(), (std::vector<int>{0}));
    send(1);
    EXPECT_EQ(sequences(), (std::vector<int>{0, 1, 2}));
    send(2);
    for (uint32_t n = 3; n <= 12; ++n) send(n);
    send(1);  // older than the window by now
    EXPECT_EQ(sequences().size(), 13u);
    Bytes tiny = packet(13);
    tiny.resize(47);
    sendRaw(tiny);  // not a packet: not even counted
    buffer->closeAt(12, 0);
    ASSERT_TRUE(ended());
    EXPECT_TRUE(fixture->os().logged("RTPJitterBuffer:maybeClose:Dropped 0 of 15 packets (0 at start)", 3))
        << fixture->os().dumpLogs();
    EXPECT_EQ(counter("PacketsTooLate_QRN"), 1);
}

TEST_F(JitterBufferTest, RebuildsALostPacketFromItsParityGroup) {
    start(10);
    std::list<Chunk> group{chunkOf(packet(0)), chunkOf(packet(1))};
    std::shared_ptr<Chunk::Data> parity = RTPRecoveryUtil::recoveryPacket(group);
    send(1);
    EXPECT_TRUE(sequences().empty());
    head->push(Chunk(parity, Chunk::kNoTimestamp, false, OutputAudioFormat(), false, nullptr));
    ASSERT_EQ(sequences(), (std::vector<int>{0, 1}));
    EXPECT_EQ(bytesOf(out->events()[0].chunk), packet(0)) << "byte for byte";
    // The same loss, but the real packet arrives after the rebuild.
    std::list<Chunk> next{chunkOf(packet(2)), chunkOf(packet(3))};
    send(3);
    head->push(Chunk(RTPRecoveryUtil::recoveryPacket(next), -1, false, OutputAudioFormat(), false, nullptr));
    send(2);
    EXPECT_EQ(sequences(), (std::vector<int>{0, 1, 2, 3}));
    buffer->closeAt(3, 0);
    EXPECT_EQ(counter("RecoveredPackets_QRN"), 1) << "2 arrived after all";
}

TEST_F(JitterBufferTest, WindowMovesAndForcesOutWhatItPasses) {
    start(10);
    for (uint32_t n = 0; n <= 9; ++n) send(n);
    send(15);
    EXPECT_EQ(sequences().size(), 10u) << "10-14 still pending";
    send(25);
    std::vector<int> expected{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, -1, -1, -1, -1, -1, 15};
    ASSERT_EQ(sequences(), expected);
    for (uint32_t n = 10; n <= 14; ++n) EXPECT_EQ(out->events()[n].chunk.timestamp, int64_t(ts(n))) << n;
    EXPECT_TRUE(fixture->os().logged("packetsDropped = 10-14, minChunksToPush = 10, reason = window"));
}

TEST_F(JitterBufferTest, TimerForcesAMissingPacketOutThreeHundredMillisecondsBeforeItIsDue) {
    start(100);
    for (uint32_t n = 0; n <= 20; ++n) send(n);
    ASSERT_EQ(sequences().size(), 21u);
    TestOSInterface &os = fixture->os();
    os.moveClocks(std::chrono::nanoseconds(dueNs(21) - 301000000 - os.currentCommonTimeNs()));
    ASSERT_TRUE(moveUntil(dueNs(21) - 299000000, [&] { return sequences().size() == 22; }));
    EXPECT_EQ(sequences().back(), -1);
    EXPECT_EQ(out->events()[21].chunk.timestamp, int64_t(ts(21)));
    EXPECT_GE(out->at(21), dueNs(21) - 300000000) << "not forced before the clock came within 300 ms";
    ASSERT_TRUE(moveUntil(dueNs(22) - 299000000, [&] { return sequences().size() == 23; })) << "rearmed for 22";
    EXPECT_GE(out->at(22), dueNs(22) - 300000000);
}

// The buffer keeps the wait it armed for an early packet while later ones
// arrive; when the clock jumps past the time of a lost one, that wait lets
// the lost one out at once, as a wait of its own would have.
TEST_F(JitterBufferTest, AKeptWaitReleasesTheLostPacketAtTheSameMoment) {
    start(100);
    for (uint32_t n = 0; n <= 10; ++n) send(n);
    send(12);
    TestOSInterface &os = fixture->os();
    os.moveClocks(std::chrono::nanoseconds(dueNs(11) - 299000000 - os.currentCommonTimeNs()));
    ASSERT_TRUE(eventually([&] { return sequences().size() == 13; }, 5s));
    EXPECT_EQ(sequences()[11], -1);
    EXPECT_EQ(sequences()[12], 12);
    EXPECT_EQ(out->at(11), dueNs(11) - 299000000) << "one move, one release";
}

// After one lost packet is given up, those behind it go out and the timer
// waits for the next lost one, a second later.
TEST_F(JitterBufferTest, TimerMovesOnToTheNextLostPacket) {
    start(100);
    for (uint32_t n = 0; n <= 70; ++n) {
        if (n != 21 && n != 70) send(n);
    }
    send(71);
    ASSERT_TRUE(moveUntil(dueNs(21) - 299000000, [&] { return sequences().size() == 70; }));
    ASSERT_TRUE(moveUntil(dueNs(70) - 299000000, [&] { return sequences().size() == 72; })) << sequences().size();
    EXPECT_EQ(sequences()[70], -1);
    EXPECT_GE(out->at(70), dueNs(70) - 300000000);
}

TEST_F(JitterBufferTest, ThirtyOneSecondsOfSilenceCloseTheStream) {
    start(100, 0, ClientId::AudioPlayer);
    // Packets of 120 ms.
    constexpr uint64_t kSamples = 5760;
    sendRaw(packetBytes(0, kSamples, opus(0)));
    sendRaw(packetBytes(1, 2 * kSamples, opus(1)));
    int64_t due = playAt + int64_t(3 * kSamples * 1000000000ull / 48000);
    // One lost packet out each time the clock nears the next one's time.
    for (int step = 0; step < 400 && !ended(); ++step) {
        const size_t before = out->events().size();
        // The last move may close the stream rather than let one more out.
        ASSERT_TRUE(moveUntil(due - 299000000, [&] { return out->events().size() > before || ended(); })) << step;
        due += 120000000;
    }
    ASSERT_TRUE(ended());
    EXPECT_EQ(fixture->pipeline->getLocalFailures().at("TooMuchSilence_QRN"), "1");
    EXPECT_EQ(counter("TooMuchSilence_QRN"), 1);
    // The stream closes once the next packet lies 31 s after the last real one.
    EXPECT_EQ(sequences().size(), 2u + 31000 / 120);
    EXPECT_EQ(out->events()[3].chunk.timestamp, int64_t(4 * kSamples)) << "extrapolated";
}

TEST_F(JitterBufferTest, CloseAtEndsTheStreamAfterItsLastPacket) {
    start(100);
    for (uint32_t n = 0; n <= 30; ++n) send(n);
    buffer->closeAt(40, ts(40));
    EXPECT_EQ(fixture->pipeline->fetchCompletions(), 1);
    for (uint32_t n = 31; n <= 39; ++n) send(n);
    EXPECT_FALSE(ended());
    send(40);
    EXPECT_TRUE(ended());
    EXPECT_EQ(sequences().size(), 41u);
    send(41);
    EXPECT_EQ(sequences().size(), 41u) << "closed buffers ignore packets";
}

TEST_F(JitterBufferTest, LastPacketLostComesOutWithTheCloseTimestamp) {
    start(100);
    for (uint32_t n = 0; n <= 39; ++n) send(n);
    buffer->closeAt(40, 123456);
    ASSERT_TRUE(moveUntil(dueNs(40) - 299000000, [&] { return sequences().size() == 41; }));
    // The stream closes at the timer's next call.
    ASSERT_TRUE(moveUntil(dueNs(41) - 299000000, [&] { return ended(); }));
    ASSERT_EQ(sequences().size(), 41u);
    EXPECT_EQ(sequences().back(), -1);
    EXPECT_EQ(out->events()[40].chunk.timestamp, 123456);
    EXPECT_EQ(fixture->pipeline->fetchCompletions(), 1);
}

TEST_F(JitterBufferTest, SequenceNumbersWrapAndOldPacketsAreLate) {
    start(10, 65530);
    for (uint32_t n = 65530; n <= 65535; ++n) send(n);
    for (uint32_t n = 65536; n < 65536 + 12; ++n) send(n);
    send(65534);
    EXPECT_EQ(sequences().size(), 18u);
    EXPECT_EQ(sequences()[6], 0);
    EXPECT_TRUE(fixture->os().logged("RTPJitterBuffer:process:Sequence number of packet (65534) outside of jitter "
                                     "buffer bounds"));
}

}  // namespace
}  // namespace Oxad
