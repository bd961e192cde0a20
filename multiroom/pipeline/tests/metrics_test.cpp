// The pipeline's metrics and failure reports as the metric service, the
// cloud, the cluster and the stream's audio source device receive them.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "oxad/AudioDistributionManager.h"
#include "oxad/AudioPipeline.h"
#include "oxad/AudioPipelineManager.h"
#include "oxad/CommonUtil.h"
#include "oxad/Device.h"
#include "oxad/DeviceCluster.h"
#include "oxad/Vp.h"
#include "oxad/testing/TestOSInterface.h"
#include "oxad/testing/TestPipeline.h"
#include "PipelineTestSupport.h"

namespace Oxad {
namespace {

using test::TestPipeline;
using Map = std::map<std::string, std::string>;

// A peer that keeps what the pipeline sends it as the stream's source.
class SourceDevice : public Device {
public:
    using Device::Device;
    // Appends under the mutex before notifying, so a report may arrive on a different thread from
    // the one blocked in waitForReport.
    void reportMetricToSource(const Map &metrics, bool fatal) override {
        std::lock_guard<std::mutex> lock(mutex);
        reports.emplace_back(metrics, fatal);
        changed.notify_all();
    }
    // Returns the oldest report and leaves it in the list, so a second call gives the same one.
    // The predicate is tested before sleeping, so a report that came earlier is not missed. After
    // 60 seconds without one the result is an empty map and false, which fails the caller's
    // comparison instead of hanging the run.
    std::pair<Map, bool> waitForReport() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(60), [this] { return !reports.empty(); });
        return reports.empty() ? std::make_pair(Map(), false) : reports.front();
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<Map, bool>> reports;
};

// Records departures and dropouts instead of acting on them, so a test can read afterwards what
// the pipeline told its cluster.
class Cluster : public DeviceCluster {
public:
    using DeviceCluster::DeviceCluster;
    // Keeps the device's id whatever the joined flag says, so comparing the whole list also
    // exposes a call the test did not expect.
    void onJoinStatusChange(std::shared_ptr<Device> device, bool joined) override {
        left.push_back(device->uniqueId());
    }
    void onFullClusterDropout() override { ++dropouts; }
    // This value comes back as the AudioStartupDelayMs dimension "350" in the play latency test.
    int bestAudioStartupDelayMS() const override { return 350; }
    // The set starts empty, so a cluster supports nothing until a test inserts a name such as
    // "EmbeddedBasePTS".
    bool doesClusterSupport(const std::string &feature) const override { return features.count(feature) > 0; }
    std::set<std::string> features;
    std::vector<std::string> left;
    int dropouts = 0;
};

class Clusters : public DeviceClusterManager {
public:
    std::shared_ptr<Device> localDevice() override { return local; }
    DeviceSet deviceSet() const override { return peers; }
    // Keeps one entry per call with the flags dropped; repeated starts of one pipeline therefore
    // show up as repeated ids.
    void onPlayingTrack(ClientId, bool, const std::string &pipelineId, bool, ClusterType, CreatorType) override {
        playing.push_back(pipelineId);
    }
    std::shared_ptr<Device> local;
    DeviceSet peers;
    std::vector<std::string> playing;
};

class Distribution : public AudioDistributionManager {
public:
    // Where the metrics of a pipeline end up when this device is itself the source. The map is
    // copied, so a test can compare it with the caller's own.
    void setSourceMetricInfo(const std::string &sourceId, const Map &metrics) override {
        sources.emplace_back(sourceId, metrics);
    }
    std::vector<std::pair<std::string, Map>> sources;
};

class Manager : public AudioPipelineManager {
public:
    // Called while a pipeline is being destroyed; the ids stand in the order of destruction, so
    // back() is the latest one.
    void onPipelineDestructionFinished(unsigned id) override { destroyed.push_back(id); }
    // Joins the three values into one string, for instance
    // "AudioPlayer,CLASSIC_CLUSTER,CUSTOMER_CLUSTER", so one comparison checks them all.
    void trackSuccessfullyDownload(ClientId client, const std::string &type, const std::string &creator) override {
        successes.push_back(CommonUtil::toString(client) + "," + type + "," + creator);
    }
    std::vector<unsigned> destroyed;
    std::vector<std::string> successes;
};

// Adds stream ends to the metrics its base records, so a single registered object serves both
// kinds of check.
class Ends : public Distribution {
public:
    // The bool is written as a digit: stream 77 with nobody joined that has played gives "77,0,1".
    void onOxaspStreamEndOrDestruct(const std::string &streamId, unsigned joined, bool played) override {
        ends.push_back(streamId + "," + std::to_string(joined) + "," + std::to_string(played));
    }
    std::vector<std::string> ends;
};

class PipelineMetricsTest : public ::testing::Test {
protected:
    // The member initialisers below have already run here, so the fakes exist when they are
    // registered in the Vp slots. Registration has to precede make(), because pipelines reach
    // these managers through Vp and not through arguments. Network wake on both devices is what
    // gives LPMSource and LPMReceivers the value "1" in the latency test.
    PipelineMetricsTest() : runtime(false) {
        local->supportsNetworkEventWake(true);
        peer->supportsNetworkEventWake(true);
        clusters->local = local;
        clusters->peers = {peer};
        Vp::set<DeviceClusterManager>(Vp::mdcm, clusters);
        Vp::set<AudioDistributionManager>(Vp::madm, distribution);
        Vp::set<AudioPipelineManager>(Vp::mapm, manager);
    }
    // The slots outlive the fixture, so they are emptied to keep the next test from meeting these
    // fakes. The body runs before the members are destroyed, so the runtime and the fakes are
    // still alive at this point.
    ~PipelineMetricsTest() override {
        Vp::set<AudioPipelineManager>(Vp::mapm, nullptr);
        Vp::set<DeviceClusterManager>(Vp::mdcm, nullptr);
        Vp::set<AudioDistributionManager>(Vp::madm, nullptr);
    }
    // Both device sets hold the speaker and its peer, which is where ClusterSize "2" comes from.
    // The id "kitchen" is expected again in the playback failure.
    std::shared_ptr<Cluster> cluster(ClusterType type = ClusterType::Classic) {
        auto c = std::make_shared<Cluster>(type, DeviceSet{local, peer}, DeviceSet{local, peer});
        c->clusterId("kitchen");
        c->clusterCreator(CreatorType::Customer);
        return c;
    }
    // A pipeline whose stream this speaker distributes (source) or
    // receives from the peer.
    std::shared_ptr<AudioPipeline> make(bool source, bool udp = false, std::shared_ptr<DeviceCluster> c = nullptr,
                                        ClientId client = ClientId::AudioPlayer,
                                        PlayBehavior behavior = PlayBehavior::ReplacePrevious) {
        AudioPipeline::Identity id;
        id.clientId = client;
        id.messageId = "message";
        id.contentId = "content";
        // Without a cluster argument the pipeline gets a new Classic one that the test has no
        // handle on; a test that checks dropouts or departures has to pass its own.
        id.cluster = c ? c : cluster();
        // Set for both transports, so a streamId in a metric shows that the pipeline chose to add
        // it for OXASP and not merely that an id was present.
        id.oxaspStreamId = 77;
        id.usingOxaspUdpTransport = udp;
        id.localDeviceSource = source;
        // Has to agree with localDeviceSource: "local" and "peer" are the ids of the fixture's two
        // devices.
        id.audioSourceId = source ? "local" : "peer";
        id.playBehavior = behavior;
        // Stored for every client, so that leaving it out for a client other than Spotify is the
        // pipeline's decision and not a lack of data.
        id.additionalData["SpotifyOriginalEncoding"] = "Flac";
        auto p = std::make_shared<AudioPipeline>(id, TestPipeline::key(1, 0), TestPipeline::key(2, 1));
        // Creates the single fork, index 0, that the calls below configure.
        p->initialize(1);
        // The two encodings reappear as InputEncoding "PCM" and OutputEncoding "Opus" in the
        // failure metadata and system metrics.
        p->inputEncoding(0, Input::PCM);
        p->outputEncoding(0, Output::Opus);
        p->onOutputMimeType(0, "audio/opus");
        return p;
    }
    test::TestOSInterface &os() { return runtime.os(); }

    // Declared first, so it is constructed before the devices and fakes and destroyed after them.
    test::EngineRuntime runtime;
    std::shared_ptr<LocalDevice> local = std::make_shared<LocalDevice>("local");
    std::shared_ptr<SourceDevice> peer = std::make_shared<SourceDevice>("peer");
    std::shared_ptr<Clusters> clusters = std::make_shared<Clusters>();
    std::shared_ptr<Ends> distribution = std::make_shared<Ends>();
    std::shared_ptr<Manager> manager = std::make_shared<Manager>();
};

TEST_F(PipelineMetricsTest, PlayInitiatedIsCountedOnceOnTheSourceWithItsTransportsName) {
    struct Case {
        bool udp;
        ClusterType type;
        const char *name;
        const char *group;
    };
    // The transport selects the name's prefix and the group id, while a Singleton cluster adds
    // "_MC" to the name only. OXASP with a Singleton thus gives "OxaspPlayInitiated_MC" in the
    // same group as "OxaspPlayInitiated".
    const Case cases[] = {
        {false, ClusterType::Classic, "PlayInitiated", "rtxd8b1i"},
        {true, ClusterType::Classic, "OxaspPlayInitiated", "8y3ltko1"},
        {false, ClusterType::Singleton, "PlayInitiated_MC", "rtxd8b1i"},
        {true, ClusterType::Singleton, "OxaspPlayInitiated_MC", "8y3ltko1"},
    };
    for (const Case &c : cases) {
        // The metrics and the playing list are shared by all the cases, so both are emptied for
        // each count to start at zero.
        os().clearMetrics();
        clusters->playing.clear();
        auto pipeline = make(true, c.udp, cluster(c.type));
        // Start, stop, start: the cluster manager hears of both starts and nothing of the stop,
        // hence size 2, while the metric is recorded for the first start alone.
        pipeline->isPlaying(true);
        pipeline->isPlaying(false);
        pipeline->isPlaying(true);
        EXPECT_EQ(clusters->playing.size(), 2u) << c.name;
        const auto records = os().metricsNamed(c.name);
        // Has to be an ASSERT, since records[0] is read next and does not exist in an empty list.
        ASSERT_EQ(records.size(), 1u) << c.name;
        EXPECT_EQ(records[0].source, "ClusterTrackDownload");
        EXPECT_EQ(records[0].id.groupId, c.group);
        Map expected{{"ClientId", "0"},
                     {"ClusterType", CommonUtil::toString(c.type)},
                     {"ClusterCreator", "CUSTOMER_CLUSTER"},
                     {"ClusterSize", "2"},
                     {"DemuxedSourceEnabled", "0"}};
        // The whole map is compared, so a streamId on a stream without OXASP fails as surely as a
        // missing one on an OXASP stream.
        if (c.udp) expected["streamId"] = "77";
        EXPECT_EQ(records[0].dimensions, expected) << c.name;
    }
    // A receiver tells the cluster manager and records nothing.
    os().clearMetrics();
    make(false)->isPlaying(true);
    // Two entries remain from the last case, as the list is cleared only at the start of a case;
    // the receiver's start makes three.
    EXPECT_EQ(clusters->playing.size(), 3u);
    // Only the local player's start latency, which every device measures.
    for (const test::MetricRecord &m : os().metrics()) EXPECT_EQ(m.name, "AudioPlayerPlayLatency");
}

TEST_F(PipelineMetricsTest, PlayRequestLatencyOncePerDirectiveInWholeMilliseconds) {
    // Stops the clocks, so the measured latency is exactly what moveClocks adds.
    os().holdClocks();
    auto pipeline = make(true);
    pipeline->playDirectiveReceivedTime(BootTimeClock::now());
    // One microsecond short of 2 ms: the value has to be cut down to 1, not rounded up to 2.
    os().moveClocks(std::chrono::microseconds(1999));
    pipeline->lastPlayAtTime(std::chrono::seconds(5));
    // A later change of the start time belongs to the same directive and must not produce a second
    // record.
    pipeline->lastPlayAtTime(std::chrono::seconds(6));
    const auto records = os().metricsNamed("PlayDirectiveToPlayAtComputedNewPipeline");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].kind, test::MetricRecord::Timer);
    EXPECT_EQ(records[0].value, 1);
    // The client goes by name here, "AudioPlayer", whereas PlayInitiated carries its number, "0".
    // IsOXASP is "0" because make(true) leaves the UDP transport off.
    const Map expected{{"ClientId", "AudioPlayer"}, {"AudioStartupDelayMs", "350"}, {"ClusterSize", "2"},
                       {"ClusterType", "CLASSIC_CLUSTER"}, {"ClusterCreator", "CUSTOMER_CLUSTER"}, {"IsOXASP", "0"},
                       {"LPMSource", "1"},  // the source wakes on the network
                       {"LPMReceivers", "1"}};
    EXPECT_EQ(records[0].dimensions, expected);

    // Queued plays, and streams of another device, are not measured.
    for (auto other : {make(true, false, nullptr, ClientId::AudioPlayer, PlayBehavior::WaitForPreviousToComplete),
                       make(false)}) {
        // Both pipelines get the same two calls as the measured one, so only the queued behaviour
        // of the first and the receiver role of the second can account for the missing records.
        // The count stays at the one from above.
        other->playDirectiveReceivedTime(BootTimeClock::now());
        other->lastPlayAtTime(std::chrono::seconds(5));
    }
    EXPECT_EQ(os().metricsNamed("PlayDirectiveToPlayAtComputedNewPipeline").size(), 1u);
}

TEST_F(PipelineMetricsTest, EmbeddedPtsIncompatibilityOnceOnTheSource) {
    auto pipeline = make(true);
    // Three calls, one record: the source's second call is swallowed by its own once-only rule and
    // the receiver's by its role.
    pipeline->recordEmbeddedPTSIncompatibilityMetric();
    pipeline->recordEmbeddedPTSIncompatibilityMetric();
    make(false)->recordEmbeddedPTSIncompatibilityMetric();
    const auto records = os().metricsNamed("kMetricEmbeddedBasePTSIncompatibility");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].source, "embeddedBasePTS");
    EXPECT_EQ(records[0].dimensions.at("ClientId"), "0");
}

// The base timestamp receivers take as embedded: the source's own
// adjustment negated where the cluster takes it, else 0 and the
// incompatibility counted; receivers repeat what the source announced.
TEST_F(PipelineMetricsTest, TheEmbeddedBasePtsOfTheSourceAndItsReceivers) {
    struct Case {
        const char *name;
        int64_t fetcherAdjustmentMs;
        bool clusterTakesIt;
        bool udp;
        int64_t expected;
        size_t metrics;
    };
    // The sign is flipped on the way: a fetcher adjustment of -1500 ms gives a base of 1500 when
    // the cluster has the feature. Without the feature the base is 0 and one metric is recorded.
    // Over OXASP the base is 0 even though the cluster has the feature, and no metric is recorded.
    const Case cases[] = {
        {"no adjustment", 0, false, false, 0, 0},
        {"taken by the cluster", -1500, true, false, 1500, 0},
        {"not taken", -1500, false, false, 0, 1},
        {"over OXASP", -1500, true, true, 0, 0},
    };
    for (const Case &c : cases) {
        os().clearMetrics();
        auto group = cluster();
        if (c.clusterTakesIt) group->features.insert("EmbeddedBasePTS");
        AudioPipeline::Identity id;
        id.clientId = ClientId::AudioPlayer;
        id.cluster = group;
        id.localDeviceSource = true;
        id.audioSourceId = "local";
        id.usingOxaspUdpTransport = c.udp;
        auto p = std::make_shared<AudioPipeline>(id, TestPipeline::key(1, 0), TestPipeline::key(2, 1));
        p->initialize(1);
        auto fetcher = std::make_shared<test::CountingFetcher>(p->fork(0));
        // Set before the fetcher is handed over, so the pipeline finds the value at whatever point
        // it reads it.
        fetcher->adjustmentMs = c.fetcherAdjustmentMs;
        p->fetcher(0, fetcher);
        EXPECT_EQ(p->offsetAdjustment(), c.fetcherAdjustmentMs) << c.name;
        EXPECT_EQ(p->offsetAdjustmentBySourceFetcher(), c.fetcherAdjustmentMs) << c.name;
        EXPECT_EQ(p->embeddedBasePTS(), c.expected) << c.name;
        // Asking again has to give the same answer and leave the metric count as it was; in the
        // "not taken" case a second record would make it 2.
        EXPECT_EQ(p->embeddedBasePTS(), c.expected) << c.name;
        EXPECT_EQ(os().metricsNamed("kMetricEmbeddedBasePTSIncompatibility").size(), c.metrics) << c.name;
    }
    // A receiver takes the source's announcement, whatever its own forks do.
    auto receiver = make(false);
    EXPECT_EQ(receiver->embeddedBasePTS(), 0);
    // Before any announcement the receiver's two values agree already; after -900 is announced,
    // offsetAdjustment gives it back unchanged.
    EXPECT_EQ(receiver->offsetAdjustment(), receiver->offsetAdjustmentByTransmitter());
    receiver->offsetAdjustmentByTransmitter(-900);
    EXPECT_EQ(receiver->offsetAdjustment(), -900);
    // The announcement must not leak into the value of the fork's own fetcher, which stays at 0.
    EXPECT_EQ(receiver->fork(0)->offsetAdjustmentBySourceFetcher(), 0) << "the source's fetcher said nothing";
}

TEST_F(PipelineMetricsTest, ADiscontinuityIsCountedOnceAndNeverCleared) {
    auto pipeline = make(true);
    // Clearing a flag that was never set is no conflict, so it logs nothing.
    pipeline->setDiscontFlag(false);
    EXPECT_FALSE(pipeline->isDiscontFlagSet());
    EXPECT_FALSE(os().logged("value not expected"));
    // The first call sets the flag and records the metric, the second adds no record, and the
    // attempt to clear is refused with a log line that shows both values.
    pipeline->setDiscontFlag(true);
    pipeline->setDiscontFlag(true);
    pipeline->setDiscontFlag(false);
    EXPECT_TRUE(pipeline->isDiscontFlagSet());
    EXPECT_TRUE(os().logged("setDiscontFlag:value not expected: current=1 new=0", 2));
    const auto records = os().metricsNamed("DiscontinuityDetected");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].source, "ClusterTrackDownload");
    EXPECT_EQ(records[0].dimensions.at("PipelineId"), std::to_string(pipeline->id()));
    EXPECT_EQ(records[0].dimensions.at("ClientId"), "0");
}

TEST_F(PipelineMetricsTest, FailuresOnTheSourceReachTheClusterAndTheCloud) {
    // Kept by the test so that its departures and dropouts can be read after the reports.
    auto c = cluster();
    auto pipeline = make(true, true, c);
    std::shared_ptr<AudioPipeline::Fork> fork = pipeline->fork(0);
    // Not fatal, but it names a device: the peer is listed as having left, with neither a dropout
    // nor a playback failure.
    fork->reportDownloadTrackFailureWithMetadata("PeerTimeout", "no data", false, peer);
    // Fatal and without a device: it causes the one dropout and the one playback failure, and its
    // code 7 is passed on.
    fork->reportDownloadTrackFailureWithMetadata("FetcherError", "404", true, 7, nullptr);
    EXPECT_EQ(c->left, std::vector<std::string>{"peer"});
    EXPECT_EQ(c->dropouts, 1);
    const auto failures = os().playbackFailures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].messageId, "message");
    EXPECT_EQ(failures[0].contentId, "content");
    EXPECT_EQ(failures[0].clusterId, "kitchen");
    // The failure type and its text are joined into one string, while getReportedFailures keeps
    // them apart as key and value.
    EXPECT_EQ(failures[0].reason, "FetcherError,reason=404");
    EXPECT_EQ(failures[0].code, 7);
    const Map reported{{"PeerTimeout", "no data"}, {"FetcherError", "404"}, {"InputEncoding", "PCM"},
                       {"OutputEncoding", "Opus"}};
    EXPECT_EQ(pipeline->getReportedFailures(), reported);
    // Nothing reaches the source device: it is this one.
    EXPECT_TRUE(peer->reports.empty());

    // A fork torn down on purpose reports nothing.
    fork->onTearDownExpected("stop");
    fork->reportDownloadTrackFailureWithMetadata("Late", "x", true, nullptr);
    fork->reportTrackLocalFailures("Late", "x");
    EXPECT_EQ(pipeline->getReportedFailures(), reported);
    EXPECT_TRUE(pipeline->getLocalFailures().empty());
    EXPECT_EQ(os().playbackFailures().size(), 1u);
}

TEST_F(PipelineMetricsTest, AReceiverSendsItsFailureToTheSourceDevice) {
    // OXASP has to be on: the second half of the test shows that a receiver without it sends
    // nothing to the source.
    auto pipeline = make(false, true);
    pipeline->fork(0)->reportDownloadTrackFailureWithMetadata("DecoderError", "bad frame", true, nullptr);
    // The report may be delivered on another thread, so the test waits for it before comparing.
    const auto report = peer->waitForReport();
    // Besides the failure the source receives what it needs to place it: the message type, the
    // stream id and both encodings.
    const Map expected{{"DecoderError", "bad frame"}, {"messageType", "SystemMetrics"}, {"streamId", "77"},
                       {"InputEncoding", "PCM"}, {"OutputEncoding", "Opus"}};
    EXPECT_EQ(report.first, expected);
    EXPECT_TRUE(report.second);
    // The receiver keeps no copy among its reported failures and tells the cloud nothing, although
    // the failure was fatal.
    EXPECT_TRUE(pipeline->getReportedFailures().empty());
    EXPECT_TRUE(os().playbackFailures().empty());

    // Without OXASP the receiver only logs.
    auto http = make(false, false);
    http->fork(0)->reportDownloadTrackFailureWithMetadata("FetcherError", "reset", true, nullptr);
    EXPECT_TRUE(os().logged("AudioPipeline:reportDownloadTrackFailureWithMetadata:id=" + std::to_string(http->id()) +
                                ", type=FetcherError, reason=reset",
                            3));
    // The list is written under this mutex, so it is read under it too. The single entry is the
    // DecoderError from above.
    std::lock_guard<std::mutex> lock(peer->mutex);
    EXPECT_EQ(peer->reports.size(), 1u);
}

TEST_F(PipelineMetricsTest, FailureMetadataCountsEventsAndUnclaimedReceivers) {
    auto pipeline = make(true, false, nullptr, ClientId::Spotify);
    // Stores the text "timeout" under "X". The two events counted under the same name then take
    // its place, so the metadata reads "2".
    pipeline->fork(0)->reportDownloadTrackFailureWithMetadata("X", "timeout", false, nullptr);
    for (const char *event : {"X", "X", "Y"}) pipeline->recordFailureEvent(event);
    pipeline->addUnclaimedReceivers(2);
    const Map expected{{"X", "2"},
                       {"Y", "1"},
                       {"InputEncoding", "PCM"},
                       {"OutputEncoding", "Opus"},
                       {"UnclaimedReceivers", "2"},
                       {"SpotifyOriginalEncoding", "Flac"}};
    EXPECT_EQ(pipeline->pipelineFailureMetadata(), expected);
    // Only a Spotify stream that arrives as PCM has an original encoding.
    EXPECT_EQ(pipeline->getSpotifyOriginalEncoding(Input::Flac, true), "");
    EXPECT_EQ(pipeline->getSpotifyOriginalEncoding(Input::PCM, false), "");
    EXPECT_EQ(make(true)->getSpotifyOriginalEncoding(Input::PCM, true), "");
}

TEST_F(PipelineMetricsTest, TheSourcesOwnReportCarriesThePipelinesMetadata) {
    // The durations below are exact only because the clocks stand still between the moves.
    os().holdClocks();
    auto c = cluster();
    auto pipeline = make(true, true, c);
    // The stream pauses at 0 s, stops playing at 3 s and is reported at 7 s. That makes
    // PausedForSec 7 and StoppedPlayingSec 7 - 3 = 4.
    pipeline->isPlaying(true);
    pipeline->playerState(PlayerState::Paused);
    os().moveClocks(std::chrono::seconds(3));
    pipeline->isPlaying(false);
    os().moveClocks(std::chrono::seconds(4));
    pipeline->isDiscontinuityFound(true);
    // HasEverPlayed is a key the pipeline fills in itself, so giving it an odd value shows that
    // existing entries are not overwritten.
    Map metrics{{"PlayStart", "1"}, {"HasEverPlayed", "kept"}};
    pipeline->reportSystemMetricToSource(metrics, true);

    ASSERT_EQ(distribution->sources.size(), 1u);
    EXPECT_EQ(distribution->sources[0].first, "local");
    const Map &sent = distribution->sources[0].second;
    // The pipeline adds its entries to the caller's own map, so after the call that map equals the
    // one sent.
    EXPECT_EQ(sent, metrics);
    EXPECT_EQ(sent.at("PlayStart"), "1");
    EXPECT_EQ(sent.at("HasEverPlayed"), "kept");  // what the caller set stays
    EXPECT_EQ(sent.at("PausedForSec"), "7");
    EXPECT_EQ(sent.at("StoppedPlayingSec"), "4");
    EXPECT_EQ(sent.at("IsDiscontinuityFound"), "1");
    EXPECT_EQ(sent.at("IsGapless"), "0");
    EXPECT_EQ(sent.at("isInTimeDomain"), "0");
    EXPECT_EQ(sent.at("ClusterSize"), "2");
    EXPECT_EQ(sent.at("messageType"), "SystemMetrics");
    EXPECT_EQ(sent.at("InputEncoding"), "PCM");
    // Only its presence is checked, as the test does not control the value.
    EXPECT_EQ(sent.count("TimeSinceOxaRunningSec"), 1u);
    EXPECT_EQ(c->dropouts, 1);  // a fatal report drops the cluster
    EXPECT_TRUE(peer->reports.empty());
}

TEST_F(PipelineMetricsTest, NotificationsGoToARemoteSourceOnly) {
    // The source's own pipeline must send nothing. waitForReport returns the front entry, so a "1"
    // that reached the peer first would fail the comparison below.
    make(true)->reportNotificationToSource({{"Dropout", "1"}});
    auto receiver = make(false);
    receiver->reportNotificationToSource({{"Dropout", "2"}});
    const auto report = peer->waitForReport();
    EXPECT_EQ(report.first, (Map{{"Dropout", "2"}}));
    // A notification travels through the same call as a failure but is marked as not fatal.
    EXPECT_FALSE(report.second);
}

TEST_F(PipelineMetricsTest, WithoutClusterManagerNothingIsSent) {
    auto pipeline = make(false, true);
    // Removed only after make(), so the pipeline is built normally and meets the empty slot when
    // it reports.
    Vp::set<DeviceClusterManager>(Vp::mdcm, nullptr);
    Map metrics{{"A", "1"}};
    pipeline->reportSystemMetricToSource(metrics, false);
    EXPECT_TRUE(os().logged("AudioPipeline:reportSystemMetricToSource:Dcm is null, returning!", 1));
    // The call returns before adding its metadata, so the caller's map is left as it was.
    EXPECT_EQ(metrics, (Map{{"A", "1"}}));
    pipeline->isPlaying(true);
    for (const test::MetricRecord &m : os().metrics()) EXPECT_EQ(m.name, "AudioPlayerPlayLatency");
}

TEST_F(PipelineMetricsTest, ThePostMortemOfAPlayedStreamOnTheSource) {
    struct Case {
        ClusterType type;
        bool failed;
        const char *metric;
    };
    // The last case has no metric name; its branch ends in continue, before the null pointer could
    // be used for a lookup.
    const Case cases[] = {{ClusterType::Classic, true, "clusterTrackDownloadFailure"},
                          {ClusterType::Singleton, true, "clusterTrackDownloadFailure_MC"},
                          {ClusterType::Classic, false, nullptr}};
    for (const Case &c : cases) {
        os().clearMetrics();
        manager->successes.clear();
        auto pipeline = make(true, false, cluster(c.type));
        // Taken now because the pipeline no longer exists when the records are checked.
        const std::string id = std::to_string(pipeline->id());
        pipeline->isPlaying(true);
        // The failure is not fatal, yet it is enough to turn the post-mortem from a success into a
        // failure.
        if (c.failed) pipeline->fork(0)->reportDownloadTrackFailureWithMetadata("FetcherError", "reset", false, nullptr);
        // Dropping the test's reference destroys the pipeline, and the post-mortem runs within
        // this statement, so the checks need no waiting.
        pipeline.reset();
        EXPECT_EQ(manager->destroyed.back(), std::stoul(id));
        if (!c.failed) {
            EXPECT_EQ(manager->successes, std::vector<std::string>{"AudioPlayer,CLASSIC_CLUSTER,CUSTOMER_CLUSTER"});
            EXPECT_TRUE(os().metricsNamed("clusterTrackDownloadFailure").empty());
            continue;
        }
        const auto records = os().metricsNamed(c.metric);
        ASSERT_EQ(records.size(), 1u) << c.metric;
        EXPECT_EQ(records[0].id.groupId, "4ytnujy4");
        EXPECT_EQ(records[0].id.schemaId, "e54w/4/60059821");
        const Map &m = records[0].dimensions;
        EXPECT_EQ(m.at("PipelineId"), id);
        EXPECT_EQ(m.at("ClientId"), "0");
        EXPECT_EQ(m.at("FetcherError"), "reset");
        EXPECT_EQ(m.at("HasEverPlayed"), "1");
        // A pipeline reports either a failure or a success, never both.
        EXPECT_TRUE(manager->successes.empty());
        EXPECT_TRUE(os().logged("AudioPipeline:postmortem:Failure summary: ", 3));
    }
}

TEST_F(PipelineMetricsTest, AnEndedOxaspStreamIsReportedAndUnplayedOrForeignStreamsHaveNoPostMortem) {
    auto oxasp = make(true, true);
    oxasp->isPlaying(true);
    oxasp.reset();
    EXPECT_EQ(distribution->ends, std::vector<std::string>{"77,0,1"});

    // Destroys the temporary at once, without a start, so there is nothing to report.
    make(true, false).reset();  // never played
    auto received = make(false, false);
    received->isPlaying(true);
    // It has both played and failed, so its receiver role alone explains why no failure metric
    // follows.
    received->fork(0)->reportTrackLocalFailures("Late", "x");
    received.reset();
    EXPECT_EQ(distribution->ends.size(), 1u);
    // The OXASP stream above played without a failure, and still it is not counted as a successful
    // download; its end is reported through the distribution manager instead.
    EXPECT_TRUE(manager->successes.empty());
    EXPECT_TRUE(os().metricsNamed("clusterTrackDownloadFailure").empty());
    // Destruction itself is announced for all three pipelines, whatever their post-mortem.
    EXPECT_EQ(manager->destroyed.size(), 3u);
}

}  // namespace
}  // namespace Oxad
