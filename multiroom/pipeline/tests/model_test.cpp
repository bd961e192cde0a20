// The pipeline's identity, URLs, initialisation and deletion as the
// manager and the forks' users meet them.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <regex>
#include <stdexcept>
#include <thread>

#include "oxad/AudioDistributionManager.h"
#include "oxad/AudioFetcher.h"
#include "oxad/AudioPipeline.h"
#include "oxad/Device.h"
#include "oxad/DeviceCluster.h"
#include "oxad/TranscoderDataSink.h"
#include "oxad/Vp.h"
#include "oxad/testing/TestOSInterface.h"
#include "oxad/testing/TestPipeline.h"
#include "PipelineTestSupport.h"

namespace Oxad {
namespace {

using test::CountingFetcher;
using test::TestPipeline;
using Clock = std::chrono::steady_clock;

// Supplies just the local device, from which a pipeline takes the address and port of its URLs.
class Clusters : public DeviceClusterManager {
public:
    std::shared_ptr<Device> localDevice() override { return local; }
    std::shared_ptr<Device> local;
};

// A transcoder whose in-stream seek landed 1234 ms into the track.
class SeekedTranscoder : public Transcoder::TranscoderDataSink {
public:
    explicit SeekedTranscoder(std::shared_ptr<AudioPipeline::Fork> fork)
        : TranscoderDataSink(std::move(fork), AudioFormat(), false, [] { return AudioPipeline::Transcoder; }, 0, 0,
                             nullptr, nullptr, nullptr, false, nullptr) {}
    // The position is reported negated: 1234 ms into the track is an adjustment of -1234.
    std::chrono::milliseconds offsetAdjustment() override { return std::chrono::milliseconds(-1234); }
};

class PipelineModelTest : public ::testing::Test {
protected:
    PipelineModelTest() : runtime(false) {}
    // One test depends on there being no local device, so a device registered by an earlier test
    // must not stay behind in the slots.
    ~PipelineModelTest() override {
        Vp::set<DeviceClusterManager>(Vp::mdcm, nullptr);
        Vp::set<AudioDistributionManager>(Vp::madm, nullptr);
    }

    // Leaves the id at its default, which makes the pipeline draw one from the sequence.
    static AudioPipeline::Identity identity(ClientId client, bool udp) {
        AudioPipeline::Identity id;
        id.clientId = client;
        id.usingOxaspUdpTransport = udp;
        return id;
    }
    // Uses the same two keys for every pipeline, so the fork test can compare against key(1, 0) as
    // the current and key(2, 1) as the next one.
    static std::shared_ptr<AudioPipeline> make(const AudioPipeline::Identity &id) {
        return std::make_shared<AudioPipeline>(id, TestPipeline::key(1, 0), TestPipeline::key(2, 1));
    }
    // Call it before make(): the pipeline looks for the local device in its constructor to build
    // the URL prefix, so a device registered later would come too late.
    void localDevice(uint32_t address, int port) {
        auto device = std::make_shared<LocalDevice>("local");
        device->address(address);
        device->dataPlanePort(port);
        clusters->local = device;
        Vp::set<DeviceClusterManager>(Vp::mdcm, clusters);
        Vp::set<AudioDistributionManager>(Vp::madm, std::make_shared<AudioDistributionManager>());
    }

    test::EngineRuntime runtime;
    std::shared_ptr<Clusters> clusters = std::make_shared<Clusters>();
};

TEST_F(PipelineModelTest, IdsComeFromOneSequenceAndNameTheUrls) {
    // The first octet is the highest byte: C0, A8, 01 and 14 are 192, 168, 1 and 20.
    localDevice(0xC0A80114, 55443);  // 192.168.1.20
    auto first = make(identity(ClientId::LineIn, false));
    auto second = make(identity(ClientId::LineIn, false));
    // Holds only while no other pipeline is created between the two.
    EXPECT_EQ(second->id(), first->id() + 1);

    const std::string id = std::to_string(second->id());
    EXPECT_EQ(second->remoteUrlPath(), "/audio/" + id);
    EXPECT_EQ(second->remoteUrl(), "http://192.168.1.20:55443/audio/" + id);
    // The last part has the form of a random (version 4) UUID in lower case, hence the fixed 4 at
    // the start of its third group.
    const std::regex local("/audiolocal/" + id + "/[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}");
    EXPECT_TRUE(std::regex_match(second->localUrlPath(), local)) << second->localUrlPath();
    EXPECT_EQ(second->localUrl(), "http://127.0.0.1:55443" + second->localUrlPath());
    // Every pipeline has a path of its own.
    EXPECT_NE(first->localUrlPath().substr(first->localUrlPath().rfind('/')),
              second->localUrlPath().substr(second->localUrlPath().rfind('/')));
    // A pipeline given an id keeps it and does not use up the sequence.
    AudioPipeline::Identity fixed = identity(ClientId::LineIn, false);
    // The next automatic id has to be second + 1. Had 900 moved the sequence it would be 901, and
    // had the fixed pipeline used up a number it would be second + 2.
    fixed.id = 900;
    EXPECT_EQ(make(fixed)->id(), 900u);
    EXPECT_EQ(make(identity(ClientId::LineIn, false))->id(), second->id() + 1);
}

TEST_F(PipelineModelTest, WithoutLocalDeviceTheRemoteUrlHasNoAddress) {
    auto pipeline = make(identity(ClientId::AudioPlayer, false));
    // The host is left empty and the port falls back to 55442, but the URL is still built and the
    // constructor does not fail.
    EXPECT_EQ(pipeline->remoteUrl(), "http://:55442/audio/" + std::to_string(pipeline->id()));
    EXPECT_TRUE(runtime.os().logged("AudioPipeline:AudioPipeline:No local device to build URL prefix.", 1));
    // A pipeline without a cluster answers with the word "null", not with an empty string.
    EXPECT_EQ(pipeline->clusterId(), "null");
}

TEST_F(PipelineModelTest, TheLocalPlayerTakesWavForOxaspMusicAndCalibrationTones) {
    struct Case {
        ClientId client;
        bool udp;
        bool calibration;
        bool wav;
    };
    // OXASP alone is not enough: LineIn and ZELT keep the plain path. Nor is the client:
    // AudioPlayer without OXASP keeps it too. A calibration tone gets WAV even for LineIn without
    // OXASP.
    const Case cases[] = {
        {ClientId::AudioPlayer, true, false, true}, {ClientId::Spotify, true, false, true},
        {ClientId::LineIn, true, false, false},     {ClientId::ZELT, true, false, false},
        {ClientId::AudioPlayer, false, false, false}, {ClientId::LineIn, false, true, true},
    };
    for (const Case &c : cases) {
        AudioPipeline::Identity id = identity(c.client, c.udp);
        id.calibrationTone = c.calibration;
        auto pipeline = make(id);
        // Read before initialize(), because that is the call that appends "/WAV"; anyone who takes
        // the path earlier gets it without the suffix.
        const std::string before = pipeline->localUrlPath();
        pipeline->initialize(AudioSource::fromUrl("file:///a.flac"));
        const std::string after = pipeline->localUrlPath();
        EXPECT_EQ(after, c.wav ? before + "/WAV" : before) << int(c.client) << c.udp << c.calibration;
    }
}

TEST_F(PipelineModelTest, ForksFollowTheSourceAndStartWithTheirKeysAndMtu) {
    auto pipeline = make(identity(ClientId::LineIn, true));
    AudioSource source;
    source.kind = AudioSource::Puller;
    // The number of pullers decides the number of forks. Empty entries will do, since nothing is
    // pulled here.
    source.pullers.resize(3);
    pipeline->initialize(source);
    ASSERT_EQ(pipeline->forkCount(), 3u);
    for (unsigned i = 0; i < 3; ++i) {
        ASSERT_TRUE(pipeline->fork(i));
        EXPECT_EQ(pipeline->fork(i)->forkId(), i);
        EXPECT_EQ(pipeline->fork(i)->MTU(), 1500u);
        EXPECT_EQ(pipeline->fork(i)->bitrate(), 0u);
        // All forks start with the same pair of keys, the ones given to the constructor.
        EXPECT_EQ(pipeline->currentCryptoData(i), TestPipeline::key(1, 0));
        EXPECT_EQ(pipeline->nextCryptoData(i), TestPipeline::key(2, 1));
    }
    // An index one past the last fork gives a null pointer and does not throw.
    EXPECT_FALSE(pipeline->fork(3));
    // A UDP source has one fork; the argument 5 does not influence the count.
    EXPECT_EQ(AudioPipeline::forkCountOf(AudioSource::udp(5)), 1u);
}

TEST_F(PipelineModelTest, ASourceWithoutForksFailsAndNeverBecomesReady) {
    auto pipeline = make(identity(ClientId::LineIn, false));
    AudioSource source;
    // A puller source with an empty puller list amounts to zero forks, which initialize() rejects
    // by throwing.
    source.kind = AudioSource::Puller;
    try {
        pipeline->initialize(source);
        // Without this line an initialize() that does not throw would slip past the catch block
        // unnoticed.
        FAIL() << "initialised without forks";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "Invalid Audio SourceType.");
    }
    EXPECT_TRUE(runtime.os().logged("AudioPipeline:initialize:Invalid Audio SourceType.", 1));
    EXPECT_EQ(pipeline->forkCount(), 0u);
    // A deadline already past answers at once, first and later callers.
    EXPECT_FALSE(pipeline->waitForInitialization(Clock::now()));
    EXPECT_FALSE(pipeline->waitForInitialization(Clock::now()));
    EXPECT_TRUE(runtime.os().logged("AudioPipeline:waitForInitialization:id=" + std::to_string(pipeline->id()) +
                                        ", timeout",
                                    2));
}

TEST_F(PipelineModelTest, WaitersFindThePipelineReadyOnceInitialised) {
    auto pipeline = make(identity(ClientId::LineIn, false));
    // A caller that found the pipeline before its initialisation waits.
    auto early = std::async(std::launch::async,
                            [pipeline] { return pipeline->waitForInitialization(Clock::now() + std::chrono::hours(1)); });
    // The waiter may enter before or after this call, and has to get true in either order. Its
    // deadline of an hour keeps a timeout from being taken for an answer.
    pipeline->initialize(1);
    // Bounds the wait, so a lost wakeup is reported here before get() could block on it.
    ASSERT_EQ(early.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_TRUE(early.get());
    // Once the pipeline is ready, a deadline that has already passed no longer matters.
    EXPECT_TRUE(pipeline->waitForInitialization(Clock::now()));
}

TEST_F(PipelineModelTest, DeletionStopsFetchersReleasesWaitersAndRunsOnce) {
    auto pipeline = make(identity(ClientId::LineIn, false));
    pipeline->initialize(2);
    // The test holds the fork itself, so it stays valid for the waiting thread after the pipeline
    // has let go of it.
    std::shared_ptr<AudioPipeline::Fork> fork = pipeline->fork(1);
    auto fetcher = std::make_shared<CountingFetcher>(fork);
    pipeline->fetcher(1, fetcher);
    pipeline->onInputMimeType(1, "audio/flac");
    // A session waiting for the fork's HTTP status is let go by the deletion.
    auto status = std::async(std::launch::async, [fork] { return fork->httpStatusCode(); });

    pipeline->onDelete();
    ASSERT_EQ(status.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    // No status ever arrived, so the released caller gets 0.
    EXPECT_EQ(status.get(), 0);
    EXPECT_EQ(fetcher->stops, 1);
    EXPECT_TRUE(pipeline->isDeleted());
    // The forks are gone, but lookups by the old index remain allowed and give null or an empty
    // string, even for the MIME type set above.
    EXPECT_EQ(pipeline->forkCount(), 0u);
    EXPECT_FALSE(pipeline->fetcher(1));
    EXPECT_EQ(pipeline->inputMimeType(1), "");
    EXPECT_FALSE(pipeline->httpResponseHeaders(1));

    // Neither a second call nor the destructor may stop the fetcher again, so the count stays at
    // 1.
    pipeline->onDelete();
    pipeline.reset();  // the destructor does not repeat it
    EXPECT_EQ(fetcher->stops, 1);
}

TEST_F(PipelineModelTest, TheForkReadsItsTranscodersAdjustmentAndPassesThePlaylistType) {
    auto pipeline = make(identity(ClientId::AudioPlayer, false));
    pipeline->initialize(1);
    std::shared_ptr<AudioPipeline::Fork> fork = pipeline->fork(0);
    // Without a transcoder the adjustment is 0.
    EXPECT_EQ(fork->offsetAdjustmentByTranscoder(), 0);
    pipeline->transcoder(0, std::make_shared<SeekedTranscoder>(fork));
    EXPECT_EQ(fork->offsetAdjustmentByTranscoder(), -1234);
    fork->onPlaylistTypeUpdated("HLS");
    EXPECT_EQ(pipeline->playlistType(), "HLS");

    // The fork does not keep its pipeline alive. Whoever still holds one gets 0 afterwards instead
    // of the earlier -1234.
    pipeline.reset();
    EXPECT_EQ(fork->offsetAdjustmentByTranscoder(), 0);
    fork->onPlaylistTypeUpdated("DASH");  // nothing to reach
}

TEST(NewReceiverResultTest, Names) {
    using R = AudioPipeline::NewReceiverResult;
    // The last two values lie outside the named results, one above and one below, and have to give
    // "Unknown".
    const std::pair<R, const char *> names[] = {
        {R::Success, "Success"},           {R::KeyAlreadyClaimed, "KeyAlreadyClaimed"},
        {R::NoReceiversForKey, "NoReceiversForKey"}, {R::NullCacheEntry, "NullCacheEntry"},
        {R::NullReceiver, "NullReceiver"}, {R::SegmentCreateFailure, "SegmentCreateFailure"},
        {R(6), "Unknown"},                 {R(-1), "Unknown"},
    };
    for (const auto &n : names) EXPECT_EQ(AudioPipeline::toString(n.first), n.second);
}

}  // namespace
}  // namespace Oxad
