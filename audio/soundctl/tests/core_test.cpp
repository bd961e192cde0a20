// The plug-in's command queue and main loop: batching per cycle, cycle
// timing on a manual clock, the command table's mixer calls, bad items and
// teardown.
#include "soundctl/AudioCtrl.h"

#include "RecordingMixer.h"

#include "mipc.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"

#include <cutils/properties.h>
#include <gtest/gtest.h>

#include <cstring>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace {

using audioctrl::AudioCtrl;
using audioctrl::tWorkItem;
using port::testing::eventually;
using port::testing::LogCapture;
using soundctltest::RecordingMixer;

// Drives AudioCtrl directly, with a null bus handle, a recording mixer and a clock that moves only
// when a test moves it. The debug log is how tests learn where the main loop is, so most waits
// here look for one of its lines before touching the clock.
class AudioCtrlCore : public ::testing::Test {
protected:
    // The mask, the directory and the clock must be in place before AudioCtrlInit, which starts
    // the threads. Tests may begin once the main thread has reported ready.
    void SetUp() override {
        savedMask_ = g_kiln42_log_mask;
        g_kiln42_log_mask |= MIPC_LOG_DEBUG;
        root_.makeDir("/data/mixer_meta");
        ctrl_.setClock(clock_);
        ASSERT_EQ(0, ctrl_.AudioCtrlInit(nullptr, mixer_));
        ASSERT_TRUE(log_.waitFor("I AudioCtrl:mainThread:Ready:"));
    }
    // The threads end before the global mask is restored. Tests that have already called
    // AudioCtrlDeInit are fine, since a repeated call does nothing.
    void TearDown() override {
        ctrl_.AudioCtrlDeInit();
        g_kiln42_log_mask = savedMask_;
    }
    // Waits until the mixer has seen `n` calls in all.
    bool waitCalls(size_t n) {
        // The count runs from the start of the service and includes the speaker volume set there,
        // so waitCalls(1) means that the start is over and one further item with one call needs
        // waitCalls(2).
        return eventually([&] { return mixer_->count() >= n; });
    }
    // Runs one cycle with `item` and lets its 100 ms sleep pass.
    std::vector<std::string> runOne(const tWorkItem &item) {
        // Both counts are taken before the push, or a fast main thread could finish the cycle
        // unnoticed. Calls still outstanding from earlier work would end up in the result, so
        // tests wait for the start's call first.
        const size_t before = mixer_->count();
        const size_t sleeps = log_.count("D AudioCtrl:sleepForMs:");
        ctrl_.pushWork(item);
        // The sleep's end is fixed once its line is written.
        EXPECT_TRUE(eventually([&] { return log_.count("D AudioCtrl:sleepForMs:") > sleeps; })) << log_.dump();
        // A full cycle is enough to end the sleep, which can be at most that long, so the loop is
        // free again for the next item.
        clock_->advance(std::chrono::milliseconds(AudioCtrl::kCycleMs));
        auto all = mixer_->calls();
        return std::vector<std::string>(all.begin() + static_cast<long>(before), all.end());
    }

    uint32_t savedMask_ = 0;
    port::testing::TempRoot root_{"sctl"};
    LogCapture log_;
    std::shared_ptr<corvane::util::ManualTaskClock> clock_ = std::make_shared<corvane::util::ManualTaskClock>();
    std::shared_ptr<RecordingMixer> mixer_ = std::make_shared<RecordingMixer>();
    // Declared last so that it is destroyed first, while the mixer, clock, log and temporary root
    // its threads use still exist.
    AudioCtrl ctrl_;
};

TEST_F(AudioCtrlCore, StartSetsTheFixedSpeakerVolume) {
    ASSERT_TRUE(waitCalls(1));
    EXPECT_EQ("setSpeakerVolume 100", mixer_->calls().front());
}

// The exit lines are checked without waiting, so AudioCtrlDeInit may return only after each of the
// three threads has written its own.
TEST_F(AudioCtrlCore, TeardownEndsEveryThread) {
    ctrl_.AudioCtrlDeInit();
    for (const char *line : {"W AudioCtrl:mainThread:Exiting!!!:", "I AudioCtrl:ascendAlarmVolumeThread:Exit:",
                             "I AudioCtrl:delayedWorkThread:exiting:"}) {
        EXPECT_TRUE(log_.contains(line)) << line;
    }
    ctrl_.AudioCtrlDeInit();  // a second teardown has nothing left to do
}

// The first item makes the loop sleep; the five pushed meanwhile must wait and then run together,
// in the order they were queued. The count goes from 2 (start and first item) straight to 7 after
// a single advance.
TEST_F(AudioCtrlCore, WorkArrivingDuringTheSleepIsOneBatch) {
    ASSERT_TRUE(waitCalls(1));
    ctrl_.pushWork(tWorkItem(audioctrl::kCmdPwrSuspend, audioctrl::kSourceMipc, 0));
    ASSERT_TRUE(waitCalls(2));
    ASSERT_TRUE(log_.waitFor("D AudioCtrl:sleepForMs:100:")) << log_.dump();
    for (int value = 1; value <= 5; ++value) {
        ctrl_.pushWork(tWorkItem(audioctrl::kCmdPwrSuspend, audioctrl::kSourceMipc, value));
    }
    // The clock stands still: nothing of the five runs before the sleep ends.
    EXPECT_EQ(2u, mixer_->count());
    clock_->advance(std::chrono::milliseconds(AudioCtrl::kCycleMs));
    ASSERT_TRUE(waitCalls(7));
    ASSERT_TRUE(eventually([&] { return log_.count("mainThread LoopDone=") == 2; })) << log_.dump();
    // Two starts for six items show that the five shared one cycle.
    EXPECT_EQ(2u, log_.count("D AudioCtrl:mainThread Start="));
    const std::vector<std::string> expected = {"setSpeakerVolume 100", "setA2dpSinkState 0", "setA2dpSinkState 1",
                                               "setA2dpSinkState 2",   "setA2dpSinkState 3", "setA2dpSinkState 4",
                                               "setA2dpSinkState 5"};
    EXPECT_EQ(expected, mixer_->calls());
}

// The time a batch takes is simulated by moving the clock from inside the mixer call. A batch of
// 30 ms leaves a sleep of 70, while one of 100 or 150 ms has used up its cycle and the loop goes
// on at once.
TEST_F(AudioCtrlCore, ACycleSleepsWhatIsLeftOfItsHundredMilliseconds) {
    struct Case {
        int takesMs;
        const char *loopDone;
        const char *sleep;  // null: no sleep at all
    };
    const Case cases[] = {
        {30, "LoopDone=30 ", "D AudioCtrl:sleepForMs:70:"},
        {150, "LoopDone=150 ", nullptr},
        {100, "LoopDone=100 ", nullptr},
        {0, "LoopDone=0 ", "D AudioCtrl:sleepForMs:100:"},
    };
    ASSERT_TRUE(waitCalls(1));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.takesMs);
        // Cleared for each case, so that the waits and the count of sleeps below cannot match
        // lines of an earlier one.
        log_.clear();
        mixer_->onCall = [this, ms = c.takesMs] { clock_->advance(std::chrono::milliseconds(ms)); };
        ctrl_.pushWork(tWorkItem(audioctrl::kCmdBtSco, audioctrl::kSourceMipc, c.takesMs));
        ASSERT_TRUE(log_.waitFor(c.loopDone)) << log_.dump();
        // The LoopDone line has been seen, so the batch's mixer calls are over; without the hook,
        // later calls take no time on the clock.
        mixer_->onCall = nullptr;
        if (c.sleep != nullptr) {
            ASSERT_TRUE(log_.waitFor(c.sleep)) << log_.dump();
            clock_->advance(std::chrono::milliseconds(AudioCtrl::kCycleMs));
        } else {
            // The next item runs without the clock moving: there was no sleep.
            ctrl_.pushWork(tWorkItem(audioctrl::kCmdAttn, audioctrl::kSourceMipc, 0));
            // (a sleep would hold it until the clock moved).
            ASSERT_TRUE(log_.waitFor("RxCmd=Attn")) << log_.dump();
            ASSERT_TRUE(log_.waitFor("D AudioCtrl:sleepForMs:100:"));
            // The one sleep belongs to the Attn item, whose batch took 0 ms; a second line would
            // mean that the long batch had slept too.
            EXPECT_EQ(1u, log_.count("D AudioCtrl:sleepForMs:")) << log_.dump();
            clock_->advance(std::chrono::milliseconds(AudioCtrl::kCycleMs));
        }
    }
}

// Each item is run in its own cycle and compared with the complete list of calls it caused, so an
// extra call fails the case as much as a wrong one.
TEST_F(AudioCtrlCore, CommandsReachTheMixer) {
    struct Case {
        int command;
        int value;
        const char *text;
        const char *call;
    };
    const Case cases[] = {
        {audioctrl::kCmdPwrSuspend, 3, nullptr, "setA2dpSinkState 3"},
        {audioctrl::kCmdLineOut, 1, nullptr, "enableLineOut 1"},
        {audioctrl::kCmdHostTextA, 0, "alpha", "hostTextOperationA alpha"},
        {audioctrl::kCmdHostTextB, 0, "beta", "hostTextOperationB beta"},
        {audioctrl::kCmdBtSco, 2, nullptr, "setBtScoState 2"},
        {audioctrl::kCmdSilenceMic, 1, nullptr, "silenceMic 1"},
        {audioctrl::kCmdHostValueA, 7, nullptr, "hostValueOperationA 7"},
        {audioctrl::kCmdHostValueC, 8, nullptr, "hostValueOperationC 8"},
        {audioctrl::kCmdUnpairBt, 0, nullptr, "unpairBt"},
        {audioctrl::kCmdHostValueB, 9, nullptr, "hostValueOperationB 9"},
        {audioctrl::kCmdUserEffect, 0, "eq:bass=3", "userEffect eq:bass=3 1"},
        {audioctrl::kCmdOxaRole, 2, nullptr, "setOxaPlaybackRole 2"},
        // A text command queued without text hands the mixer an empty one.
        {audioctrl::kCmdHostTextA, 0, nullptr, "hostTextOperationA "},
    };
    ASSERT_TRUE(waitCalls(1));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.call);
        const auto calls = runOne(tWorkItem(c.command, audioctrl::kSourceMipc, c.value, c.text));
        EXPECT_EQ(std::vector<std::string>{c.call}, calls);
    }
    // The log is not cleared between cases, so this one check covers the whole table.
    EXPECT_FALSE(log_.contains("failed to"));
}

// A negative result is only logged: the loop carries on, as the second item shows by being handled
// while the mixer still fails.
TEST_F(AudioCtrlCore, FailedMixerCallsAreLoggedWhereTheyReport) {
    ASSERT_TRUE(waitCalls(1));
    mixer_->result = -5;
    runOne(tWorkItem(audioctrl::kCmdUserEffect, audioctrl::kSourceMipc, 0, "eq"));
    EXPECT_TRUE(log_.contains("W AudioCtrl:UserEffect:failed to control user effect:"));
    runOne(tWorkItem(audioctrl::kCmdOxaRole, audioctrl::kSourceMipc, 4));
    EXPECT_TRUE(log_.contains("W AudioCtrl:SetOxaPlaybackRole:failed to set OXA playback role:"));
}

// Items whose command or source is out of range are dropped with a warning. Numbers inside the
// range that have no handler get an error line instead. In both cases the mixer is left alone and
// the cycle still ends in its sleep, which runOne waits for.
TEST_F(AudioCtrlCore, BadItemsAreDroppedAndUnhandledOnesLogged) {
    struct Case {
        int command;
        int source;
        const char *line;
    };
    const Case cases[] = {
        {1, 7, "W AudioCtrl:handleCmd:Out of range: cmd type 1 src 7:"},
        {39, 3, "W AudioCtrl:handleCmd:Out of range: cmd type 39 src 3:"},
        {-1, 3, "W AudioCtrl:handleCmd:Out of range: cmd type -1 src 3:"},
        {12, -1, "W AudioCtrl:handleCmd:Out of range: cmd type 12 src -1:"},
        {11, 3, "E AudioCtrl:handleCmd:unknownType=11:"},
        {25, 3, "E AudioCtrl:handleCmd:unknownType=25:"},
        {28, 3, "E AudioCtrl:handleCmd:unknownType=28:"},
    };
    ASSERT_TRUE(waitCalls(1));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        // The cast lets the table carry sources such as 7 and -1 that are outside the accepted
        // range.
        tWorkItem item(c.command, static_cast<audioctrl::volSource>(c.source), 5);
        EXPECT_TRUE(runOne(item).empty());
        EXPECT_TRUE(log_.contains(c.line)) << log_.dump();
    }
    // Commands 39 and -1 came with the same source and value, so a count of exactly 2 also shows
    // that they were dropped before this line is written. Command 11 is missing from it because it
    // has a name, StreamEnd.
    EXPECT_EQ(2u, log_.count("RxCmd=UnknownCmd,src=Mipc, value=5:"));  // 25 and 28 were received
    EXPECT_TRUE(log_.contains("D AudioCtrl:handleCmd:RxCmd=StreamEnd,src=Mipc, value=5:"));
}

// The names in the log come from a lookup separate from the handling: kCmdHostValueA prints as
// UnknownCmd although it does reach the mixer. An unknown name here therefore does not mean a
// rejected item.
TEST_F(AudioCtrlCore, DebugLinesNameCommandAndSource) {
    ASSERT_TRUE(waitCalls(1));
    runOne(tWorkItem(audioctrl::kCmdAttn, audioctrl::kSourceRing, 1));
    runOne(tWorkItem(audioctrl::kCmdRstAlarm, audioctrl::kSourceAlarmRamp, 2));
    runOne(tWorkItem(audioctrl::kCmdPwrSuspend, audioctrl::kSourceTemporary, 3));
    runOne(tWorkItem(audioctrl::kCmdHostValueA, audioctrl::kSourceAGui, 4));
    for (const char *line : {"D AudioCtrl:handleCmd:RxCmd=Attn,src=Ring, value=1:",
                             "D AudioCtrl:handleCmd:RxCmd=RstAlarm,src=AlarmVolumeRampMode, value=2:",
                             "D AudioCtrl:handleCmd:RxCmd=PwrSuspend,src=UnknownSrc, value=3:",
                             "D AudioCtrl:handleCmd:RxCmd=UnknownCmd,src=A_GUI, value=4:"}) {
        EXPECT_TRUE(log_.contains(line)) << line << "\n" << log_.dump();
    }
}

// The steps build on each other, and -1 stands for "not ducked". Line-in ducked to 20 does not set
// the flag by itself; music or earcon does. Music at 40 is not below the main volume of 40, so it
// ducks to 0, and the flag clears only when both music and earcon are back at -1.
TEST_F(AudioCtrlCore, DuckLevelsAndTheDuckedFlag) {
    struct Case {
        int command;
        int level;
        int music, earcon, lineIn;
        bool ducked;
    };
    const Case steps[] = {
        // The main volume starts at 40; a level at or above it ducks to 0.
        {audioctrl::kCmdDuckLineIn, 20, -1, -1, 20, false},
        {audioctrl::kCmdDuckMusic, 30, 30, -1, 20, true},
        {audioctrl::kCmdDuckEarcon, 10, 30, 10, 20, true},
        {audioctrl::kCmdDuckMusic, 40, 0, 10, 20, true},
        {audioctrl::kCmdDuckMusic, -1, -1, 10, 20, true},
        {audioctrl::kCmdDuckEarcon, -1, -1, -1, 20, false},
    };
    ASSERT_TRUE(waitCalls(1));
    for (const Case &s : steps) {
        SCOPED_TRACE(s.command * 1000 + s.level);
        runOne(tWorkItem(s.command, audioctrl::kSourceMipc, s.level));
        EXPECT_EQ(s.music, ctrl_.musicDuckLevel());
        EXPECT_EQ(s.earcon, ctrl_.earconDuckLevel());
        EXPECT_EQ(s.lineIn, ctrl_.lineInDuckLevel());
        EXPECT_EQ(s.ducked, ctrl_.someStreamDucked());
    }
}

// These calls go straight to the mixer without passing through the queue, so the list can be
// compared at once and the clock need not move. Unducking is sent as a duck to 100. The id
// 4000000000 is above the largest signed 32-bit value, so it would show up wrong if treated as
// signed.
TEST_F(AudioCtrlCore, FocusHostOperationsDriveTheMixer) {
    ASSERT_TRUE(waitCalls(1));
    ctrl_.duckVolume(41, 7u, 30);
    ctrl_.unduckVolume(41, 7u);
    ctrl_.pauseStream(42, 4000000000u);
    ctrl_.resumeStream(42, 4000000000u);
    const std::vector<std::string> expected = {"setSpeakerVolume 100", "duckFocusStream 41 7 30",
                                               "duckFocusStream 41 7 100", "pauseFocusStream 42 4000000000",
                                               "resumeFocusStream 42 4000000000"};
    EXPECT_EQ(expected, mixer_->calls());
}

// Recording is allowed by default. The change takes effect before the call returns, both in the
// getter and at the mixer.
TEST_F(AudioCtrlCore, AllowMicIsPassedOnAndRemembered) {
    ASSERT_TRUE(waitCalls(1));
    EXPECT_TRUE(ctrl_.allowMic());
    ctrl_.AllowMicRecording(false);
    EXPECT_FALSE(ctrl_.allowMic());
    EXPECT_EQ("allowMicRecording 0", mixer_->calls().back());
}

// Teardown has to wake the loop from a sleep that the clock would never end. The items 10, 11 and
// 12 wait in the queue at that moment and must not reach the mixer; only the item handled before
// the sleep does.
TEST_F(AudioCtrlCore, TeardownDiscardsQueuedWork) {
    ASSERT_TRUE(waitCalls(1));
    // The clock stands still: the main thread sleeps after this item until teardown.
    ctrl_.pushWork(tWorkItem(audioctrl::kCmdBtSco, audioctrl::kSourceMipc, 1));
    ASSERT_TRUE(log_.waitFor("D AudioCtrl:sleepForMs:100:"));
    for (int i = 0; i < 3; ++i) ctrl_.pushWork(tWorkItem(audioctrl::kCmdBtSco, audioctrl::kSourceMipc, 10 + i));
    ctrl_.AudioCtrlDeInit();
    EXPECT_TRUE(log_.contains("W AudioCtrl:mainThread:Exiting!!!:"));
    const std::vector<std::string> expected = {"setSpeakerVolume 100", "setBtScoState 1"};
    EXPECT_EQ(expected, mixer_->calls());
}

// One pass over the volumes makes six stream calls: 6 after the start, 12 after the first write.
// Five writes in one batch must add six more, giving 18 and not 42, and the last value, 60, is the
// one that stays.
TEST_F(AudioCtrlCore, FiveVolumeWritesInOneSleepAreOneSetOfStreamVolumes) {
    ASSERT_TRUE(waitCalls(1));
    ASSERT_TRUE(eventually([&] { return mixer_->streams().size() == 6u; }));  // at start
    size_t sleeps = log_.count("D AudioCtrl:sleepForMs:");
    ctrl_.pushWork(tWorkItem(audioctrl::kCmdButton, audioctrl::kSourceMipc, 10));
    ASSERT_TRUE(eventually([&] { return log_.count("D AudioCtrl:sleepForMs:") > sleeps; })) << log_.dump();
    ASSERT_EQ(12u, mixer_->streams().size());
    // The writes arrive while the cycle's sleep has not ended: the clock
    // only moves once all five are queued.
    sleeps = log_.count("D AudioCtrl:sleepForMs:");
    for (int volume : {20, 30, 40, 50, 60}) ctrl_.pushWork(tWorkItem(audioctrl::kCmdButton, audioctrl::kSourceMipc, volume));
    clock_->advance(std::chrono::milliseconds(AudioCtrl::kCycleMs));
    ASSERT_TRUE(eventually([&] { return log_.count("D AudioCtrl:sleepForMs:") > sleeps; })) << log_.dump();
    EXPECT_EQ(18u, mixer_->streams().size());
    EXPECT_EQ(60, ctrl_.mainVolume());
    EXPECT_EQ(1u, log_.count("RxCmd=Button,src=Mipc, value=60:"));
}

// Shows the round trip of the main volume: written to the file after a batch, then read by a
// second instance that shares the same temporary root.
TEST_F(AudioCtrlCore, TheVolumesFileFollowsEachBatchAndIsLoadedOnRestart) {
    ASSERT_TRUE(waitCalls(1));
    runOne(tWorkItem(audioctrl::kCmdButton, audioctrl::kSourceMipc, 73));
    const std::string file = root_.at("/data/mixer_meta/audiodVolumes");
    ASSERT_TRUE(eventually([&] {
        std::ifstream in(file);
        std::string first;
        return std::getline(in, first) && first == "73\tMainVolume";
    }));
    // The first instance is stopped before the second starts, so that only one of them works on
    // the file.
    ctrl_.AudioCtrlDeInit();
    AudioCtrl restarted;
    restarted.setClock(clock_);
    ASSERT_EQ(0, restarted.AudioCtrlInit(nullptr, std::make_shared<RecordingMixer>()));
    // Read right after the init call, so the file has to be loaded before that call returns.
    EXPECT_EQ(73, restarted.mainVolume());
    struct stat info {};
    ASSERT_EQ(0, ::stat(file.c_str(), &info));
    // The mask drops the file type bits and leaves the permissions: owner and group may read and
    // write, others nothing.
    EXPECT_EQ(0660u, info.st_mode & 0777u);
    restarted.AudioCtrlDeInit();
}

// A nonzero value such as 2 switches leveling on and is stored as "1". The mixer is told through
// userEffect at the time of the change only; a restart just reads the property, for which "true"
// works as well.
TEST_F(AudioCtrlCore, MusicVolumeLevelingIsKeptInItsPropertyAndToldToTheMixer) {
    ASSERT_TRUE(waitCalls(1));
    EXPECT_FALSE(ctrl_.musicVolumeLeveling());
    EXPECT_TRUE(log_.contains("I AudioCtrl:restoreVolumeLevelingStates:state=0:"));
    EXPECT_EQ(std::vector<std::string>{"userEffect 3,1,INVALID_SHM 0"},
              runOne(tWorkItem(audioctrl::kCmdMusicLeveling, audioctrl::kSourceMipc, 2)));
    EXPECT_TRUE(ctrl_.musicVolumeLeveling());
    char value[PROPERTY_VALUE_MAX] = {};
    property_get("audio_ctrl.music_avl.enable", value, "");
    EXPECT_STREQ("1", value);
    // A nonzero result counts as a failure to notify, even when positive. The new state and the
    // property are kept all the same.
    mixer_->result = 1;
    runOne(tWorkItem(audioctrl::kCmdMusicLeveling, audioctrl::kSourceMipc, 0));
    EXPECT_FALSE(ctrl_.musicVolumeLeveling());
    property_get("audio_ctrl.music_avl.enable", value, "");
    EXPECT_STREQ("0", value);
    EXPECT_TRUE(log_.contains("W AudioCtrl:setMusicVolumeLevelingState:failed to notify mixer streams:"));

    // A restart takes the state from the property, without calling the mixer.
    property_set("audio_ctrl.music_avl.enable", "true");
    ctrl_.AudioCtrlDeInit();
    auto mixer = std::make_shared<RecordingMixer>();
    AudioCtrl restarted;
    restarted.setClock(clock_);
    ASSERT_EQ(0, restarted.AudioCtrlInit(nullptr, mixer));
    EXPECT_TRUE(restarted.musicVolumeLeveling());
    restarted.AudioCtrlDeInit();
    // The other start calls are allowed; only a userEffect call would mean that the restored state
    // was sent again.
    for (const std::string &call : mixer->calls()) EXPECT_EQ(std::string::npos, call.find("userEffect"));
}

// Without a mixer the init call fails with -1. The null handle is not the reason, since the
// fixture above starts with one too.
TEST(AudioCtrlInit, RefusesAMissingMixer) {
    AudioCtrl ctrl;
    EXPECT_EQ(-1, ctrl.AudioCtrlInit(nullptr, nullptr));
}

TEST(ParseString2Int, SplitsAtColonsUntilAFieldDoesNotConvert) {
    struct Case {
        const char *text;
        std::vector<int> fields;
    };
    // Parsing ends at the first field that is no int and keeps what came before: "1:x:3" gives
    // only 1 and never gets to the 3. An empty field does not convert either, so "4:" gives 4 and
    // ":4" gives nothing, and a number too large for an int ends it as well.
    const Case cases[] = {
        {"1:2000:30", {1, 2000, 30}},
        {"7", {7}},
        {"-5:10", {-5, 10}},
        {"1:x:3", {1}},
        {"", {}},
        {"4:", {4}},
        {":4", {}},
        {"99999999999:1", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // The 42 is there beforehand to show that the numbers are appended and the vector is not
        // cleared.
        std::vector<int> out{42};
        AudioCtrl::parseString2Int(c.text, out);
        std::vector<int> expected{42};
        expected.insert(expected.end(), c.fields.begin(), c.fields.end());
        EXPECT_EQ(expected, out);
    }
    std::vector<int> out;
    AudioCtrl::parseString2Int(nullptr, out);
    EXPECT_TRUE(out.empty());
}

}  // namespace

// The alarm ramp's steps as the main thread applied them, in order.
class AlarmRamp : public AudioCtrlCore {
protected:
    std::vector<int> steps() {
        std::vector<int> values;
        const std::string marker = "RxCmd=StreamStart,src=AlarmVolumeRampMode, value=";
        for (const std::string &line : log_.texts()) {
            const size_t at = line.find(marker);
            // The value is followed by a colon in the log line, where atoi stops.
            if (at != std::string::npos) values.push_back(std::atoi(line.c_str() + at + marker.size()));
        }
        return values;
    }
    // Whether `count` steps were applied and the batch of the last one has
    // fixed the end of its sleep (an advance before that would move it).
    bool appliedAndAsleep(size_t count) {
        // One snapshot of the log is walked in order. Each new step clears the sleep mark, so the
        // mark counts only if it was written after the last step.
        const std::vector<std::string> lines = log_.texts();
        size_t seen = 0;
        bool asleep = false;
        for (const std::string &line : lines) {
            if (line.find("RxCmd=StreamStart,src=AlarmVolumeRampMode") != std::string::npos) {
                ++seen;
                asleep = false;
            } else if (line.find("D AudioCtrl:sleepForMs:") != std::string::npos) {
                asleep = true;
            }
        }
        return seen >= count && asleep;
    }
    // The milliseconds left of the main loop's sleep, or -1 when it does not
    // sleep: its last line is its sleep's, which ends a cycle after the
    // batch's start on the clock.
    int64_t sleepLeftMs() {
        int64_t start = -1;
        bool asleep = false;
        for (const std::string &line : log_.texts()) {
            const size_t at = line.find("D AudioCtrl:mainThread Start=");
            if (at != std::string::npos) {
                start = std::atoll(line.c_str() + at + std::strlen("D AudioCtrl:mainThread Start="));
                asleep = false;
            } else if (line.find("D AudioCtrl:mainThread LoopDone=") != std::string::npos) {
                asleep = false;
            } else if (line.find("D AudioCtrl:sleepForMs:") != std::string::npos) {
                asleep = true;
            }
        }
        // No sleep as the last thing seen, or no start line since the log was cleared, means that
        // there is nothing to wait out.
        if (!asleep || start < 0) return -1;
        const int64_t now =
            std::chrono::duration_cast<std::chrono::milliseconds>(clock_->now().time_since_epoch()).count();
        // With a start at 5000 and the clock at 5030, 70 ms are left. A sleep whose end has
        // already been reached gives -1 as well, so the caller does not move the clock again.
        const int64_t left = start + AudioCtrl::kCycleMs - now;
        return left > 0 ? left : -1;
    }
    // Waits until `count` steps were applied and the loop sleeps again. A
    // step the ramp queued while the loop slept waits for the sleep's end,
    // which the clock then reaches.
    bool waitApplied(size_t count) {
        return eventually([&] {
            if (appliedAndAsleep(count)) return true;
            // With an empty queue the next step has yet to come from the ramp thread, and moving
            // the clock now would shift the ramp's timing. Only when a step is waiting is the
            // sleep ended, by exactly the time it has left.
            if (ctrl_.queuedWork() == 0) return false;
            const int64_t left = sleepLeftMs();
            if (left > 0) clock_->advance(std::chrono::milliseconds(left));
            return false;
        });
    }
    // Lets the ramp run to its end: each step is applied, then its second
    // passes on the clock.
    std::vector<int> runRamp(size_t limit) {
        // Returns the steps seen even when a wait fails, so that the caller's comparison shows how
        // far the ramp got. After the last wanted step the clock is not moved, which leaves the
        // ramp within that step's second.
        for (size_t applied = 1; applied <= limit; ++applied) {
            if (!waitApplied(applied)) break;
            if (applied == limit || (log_.contains("Reached Target Alarm Volume") && steps().size() == applied)) break;
            clock_->advance(std::chrono::milliseconds(1000));
        }
        return steps();
    }
    void startRamp(int enabled, int startGain, int endGain, uint64_t durationMs) {
        // The loop must be awake first; otherwise the ramp's first step would sit in the queue
        // until the clock moved.
        settle();
        ctrl_.setAlarmVolumeRampSettings(enabled, startGain, endGain, durationMs);
    }
    // Ends the main loop's sleep after its last batch (the ramp does not
    // move: it is idle or waits a whole second).
    void settle() { clock_->advance(std::chrono::milliseconds(AudioCtrl::kCycleMs)); }
    void SetUp() override {
        AudioCtrlCore::SetUp();
        ASSERT_TRUE(waitCalls(1));
        // Sets the volume to 60, the alarm volume from which the expected steps are worked out: a
        // gain of 100 means 60, a gain of 50 means 30. The log is cleared afterwards so that
        // steps() starts from nothing.
        runOne(tWorkItem(audioctrl::kCmdVolMain, audioctrl::kSourceMipc, 60));
        log_.clear();
    }
};

TEST_F(AlarmRamp, StepsOncePerSecondToTheTarget) {
    struct Case {
        int enabled, startGain, endGain;
        uint64_t durationMs;
        std::vector<int> steps;
    };
    // The gains are percentages of 60, and the rise is spread over the seconds of the duration.
    // From 0 to 100 in 2000 ms is 50 a second, thus 0, 30, 60. From 80 down to 20 goes straight to
    // 20 percent, which is 12. Over 4000 s a step is worth 0.0075 and truncates to 0.
    const Case cases[] = {
        {1, 0, 100, 2000, {0, 30, 60}},
        {1, 0, 100, 10000, {0, 6, 12, 18, 24, 30, 36, 42, 48, 54, 60}},
        {1, 50, 50, 5000, {30}},      // no rise: the default step, and the start is the target
        {1, 80, 20, 1000, {12}},      // end below start: the target at once
        {1, 0, 50, 4000000, {0, 0}},  // tiny steps still truncate to whole volumes
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.durationMs);
        log_.clear();
        startRamp(c.enabled, c.startGain, c.endGain, c.durationMs);
        const std::vector<int> got = runRamp(c.steps.size());
        EXPECT_EQ(c.steps, got) << log_.dump();
        // The cases with more than two steps have run to their target and need no stopping.
        if (c.steps.size() > 2) continue;
        // Stop a long ramp before the next case.
        settle();
        // Enabled 0 switches the ramp off. The BtMute line awaited next shows that the main thread
        // has handled the item this queues, so nothing of it spills into the next case.
        ctrl_.setAlarmVolumeRampSettings(0, 0, 0, 0);
        ASSERT_TRUE(log_.waitFor("RxCmd=BtMute,src=AlarmVolumeRampMode"));
    }
}

// A negative gain and a duration of 0 are each replaced by the default ramp, whatever the other
// settings say.
TEST_F(AlarmRamp, BadGainsOrNoDurationGiveTheDefaultRamp) {
    for (const auto &settings : {std::vector<int>{1, -1, 80, 1000}, std::vector<int>{1, 20, 80, 0}}) {
        log_.clear();
        startRamp(settings[0], settings[1], settings[2], static_cast<uint64_t>(settings[3]));
        ASSERT_TRUE(log_.waitFor("StartAscendingAlarmVolume default ramp:"));
        const std::vector<int> got = runRamp(19);
        // 3.5 a second from 0 to the alarm volume 60.
        ASSERT_EQ(19u, got.size());
        // Fractions are kept between steps and cut only when applied: 3.5 becomes 3, 7 stays, 10.5
        // becomes 10. Step 17 is 59.5 and gives 59; step 18 would be 63 and is held at the target
        // of 60, hence 19 steps with the 0.
        EXPECT_EQ((std::vector<int>{0, 3, 7, 10, 14}), std::vector<int>(got.begin(), got.begin() + 5));
        EXPECT_EQ(59, got[17]);
        EXPECT_EQ(60, got.back());
    }
}

// Stops a ramp between 30 and its target of 60, then starts another. The log is not cleared in
// between, so the list of steps covers both ramps and a leftover 60 from the first would show up
// in it.
TEST_F(AlarmRamp, SwitchingOffRestoresTheAlarmVolumeAndNewSettingsStartOver) {
    startRamp(1, 0, 100, 2000);
    ASSERT_EQ((std::vector<int>{0, 30}), runRamp(2));
    ctrl_.setAlarmVolumeRampSettings(0, 0, 0, 0);
    ASSERT_TRUE(log_.waitFor("I AudioCtrl:setAlarmVolumeRampSettings:StopAscendingAlarmVolume:"));
    // The second of the step 30 passes: the switched-off ramp adds nothing.
    clock_->advance(std::chrono::milliseconds(1000));
    // The advance also ended the main loop's sleep, which lets the queued restoring of the alarm
    // volume run.
    ASSERT_TRUE(log_.waitFor("RxCmd=BtMute,src=AlarmVolumeRampMode"));
    startRamp(1, 50, 50, 5000);
    ASSERT_TRUE(waitApplied(3)) << log_.dump();
    EXPECT_EQ((std::vector<int>{0, 30, 30}), steps()) << "no step of the switched-off ramp";
    // Switching off when no ramp runs only resets the alarm volume.
    log_.clear();
    settle();
    ctrl_.setAlarmVolumeRampSettings(0, 0, 0, 0);
    ASSERT_TRUE(log_.waitFor("RxCmd=BtMute,src=AlarmVolumeRampMode"));
    // The alarm volume is restored in any case, but the stop is reported only when a ramp was
    // running.
    EXPECT_FALSE(log_.contains("StopAscendingAlarmVolume"));
}
