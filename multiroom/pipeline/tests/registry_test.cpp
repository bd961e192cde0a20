// The pipeline manager's registry: creation, the indexes and the lookups
// the distribution manager, the clusters and the HTTP endpoint use.
#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "oxad/AudioPipelineManager.h"
#include "oxad/CommonUtil.h"
#include "oxad/DeviceCluster.h"
#include "oxad/Device.h"
#include "oxad/testing/TestOSInterface.h"
#include "oxad/testing/TestPipeline.h"

namespace Oxad {
namespace {

using test::TestPipeline;
using Clock = std::chrono::steady_clock;

// Each test gets a fresh manager of its own, so ids, indexes, counters and playback history never
// carry over. This manager is not the one pipelines notify by themselves, which is why tests pass
// events such as onPipelinePlaying and onDistributionComplete to it by hand.
class PipelineRegistryTest : public ::testing::Test {
protected:
    PipelineRegistryTest() : runtime(false) {}
    // Goes through the manager, so a successful result is already registered, and a failed
    // initialisation gives a null pointer. By default the pipeline uses HTTP with stream id 0, and
    // udp(1) gives it one fork.
    std::shared_ptr<AudioPipeline> create(const std::string &content, const std::string &message, bool udp = false,
                                          uint32_t streamId = 0, const AudioSource &source = AudioSource::udp(1)) {
        AudioPipeline::Identity id;
        id.clientId = ClientId::LineIn;
        id.contentId = content;
        id.messageId = message;
        id.usingOxaspUdpTransport = udp;
        id.oxaspStreamId = streamId;
        return manager.newAudioPipeline(source, id, TestPipeline::key(1, 0), TestPipeline::key(2, 1));
    }
    // A Puller source with nothing else filled in. Initialisation rejects it with "Invalid Audio
    // SourceType.", which is how the tests provoke a failed creation.
    static AudioSource noForks() {
        AudioSource source;
        source.kind = AudioSource::Puller;
        return source;
    }

    test::EngineRuntime runtime;
    // Declared after the runtime, so it is constructed once the runtime exists and destroyed
    // before the runtime goes away. Swapping the two members would reverse that.
    AudioPipelineManager manager{1024, 0};
};

TEST_F(PipelineRegistryTest, CreatedPipelinesAreFoundByEveryIndex) {
    auto first = create("track-1", "m1");
    auto second = create("track-1", "m2");
    auto streamed = create("spotify:track-2", "m3", true, 4242);
    // Stops here on a null pointer, since the lines below dereference all three.
    ASSERT_TRUE(first && second && streamed);
    EXPECT_EQ(first->forkCount(), 1u);

    EXPECT_EQ(manager.audioPipelines().size(), 3u);
    EXPECT_EQ(*manager.audioPipelines().begin(), first);  // creation order
    EXPECT_EQ(manager.audioPipelineForId(second->id()), second);
    // Ids are handed out in increasing order and this was the last pipeline created, so its id
    // plus one belongs to nobody.
    EXPECT_FALSE(manager.audioPipelineForId(streamed->id() + 1));
    EXPECT_EQ(manager.audioPipelineBefore(second->id()), first);
    EXPECT_FALSE(manager.audioPipelineBefore(first->id()));
    EXPECT_FALSE(manager.audioPipelineBefore(streamed->id() + 1));  // not registered
    EXPECT_EQ(manager.audioPipelineAfter(first->id()), second);
    EXPECT_EQ(manager.audioPipelineAfter(second->id()), streamed);
    EXPECT_FALSE(manager.audioPipelineAfter(streamed->id()));

    EXPECT_EQ(manager.audioPipelineForContentId("track-1"),
              (std::list<std::shared_ptr<AudioPipeline>>{first, second}));
    // A content id the request shortened still finds its pipeline.
    EXPECT_EQ(manager.audioPipelineForContentId("track-2").front(), streamed);
    EXPECT_TRUE(manager.audioPipelineForContentId("track-3").empty());

    // The content id must match in any case; the message id only chooses among several matches.
    // "m2" therefore picks the second pipeline, while the unknown "other" falls back to the oldest
    // match. "m1" with the unknown content "track-3" finds nothing, although a pipeline with that
    // message exists.
    EXPECT_EQ(manager.audioPipelineForContentOrMessageId("track-1", "m2"), second);
    EXPECT_TRUE(runtime.os().logged("mutiple pipelines found. returning pipeline =" + std::to_string(second->id()), 3));
    EXPECT_EQ(manager.audioPipelineForContentOrMessageId("track-1", "other"), first);
    EXPECT_EQ(manager.audioPipelineForContentOrMessageId("track-2", "other"), streamed);
    EXPECT_FALSE(manager.audioPipelineForContentOrMessageId("track-3", "m1"));
    // The last argument asks for an exact content id. With true, "track-2" does not match
    // "spotify:track-2"; with false the shortened form is enough. The message id has to match
    // either way, with no fallback to the oldest pipeline.
    EXPECT_EQ(manager.audioPipelineForContentAndMessageId("track-1", "m2", true), second);
    EXPECT_FALSE(manager.audioPipelineForContentAndMessageId("track-2", "m3", true));  // not the exact content
    EXPECT_EQ(manager.audioPipelineForContentAndMessageId("track-2", "m3", false), streamed);
    EXPECT_FALSE(manager.audioPipelineForContentAndMessageId("track-1", "other", false));

    EXPECT_EQ(manager.audioPipelineForStreamId(4242), streamed);
    EXPECT_FALSE(manager.audioPipelineForStreamId(0));  // HTTP pipelines carry no stream
    // Remote and local URL paths both lead back to their pipeline.
    EXPECT_EQ(manager.audioPipelineForUrl(second->remoteUrlPath()), second);
    EXPECT_EQ(manager.audioPipelineForUrl(streamed->localUrlPath()), streamed);
    EXPECT_FALSE(manager.audioPipelineForUrl("/audio/none"));

    const auto udp = manager.audioPipelines([](const std::shared_ptr<AudioPipeline> &p) {
        return p->usingOxaspUdpTransport();
    });
    EXPECT_EQ(udp, std::set<std::shared_ptr<AudioPipeline>>{streamed});
}

TEST_F(PipelineRegistryTest, AFailedInitialisationRegistersNothing) {
    auto before = create("track-1", "m1");
    // UDP and stream id 7 are passed on purpose: they would fill the stream index on success, so
    // the stream lookup below shows that a failure leaves no entry there either.
    EXPECT_FALSE(create("track-bad", "m2", true, 7, noForks()));
    EXPECT_TRUE(runtime.os().logged(
        "AudioPipelineManager:initialize:failedToInitialize,contentId=track-bad,reason=Invalid Audio SourceType.", 1));
    EXPECT_EQ(manager.audioPipelines().size(), 1u);
    EXPECT_TRUE(manager.audioPipelineForContentId("track-bad").empty());
    EXPECT_FALSE(manager.audioPipelineForStreamId(7));
    EXPECT_FALSE(manager.audioPipelineAfter(before->id()));
    // The failed one used up its id.
    EXPECT_EQ(create("track-2", "m3")->id(), before->id() + 2);
}

TEST_F(PipelineRegistryTest, WaitingForANewerPipeline) {
    auto current = create("track-1", "m1");
    // A deadline of now turns the wait into a single check: nothing newer exists, so it logs the
    // timeout and returns null.
    EXPECT_FALSE(manager.waitForAudioPipelineToExistAfter(current->id(), Clock::now()));
    EXPECT_TRUE(runtime.os().logged(
        "AudioPipelineManager:waitForAudioPipelineToExistAfter:id=" + std::to_string(current->id()) + ", timeout", 3));

    // The deadline is an hour away, so within the 60 seconds allowed below only a newer pipeline
    // can end the wait.
    auto waiter = std::async(std::launch::async, [this, &current] {
        return manager.waitForAudioPipelineToExistAfter(current->id(), Clock::now() + std::chrono::hours(1));
    });
    // The waiting thread may start before or after this creation. Both orders have to work, so the
    // wait must also accept a newer pipeline that already exists when it begins.
    auto next = create("track-2", "m2");
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto found = waiter.get();
    EXPECT_EQ(found, next);
    // The deadline is already due, so this holds only if the pipeline was handed out fully
    // initialised.
    EXPECT_TRUE(found->waitForInitialization(Clock::now()));
}

// The "AudioDistribution" wake lock: taken by every registration, let go
// once no registered pipeline still distributes.
TEST_F(PipelineRegistryTest, TheWakeLockIsHeldWhilePipelinesDistribute) {
    // Registered before onInitializationComplete, so it takes no lock, and that later call is not
    // what takes one either way: the count is read again only after two more registrations.
    auto first = create("track-1", "m1");
    EXPECT_EQ(runtime.os().osWakeLockHeld("general"), 0) << "no wake lock before the distribution manager is ready";
    manager.onInitializationComplete();
    auto second = create("track-2", "m2");
    auto third = create("track-3", "m3");
    // Two registrations since then, yet the count is one: the lock is shared by the pipelines, not
    // taken once for each.
    EXPECT_EQ(runtime.os().osWakeLockHeld("general"), 1);
    // Completion takes two steps. The pipeline's own call for fork 0 marks it as done, and the
    // manager's call then checks whether any registered pipeline still distributes. The first
    // pipeline is marked before the manager is told about the second, so the log names the third
    // alone as remaining.
    first->onDistributionComplete(0);
    second->onDistributionComplete(0);
    manager.onDistributionComplete(second);
    EXPECT_TRUE(runtime.os().logged("AudioPipelineManager:onDistributionComplete:completed:" +
                                        std::to_string(second->id()) +
                                        ", still distributing:" + std::to_string(third->id()),
                                    3));
    EXPECT_EQ(runtime.os().osWakeLockHeld("general"), 1);
    third->onDistributionComplete(0);
    manager.onDistributionComplete(third);
    EXPECT_EQ(runtime.os().osWakeLockHeld("general"), 0) << "pipelines remain, none distributes";
    EXPECT_FALSE(create("track-bad", "m4", true, 7, noForks()));
    EXPECT_EQ(runtime.os().osWakeLockHeld("general"), 0) << "a failed initialisation takes nothing";
}

// When the active pipeline's fetch ends, the oldest newer live pipeline of
// the same cluster that the lookups still find takes over.
TEST_F(PipelineRegistryTest, TheNextPipelineOfTheClusterBecomesActiveWhenTheFetchEnds) {
    auto kitchen = std::make_shared<DeviceCluster>(ClusterType::Classic, DeviceSet{}, DeviceSet{});
    auto hall = std::make_shared<DeviceCluster>(ClusterType::Classic, DeviceSet{}, DeviceSet{});
    // The content id doubles as the message id. The cluster goes into the identity before creation
    // because the choice of a successor depends on it.
    auto inCluster = [&](const std::string &content, std::shared_ptr<DeviceCluster> c) {
        AudioPipeline::Identity id;
        id.clientId = ClientId::LineIn;
        id.contentId = content;
        id.messageId = content;
        id.cluster = std::move(c);
        return manager.newAudioPipeline(AudioSource::udp(1), id, TestPipeline::key(1, 0), TestPipeline::key(2, 1));
    };
    auto playing = inCluster("a", kitchen);
    auto zombie = inCluster("b", kitchen);
    auto elsewhere = inCluster("c", hall);
    auto next = inCluster("d", kitchen);
    auto last = inCluster("e", kitchen);
    // This is the oldest pipeline after the playing one in the same cluster, so it would take over
    // if zombies were not skipped.
    zombie->isZombie(true);
    manager.maybeActivatePipeline(playing, false);
    manager.onFetchComplete(next);
    EXPECT_EQ(manager.activePipeline(), playing) << "only the active pipeline's fetch counts";
    // From "a" the search passes "b" as a zombie and "c" as a member of another cluster, and
    // settles on "d". The next fetch end moves on to "e", after which nothing is left.
    manager.onFetchComplete(playing);
    EXPECT_EQ(manager.activePipeline(), next);
    manager.onFetchComplete(next);
    EXPECT_EQ(manager.activePipeline(), last);
    manager.onFetchComplete(last);
    EXPECT_FALSE(manager.activePipeline()) << "nothing newer: no active pipeline";
    EXPECT_FALSE(manager.hasPipelineStartedGaplessDistribution(last)) << "not gapless";
}

TEST_F(PipelineRegistryTest, PlaybackHistoryFollowsTheClusterTheClientAndTheSource) {
    struct Case {
        const char *name;
        ClusterType type;
        unsigned members;
        ClientId client;
        bool source;
        // The value while playing. The loop compares against its "has played" counterpart, because
        // none of its pipelines is registered.
        PlaybackHistory expected;
    };
    // The rows share one manager, so their order matters at the end: the time domain row expects
    // the value left by the singleton row before it. A dynamic group counts as a singleton with
    // one member but as a receiver with two. ZELT has values of its own, 4 when receiving and 5 as
    // the source, whatever the cluster type in these rows.
    const Case cases[] = {
        {"a dynamic group of one", ClusterType::Dynamic, 1, ClientId::AudioPlayer, true,
         PlaybackHistory::PlayingSingleton},
        {"classic, this speaker the source", ClusterType::Classic, 2, ClientId::AudioPlayer, true,
         PlaybackHistory::PlayingOXASource},
        {"home theater, receiving", ClusterType::HomeTheater, 2, ClientId::Spotify, false,
         PlaybackHistory::PlayingOXAReceiver},
        {"dynamic group, receiving", ClusterType::Dynamic, 2, ClientId::LineIn, false,
         PlaybackHistory::PlayingOXAReceiver},
        {"ZELT, receiving", ClusterType::Bonded, 2, ClientId::ZELT, false, PlaybackHistory(4)},
        {"ZELT, the source", ClusterType::Classic, 2, ClientId::ZELT, true, PlaybackHistory(5)},
        {"singleton", ClusterType::Singleton, 1, ClientId::AudioPlayer, true, PlaybackHistory::PlayingSingleton},
        {"a time domain changes nothing", ClusterType::TimeDomain, 2, ClientId::AudioPlayer, true,
         PlaybackHistory::PlayingSingleton},
    };
    EXPECT_EQ(manager.playbackHistory(), PlaybackHistory::NeverPlayed);
    for (const Case &c : cases) {
        DeviceSet members;
        // Distinct names give distinct devices, so the set really has the number of members the
        // row asks for.
        for (unsigned i = 0; i < c.members; ++i) members.insert(std::make_shared<Device>("d" + std::to_string(i)));
        AudioPipeline::Identity id;
        id.clientId = c.client;
        id.localDeviceSource = c.source;
        id.cluster = std::make_shared<DeviceCluster>(c.type, members, members);
        // Built directly instead of through newAudioPipeline, so the manager learns of it from
        // this call alone and finds no registered pipeline playing.
        manager.onPipelinePlaying(std::make_shared<AudioPipeline>(id, TestPipeline::key(1, 0), TestPipeline::key(2, 1)));
        // Nothing registered plays: what is playing reads as has played.
        const int value = int(c.expected);
        // Playing values 1 to 5 have their "has played" partners 5 higher: ZELT receiving, 4,
        // reads back as 9, and ZELT as the source, 5, as 10. Values outside that range are
        // compared unchanged.
        EXPECT_EQ(int(manager.playbackHistory()), value >= 1 && value <= 5 ? value + 5 : value) << c.name;
    }
    // A null pipeline has to be tolerated.
    manager.onPipelinePlaying(nullptr);
    EXPECT_EQ(CommonUtil::toString(PlaybackHistory(4)), "UNKNOWN");

    // While a registered pipeline plays the history is the playing one.
    AudioPipeline::Identity id;
    id.clientId = ClientId::LineIn;
    id.localDeviceSource = true;
    id.cluster = std::make_shared<DeviceCluster>(ClusterType::Classic, DeviceSet{}, DeviceSet{});
    // Registered this time, so its playing state counts when the history is read.
    auto source = manager.newAudioPipeline(AudioSource::udp(1), id, TestPipeline::key(1, 0), TestPipeline::key(2, 1));
    source->isPlaying(true);
    manager.onPipelinePlaying(source);  // as the pipeline tells the engine's manager
    EXPECT_EQ(manager.playbackHistory(), PlaybackHistory::PlayingOXASource);
    // The manager is not told about the stop. The next read has to notice by itself that no
    // registered pipeline plays any more.
    source->playerState(PlayerState::Paused);
    source->isPlaying(false);
    EXPECT_EQ(manager.playbackHistory(), PlaybackHistory::HasPlayedOXASource);
    // Read twice because the step from playing to has played must happen once; adding 5 again
    // would leave the valid range.
    EXPECT_EQ(manager.playbackHistory(), PlaybackHistory::HasPlayedOXASource);
}

// The OS interface's hybrid mode reaches every new pipeline of this
// speaker's own streams; the best output format is asked once.
TEST_F(PipelineRegistryTest, HybridModeAndTheBestOutputFormatComeFromThePlatform) {
    AudioPipeline::Identity id;
    id.clientId = ClientId::AudioPlayer;
    // Marks the stream as this speaker's own, which hybrid mode requires.
    id.localDeviceSource = true;
    auto plain = manager.newAudioPipeline(AudioSource::udp(1), id, TestPipeline::key(1, 0), TestPipeline::key(2, 1));
    EXPECT_FALSE(plain->isHybridPipeline());
    // Switched on between the two creations, so the same identity gives a plain pipeline before
    // and a hybrid one after.
    runtime.os().setHybridPipelineMode(1);
    auto hybrid = manager.newAudioPipeline(AudioSource::udp(1), id, TestPipeline::key(1, 0), TestPipeline::key(2, 1));
    EXPECT_TRUE(hybrid->isHybridPipeline());
    EXPECT_TRUE(manager.shouldUseHybridPipelineMode());

    const OutputAudioFormat best = manager.localDeviceBestOutputFormat();
    EXPECT_EQ(best.sampleRate, 48000u);
    // The result is dropped on purpose. This second call is there to show that the answer is kept
    // and the platform is not queried again.
    manager.localDeviceBestOutputFormat();
    EXPECT_EQ(runtime.os().bestOutputFormatQueries(), 1);
    EXPECT_TRUE(runtime.os().logged(
        "AudioPipelineManager:localDeviceBestOutputFormat:device support's sampleFmt = 1, sample_rate= 48000 ", 3));
}

TEST_F(PipelineRegistryTest, SuccessfulDownloadsAreCountedPerClientClusterTypeAndCreator) {
    manager.trackSuccessfullyDownload(ClientId::Spotify, "CLASSIC_CLUSTER", "CUSTOMER_CLUSTER");
    manager.trackSuccessfullyDownload(ClientId::Spotify, "CLASSIC_CLUSTER", "CUSTOMER_CLUSTER");
    // Cancelling must also leave the counts alone: the expired timer below still reports both
    // downloads.
    manager.sendTrackDownloadMetric(TimerCallbackCode::Cancelled);
    EXPECT_TRUE(runtime.os().metricsNamed("ClusterTrackDownloadSuccess").empty()) << "a cancelled timer reports nothing";
    manager.sendTrackDownloadMetric(TimerCallbackCode::Expired);
    const auto records = runtime.os().metricsNamed("ClusterTrackDownloadSuccess");
    ASSERT_EQ(records.size(), 1u);
    // One download raises three counters: the client alone, the cluster type with the client, and
    // the creator with the client. Two identical downloads therefore put "2" in all three, with 1
    // being the number of the Spotify client.
    EXPECT_EQ(records[0].dimensions, (std::map<std::string, std::string>{
                                         {"1", "2"}, {"CLASSIC_CLUSTER_1", "2"}, {"CUSTOMER_CLUSTER_1", "2"}}));
    EXPECT_TRUE(runtime.os().logged("Track successfully downloaded-ClientId:1=2;ClientId:CLASSIC_CLUSTER_1=2;"
                                    "ClientId:CUSTOMER_CLUSTER_1=2;",
                                    3));
    // With nothing counted since the last report, an expired timer sends no record at all, not an
    // empty one.
    manager.sendTrackDownloadMetric(TimerCallbackCode::Expired);
    EXPECT_EQ(runtime.os().metricsNamed("ClusterTrackDownloadSuccess").size(), 1u) << "the counts were cleared";
}

TEST_F(PipelineRegistryTest, EncryptedSegmentsAreReportedAtMostHourly) {
    // Real time must not add to the interval; only the explicit move below does.
    runtime.os().holdClocks();
    manager.onEncryptedFetchComplete(10, 1);
    // Falls within the hour after the first report, so it is saved up rather than sent.
    manager.onEncryptedFetchComplete(5, 0);
    runtime.os().moveClocks(std::chrono::seconds(3601));
    // 3601 seconds is just past the hour, so this call reports. It includes the saved call but not
    // the one already sent: 5 + 7 = 12 segments and 0 + 2 = 2 failures, the failures also being
    // the metric's value.
    manager.onEncryptedFetchComplete(7, 2);
    const auto records = runtime.os().metricsNamed("EncryptedSegments");
    ASSERT_EQ(records.size(), 2u) << "the first at once, the next after the hour";
    EXPECT_EQ(records[0].value, 1);
    EXPECT_EQ(records[1].value, 2);
    EXPECT_EQ(records[1].dimensions,
              (std::map<std::string, std::string>{{"Segments", "12"}, {"DecryptFailures", "2"}}));
}

TEST_F(PipelineRegistryTest, TimeSeriesMetricsFollowTheTreatmentAndThePacketLoss) {
    int control = 0;
    // Adding the bool counts the positive decisions. For "C" none is allowed, so a single one in
    // 200 tries fails the test.
    for (int i = 0; i < 200; ++i) control += manager.decideToEmitTimeseriesMetrics("C");
    EXPECT_EQ(control, 0);
    // A reported loss raises the odds for "T1" until a later report of zero lowers them again, so
    // the order of these calls decides which rate each loop sees.
    manager.reportPacketLoss(3);
    int lossy = 0;
    for (int i = 0; i < 1000; ++i) lossy += manager.decideToEmitTimeseriesMetrics("T1");
    // The decision is random, so the test accepts a range. Four in five of 1000 is about 800, with
    // a standard deviation near 13, which puts both bounds more than ten deviations away.
    EXPECT_GT(lossy, 650) << "about four in five";
    EXPECT_LT(lossy, 950);
    manager.reportPacketLoss(0);
    int clean = 0;
    for (int i = 0; i < 1000; ++i) clean += manager.decideToEmitTimeseriesMetrics("T1");
    // One in five of 1000 is about 200, again with a deviation near 13, so chance alone will
    // practically never cross 100 or 320.
    EXPECT_GT(clean, 100) << "about one in five";
    EXPECT_LT(clean, 320);
    EXPECT_FALSE(manager.decideToEmitTimeseriesMetrics()) << "without the experiment manager";
    const auto stat = manager.getPipelineStat();
    EXPECT_EQ(stat.first, 0u);
}

}  // namespace
}  // namespace Oxad
