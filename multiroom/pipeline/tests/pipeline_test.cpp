/*
 * Exercises a pipeline's first fork against a TestPipeline, both while the pipeline lives and
 * after it is destroyed. Values are set on the pipeline and read back through the fork, and
 * reports made on the fork are checked on the pipeline. A fork handle does not keep its pipeline
 * alive, so it must answer from remembered values or fixed fallbacks afterwards. The music
 * treatment rule, expiry times and crypto key rotation are covered too. Log lines and clock
 * readings come from the test OS interface owned by the fixture's runtime.
 */
#include <gtest/gtest.h>

#include <limits>
#include <memory>

#include "oxad/AudioPipeline.h"
#include "oxad/DeviceCluster.h"
#include "oxad/testing/TestOSInterface.h"
#include "oxad/testing/TestPipeline.h"

namespace Oxad {
namespace {

using test::TestPipeline;
// The smallest int64_t, which timeToExpiry returns when it has nothing to compute from: a
// destroyed pipeline, a zero argument or a zero sample rate.
constexpr int64_t kNoExpiry = std::numeric_limits<int64_t>::min();

class ForkTest : public ::testing::Test {
protected:
    ForkTest() : runtime(false) {}
    // The defaults satisfy all the conditions for music treatment. The id is fixed at 42 because
    // the log checks spell it out.
    std::shared_ptr<TestPipeline> make(ClientId client = ClientId::AudioPlayer, uint32_t streamId = 7,
                                       bool udp = true) {
        TestPipeline::Settings s;
        s.id = 42;
        s.client = client;
        s.streamId = streamId;
        s.udpTransport = udp;
        s.current = TestPipeline::key(1, 2);
        s.next = TestPipeline::key(2, 3);
        s.cluster = std::make_shared<DeviceCluster>(ClusterType::Classic, DeviceSet(), DeviceSet());
        s.cluster->clusterId("living-room");
        return TestPipeline::create(s);
    }
    test::TestOSInterface &os() { return runtime.os(); }
    test::EngineRuntime runtime;
};

TEST_F(ForkTest, AnswersFromItsCopiesOnceThePipelineIsGone) {
    auto pipeline = make();
    std::shared_ptr<AudioPipeline::Fork> fork = pipeline->fork0();
    // The values set here differ from the fallbacks checked later (MTU 1000 against 1400, status
    // 206 against 200), so a remembered value cannot be mistaken for a fallback.
    pipeline->bitrate(0, 128000);
    pipeline->offsetAdjustmentByTransmitter(-250);
    pipeline->MTU(0, 1000);
    EXPECT_EQ(fork->bitrate(), 128000u);
    EXPECT_EQ(fork->offsetAdjustment(), -250);
    EXPECT_EQ(fork->MTU(), 1000u);
    const CryptoKeyData key = fork->currentCryptoData();
    EXPECT_EQ(key, TestPipeline::key(1, 2));
    pipeline->onHttpStatusCode(0, 206);
    EXPECT_EQ(fork->httpStatusCode(), 206);
    pipeline.reset();

    EXPECT_EQ(fork->MTU(), 1400u);
    EXPECT_EQ(fork->httpStatusCode(), 200);
    EXPECT_EQ(fork->sampleRateHz(), 0u);
    EXPECT_FALSE(fork->isTearDownExpected());
    EXPECT_EQ(fork->lastPlayAtTime(), -1);
    EXPECT_EQ(fork->oxaspStreamId(), 4294967295u);
    EXPECT_EQ(fork->timeToExpiry(48000), kNoExpiry);
    EXPECT_FALSE(fork->rotateCryptoKeyData(true));
    EXPECT_FALSE(fork->isOXASPForMusicTreatment());
    // Bitrate, offset adjustment and current key outlive the pipeline with their last values,
    // unlike the MTU and the HTTP status.
    EXPECT_EQ(fork->bitrate(), 128000u);
    EXPECT_EQ(fork->offsetAdjustment(), -250);
    EXPECT_EQ(fork->currentCryptoData(), key);
    EXPECT_EQ(fork->offsetFromStartOfTrack(), 0);
    // Identity needs no pipeline.
    EXPECT_EQ(fork->id(), 42u);
    EXPECT_EQ(fork->messageId(), "message-42");
    EXPECT_EQ(fork->contentId(), "content-42");
    EXPECT_EQ(fork->clusterId(), "living-room");
    EXPECT_EQ(fork->clientId(), ClientId::AudioPlayer);
    for (const char *operation : {"sampleRateHz", "MTU", "httpStatusCode", "isTearDownExpected",
                                  "rotateCryptoKeyData"}) {
        EXPECT_TRUE(os().logged(std::string("AudioPipeline:") + operation + ":pipeline already destroyed,id=42", 1))
            << operation;
    }
    EXPECT_TRUE(os().logged("AudioPipeline:currentCryptoData:pipeline already destroyed,id=42", 2));
    fork->onFetchComplete(true);  // nothing to reach, nothing breaks
    fork->oxaspStreamTerminationInfo(1, 2, 3);
}

TEST_F(ForkTest, MusicTreatmentGoesToOddStreamsOfMusicClientsOverUdp) {
    struct Case {
        ClientId client;
        uint32_t streamId;
        bool udp;
        bool treated;
    };
    // The first row meets all conditions. Stream 6, the LineIn and ZELT clients and the missing
    // UDP transport each break just one.
    const Case cases[] = {
        {ClientId::AudioPlayer, 7, true, true}, {ClientId::AudioPlayer, 6, true, false},
        {ClientId::Spotify, 9, true, true},     {ClientId::LineIn, 7, true, false},
        {ClientId::ZELT, 7, true, false},       {ClientId::AudioPlayer, 7, false, false},
    };
    for (const Case &c : cases) {
        // The pipeline stays in a local because a fork without one answers false, which would
        // spoil the treated rows.
        auto pipeline = make(c.client, c.streamId, c.udp);
        EXPECT_EQ(pipeline->fork0()->isOXASPForMusicTreatment(), c.treated)
            << int(c.client) << "/" << c.streamId << "/" << c.udp;
    }
}

TEST_F(ForkTest, TimeToExpiryFollowsThePlayAtTimeTheOffsetAndTheCommonClock) {
    auto pipeline = make();
    auto fork = pipeline->fork0();
    // Exact nanosecond comparisons need a clock that moves only when told to.
    os().holdClocks();
    EXPECT_EQ(fork->timeToExpiry(48000), 5000000000) << "before the first play-at time";
    const int64_t now = os().currentCommonTimeNs();
    pipeline->play(now);
    EXPECT_EQ(fork->timeToExpiry(48000), 1000000000);
    EXPECT_EQ(fork->timeToExpiry(0), kNoExpiry);
    pipeline->logicalOffset(250);
    EXPECT_EQ(fork->offsetFromStartOfTrack(), 250);
    // The offset counts in milliseconds: 1000000000 - 250 * 1000000 = 750000000. The 100 ms clock
    // step below then leaves 650000000.
    EXPECT_EQ(fork->timeToExpiry(48000), 750000000);
    os().moveClocks(std::chrono::milliseconds(100));
    EXPECT_EQ(fork->timeToExpiry(48000), 650000000);
    pipeline->playerState(PlayerState::Paused);  // stops at once
    pipeline->isPlaying(false);
    EXPECT_EQ(fork->timeToExpiry(48000), 5000000000);
    // Playing is on again so that the zero rate, not the stopped state, decides the result.
    pipeline->isPlaying(true);
    pipeline->sampleRateHz(0, 0);
    EXPECT_EQ(fork->timeToExpiry(48000), kNoExpiry);
}

TEST_F(ForkTest, KeysRotateToTheNextAndANewOneFollows) {
    auto pipeline = make();
    auto fork = pipeline->fork0();
    ASSERT_TRUE(fork->rotateCryptoKeyData(true));
    EXPECT_EQ(fork->currentCryptoData(), TestPipeline::key(2, 3));
    // The key before it has index 3, so the generated one wraps round to 0.
    const CryptoKeyData made = pipeline->nextCryptoData(0);
    EXPECT_EQ(made.index(), 0u) << "indices cycle through 0-3";
    EXPECT_EQ(made.key().size(), 16u);
    // A receiving device only drops the old key, and keeps the last one.
    auto receiver = make();
    ASSERT_TRUE(receiver->rotateCryptoKeyData(0, false));
    // The first rotation dropped key(1, 2) and left key(2, 3) alone. With no successor the call
    // fails, until key(9, 0) is supplied below.
    EXPECT_FALSE(receiver->rotateCryptoKeyData(0, false));
    EXPECT_TRUE(os().logged("AudioPipeline:rotateCryptoKeyData:Could not rotate crypto key.", 3));
    receiver->nextCryptoKeyData(TestPipeline::key(9, 0));
    ASSERT_TRUE(receiver->rotateCryptoKeyData(0, false));
    EXPECT_EQ(receiver->currentCryptoData(0), TestPipeline::key(9, 0));
    EXPECT_EQ(receiver->currentCryptoData(5), CryptoKeyData()) << "no such fork";
}

TEST_F(ForkTest, ReportsReachThePipeline) {
    auto pipeline = make();
    auto fork = pipeline->fork0();
    fork->reportTrackLocalFailures("TooMuchSilence_QRN", "1");
    EXPECT_EQ(pipeline->getLocalFailures().at("TooMuchSilence_QRN"), "1");
    fork->oxaspStreamTerminationInfo(96000, 5, 99);
    ASSERT_EQ(pipeline->terminations().size(), 1u);
    EXPECT_EQ(pipeline->terminations()[0].sequenceNumber, 99);
    EXPECT_TRUE(fork->isTearDownExpected()) << "the end of every fork is expected now";
    fork->onOutputMimeType("audio/ogg");
    EXPECT_EQ(fork->outputMimeType(), "audio/ogg");
    fork->onFetchComplete(true);
    EXPECT_EQ(pipeline->fetchCompletions(), 1);
    // With no stream to forward to, the call is expected just to log.
    pipeline->closeOXASPStreamAt(1, 2);
    EXPECT_TRUE(os().logged("AudioPipeline:closeOXASPStreamAt:Couldn't forward OXASP stream termination", 1));
}

}  // namespace
}  // namespace Oxad
