// The volume model: steps, modes, mute, ducking and the six stream volumes.
#include "VolumeModel.h"

#include "RecordingMixer.h"

#include "mipc.h"
#include "port/testing/log_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace audioctrl;
using port::testing::LogCapture;

class RecordingEvents : public EventSender {
public:
    struct Event {
        std::string name;
        std::vector<int> ints;
        std::vector<std::string> texts;
    };
    std::vector<Event> events;
    int result = 0;
    int send(const char *name, const std::vector<EventParam> &params) override {
        Event e{name, {}, {}};
        for (const EventParam &p : params) {
            if (p.isText) {
                e.texts.push_back(p.text);
            } else {
                e.ints.push_back(p.number);
            }
        }
        events.push_back(e);
        return result;
    }
};

// Curve entries that tell device, curve and step apart.
int entry(int device, int kind, int step) {
    return 1000 * device + 100 * kind + step;
}

class VolumeModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedMask_ = g_kiln42_log_mask;
        g_kiln42_log_mask |= MIPC_LOG_DEBUG;
        VolumeCurves curves;
        for (int d = 0; d < kDeviceCount; ++d)
            for (int k = 0; k < kCurveCount; ++k)
                for (int s = 0; s < kCurveSteps; ++s) curves.curves[d][k][s] = entry(d, k, s);
        model_.setCurves(curves);
        LoadedVolumes start;
        start.mode = kModeMusic;
        model_.load(start);  // main 40, alarm 60, TTS 40, "Music", not muted
    }
    void TearDown() override { g_kiln42_log_mask = savedMask_; }
    std::array<int, kStreamCount> streams() {
        model_.updateVolumes();
        return mixer_.lastStreams();
    }
    uint32_t savedMask_ = 0;
    LogCapture log_;
    soundctltest::RecordingMixer mixer_;
    RecordingEvents events_;
    std::vector<int> aspTold_;
    VolumeModel model_{mixer_, events_, [this](int v) {
                           aspTold_.push_back(v);
                           return 0;
                       }};
};

TEST(VolumeStep, MapsVolumesToCurveSteps) {
    const std::pair<int, int> cases[] = {{0, 0},  {1, 1},  {3, 1},  {6, 1},   {7, 2},   {9, 2},  {10, 3},
                                         {12, 3}, {13, 4}, {16, 4}, {50, 15}, {99, 29}, {100, 30}, {-5, 0}};
    for (const auto &c : cases) EXPECT_EQ(c.second, volumeStep(c.first)) << c.first;
}

TEST(ModeTable, NamesAndLookups) {
    EXPECT_EQ(0, modeStr2Int("Default"));
    EXPECT_EQ(10, modeStr2Int("AlrmWithMedia"));
    EXPECT_EQ(11, modeStr2Int("Silent"));
    EXPECT_EQ(-1, modeStr2Int("silent"));
    EXPECT_EQ(-1, modeStr2Int(""));
    EXPECT_EQ(kControlAlarm, controlModeOf(6));
    EXPECT_EQ(kControlMain, controlModeOf(8));
}

TEST_F(VolumeModelTest, MainFiftyInMusicOnTheSpeaker) {
    model_.setSpecificVolume(kControlMain, 50, 3);
    const auto v = streams();
    EXPECT_EQ(entry(0, kCurveMusic, 15), v[kStreamMusic]);
    EXPECT_EQ(entry(0, kCurveMusic, 15), v[kStreamLineIn]);
    EXPECT_EQ(entry(0, kCurveVoip, 15), v[kStreamVoip]);
    EXPECT_EQ(entry(0, kCurveTts, 15), v[kStreamEarcon]);
    EXPECT_EQ(entry(0, kCurveTts, 12), v[kStreamTts]);      // TTS 40
    EXPECT_EQ(entry(0, kCurveAlarm, 18), v[kStreamAlarm]);  // alarm 60
    // All six, in table order, each with the speaker volume.
    ASSERT_EQ(6u, mixer_.streams().size());
    const char *names[] = {"Music", "TTS", "Earcon", "Voip", "Alarm", "LineIn"};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(names[i], mixer_.streams()[i].stream);
        EXPECT_EQ(100, mixer_.streams()[i].speaker);
    }
    EXPECT_EQ(std::vector<int>{50}, aspTold_);
    EXPECT_TRUE(model_.mainChanged());
    EXPECT_EQ(3, model_.lastSource());
}

TEST_F(VolumeModelTest, OutputDeviceSelectsTheCurveSet) {
    const std::pair<const char *, int> cases[] = {{"SPEAKER##", 0}, {"AUX##", 1}, {"BT##", 2}, {"HDMI", 0}, {"", 0}};
    for (const auto &c : cases) {
        model_.setOutputDevice(c.first);
        EXPECT_EQ(entry(c.second, kCurveMusic, 12), streams()[kStreamMusic]) << c.first;
    }
}

TEST_F(VolumeModelTest, MusicAndLineInFlags) {
    model_.setDuckLevel(kStreamLineIn, 10);  // line-in below music
    streams();
    const auto sent = mixer_.streams();
    EXPECT_FALSE(sent[0].flag);  // Music above LineIn
    EXPECT_TRUE(sent[5].flag);
    EXPECT_FALSE(sent[1].flag || sent[2].flag || sent[3].flag || sent[4].flag);
    model_.setDuckLevel(kStreamLineIn, -1);
    streams();
    EXPECT_TRUE(mixer_.streams()[6].flag);    // equal: Music flagged
    EXPECT_FALSE(mixer_.streams()[11].flag);  // LineIn not
}

TEST_F(VolumeModelTest, DuckLevelsAreClampedBelowTheMainVolume) {
    struct Case {
        int stream, level, main;
        int expectedStream, expectedKind, expectedStep, storedLevel;
    };
    const Case cases[] = {
        {kStreamMusic, 30, 20, kStreamMusic, kCurveMusic, 0, 0},
        {kStreamMusic, 10, 20, kStreamMusic, kCurveMusic, 3, 10},
        {kStreamEarcon, 10, 20, kStreamEarcon, kCurveTts, 3, 10},
        {kStreamLineIn, 13, 50, kStreamLineIn, kCurveMusic, 4, 13},
        {kStreamMusic, -7, 50, kStreamMusic, kCurveMusic, 15, -1},  // not ducked
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stream * 100 + c.level);
        model_.setDuckLevel(kStreamMusic, -1);
        model_.setDuckLevel(kStreamEarcon, -1);
        model_.setDuckLevel(kStreamLineIn, -1);
        model_.setSpecificVolume(kControlMain, c.main, 3);
        if (c.level != -7) model_.setDuckLevel(c.stream, c.level);
        EXPECT_EQ(entry(0, c.expectedKind, c.expectedStep), streams()[c.expectedStream]);
        const DuckLevels d = model_.duckLevels();
        const int stored = c.stream == kStreamMusic ? d.music : c.stream == kStreamEarcon ? d.earcon : d.lineIn;
        EXPECT_EQ(c.storedLevel, stored);
    }
}

TEST_F(VolumeModelTest, DuckingSoundsAStreamTheModeSilenced) {
    model_.modeChange(kModeSilent);  // mask 0 ... and mutes
    model_.setMuteState(0, 3, true);
    model_.modeChange(4);  // "EarconOverZero": music silenced by the mask
    model_.setDuckLevel(kStreamMusic, 10);
    EXPECT_EQ(entry(0, kCurveMusic, 3), streams()[kStreamMusic]);
}

TEST_F(VolumeModelTest, MuteSilencesAllButTheOverMuteModes) {
    model_.setMuteState(1, 3, false);
    EXPECT_TRUE(model_.muted());
    EXPECT_EQ(kModeSilent, model_.mode());
    EXPECT_EQ((std::array<int, 6>{0, 0, 0, 0, 0, 0}), streams());
    ASSERT_FALSE(events_.events.empty());
    EXPECT_EQ("MuteChanged", events_.events.back().name);
    EXPECT_EQ((std::vector<int>{1, 40}), events_.events.back().ints);

    model_.modeChange(9);  // "Alarm": control mode alarm, allowed while muted
    EXPECT_EQ(9, model_.mode());
    const auto v = streams();
    EXPECT_EQ(entry(0, kCurveAlarm, 18), v[kStreamAlarm]);
    EXPECT_NE(0, v[kStreamMusic]);
}

TEST_F(VolumeModelTest, UnmuteRaisesAZeroVolumeUnlessQuiet) {
    for (bool quiet : {false, true}) {
        SCOPED_TRACE(quiet);
        model_.setSpecificVolume(kControlMain, 0, 3);
        model_.setMuteState(1, 3, false);
        model_.setMuteState(0, 3, quiet);
        EXPECT_FALSE(model_.muted());
        EXPECT_EQ(kModeMusic, model_.mode());
        EXPECT_EQ(quiet ? 0 : 25, model_.mainVolume());
        EXPECT_EQ("MuteChanged", events_.events.back().name);
        EXPECT_EQ(0, events_.events.back().ints[0]);
    }
}

TEST_F(VolumeModelTest, ModeWrittenWhileMutedIsSavedForUnmute) {
    model_.setMuteState(1, 3, false);
    log_.clear();
    model_.modeChange(kModeMusic);
    EXPECT_EQ(kModeSilent, model_.mode());
    EXPECT_EQ(kModeMusic, model_.savedMode());
    EXPECT_TRUE(log_.contains("D AudioCtrl:modeChange:newMode=11:ignoring change to 1 while muted")) << log_.dump();
    model_.modeChange(7);  // "Wakeword"
    EXPECT_EQ(7, model_.savedMode());
    model_.setMuteState(0, 3, false);
    EXPECT_EQ(7, model_.mode());
}

TEST_F(VolumeModelTest, MainChangeInOverZeroModesAttenuatesFirst) {
    for (int mode : {2, 4}) {
        model_.modeChange(mode);
        ASSERT_EQ(mode, model_.mode());
        model_.setSpecificVolume(kControlMain, 33, 1);
        EXPECT_EQ(8, model_.mode()) << mode;
    }
    model_.modeChange(2);
    const auto v = streams();
    EXPECT_EQ(25, v[kStreamTts]);
    EXPECT_EQ(25, v[kStreamEarcon]);
    EXPECT_EQ(0, v[kStreamMusic]);
}

TEST_F(VolumeModelTest, AlarmVolumeBySource) {
    model_.setSpecificVolume(kControlAlarm, 35, 3);
    EXPECT_EQ(35, model_.alarmVolume());
    EXPECT_EQ(35, model_.tempAlarmVolume());
    EXPECT_TRUE(model_.alarmChanged() && model_.tempAlarmChanged());
    model_.setSpecificVolume(kControlAlarm, 80, 6);  // temporary
    EXPECT_EQ(35, model_.alarmVolume());
    EXPECT_EQ(80, model_.tempAlarmVolume());
    const std::pair<int, int> reads[] = {{0, 80}, {1, 80}, {2, 35}, {3, 35}, {4, 0}, {5, 0}, {6, 0}};
    for (const auto &r : reads) EXPECT_EQ(r.second, model_.getSpecificVolume(kControlAlarm, r.first)) << r.first;
    model_.resetTemporaryAlarm();
    EXPECT_EQ(35, model_.tempAlarmVolume());
    model_.setSpecificVolume(kControlAlarm, 150, 2);
    EXPECT_EQ(100, model_.alarmVolume());
}

TEST_F(VolumeModelTest, AlarmWithMediaLiftsTheAlarmToTheMainVolume) {
    model_.setSpecificVolume(kControlMain, 90, 3);
    model_.modeChange(10);  // "AlrmWithMedia"
    EXPECT_EQ(90, model_.tempAlarmVolume());
    EXPECT_EQ(60, model_.alarmVolume());
}

TEST_F(VolumeModelTest, DefaultResolvesToTheBaseMediaMode) {
    model_.modeChange(7);
    model_.modeChange(kModeDefault);
    EXPECT_EQ(kModeMusic, model_.mode());
}

TEST_F(VolumeModelTest, BadModesAndControlModesChangeNothing) {
    model_.modeChange(12);
    model_.modeChange(-1);
    EXPECT_EQ(kModeMusic, model_.mode());
    EXPECT_TRUE(log_.contains("W AudioCtrl:modeChange:invalid newMode=12:"));
    model_.setSpecificVolume(5, 10, 3);
    EXPECT_TRUE(log_.contains("E AudioCtrl:setCurrentVolumeFailed:reason=invalidControlMode,mode=5:"));
    EXPECT_EQ(0, model_.getSpecificVolume(9, 3));
    EXPECT_TRUE(log_.contains("E AudioCtrl:getCurrentVolumeFailed:reason=invalidControlMode,mode=9:"));
    EXPECT_EQ(40, model_.mainVolume());
}

TEST_F(VolumeModelTest, SignalProcessingIsToldOnChangeOrUntilItHeard) {
    int status = 5;
    VolumeModel model(mixer_, events_, [&](int v) {
        aspTold_.push_back(v);
        return status;
    });
    model.load(LoadedVolumes{});
    model.setSpecificVolume(kControlMain, 40, 3);  // same value, never told: tells (fails)
    model.setSpecificVolume(kControlMain, 40, 3);  // still not told: tries again
    status = 0;
    model.setSpecificVolume(kControlMain, 40, 3);
    model.setSpecificVolume(kControlMain, 40, 3);  // told and unchanged: skipped
    model.setSpecificVolume(kControlMain, 41, 3);
    EXPECT_EQ((std::vector<int>{40, 40, 40, 41}), aspTold_);
}

TEST_F(VolumeModelTest, FailedMuteEventsAreLogged) {
    events_.result = kEventNotCreated;
    model_.changeMute(true, 3);
    EXPECT_TRUE(log_.contains("E AudioCtrl:changeMute:reason=MipcNewEventFailed,status=0:"));
    events_.result = 3;
    model_.changeMute(false, 3);
    EXPECT_TRUE(log_.contains("E AudioCtrl:changeMute:reason=MipcSendEventFailed,status="));
    EXPECT_FALSE(model_.muted());
}

TEST_F(VolumeModelTest, TtsCurveLookup) {
    EXPECT_EQ(entry(0, kCurveTts, 15), model_.getTTSVolume(50));
    EXPECT_EQ(0, model_.getTTSVolume(101));
    EXPECT_EQ(entry(0, kCurveTts, 0), model_.getTTSVolume(0));
}

// The names of the events sent since `from`.
std::vector<std::string> namesSince(const RecordingEvents &events, size_t from) {
    std::vector<std::string> names;
    for (size_t i = from; i < events.events.size(); ++i) names.push_back(events.events[i].name);
    return names;
}

class VolumeEventsTest : public VolumeModelTest {
protected:
    void SetUp() override {
        VolumeModelTest::SetUp();
        model_.setClock(clock_);
    }
    // One batch: stream volumes, then the events.
    std::vector<std::string> batch() {
        const size_t from = events_.events.size();
        model_.updateVolumes();
        model_.sendUpdates(false);
        return namesSince(events_, from);
    }
    const RecordingEvents::Event &last(const std::string &name) {
        for (auto it = events_.events.rbegin(); it != events_.events.rend(); ++it)
            if (it->name == name) return *it;
        static RecordingEvents::Event none;
        ADD_FAILURE() << "no " << name;
        return none;
    }
    std::shared_ptr<corvane::util::ManualTaskClock> clock_ = std::make_shared<corvane::util::ManualTaskClock>();
};

TEST_F(VolumeEventsTest, StartReportsEverything) {
    model_.updateVolumes();
    model_.sendUpdates(true);
    const std::vector<std::string> expected = {"MainVolumeChanged", "DebouncedMainVolumeChanged", "AlarmVolumeChanged",
                                               "TTSVolumeChanged",  "MuteChanged",                "MusicAudibleChanged"};
    EXPECT_EQ(expected, namesSince(events_, 0));
    EXPECT_EQ((std::vector<int>{40, 0}), last("MainVolumeChanged").ints);
    EXPECT_EQ(std::vector<int>{60}, last("AlarmVolumeChanged").ints);
    EXPECT_EQ(std::vector<int>{40}, last("TTSVolumeChanged").ints);
    EXPECT_EQ((std::vector<int>{0, 40}), last("MuteChanged").ints);
    EXPECT_EQ(std::vector<int>{1}, last("MusicAudibleChanged").ints);
    EXPECT_FALSE(model_.debounceArmed());
    // A batch without changes sends nothing.
    EXPECT_TRUE(batch().empty());
}

TEST_F(VolumeEventsTest, MainVolumeReportsAreDebounced) {
    model_.updateVolumes();
    model_.sendUpdates(true);
    // Within 2 s of the first report: only the plain event, the timer armed for 1 s.
    clock_->advance(std::chrono::milliseconds(500));
    model_.setSpecificVolume(kControlMain, 45, 3);
    EXPECT_EQ(std::vector<std::string>{"MainVolumeChanged"}, batch());
    EXPECT_TRUE(model_.debounceArmed());
    EXPECT_EQ(clock_->now() + std::chrono::seconds(1), model_.debounceDeadline());
    // More than 2 s later: both, the timer cancelled.
    clock_->advance(std::chrono::milliseconds(2001));
    model_.setSpecificVolume(kControlMain, 50, 2);
    EXPECT_EQ((std::vector<std::string>{"MainVolumeChanged", "DebouncedMainVolumeChanged"}), batch());
    EXPECT_EQ((std::vector<int>{50, 2}), last("DebouncedMainVolumeChanged").ints);
    EXPECT_FALSE(model_.debounceArmed());
    // One second after that: the plain one only.
    clock_->advance(std::chrono::seconds(1));
    model_.setSpecificVolume(kControlMain, 55, 3);
    EXPECT_EQ(std::vector<std::string>{"MainVolumeChanged"}, batch());
    EXPECT_TRUE(model_.debounceArmed());
    // Exactly 2 s after the last debounced report is not yet more than 2 s.
    clock_->advance(std::chrono::seconds(1));
    model_.setSpecificVolume(kControlMain, 56, 3);
    EXPECT_EQ(std::vector<std::string>{"MainVolumeChanged"}, batch());
}

TEST_F(VolumeEventsTest, RemoteChangesCarryTheOrigin) {
    model_.setSpecificVolume(kControlMain, 22, 4);
    batch();
    const auto &event = last("MainVolumeChanged");
    EXPECT_EQ((std::vector<int>{22, 4}), event.ints);
    EXPECT_EQ(std::vector<std::string>{""}, event.texts);
}

TEST_F(VolumeEventsTest, AlarmAndTtsChangesAreReportedOnce) {
    model_.setSpecificVolume(kControlAlarm, 70, 6);  // temporary
    model_.setSpecificVolume(kControlTts, 15, 3);
    EXPECT_EQ((std::vector<std::string>{"AlarmVolumeChanged", "TTSVolumeChanged"}), batch());
    EXPECT_EQ(std::vector<int>{70}, last("AlarmVolumeChanged").ints);
    EXPECT_EQ(std::vector<int>{15}, last("TTSVolumeChanged").ints);
    EXPECT_TRUE(batch().empty());
}

TEST_F(VolumeEventsTest, MusicAudibleFollowsMuteAndZeroVolume) {
    model_.setMuteState(1, 3, false);
    EXPECT_EQ((std::vector<std::string>{"MusicAudibleChanged"}), batch());
    EXPECT_EQ(std::vector<int>{0}, last("MusicAudibleChanged").ints);
    model_.setMuteState(0, 3, false);
    EXPECT_EQ((std::vector<std::string>{"MusicAudibleChanged"}), batch());
    EXPECT_EQ(std::vector<int>{1}, last("MusicAudibleChanged").ints);
    model_.setSpecificVolume(kControlMain, 0, 3);
    EXPECT_EQ((std::vector<std::string>{"MainVolumeChanged", "MusicAudibleChanged"}), batch());
    EXPECT_EQ(std::vector<int>{0}, last("MusicAudibleChanged").ints);
}

TEST_F(VolumeEventsTest, FailedSendsAreLoggedWithTheirStatuses) {
    events_.result = 4;
    model_.setSpecificVolume(kControlTts, 10, 3);
    batch();
    EXPECT_TRUE(log_.contains("E AudioCtrl:sendUpdates:MipcSendEventFailed,status=4:")) << log_.dump();
    EXPECT_EQ(10, model_.ttsVolume());
}

}  // namespace
