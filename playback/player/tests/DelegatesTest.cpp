// The engine's delegates as the SDK sees them: log lines at the SDK's
// levels (and the abort after a critical one), metric events and timers,
// the clock of a player without shared time, the fingerprint read from the
// SDK configuration, the playback context's headers per kind and the
// client configuration.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <sstream>

#include "SdkRecorders.h"
#include "clientsdk/Configuration.h"
#include "lyrantplayer/ConfigurationReader.h"
#include "lyrantplayer/MediaPlayerHelper.h"
#include "lyrantplayer/QvxClientConfigDelegate.h"
#include "lyrantplayer/QvxLoggingDelegate.h"
#include "lyrantplayer/QvxMetricsDelegate.h"
#include "lyrantplayer/QvxTimeDelegate.h"
#include "port/testing/child.h"

using namespace orlinClientSDK::mediaPlayer;
using lyrant::LogLevel;
using lyrantplayer::testing::RecordingMetricRecorder;
using lyrantplayer::testing::SdkLogRecorder;
namespace metrics = orlinClientSDK::qvxCommon::utils::metrics;
namespace logger = orlinClientSDK::qvxCommon::utils::logger;
namespace config = orlinClientSDK::qvxCommon::utils::configuration;

namespace {

TEST(QvxLoggingDelegate, LevelsFromTheThresholdReachTheSdkAtItsLevels) {
    // One threshold and one line's level, with what the SDK should see. sdkLevel is compared only
    // when written is true, so the INFO in the other rows carries no meaning.
    struct Case {
        LogLevel threshold;
        LogLevel level;
        bool written;
        logger::Level sdkLevel;
    };
    // The two debug levels are not written even with the threshold at DEBUG_3, and NOTICE has no
    // SDK level of its own here: it arrives as INFO. The last two rows show the threshold itself
    // at work, with WARNING passing a WARNING threshold and INFO stopped by it.
    const Case cases[] = {
        {LogLevel::DEBUG_3, LogLevel::DEBUG_3, false, logger::Level::INFO},
        {LogLevel::DEBUG_3, LogLevel::DEBUG, false, logger::Level::INFO},
        {LogLevel::DEBUG_3, LogLevel::NOTICE, true, logger::Level::INFO},
        {LogLevel::DEBUG_3, LogLevel::INFO, true, logger::Level::INFO},
        {LogLevel::DEBUG_3, LogLevel::WARNING, true, logger::Level::WARN},
        {LogLevel::DEBUG_3, LogLevel::ERROR, true, logger::Level::ERROR},
        {LogLevel::WARNING, LogLevel::INFO, false, logger::Level::INFO},
        {LogLevel::WARNING, LogLevel::WARNING, true, logger::Level::WARN},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.level));
        SdkLogRecorder logs;
        QvxLoggingDelegate(c.threshold).log(c.level, "Lyrant:Track", "id=4,state=PLAYING");
        const auto lines = logs.find({"Lyrant:Track", "id=4,state=PLAYING"});
        // This has to be an ASSERT, because lines[0] is read next and would be out of range if an
        // expected line were absent.
        ASSERT_EQ(c.written ? 1u : 0u, lines.size());
        if (c.written) EXPECT_EQ(c.sdkLevel, lines[0].level);
    }
}

// A critical line ends the process after it is logged, but for FFmpeg's
// (the media's fault, not the program's); below the threshold it is
// dropped like any other.
TEST(QvxLoggingDelegate, CriticalAbortsUnlessBelowTheThreshold) {
    // The call runs in a child process because the abort would otherwise take the test program
    // down with it. The return 0 is there to be missed: reaching it would make wait() report an
    // ordinary exit instead of kNotExited.
    port::testing::Child aborted([] {
        QvxLoggingDelegate(LogLevel::DEBUG_3).log(LogLevel::CRITICAL, "Lyrant:Media", "fatal");
        return 0;
    });
    EXPECT_EQ(port::testing::Child::kNotExited, aborted.wait());
    EXPECT_TRUE(WIFSIGNALED(aborted.status()));
    EXPECT_EQ(SIGABRT, WTERMSIG(aborted.status()));

    // Here CRITICAL lies below the threshold, so the child should get past the log call. Exit code
    // 7 shows that it ran to its own return.
    port::testing::Child dropped([] {
        QvxLoggingDelegate(static_cast<LogLevel>(19)).log(LogLevel::CRITICAL, "Lyrant:Media", "fatal");
        return 7;
    });
    EXPECT_EQ(7, dropped.wait());

    // Level and threshold are the same as for the aborted child and only the tag and text differ,
    // yet this child must survive and exit with 8.
    port::testing::Child media([] {
        QvxLoggingDelegate(LogLevel::DEBUG_3).log(LogLevel::CRITICAL, "Lyrant:Libav", "Invalid data found");
        return 8;
    });
    EXPECT_EQ(8, media.wait());
}

// Flattens an event into strings so that a whole event can be compared at once: the activity name
// first, then each data point as name=value/type in the event's own order. The type is the enum's
// number; in the expectations below a time has 0, a count 1, and a state or a dimension 2.
std::vector<std::string> describe(const metrics::MetricEvent &event) {
    std::vector<std::string> points{event.getActivityName()};
    for (const auto &p : event.getDataPoints()) {
        points.push_back(p.getName() + "=" + p.getValue() + "/" + std::to_string(static_cast<int>(p.getDataType())));
    }
    return points;
}

TEST(QvxMetricsDelegate, EachRecordIsOneEventWithItsDimensionsInOrder) {
    auto recorder = std::make_shared<RecordingMetricRecorder>();
    QvxMetricsDelegate delegate(recorder);
    delegate.recordCount("Underrun", 3, {{"b", "2"}, {"a", "1"}});
    delegate.recordTime("StartLatency", 250, {});
    delegate.recordState("Codec", "flac", {{"player", "music"}});
    const auto events = recorder->events();
    ASSERT_EQ(3u, events.size());
    // The activity name carries the MEDIA_PLAYER- prefix while the data point keeps the bare
    // metric name. Dimension b stays ahead of a, so the caller's order is kept and not sorted.
    EXPECT_EQ((std::vector<std::string>{"MEDIA_PLAYER-Underrun", "Underrun=3/1", "b=2/2", "a=1/2"}),
              describe(*events[0]));
    EXPECT_EQ((std::vector<std::string>{"MEDIA_PLAYER-StartLatency", "StartLatency=250/0"}), describe(*events[1]));
    EXPECT_EQ((std::vector<std::string>{"MEDIA_PLAYER-Codec", "Codec=flac/2", "player=music/2"}),
              describe(*events[2]));
}

TEST(QvxMetricsDelegate, WithoutARecorderNothingIsRecordedAndTimersStillWork) {
    SdkLogRecorder logs;
    // With a null recorder the delegate must still keep its timers: the first end finds t and logs
    // nothing, and it also removes t, which is why the second end is reported as unknown.
    QvxMetricsDelegate delegate(nullptr);
    delegate.recordCount("Underrun", 1, {});
    delegate.startTimer("t");
    delegate.recordEndTimer("t", {});
    EXPECT_EQ(0u, logs.count({"recordEndTimer"}));
    delegate.recordEndTimer("t", {});  // ended: unknown now
    EXPECT_EQ(1u, logs.count({"QvxMetricsDelegate:recordEndTimer", "requestedMetricName=t"}));
}

TEST(QvxMetricsDelegate, TimersRecordOncePerStartAndUnknownOnesAreLogged) {
    SdkLogRecorder logs;
    auto recorder = std::make_shared<RecordingMetricRecorder>();
    // The timers read a clock the test moves.
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
    // The lambda holds a reference to now, so now has to outlive the delegate, as its earlier
    // declaration ensures. Advancing the variable replaces sleeping and makes the elapsed times
    // exact.
    QvxMetricsDelegate delegate(recorder, [&now] { return now; });

    delegate.recordEndTimer("never", {});
    EXPECT_EQ(1u, logs.count({"QvxMetricsDelegate:recordEndTimer", "requestedMetricName=never",
                              "MetricName does not exist in timers."}));
    EXPECT_EQ(logger::Level::ERROR, logs.lines().back().level);
    EXPECT_TRUE(recorder->events().empty());

    // The second start counts: what is recorded is the whole milliseconds
    // between the second start and the end.
    delegate.startTimer("seek");
    now += std::chrono::milliseconds(40);
    delegate.startTimer("seek");
    // 12900 microseconds are 12.9 ms and must be recorded as 12, cut off and not rounded to 13.
    // Had the first start still counted, the value would be 52.
    now += std::chrono::microseconds(12900);
    delegate.recordEndTimer("seek", {{"kind", "hard"}});
    // The call before has already used up the timer, so this one must add no event, and the count
    // below stays at one.
    delegate.recordEndTimer("seek", {});
    auto events = recorder->named("MEDIA_PLAYER-seek");
    ASSERT_EQ(1u, events.size());
    auto elapsed = events[0]->getDataPoint("seek", metrics::DataType::DURATION);
    ASSERT_TRUE(elapsed.hasValue());
    EXPECT_EQ("12", elapsed.value().getValue());
    EXPECT_EQ("hard", events[0]->getDataPoint("kind", metrics::DataType::STRING).value().getValue());

    delegate.startTimer("gone");
    // Terminating drops the timer without recording it, so the end that follows finds nothing to
    // measure and no event appears.
    delegate.terminateTimer("gone");
    delegate.recordEndTimer("gone", {});
    EXPECT_TRUE(recorder->named("MEDIA_PLAYER-gone").empty());
}

TEST(QvxTimeDelegate, NoLocalTimeNoDriftAndCommonTimeAsLocal) {
    QvxTimeDelegate clock;
    // 99 is a marker: it must survive the failed local time read, while the play offset call must
    // overwrite it with 0.
    int64_t out = 99;
    EXPECT_EQ(-1, clock.getLocalTimeNs(out));
    EXPECT_EQ(99, out);
    EXPECT_EQ(0, clock.getPlayOffsetNs(out));
    EXPECT_EQ(0, out);
    // The same object is now used through the engine's interface, which declares the conversion
    // and the two drift getters called on it below.
    lyrant::CommonTimeDelegate &common = clock;
    // A negative value too large for 32 bits shows that neither sign nor width is lost on the way
    // through.
    EXPECT_EQ(0, common.commonToLocal(-123456789012345, out));
    EXPECT_EQ(-123456789012345, out);
    for (double drift : {clock.getNominalDriftPpm(), clock.getDriftTolerancePpm(), clock.getAudioDriftPpm(),
                         common.getDriftPPM(), common.getDriftAdjustmentPPM()}) {
        EXPECT_EQ(0.0, drift);
    }
}

std::string print(const lyrant::ConfigurationReader::Fingerprint &f) {
    return f.package + "/" + f.buildType + "/" + f.versionNumber;
}

// Replaces the SDK's process-wide configuration. The old one is taken down first, and with an
// empty json nothing is loaded in its place. A failing ASSERT in here returns from this helper
// only; the calling test carries on.
void configure(const std::string &json) {
    config::ConfigurationNode::uninitialize();
    if (json.empty()) return;
    ASSERT_TRUE(config::ConfigurationNode::initialize({std::make_shared<std::istringstream>(json)}));
}

// In one test: the fingerprint is the process's, and only a full one
// replaces it.
TEST(ConfigurationReader, OnlyACompleteFingerprintReplacesTheDefaults) {
    struct Case {
        std::string json;
        std::vector<std::string> line;
        logger::Level level;
    };
    // Without a configuration, or with one lacking the LyrantMediaPlayer key, the defaults are a
    // normal outcome and are logged as INFO. Once the key is present, a missing part of the
    // fingerprint is an ERROR that names it. A value of the wrong type, such as the number 7 for
    // package, is reported as not defined.
    const Case cases[] = {
        {"", {"ConfigurationReader:parseConfiguration", "package=com.corvane.lyrant", "buildType=RELEASE",
              "versionNumber=1360", "Could not find Lyrant Configuration, using defaults"},
         logger::Level::INFO},
        {R"({"other":{}})", {"Could not find Lyrant Configuration, using defaults"}, logger::Level::INFO},
        {R"({"LyrantMediaPlayer":{}})", {"parseConfigurationFailed", "reason=fingerprint was not defined"},
         logger::Level::ERROR},
        {R"({"LyrantMediaPlayer":{"fingerprint":{"package":"p","buildType":"","versionNumber":"9"}}})",
         {"parseConfigurationFailed", "reason=buildType was not defined"}, logger::Level::ERROR},
        {R"({"LyrantMediaPlayer":{"fingerprint":{"package":"p","buildType":"DEBUG"}}})",
         {"parseConfigurationFailed", "reason=versionNumber was not defined"}, logger::Level::ERROR},
        {R"({"LyrantMediaPlayer":{"fingerprint":{"package":7,"buildType":"DEBUG","versionNumber":"9"}}})",
         {"parseConfigurationFailed", "reason=package was not defined"}, logger::Level::ERROR},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        configure(c.json);
        SdkLogRecorder logs;
        lyrant::ConfigurationReader::parseConfiguration();
        const auto lines = logs.find(c.line);
        ASSERT_EQ(1u, lines.size());
        EXPECT_EQ(c.level, lines[0].level);
        ASSERT_TRUE(lyrant::ConfigurationReader::getFingerprint().hasValue());
        // Checked after each row because a rejected configuration must not leave parts behind: the
        // package "p" of the incomplete rows must not show up here.
        EXPECT_EQ("com.corvane.lyrant/RELEASE/1360", print(lyrant::ConfigurationReader::getFingerprint().value()));
    }

    // This has to come after the loop, since the rows expect the defaults and so rely on no
    // complete fingerprint having been parsed before them.
    configure(R"({"LyrantMediaPlayer":{"fingerprint":{"package":"com.x","buildType":"DEBUG","versionNumber":"7"}}})");
    SdkLogRecorder logs;
    lyrant::ConfigurationReader::parseConfiguration();
    EXPECT_EQ(1u, logs.count({"parseConfiguration", "Found Lyrant Config", "package=com.x", "buildType=DEBUG",
                              "versionNumber=7"}));
    EXPECT_EQ("com.x/DEBUG/7", print(lyrant::ConfigurationReader::getFingerprint().value()));
    // Takes the configuration down again so that later tests in the same process do not inherit
    // it.
    configure("");
}

TEST(MediaPlayerHelper, EachKindGetsItsOwnHeadersThenTheSharedOnesWithoutOverwriting) {
    orlinClientSDK::qvxCommon::utils::mediaPlayer::PlaybackContext context;
    context.keyConfig = {{"k", "key"}};
    context.manifestConfig = {{"a", "manifest"}, {"b", "manifest"}};
    context.allConfig = {{"a", "all"}, {"c", "all"}};
    Media::Sourcer::PlaybackContextHeaders headers;
    // Entries already present are the strongest: c stays "earlier" although the shared headers
    // also have a c, and z is kept although no configuration mentions it.
    headers[Media::MANIFEST] = {{"z", "kept"}, {"c", "earlier"}};
    MediaPlayerHelper::mergePlaybackContextHeaders(context, headers);

    using Map = std::map<std::string, std::string>;
    // Precedence runs from existing entries to the kind's own headers to the shared ones. So a
    // comes from the manifest headers and not from the shared "all", and b is simply added.
    EXPECT_EQ((Map{{"a", "manifest"}, {"b", "manifest"}, {"c", "earlier"}, {"z", "kept"}}), headers[Media::MANIFEST]);
    EXPECT_EQ((Map{{"k", "key"}, {"a", "all"}, {"c", "all"}}), headers[Media::KEY]);
    // Nothing was configured for audio segments alone, so they get just the shared headers.
    EXPECT_EQ((Map{{"a", "all"}, {"c", "all"}}), headers[Media::AUDIO_SEGMENT]);
    // The three kinds checked above are the whole result; no entry may be made for another kind.
    EXPECT_EQ(3u, headers.size());
}

TEST(QvxClientConfigDelegate, AnswersWhatItWasMadeWith) {
    lyrant::TrackConfig tracks;
    // Only the first track's values are set, the third being maxBufferTimeMs. The 750 expected for
    // the second track below is therefore the default that TrackConfig brings along.
    tracks.first = {100, 200, 300};
    QvxClientConfigDelegate delegate("/var/tmp/music", nullptr, tracks, false);
    const lyrant::ClientConfigDelegate &engine = delegate;
    EXPECT_EQ("/var/tmp/music", engine.getTempDir());
    EXPECT_EQ(nullptr, engine.getCustomDecoderFactory());
    EXPECT_FALSE(engine.useDemuxAudioFetcher());
    auto copy = engine.getTrackConfig();
    EXPECT_EQ(300, copy.first.maxBufferTimeMs);
    EXPECT_EQ(750, copy.second.maxBufferTimeMs);
    // copy is a value of its own, so changing it must not alter what the delegate answers next.
    copy.first.maxBufferTimeMs = 1;
    EXPECT_EQ(300, engine.getTrackConfig().first.maxBufferTimeMs);
    EXPECT_TRUE(QvxClientConfigDelegate("/tmp", nullptr, tracks, true).useDemuxAudioFetcher());
}

}  // namespace
