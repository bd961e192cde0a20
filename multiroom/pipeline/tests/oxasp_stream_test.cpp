// A stream from a source speaker's pipeline to two receiving pipelines over
// OXASP on loopback, as the speakers' players would get it: the source reads
// a raw PCM file, encodes Opus and sends it through a datagram relay; each
// receiver's local player sink gets decoded PCM with the track positions.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <future>
#include <iterator>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "oxad/AdaptiveQualityManager.h"
#include "oxad/AudioDistributionManager.h"
#include "oxad/AudioPipeline.h"
#include "oxad/AudioPipelineManager.h"
#include "oxad/CacheEntry.h"
#include "oxad/CalibrationToneTransformDataSink.h"
#include "oxad/MuxerDataSink.h"
#include "oxad/CommonUtil.h"
#include "oxad/Device.h"
#include "oxad/OpusDecoderDataSink.h"
#include "oxad/OpusEncoderDataSink.h"
#include "oxad/DeviceCluster.h"
#include "oxad/GaplessMux.h"
#include "oxad/Vp.h"
#include "oxad/testing/PipelineReaper.h"
#include "oxad/testing/RecordingLocalSink.h"
#include "oxad/testing/TestOSInterface.h"
#include "oxad/testing/TestPipeline.h"
#include "oxad/testing/UdpRelay.h"
#include "PipelineTestSupport.h"
#include "OpusReference.h"
#include "StreamTestSupport.h"
#include "port/testing/eventually.h"
#include "port/testing/temp_root.h"

namespace Oxad {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using test::RecordingLocalSink;
using test::TestPipeline;

constexpr uint32_t kLoopback = 0x7F000001;
constexpr int kRate = 48000;
// One frame is a sample for each of two channels at two bytes a sample. With the rate and length
// around it the tone comes to 48000 * 2 * 4 = 384000 bytes.
constexpr int kFrameBytes = 4;
constexpr int kSeconds = 2;
// The stream plays this long after it is set up: far enough ahead that a
// loaded machine still sends every packet in time, so only the relay's plan
// loses any.
constexpr int64_t kPlayAheadNs = 8000000000LL;

using Clusters = test::TestClusters;

// The source pipeline tells the receivers where the stream ends, as the
// control plane would.
class SourcePipeline : public AudioPipeline {
public:
    using AudioPipeline::AudioPipeline;
    // Called when the stream's last position is known. The base class does its own work first;
    // then the end is stored and handed to the receivers. Note the order of arguments: the
    // timestamp comes before the sequence number here, while closeOXASPStreamAt() takes the
    // sequence number first.
    void oxaspStreamTerminationInfo(unsigned forkId, uint64_t timestamp, uint32_t streamId,
                                    uint16_t sequenceNumber) override {
        AudioPipeline::oxaspStreamTerminationInfo(forkId, timestamp, streamId, sequenceNumber);
        // Receivers are copied under the lock and called after it is released, so a receiver that
        // calls back into this pipeline cannot deadlock on the mutex.
        std::vector<std::weak_ptr<AudioPipeline>> told;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Storing the end and copying the list in one locked section means a receiver added
            // concurrently is either in the copy or sees `ended` in addReceiver(). It can neither
            // miss the end nor be told by both paths for the same call.
            end = std::make_pair(sequenceNumber, timestamp);
            ended = true;
            told = receivers;
        }
        for (const auto &weak : told) {
            // A receiver that has been destroyed meanwhile is skipped. One that still exists is
            // held by `r` until the call returns.
            if (auto r = weak.lock()) r->closeOXASPStreamAt(sequenceNumber, timestamp);
        }
    }
    // A receiver that joins later hears of an end already known.
    void addReceiver(const std::shared_ptr<AudioPipeline> &receiver) {
        bool known;
        std::pair<uint16_t, uint64_t> at;
        {
            // The receiver is registered and the end is read in the same locked section. Splitting
            // them would open a gap in which the end arrives after the read but before the
            // registration, and the receiver would wait for its end without hearing of it.
            std::lock_guard<std::mutex> lock(mutex);
            receivers.push_back(receiver);
            known = ended;
            at = end;
        }
        if (known) receiver->closeOXASPStreamAt(at.first, at.second);
    }
    // Guards the three fields below. The termination may come on a pipeline thread while the test
    // thread is adding receivers.
    std::mutex mutex;
    // Weak, so that the source does not keep receivers alive: the tests decide when a pipeline
    // goes by dropping their own pointers.
    std::vector<std::weak_ptr<AudioPipeline>> receivers;
    bool ended = false;
    // Sequence number, then timestamp. It means something only once `ended` is true, as zero could
    // also be a real position.
    std::pair<uint16_t, uint64_t> end;
};

// A port nobody listens on now.
int freeUdpPort() { return test::LoopbackSocket().port(); }

// Holds what the pipelines look up around them: a runtime with recording local sinks, a cluster
// list, and a distribution bound to a loopback port. Tests build pipelines through `reaper`, then
// check the element chains or the PCM that reaches the local sinks. Googletest makes a new fixture
// for each test, so device settings and sinks do not carry over from one test to the next, though
// they do between the cases of a loop.
class OxaspStreamTest : public ::testing::Test {
protected:
    OxaspStreamTest() {
        clusters->local = std::make_shared<LocalDevice>("source");
        clusters->local->address(kLoopback);
        // The local device announces the same port that the distribution below is given and that
        // the relays are later pointed at. If these differed, relayed packets would not reach the
        // receivers.
        clusters->local->dataPlanePort(dataPort);
        Vp::set<DeviceClusterManager>(Vp::mdcm, clusters);
        Vp::set<AudioDistributionManager>(Vp::madm, std::make_shared<test::TestDistribution>(dataPort));
        // Local sinks and the encodings they take must be in place before a pipeline is
        // initialized, because its set-up builds the local player's chain from them. Tests that
        // need another encoding set it again before starting their pipeline.
        os().offerLocalSinks(true);
        os().setSupportedAudioEncodings({Output::Opus});
    }
    ~OxaspStreamTest() override {
        // Pipelines go first, while the cluster list and the distribution they were set up with
        // are still installed. Swapping the order would let an element's thread look up an object
        // that has just been unset.
        reaper.drain();
        Vp::set<DeviceClusterManager>(Vp::mdcm, nullptr);
        Vp::set<AudioDistributionManager>(Vp::madm, nullptr);
    }
    test::TestOSInterface &os() { return runtime.os(); }

    // Two seconds of a 440 Hz tone, stereo, signed 16 bit.
    std::string toneFile() {
        std::string bytes(size_t(kRate * kSeconds * kFrameBytes), '\0');
        for (int i = 0; i < kRate * kSeconds; ++i) {
            // The amplitude of 8000 stays far inside the 16-bit range, so nothing clips. For i =
            // 27 the phase is 440 * 27 / 48000 = 0.2475 of a turn, which gives 7999 after
            // truncation, close to the first peak.
            const int16_t v = int16_t(8000 * std::sin(2 * M_PI * 440 * i / kRate));
            // The same value goes to the left sample and, two bytes on, to the right one. For i =
            // 1 that is bytes 4-5 and 6-7.
            std::memcpy(&bytes[size_t(i) * kFrameBytes], &v, 2);
            std::memcpy(&bytes[size_t(i) * kFrameBytes + 2], &v, 2);
        }
        return root.writeFile("/music/tone.raw", bytes);
    }

    // Makes a peer that takes Opus over OXASP and adds it to the known devices. `port` is where
    // its stream packets are sent; tests with a relay pass 0 and fill in the relay's port once
    // they know the stream id.
    std::shared_ptr<Device> peer(const std::string &id, int port) {
        auto d = std::make_shared<Device>(id);
        d->address(kLoopback);
        // Numbered by the count of known devices before the insertion: the first peer gets 56100,
        // the second 56101. Receiver keys are made from address and control port, so peers sharing
        // the loopback address need different ports here.
        d->controlPlanePort(56100 + int(clusters->known.size()));
        d->dataPlanePort(port);
        d->oxaspMusicCodecs({"Opus"});
        d->playerVersions({2});
        clusters->known.insert(d);
        return d;
    }

    // A known peer that takes no OXASP music: it fetches over HTTP.
    std::shared_ptr<Device> legacyPeer() {
        auto d = std::make_shared<Device>("legacy");
        d->address(kLoopback);
        // Fixed and well above the numbers peer() hands out, so the two kinds of peer can be mixed
        // in one test without sharing a receiver key.
        d->controlPlanePort(56199);
        d->playerVersions({2});
        clusters->known.insert(d);
        return d;
    }

    // A raw file has no header to read the format from, so the tests must state encoding, sample
    // format, layout and rate themselves.
    static InputAudioFormat plainPcm() {
        InputAudioFormat pcm;
        pcm.encoding = Input::PCM;
        pcm.sampleFormat = kSampleFormatS16;
        pcm.channelLayout = kChannelLayoutStereo;
        pcm.sampleRate = kRate;
        return pcm;
    }

    // Starts a pipeline that reads the tone file and serves `peers`. The set-up builds the chain
    // and fixes the stream id, but the tests still have to call activate() and select a format for
    // each peer before packets flow.
    std::shared_ptr<SourcePipeline> startSource(const DeviceSet &peers, const InputAudioFormat &format = plainPcm()) {
        AudioPipeline::Identity id;
        id.clientId = ClientId::AudioPlayer;
        // The peers are given both to the cluster and, below, to the set-up: the first is asked
        // what its members can do, the second lists the devices this stream is for.
        id.cluster = std::make_shared<DeviceCluster>(ClusterType::Classic, peers, peers);
        id.localDeviceSource = true;
        id.audioSourceId = "source";
        // A SourcePipeline rather than the plain class, so that the test can pass the stream's end
        // on to its receivers through addReceiver().
        auto p = reaper.make<SourcePipeline>(id, TestPipeline::key(1, 0), TestPipeline::key(2, 1));
        AudioSource file = AudioSource::fromUrl("file://" + toneFile());
        file.inputFormat = format;
        AudioPipeline::SetUp setUp;
        setUp.devices = peers;
        p->initialize(file, setUp);
        return p;
    }

    // The stream id ties the receiver to its source: tests pass the source's oxaspStreamId(). The
    // encoding is set by hand because a UDP source has no URL or header to tell it.
    std::shared_ptr<AudioPipeline> startReceiver(uint32_t streamId) {
        AudioSource udp = AudioSource::udp(streamId);
        udp.inputFormat.encoding = Input::Opus;
        return startReceiver(udp);
    }
    // Identity of a pipeline whose audio comes from another speaker. It has no cluster; tests
    // whose outcome depends on cluster members add one to the returned copy.
    static AudioPipeline::Identity receiving() {
        AudioPipeline::Identity id;
        id.clientId = ClientId::AudioPlayer;
        id.localDeviceSource = false;
        id.audioSourceId = "elsewhere";
        return id;
    }
    // The local device is the single target, so the received stream ends in a local sink, which
    // the tests then find through os().localSinks().
    std::shared_ptr<AudioPipeline> startReceiver(const AudioSource &udp) {
        auto p = reaper.make<AudioPipeline>(receiving(), TestPipeline::key(1, 0), TestPipeline::key(2, 1));
        AudioPipeline::SetUp setUp;
        setUp.devices = {clusters->local};
        p->initialize(udp, setUp);
        return p;
    }

    // A receiver in a cluster of the local device alone, with the engine's
    // gapless multiplexer and the gapless decision given.
    std::shared_ptr<AudioPipeline> startGapless(const AudioSource &source, Tristate gapless) {
        AudioPipeline::Identity id = receiving();
        // With the local device as the only member, questions put to the whole cluster are
        // answered by this device's settings alone. Tests change those settings before calling
        // this.
        id.cluster = std::make_shared<DeviceCluster>(ClusterType::Classic, DeviceSet{clusters->local},
                                                     DeviceSet{clusters->local});
        // Each call gets its own multiplexer, so pipelines started one after the other do not join
        // into one gapless stream, and each is the first of its stream.
        auto p = reaper.make<AudioPipeline>(id, TestPipeline::key(1, 0), TestPipeline::key(2, 1),
                                                 std::make_shared<GaplessMux>());
        AudioPipeline::SetUp setUp;
        setUp.devices = {clusters->local};
        setUp.gapless = gapless;
        p->initialize(source, setUp);
        return p;
    }

    // Members are destroyed in reverse order of declaration. The runtime therefore outlives the
    // reaper, the temporary files and the cluster list, which pipelines may still use while they
    // are let go.
    test::EngineRuntime runtime;
    std::shared_ptr<Clusters> clusters = std::make_shared<Clusters>();
    port::testing::TempRoot root{"oxasp"};
    // Set before the constructor body runs, which hands it to both the local device and the
    // distribution. Tests use it again as the relays' target.
    const int dataPort = freeUdpPort();
    // Destroys the pipelines off their elements' threads, as the manager does.
    test::PipelineReaper reaper;
};

// The kinds of the elements from `r` upstream, to the next cache entry.
std::vector<std::string> chainUp(AudioPipeline::ReceiverPtr r) {
    // Walks against the flow of audio, so the list starts at the player or cache entry and ends
    // nearest the input. Chains expected in the tests are written in this order and must be read
    // backwards to follow the data.
    std::vector<std::string> kinds;
    while (r) {
        kinds.push_back(CommonUtil::typeIdToString(r->typeId()));
        // The size check lets a walk start at a cache entry: without it, chainUp(cacheEntry(0))
        // would stop after its first element. The search is for a substring, so
        // "FlowControlCacheEntry" ends a walk as well.
        if (kinds.size() > 1 && kinds.back().find("CacheEntry") != std::string::npos) break;
        // A sender that is not itself a receiver of chunks gives null here and ends the walk
        // unlisted. That is why some chains below are shorter than the path the audio takes.
        r = std::dynamic_pointer_cast<qzf::Receiver<Chunk>>(r->firstSender());
    }
    return kinds;
}

// Checks which elements stand between the cache entry and the local sink for three kinds of
// source. Nothing is played: the chains exist as soon as initialize() has returned.
TEST_F(OxaspStreamTest, EachReceiverModeGetsItsLocalPlayerChain) {
    using Kinds = std::vector<std::string>;
    AudioSource opus = AudioSource::udp(0x1234);
    opus.inputFormat.encoding = Input::Opus;
    AudioSource flac = AudioSource::udp(0x1235);
    flac.inputFormat.encoding = Input::Flac;
    flac.inputFormat.sampleRate = 44100;
    const AudioSource legacy = AudioSource::fromUrl("file://" + toneFile());
    struct Case {
        const char *name;
        AudioSource source;
        Output::Encoding player;
        Kinds kinds;
    };
    // Read from right to left, Opus goes from the cache entry through the throttle to the decoder,
    // then to the resampler, the WAV writer and the sink. The legacy stream stays encoded and is
    // only decrypted on its way.
    const Case cases[] = {
        {"OXASP Opus music", opus, Output::Opus,
         {"OS", "WAVDataSink", "Resampler", "OpusDecoder", "Other", "Throttle", "CacheEntry"}},
        {"OXASP FLAC music", flac, Output::Flac,
         {"OS", "WAVDataSink", "Resampler", "PCMConcealer", "Transcoder", "Throttle", "CacheEntry"}},
        {"legacy, decrypted", legacy, Output::Opaque, {"OS", "BitrateExtractor", "CryptoDataSink", "CacheEntry"}},
    };
    for (const Case &c : cases) {
        // The encoding must be set before the receiver starts, as the output is chosen during
        // set-up. Changing it later would leave the chain of the existing pipeline as it was.
        os().setSupportedAudioEncodings({c.player});
        auto p = startReceiver(c.source);
        EXPECT_EQ(p->outputEncoding(0), c.player) << c.name;
        EXPECT_EQ(chainUp(p->receiver(clusters->localReceiverKey())), c.kinds) << c.name;
    }
}

// On a gapless stream the local player's chain ends in the multiplexer's
// sink, which stands for the player; leading silence goes in front of the
// WAV writer unless every member has the WAV header fix; legacy streams are
// decoded by a paced transcoder in front of the multiplexer.
TEST_F(OxaspStreamTest, AGaplessStreamsLocalPlayerChainEndsInTheMultiplexer) {
    using Kinds = std::vector<std::string>;
    AudioSource opus = AudioSource::udp(0x1236);
    opus.inputFormat.encoding = Input::Opus;
    const AudioSource legacy = AudioSource::fromUrl("file://" + toneFile());
    struct Case {
        const char *name;
        AudioSource source;
        Output::Encoding player;
        std::set<std::string> fixes;
        Kinds kinds;
        // What the multiplexer's sink delivers to: leading silence
        // ("Other") or the resampler in front of the WAV writer.
        const char *behind;
        bool silence;
    };
    // Shared by both OXASP cases: the header fix changes what stands behind the multiplexer, not
    // the decoding in front of it.
    const Kinds oxaspDecode = {"GaplessMux", "OpusDecoder", "Other", "Throttle", "CacheEntry"};
    const Case cases[] = {
        {"OXASP without the fix", opus, Output::Opus, {}, oxaspDecode, "Other", true},
        {"OXASP with the fix", opus, Output::Opus, {"noWAVHeader"}, oxaspDecode, "Resampler", false},
        {"legacy with both fixes", legacy, Output::Opaque, {"noWAVHeader", "transcoderFlush"},
         {"GaplessMux", "Throttle", "Transcoder", "BitrateExtractor", "CryptoDataSink", "CacheEntry"}, "Resampler",
         false},
    };
    for (const Case &c : cases) {
        // The log checks below ask whether a line was written at all, so lines left from an
        // earlier case would give a wrong answer.
        runtime.os().clearLogs();
        // Fixes are set before the pipeline starts, because the set-up decides from them whether
        // to insert silence. The local device is the cluster's one member, so its fixes count as
        // everybody's.
        clusters->local->bugfixes(c.fixes);
        os().setSupportedAudioEncodings({c.player});
        auto p = startGapless(c.source, Tristate::Yes);
        ASSERT_TRUE(p->isGaplessEnabled()) << c.name;
        const AudioPipeline::ReceiverPtr terminal = p->receiver(clusters->localReceiverKey());
        // The chain's last receiver is here the multiplexer's sink instead of the "OS" sink of the
        // plain chains. The cast must succeed before its head and its terminal state can be looked
        // at.
        auto mux = std::dynamic_pointer_cast<GaplessMuxDataSink>(terminal);
        ASSERT_TRUE(mux) << c.name;
        EXPECT_EQ(mux->pipelineId(), p->id()) << c.name;
        EXPECT_TRUE(mux->terminal()) << c.name;
        EXPECT_EQ(chainUp(terminal), c.kinds) << c.name;
        // chainUp() walks away from the player and so cannot show what follows the multiplexer.
        // head() gives that side: the element the multiplexer's sink delivers to.
        ASSERT_TRUE(mux->head()) << c.name;
        EXPECT_EQ(CommonUtil::typeIdToString(mux->head()->typeId()), c.behind) << c.name;
        EXPECT_EQ(runtime.os().logged("Insert fake WAV header silence"), c.silence) << c.name;
        EXPECT_EQ(runtime.os().logged("Reintroduce transcoderFlush bug"), false) << c.name;
        // Closing the sink also takes away its role as the terminal, which the next check shows.
        // Each case closes its own sink before the next pipeline starts.
        mux->close();
        EXPECT_FALSE(mux->terminal()) << c.name;
    }
    clusters->local->bugfixes({});
}

// Yes and no decide alone; undecided asks the cluster whether every member
// plays the stream gapless. A gapless legacy stream's player takes WAV.
TEST_F(OxaspStreamTest, TheGaplessDecisionAndThePlayersWav) {
    const AudioSource legacy = AudioSource::fromUrl("file://" + toneFile());
    // A device that announces gapless playback for any content in a Classic cluster, which is the
    // cluster type startGapless() makes.
    auto classic = std::make_shared<Device::GaplessPlayback>();
    classic->hasContent = true;
    classic->content = {{"Classic", {"any"}}};
    struct Case {
        Tristate gapless;
        std::shared_ptr<const Device::GaplessPlayback> announced;
        bool enabled;
    };
    // The first two rows set the decision against the announcement: yes wins with nothing
    // announced, no wins although gapless is announced. The last two leave it undecided, so the
    // result follows the announcement.
    const Case cases[] = {
        {Tristate::Yes, nullptr, true},         {Tristate::No, classic, false},
        {Tristate::Undecided, classic, true},   {Tristate::Undecided, nullptr, false},
    };
    os().setSupportedAudioEncodings({Output::Opaque});
    for (const Case &c : cases) {
        clusters->local->gaplessPlayback(c.announced);
        auto p = startGapless(legacy, c.gapless);
        const std::string path = p->localUrlPath();
        EXPECT_EQ(p->isGaplessEnabled(), c.enabled) << int(c.gapless);
        // The length is tested first because size() is unsigned: for a three-character path,
        // size() - 4 would wrap to a huge position and substr() would throw. A path that is just
        // "/WAV" does not count either.
        EXPECT_EQ(path.size() > 4 && path.substr(path.size() - 4) == "/WAV", c.enabled) << int(c.gapless);
        EXPECT_EQ(bool(std::dynamic_pointer_cast<GaplessMuxDataSink>(p->receiver(clusters->localReceiverKey()))),
                  c.enabled)
            << int(c.gapless);
    }
    EXPECT_TRUE(runtime.os().logged("GaplessEnabled=1", 3));
    clusters->local->gaplessPlayback(nullptr);
}

// The gapless local URL is chosen again only while the local player has
// not connected, or when forced; without gapless playback never.
TEST_F(OxaspStreamTest, TheGaplessLocalUrlIsChosenAgainOnlyBeforeThePlayerConnects) {
    const AudioSource legacy = AudioSource::fromUrl("file://" + toneFile());
    os().setSupportedAudioEncodings({Output::Opaque});
    auto plain = startGapless(legacy, Tristate::No);
    const std::string plainPath = plain->localUrlPath();
    // Even a forced update leaves a stream without gapless playback alone. The path is unchanged
    // and, as the next check shows, the function logs nothing.
    plain->updateLocalURL(true);
    EXPECT_EQ(plain->localUrlPath(), plainPath);
    EXPECT_FALSE(os().logged("AudioPipeline:updateLocalURL:"));

    auto p = startGapless(legacy, Tristate::Yes);
    const std::string path = p->localUrlPath();
    // The receiver for the local key exists from here on, which updateLocalURL() treats as a
    // player that has connected. The unforced call below must then refuse.
    ASSERT_TRUE(p->receiver(clusters->localReceiverKey())) << "the local sink claimed its receiver";
    p->updateLocalURL(false);
    EXPECT_TRUE(os().logged("AudioPipeline:updateLocalURL:We have already started distributing, not re-evaluating "
                            "gapless playback URL.",
                            3));
    p->updateLocalURL(true);
    // Forcing goes through the choice again and logs the result even when it comes out the same,
    // so the expected line names one path twice.
    EXPECT_TRUE(os().logged("AudioPipeline:updateLocalURL:pipelineId=" + std::to_string(p->id()) +
                                ", url path changed from " + path + " to " + path,
                            3));
    EXPECT_EQ(p->localUrlPath(), path) << "the first pipeline of its stream keeps its own path";
    EXPECT_TRUE(p->isFirstPipelineInGaplessStream());
}

// A device joins a playing gapless stream only when it has what the
// cluster relies on (the WAV header fix, deferred transitions) and plays one
// of the forks gapless.
TEST_F(OxaspStreamTest, AGaplessStreamTakesOnlyDevicesThatMatchTheCluster) {
    AudioSource opus = AudioSource::udp(0x1238);
    opus.inputFormat.encoding = Input::Opus;
    auto deferring = std::make_shared<Device::GaplessPlayback>();
    // The local device announces deferred transitions and has the header fix, and it is the whole
    // cluster. Both therefore become conditions for a device that wants to join.
    deferring->deferTransitions = true;
    auto plain = std::make_shared<Device::GaplessPlayback>();
    clusters->local->gaplessPlayback(deferring);
    clusters->local->bugfixes({"noWAVHeader"});
    os().setSupportedAudioEncodings({Output::Opus});
    auto p = startGapless(opus, Tristate::Yes);
    ASSERT_TRUE(p->usingOxaspUdpTransport());
    struct Case {
        const char *name;
        std::shared_ptr<const Device::GaplessPlayback> announced;
        std::set<std::string> fixes;
        bool compatible;
    };
    // The first row meets the conditions; each later row takes away one thing, so a wrong answer
    // points to the check responsible.
    const Case cases[] = {
        {"everything the cluster has", deferring, {"noWAVHeader"}, true},
        {"without the WAV header fix", deferring, {}, false},
        {"cannot defer transitions", plain, {"noWAVHeader"}, false},
        {"no gapless playback", nullptr, {"noWAVHeader"}, false},
    };
    for (const Case &c : cases) {
        // Offered to the pipeline but not added to the known devices or the cluster. It has the
        // Opus codec in each case, so a missing codec is not what makes it fail.
        auto d = std::make_shared<Device>("joining");
        d->oxaspMusicCodecs({"Opus"});
        d->gaplessPlayback(c.announced);
        d->bugfixes(c.fixes);
        EXPECT_EQ(p->isSeamlessAddCompatible(d), c.compatible) << c.name;
    }
    clusters->local->gaplessPlayback(nullptr);
    clusters->local->bugfixes({});
}

// The download says where the stream's packets start: the receive chain and
// the local player's decoder count from there.
TEST_F(OxaspStreamTest, TheLocalDecoderStartsAtTheDownloadsStartingTimestamp) {
    AudioSource opus = AudioSource::udp(0x1239);
    opus.inputFormat.encoding = Input::Opus;
    os().setSupportedAudioEncodings({Output::Opus});
    auto p = reaper.make<AudioPipeline>(receiving(), TestPipeline::key(1, 0), TestPipeline::key(2, 1));
    AudioPipeline::SetUp setUp;
    setUp.devices = {clusters->local};
    // 96000 samples are two seconds at 48 kHz. A value other than zero shows that the position is
    // really passed down and not just left at its default.
    setUp.info.oxaspStartingTimestamp = 96000;
    setUp.info.oxaspStartingSequence = 7;
    p->initialize(opus, setUp);
    EXPECT_EQ(p->oxaspStartingTimestamp(), 96000u);
    EXPECT_EQ(p->oxaspStartingSequence(), 7u);
    std::shared_ptr<OpusDecoderDataSink> decoder;
    // The same upstream walk as in chainUp(), but it stops at the first decoder. If the chain ends
    // without one, `decoder` stays null and the assertion after the loop stops the test before it
    // is used.
    for (AudioPipeline::ReceiverPtr r = p->receiver(clusters->localReceiverKey()); r && !decoder;
         r = std::dynamic_pointer_cast<qzf::Receiver<Chunk>>(r->firstSender())) {
        decoder = std::dynamic_pointer_cast<OpusDecoderDataSink>(r);
    }
    ASSERT_TRUE(decoder);
    EXPECT_EQ(decoder->startingTimestamp(), 96000u);
    EXPECT_EQ(decoder->preSkip(), 120);
}

// The source chooses its output from the input format. 16-bit PCM at 48 kHz enters the Opus
// encoder directly, another rate needs a resampler first, and float samples leave the Opus path
// for WAV.
TEST_F(OxaspStreamTest, TheSourceFormatsPcmForOpusOrAsWav) {
    using Kinds = std::vector<std::string>;
    InputAudioFormat cd = plainPcm();
    cd.sampleRate = 44100;
    InputAudioFormat floats = plainPcm();
    floats.sampleFormat = kSampleFormatFlt;
    struct Case {
        const char *name;
        InputAudioFormat format;
        Output::Encoding encoding;
        Kinds kinds;
        const char *mime;
    };
    // An empty MIME type means it is not checked for that row. The chains start at the fork's
    // cache entry, so the resampler, last in the list, handles the audio first.
    const Case cases[] = {
        {"48 kHz goes straight to Opus", plainPcm(), Output::Opus, {"FlowControlCacheEntry", "OpusEncoder"}, ""},
        {"44.1 kHz is resampled before Opus", cd, Output::Opus,
         {"FlowControlCacheEntry", "OpusEncoder", "Resampler"}, ""},
        {"float PCM goes as WAV", floats, Output::Opaque, {"FlowControlCacheEntry", "WAVDataSink", "Resampler"},
         "audio/wav"},
    };
    for (const Case &c : cases) {
        // Drops the peers of the previous case, so that the new ones are numbered from 56100 again
        // and no second "a" or "b" is known.
        clusters->known.clear();
        auto p = startSource({peer("a", 9), peer("b", 9)}, c.format);
        EXPECT_EQ(p->outputEncoding(0), c.encoding) << c.name;
        EXPECT_EQ(chainUp(p->cacheEntry(0)), c.kinds) << c.name;
        if (*c.mime) EXPECT_EQ(p->outputMimeType(0, milliseconds(0)), c.mime) << c.name;
    }
}

// The element `steps` senders up from `r`.
std::shared_ptr<qzf::Sender<Chunk>> upstream(AudioPipeline::ReceiverPtr r, int steps) {
    // One step gives the direct sender of `r`. If the chain ends before `steps` are taken, the
    // last sender found is returned rather than null, so callers check the type of the result and
    // do not just test for a pointer. With no steps or a null `r` the result is null.
    std::shared_ptr<qzf::Sender<Chunk>> s;
    for (int i = 0; i < steps && r; ++i) {
        s = r->firstSender();
        r = std::dynamic_pointer_cast<qzf::Receiver<Chunk>>(s);
    }
    return s;
}

// A source of the tone file with the identity, peers and request given.
std::shared_ptr<AudioPipeline> sourceOf(test::PipelineReaper &reaper, const AudioPipeline::Identity &given,
                                        const DeviceSet &peers,
                                        const std::string &file, const InputAudioFormat &format,
                                        const DownloadAudioInfo &info = DownloadAudioInfo(), bool hybrid = false) {
    // Works on a copy, so a test can change its identity and start a second source from it.
    // Cluster, source flag and source id are filled in here; client, calibration flag and
    // additional data are the caller's.
    AudioPipeline::Identity id = given;
    id.cluster = std::make_shared<DeviceCluster>(ClusterType::Classic, peers, peers);
    id.localDeviceSource = true;
    id.audioSourceId = "source";
    auto p = reaper.make<AudioPipeline>(id, TestPipeline::key(1, 0), TestPipeline::key(2, 1));
    // Has to come before initialize(), which builds the encoder's branches and decides there
    // whether to add one for legacy devices.
    p->setHybridPipelineMode(hybrid);
    AudioSource source = AudioSource::fromUrl("file://" + file);
    source.inputFormat = format;
    AudioPipeline::SetUp setUp;
    setUp.devices = peers;
    setUp.info = info;
    p->initialize(source, setUp);
    return p;
}

// A calibration tone goes to the player as WAV behind the tone's layout,
// and the samples it carried become the reference audio.
TEST_F(OxaspStreamTest, ACalibrationToneGoesAsWavAndHandsOverItsReferenceAudio) {
    // One second of mono: 48000 samples at two bytes, 96000 bytes in all. The buffer is kept
    // because the reference audio is compared with it at the end.
    std::string mono(size_t(kRate) * 2, '\0');
    for (int i = 0; i < kRate; ++i) {
        const int16_t v = int16_t(6000 * std::sin(2 * M_PI * 1000 * i / kRate));
        std::memcpy(&mono[size_t(i) * 2], &v, 2);
    }
    InputAudioFormat format = plainPcm();
    format.channelLayout = kChannelLayoutMono;
    AudioPipeline::Identity id;
    id.clientId = ClientId::AudioPlayer;
    // The tone is marked both in the identity and in the download information below. The mode goes
    // with the latter.
    id.calibrationTone = true;
    DownloadAudioInfo info;
    info.calibrationTone = true;
    info.calibrationToneMode = 1;
    // The reference is asked for before the stream is set up, as the
    // calibrator does.
    AudioPipeline::Identity pending = id;
    const DeviceSet peers{peer("a", 9)};
    pending.cluster = std::make_shared<DeviceCluster>(ClusterType::Classic, peers, peers);
    pending.localDeviceSource = true;
    pending.audioSourceId = "source";
    // Built by hand instead of with sourceOf(), which initializes at once. The reference has to be
    // requested between construction and initialize().
    auto p = reaper.make<AudioPipeline>(pending, TestPipeline::key(1, 0), TestPipeline::key(2, 1));
    // The future is filled as the tone passes through the chain, so it is not ready yet. There is
    // one result to hand out, and a second request throws.
    std::future<std::vector<int16_t>> reference = p->calibrationReferenceAudio();
    EXPECT_THROW(p->calibrationReferenceAudio(), std::logic_error) << "taken once";
    AudioSource source = AudioSource::fromUrl("file://" + root.writeFile("/music/calibration.raw", mono));
    source.inputFormat = format;
    AudioPipeline::SetUp setUp;
    setUp.devices = peers;
    setUp.info = info;
    p->initialize(source, setUp);

    EXPECT_FALSE(p->usingOxaspUdpTransport()) << "a calibration tone never goes OXASP";
    EXPECT_EQ(p->outputEncoding(0), Output::Opaque);
    EXPECT_EQ(p->outputMimeType(0, milliseconds(0)), "audio/wav");
    EXPECT_TRUE(os().logged("AudioPipeline:formatter:using WAV encoder for TQX calibration tone", 3));
    const std::vector<std::string> kinds = chainUp(p->cacheEntry(0));
    // The fourth element is counted here but identified by its type below, three steps up: the
    // encrypter, then the WAV writer, then the tone's layout.
    ASSERT_EQ(kinds.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(kinds.begin(), kinds.begin() + 3),
              (std::vector<std::string>{"CacheEntry", "CryptoDataSink", "WAVDataSink"}));
    EXPECT_TRUE(std::dynamic_pointer_cast<CalibrationToneTransformDataSink>(upstream(p->cacheEntry(0), 3)))
        << "the tone's layout first";
    // The test does not call activate(), so set-up alone is enough for the tone to be read
    // through. The time limit keeps a tone that does not finish from hanging the test.
    ASSERT_EQ(reference.wait_for(seconds(60)), std::future_status::ready) << "the tone was read to its end";
    const std::vector<int16_t> samples = reference.get();
    ASSERT_EQ(samples.size(), size_t(kRate));
    // The size check before this must stop the test on a mismatch, since memcmp() reads 96000
    // bytes from both buffers. Equality shows that the samples were taken before the layout
    // changed them.
    EXPECT_EQ(std::memcmp(samples.data(), mono.data(), mono.size()), 0) << "the tone's own samples";
}

// A stream that is no calibration tone has no reference: whoever waits for
// one learns it at once.
TEST_F(OxaspStreamTest, AStreamThatIsNoCalibrationToneRefusesItsReferenceAudio) {
    AudioPipeline::Identity id;
    id.clientId = ClientId::AudioPlayer;
    auto p = sourceOf(reaper, id, {peer("a", 9)}, toneFile(), plainPcm());
    // Caught by hand so that the message can be compared too. If nothing is thrown, ADD_FAILURE()
    // reports it; an exception of another type would leave the test and fail it.
    try {
        p->tqxCalibrationReferenceAudio();
        ADD_FAILURE() << "a reference came";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "Pipeline not playing calibration tone");
    }
}

// A calibration mode the layout cannot take fails the set-up with its
// error (the manager then registers nothing).
TEST_F(OxaspStreamTest, ACalibrationToneOfAnUnknownModeFailsItsSetUp) {
    AudioPipeline::Identity id;
    id.clientId = ClientId::AudioPlayer;
    id.calibrationTone = true;
    DownloadAudioInfo info;
    info.calibrationTone = true;
    // The test before this one uses mode 1, which is accepted. Nothing else about the request is
    // needed to make the set-up throw.
    info.calibrationToneMode = 3;
    try {
        // The exception comes out of initialize() and passes through sourceOf(), so no pipeline is
        // returned. Its message is that of the layout, unchanged.
        sourceOf(reaper, id, {peer("a", 9)}, toneFile(), plainPcm(), info);
        ADD_FAILURE() << "the set-up went on";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "Unsupported output channel count");
    }
}

// A Spotify stream whose source is lossless goes to legacy peers as FLAC in
// MP4: pass-through, frames, the FLAC encoder, packets, the muxer.
TEST_F(OxaspStreamTest, ALosslessSpotifyStreamGoesToLegacyPeersAsFlacInMp4) {
    auto legacy = legacyPeer();
    AudioPipeline::Identity id;
    id.clientId = ClientId::Spotify;
    // This entry of the additional data picks the output. The input is plain PCM for both values
    // tried in this test, so the choice does not come from the audio itself.
    id.additionalData["SpotifyOriginalEncoding"] = "Flac";
    auto p = sourceOf(reaper, id, {legacy}, toneFile(), plainPcm());
    ASSERT_FALSE(p->usingOxaspUdpTransport());
    EXPECT_EQ(p->outputEncoding(0), Output::Opaque);
    EXPECT_EQ(p->outputMimeType(0, milliseconds(0)), "audio/mp4");
    const std::vector<std::string> kinds = chainUp(p->cacheEntry(0));
    // chainUp() lists three elements because the muxer is not a receiver of chunks. upstream()
    // reaches the muxer itself, two steps from the cache entry, as it returns a sender.
    ASSERT_EQ(kinds.size(), 3u);
    EXPECT_EQ(kinds[1], "CryptoDataSink");
    EXPECT_TRUE(std::dynamic_pointer_cast<MuxerDataSinkImpl>(upstream(p->cacheEntry(0), 2)))
        << "the muxer feeds the encrypter";

    // Another original encoding keeps the Ogg Opus path.
    clusters->known.clear();
    // The same peer is put back, so the encoding named in the identity is the one difference
    // between the two pipelines.
    clusters->known.insert(legacy);
    id.additionalData["SpotifyOriginalEncoding"] = "Vorbis";
    auto q = sourceOf(reaper, id, {legacy}, toneFile(), plainPcm());
    EXPECT_EQ(q->outputEncoding(0), Output::Opus);
    EXPECT_EQ(q->outputMimeType(0, milliseconds(0)), "audio/opus");
    EXPECT_EQ(chainUp(q->cacheEntry(0)),
              (std::vector<std::string>{"CacheEntry", "CryptoDataSink", "OggOpusEncapsulator", "OpusEncoder"}));
}

// A hybrid pipeline's encoder also feeds the legacy branch: Ogg-encapsulated,
// encrypted Opus in the fork's legacy cache entry.
TEST_F(OxaspStreamTest, AHybridPipelinesEncoderAlsoFeedsTheLegacyBranch) {
    auto legacy = legacyPeer();
    AudioPipeline::Identity id;
    id.clientId = ClientId::AudioPlayer;
    // One peer takes OXASP and one does not, and hybrid mode lets a single fork serve both.
    // Without such a mix there would be no legacy branch to look at.
    auto p = sourceOf(reaper, id, {peer("a", 9), legacy}, toneFile(), plainPcm(), DownloadAudioInfo(), true);
    ASSERT_TRUE(p->isHybridPipeline());
    ASSERT_TRUE(p->usingOxaspUdpTransport());
    EXPECT_TRUE(os().logged("AudioPipeline:initializeLegacyChainForHybrid:Distributing data to legacy devices. forkId=0", 3));
    // The second argument asks for the fork's legacy entry; without it the OXASP entry of the same
    // fork is returned. Both chains lead up to an Opus encoder.
    ASSERT_TRUE(p->cacheEntry(0, true));
    EXPECT_EQ(chainUp(p->cacheEntry(0, true)),
              (std::vector<std::string>{"CacheEntry", "CryptoDataSink", "OggOpusEncapsulator", "OpusEncoder"}));
    EXPECT_EQ(chainUp(p->cacheEntry(0)), (std::vector<std::string>{"FlowControlCacheEntry", "OpusEncoder"}))
        << "the same encoder feeds the OXASP entry";
}

// A cluster that keeps what it was told to send about a stream's end.
class TerminationCluster : public DeviceCluster {
public:
    using DeviceCluster::DeviceCluster;
    struct Told {
        DeviceSet devices;
        uint32_t streamId;
        uint16_t sequenceNumber;
        uint64_t timestamp;
    };
    // The base class runs before the call is recorded. Once toldCount() has counted a call, the
    // base class has finished with it and its log line is there to be checked.
    void terminateOXASPTransfer(const DeviceSet &devices, uint32_t streamId, uint16_t sequenceNumber,
                                uint64_t timestamp) override {
        DeviceCluster::terminateOXASPTransfer(devices, streamId, sequenceNumber, timestamp);
        std::lock_guard<std::mutex> lock(mutex);
        told.push_back(Told{devices, streamId, sequenceNumber, timestamp});
    }
    size_t toldCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return told.size();
    }
    // Guards `told`. The calls may come from the thread that lets a pipeline go while the test is
    // polling the count.
    std::mutex mutex;
    std::vector<Told> told;
};

// A source tells its cluster where its stream ends, at the latest as it is
// torn down: the fork's devices, then, as every fork has ended, the devices
// still joining (their keys held back).
TEST_F(OxaspStreamTest, ASourceTellsItsClusterWhereTheStreamEndsAndWhoWasStillJoining) {
    auto a = peer("a", 9);
    auto b = peer("b", 9);
    const DeviceSet peers{a, b};
    AudioPipeline::Identity id;
    id.clientId = ClientId::AudioPlayer;
    // The test holds the cluster itself, so the record of calls outlives the pipeline, whose
    // teardown produces them.
    auto cluster = std::make_shared<TerminationCluster>(ClusterType::Classic, peers, peers);
    id.cluster = cluster;
    id.localDeviceSource = true;
    id.audioSourceId = "source";
    auto p = reaper.make<AudioPipeline>(id, TestPipeline::key(1, 0), TestPipeline::key(2, 1));
    AudioSource file = AudioSource::fromUrl("file://" + toneFile());
    file.inputFormat = plainPcm();
    AudioPipeline::SetUp setUp;
    setUp.devices = peers;
    p->initialize(file, setUp);
    ASSERT_TRUE(p->usingOxaspUdpTransport());
    // Read now because the pipeline is gone by the time the calls are compared.
    const uint32_t streamId = p->oxaspStreamId();
    // Only `a` selects a format and so becomes a device of the fork. `b` stays pending, which puts
    // it in the second call.
    p->onFormatSelection(a, Output::Opus);
    // The receiver attached after the joins may hold the pipeline last, and
    // let it go on its own thread.
    std::weak_ptr<AudioPipeline> gone = p;
    p.reset();
    // Both conditions are needed: the pipeline is really gone, so no further call can follow, and
    // the two expected calls have been recorded.
    ASSERT_TRUE(port::testing::eventually([&] { return gone.expired() && cluster->toldCount() == 2; }));

    // From here `told` is read directly. toldCount() must not be called below this line, as it
    // would lock the same non-recursive mutex again.
    std::lock_guard<std::mutex> lock(cluster->mutex);
    ASSERT_EQ(cluster->told.size(), 2u);
    EXPECT_EQ(cluster->told[0].devices, DeviceSet{a}) << "the fork's devices";
    EXPECT_EQ(cluster->told[1].devices, DeviceSet{b}) << "b never selected a format";
    for (const auto &t : cluster->told) EXPECT_EQ(t.streamId, streamId);
    // (The stream's own end may have gone out first, with its position.)
    EXPECT_EQ(cluster->told[1].sequenceNumber, 0u) << "joining devices hear of the end alone";
    EXPECT_EQ(cluster->told[1].timestamp, 0u);
    EXPECT_TRUE(os().logged("DeviceCluster:terminateOXASPTransfer:terminating, clusterId=", 3));
}

// At its stream's end a ZELT source also tells its audio source the stream's
// quality and ends the fork's distribution; other clients only tell the
// cluster.
TEST_F(OxaspStreamTest, AZeltSourcesEndReportsTheQualityAndEndsItsDistribution) {
    auto quality = std::make_shared<AdaptiveQualityManager>();
    // A value that a binary float holds exactly, so the report reads "0.250000" without rounding
    // noise.
    quality->setTargetQuality(0.25f);
    Vp::set<AdaptiveQualityManager>(Vp::maqm, quality);
    auto a = peer("a", 9);
    const struct {
        ClientId client;
        bool reports;
    } cases[] = {{ClientId::ZELT, true}, {ClientId::AudioPlayer, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.client));
        TestPipeline::Settings settings;
        settings.client = c.client;
        settings.localDeviceSource = true;
        auto cluster = std::make_shared<TerminationCluster>(ClusterType::Classic, DeviceSet{a}, DeviceSet{a});
        settings.cluster = cluster;
        auto p = TestPipeline::create(settings);
        // Called directly with made-up values: fork 0 ends at timestamp 4800 and sequence number
        // 77. The checks that follow expect the cluster to have been told by the time this
        // returns.
        p->oxaspStreamTerminationInfo(0, 4800, settings.streamId, 77);
        ASSERT_EQ(cluster->told.size(), 1u);
        EXPECT_EQ(cluster->told[0].sequenceNumber, 77u);
        EXPECT_EQ(cluster->told[0].timestamp, 4800u);
        const std::vector<std::map<std::string, std::string>> reported = p->systemMetricsToSource();
        if (c.reports) {
            ASSERT_EQ(reported.size(), 1u);
            // These entries must be present with these values. The loop looks them up one by one,
            // so further entries in the report would not fail the test.
            const std::map<std::string, std::string> expected = {
                {"audioQuality", "0.250000"}, {"streamId", std::to_string(settings.streamId)},
                {"messageType", "SystemMetrics"}};
            for (const auto &entry : expected) {
                auto found = reported[0].find(entry.first);
                // Stops the test when a key is missing, before the end iterator would be
                // dereferenced in the next line.
                ASSERT_NE(found, reported[0].end()) << entry.first;
                EXPECT_EQ(found->second, entry.second) << entry.first;
            }
        } else {
            EXPECT_TRUE(reported.empty());
        }
        EXPECT_EQ(p->distributionCompletions(), c.reports ? 1 : 0);
    }
    // Takes the manager out again, as the fixture's destructor clears the cluster list and the
    // distribution but not this one.
    Vp::set<AdaptiveQualityManager>(Vp::maqm, nullptr);
}

// A member of a multichannel group plays its own channel: the isolator
// stands between the throttle and the decoder.
TEST_F(OxaspStreamTest, AMultichannelGroupsReceiverIsolatesItsChannel) {
    auto features = std::make_shared<NiceNameUtil>(std::map<std::string, std::string>{{"MultichannelPlayback", "true"}});
    clusters->local->niceNameUtil(features);
    AudioSource opus = AudioSource::udp(0x1236);
    opus.inputFormat.encoding = Input::Opus;
    AudioPipeline::Identity id = receiving();
    id.cluster = std::make_shared<DeviceCluster>(ClusterType::Classic, DeviceSet{clusters->local},
                                                 DeviceSet{clusters->local});
    auto p = reaper.make<AudioPipeline>(id, TestPipeline::key(1, 0), TestPipeline::key(2, 1));
    // Six channels, of which number 2 is this device's, as the log line at the end confirms. It
    // must be set before initialize(), where the isolator is put into the chain.
    p->isolatedChannel(6, 2);
    AudioPipeline::SetUp setUp;
    setUp.devices = {clusters->local};
    p->initialize(opus, setUp);
    EXPECT_EQ(chainUp(p->receiver(clusters->localReceiverKey())),
              (std::vector<std::string>{"OS", "WAVDataSink", "Resampler", "OpusDecoder", "Other", "ChannelIsolator",
                                        "Throttle", "CacheEntry"}));
    EXPECT_TRUE(os().logged("ChannelIsolatorDataSink:mIsolatorNumChannels=6,mIsolatedChannel=2", 3));
}

// The subwoofer of a home-theater group whose front speaker takes E-AC-3
// applies the audio filter gain behind its decoder; otherwise none.
TEST_F(OxaspStreamTest, AHomeTheaterSubwooferAppliesTheFilterGainBehindItsDecoder) {
    clusters->local->assignedChannels({SpeakerChannel::Subwoofer});
    auto front = std::make_shared<Device>("front");
    front->assignedChannels({SpeakerChannel::Left});
    for (const bool ec3 : {true, false}) {
        // The front speaker's announced output is the one setting that decides the gain. The
        // subwoofer and the stream are the same kind in both runs.
        front->audioOutputConfig(ec3 ? R"({"cdx":["2"]})" : R"({"cdx":["0"]})");
        AudioSource opus = AudioSource::udp(ec3 ? 0x1237 : 0x1238);
        opus.inputFormat.encoding = Input::Opus;
        AudioPipeline::Identity id = receiving();
        id.clientId = ClientId::ZELT;
        const DeviceSet members{clusters->local, front};
        // Both speakers are members, since the decision needs the front speaker's settings. The
        // set-up below still names the local device alone, as this pipeline plays for nobody else.
        id.cluster = std::make_shared<DeviceCluster>(ClusterType::HomeTheater, members, members);
        auto p = reaper.make<AudioPipeline>(id, TestPipeline::key(1, 0), TestPipeline::key(2, 1));
        AudioPipeline::SetUp setUp;
        setUp.devices = {clusters->local};
        p->initialize(opus, setUp);
        // Audio for this client takes a shorter way than the music chains above: no throttle,
        // resampler or WAV writer appears in either list.
        const std::vector<std::string> gain{"OS", "AudioFilterGain", "OpusDecoder", "CacheEntry"};
        const std::vector<std::string> plain{"OS", "OpusDecoder", "CacheEntry"};
        EXPECT_EQ(chainUp(p->receiver(clusters->localReceiverKey())), ec3 ? gain : plain) << ec3;
    }
}

// The demuxed path needs demuxed frames from the fetcher: a file's stream,
// which has none, is transcoded as on the plain path and plays.
TEST_F(OxaspStreamTest, TheDemuxedPathWithoutDemuxedFramesTranscodesTheFetchersStream) {
    const DeviceSet peers{peer("a", 9), peer("b", 9)};
    AudioPipeline::Identity id;
    id.clientId = ClientId::AudioPlayer;
    id.cluster = std::make_shared<DeviceCluster>(ClusterType::Classic, peers, peers);
    id.localDeviceSource = true;
    id.audioSourceId = "source";
    auto p = reaper.make<AudioPipeline>(id, TestPipeline::key(1, 0), TestPipeline::key(2, 1));
    // The input format is left unset, unlike in the other source tests, so the chain gets a
    // transcoder in front of the encoder.
    AudioSource coded = AudioSource::fromUrl("file://" + toneFile());
    AudioPipeline::SetUp setUp;
    setUp.devices = peers;
    setUp.demuxedPath = true;
    p->initialize(coded, setUp);
    ASSERT_TRUE(p->usingOxaspUdpTransport());
    EXPECT_TRUE(os().logged("AudioPipeline:formatter:no demuxed frames from the fetcher, transcoding its stream", 3));
    EXPECT_FALSE(p->demuxedDataSource(0));
    EXPECT_EQ(chainUp(p->cacheEntry(0)), (std::vector<std::string>{"FlowControlCacheEntry", "OpusEncoder", "Transcoder"}));
    p->activate();
    // Activating must work with the fallback chain as well, so the check is that no playback
    // failure was reported.
    EXPECT_TRUE(os().playbackFailures().empty());
}

// Plays the whole path twice, from file through encoder, relay and jitter handling to two
// recording sinks. The result is compared with a decode that lost nothing, and the two receivers
// with each other. The first case loses scattered packets that can be recovered; the second loses
// a run too long for that.
TEST_F(OxaspStreamTest, BothReceiversPlayTheSourcesSamplesAtTheSameTimestampsRecoveringOrConcealingLoss) {
    // PCM bytes from one Opus packet: 960 samples per channel, 20 ms at 48 kHz, times 4 bytes is
    // 3840.
    constexpr size_t kFrameBytesOut = 960 * kFrameBytes;
    struct Case {
        const char *name;
        double dropRate;
        // The range is half open: 40 to 52 drops the twelve packets 40 to 51, and 0 to 0 drops
        // none.
        uint16_t burstFrom;
        uint16_t burstTo;
        // Frames that match the lossless decode exactly, from the start.
        size_t exactFrames;
    };
    // The two-second tone is 96000 / 960 = 100 packets, so 100 exact frames cover all of it. With
    // the burst, the first 39 frames are compared, 39 * 3840 = 149760 bytes, which ends before the
    // first lost packet.
    const Case cases[] = {
        {"2% loss, every packet recovered", 0.02, 0, 0, 100},
        {"a burst beyond recovery, concealed", 0.0, 40, 52, 39},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        os().clearLogs();
        // One start time for the source and both receivers. They share the common clock, and equal
        // timestamps at the sinks depend on playing against the same start.
        const int64_t playAt = os().currentCommonTimeNs() + kPlayAheadNs;
        clusters->known.clear();
        // The ports stay 0 for now. The relay's plan needs the stream id, which exists only after
        // the source is set up, and the peers' port is the relay's.
        const DeviceSet peers{peer("a", 0), peer("b", 0)};
        // The list of local sinks grows from case to case. Remembering its length lets this case
        // pick out its own two.
        const size_t sinksBefore = os().localSinks().size();
        auto source = startSource(peers);
        ASSERT_TRUE(source->usingOxaspUdpTransport());
        // The relay tells the stream's packets from parity by the stream id;
        // the peers' data planes are behind it.
        test::UdpRelay::Plan plan;
        plan.ssrc = source->oxaspStreamId();
        plan.seed = 7;
        plan.dropRate = c.dropRate;
        plan.protectFirst = 4;
        for (uint16_t seq = c.burstFrom; seq < c.burstTo; ++seq) {
            plan.rules[{false, seq}].action = test::UdpRelay::Action::Drop;
        }
        auto relay = std::make_unique<test::UdpRelay>(dataPort, plan, root.at("/relay.log"));
        // Must be done before the format selections below, which start the sinks that send to
        // these ports.
        for (const auto &d : peers) d->dataPlanePort(relay->port());
        std::vector<std::shared_ptr<AudioPipeline>> receivers;
        for (int i = 0; i < 2; ++i) {
            receivers.push_back(startReceiver(source->oxaspStreamId()));
            // Registered so that the source can tell this receiver where to stop. Without it the
            // sink would not learn of the stream's end and the wait below would time out.
            source->addReceiver(receivers.back());
        }
        // Receivers get their playing state and start time before the source is activated, so they
        // are ready when the first packet comes.
        for (const auto &r : receivers) {
            r->isPlaying(true);
            r->lastPlayAtTime(std::chrono::nanoseconds(playAt));
        }
        source->isPlaying(true);
        source->lastPlayAtTime(std::chrono::nanoseconds(playAt));
        source->activate();
        for (const auto &d : peers) source->onFormatSelection(d, Output::Opus);

        const std::vector<std::shared_ptr<RecordingLocalSink>> all = os().localSinks();
        ASSERT_EQ(all.size(), sinksBefore + 2);
        const std::vector<std::shared_ptr<RecordingLocalSink>> sinks(all.begin() + long(sinksBefore), all.end());
        // Sixty seconds leave wide room over the eight seconds of play-ahead and the two seconds
        // of tone, even on a loaded machine.
        for (const auto &sink : sinks) ASSERT_TRUE(sink->waitForClose(seconds(60))) << "the stream end arrives";

        const std::vector<uint8_t> reference = test::referenceDecode(source->upstreamUrl().substr(7), source.get());
        const std::vector<uint8_t> pcm = sinks[0]->pcm();
        EXPECT_EQ(pcm, sinks[1]->pcm()) << "both receivers play the same samples";
        ASSERT_EQ(pcm.size(), reference.size()) << "concealment keeps every position";
        // The smaller of the two keeps the comparison inside the buffer if the decoded stream is
        // shorter than 100 full frames. std::equal() needs this, and the equal sizes asserted
        // above, to stay in range.
        const size_t exact = std::min(pcm.size(), c.exactFrames * kFrameBytesOut);
        EXPECT_TRUE(std::equal(pcm.begin(), pcm.begin() + long(exact), reference.begin()));
        // Asked only where part of the stream lies beyond the exact frames. It proves that the
        // burst really reached the decoder and was not recovered.
        if (c.exactFrames * kFrameBytesOut < pcm.size()) EXPECT_NE(pcm, reference) << "the burst was concealed";

        // The same positions on both, one after the other without a gap.
        const auto blocks = sinks[0]->blocks();
        const auto other = sinks[1]->blocks();
        ASSERT_EQ(blocks.size(), other.size());
        for (size_t i = 0; i < blocks.size(); ++i) {
            EXPECT_EQ(blocks[i].timestamp, other[i].timestamp) << i;
            // Timestamps count samples, so block 3 must lie 3 * 960 = 2880 after the first. A lost
            // packet that was skipped instead of concealed would shift the later blocks.
            EXPECT_EQ(blocks[i].timestamp, blocks[0].timestamp + int64_t(i) * 960) << i;
        }
        EXPECT_GT(relay->received(), relay->delivered()) << "the relay lost packets";
        // Receivers go before the source, and both before the relay, which lives until the end of
        // this round of the loop.
        receivers.clear();
        source.reset();
        // The next case starts once these pipelines have let go of the
        // data plane.
        reaper.drain();
    }
}

// Two receivers play from the start and a third joins while the stream runs. It must end up with
// the same samples from the very beginning, which works only if the source sends it the packets
// that went out before it joined.
TEST_F(OxaspStreamTest, AThirdReceiverJoiningThePlayingStreamGetsItsHistoryAndTheSameTimestamps) {
    const int64_t playAt = os().currentCommonTimeNs() + kPlayAheadNs;
    const DeviceSet peers{peer("a", 0), peer("b", 0)};
    auto source = startSource(peers);
    ASSERT_TRUE(source->usingOxaspUdpTransport());
    test::UdpRelay::Plan plan;
    plan.ssrc = source->oxaspStreamId();
    test::UdpRelay first(dataPort, plan, root.at("/first.log"));
    // A relay of its own for the late device, so that its received() counts packets sent to that
    // device alone.
    test::UdpRelay late(dataPort, plan, root.at("/late.log"));
    for (const auto &d : peers) d->dataPlanePort(first.port());
    std::vector<std::shared_ptr<AudioPipeline>> receivers;
    auto startPlaying = [&] {
        receivers.push_back(startReceiver(source->oxaspStreamId()));
        receivers.back()->isPlaying(true);
        receivers.back()->lastPlayAtTime(std::chrono::nanoseconds(playAt));
        source->addReceiver(receivers.back());
    };
    startPlaying();
    startPlaying();
    source->isPlaying(true);
    source->lastPlayAtTime(std::chrono::nanoseconds(playAt));
    source->activate();
    for (const auto &d : peers) source->onFormatSelection(d, Output::Opus);
    const auto sinks = os().localSinks();
    ASSERT_EQ(sinks.size(), 2u);
    // Ten packets, 38400 bytes or 200 ms, must have been played before the third device joins.
    // This ensures that there is history to send.
    ASSERT_TRUE(sinks[0]->waitForPcm(10 * 3840, seconds(30))) << "the stream plays";

    // Device c joins: its key waits for its format selection, which starts
    // its UDP data sink behind the history.
    auto c = peer("c", late.port());
    ASSERT_TRUE(source->isSeamlessAddCompatible(c));
    // Only marks the device as joining. Its receiver key stays pending until the format selection
    // further down, and the checks on both sides follow that change.
    source->prepareSeamlessAdd({c});
    const std::string key = DeviceClusterManager::receiverKey(c->address(), c->controlPlanePort());
    EXPECT_TRUE(source->isKeyPending(key));
    // This one the pipeline manager makes, as the engine does.
    auto manager = std::make_shared<AudioPipelineManager>(1024, 0);
    AudioSource stream = AudioSource::udp(source->oxaspStreamId());
    stream.inputFormat.encoding = Input::Opus;
    AudioPipeline::SetUp setUp;
    setUp.devices = {clusters->local};
    auto joining = manager->newAudioPipeline(stream, receiving(), TestPipeline::key(1, 0), TestPipeline::key(2, 1), setUp);
    ASSERT_TRUE(joining);
    // The manager must find the pipeline by the stream's id, the same number the source sends
    // under.
    EXPECT_EQ(manager->audioPipelineForStreamId(source->oxaspStreamId()), joining);
    receivers.push_back(joining);
    joining->isPlaying(true);
    joining->lastPlayAtTime(std::chrono::nanoseconds(playAt));
    // If the source has already reached its end by now, the new receiver is told at once;
    // otherwise it hears with the others.
    source->addReceiver(joining);
    source->onFormatSelection(c, Output::Opus);
    EXPECT_FALSE(source->isKeyPending(key));
    EXPECT_TRUE(source->receiver(key)) << "c has its own UDP data sink";
    EXPECT_EQ(source->devicesJoinedStream().count(c), 1u);

    // A fresh copy of the list. Sinks stand in the order they were made, so index 2 belongs to the
    // receiver that joined late.
    const auto all = os().localSinks();
    ASSERT_EQ(all.size(), 3u);
    for (const auto &sink : all) ASSERT_TRUE(sink->waitForClose(seconds(60))) << "the stream end arrives";
    EXPECT_GT(late.received(), 0u) << "the history went to c";
    // Whole buffers are compared, not just the part after the join, so a missing start would show
    // here.
    EXPECT_EQ(all[2]->pcm(), all[0]->pcm());
    EXPECT_EQ(all[1]->pcm(), all[0]->pcm());
    std::vector<int64_t> stamps[3];
    for (size_t i = 0; i < 3; ++i) {
        for (const auto &b : all[i]->blocks()) stamps[i].push_back(b.timestamp);
    }
    EXPECT_EQ(stamps[2], stamps[0]);
    EXPECT_EQ(stamps[1], stamps[0]);
    receivers.clear();
    source.reset();
    // The third receiver was made by the manager and not by the reaper, so the manager has to be
    // stopped before the fixture is taken down.
    manager->stop();
}

// Drops both pipelines while packets are still on their way and checks that they are really
// destroyed. An element holding a strong pointer to its pipeline would form a cycle and show up
// here as a pointer that does not expire.
TEST_F(OxaspStreamTest, PipelinesTornDownMidStreamLetEveryElementGo) {
    const int64_t playAt = os().currentCommonTimeNs() + kPlayAheadNs;
    const DeviceSet peers{peer("a", 0), peer("b", 0)};
    auto source = startSource(peers);
    test::UdpRelay::Plan plan;
    plan.ssrc = source->oxaspStreamId();
    plan.dropRate = 0.02;
    test::UdpRelay relay(dataPort, plan, root.at("/relay.log"));
    for (const auto &d : peers) d->dataPlanePort(relay.port());
    auto receiver = startReceiver(source->oxaspStreamId());
    receiver->isPlaying(true);
    receiver->lastPlayAtTime(std::chrono::nanoseconds(playAt));
    source->isPlaying(true);
    source->lastPlayAtTime(std::chrono::nanoseconds(playAt));
    source->activate();
    for (const auto &d : peers) source->onFormatSelection(d, Output::Opus);
    const auto sinks = os().localSinks();
    ASSERT_EQ(sinks.size(), 1u);
    // Five packets, 19200 bytes or 100 ms of the two seconds: enough to show that the elements are
    // running, with most of the stream still to come.
    ASSERT_TRUE(sinks[0]->waitForPcm(5 * 3840, seconds(30))) << "the stream plays";
    // The fetcher, the UDP sink, the throttles and the jitter buffer are all
    // at work: both pipelines go now, the receiver first.
    std::weak_ptr<AudioPipeline> goneReceiver = receiver;
    std::weak_ptr<AudioPipeline> goneSource = source;
    receiver.reset();
    source.reset();
    // An element's thread may be inside a callback that holds its pipeline
    // for that moment; once it returns, nothing may keep the pipeline.
    EXPECT_TRUE(port::testing::eventually([&] { return goneReceiver.expired(); }))
        << "no element keeps its pipeline alive";
    EXPECT_TRUE(port::testing::eventually([&] { return goneSource.expired(); }))
        << "no element keeps its pipeline alive";
}

}  // namespace
}  // namespace Oxad
