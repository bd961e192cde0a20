// The aux jack through the service: plug state at boot and from injected
// uevents or input events, the direction kept in its file, the line-in
// loopback, and the mixer's power resource while something is plugged in.
#include "ServiceFixture.h"

#include "AudioPatchCtrl.h"
#include "PowerManager.h"
#include "audiofw/AudioPatch.h"
#include "port/input_event.h"
#include "port/uevent.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace {

using namespace soundctltest;
using audioctrl::AudioCtrl;
using audioctrl::AudioPatchCtrl;

// Every call of the audio patch library.
class PatchCalls {
public:
    // The callback holds this object's address, so the destructor has to take it out before the
    // members go. Lines can arrive on the service's threads while the test thread reads them,
    // hence the lock around the vector.
    PatchCalls() {
        mixer::AudioPatch::setRecorder([this](const std::string &line) {
            std::lock_guard<std::mutex> lock(mutex_);
            calls_.push_back(line);
        });
    }
    // Leaves no recorder, no forced start failure and no active line-in patch behind, as these are
    // static and would reach the next test. The recorder is removed first, so the closing stop is
    // not recorded; that stop does nothing when no patch is active.
    ~PatchCalls() {
        mixer::AudioPatch::setRecorder(nullptr);
        mixer::AudioPatch::setStartFails(false);
        AudioPatchCtrl::StopAudioPatch("LineIn");
    }
    // Hands out a copy made under the lock, so a caller can walk it while further calls are being
    // recorded.
    std::vector<std::string> calls() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    // Polls with a new copy each round and compares whole lines. It matches a call made at any
    // time since construction, so it cannot tell a repeated call from the first one.
    bool saw(const std::string &call) const {
        return eventually([&] {
            const auto all = calls();
            return std::find(all.begin(), all.end(), call) != all.end();
        });
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

// The "AudioMixer" acquisitions this process holds, from its power state file.
int mixerPowerRefcount(const port::testing::TempRoot &root) {
    // The state file is named after the process id, so other processes' holdings are not counted.
    // A missing file reads as empty text and ends as 0, the same as a file without the
    // "AudioMixer" entry.
    std::ifstream in(root.at("/data/power/" + std::to_string(::getpid()) + ".json"));
    std::stringstream all;
    all << in.rdbuf();
    const std::string text = all.str();
    const size_t at = text.find("\"name\":\"AudioMixer\"");
    if (at == std::string::npos) return 0;
    const size_t count = text.find("\"refcount\":", at);
    // The 11 is the length of "refcount": with its two quotes and colon, so atoi starts at the
    // number. An entry without a count gives -1, which no test mistakes for "not held".
    return count == std::string::npos ? -1 : std::atoi(text.c_str() + count + 11);
}

// Gives the first line without its newline, or an empty string when the file is missing, so
// callers can simply poll until the expected text appears.
std::string readFile(const std::string &path) {
    std::ifstream in(path);
    std::string first;
    std::getline(in, first);
    return first;
}

class AuxSwitch : public ServiceTest {
protected:
    // Runs from ServiceTest::SetUp before the service is built, because the plug state and the
    // kept direction are read at start. A derived fixture must set bootState_ or auxMode_ before
    // calling this; with auxMode_ empty no mode file exists at all.
    void prepare() override {
        root_.makeDir("/sys/class/switch/h2w");
        std::ofstream(root_.at("/sys/class/switch/h2w/state")) << bootState_ << "\n";
        if (!auxMode_.empty()) std::ofstream(root_.at("/data/mixer_meta/MixerState.txt")) << auxMode_ << "\n";
    }
    // These statics outlive ctrl_, so without the reset a plugged state or line-in direction would
    // carry over into the next test. They are cleared after the base has released the service,
    // which could otherwise still write them.
    void TearDown() override {
        ServiceTest::TearDown();
        AudioCtrl::m_auxDirection = 0;
        AudioCtrl::m_auxPluggedState = 0;
        AudioCtrl::m_auxPlaybackState = 0;
    }
    // The service's watcher binds the uevent socket on its own thread: a
    // uevent sent before that has nowhere to go, so the first send waits
    // for the socket.
    void inject(const std::string &uevent) {
        // Retries until one send succeeds and then stops, so the uevent goes out once. The size is
        // passed along because the payload has NUL bytes inside it.
        ASSERT_TRUE(eventually([&] { return uevent_port_inject(uevent.data(), static_cast<int>(uevent.size())) == 0; }));
    }
    // Built before SetUp starts the service, so patch calls made during boot are recorded, and
    // destroyed after TearDown has released ctrl_.
    PatchCalls patches_;
    int bootState_ = 1;
    std::string auxMode_;
};

class AuxSwitchLineIn : public AuxSwitch {
protected:
    // The mode has to be set before the base call, which is what writes it to the file.
    void prepare() override {
        auxMode_ = "LINEIN##";
        AuxSwitch::prepare();
    }
};

// With switch state 1 and "LINEIN##" in the mode file, boot alone must create and start the patch,
// post the plug event and take the mixer's power for "AUX" once. The later uevent then covers the
// way back.
TEST_F(AuxSwitchLineIn, BootPluggedInLineInModeStartsTheLoopback) {
    EXPECT_TRUE(patches_.saw("create LineIn lineIn 48000 2 16"));
    EXPECT_TRUE(patches_.saw("start LineIn"));
    EXPECT_TRUE(events_.waitFor("AuxPluggedState 1"));
    EXPECT_EQ(1, getInt("AuxDirection"));
    EXPECT_EQ(1, getInt("AuxPluggedState"));
    EXPECT_TRUE(log_.contains("I AudioCtrl:AuxStateOnBoot::Line In Mode Enabled on Boot"));
    EXPECT_TRUE(AudioCtrl::m_pwrMgrPtr->holds("AUX"));
    EXPECT_EQ(1, mixerPowerRefcount(root_));
    // Unplugged in line-in mode: the loopback stops.
    inject(std::string("change@/devices/virtual/switch/h2w\0SWITCH_STATE=0\0", 51));
    EXPECT_TRUE(patches_.saw("stop LineIn"));
    EXPECT_TRUE(events_.waitFor("AuxPluggedState 0"));
}

// Uevents are NUL-separated fields, so each string is built with an explicit length; from a plain
// literal std::string would stop at the first NUL. For instance, the path is 34 bytes, its NUL
// makes 35, and "SWITCH_STATE=0" ends at 49.
TEST_F(AuxSwitch, UeventsSetThePlugStateAndThePower) {
    EXPECT_TRUE(mixerSaw("enableLineOut 1"));
    EXPECT_TRUE(events_.waitFor("AuxPluggedState 1"));
    ASSERT_TRUE(eventually([&] { return mixerPowerRefcount(root_) == 1; }));
    // Not for us, no state field, junk in the state: nothing happens. The
    // good uevent after them is dispatched after them.
    inject(std::string("change@/devices/virtual/switch/usb\0SWITCH_STATE=0\0", 51));
    inject(std::string("change@/devices/virtual/switch/h2w\0SWITCH_NAME=h2w\0", 51));
    inject(std::string("change@/devices/virtual/switch/h2w\0SWITCH_STATE=zero\0", 53));
    inject(std::string("change@/devices/virtual/switch/h2w\0SWITCH_STATE=99999999999\0", 60));
    inject(std::string("change@/devices/virtual/switch/h2w", 34));
    inject(std::string("change@/devices/virtual/switch/h2w\0SWITCH_STATE=0", 49));  // last field without NUL
    EXPECT_TRUE(mixerSaw("enableLineOut 0"));
    EXPECT_TRUE(events_.waitFor("AuxPluggedState 0"));
    // Comparing the whole list, not just waiting for its last entry, shows that none of the
    // ignored uevents posted an event of its own.
    EXPECT_EQ((std::vector<std::string>{"AuxPluggedState 1", "AuxPluggedState 0"}), events_.starting("AuxPluggedState"));
    // Power is checked without polling, so it must have been released by the time the client hears
    // the unplug event.
    EXPECT_FALSE(AudioCtrl::m_pwrMgrPtr->holds("AUX"));
    EXPECT_EQ(0, mixerPowerRefcount(root_));
    EXPECT_EQ(0, getInt("AuxPluggedState"));
}

TEST_F(AuxSwitch, DirectionIsKeptInTheAuxModeFile) {
    ASSERT_EQ(0, setInt("AuxDirection", 1));
    ASSERT_TRUE(mixerSaw("startLineInAux"));
    // The file is written after the mixer is told.
    EXPECT_TRUE(eventually([&] { return readFile(root_.at("/data/mixer_meta/MixerState.txt")) == "LINEIN##"; }));
    EXPECT_EQ(1, getInt("AuxDirection"));
    ASSERT_EQ(0, setInt("AuxDirection", 0));
    ASSERT_TRUE(eventually([&] { return readFile(root_.at("/data/mixer_meta/MixerState.txt")) == "AUX##"; }));
    EXPECT_EQ(0, getInt("AuxDirection"));
}

// While "AUX##" is the output, a request for state 1 is only remembered. The invalid 7 is sent
// after it so that its warning marks the point where the empty call list can be checked. Changing
// the output to "SPEAKER##" then triggers the remembered start.
TEST_F(AuxSwitch, LoopbackStatesAndThePendingStart) {
    ASSERT_EQ(0, setInt("AuxDirection", 1));
    ctrl_->reportOutputChanged("AUX##");
    ASSERT_EQ(0, setInt("AuxPlaybackState", 1));
    ASSERT_EQ(0, setInt("AuxPlaybackState", 7));
    ASSERT_TRUE(log_.waitFor("W AudioCtrl:AuxPlaybackState:Invalid line in state 7:"));
    EXPECT_TRUE(patches_.calls().empty()) << "line-out in use: nothing starts";
    EXPECT_EQ(0, getInt("AuxPlaybackState"));
    ctrl_->reportOutputChanged("SPEAKER##");
    EXPECT_TRUE(patches_.saw("start LineIn"));
    EXPECT_EQ(0, getInt("AuxPlaybackState")) << "the pending start leaves the state";
    struct Step {
        int state;
        const char *call;
    };
    for (const Step &step : {Step{2, "mute LineIn"}, Step{3, "unmute LineIn"}, Step{0, "stop LineIn"}}) {
        ASSERT_EQ(0, setInt("AuxPlaybackState", step.state));
        EXPECT_TRUE(patches_.saw(step.call));
        // The state is polled because it can still be the old one when the patch call has already
        // been recorded.
        EXPECT_TRUE(eventually([&] { return getInt("AuxPlaybackState") == step.state; }));
    }
}

// Boot with the switch at 1 already holds the power for "AUX", so enabling again is a duplicate
// and must not raise the count: a single disable brings it to 0. A further disable has nothing to
// release and is logged as an error.
TEST_F(AuxSwitch, EnableLineoutHoldsThePower) {
    ASSERT_TRUE(eventually([&] { return mixerPowerRefcount(root_) == 1; }));
    ASSERT_EQ(0, setInt("EnableLineout", 1));
    ASSERT_TRUE(log_.waitFor("W Mixer_PowerManager:GetResource:client AUX requested duplicate enable state:"));
    ASSERT_EQ(0, setInt("EnableLineout", 0));
    ASSERT_TRUE(eventually([&] { return mixerPowerRefcount(root_) == 0; }));
    ASSERT_EQ(0, setInt("EnableLineout", 0));
    EXPECT_TRUE(log_.waitFor("E Mixer_PowerManager:GetResource:client AUX requested disable without enable:"));
}

class AuxSwitchJunkState : public AuxSwitch {
protected:
    void prepare() override {
        // The base writes "1" first; opening the file again truncates it, so the service finds
        // only the word.
        AuxSwitch::prepare();
        std::ofstream(root_.at("/sys/class/switch/h2w/state")) << "plugged\n";
    }
};

TEST_F(AuxSwitchJunkState, AStateThatIsNoNumberCountsAsUnplugged) {
    EXPECT_TRUE(events_.waitFor("AuxPluggedState 0"));
    EXPECT_TRUE(log_.contains("I AudioCtrl:AuxStateOnBoot::No Aux Device Connected"));
    EXPECT_EQ(0, getInt("AuxPluggedState"));
    EXPECT_FALSE(AudioCtrl::m_pwrMgrPtr->holds("AUX"));
}

// Starts the service with the uevent socket kept from opening by a marker file, and with a manual
// clock so that the long wait passes at once. The clock is set in prepare() because startService
// hands it over before the start.
class AuxSwitchNotReady : public AuxSwitch {
protected:
    void prepare() override {
        AuxSwitch::prepare();
        root_.makeDir("/run/uevent");
        std::ofstream(root_.at("/run/uevent/notready")) << "1";
        manual_ = std::make_shared<corvane::util::ManualTaskClock>();
        clock_ = manual_;
        // The watcher's first try is seen by its debug line.
        savedMask_ = g_kiln42_log_mask;
        g_kiln42_log_mask |= MIPC_LOG_DEBUG;
    }
    // The mask is global, so it is put back once the service is gone. Doing so again after
    // quietDebug() changes nothing.
    void TearDown() override {
        AuxSwitch::TearDown();
        g_kiln42_log_mask = savedMask_;
    }
    // Once the first try is seen: the thousands of tries the clock's jump
    // makes need not be logged.
    void quietDebug() { g_kiln42_log_mask = savedMask_; }
    std::shared_ptr<corvane::util::ManualTaskClock> manual_;
    int savedMask_ = 0;
};

TEST_F(AuxSwitchNotReady, TheUeventSocketIsAwaitedForAHundredAndFiftySeconds) {
    // Boot state still read; the watcher waits for the socket.
    EXPECT_TRUE(events_.waitFor("AuxPluggedState 1"));
    // The watcher's schedule counts from its first try: the clock moves
    // only once that try is made.
    ASSERT_TRUE(log_.waitFor("D AudioCtrl:lineOutThread:waiting for uevent fd=-1:"));
    quietDebug();
    // 149 s and 999 ms make 149.999 s, 1 ms short of the limit; the next 10 ms carry the clock to
    // 150.009 s and past it.
    manual_->advance(std::chrono::seconds(149));
    manual_->advance(std::chrono::milliseconds(999));
    manual_->advance(std::chrono::milliseconds(10));
    EXPECT_TRUE(log_.waitFor("E AudioCtrl:lineOutThread:waiting for uevent timedout=150 sec:"));
    // The rest of the service works.
    ASSERT_EQ(0, setInt("TTSVolume", 30));
    EXPECT_TRUE(eventually([&] {
        // The main loop sleeps on the same manual clock, so each poll moves it one cycle;
        // otherwise the queued volume could stay unapplied for good.
        manual_->advance(std::chrono::milliseconds(AudioCtrl::kCycleMs));
        return getInt("TTSVolume") == 30;
    }));
}

// Offers no switch directory but a plug file holding 0 and a FIFO in place of the input device, so
// the test can feed raw event records to the watcher.
class AuxInputDevice : public ServiceTest {
protected:
    void prepare() override {
        root_.makeDir("/sys/bus/platform/drivers/Accdet_Driver");
        std::ofstream(root_.at("/sys/bus/platform/drivers/Accdet_Driver/accdet_plugged")) << "0\n";
        root_.makeDir("/dev/input");
        fifo_ = root_.at("/dev/input/event0");
        ASSERT_EQ(0, ::mkfifo(fifo_.c_str(), 0600));
    }
    void TearDown() override {
        // Closed before the service is stopped; -1 means that no event was written and there is
        // nothing to close.
        if (writer_ >= 0) ::close(writer_);
        ServiceTest::TearDown();  // the watcher, waiting without a time-out, is stopped
        AudioCtrl::m_auxPluggedState = 0;
    }
    void write(const void *bytes, size_t length) {
        // Opening a FIFO for writing blocks until a reader has it open, so this waits for the
        // first write, when the service is running; in prepare() it would hang. The descriptor
        // then stays open, so the reader meets no end of file between events.
        if (writer_ < 0) writer_ = ::open(fifo_.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(writer_, 0);
        ASSERT_EQ(static_cast<ssize_t>(length), ::write(writer_, bytes, length));
    }
    void event(uint16_t type, int32_t value) {
        unsigned char bytes[port::kInputEventSize];
        port::encodeInputEvent(port::InputEvent{type, 2, value}, bytes);
        write(bytes, sizeof bytes);
    }
    std::string fifo_;
    int writer_ = -1;
};

TEST_F(AuxInputDevice, SwitchEventsSetThePlugState) {
    EXPECT_TRUE(events_.waitFor("AuxPluggedState 0"));
    EXPECT_TRUE(log_.contains("I AudioCtrl:AuxStateOnBoot::No Aux Device Connected"));
    event(1, 1);  // a key: ignored
    event(5, 1);
    EXPECT_TRUE(mixerSaw("enableLineOut 1"));
    EXPECT_TRUE(events_.waitFor("AuxPluggedState 1"));
    const char shortEvent[10] = {};
    write(shortEvent, sizeof shortEvent);
    // The short record must be consumed before the next event is written: a FIFO keeps no record
    // borders, so the 10 bytes could otherwise run together with the event after them.
    ASSERT_TRUE(log_.waitFor("short input event of 10 bytes"));
    event(5, 0);
    EXPECT_TRUE(mixerSaw("enableLineOut 0"));
    // Counts events because "AuxPluggedState 0" was already posted at boot, so waiting for that
    // text would succeed at once.
    EXPECT_TRUE(eventually([&] { return events_.starting("AuxPluggedState").size() >= 3; }));
    EXPECT_EQ((std::vector<std::string>{"AuxPluggedState 0", "AuxPluggedState 1", "AuxPluggedState 0"}),
              events_.starting("AuxPluggedState"));
}

// Works on the static functions alone, without a service. Names other than "LineIn" and a stop
// without a patch leave no calls, a second start is ignored, and a failed start is stopped and
// released so that the patch does not count as active.
TEST(AudioPatchControl, OnlyOneLineInPatchAndFailedStartsAreDropped) {
    PatchCalls patches;
    AudioPatchCtrl::StartAudioPatch("Music");
    AudioPatchCtrl::StopAudioPatch("LineIn");
    EXPECT_TRUE(patches.calls().empty());
    AudioPatchCtrl::StartAudioPatch("LineIn");
    AudioPatchCtrl::StartAudioPatch("LineIn");
    EXPECT_EQ((std::vector<std::string>{"create LineIn lineIn 48000 2 16", "start LineIn"}), patches.calls());
    AudioPatchCtrl::StopAudioPatch("LineIn");
    EXPECT_FALSE(AudioPatchCtrl::lineInActive());
    LogCapture log;
    mixer::AudioPatch::setStartFails(true);
    AudioPatchCtrl::StartAudioPatch("LineIn");
    EXPECT_FALSE(AudioPatchCtrl::lineInActive());
    EXPECT_TRUE(log.contains("E AudioPatchCtrl:StartAudioPatch::Failed to start audio patch. Invalid handle."));
    // One copy is kept because calls() returns a new vector each time, and the two iterators below
    // must come from the same one.
    const auto calls = patches.calls();
    EXPECT_EQ((std::vector<std::string>{"start-failed LineIn", "stop LineIn", "release LineIn"}),
              std::vector<std::string>(calls.end() - 3, calls.end()));
}

}  // namespace
