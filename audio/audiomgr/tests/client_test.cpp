// The audio manager client against the real plug-in: audiohostd loads
// libsoundctl and serves "com.zephan.audiod" on a private bus, with the
// host's own names answering what a test scripts (or, in the host's mode
// without them, not at all). Each write is checked in the plug-in's state,
// read over the bus by a handle of the test's own, and in the calls the
// host's mixer recorded.
#include "audiomgr/AudioManager.h"

#include "BusPeers.h"
#include "mipc.h"
#include "port/testbus.h"
#include "port/testing/bus_verdict.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/process.h"
#include "port/testing/temp_root.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <map>
#include <cstdio>
#include <fstream>
#include <sstream>

// Registered during static initialisation, so gtest sets the bus up before the first test runs.
// gtest owns the object from here on and deletes it.
static ::testing::Environment *const kBus = ::testing::AddGlobalTestEnvironment(new port::TestBusEnvironment);

namespace {

// The client's transport outlives the private bus.
const bool kQuietEnd = port::testing::endWithVerdictWhenBusGoes(MipcSetTerminationHandler);

using namespace calvex::audio::framework;
using namespace soundctltest;
using port::testing::eventually;
using port::testing::Process;

// The zero that the records carry as "VolumeFlags=0" and "MuteFlags=0".
constexpr auto kNoFlags = CORVANE_AUDIO_VOLUME_FLAG_NONE;

// Gives each test its own file tree and a bus handle that is independent of the client under test.
// A test then either calls startHost() for the real plug-in, creates an AudiodPeer that takes the
// same bus name, or uses neither; the host and the peer are not meant to run together.
class AudioManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_.makeDir("/data/mixer_meta");
        probe_ = MipcOpen("com.test.amprobe");
        ASSERT_NE(nullptr, probe_);
    }
    void TearDown() override {
        // The host's Process is destroyed here, while the probe is still open and root_ still
        // exists, instead of later with the fixture's members.
        host_.reset();
        MipcClose(probe_);
    }
    void startHost(std::vector<std::string> args = {}) {
        // The program and "--unpaced" go in front of what the test passes, so
        // startHost({"--no-host-names"}) runs the host with "--unpaced --no-host-names".
        args.insert(args.begin(), {AUDIOHOSTD_PATH, "--unpaced"});
        Process::Options options;
        options.setEnv = {"PORT_ROOT=" + root_.path()};
        options.stderrTo = Process::Options::Stderr::ToFile;
        // The log goes under the test's root, the same directory the host receives as PORT_ROOT,
        // so hosts of different tests do not share files.
        options.stderrFile = root_.path() + "/host.log";
        host_.reset(new Process(args, options));
        ASSERT_EQ("ready", host_->waitLine("ready", std::chrono::milliseconds(20000)));
        // The host's "ready" line speaks for the host process alone. This second wait asks through
        // the client's own transport, which reads "AudioServerReady" over the bus, so that a
        // test's first call finds the plug-in answering.
        ASSERT_TRUE(eventually([] { return AudioManager::getInstance()->isServerReady(); }));
    }
    std::string control(const std::string &line) const { return hostControl(root_.at("/run/audiohost/control"), line); }
    std::string mixerCalls() const { return slurp("/data/audiohost/plugin.jsonl"); }
    // The calls a client's write can cause: the plug-in's own volume
    // batches, which come when they will, left out.
    std::string clientCalls() const {
        // Rebuilds the log line by line without the two volume calls. Tests compare this text
        // before and after an action that should cause nothing, and a volume batch landing in
        // between would otherwise make the two differ.
        std::istringstream all(mixerCalls());
        std::string out;
        for (std::string line; std::getline(all, line);) {
            if (line.find("\"call\":\"setStreamVolume\"") == std::string::npos &&
                line.find("\"call\":\"setSpeakerVolume\"") == std::string::npos) {
                out += line + "\n";
            }
        }
        return out;
    }
    std::string slurp(const std::string &devicePath) const {
        // A file that does not exist yet reads as an empty string, so callers can poll for the
        // mixer log before the host has written its first call.
        std::ifstream in(root_.at(devicePath));
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    bool mixerGot(const std::string &json) const {
        // Searches the whole log since the host started, not just what is new. An identical call
        // made earlier in the same test already satisfies it, so each expected text has to differ
        // from the calls before it, as levels 20 and 100 do in the focus test.
        return eventually([&] { return mixerCalls().find(json) != std::string::npos; });
    }
    bool hostWrote(const std::string &name, const std::string &value) const {
        // Builds the exact JSON text of the record, fields in this order and nothing escaped, so
        // the name and value must be free of quotes and backslashes.
        return mixerGot("{\"call\":\"hostWrite\",\"name\":\"" + name + "\",\"value\":\"" + value + "\"}");
    }
    // The plug-in's int property, read by the test's own handle once it
    // equals `expected` (commands run on the plug-in's main loop).
    bool pluginInt(const char *name, int expected) const {
        return eventually([&] {
            int value = INT_MIN;
            // A failed read and a value that has not changed yet both mean "ask again". The test
            // fails once eventually() gives up.
            return MipcGetIntProperty(probe_, kAudiod, name, &value) == 0 && value == expected;
        });
    }

    // The client is one object for the whole process, so handlers and listeners registered in one
    // test are still there in the next. Tests register objects on their own stack and therefore
    // remove them before returning.
    AudioManager &am_ = *AudioManager::getInstance();
    port::testing::TempRoot root_{"audiomgr"};
    AspPeer asp_;
    MipcHandleStruct *probe_ = nullptr;
    std::unique_ptr<Process> host_;
};

// Covers the mode in which the host serves the record names: a write goes out as one text record,
// while reads come from the plug-in's "MainVolume" and "AlarmVolume" and from the host's
// "PhoneVolume".
TEST_F(AudioManagerTest, VolumesTravelAsRecordsToTheHostAndReadBackFromThePlugIn) {
    startHost();
    EXPECT_EQ(0, am_.setVolume(CORVANE_AUDIO_VOLUME_TYPE_MUSIC, 40, kNoFlags));
    EXPECT_TRUE(hostWrote("SetVolume", "VolumeType=2;VolumeLevel=40;VolumeFlags=0"));
    // Scripts the host to answer later "SetVolume" writes with status 12. setVolume() reports that
    // as INT_MIN, not as a mapped code; getAudioUsageStatistics() turns the same 12 into
    // kAudioInvalid.
    EXPECT_EQ("ok", control("status SetVolume 12"));
    EXPECT_EQ(INT_MIN, am_.setVolume(CORVANE_AUDIO_VOLUME_TYPE_MUSIC, 41, kNoFlags));

    EXPECT_EQ("ok", control("serve PhoneVolume 7"));
    // Written through the probe, not through the client, so the reads below cannot be satisfied by
    // something the client remembers. It also replaces whatever the write of 40 left behind.
    ASSERT_EQ(0, MipcSetIntProperty(probe_, kAudiod, "MainVolume", 55));
    ASSERT_TRUE(pluginInt("MainVolume", 55));
    // The default and music types both read 55 from "MainVolume", and voice call reads the 7 the
    // host serves. Ring and notification have no readable volume here, so they fail and the level
    // stays at -1.
    struct Read {
        corvane_audio_volume_type_e type;
        int32_t result, level;
    } reads[] = {
        {CORVANE_AUDIO_VOLUME_TYPE_DEFAULT, 0, 55},
        {CORVANE_AUDIO_VOLUME_TYPE_MUSIC, 0, 55},
        {CORVANE_AUDIO_VOLUME_TYPE_VOICE_CALL, 0, 7},
        {CORVANE_AUDIO_VOLUME_TYPE_RING, INT_MIN, -1},
        {CORVANE_AUDIO_VOLUME_TYPE_NOTIFICATION, INT_MIN, -1},
    };
    for (const Read &r : reads) {
        // Reset for each type, so a level left by the previous row cannot pass for this row's
        // answer.
        int32_t level = -1;
        EXPECT_EQ(r.result, am_.getVolume(r.type, &level)) << r.type;
        EXPECT_EQ(r.level, level) << r.type;
    }
    int32_t alarm = -1;
    EXPECT_EQ(0, am_.getVolume(CORVANE_AUDIO_VOLUME_TYPE_ALARM, &alarm));
    // Starts at -2 while `alarm` starts at -1, so two values that were both left unwritten would
    // not compare equal.
    int expected = -2;
    ASSERT_EQ(0, MipcGetIntProperty(probe_, kAudiod, "AlarmVolume", &expected));
    EXPECT_EQ(expected, alarm);
}

// The host runs without its record names, so the client's record writes have no taker and it sets
// the plug-in's integer properties instead: TTS goes to "TTSVolume", the default type to
// "MainVolume" and global mute to "Mute".
TEST_F(AudioManagerTest, WithoutTheRecordNamesWritesFallBackToTheIntegerProperties) {
    startHost({"--no-host-names"});
    port::testing::LogCapture log;
    EXPECT_EQ(0, am_.setVolume(CORVANE_AUDIO_VOLUME_TYPE_TTS, 30, kNoFlags));
    EXPECT_TRUE(pluginInt("TTSVolume", 30));
    EXPECT_EQ(0, am_.setVolume(CORVANE_AUDIO_VOLUME_TYPE_DEFAULT, 35, kNoFlags));
    EXPECT_TRUE(pluginInt("MainVolume", 35));
    // The fallback has no integer property for ring, so the call fails inside the client. The two
    // log lines checked next name the type once as the number 5 and once as text.
    EXPECT_EQ(INT_MIN, am_.setVolume(CORVANE_AUDIO_VOLUME_TYPE_RING, 30, kNoFlags));
    EXPECT_TRUE(log.contains("setVolume(): Unsupported volume type: 5"));
    EXPECT_TRUE(log.contains("Failed to setVolume type=volume type ring"));

    EXPECT_EQ(0, am_.setGlobalMute(true, kNoFlags));
    EXPECT_TRUE(pluginInt("Mute", 1));
    // Starts as the opposite of the expected answer, so a getGlobalMute() that returned 0 without
    // writing would be caught.
    bool muted = false;
    EXPECT_EQ(0, am_.getGlobalMute(&muted));
    EXPECT_TRUE(muted);
    EXPECT_EQ(0, am_.setGlobalMute(false, kNoFlags));
    EXPECT_TRUE(pluginInt("Mute", 0));
    int32_t phone = -1;
    // "PhoneVolume" is one of the host's own names, absent in this mode, and a voice-call read has
    // no integer property to fall back on.
    EXPECT_EQ(INT_MIN, am_.getVolume(CORVANE_AUDIO_VOLUME_TYPE_VOICE_CALL, &phone));
}

// Follows two routes: global mute travels as a record to the host, while microphone mute goes to
// the plug-in's "AllowMic" property and on to the mixer.
TEST_F(AudioManagerTest, MuteRecordsAndTheMicrophoneReachThePlugIn) {
    startHost();
    EXPECT_EQ(0, am_.setGlobalMute(true, kNoFlags));
    EXPECT_TRUE(hostWrote("SetMute", "MuteValue=1;MuteFlags=0"));
    EXPECT_EQ(0, am_.setMicMute(true));
    // The sense is inverted on the way: muting the microphone means allowing no recording, so
    // setMicMute(true) gives "allowed":0 and "AllowMic" 0. getMicMute() turns it round again.
    EXPECT_TRUE(mixerGot("{\"call\":\"allowMicRecording\",\"allowed\":0}"));
    EXPECT_TRUE(pluginInt("AllowMic", 0));
    bool mute = false;
    EXPECT_EQ(0, am_.getMicMute(&mute));
    EXPECT_TRUE(mute);
    EXPECT_EQ(0, am_.setMicMute(false));
    // Waits for the property to change before reading it back through the client; without the wait
    // getMicMute() could still see the earlier 0.
    EXPECT_TRUE(pluginInt("AllowMic", 1));
    EXPECT_EQ(0, am_.getMicMute(&mute));
    EXPECT_FALSE(mute);
}

TEST_F(AudioManagerTest, ModesRoundTripAndBadModesAreRefused) {
    startHost();
    port::testing::LogCapture log;
    // The plug-in's "Default" is its base media mode, "Music".
    const std::pair<corvane_audio_mode_e, corvane_audio_mode_e> modes[] = {
        {CORVANE_AUDIO_MODE_ALARM, CORVANE_AUDIO_MODE_ALARM},
        {CORVANE_AUDIO_MODE_DEFAULT, CORVANE_AUDIO_MODE_MUSIC},
        {CORVANE_AUDIO_MODE_ALARM, CORVANE_AUDIO_MODE_ALARM},
        {CORVANE_AUDIO_MODE_MUSIC, CORVANE_AUDIO_MODE_MUSIC},
        {CORVANE_AUDIO_MODE_SILENT, CORVANE_AUDIO_MODE_SILENT},
    };
    // Each row is the mode to set and the mode to read back. Alarm comes before both default and
    // music because those two read back alike: setting music directly after default would pass
    // even if the second write did nothing.
    for (const auto &m : modes) {
        ASSERT_EQ(0, am_.setMode(m.first)) << m.first;
        EXPECT_TRUE(eventually([&] {
            // Not a valid mode, so a read that succeeds without storing a result cannot match the
            // expected one.
            corvane_audio_mode_e read = static_cast<corvane_audio_mode_e>(-1);
            return am_.getMode(&read) == 0 && read == m.second;
        })) << m.first;
    }
    // The values 4 and -1 lie on either side of the accepted modes. The result is kAudioInvalid,
    // where a write the daemon refuses would come back differently, and the log names the mode
    // "mode unknown".
    EXPECT_EQ(kAudioInvalid, am_.setMode(static_cast<corvane_audio_mode_e>(4)));
    EXPECT_EQ(kAudioInvalid, am_.setMode(static_cast<corvane_audio_mode_e>(-1)));
    EXPECT_TRUE(log.contains("setMode(): Unsupported mode: mode unknown"));
    // A running host makes no difference to setGlobalVolume(): it still answers kAudioNoDevice.
    EXPECT_EQ(kAudioNoDevice, am_.setGlobalVolume(50));
}

// Shows that device and role together choose the route. An A2DP source connects by name and then
// sets the sink state, SCO sets a state alone, and HDMI is passed to the host as a record.
TEST_F(AudioManagerTest, DeviceConnectionsByDeviceAndRole) {
    startHost();
    EXPECT_EQ(0, am_.setDeviceConnectState(CORVANE_AUDIO_DEVICE_BT_A2DP, CORVANE_AUDIO_ROLE_SOURCE, true, "Phone"));
    // The value is the connect flag, a colon and the address, so connecting "Phone" gives
    // "1:Phone".
    EXPECT_TRUE(mixerGot("{\"call\":\"connectA2dpSource\",\"value\":\"1:Phone\"}"));
    EXPECT_TRUE(mixerGot("{\"call\":\"setA2dpSinkState\",\"state\":1}"));
    EXPECT_EQ(0, am_.setDeviceConnectState(CORVANE_AUDIO_DEVICE_HDMI, CORVANE_AUDIO_ROLE_SINK, true, "TV"));
    // In the record HDMI is device 64 and the sink role is 1.
    EXPECT_TRUE(hostWrote("DeviceConnectState", "device=64;connect=1;role=1;address=TV"));
    // A null address is accepted for SCO, whose mixer call carries a state and no address.
    EXPECT_EQ(0, am_.setDeviceConnectState(CORVANE_AUDIO_DEVICE_BT_SCO, CORVANE_AUDIO_ROLE_SINK, true, nullptr));
    EXPECT_TRUE(mixerGot("{\"call\":\"setBtScoState\",\"state\":1}"));

    // Taken after the waits above, so the calls they looked for are already in the snapshot and
    // cannot arrive later and upset the comparison at the end.
    const std::string before = clientCalls();
    // The combined role is accepted with 0 but causes no mixer call, as the comparison below
    // shows. The two calls after it are refused with INT_MIN, one for its device and one for its
    // role, and cause none either.
    EXPECT_EQ(0, am_.setDeviceConnectState(CORVANE_AUDIO_DEVICE_BT_A2DP, CORVANE_AUDIO_ROLE_SOURCE_AND_SINK, false, "x"));
    port::testing::LogCapture log;
    EXPECT_EQ(INT_MIN, am_.setDeviceConnectState(CORVANE_AUDIO_DEVICE_WIRED_HEADSET, CORVANE_AUDIO_ROLE_SINK, true, ""));
    EXPECT_EQ(INT_MIN, am_.setDeviceConnectState(CORVANE_AUDIO_DEVICE_HDMI, static_cast<corvane_audio_role_e>(3), true, ""));
    EXPECT_TRUE(log.contains("Failed to setSinkDeviceConnectState for wired_headset"));
    EXPECT_EQ(before, clientCalls());
}

TEST_F(AudioManagerTest, AuxModeAndLineInPlayback) {
    startHost();
    // Starts as input, the opposite of the plug-in's initial output direction, so the expected
    // result has to come from the read.
    corvane_aux_mode_e mode = CORVANE_AUX_MODE_INPUT;
    ASSERT_EQ(0, am_.getAuxMode(&mode));
    EXPECT_EQ(CORVANE_AUX_MODE_OUTPUT, mode);
    port::testing::LogCapture log;
    // Starting line-in playback is refused while the direction is still output. The same call
    // succeeds further down, after setAuxMode() has switched to input.
    EXPECT_EQ(kAudioInvalid, am_.setAuxInPlaybackState(CORVANE_AUX_INPUT_STATE_START));
    EXPECT_EQ(0, am_.setAuxMode(CORVANE_AUX_MODE_INPUT));
    // Waits until the plug-in itself shows direction 1, because the next calls depend on the
    // switch having taken effect.
    ASSERT_TRUE(pluginInt("AuxDirection", 1));
    ASSERT_EQ(0, am_.getAuxMode(&mode));
    EXPECT_EQ(CORVANE_AUX_MODE_INPUT, mode);
    // Unplugged: a warning, and the state is still written.
    EXPECT_EQ(0, am_.setAuxInPlaybackState(CORVANE_AUX_INPUT_STATE_START));
    EXPECT_TRUE(log.contains("setAuxInPlaybackState(): check aux plug state, Mipc status:"));
    EXPECT_TRUE(log.contains("AuxIn plug state = 0"));
    // The plug state is 0, yet the start still reaches the plug-in as "AuxPlaybackState" 1: the
    // plug check produces log lines and does not decide the result.
    EXPECT_TRUE(pluginInt("AuxPlaybackState", 1));
    corvane_aux_input_state_e state = CORVANE_AUX_INPUT_STATE_STOP;
    EXPECT_TRUE(eventually([&] { return am_.getAuxInPlaybackState(&state) == 0 && state == CORVANE_AUX_INPUT_STATE_START; }));
}

// Music, notification and aux can be ducked; TTS cannot and gives INT_MIN with two log lines, one
// holding the reason and one the type's name.
TEST_F(AudioManagerTest, DuckingByVolumeTypeAndTheAlarmRamp) {
    startHost();
    EXPECT_EQ(0, am_.duckVolume(CORVANE_AUDIO_VOLUME_TYPE_MUSIC, 30));
    EXPECT_EQ(0, am_.duckVolume(CORVANE_AUDIO_VOLUME_TYPE_NOTIFICATION, 20));
    EXPECT_EQ(0, am_.duckVolume(CORVANE_AUDIO_VOLUME_TYPE_AUX, 10));
    port::testing::LogCapture log;
    EXPECT_EQ(INT_MIN, am_.duckVolume(CORVANE_AUDIO_VOLUME_TYPE_TTS, 10));
    EXPECT_TRUE(log.contains("duckVolume(): Failed, reason = "));
    EXPECT_TRUE(log.contains("Failed to duckVolume on volume type tts"));
    // The duration is chosen to need more than 32 bits: 4294967296 + 2000 = 4294969296. The log
    // shows it whole, although the record sent to the daemon carries less, as the test against a
    // peer shows.
    EXPECT_EQ(0, am_.setAlarmVolumeRamp(true, 0, 60, 0x100000000ULL + 2000));
    EXPECT_TRUE(log.contains("setAlarmVolumeRamp(): enable: 1 startGain: 0 endGain: 60 durationMs: 4294969296"));
}

// The host's text is a device name, "##" and an optional display name. The name before the "##"
// picks the device, and a name the client does not know, such as "USB", counts as the speaker.
TEST_F(AudioManagerTest, TheActiveOutputDeviceFromTheHostsText) {
    startHost();
    struct Case {
        const char *text;
        corvane_audio_devices_e device;
    } cases[] = {
        {"AUX##", CORVANE_AUDIO_DEVICE_AUX_LINE},
        {"BT##", CORVANE_AUDIO_DEVICE_BT_A2DP},
        {"HDMI##", CORVANE_AUDIO_DEVICE_HDMI},
        {"SPEAKER##", CORVANE_AUDIO_DEVICE_SPEAKER},
        {"USB##", CORVANE_AUDIO_DEVICE_SPEAKER},
    };
    for (const Case &c : cases) {
        ASSERT_EQ("ok", control(std::string("output ") + c.text));
        // The control command returns before the client is certain to see the new output, so the
        // read is repeated until it gives the expected device.
        EXPECT_TRUE(eventually([&] {
            corvane_audio_devices_e device = CORVANE_AUDIO_DEVICE_NONE;
            return am_.getActivePlaybackDevice(&device) == 0 && device == c.device;
        })) << c.text;
    }
}

// Answers the plug-in never gives, from a peer serving the name itself.
class AudiodPeer {
public:
    // Opening takes the daemon's own bus name, which is why tests using this peer do not call
    // startHost(). If it fails, nothing is registered and open() tells the test. Names not
    // registered here, such as "AudioServerReady", stay unanswered, and some tests rely on that.
    AudiodPeer() : handle_(MipcOpen(kAudiod)) {
        if (handle_ == nullptr) return;
        MipcRegisterStringProperty(handle_, "mode", answer, nullptr, this);
        MipcRegisterStringProperty(handle_, "OutputDevice", answer, nullptr, this);
        // These names have a set callback and no get callback: writes are recorded by record(),
        // and a read finds nothing to answer it.
        for (const char *name : {"AlarmVolumeRampMode", "AUDIO_FOCUS_REGISTER_LISTENER", "AUDIO_FOCUS_REQUEST",
                                 "AUDIO_FOCUS_RELEASE", "AUDIO_FOCUS_UNREGISTER_LISTENER"}) {
            MipcRegisterStringProperty(handle_, name, nullptr, record, this);
        }
        MipcRegisterIntProperty(handle_, "AuxDirection", auxDirection, nullptr, this);
        MipcRegisterCharArrayProperty(handle_, "NativePlaybackFormats", nullptr, nullptr, formats, this);
    }
    MipcHandleStruct *handle() const { return handle_; }
    // Atomic because the auxDirection() callback reads them without taking mutex_, while the test
    // changes them between events.
    std::atomic<int> direction{0};
    std::atomic<int> directionStatus{0};
    ~AudiodPeer() {
        // The callbacks hold a plain pointer to this object, so the handle is closed before the
        // members they use are destroyed.
        if (handle_ != nullptr) MipcClose(handle_);
    }
    bool open() const { return handle_ != nullptr; }
    // Gives a copy of everything recorded since construction. The list is never cleared, so a test
    // compares the whole history or looks at its last entry.
    std::vector<std::string> written() {
        std::lock_guard<std::mutex> lock(mutex_);
        return written_;
    }
    // The status stays in force for that name until it is set again. The write is recorded all the
    // same.
    void failWrites(const std::string &name, int status) {
        std::lock_guard<std::mutex> lock(mutex_);
        writeStatus_[name] = status;
    }
    // One text serves "mode", "OutputDevice" and "NativePlaybackFormats" alike, so a test sets it
    // again before reading a different one. The status affects the first two; formats() does not
    // look at it.
    void set(const std::string &text, int status) {
        std::lock_guard<std::mutex> lock(mutex_);
        text_ = text;
        status_ = status;
    }

private:
    static int answer(MipcHandleStruct *, const char *, char *buffer, unsigned int *size, void *data) {
        auto *self = static_cast<AudiodPeer *>(data);
        std::lock_guard<std::mutex> lock(self->mutex_);
        // A scripted failure returns before the buffer or its size is touched, as a daemon that
        // gives no answer would.
        if (self->status_ != 0) return self->status_;
        // Strings travel with their terminator, so "Music" needs 6 bytes. With less room the
        // needed size is handed back with the error, which lets a caller retry with a larger
        // buffer.
        if (*size < self->text_.size() + 1) {
            *size = static_cast<unsigned int>(self->text_.size() + 1);
            return mipcErrBufferTooSmall;
        }
        std::memcpy(buffer, self->text_.c_str(), self->text_.size() + 1);
        return 0;
    }
    // Answers the scripted text, keeping the request.
    static int formats(MipcHandleStruct *, const char *, const char *bytes, unsigned int length, char *buffer,
                       unsigned int *size, void *data) {
        auto *self = static_cast<AudiodPeer *>(data);
        std::lock_guard<std::mutex> lock(self->mutex_);
        // Recorded before the size check, so a request repeated after a too-small answer appears
        // twice. The test therefore looks at the last entry and not at the number of entries.
        self->written_.push_back("NativePlaybackFormats=" + std::string(bytes, length));
        const std::string &answer = self->text_;
        // Unlike answer(), this is a counted byte array without a terminator: the size has to
        // match the text exactly, and it is also set on success so that the reader knows where the
        // data ends.
        if (*size < answer.size()) {
            *size = static_cast<unsigned int>(answer.size());
            return mipcErrBufferTooSmall;
        }
        std::memcpy(buffer, answer.data(), answer.size());
        *size = static_cast<unsigned int>(answer.size());
        return 0;
    }
    static int auxDirection(MipcHandleStruct *, const char *, int *value, void *data) {
        auto *self = static_cast<AudiodPeer *>(data);
        *value = self->direction;
        // The direction is stored even when the status reports a failure, so the client has to go
        // by the status and not by the value.
        return self->directionStatus;
    }
    static int record(MipcHandleStruct *, const char *name, const char *value, void *data) {
        auto *self = static_cast<AudiodPeer *>(data);
        std::lock_guard<std::mutex> lock(self->mutex_);
        const std::string key = name != nullptr ? name : "";
        // Ramp records are kept as the bare value, such as "1:0:60:2000"; other writes are kept as
        // name=value. A null value becomes an empty one because std::string must not be built from
        // a null pointer.
        self->written_.push_back(key == "AlarmVolumeRampMode" ? (value != nullptr ? value : "")
                                                              : key + "=" + (value != nullptr ? value : ""));
        // Looked up after the write was stored, so a refused write still shows in written(). A
        // name without a scripted status succeeds with 0.
        const auto scripted = self->writeStatus_.find(key);
        return scripted == self->writeStatus_.end() ? 0 : scripted->second;
    }
    MipcHandleStruct *handle_;
    std::mutex mutex_;
    std::vector<std::string> written_;
    std::map<std::string, int> writeStatus_;
    std::string text_;
    int status_ = 0;
};

TEST_F(AudioManagerTest, UnexpectedAnswersGiveTheDefaults) {
    AudiodPeer peer;
    ASSERT_TRUE(peer.open());
    port::testing::LogCapture log;
    // Mode names are matched with their case: "music" is refused while "Music" is accepted below.
    // The refusal also overwrites the caller's alarm with the default mode.
    peer.set("music", 0);
    corvane_audio_mode_e mode = CORVANE_AUDIO_MODE_ALARM;
    EXPECT_EQ(INT_MIN, am_.getMode(&mode));
    EXPECT_EQ(CORVANE_AUDIO_MODE_DEFAULT, mode);
    peer.set("Music", 0);
    EXPECT_EQ(0, am_.getMode(&mode));
    EXPECT_EQ(CORVANE_AUDIO_MODE_MUSIC, mode);

    // A readable but unknown device is a success with the speaker as its answer. A failed read,
    // scripted further down with status 12, is kAudioNoDevice and leaves the caller's HDMI in
    // place.
    peer.set("USB##", 0);
    corvane_audio_devices_e device = CORVANE_AUDIO_DEVICE_HDMI;
    EXPECT_EQ(0, am_.getActivePlaybackDevice(&device));
    EXPECT_EQ(CORVANE_AUDIO_DEVICE_SPEAKER, device);
    EXPECT_TRUE(log.contains("Device not found in kAudiodPropToDevice. Device=USB##, Returning default device speaker"));
    peer.set("", 12);
    device = CORVANE_AUDIO_DEVICE_HDMI;
    EXPECT_EQ(kAudioNoDevice, am_.getActivePlaybackDevice(&device));
    EXPECT_EQ(CORVANE_AUDIO_DEVICE_HDMI, device);
    EXPECT_EQ(INT_MIN, am_.getMode(&mode));
    // No "AudioServerReady" here.
    EXPECT_FALSE(am_.isServerReady());
    EXPECT_TRUE(log.contains("isServerReady(): Failed to get prop=AudioServerReady status="));

    // The ramp's duration travels as its low 32 bits, signed.
    EXPECT_EQ(0, am_.setAlarmVolumeRamp(true, 0, 60, 0x100000000ULL + 2000));
    EXPECT_EQ(0, am_.setAlarmVolumeRamp(false, 10, 20, 0xFFFFFFFFULL));
    // Each record is enable:start:end:duration. 0x100000000 + 2000 keeps 2000 in its low half, and
    // 0xFFFFFFFF has all 32 bits set, which reads as -1 when signed.
    EXPECT_EQ((std::vector<std::string>{"1:0:60:2000", "0:10:20:-1"}), peer.written());
}

// Names are joined from the lowest bit up, so 0x18, which is 0x8 and 0x10, gives
// "bt_a2dp|aux_line". Bit 0x100000 has no name and alone gives "none". With all twenty named bits
// the text is cut after 49 characters, in the middle of a name, to leave room for the terminator.
TEST(DeviceText, NamesTheSetBitsAndFitsFiftyBytes) {
    struct Case {
        int32_t devices;
        std::string text;
    } cases[] = {
        {0x18, "bt_a2dp|aux_line"},
        {0x1, "speaker"},
        {0, "none"},
        {0x100000, "none"},
        {0x80001, "speaker|bt_le_remote"},
        {0xFFFFF, std::string("speaker|wired_headset|bt_sco|bt_a2dp|aux_line|aux_digital|hdmi").substr(0, 49)},
    };
    for (const Case &c : cases) {
        char text[kDeviceTextSize];
        // Filled with a non-zero byte so that a missing terminator shows up as trailing x
        // characters instead of being hidden by memory that happened to be zero.
        std::memset(text, 'x', sizeof text);
        deviceMaskToText(c.devices, text);
        EXPECT_EQ(c.text, text) << std::hex << c.devices;
    }
}

// Runs with neither a host nor a peer, since these calls are answered inside the client. The
// outputs start as true and 9, so the checks also show that an unsupported call resets them to
// false and 0.
TEST_F(AudioManagerTest, OperationsTheTransportDoesNotCarry) {
    port::testing::LogCapture log;
    bool connected = true;
    EXPECT_EQ(kAudioUnsupported,
              am_.getDeviceConnectState(CORVANE_AUDIO_DEVICE_HDMI, CORVANE_AUDIO_ROLE_SINK, "x", &connected));
    EXPECT_FALSE(connected);
    uint32_t count = 9;
    corvane_audio_device_info_s infos[kMaxDeviceInfos];
    EXPECT_EQ(kAudioUnsupported, am_.getAudioDeviceList(CORVANE_AUDIO_DEVICE_HDMI, CORVANE_AUDIO_ROLE_SINK, infos, &count));
    EXPECT_EQ(0u, count);
    EXPECT_EQ(kAudioUnsupported, am_.setActiveVolume(10, kNoFlags));
    EXPECT_EQ(kAudioUnsupported, am_.startTelephony(CORVANE_AUDIO_DEVICE_SPEAKER, "", CORVANE_AUDIO_TELEPHONY_MODE_NONE));
    EXPECT_TRUE(log.contains("setActiveVolume(): Unsupported API"));
    // The null count is noticed before the operation is reported as unsupported, hence a different
    // result from the same call above.
    EXPECT_EQ(kAudioInvalid, am_.getAudioDeviceList(CORVANE_AUDIO_DEVICE_HDMI, CORVANE_AUDIO_ROLE_SINK, infos, nullptr));
}

// Every notification as one line of text.
class RecordingHandler : public AudioEventHandler {
public:
    void onDeviceConnectStateChange(corvane_audio_devices_e d, corvane_audio_role_e r, bool c) override {
        // Enums and flags are written as numbers, so a connected aux line as sink reads "device 16
        // 1 1". The expected lines in the tests depend on these values.
        add("device " + std::to_string(d) + " " + std::to_string(r) + " " + std::to_string(c));
    }
    void onAuxInputActivityChange(bool a) override { add("activity " + std::to_string(a)); }
    void onAudioVolumeUpdate(corvane_audio_volume_type_e t, uint32_t v, corvane_audio_volume_flags_e f) override {
        add("volume " + std::to_string(t) + " " + std::to_string(v) + " " + std::to_string(f));
    }
    void onAudioMuteUpdate(bool m, corvane_audio_volume_flags_e f) override {
        add("mute " + std::to_string(m) + " " + std::to_string(f));
    }
    void onAudioOutputDeviceChange(corvane_audio_devices_e d, const char *name, const char *address) override {
        // Both strings are appended directly and must not be null; an event without a name or
        // address is expected to bring empty strings, which print as ''.
        add("output " + std::to_string(d) + " '" + name + "' '" + address + "'");
    }
    void onAudioUsageChange(corvane_audio_usage_e u, bool a) override {
        add("usage " + std::to_string(u) + " " + std::to_string(a));
    }
    void onMixerCrashed() override { add("crashed"); }

    // A copy that leaves the list as it is, for polling. until() is the one that empties it.
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    // Waits for `last`; then the lines up to it, which are all that came.
    std::vector<std::string> until(const std::string &last) {
        // The result of the wait is ignored on purpose of the comparison that follows: on a
        // timeout the lines that did arrive are returned, and the caller's check fails showing
        // them. The lock is taken after the wait because lines() locks the same non-recursive
        // mutex.
        eventually([&] {
            const auto all = lines();
            return std::find(all.begin(), all.end(), last) != all.end();
        });
        std::lock_guard<std::mutex> lock(mutex_);
        auto out = lines_;
        // Emptied under the same lock as the copy, so no line is lost or returned twice and the
        // next call starts with new notifications.
        lines_.clear();
        return out;
    }

private:
    void add(const std::string &line) {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(line);
    }
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

using Lines = std::vector<std::string>;

// Events from a peer that owns the daemon's name, each followed by
// "mixerCrashed" as the marker that everything before it was delivered.
TEST_F(AudioManagerTest, EventsAreDecodedByNameAndBadOnesReachNobody) {
    AudiodPeer peer;
    ASSERT_TRUE(peer.open());
    RecordingHandler handler;
    ASSERT_EQ(0, am_.addAudioEventHandler(&handler));
    MipcHandleStruct *h = peer.handle();
    // Sends the closing event. Because the handler turns it into "crashed", a case that expects
    // nothing can be checked at once instead of by waiting for silence.
    auto marker = [&] { ASSERT_EQ(0, MipcCreateAndSendEventWithParameters(h, "mixerCrashed", "")); };
    // A sender and the lines it should cause, without the marker. "MainVolumeChanged" carries
    // level, source and flags, so 40, 3, 2 becomes "volume 2 40 2", and 41 alone gets flags 0.
    // "AlarmVolumeChanged" has no source, so its second number is already the flags.
    struct Case {
        std::function<int()> send;
        Lines expected;
    } cases[] = {
        {[&] { return MipcCreateAndSendEventWithParameters(h, "MainVolumeChanged", "%d%d%d", 40, 3, 2); }, {"volume 2 40 2"}},
        {[&] { return MipcCreateAndSendEventWithParameters(h, "MainVolumeChanged", "%d", 41); }, {"volume 2 41 0"}},
        {[&] { return MipcCreateAndSendEventWithParameters(h, "AlarmVolumeChanged", "%d%d", 60, 1); }, {"volume 6 60 1"}},
        {[&] { return MipcCreateAndSendEventWithParameters(h, "TTSVolumeChanged", "%d", 20); }, {"volume 3 20 0"}},
        {[&] { return MipcCreateAndSendEventWithParameters(h, "MuteChanged", "%d", 1); }, {"mute 1 0"}},
        {[&] { return MipcCreateAndSendEventWithParameters(h, "MuteChanged", "%d%d", 2, 5); }, {"mute 0 5"}},
        {[&] { return MipcCreateAndSendEventWithParameters(h, "MuteChanged", ""); }, {}},
        {[&] { return MipcCreateAndSendEventWithParameters(h, "MuteChanged", "%s", "1"); }, {}},
        {[&] { return MipcCreateAndSendEventWithParameters(h, "AuxInputActivity", "%d", 3); }, {"activity 1"}},
        {[&] { return MipcCreateAndSendEventWithParameters(h, "AuxInputActivity", "%d", -1); }, {"activity 0"}},
        {[&] { return MipcCreateAndSendEventWithParameters(h, "AuxPluggedState", "%d", 1); }, {"device 16 1 1"}},
        {[&] { return MipcCreateAndSendEventWithParameters(h, "OutputDeviceChanged", "%s", "BT##Kitchen Speaker"); },
         {"output 8 'Kitchen Speaker' ''"}},
        {[&] { return MipcCreateAndSendEventWithParameters(h, "OutputDeviceChanged", "%s", "BT##"); }, {"output 8 '' ''"}},
        {[&] { return MipcCreateAndSendEventWithParameters(h, "OutputDeviceChanged", "%s", "HDMI##"); }, {"output 64 '' ''"}},
        {[&] { return MipcCreateAndSendEventWithParameters(h, "OutputDeviceChanged", "%s", "AUX##"); }, {"output 16 '' ''"}},
        {[&] { return MipcCreateAndSendEventWithParameters(h, "OutputDeviceChanged", "%s", "SPEAKER## "); }, {}},
        {[&] { return MipcCreateAndSendEventWithParameters(h, "OutputDeviceChanged", "%d", 1); }, {}},
        {[&] { return MipcCreateAndSendEventWithParameters(h, "AUDIO_USAGE_CHANGED", "%d%d", 1025, 1); }, {"usage 1025 1"}},
        {[&] { return MipcCreateAndSendEventWithParameters(h, "AUDIO_USAGE_CHANGED", "%d%d", 3, 2); }, {"usage 3 0"}},
        {[&] { return MipcCreateAndSendEventWithParameters(h, "AUDIO_USAGE_CHANGED", "%d", 3); }, {}},
        {[&] { return MipcCreateAndSendEventWithParameters(h, "VolumeChanged", "%d", 3); }, {}},
    };
    // Captures across the whole loop, since the log lines checked after it come from different
    // cases.
    port::testing::LogCapture log;
    // The cases also fix how numbers become flags. Mute and usage activity are on for exactly 1,
    // so a 2 reads as off; aux activity is on for 3 and off for -1. A missing or wrongly typed
    // value that is required drops the event, while missing flags default to 0.
    for (size_t i = 0; i < std::size(cases); ++i) {
        ASSERT_EQ(0, cases[i].send()) << i;
        marker();
        Lines expected = cases[i].expected;
        expected.push_back("crashed");
        EXPECT_EQ(expected, handler.until("crashed")) << "case " << i;
    }
    EXPECT_TRUE(log.contains("Message didn't contain source info"));
    EXPECT_TRUE(log.contains("Message didn't contain flags info. Use default"));
    EXPECT_TRUE(log.contains("Failed to decode the IPC message for: MuteChanged, Skipping notification to the clients"));
    EXPECT_TRUE(log.contains("unsupported device[SPEAKER## ]"));
    EXPECT_TRUE(log.contains("Skipping Message didn't contain audio usage active info"));

    // The aux role follows "AuxDirection"; unreadable, nobody hears of it.
    peer.direction = 1;
    ASSERT_EQ(0, MipcCreateAndSendEventWithParameters(h, "AuxPluggedState", "%d", 0));
    marker();
    EXPECT_EQ((Lines{"device 16 0 0", "crashed"}), handler.until("crashed"));
    // With the direction unreadable the client cannot tell the role, and the event is dropped
    // instead of being delivered with a guess; just the marker comes through.
    peer.directionStatus = 12;
    ASSERT_EQ(0, MipcCreateAndSendEventWithParameters(h, "AuxPluggedState", "%d", 1));
    marker();
    EXPECT_EQ((Lines{"crashed"}), handler.until("crashed"));
    EXPECT_EQ(0, am_.removeAudioEventHandler(&handler));
}

// Subscriptions belong to the set of handlers, not to each handler. The client's log lines are
// used as the evidence, because they show both how often and in which order it subscribes.
TEST_F(AudioManagerTest, TheFirstHandlerSubscribesTheNineEventsAndTheLastRemovalUnsubscribes) {
    AudiodPeer peer;
    ASSERT_TRUE(peer.open());
    port::testing::LogCapture log;
    RecordingHandler a, b;
    ASSERT_EQ(0, am_.addAudioEventHandler(&a));
    // Adding the same handler again succeeds but does not count twice: one removal of `a` and one
    // of `b` are enough to trigger the unsubscribing below.
    ASSERT_EQ(0, am_.addAudioEventHandler(&a));
    ASSERT_EQ(0, am_.addAudioEventHandler(&b));
    const char *const names[] = {"TTSVolumeChanged", "MainVolumeChanged", "AlarmVolumeChanged",
                                 "OutputDeviceChanged", "MuteChanged", "AuxInputActivity",
                                 "AuxPluggedState", "AUDIO_USAGE_CHANGED", "mixerCrashed"};
    std::vector<std::string> order;
    for (const port::testing::LogLine &line : log.lines()) {
        const std::string key = "Subscribe for MIPC message: ";
        const auto at = line.text.find(key);
        if (at != std::string::npos) order.push_back(line.text.substr(at + key.size()));
    }
    // An exact comparison, so an event that is missing, added, repeated by the later handlers or
    // out of order fails the test.
    EXPECT_EQ(std::vector<std::string>(std::begin(names), std::end(names)), order);
    ASSERT_EQ(0, MipcCreateAndSendEventWithParameters(peer.handle(), "mixerCrashed", ""));
    EXPECT_EQ((Lines{"crashed"}), a.until("crashed"));
    EXPECT_EQ((Lines{"crashed"}), b.until("crashed"));
    EXPECT_EQ(0, am_.removeAudioEventHandler(&a));
    // `b` is still registered at this point, so removing `a` must leave all subscriptions in
    // place.
    EXPECT_EQ(0u, log.count("Unsubscribe for MIPC message"));
    EXPECT_EQ(0, am_.removeAudioEventHandler(&b));
    EXPECT_EQ(9u, log.count("Unsubscribe for MIPC message"));
    // Nothing registered: removing again unsubscribes again.
    EXPECT_EQ(0, am_.removeAudioEventHandler(&b));
    EXPECT_EQ(18u, log.count("Unsubscribe for MIPC message"));
    EXPECT_EQ(kAudioInvalid, am_.addAudioEventHandler(nullptr));
}

// The plug-in's own events and the host's scripted ones.
TEST_F(AudioManagerTest, ThePlugInsEventsReachTheHandler) {
    startHost();
    RecordingHandler handler;
    ASSERT_EQ(0, am_.addAudioEventHandler(&handler));
    ASSERT_EQ(0, MipcSetIntProperty(probe_, kAudiod, "MainVolume", 64));
    // Searches a copy of the list without emptying it, because the plug-in may send other events
    // of its own around this one.
    EXPECT_TRUE(eventually([&] {
        const auto all = handler.lines();
        return std::find(all.begin(), all.end(), "volume 2 64 0") != all.end();
    }));
    ASSERT_EQ("ok", control("event AUDIO_USAGE_CHANGED 1025 1"));
    ASSERT_EQ("ok", control("event mixerCrashed"));
    const Lines lines = handler.until("crashed");
    // Looks for the usage line anywhere before the marker instead of comparing the whole list,
    // again to allow for events the plug-in sends by itself.
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), "usage 1025 1"));
    EXPECT_EQ(0, am_.removeAudioEventHandler(&handler));
}

// A process of focus_peer and what it said, its command results apart.
class FocusPeer {
public:
    // Focus is tracked by process id, so several clients need real processes. The program's first
    // line is "pid N"; if it does not come within ten seconds pid_ stays -1, which the test's
    // check on pid() catches.
    FocusPeer() : process_({FOCUS_PEER}) {
        std::string line;
        if (process_.readLine(line, std::chrono::milliseconds(10000)) && line.rfind("pid ", 0) == 0) {
            pid_ = std::stoi(line.substr(4));
        }
    }
    // Killed outright, so the peer ends at once whatever it is doing and sends no further commands
    // on its way out.
    ~FocusPeer() { process_.kill(SIGKILL); }
    int pid() const { return pid_; }
    // Sends `command` and answers its result line.
    std::string run(const std::string &command) {
        // Writes one command and returns the first queued result. A command that prints two lines
        // needs a second call: "listen 1" gives "session 1" here and "result 0" from nextResult().
        process_.writeLine(command);
        return nextResult();
    }
    // The notifications up to and including `last` (results kept apart).
    Lines until(const std::string &last) {
        Lines out;
        std::string line;
        // Ten seconds are allowed for each line, not for the whole wait. On a timeout the lines so
        // far are returned and the caller's comparison fails showing them.
        while (process_.readLine(line, std::chrono::milliseconds(10000))) {
            // A result met on the way is queued by take() for a later nextResult(), so it neither
            // disturbs the expected notifications nor gets lost.
            if (take(line)) continue;
            out.push_back(line);
            if (line == last) break;
        }
        return out;
    }
    // The next `count` notifications.
    Lines next(size_t count) {
        Lines out;
        std::string line;
        while (out.size() < count && process_.readLine(line, std::chrono::milliseconds(10000))) {
            if (!take(line)) out.push_back(line);
        }
        return out;
    }
private:
    bool take(const std::string &line) {
        // rfind with position 0 is a prefix test. Lines starting with "result " or "session " are
        // command results; the rest are notifications for the caller to keep.
        if (line.rfind("result ", 0) != 0 && line.rfind("session ", 0) != 0) return false;
        results_.push_back(line);
        return true;
    }
public:
    std::string nextResult() {
        std::string line;
        // Results that until() or next() already queued are used first. Notifications read here go
        // to notes_, which those two do not consult, so a notification printed ahead of a result
        // will not be found by a later until().
        while (results_.empty() && process_.readLine(line, std::chrono::milliseconds(10000))) {
            if (!take(line)) notes_.push_back(line);
        }
        // Matches no line the program prints as a result, so a silent peer fails the comparison.
        if (results_.empty()) return "<none>";
        const std::string r = results_.front();
        // Taken from the front, so results are answered in the order they were printed.
        results_.erase(results_.begin());
        return r;
    }

    Lines notes_;  // notifications read while waiting for a result

private:
    Process process_;
    int pid_ = -1;
    Lines results_;
};

TEST_F(AudioManagerTest, FocusAcrossProcessesDucksPausesAndResumesTheRightSession) {
    startHost();
    FocusPeer a, b, observer, secondObserver;
    ASSERT_GT(a.pid(), 0);
    ASSERT_GT(b.pid(), 0);
    // Both observers start before any focus is requested; otherwise their first lines would be
    // missing from the sequence compared at the end.
    EXPECT_EQ("result 0", observer.run("observe"));
    EXPECT_EQ("result 0", secondObserver.run("observe"));
    // Sessions come from the plug-in: 1 for A, 2 for B.
    EXPECT_EQ("session 1", a.run("listen 1"));
    EXPECT_EQ("result 0", a.nextResult());
    EXPECT_EQ("session 2", b.run("listen 2"));
    EXPECT_EQ("result 0", b.nextResult());
    // The part of the mixer's JSON that names A's process and session. The mixer calls checked
    // below all concern A, whose streams are ducked, paused and resumed around B.
    const std::string sessionA = ",\"pid\":" + std::to_string(a.pid()) + ",\"session\":1";

    EXPECT_EQ("result 0", a.run("request 0 0 0"));
    // A stream's line comes before its listener's line for the same change, so by the time a
    // listener hears "gained" its stream has been resumed.
    EXPECT_EQ((Lines{"stream resume", "gained 1"}), a.until("gained 1"));
    EXPECT_EQ("result 0", b.run("request 0 0 0"));
    EXPECT_EQ((Lines{"ducked 1"}), a.until("ducked 1"));
    // B's request lowers A to level 20, and the level of 100 checked after B's release brings it
    // back. The differing levels keep the two checks from matching the same line.
    EXPECT_TRUE(mixerGot("{\"call\":\"duckFocusStream\"" + sessionA + ",\"level\":20}"));
    EXPECT_EQ((Lines{"stream resume", "gained 2"}), b.until("gained 2"));
    EXPECT_EQ("result 0", b.run("release"));
    EXPECT_EQ((Lines{"released 2"}), b.until("released 2"));
    EXPECT_EQ((Lines{"stream resume", "gained 1"}), a.until("gained 1"));
    EXPECT_TRUE(mixerGot("{\"call\":\"duckFocusStream\"" + sessionA + ",\"level\":100}"));

    // An exclusive request pauses A's streams, its release resumes them.
    EXPECT_EQ("result 0", b.run("request 0 1 0"));
    EXPECT_EQ((Lines{"stream pause", "paused 1"}), a.until("paused 1"));
    EXPECT_TRUE(mixerGot("{\"call\":\"pauseFocusStream\"" + sessionA + "}"));
    EXPECT_EQ((Lines{"stream resume", "gained 2"}), b.until("gained 2"));
    EXPECT_EQ("result 0", b.run("release"));
    EXPECT_EQ((Lines{"stream resume", "gained 1"}), a.until("gained 1"));
    EXPECT_TRUE(mixerGot("{\"call\":\"resumeFocusStream\"" + sessionA + "}"));
    EXPECT_EQ((Lines{"released 2"}), b.until("released 2"));

    // Each observer saw every change of both groups, in order; neither
    // peer heard of the other's session.
    const Lines stack = {"stack 1 0", "stack 1 3", "stack 2 0", "stack 2 1", "stack 1 0",
                         "stack 1 4", "stack 2 0", "stack 2 1", "stack 1 0"};
    // Each line is a session and an event: 0 gained, 1 released, 3 ducked, 4 paused. So "stack 1
    // 3", "stack 2 0" is A ducked and then B gaining, and "stack 2 1", "stack 1 0" is B released
    // and then A gaining again.
    EXPECT_EQ(stack, observer.next(stack.size()));
    EXPECT_EQ(stack, secondObserver.next(stack.size()));
    // Empty notes show that no notification came ahead of a command's result, including one meant
    // for the other session.
    EXPECT_EQ(Lines{}, a.notes_);
    EXPECT_EQ(Lines{}, b.notes_);
}

// Sessions from the real plug-in: the smallest free ids, a returned one
// handed out again.
TEST_F(AudioManagerTest, SessionIdsComeFromThePlugInAndGoBackToIt) {
    startHost();
    AudioFocusManager *manager = AudioFocusManager::getInstance();
    // The default session has id 0, outside the ids handed out below, which start at 1.
    EXPECT_EQ(0u, manager->getDefaultFocusSession()->getSessionId());
    AudioFocusSession *s1 = manager->createFocusSession();
    AudioFocusSession *s2 = manager->createFocusSession();
    AudioFocusSession *s3 = manager->createFocusSession();
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 3}),
              (std::vector<uint32_t>{s1->getSessionId(), s2->getSessionId(), s3->getSessionId()}));
    // Returns id 2 while 1 and 3 stay in use, so the next session must fill the gap with 2 and not
    // continue with 4.
    manager->destroyFocusSession(s2);
    AudioFocusSession *again = manager->createFocusSession();
    EXPECT_EQ(2u, again->getSessionId());
    // The manager is shared by the whole process, so the sessions are given back before the test
    // ends. The null passed after this shows that destroying nothing is accepted.
    for (AudioFocusSession *s : {s1, s3, again}) manager->destroyFocusSession(s);
    manager->destroyFocusSession(nullptr);
}

// Writes focus notifications into the same RecordingHandler that receives audio events and stream
// calls. Sharing one list is what lets a test check the order between them.
class Listener : public AudioFocusListener {
public:
    explicit Listener(const char *tag, RecordingHandler &out, int group = 0) : AudioFocusListener(group), tag_(tag), out_(out) {}
    void onAudioFocusGained(uint32_t id) override { note("gained", id); }
    void onAudioFocusDucked(uint32_t id) override { note("ducked", id); }
    void onAudioFocusPaused(uint32_t id) override { note("paused", id); }
    void onAudioFocusStopped(uint32_t id) override { note("stopped", id); }
    void onAudioFocusReleased(uint32_t id) override { note("released", id); }

private:
    // Borrows the output-device notification as a plain text line, so listener "five" paused in
    // session 5 appears as "output 0 'five paused 5' ''". The temporary string lives until the
    // call returns, long enough for the handler to copy it.
    void note(const char *what, uint32_t id) { out_.onAudioOutputDeviceChange(CORVANE_AUDIO_DEVICE_NONE, (tag_ + " " + what + " " + std::to_string(id)).c_str(), ""); }
    std::string tag_;
    RecordingHandler &out_;
};

// Records what the client asks of a stream and answers a fixed result, which lets a test include a
// stream that reports a failure.
class Stream : public IAudioStreamHandler {
public:
    Stream(const char *tag, RecordingHandler &out, int32_t result = 0) : tag_(tag), out_(out), result_(result) {}
    int32_t stopStream() override { return note("stop"); }
    int32_t pauseStream() override { return note("pause"); }
    int32_t resumeStream() override { return note("resume"); }

private:
    int32_t note(const char *what) {
        out_.onAudioOutputDeviceChange(CORVANE_AUDIO_DEVICE_NONE, (tag_ + " " + what).c_str(), "");
        return result_;
    }
    std::string tag_;
    RecordingHandler &out_;
    int32_t result_;
};

// Focus against a peer: what each write carries, the daemon's statuses
// mapped, the events of this process delivered once to the session's
// listener after its streams, in registration order.
TEST_F(AudioManagerTest, FocusWritesStatusesAndEventsAgainstAPeer) {
    AudiodPeer peer;
    ASSERT_TRUE(peer.open());
    RecordingHandler out;
    AudioManagerBase *transport = AudioManagerIpcFactory::getInstance();
    // Focus records begin with the sender's process id, so the expected texts have to be built at
    // run time.
    const std::string me = std::to_string(::getpid());
    Listener five("five", out, 3), zero("zero", out), other("other", out);
    EXPECT_EQ(0, transport->registerAudioFocusListener(5, &five));
    EXPECT_EQ(0, transport->registerAudioFocusListener(0, &zero));
    // A null listener and a negative group are both refused by the client before anything is
    // written: the peer's list below holds the registrations of 5 and 0 alone.
    EXPECT_EQ(kAudioInvalid, transport->registerAudioFocusListener(6, nullptr));
    Listener bad("bad", out, -1);
    EXPECT_EQ(kAudioInvalid, transport->registerAudioFocusListener(6, &bad));
    Stream s1("s1", out), s2("s2", out, -5);
    ASSERT_EQ(0, transport->registerStreamHandler(5, &s1));
    // s2 answers -5 to each call. The events below still reach the listener after it, so a failing
    // stream does not hold up the delivery.
    ASSERT_EQ(0, transport->registerStreamHandler(5, &s2));
    // Registering s1 again succeeds without a second entry: it is called once per event below, and
    // one unregistration removes it.
    ASSERT_EQ(0, transport->registerStreamHandler(5, &s1));

    // The rows probe the edges of each attribute. The first accepts 2 but not 3 or -1, the second
    // 1 but not 2, the third 3 but not 4, the fourth 4 but not 5. For the usage 10 and 1025 pass
    // while 11 and 1027 do not.
    struct Request {
        AudioFocusAttributes attributes;
        int32_t result;
    } requests[] = {
        {AudioFocusAttributes(0, 0, 0, 0, 1025), 0},    {AudioFocusAttributes(0, 0, 0, 0, 1027), kAudioInvalid},
        {AudioFocusAttributes(2, 1, 3, 4, 10), 0},      {AudioFocusAttributes(3, 0, 0, 0, 1), kAudioInvalid},
        {AudioFocusAttributes(0, 2, 0, 0, 1), kAudioInvalid}, {AudioFocusAttributes(0, 0, 4, 0, 1), kAudioInvalid},
        {AudioFocusAttributes(0, 0, 0, 5, 1), kAudioInvalid}, {AudioFocusAttributes(-1, 0, 0, 0, 1), kAudioInvalid},
        {AudioFocusAttributes(0, 0, 0, 0, 11), kAudioInvalid},
    };
    for (const Request &r : requests) EXPECT_EQ(r.result, transport->requestAudioFocus(5, r.attributes)) << r.attributes.getUsage();
    // The refused requests left no trace here. An accepted one is written as pid, session and the
    // five attributes in constructor order, so the third row becomes "5:2:1:3:4:10" after the pid.
    EXPECT_EQ((std::vector<std::string>{"AUDIO_FOCUS_REGISTER_LISTENER=" + me + ":3:5",
                                        "AUDIO_FOCUS_REGISTER_LISTENER=" + me + ":0:0",
                                        "AUDIO_FOCUS_REQUEST=" + me + ":5:0:0:0:0:1025",
                                        "AUDIO_FOCUS_REQUEST=" + me + ":5:2:1:3:4:10"}),
              peer.written());
    // Pairs of the status the daemon gives and the result the caller gets. 99 stands for a status
    // without a mapping of its own and becomes 1. Requests and releases share the mapping.
    struct Status {
        int daemon;
        int32_t result;
    } statuses[] = {{532, 2}, {12, kAudioInvalid}, {13, kAudioUnsupported}, {257, kAudioNoDevice}, {99, 1}};
    for (const Status &st : statuses) {
        peer.failWrites("AUDIO_FOCUS_REQUEST", st.daemon);
        peer.failWrites("AUDIO_FOCUS_RELEASE", st.daemon);
        EXPECT_EQ(st.result, transport->requestAudioFocus(5, AudioFocusAttributes(0, 0, 0, 0, 1))) << st.daemon;
        EXPECT_EQ(st.result, transport->releaseAudioFocus(5)) << st.daemon;
    }

    // Events of this process: one delivery each, streams before the listener.
    MipcHandleStruct *h = peer.handle();
    // The process id is part of the event's name, so a client subscribes to its own focus events
    // and does not see those of other processes.
    const std::string focusEvent = "AUDIO_FOCUS_EVENT_CB" + me;
    auto send = [&](int session, int event) {
        ASSERT_EQ(0, MipcCreateAndSendEventWithParameters(h, focusEvent.c_str(), "%d%d", session, event));
    };
    auto marker = [&] { ASSERT_EQ(0, MipcCreateAndSendEventWithParameters(h, "mixerCrashed", "")); };
    // `out` also becomes an audio event handler, so the marker ends up in the same list as the
    // focus lines and closes it.
    ASSERT_EQ(0, am_.addAudioEventHandler(&out));
    // Pause, gain and stop call the session's streams and then the listener; a duck calls the
    // listener alone. Session 0 has no streams, so its release gives one line. Event 5, session 9
    // and the event with one number produce nothing.
    send(5, 4);
    send(5, 0);
    send(5, 3);
    send(0, 1);
    send(5, 5);
    send(5, 2);
    send(9, 0);
    ASSERT_EQ(0, MipcCreateAndSendEventWithParameters(h, focusEvent.c_str(), "%d", 5));
    marker();
    EXPECT_EQ((Lines{"output 0 's1 pause' ''", "output 0 's2 pause' ''", "output 0 'five paused 5' ''",
                     "output 0 's1 resume' ''", "output 0 's2 resume' ''", "output 0 'five gained 5' ''",
                     "output 0 'five ducked 5' ''", "output 0 'zero released 0' ''", "output 0 's1 stop' ''",
                     "output 0 's2 stop' ''", "output 0 'five stopped 5' ''", "crashed"}),
              out.until("crashed"));

    // A null stream and a session without streams are both refused. Of the two removals of s1
    // after this, the first succeeds and the second finds nothing.
    EXPECT_EQ(kAudioInvalid, transport->unregisterStreamHandler(5, nullptr));
    EXPECT_EQ(kAudioInvalid, transport->unregisterStreamHandler(7, &s1));
    EXPECT_EQ(0, transport->unregisterStreamHandler(5, &s1));
    EXPECT_EQ(kAudioInvalid, transport->unregisterStreamHandler(5, &s1));
    // The listener has to be the one registered for that session: `other` was never registered,
    // and `five` belongs to session 5, not 8.
    EXPECT_EQ(kAudioInvalid, transport->unregisterAudioFocusListener(5, &other));
    EXPECT_EQ(kAudioInvalid, transport->unregisterAudioFocusListener(8, &five));
    // The peer serves the text form; a daemon refusing it gets the pid.
    EXPECT_EQ(0, transport->unregisterAudioFocusListener(5, &five));
    EXPECT_EQ(0, transport->unregisterAudioFocusListener(0, &zero));
    EXPECT_EQ("AUDIO_FOCUS_UNREGISTER_LISTENER=" + me + ":0", peer.written().back());
    // Unsubscribed: a focus event now reaches nobody.
    send(5, 0);
    // The audio handler is still registered, so the marker arrives even though the focus event
    // before it no longer reaches anyone.
    marker();
    EXPECT_EQ((Lines{"crashed"}), out.until("crashed"));
    EXPECT_EQ(0, am_.removeAudioEventHandler(&out));
}

// Numbers counted up from `first`, each followed by a semicolon, including the last: packet(1, 3)
// is "1;2;3;".
std::string packet(int first, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += std::to_string(first + i) + ";";
    return text;
}

// Parameters against the real plug-in and the host's names.
TEST_F(AudioManagerTest, ParametersBecomeWritesOfTheNamedPropertiesInListOrder) {
    startHost();
    port::testing::LogCapture log;
    // "PassThrough" is refused on a user build: the others are still written.
    EXPECT_EQ(INT_MIN, am_.setParameters("PassThrough=on;DumpPlayback=1;Unknown=3;CaptureRecordStart=mic"));
    EXPECT_TRUE(mixerGot("{\"call\":\"hostWrite\",\"name\":\"DumpPlayback\",\"value\":\"1\"}"));
    EXPECT_TRUE(mixerGot("{\"call\":\"hostWrite\",\"name\":\"CaptureRecordStart\",\"value\":\"mic\"}"));
    // Ints first, then texts, each in list order.
    const std::string calls = mixerCalls();
    // Compares positions in the log. Both names are known to be present, because the two waits
    // above have already found them.
    EXPECT_LT(calls.find("\"name\":\"DumpPlayback\""), calls.find("\"name\":\"CaptureRecordStart\""));
    EXPECT_TRUE(log.contains("failed to set prop=PassThrough, value=on error="));
    const std::string before = clientCalls();
    EXPECT_EQ(0, am_.setParameters("Unknown=3"));
    // Each row is an effect request with something wrong: no operation, type 2, operation 3 or no
    // stream name. The first two also carry "DumpPlayback=7", and the unchanged call log
    // afterwards shows that an invalid effect stops the other writes too.
    struct Effect {
        const char *text;
        int32_t result;
    } effects[] = {
        {"compat-operation=stream-playback-effect;stream-name=Music;effect-type=1;DumpPlayback=7", kAudioInvalid},
        {"compat-operation=stream-playback-effect;stream-name=Music;effect-type=2;effect-operation=1;DumpPlayback=7",
         kAudioInvalid},
        {"compat-operation=stream-playback-effect;stream-name=Music;effect-type=1;effect-operation=3", kAudioInvalid},
        {"compat-operation=stream-playback-effect;effect-type=1;effect-operation=1", kAudioInvalid},
    };
    for (const Effect &e : effects) EXPECT_EQ(e.result, am_.setParameters(e.text)) << e.text;
    EXPECT_TRUE(log.contains("setParameters(): invalid effect 2"));
    EXPECT_TRUE(log.contains("setParameters(): invalid effect op 3"));
    EXPECT_EQ(before, clientCalls());
    EXPECT_EQ(0, am_.setParameters("compat-operation=stream-playback-effect;stream-name=Music;effect-type=1;effect-operation=2"));
    // The specification puts the operation first, then the type and the stream name, so operation
    // 2 with type 1 on Music is "2,1,Music".
    EXPECT_TRUE(mixerGot("{\"call\":\"userEffect\",\"specification\":\"2,1,Music\",\"fromClient\":1}"));

    // Answers for the keys it knows, in their order; a failed read is left out.
    const std::string answer = am_.getParameters("LPMState=;PassThrough=;AuxPluggedState=;MusicAudible=;Other=");
    // "MusicAudible" was asked for after three other keys but comes first in the answer, so the
    // order is the client's own and not that of the question.
    EXPECT_EQ(0u, answer.find("MusicAudible=")) << answer;
    EXPECT_NE(std::string::npos, answer.find(";AuxPluggedState=0")) << answer;
    EXPECT_EQ(std::string::npos, answer.find("PassThrough")) << answer;
    EXPECT_EQ(std::string::npos, answer.find("Other")) << answer;
}

TEST_F(AudioManagerTest, UsageStatisticsAndSupportedFormatsFromTheHost) {
    startHost();
    // The last three rows show how far a bad answer gets: "x:5" changes neither output, while
    // "1:y" and a duration too large for 64 bits set the flag and leave the duration at 99. All
    // three still return 0.
    struct Usage {
        const char *answer;
        int32_t result;
        bool active;
        uint64_t duration;
    } usages[] = {
        {"1:3600000", 0, true, 3600000}, {"0:12", 0, false, 12},  {"17", kAudioUnsupported, false, 99},
        {"x:5", 0, false, 99},           {"1:y", 0, true, 99},    {"1:99999999999999999999", 0, true, 99},
    };
    port::testing::LogCapture log;
    for (const Usage &u : usages) {
        ASSERT_EQ("ok", control(std::string("serve AUDIO_USAGE_DURATION.3 ") + u.answer));
        bool active = false;
        // A value none of the answers contains, so an untouched duration can be recognised.
        uint64_t duration = 99;
        EXPECT_EQ(u.result, am_.getAudioUsageStatistics(static_cast<corvane_audio_usage_e>(3), &active, &duration)) << u.answer;
        EXPECT_EQ(u.active, active) << u.answer;
        EXPECT_EQ(u.duration, duration) << u.answer;
    }
    EXPECT_TRUE(log.contains("getAudioUsageStatistics(), invalid string x:5"));
    // The usage is sent as the value of a write to the plain name, while the scripted answer above
    // is stored under the name with ".3" appended.
    EXPECT_TRUE(hostWrote("AUDIO_USAGE_DURATION", "3"));
    bool active = false;
    uint64_t duration = 0;
    // 11 and -1 are outside the usages the client accepts, matching the focus requests, where 11
    // is refused as well.
    EXPECT_EQ(kAudioInvalid, am_.getAudioUsageStatistics(static_cast<corvane_audio_usage_e>(11), &active, &duration));
    EXPECT_EQ(kAudioInvalid, am_.getAudioUsageStatistics(static_cast<corvane_audio_usage_e>(-1), &active, &duration));
    ASSERT_EQ("ok", control("status AUDIO_USAGE_DURATION 12"));
    EXPECT_EQ(kAudioInvalid, am_.getAudioUsageStatistics(static_cast<corvane_audio_usage_e>(3), &active, &duration));

    // Seventy rates are offered and 64 are kept. The list counts up from 1, so the last kept
    // entry, at index 63, is 64.
    ASSERT_EQ("ok", control("serve SupportedPlaybackSampleRates " + packet(1, 70)));
    corvane_audio_sample_rate_e rates[kMaxFormats];
    uint32_t count = 0;
    EXPECT_EQ(0, am_.getSupportedPlaybackSampleRates(rates, &count));
    EXPECT_EQ(64u, count);
    EXPECT_EQ(64, rates[63]);
    ASSERT_EQ("ok", control("serve SupportedPlaybackChannelMasks 3;12;"));
    corvane_audio_channel_mask_e masks[kMaxFormats];
    EXPECT_EQ(0, am_.getSupportedPlaybackChannelMasks(masks, &count));
    EXPECT_EQ(2u, count);
    EXPECT_EQ(12, masks[1]);
    ASSERT_EQ("ok", control("status SupportedPlaybackSampleFormats 12"));
    corvane_audio_sample_format_e formats[kMaxFormats];
    // Status 12 becomes kAudioUnsupported for this call, whereas the usage statistics above turned
    // it into kAudioInvalid.
    EXPECT_EQ(kAudioUnsupported, am_.getSupportedPlaybackSampleFormats(formats, &count));
    EXPECT_TRUE(log.contains("failed to get supported sample formats, err = "));
    EXPECT_EQ(kAudioInvalid, am_.getSupportedPlaybackSampleFormats(formats, nullptr));
}

TEST_F(AudioManagerTest, NativeFormatsComeInGroupsOfFour) {
    AudiodPeer peer;
    ASSERT_TRUE(peer.open());
    corvane_audio_attributes_s attributes;
    attributes.field0 = 1;
    attributes.field1 = 2;
    attributes.field2 = 3;
    corvane_audio_config_s configs[kMaxFormats];
    // Ten integers make two groups and the two left over are dropped. Three hundred would make 75
    // groups, but 64 is the limit. Three make no group at all, which still succeeds with a count
    // of 0.
    struct Case {
        int integers;
        uint32_t count;
    } cases[] = {{10, 2}, {300, 64}, {3, 0}};
    for (const Case &c : cases) {
        peer.set(packet(100, c.integers), 0);
        uint32_t count = 99;
        EXPECT_EQ(0, am_.getNativePlaybackFormats(attributes, CORVANE_AUDIO_DEVICE_HDMI, configs, &count));
        EXPECT_EQ(c.count, count) << c.integers;
    }
    // The numbers start at 100, so the second group is 104 to 107. The last case filled no entry,
    // so these values are left from the longer list before it.
    EXPECT_EQ(104, configs[1].field0);
    EXPECT_EQ(107, configs[1].field3);
    // The request is the three attribute fields followed by the device, 64 for HDMI, each ended by
    // a semicolon.
    EXPECT_EQ("NativePlaybackFormats=1;2;3;64;", peer.written().back());
    peer.set("", 0);
    uint32_t count = 0;
    EXPECT_EQ(kAudioInvalid, am_.getNativePlaybackFormats(attributes, CORVANE_AUDIO_DEVICE_HDMI, configs, &count));
    EXPECT_EQ(kAudioInvalid, am_.getNativePlaybackFormats(attributes, CORVANE_AUDIO_DEVICE_HDMI, configs, nullptr));
}

}  // namespace
