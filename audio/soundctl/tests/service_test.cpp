// The plug-in's service on a private bus, as other processes meet it: a
// client reads and writes "com.zephan.audiod" and hears its events, peers
// stand in for the signal-processing service, the button service and the
// speaker service, and the recording mixer shows what reached the mixer.
#include "ServiceFixture.h"

#include "port/testbus.h"
#include "port/testing/child.h"

#include <cstring>

// The service runs inside the test process, so a test can reach ctrl_ and mixer_ directly while
// its client goes over the bus. Tests write a property or send an event, then look for the effect
// among the client's events, the mixer's recorded calls or the captured log. Many effects come
// after the write has returned, which is why most checks wait or poll. Tests that need other start
// conditions reset ctrl_ and call startService again. The static registration brings the bus up
// before the first fixture is built.
static ::testing::Environment *const kBus = ::testing::AddGlobalTestEnvironment(new port::TestBusEnvironment);

namespace {

using namespace soundctltest;

TEST_F(ServiceTest, MainVolumeWriteIsAppliedInTheNextBatchAndAnnounced) {
    ASSERT_EQ(1, getInt("AudioServerReady"));
    ASSERT_EQ(0, setInt("MainVolume", 64));
    // The event marks the batch as applied; a read straight after the write could still see the
    // old volume.
    ASSERT_TRUE(events_.waitFor("MainVolumeChanged 64 3")) << ::testing::PrintToString(events_.lines());
    EXPECT_EQ(64, getInt("MainVolume"));
    // The signal-processing peer hears the volume by a separate path, so it is polled on its own.
    // Just the last value counts, because others may have been sent before it.
    ASSERT_TRUE(eventually([&] {
        const auto told = asp_.volumes();
        return !told.empty() && told.back() == 64;
    }));
    // Out of range: clamped.
    ASSERT_EQ(0, setInt("MainVolume", 250));
    // The write of 250 returns 0 like a valid one, and the event and the property both show the
    // limit of 100.
    ASSERT_TRUE(events_.waitFor("MainVolumeChanged 100 3"));
    EXPECT_EQ(100, getInt("MainVolume"));
}

TEST_F(ServiceTest, IntegerPropertiesReadTheirState) {
    struct Case {
        const char *name;
        int value;
    };
    // These are the values of a freshly started service. LPMState stays at -1 until the
    // signal-processing service reports a state.
    const Case cases[] = {
        {"AllowMic", 1},  {"AuxDirection", 0}, {"AuxPlaybackState", 0}, {"AuxPluggedState", 0}, {"SilenceMic", 0},
        {"LPMState", -1}, {"Mute", 0},         {"AudioServerReady", 1},
    };
    for (const Case &c : cases) EXPECT_EQ(c.value, getInt(c.name)) << c.name;
    int value = 0;
    // Write-only and unknown names.
    EXPECT_EQ(8, getInt("DuckMusicStreamVol", &value));
    // An unknown name gives the same 8 as a write-only one, so a client cannot tell the two apart
    // by status.
    EXPECT_EQ(8, getInt("NoSuchVolume", &value));
    EXPECT_NE(0, setInt("NoSuchVolume", 3));
    // AuxPluggedState can be read, as the table shows, but a client may not set it.
    EXPECT_NE(0, setInt("AuxPluggedState", 1));
    std::string text;
    // Reading a write-only string property gives 1, unlike the 8 of the integer properties.
    EXPECT_EQ(1, getStr("AUDIO_FOCUS_REQUEST", &text));
    EXPECT_NE(0, setStr("NoSuchText", "x"));
}

TEST_F(ServiceTest, WritesThatActAtOnceReachTheMixer) {
    ASSERT_EQ(0, setInt("AllowMic", 0));
    EXPECT_TRUE(mixerSaw("allowMicRecording 0"));
    EXPECT_EQ(0, getInt("AllowMic"));
    ASSERT_EQ(0, setInt("playLatency", 5));
    EXPECT_TRUE(mixerSaw("logPlayLatency"));
    ASSERT_EQ(0, setInt("MixerInfo", 1));
    // The plug-in names a device path and the test root is put in front of it, so the expected
    // call must be built with root_.at.
    EXPECT_TRUE(mixerSaw("dumpMixerInfo " + root_.at("/data/mixer_meta/MixerState.txt")));
    ASSERT_EQ(0, setStr("SetAudioHALParam", "a=b"));
    EXPECT_TRUE(mixerSaw("setAudioHalParam a=b"));
    ASSERT_EQ(0, setStr("A2DPSourceConnect", "11:22"));
    EXPECT_TRUE(mixerSaw("connectA2dpSource 11:22"));
    // Failures of the mixer become statuses.
    mixer_->result = 5;
    // The status depends on the property and not on the mixer's value: the same 5 becomes 2 for
    // the HAL parameter and 12 for the A2DP connection.
    EXPECT_EQ(2, setStr("SetAudioHALParam", "c=d"));
    EXPECT_EQ(12, setStr("A2DPSourceConnect", "33"));
    // The result stays in force for later mixer calls, so it is set back before the next property
    // is tried.
    mixer_->result = 0;
    std::string afe;
    ASSERT_EQ(0, getStr("DumpAFE", &afe));
    EXPECT_EQ("afe", afe);
}

TEST_F(ServiceTest, QueuedWritesRunTheirCommands) {
    struct Case {
        const char *name;
        int value;
        const char *call;
    };
    const Case cases[] = {
        {"A2DPSinkConnect", 1, "setA2dpSinkState 1"},
        {"BTSCO_quillet", 2, "setBtScoState 2"},
        {"BTUnpair", 0, "unpairBt"},
        {"EnableLineout", 1, "enableLineOut 1"},
    };
    // A status of 0 means that the write was taken; the command itself runs later, so the mixer
    // call is waited for.
    for (const Case &c : cases) {
        ASSERT_EQ(0, setInt(c.name, c.value)) << c.name;
        EXPECT_TRUE(mixerSaw(c.call)) << c.name;
    }
    // The log puts the value in brackets before the name, so [1] and [2] are the values from the
    // table above.
    EXPECT_TRUE(log_.contains("I AudioCtrl:mipcSetIntProp:[1]: a2dp sink state"));
    EXPECT_TRUE(log_.contains("I AudioCtrl:mipcSetIntProp:[2]: BTSCO state"));
    ASSERT_EQ(0, setStr("UserEffect", "1,2,music"));
    EXPECT_TRUE(mixerSaw("userEffect 1,2,music 1"));
}

TEST_F(ServiceTest, ModeNamesMustMatchExactly) {
    std::string mode;
    ASSERT_EQ(0, getStr("mode", &mode));
    EXPECT_EQ("Music", mode);
    // "music" differs from the valid "Music" by one capital and is refused, as is an empty name.
    // Both refusals give 1 at once.
    EXPECT_EQ(1, setStr("mode", "music"));
    EXPECT_EQ(1, setStr("mode", ""));
    ASSERT_EQ(0, setStr("mode", "Alarm"));
    // The mode changes after the write has returned. The status is tested first, so the text is
    // compared just when the read succeeded.
    ASSERT_TRUE(eventually([&] { return getStr("mode", &mode) == 0 && mode == "Alarm"; })) << mode;
}

TEST_F(ServiceTest, MuteWriteIsQuietAndReported) {
    ASSERT_EQ(0, setInt("Mute", 3));
    // A value other than zero means muted and is not kept as written: 3 is read back as 1.
    ASSERT_TRUE(eventually([&] { return getInt("Mute") == 1; }));
    // Matching by prefix leaves whatever follows the state in the event unchecked.
    ASSERT_TRUE(eventually([&] { return !events_.starting("MuteChanged 1").empty(); }));
    ASSERT_EQ(0, setInt("Mute", 0));
    ASSERT_TRUE(eventually([&] { return getInt("Mute") == 0; }));
}

TEST_F(ServiceTest, AlarmRampPayloads) {
    // The payload needs four numbers. "1:20:80" has no duration and "1:20:x:30000" has a gain that
    // is no number; both are refused with status 1.
    EXPECT_EQ(1, setStr("AlarmVolumeRampMode", "1:20:80"));
    EXPECT_TRUE(
        log_.contains("E AudioCtrl:mipcSetStrProp(): Incorrect payload: 1:20:80: Expecting: "
                      "<enabled>:<startGain>:<endGain>:<durationInMs>"));
    EXPECT_EQ(1, setStr("AlarmVolumeRampMode", "1:20:x:30000"));
    // This has to come before the valid payload, because the log keeps growing and the next write
    // adds that very text.
    EXPECT_FALSE(log_.contains("StartAscendingAlarmVolume"));
    EXPECT_EQ(0, setStr("AlarmVolumeRampMode", "1:20:80:30000"));
    // 1:20:80:30000 reads as enabled, from gain 20 to gain 80, in 30000 ms. The expected text has
    // no space before "endGain" because the log line has none.
    EXPECT_TRUE(log_.waitFor("StartAscendingAlarmVolume startGain:20endGain:80, durationInMs:30000:"));
    // A leading 0 stops the ramp, and the payload still has its four fields.
    EXPECT_EQ(0, setStr("AlarmVolumeRampMode", "0:0:0:0"));
    EXPECT_TRUE(log_.waitFor("I AudioCtrl:setAlarmVolumeRampSettings:StopAscendingAlarmVolume:"));
}

TEST_F(ServiceTest, DevelopmentOnlyPropertiesAreRefusedInUserBuilds) {
    std::string text;
    // 13 is the refusal for these properties. It is the same for writing an integer, writing a
    // string and reading one.
    EXPECT_EQ(13, setInt("SilenceMic", 1));
    EXPECT_TRUE(log_.contains("E AudioCtrl:mipcSetIntProp:MicSilence is not enabled for user build:"));
    EXPECT_EQ(13, setStr("PassThrough", "/tmp/a.wav"));
    EXPECT_EQ(13, getStr("PassThrough", &text));
    EXPECT_TRUE(log_.contains("E AudioCtrl:mipcGetStrProp:PassThrough is not enabled for user build:"));

    // The service is taken down before the build tags change and started after, so the new one
    // sees the new tags from its beginning.
    ctrl_.reset();
    // dev-keys is one entry of a comma-separated list here, and its presence beside release-keys
    // is enough to open the properties.
    property_set("ro.build.tags", "release-keys,dev-keys");
    startService();
    ASSERT_EQ(0, setInt("SilenceMic", 1));
    EXPECT_TRUE(mixerSaw("silenceMic 1"));
    EXPECT_TRUE(eventually([&] { return getInt("SilenceMic") == 1; }));
    ASSERT_EQ(0, getStr("PassThrough", &text));
    EXPECT_EQ("", text);
    ASSERT_EQ(0, setStr("PassThrough", "/tmp/a.wav"));
    EXPECT_TRUE(mixerSaw("startPassThrough /tmp/a.wav"));
    ASSERT_EQ(0, getStr("PassThrough", &text));
    // The property reports whether a file is being passed through and not which one: empty before
    // the start, "On" after it.
    EXPECT_EQ("On", text);
    // System properties outlast the fixture, so the tags are cleared for the tests that follow in
    // this process.
    property_set("ro.build.tags", "");
}

TEST_F(ServiceTest, OxaRequestsCompareExactly) {
    struct Case {
        const char *text;
        const char *call;
        const char *log;
    };
    // The request is compared as text and not parsed as JSON. {"config":2} gives role 1 and
    // {"config":4} role 2, but the third row, equal to the first except for a space after the
    // colon, falls through to role 0. All three writes return 0.
    const Case cases[] = {
        {"{\"config\":2}", "setOxaPlaybackRole 1", "I Mixer_mipcSetStrProp:oxa playback role=left::"},
        {"{\"config\":4}", "setOxaPlaybackRole 2", "I Mixer_mipcSetStrProp:oxa playback role=right::"},
        {"{\"config\": 2}", "setOxaPlaybackRole 0", "I Mixer_mipcSetStrProp:oxa playback role=singleton::"},
    };
    for (const Case &c : cases) {
        mixer_->result = 0;
        ASSERT_EQ(0, setStr("MZSP_CMD_SET_OXA_LOCAL_REQUEST", c.text));
        EXPECT_TRUE(log_.contains(c.log)) << c.text;
        EXPECT_TRUE(mixerSaw(c.call)) << c.text;
    }
}

TEST_F(ServiceTest, NativePlaybackFormatsAnswersOneFormat) {
    // Request and answer travel as packed text: four integers are written into a packet and its
    // text is sent with an explicit length.
    calvex::audio::StringPacket request;
    for (int32_t v : {1, 2, 3, 4}) request.writeInt32(v);
    const std::string text = request.text();
    char *answer = nullptr;
    unsigned int length = 0;
    ASSERT_EQ(0, MipcSetThenGetCharArrayProperty(client_, kAudiod, "NativePlaybackFormats", text.data(),
                                                 static_cast<unsigned int>(text.size()), &answer, &length));
    ASSERT_NE(nullptr, answer);
    // The packet gets its own string copy of the answer, so the array can be freed before the
    // numbers are read.
    const calvex::audio::StringPacket packet(std::string(answer, length));
    MipcFreeCharArray(answer);
    EXPECT_EQ((std::vector<int32_t>{48000, 3, 2, 0}), packet.readInt32Vector());
}

TEST_F(ServiceTest, FocusAcrossTheServiceNamesEventsByPid) {
    const int observer = 4300;
    // Session ids: the smallest free one.
    EXPECT_EQ(1, getInt("AUDIO_FOCUS_ALLOCATE_SESSION_ID"));
    // Reading this property hands out an id, so a read has a side effect and must not be repeated
    // or polled.
    EXPECT_EQ(2, getInt("AUDIO_FOCUS_ALLOCATE_SESSION_ID"));
    EXPECT_EQ(3, getInt("AUDIO_FOCUS_ALLOCATE_SESSION_ID"));
    ASSERT_EQ(0, setInt("AUDIO_FOCUS_RECYCLE_SESSION_ID", 2));
    // 1 and 3 are still taken, so the recycled 2 comes back and not 4.
    EXPECT_EQ(2, getInt("AUDIO_FOCUS_ALLOCATE_SESSION_ID"));

    ASSERT_EQ(0, setStr("AUDIO_FOCUS_REGISTER_LISTENER", "4100:1"));
    // The third field is ignored: pid 4200 is in group 2, as the observer's events below confirm.
    ASSERT_EQ(0, setStr("AUDIO_FOCUS_REGISTER_LISTENER", "4200:2:9"));
    ASSERT_EQ(0, setInt("AUDIO_FOCUS_STACK_REGISTER_OBSERVER", observer));
    ASSERT_EQ(0, setStr("AUDIO_FOCUS_REQUEST", "4100:1:0:0:0:5:1"));
    // The gain is awaited before the other session asks for focus, so the client has heard this
    // step before the next one begins.
    ASSERT_TRUE(events_.waitFor("AUDIO_FOCUS_EVENT_CB4100 1 0"));
    ASSERT_EQ(0, setStr("AUDIO_FOCUS_REQUEST", "4200:3:0:0:0"));
    ASSERT_TRUE(events_.waitFor("AUDIO_FOCUS_EVENT_CB4200 3 0"));
    EXPECT_TRUE(mixerSaw("duckFocusStream 4100 1 20"));
    ASSERT_EQ(0, setStr("AUDIO_FOCUS_RELEASE", "4200:3"));
    // There is no separate mixer call for unducking: ducking lowers the stream to 20, and
    // regaining focus sets the same stream to 100.
    ASSERT_TRUE(mixerSaw("duckFocusStream 4100 1 100"));
    // The lists below are compared whole, so the expected number of events must have arrived
    // first; otherwise a late one would look like a missing one.
    ASSERT_TRUE(eventually([&] { return events_.starting("AUDIO_FOCUS_STACK_EVENT_CB").size() >= 5; }));
    ASSERT_TRUE(eventually([&] { return events_.starting("AUDIO_FOCUS_EVENT_CB4100").size() >= 3; }));
    EXPECT_EQ((std::vector<std::string>{"AUDIO_FOCUS_EVENT_CB4100 1 0", "AUDIO_FOCUS_EVENT_CB4100 1 3",
                                        "AUDIO_FOCUS_EVENT_CB4100 1 0"}),
              events_.starting("AUDIO_FOCUS_EVENT_CB4100"));
    EXPECT_EQ((std::vector<std::string>{"AUDIO_FOCUS_EVENT_CB4200 3 0", "AUDIO_FOCUS_EVENT_CB4200 3 1"}),
              events_.starting("AUDIO_FOCUS_EVENT_CB4200"));
    // The observer hears both owners by group: group 1 gains (0), is ducked (3) when group 2 gains
    // (0), then group 2 releases (1) and group 1 gains again (0).
    EXPECT_EQ((std::vector<std::string>{"AUDIO_FOCUS_STACK_EVENT_CB4300 1 0", "AUDIO_FOCUS_STACK_EVENT_CB4300 1 3",
                                        "AUDIO_FOCUS_STACK_EVENT_CB4300 2 0", "AUDIO_FOCUS_STACK_EVENT_CB4300 2 1",
                                        "AUDIO_FOCUS_STACK_EVENT_CB4300 1 0"}),
              events_.starting("AUDIO_FOCUS_STACK_EVENT_CB"));

    // Too few fields: the write succeeds, the stack logs and changes nothing.
    ASSERT_EQ(0, setStr("AUDIO_FOCUS_REQUEST", "4100:1"));
    EXPECT_TRUE(log_.waitFor("E AudioFocusStack:requestAudioFocus:incompleted parameters 4100:1, values.size() 2:"));
    // A string write of the integer property fails in the IPC layer.
    EXPECT_NE(0, setStr("AUDIO_FOCUS_UNREGISTER_LISTENER", "4100"));
}

TEST_F(ServiceTest, EventsOfOtherServices) {
    // Opening these names lets the test speak as the services themselves, so the plug-in takes the
    // events for theirs.
    MipcHandleStruct *button = MipcOpen("com.zephan.buttond");
    MipcHandleStruct *speaker = MipcOpen("com.zephan.lyrantspk");
    ASSERT_NE(nullptr, button);
    ASSERT_NE(nullptr, speaker);
    // The button service's mute states 9 and 8 are the mixer's 1 and 0.
    for (int state : {9, 8, 4}) {
        EXPECT_EQ(0, MipcCreateAndSendEventWithParameters(button, "muteStateChanged", "%d", state));
    }
    EXPECT_TRUE(mixerSaw("setMicMuteState 1"));
    EXPECT_TRUE(mixerSaw("setMicMuteState 0"));
    // Just 9 and 8 are translated; another number such as 4 reaches the mixer unchanged.
    EXPECT_TRUE(mixerSaw("setMicMuteState 4"));
    EXPECT_EQ(0, MipcCreateAndSendEventWithParameters(button, "muteStateChanged", "%s", "nine"));
    EXPECT_TRUE(log_.waitFor("E AudioCtrl:handleGlobalEvent:reason=invalidMuteState, status="));

    // The signal-processing service's line-in activity is passed on; its
    // low-power state is kept.
    EXPECT_EQ(0, MipcCreateAndSendEventWithParameters(asp_.handle(), "lineinput_activity_state", "%d", 1));
    // The service renames the event for its own clients, while the activity value stays the same.
    EXPECT_TRUE(events_.waitFor("AuxInputActivity 1"));
    EXPECT_EQ(0, MipcCreateAndSendEventWithParameters(asp_.handle(), "notify_lpmsd_event", "%d", 2));
    // The new state arrives as an event and replaces the initial -1, so the property is polled
    // until it shows.
    EXPECT_TRUE(eventually([&] { return getInt("LPMState") == 2; }));
    EXPECT_EQ(0, MipcCreateAndSendEventWithParameters(asp_.handle(), "lineinput_activity_state", "%s", "on"));
    EXPECT_TRUE(log_.waitFor("E AudioCtrl:handleGlobalEvent:Unable to get activity detect state, status="));

    // Ramp settings: good ones start a ramp; a parameter of the wrong type
    // names itself and switches the ramp off.
    EXPECT_EQ(0, MipcCreateAndSendEventWithParameters(speaker, "AlarmVolumeRampSettings", "%d%d%d%t", 1, 10, 90,
                                                      static_cast<uint64_t>(20000)));
    // The duration is sent as "%t" and cast to uint64_t, because a variadic call passes an
    // argument with its own type and the receiver expects 64 bits.
    EXPECT_TRUE(log_.waitFor("StartAscendingAlarmVolume startGain:10endGain:90, durationInMs:20000:"));
    struct Bad {
        const char *format;
        const char *reason;
    };
    // In each row the last parameter is the wrong one and those before it are right, so the reason
    // must name exactly that one. The duration in the last row is wrong merely for being "%d" and
    // not "%t".
    const Bad bad[] = {
        {"%s", "invalidAlarmRampEnabled"},
        {"%d%s", "invalidAlarmRampStartGain"},
        {"%d%d%s", "invalidAlarmRampEndGain"},
        {"%d%d%d%d", "invalidAlarmRampDurationInMs"},
    };
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.format);
        const std::string format = b.format;
        // Starting from -1 makes a row fail if its format has no branch below. The branches are
        // spelled out because the argument lists of variadic calls cannot come from the table.
        int status = -1;
        if (format == "%s")
            status = MipcCreateAndSendEventWithParameters(speaker, "AlarmVolumeRampSettings", "%s", "x");
        if (format == "%d%s")
            status = MipcCreateAndSendEventWithParameters(speaker, "AlarmVolumeRampSettings", "%d%s", 1, "x");
        if (format == "%d%d%s")
            status = MipcCreateAndSendEventWithParameters(speaker, "AlarmVolumeRampSettings", "%d%d%s", 1, 2, "x");
        if (format == "%d%d%d%d")
            status = MipcCreateAndSendEventWithParameters(speaker, "AlarmVolumeRampSettings", "%d%d%d%d", 1, 2, 3, 4);
        EXPECT_EQ(0, status);
        // The reasons differ from row to row, so a line logged for an earlier row cannot satisfy a
        // later one.
        EXPECT_TRUE(log_.waitFor(std::string("E AudioCtrl:handleGlobalEvent:reason=") + b.reason + ",status="));
    }
    EXPECT_TRUE(log_.contains("I AudioCtrl:setAlarmVolumeRampSettings:StopAscendingAlarmVolume:"));
    MipcClose(button);
    MipcClose(speaker);
}

// The same events from processes of their own on python3-dbus, each taking
// the service's bus name as that service would.
TEST_F(ServiceTest, EventsSentByOtherProcessesOverDBus) {
    struct Case {
        std::vector<std::string> event;  // service, name, typed parameters
        std::string mixerCall;           // a call the mixer then sees, or ""
        std::string logLine;             // a log line then written, or ""
    };
    // Parameters are written as a D-Bus type code and a value: i is a 32-bit integer, t an
    // unsigned 64-bit one, s a string and b a boolean. The type has to match, not just the value:
    // "s:9" is refused where "i:9" works, and a duration of "i:30000" is refused where "t:30000"
    // starts a ramp.
    const Case cases[] = {
        {{"com.zephan.buttond", "muteStateChanged", "i:9"}, "setMicMuteState 1", ""},
        {{"com.zephan.buttond", "muteStateChanged", "i:8"}, "setMicMuteState 0", ""},
        {{"com.zephan.buttond", "muteStateChanged", "s:9"},
         "",
         "E AudioCtrl:handleGlobalEvent:reason=invalidMuteState, status="},
        {{"com.zephan.lyrantspk", "AlarmVolumeRampSettings", "i:1", "i:20", "i:80", "t:30000"},
         "",
         "StartAscendingAlarmVolume startGain:20endGain:80, durationInMs:30000:"},
        {{"com.zephan.lyrantspk", "AlarmVolumeRampSettings", "i:1", "i:20", "i:80", "i:30000"},
         "",
         "E AudioCtrl:handleGlobalEvent:reason=invalidAlarmRampDurationInMs,status="},
        {{"com.zephan.lyrantspk", "AlarmVolumeRampSettings", "b:1"},
         "",
         "E AudioCtrl:handleGlobalEvent:reason=invalidAlarmRampEnabled,status="},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.event));
        // Several rows could log the same kind of line, so the log is emptied to make sure that a
        // match comes from this row.
        log_.clear();
        const auto sent = port::testing::runProgram(SEND_EVENT, c.event, "", true);
        // The sender's exit code is checked first, which keeps a sender that failed apart from an
        // event that was not handled.
        ASSERT_EQ(0, sent.code) << sent.output;
        if (!c.mixerCall.empty()) EXPECT_TRUE(mixerSaw(c.mixerCall));
        if (!c.logLine.empty()) EXPECT_TRUE(log_.waitFor(c.logLine)) << log_.dump();
    }

    // The signal-processing service's two events, once its name is free for
    // the sender; a parameter of the wrong type leaves the state as it was.
    asp_.close();
    const auto run = [](const std::vector<std::string> &event) {
        return port::testing::runProgram(SEND_EVENT, event, "", true);
    };
    ASSERT_EQ(0, run({"com.zephan.mzsp", "lineinput_activity_state", "i:1"}).code);
    EXPECT_TRUE(events_.waitFor("AuxInputActivity 1"));
    ASSERT_EQ(0, run({"com.zephan.mzsp", "notify_lpmsd_event", "i:3"}).code);
    EXPECT_TRUE(eventually([&] { return getInt("LPMState") == 3; }));
    ASSERT_EQ(0, run({"com.zephan.mzsp", "notify_lpmsd_event", "s:4"}).code);
    // The refusal must be in the log before the state is read; otherwise the 3 could be seen
    // simply because the event had not arrived yet.
    EXPECT_TRUE(log_.waitFor("E AudioCtrl:handleGlobalEvent:reason=invalidLpmState,status="));
    EXPECT_EQ(3, getInt("LPMState"));
}

TEST_F(ServiceTest, ARefusedRegistrationFailsTheStartWithItsIndex) {
    // The service started by the fixture has to go first, since the new one takes the same bus
    // name.
    ctrl_.reset();
    // The function picks the property whose registration is refused, and -1 is the result the
    // start must then give.
    startService([](const char *name) { return std::strcmp(name, "Mute") == 0; }, -1);
    // propertyLine is the position of the refused property, 8 for Mute and 5 for OutputDevice, so
    // reordering the registrations changes the numbers expected here.
    EXPECT_TRUE(log_.contains("E AudioCtrl:MipcRegisterIntPropFailed:propertyLine=8:"));
    ctrl_.reset();
    log_.clear();
    startService([](const char *name) { return std::strcmp(name, "OutputDevice") == 0; }, -1);
    EXPECT_TRUE(log_.contains("E AudioCtrl:MipcRegisterIntPropFailed:propertyLine=5:"));
}

TEST_F(ServiceTest, TheOutputDeviceIsStoredAndAnnounced) {
    std::string device;
    ASSERT_EQ(0, getStr("OutputDevice", &device));
    EXPECT_EQ("", device);
    // The device is reported by a direct call, the way a host would do it, and not through a
    // property write.
    ctrl_->reportOutputChanged("BT##00:11:22:33:44:55");
    EXPECT_TRUE(events_.waitFor("OutputDeviceChanged 'BT##00:11:22:33:44:55'"));
    ASSERT_EQ(0, getStr("OutputDevice", &device));
    // The text is kept up to and including "##": the address after "BT##" is dropped, while
    // "AUX##" has nothing behind it and comes back whole.
    EXPECT_EQ("BT##", device);
    ctrl_->reportOutputChanged("AUX##");
    // There is no wait before this read, so the device must be stored by the time
    // reportOutputChanged returns.
    ASSERT_EQ(0, getStr("OutputDevice", &device));
    EXPECT_EQ("AUX##", device);
}

}  // namespace
