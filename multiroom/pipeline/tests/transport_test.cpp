// The transport decision and the fork set-up as the devices of a cluster
// meet them: which transport a stream takes, which fork a device's format
// selection lands on, the keys that wait for their fork, the buffer
// duration and the fetch rate the fork's elements ask for.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "oxad/AudioDistributionManager.h"
#include "oxad/AudioFetcher.h"
#include "oxad/AudioPipeline.h"
#include "oxad/CacheEntry.h"
#include "oxad/Device.h"
#include "oxad/DeviceCluster.h"
#include "oxad/UDPDataSink.h"
#include "oxad/Vp.h"
#include "oxad/testing/TestOSInterface.h"
#include "oxad/testing/TestPipeline.h"
#include "port/testing/eventually.h"
#include "port/testing/temp_root.h"
#include "PipelineTestSupport.h"
#include "StreamTestSupport.h"

namespace Oxad {
namespace {

using test::TestPipeline;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr uint32_t kLoopback = 0x7F000001;

using Clusters = test::TestClusters;
using RateFetcher = test::RateRecorder;

class TransportTest : public ::testing::Test {
protected:
    TransportTest() : runtime(false) {
        clusters->local = std::make_shared<LocalDevice>("source");
        clusters->local->address(kLoopback);
        Vp::set<DeviceClusterManager>(Vp::mdcm, clusters);
        Vp::set<AudioDistributionManager>(Vp::madm, std::make_shared<AudioDistributionManager>());
    }
    ~TransportTest() override {
        Vp::set<DeviceClusterManager>(Vp::mdcm, nullptr);
        Vp::set<AudioDistributionManager>(Vp::madm, nullptr);
    }
    test::TestOSInterface &os() { return runtime.os(); }

    // A peer on loopback, at its own control-plane port, taking `codecs`.
    std::shared_ptr<Device> peer(const std::string &id, std::set<std::string> codecs, int dataPort = 55442) {
        auto d = std::make_shared<Device>(id);
        d->address(kLoopback);
        d->controlPlanePort(56000 + int(clusters->known.size()));
        d->dataPlanePort(dataPort);
        d->oxaspMusicCodecs(codecs);
        clusters->known.insert(d);
        return d;
    }
    static std::string keyOf(const std::shared_ptr<Device> &d) {
        return DeviceClusterManager::receiverKey(d->address(), d->controlPlanePort());
    }
    std::shared_ptr<AudioPipeline> make(ClientId client, const DeviceSet &members, bool local,
                                        ClusterType type = ClusterType::Classic) {
        AudioPipeline::Identity id;
        id.clientId = client;
        id.cluster = std::make_shared<DeviceCluster>(type, members, members);
        id.localDeviceSource = local;
        id.audioSourceId = "source";
        return std::make_shared<AudioPipeline>(id, TestPipeline::key(1, 0), TestPipeline::key(2, 1));
    }

    test::EngineRuntime runtime;
    std::shared_ptr<Clusters> clusters = std::make_shared<Clusters>();
};

TEST_F(TransportTest, TheTransportFollowsTheSourceTheMimeTypeAndWhatEveryDeviceTakes) {
    const std::set<std::string> both{"Opus", "Flac"};
    struct Case {
        const char *name;
        ClientId client;
        const char *mime;
        std::set<std::string> secondPeer;
        bool local;
        AudioSource::Kind kind;
        bool calibration;
        bool oxasp;
        Input::Encoding encoding;
        uint32_t bitrate;
    };
    const Case cases[] = {
        {"flac to peers taking flac", ClientId::AudioPlayer, "audio/flac", both, true, AudioSource::Url, false, true,
         Input::Flac, 192000},
        {"opus leaves the bitrate", ClientId::AudioPlayer, "audio/opus", both, true, AudioSource::Url, false, true,
         Input::Opus, 0},
        {"mpeg goes as opus", ClientId::AudioPlayer, "audio/mpeg", {"Opus"}, true, AudioSource::Url, false, true,
         Input::Autodetect, 0},
        {"one peer without flac", ClientId::AudioPlayer, "audio/flac", {"Opus"}, true, AudioSource::Url, false, false,
         Input::Flac, 192000},
        {"line in never", ClientId::LineIn, "audio/L16", both, true, AudioSource::Url, false, false, Input::Autodetect,
         0},
        {"a calibration tone never", ClientId::AudioPlayer, "audio/opus", both, true, AudioSource::Url, true, false,
         Input::Opus, 0},
        {"a peer's request over HTTP", ClientId::AudioPlayer, "audio/opus", both, false, AudioSource::Url, false,
         false, Input::Opus, 0},
        {"a received OXASP stream", ClientId::AudioPlayer, "", both, false, AudioSource::Udp, false, true,
         Input::Opus, 0},
    };
    for (const Case &c : cases) {
        clusters->known.clear();
        const DeviceSet members{peer("a", both), peer("b", c.secondPeer)};
        AudioPipeline::Identity id;
        id.clientId = c.client;
        id.cluster = std::make_shared<DeviceCluster>(ClusterType::Classic, members, members);
        id.localDeviceSource = c.local;
        id.calibrationTone = c.calibration;
        auto p = std::make_shared<AudioPipeline>(id, TestPipeline::key(1, 0), TestPipeline::key(2, 1));
        p->initialize(1);
        AudioSource source = c.kind == AudioSource::Udp ? AudioSource::udp(0xABCD) : AudioSource::fromUrl("file:///x");
        source.inputFormat.encoding = Input::Opus;
        p->initializeTransportProtocol(source, c.local, c.mime);
        EXPECT_EQ(p->usingOxaspUdpTransport(), c.oxasp) << c.name;
        EXPECT_EQ(p->inputEncoding(0), c.encoding) << c.name;
        EXPECT_EQ(p->bitrate(0), c.bitrate) << c.name;
        if (c.kind == AudioSource::Udp) EXPECT_EQ(p->oxaspStreamId(), 0xABCDu) << c.name;
    }
}

TEST_F(TransportTest, TheDecisionIsTakenOnceAndTheEvaluatedMimeTypeIsNotKept) {
    const DeviceSet flacOnly{peer("a", {"Flac"}), peer("b", {"Flac"})};
    auto p = make(ClientId::AudioPlayer, flacOnly, true);
    p->initialize(1);
    p->initializeTransportProtocol(AudioSource::fromUrl("file:///x"), true, "audio/mpeg");
    EXPECT_FALSE(p->usingOxaspUdpTransport());
    // A late MIME type (the HTTP fetcher's) changes nothing.
    p->initializeTransportProtocol(AudioSource::fromUrl("file:///x"), true, "audio/flac");
    EXPECT_FALSE(p->usingOxaspUdpTransport());
    EXPECT_EQ(p->inputEncoding(0), Input::Autodetect);
    EXPECT_EQ(p->transportMimeType(), "audio/mpeg");
    p->setHybridPipelineMode(true);
    EXPECT_FALSE(p->isHybridPipeline());
    EXPECT_TRUE(os().logged("Pipeline transport protocol already initialized! Cannot set hybrid pipeline mode.", 2));

    // A Spotify stream that was FLAC before it became PCM is judged as FLAC.
    AudioPipeline::Identity id;
    id.clientId = ClientId::Spotify;
    id.cluster = std::make_shared<DeviceCluster>(ClusterType::Classic, flacOnly, flacOnly);
    id.localDeviceSource = true;
    id.additionalData["SpotifyOriginalEncoding"] = "Flac";
    auto spotify = std::make_shared<AudioPipeline>(id, TestPipeline::key(1, 0), TestPipeline::key(2, 1));
    spotify->initialize(1);
    AudioSource pcm = AudioSource::fromUrl("file:///x");
    pcm.inputFormat.encoding = Input::PCM;
    spotify->initializeTransportProtocol(pcm, true, "audio/L16");
    EXPECT_TRUE(spotify->usingOxaspUdpTransport());
    EXPECT_EQ(spotify->transportMimeType(), "audio/L16");
    EXPECT_TRUE(os().logged("Overriding spotify mimeType to flac before evaluating transport", 3));
}

TEST_F(TransportTest, ASingletonAudioPlayerStreamGoesOxaspAndFlacDoublesOnlyWhereAllowed) {
    auto lone = peer("lone", {});
    auto singleton = make(ClientId::AudioPlayer, {lone}, true, ClusterType::Singleton);
    singleton->initialize(1);
    singleton->initializeTransportProtocol(AudioSource::fromUrl("file:///x"), true, "audio/flac");
    EXPECT_TRUE(singleton->isSingletonMidTrackABREnabled());
    EXPECT_TRUE(singleton->usingOxaspUdpTransport()) << "even though the device takes no OXASP music";

    const DeviceSet members{peer("a", {"Flac"}), peer("b", {"Flac"})};
    for (bool allowed : {false, true}) {
        os().setHighBitrateFlacSupported(allowed);
        auto theatre = make(ClientId::AudioPlayer, members, true, ClusterType::HomeTheater);
        theatre->initialize(1);
        theatre->initializeTransportProtocol(AudioSource::fromUrl("file:///x"), true, "audio/flac");
        EXPECT_EQ(theatre->bitrate(0), allowed ? 384000u : 192000u);
    }
}

TEST_F(TransportTest, FormatSelectionsAssignDevicesToForksAndReleaseTheirKeys) {
    auto a = peer("a", {"Opus"});
    auto b = peer("b", {"Opus"});
    auto p = make(ClientId::AudioPlayer, {a, b}, true);
    p->initialize(2);
    p->initializeTransportProtocol(AudioSource::fromUrl("file:///x"), true, "audio/opus");
    ASSERT_TRUE(p->usingOxaspUdpTransport());
    p->outputEncoding(0, Output::Opus);
    p->outputEncoding(1, Output::Flac);

    // An OXASP device asking for Opaque gets the Opus fork.
    p->onFormatSelection(a, Output::Opaque);
    EXPECT_TRUE(os().logged("AudioPipeline:onFormatSelection:forceOpusForOXASP,device=", 3));
    EXPECT_EQ(p->devices(0), DeviceSet{a});
    EXPECT_EQ(p->forkForKey(keyOf(a)), p->fork(0));

    // No fork for PCM: logged with what there is, and still joined.
    p->onFormatSelection(b, Output::PCM);
    EXPECT_TRUE(os().logged("noForkForEncoding,device=", 1));
    EXPECT_TRUE(os().logged("req=PCM,available=Opus,Flac", 1));
    EXPECT_EQ(p->devicesJoinedStream(), (DeviceSet{a, b}));
    EXPECT_EQ(p->forkForKey(keyOf(b)), nullptr);
    EXPECT_TRUE(p->devices(1).empty());

    // The local device and the audio source itself get no UDP data sink.
    p->onFormatSelection(clusters->local, Output::Flac);
    EXPECT_EQ(p->devices(1), DeviceSet{clusters->local});
    EXPECT_EQ(p->receiver(clusters->localReceiverKey()), nullptr);

    EXPECT_EQ(AudioPipeline::selectAudioEncoding({Output::PCM, Output::Flac, Output::Opus},
                                                 {{Output::Opus, 0}, {Output::Flac, 1}}),
              Output::Flac);
    EXPECT_EQ(AudioPipeline::selectAudioEncoding({Output::PCM}, {{Output::Opus, 0}}), Output::None);
    EXPECT_EQ(p->multicastIPForEncoding(Output::Opus), "");
    EXPECT_EQ(p->forkId(Output::Dolby), 0u) << "an encoding without a fork answers 0";
}

// Records the next keys the pipeline posts to a fork's devices.
class KeyPosts : public AudioDistributionManager {
public:
    void postNextCryptoKeyData(std::shared_ptr<DeviceCluster>, const std::string &, const DeviceSet &devices,
                               const CryptoKeyData &key, uint32_t streamId) override {
        std::lock_guard<std::mutex> lock(mutex);
        posts.push_back({devices, key, streamId});
    }
    struct Post {
        DeviceSet devices;
        CryptoKeyData key;
        uint32_t streamId;
    };
    std::mutex mutex;
    std::vector<Post> posts;
};

TEST_F(TransportTest, ARotatedKeyGoesToTheDevicesThatSelectedTheFork) {
    auto posts = std::make_shared<KeyPosts>();
    Vp::set<AudioDistributionManager>(Vp::madm, posts);
    auto a = peer("a", {"Opus"});
    auto b = peer("b", {"Opus", "Flac"});
    auto p = make(ClientId::AudioPlayer, {a, b}, true);
    p->initialize(2);
    p->initializeTransportProtocol(AudioSource::fromUrl("file:///x"), true, "audio/opus");
    p->outputEncoding(0, Output::Opus);
    p->outputEncoding(1, Output::Flac);
    p->onFormatSelection(a, Output::Opus);
    p->onFormatSelection(b, Output::Flac);

    ASSERT_TRUE(p->rotateCryptoKeyData(1, true));
    ASSERT_EQ(posts->posts.size(), 1u);
    EXPECT_EQ(posts->posts[0].devices, DeviceSet{b}) << "only the Flac fork's device";
    EXPECT_EQ(posts->posts[0].key, p->nextCryptoData(1));
    EXPECT_EQ(posts->posts[0].streamId, p->oxaspStreamId());
    EXPECT_EQ(p->currentCryptoData(1), TestPipeline::key(2, 1)) << "the next key became current";
    EXPECT_EQ(p->currentCryptoData(0), TestPipeline::key(1, 0)) << "the other fork keeps its key";
}

TEST_F(TransportTest, BufferDurationAndThresholdFollowTheClientAndTheDevices) {
    auto a = peer("a", {"Opus"});
    auto b = peer("b", {"Opus"});
    struct Case {
        int override;
        ClientId client;
        DeviceSet devices;
        int ms;
        const char *reason;
    };
    const Case cases[] = {
        {0, ClientId::AudioPlayer, {a, b}, 0, "OsOverride"},
        {-1, ClientId::LineIn, {a, b}, 750, "LineIn"},
        {-1, ClientId::AudioPlayer, {a}, 700, "Singleton"},
        {-1, ClientId::AudioPlayer, {a, b}, 4000, "Cluster"},
    };
    for (const Case &c : cases) {
        os().setCacheEntryMsOverride(c.override);
        auto p = make(c.client, c.devices, true);
        p->initialize(1);
        p->updateCachedDeviceSet();
        p->initializeCacheEntryBufferDuration(c.client);
        EXPECT_EQ(p->cacheEntryMsToBuffer(), c.ms) << c.reason;
        EXPECT_TRUE(os().logged(std::string("reason=") + c.reason + ",CacheEntryMsToBuffer=" + std::to_string(c.ms)))
            << c.reason;
    }
}

TEST_F(TransportTest, TheThresholdAndTheTranscodersFetchRate) {
    auto p = make(ClientId::AudioPlayer, {peer("a", {"Opus"}), peer("b", {"Opus"})}, true);
    p->initialize(1);
    p->cacheEntryMsToBuffer(4000);
    EXPECT_FALSE(p->isOverThreshold(0, 1u << 30)) << "no bitrate, no threshold";
    p->bitrate(0, 96000);
    EXPECT_FALSE(p->isOverThreshold(0, 47999));
    EXPECT_TRUE(p->isOverThreshold(0, 48000));

    auto fetcher = std::make_shared<RateFetcher>(p->fork(0));
    p->fetcher(0, fetcher);
    p->onTranscoderBufferSizeChanged(0, 1000 + 32768, 1000);
    EXPECT_EQ(fetcher->modes().back(), std::make_pair(FetcherRateMode::Trickle,
                                                      std::string("Transcoder sufficient,has 33768,read desires 1000")));
    p->onTranscoderBufferSizeChanged(0, 1000 + 32767, 1000);
    // Full is where every request starts: it wins no reason of its own.
    EXPECT_EQ(fetcher->modes().back(), std::make_pair(FetcherRateMode::Full, std::string()));
    const size_t asked = fetcher->modes().size();
    p->onTranscoderBufferSizeChanged(0, 10, 1000);
    EXPECT_EQ(fetcher->modes().size(), asked) << "an unchanged request is not passed on";
    // The lowest request wins, with its own reason.
    p->fetchRateMode(0, FetcherRateMode::Trickle, "cache full", FetcherRateSource::CacheEntry);
    EXPECT_EQ(fetcher->modes().back(), std::make_pair(FetcherRateMode::Trickle, std::string("cache full")));
    p->fetchRateMode(0, FetcherRateMode::Full, "cache low", FetcherRateSource::CacheEntry);
    EXPECT_EQ(fetcher->modes().back(), std::make_pair(FetcherRateMode::Full, std::string()));
}

using DataPlane = test::LoopbackSocket;

class ForkSetUpTest : public TransportTest {
protected:
    // A source speaker's pipeline for a raw PCM file, to two peers taking
    // Opus (player version 2), the local device playing when asked.
    std::shared_ptr<AudioPipeline> source(bool localPlays, ClientId client = ClientId::AudioPlayer) {
        a = peer("a", {"Opus"}, planeA.port());
        b = peer("b", {"Opus"}, planeB.port());
        members = {a, b};
        for (const auto &d : members) d->playerVersions({1, 2});
        DeviceSet devices = members;
        if (localPlays) devices.insert(clusters->local);
        path = root.writeFile("/music/tone.raw", std::string(48000 * 4, '\x01'));
        AudioPipeline::Identity id;
        id.clientId = client;
        id.contentId = "tone";
        id.cluster = std::make_shared<DeviceCluster>(ClusterType::Classic, members, members);
        id.localDeviceSource = true;
        id.audioSourceId = "source";
        auto p = std::make_shared<AudioPipeline>(id, TestPipeline::key(1, 0), TestPipeline::key(2, 1));
        AudioSource file = AudioSource::fromUrl("file://" + path);
        file.inputFormat.encoding = Input::PCM;
        file.inputFormat.sampleFormat = kSampleFormatS16;
        file.inputFormat.channelLayout = kChannelLayoutStereo;
        file.inputFormat.sampleRate = 48000;
        AudioPipeline::SetUp setUp;
        setUp.devices = devices;
        p->initialize(file, setUp);
        return p;
    }

    port::testing::TempRoot root{"forkset"};
    DataPlane planeA;
    DataPlane planeB;
    // Held by name: the set orders its devices by address, not by id.
    std::shared_ptr<Device> a;
    std::shared_ptr<Device> b;
    DeviceSet members;
    std::string path;
};

TEST_F(ForkSetUpTest, AFileStreamGoesOxaspThroughAThrottledCacheEntryAndWaitsForItsPeers) {
    auto p = source(false);
    ASSERT_TRUE(p->waitForInitialization(std::chrono::steady_clock::now() + seconds(5)));
    EXPECT_TRUE(p->usingOxaspUdpTransport()) << "every peer takes the file as Opus";
    EXPECT_EQ(p->outputEncoding(0), Output::Opus);
    EXPECT_EQ(p->bitrate(0), 96000u);
    EXPECT_EQ(p->cacheEntryMsToBuffer(), 4000);
    EXPECT_TRUE(std::dynamic_pointer_cast<FlowControlCacheEntry>(p->cacheEntry(0)));
    EXPECT_TRUE(os().logged("skipping, local distribution not required", 3));
    EXPECT_EQ(p->localUrlPath().substr(p->localUrlPath().size() - 4), "/WAV");

    EXPECT_TRUE(p->isKeyPending(keyOf(a)));
    EXPECT_FALSE(p->isKeyPending(AudioPipeline::oxaspUdpKey(0))) << "the OXASP data sink has its fork";
    // Whoever asks for a pending key's fork waits for the selection.
    auto asked = std::async(std::launch::async, [&] { return p->forkForKey(keyOf(a)); });
    p->onFormatSelection(a, Output::Opus);
    ASSERT_EQ(asked.wait_for(seconds(10)), std::future_status::ready);
    EXPECT_EQ(asked.get(), p->fork(0));
    auto sink = std::dynamic_pointer_cast<UDPDataSink>(p->receiver(keyOf(a)));
    ASSERT_TRUE(sink) << "the peer gets its UDP data sink";
    EXPECT_EQ(sink->host(), "127.0.0.1");
    EXPECT_EQ(sink->port(), std::to_string(planeA.port()));
    EXPECT_TRUE(os().logged("on port " + std::to_string(planeA.port()), 3));

    // Peer b never selects: the OXASP data sink is attached after the cap.
    ASSERT_TRUE(os().waitForMetric("AddReceiverTimeTaken", seconds(20)));
    const test::MetricRecord added = os().metricsNamed("AddReceiverTimeTaken").front();
    EXPECT_EQ(added.dimensions.at("timeout"), "1");
    EXPECT_EQ(added.dimensions.at("timeoutCapMs"), "5000");
    EXPECT_TRUE(p->isKeyPending(keyOf(b)));
    // Torn down while the fetcher, the UDP sink and the throttle are busy.
    p.reset();
}

// Devices dropped from a running stream lose their sinks, a pending one
// its key, and the device set is the cluster's again.
TEST_F(ForkSetUpTest, DroppedReceiversLoseTheirSinksAndPendingKeys) {
    auto p = source(false);
    ASSERT_TRUE(p->waitForInitialization(std::chrono::steady_clock::now() + seconds(5)));
    p->onFormatSelection(a, Output::Opus);
    ASSERT_TRUE(p->receiver(keyOf(a)));
    ASSERT_TRUE(p->isKeyPending(keyOf(b)));
    p->dropReceivers({a, b});
    EXPECT_FALSE(p->receiver(keyOf(a)));
    EXPECT_FALSE(p->isKeyPending(keyOf(b))) << "a waiter for b is released";
    EXPECT_EQ(p->devices(), members);
}

TEST_F(ForkSetUpTest, TheLocalPlayerGetsItsSinkChainOrOnlyItsUrl) {
    for (bool offered : {false, true}) {
        os().offerLocalSinks(offered);
        auto p = source(true);
        ASSERT_TRUE(p->waitForInitialization(std::chrono::steady_clock::now() + seconds(5)));
        const AudioPipeline::LocalAudioResource local = p->localAudioResource();
        EXPECT_EQ(local.url, p->localUrl());
        EXPECT_EQ(bool(local.sink), offered);
        const std::string key = clusters->localReceiverKey();
        EXPECT_EQ(p->forkForKey(key), p->fork(0)) << "the local player takes the Opus fork";
        EXPECT_EQ(bool(p->receiver(key)), offered);
        EXPECT_EQ(p->devices(0), DeviceSet{clusters->local});
    }
    // A player taking none of the forks' encodings: its key is let go.
    os().offerLocalSinks(false);
    os().setSupportedAudioEncodings({Output::Dolby});
    auto p = source(true);
    EXPECT_TRUE(os().logged("no matching output encoding for local player", 1));
    EXPECT_FALSE(p->isKeyPending(clusters->localReceiverKey()));
    EXPECT_EQ(p->forkForKey(clusters->localReceiverKey()), nullptr);
}

// Stopped while the local player still reads it over the local endpoint
// (no local sink), the local player's fork goes on as a zombie; forced, or
// before local distribution started, everything stops.
TEST_F(ForkSetUpTest, StopKeepsTheLocalPlayersForkAsAZombieUnlessForced) {
    os().offerLocalSinks(false);
    for (bool started : {false, true}) {
        auto p = source(true, ClientId::LineIn);
        ASSERT_TRUE(p->waitForInitialization(std::chrono::steady_clock::now() + seconds(5)));
        ASSERT_FALSE(p->usingOxaspUdpTransport());
        const std::string key = clusters->localReceiverKey();
        ASSERT_EQ(p->forkForKey(key), p->fork(0));
        auto session = std::make_shared<test::Recorder>();
        ASSERT_EQ(p->newSinkChain(key, session, session, false), AudioPipeline::NewReceiverResult::Success);
        if (started) p->onLocalDistributionStarted();
        p->stop(false);
        EXPECT_EQ(p->isZombie(), started);
        EXPECT_EQ(p->isStopping(), !started) << "a zombie's fork is not stopping";
        EXPECT_FALSE(p->fetcher(0)->finished());
        p->stop(true);
        EXPECT_TRUE(p->isStopping());
        EXPECT_TRUE(os().logged("AudioPipeline:stop:stopFetcher,id=" + std::to_string(p->id()) + ",fork=0", 3));
    }
}

// The engine believes a pipeline plays but the player never starts: after
// 50 s the first pipeline of its stream is deleted through the distribution
// manager and counted; a player that reports playing cancels the watch.
TEST_F(ForkSetUpTest, APlayerThatNeverStartsHasItsPipelineDeleted) {
    os().holdClocks();
    Vp::get(Vp::mtm)->run();
    auto p = source(true);
    ASSERT_TRUE(p->waitForInitialization(std::chrono::steady_clock::now() + seconds(5)));
    p->onOutputMimeType(0, "audio/opus");
    p->isPlaying(true);
    EXPECT_TRUE(os().logged("AudioPipeline:isPlaying:starting player state timer,id=" + std::to_string(p->id()) +
                                ",contentId=tone",
                            3));
    os().moveClocks(seconds(50));
    ASSERT_TRUE(os().waitForLog("AudioPipeline:playerStateTimeout:playerNotPlayingForTooLong,stopping,id=" +
                                    std::to_string(p->id()) + ",playerstate=0,contentId=tone,durationMs=50000",
                                seconds(30)))
        << os().dumpLogs();
    // The deletion is asked for last, on the timer's thread.
    ASSERT_TRUE(os().waitForLog("AudioDistributionManager:postForceDeletePipeline:id=" + std::to_string(p->id()),
                                seconds(30)));
    ASSERT_EQ(os().metricsNamed("TransferAbortedPlayerNeverPlayed").size(), 1u);
    EXPECT_EQ(os().metricsNamed("TransferAbortedPlayerNeverPlayed")[0].source, "TransferHealth");

    auto q = source(true);
    ASSERT_TRUE(q->waitForInitialization(std::chrono::steady_clock::now() + seconds(5)));
    q->onOutputMimeType(0, "audio/opus");
    q->isPlaying(true);
    q->playerState(PlayerState::Playing);
    EXPECT_TRUE(os().logged("AudioPipeline:playerState:stopping player state timer,id=" + std::to_string(q->id()), 3));
}

TEST_F(ForkSetUpTest, AForkThatCannotBeSetUpLeavesNothingBehind) {
    members = {peer("a", {"Opus"})};
    AudioPipeline::Identity id;
    id.clientId = ClientId::AudioPlayer;
    id.cluster = std::make_shared<DeviceCluster>(ClusterType::Classic, members, members);
    id.localDeviceSource = true;
    auto p = std::make_shared<AudioPipeline>(id, TestPipeline::key(1, 0), TestPipeline::key(2, 1));
    const AudioSource none = AudioSource::fromUrl("gopher://nowhere/x");
    AudioPipeline::SetUp setUp;
    setUp.devices = members;
    try {
        p->initialize(none, setUp);
        FAIL() << "a source without a fetcher initialised";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "AudioPipeline failed to create fetcher");
    }
    EXPECT_TRUE(os().logged("AudioPipeline:initializeFork:fetcherCreateFailed,id=", 1));
    EXPECT_EQ(p->forkCount(), 0u);
    EXPECT_FALSE(p->waitForInitialization(std::chrono::steady_clock::now()));

    AudioPipeline::SetUp zelt = setUp;
    zelt.oxaspVersion = 1;
    auto z = std::make_shared<AudioPipeline>(id, TestPipeline::key(1, 0), TestPipeline::key(2, 1));
    AudioSource streams = AudioSource::fromUrl("file:///x");
    try {
        z->initialize(streams, zelt);
    } catch (const std::runtime_error &e) {
        FAIL() << e.what() << ": a ZELT-U sender of another kind of source makes no fetcher and fails nothing";
    }
    EXPECT_EQ(z->fetcher(0), nullptr);
}

}  // namespace
}  // namespace Oxad
