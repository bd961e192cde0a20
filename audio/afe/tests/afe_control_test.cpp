// Run-time control and reports of the front end, driven as the service does:
// configured from "AFE.cfg", set and queried through AudioFrontEndBase while
// processASR runs, JSON texts checked with jq.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "afe_test_support.h"
#include "afe_control.h"
#include "afe_detectors.h"
#include "generic_afe.h"
#include "mic_path.h"
#include "playback_path.h"
#include "port/testing/child.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"
#include "tap_scene.h"

namespace {

using afetest::readFile;

using port::testing::LogCapture;
using port::testing::TempRoot;
using voxdsp::AfeControl;
using voxdsp::Frame;

// At the 8 ms per frame that the unmute test counts with, 128 samples mean a 16 kHz rate. A frame
// also holds exactly two of the level gate's 64-sample sub-blocks, which the RMS test relies on.
constexpr int32_t kFrame = 128;

// The front end with its state in view.
class ProbeAFE : public voxdsp::ProductAFE {
public:
    // The accessors hand out references into the live front end, not copies, so a reference taken
    // once keeps showing later changes but must not outlive the ProbeAFE. The pointers are
    // dereferenced unchecked; the tests use them after make() has run configure().
    const AfeControl &state() const { return *control; }
    // Writable access, needed by the test that plants utterance values and then checks that
    // stopping the diagnostics clears them.
    AfeControl &controls() { return *control; }
    voxdsp::MicPath &path() { return *micPath; }
    voxdsp::AfeDetectors &detectorBlocks() { return *detectors; }
    const voxdsp::PlaybackPath &playback() const { return *playbackPath; }
    int32_t playbackChannelMode() const { return channelMode; }
};

// The detector device with arbitration, spectral features and latencies.
std::string controlConfig() {
    std::string text = readFile(std::string(VOXDSP_TEST_FIXTURES) + "/detectors/AFE.cfg");
    // The edit works on exact text, spacing included. A pattern that is not found leaves the text
    // as it was without any report, so changing the layout of the fixture makes a block quietly
    // disappear from the configuration.
    auto replace = [&](const std::string &from, const std::string &to) {
        const size_t at = text.find(from);
        if (at != std::string::npos) text.replace(at, from.size(), to);
    };
    // The two closing braces of the match are written back before "Playback", which makes it a
    // sibling of the object they close. The right-hand names such as "Arb" and "PbLat" are only
    // references; the next replacement supplies the definitions they point to.
    replace("\"LowPowerModeSoundDetector\" : \"LPSD\" } }",
            "\"LowPowerModeSoundDetector\" : \"LPSD\", \"VAD\" : \"Arb\", \"EspFeatureExtraction\" : \"Esp\","
            " \"ASRPathLatency\" : \"AsrLat\" } },\n"
            "        \"Playback\" : { \"Algorithms\" : { \"Playback Latency\" : \"PbLat\" } }");
    // The definitions go in front of the existing ones, so the last ends with a comma. Most values
    // differ from each other, so a mixed-up field shows in the JSON tests. Several tests edit or
    // remove these entries by their literal text, so spelling and spacing here must match theirs.
    replace("\"Algorithm Definition\" : {",
            "\"Algorithm Definition\" : {\n"
            "        \"Arb\" : { \"Ambient Gain\" : 0, \"Voice Gain\" : 0, \"System Gain Available\" : true,"
            " \"PGA Gain\" : 12.5, \"ADC Gain\" : -3, \"AFE In Gain\" : 1.25, \"AFE Out Gain\" : 0,"
            " \"referenceAudioLevelOutputInDb\" : -31.5, \"referenceOneMicAudioLevelOutputInDb\" : -29 },\n"
            "        \"Esp\" : { \"bypass\" : false },\n"
            "        \"AsrLat\" : { \"latencyMs\" : 42.5 },\n"
            "        \"PbLat\" : { \"Normal Mode\" : 25, \"Low Latency Mode\" : 8 },");
    return text;
}

voxdsp::AfeConfiguration controlConfiguration(int32_t mics) { return afetest::oneRateConfiguration(mics); }

// The test program run with this argument builds the front end from
// "/cfg/AFE.cfg" of its PORT_ROOT, sets the volume to 80 and returns 7 when
// the process is still running with that volume.
constexpr char kVolumeChildFlag[] = "--afe-volume-child";

// Every test gets its own temporary root, already holding the default configuration. A test that
// wants another one rewrites AFE.cfg before calling make(), because configure() runs inside make()
// and later edits would not reach that front end.
class AfeControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The last low-power state belongs to the class rather than to a front end, so it survives
        // from one test to the next in the same process. Without the reset a test would start from
        // whatever its predecessor left.
        voxdsp::LowPowerStateMonitor::resetLastState();
        root_.writeFile("/cfg/peq.json",
                        R"({"Bypass":false,"NumBiquads":4,"Biquad Definitions":[)"
                        R"({"FilterType":"HIGH_PASS","Fc":100,"Q":0.707,"GaindB":0}]})");
        writeConfig(controlConfig());
    }
    void writeConfig(const std::string &text) { root_.writeFile("/cfg/AFE.cfg", text); }
    // The four-microphone device of the microphone path with its echo
    // canceller and beam selector; a smooth prototype stands in for the
    // designed filter bank.
    void useMicPathDevice(const afetest::ConfigEdits &edits) {
        // The 1024 taps form one half-sine lobe. The half-sample offset makes it symmetric, tap n
        // equalling tap 1023 - n: the ends are about 0.00003 and the two middle taps about 0.02.
        // std::to_string keeps six decimals, so the end taps are still written as non-zero.
        std::string prototype;
        for (int32_t n = 0; n < 1024; ++n)
            prototype += std::to_string(0.02 * std::sin(M_PI * (n + 0.5) / 1024.0)) + ",\n";
        root_.writeFile("/cfg/asr_fb.txt", prototype);
        // This takes the place of the configuration written by SetUp and starts from the fixture
        // on each call, so a test may call it repeatedly with different edits without them adding
        // up.
        afetest::writeEditedConfig(root_, readFile(std::string(VOXDSP_TEST_FIXTURES) + "/mic_path/AFE.cfg"), edits);
    }
    // Each call edits a fresh controlConfig(), never the file written before. A second call
    // therefore undoes the first: after switching the system gains off, an edit of the reference
    // level brings the gains back.
    void editConfig(const std::string &from, const std::string &to) {
        afetest::writeEditedConfig(root_, controlConfig(), {{from, to}});
    }
    // Two microphones suit the detector device; the microphone path device needs make(4). The
    // check is an EXPECT because gtest's fatal assertions cannot be used in a function that
    // returns a value, so a front end that failed to configure is still returned to the test.
    std::unique_ptr<ProbeAFE> make(int32_t mics = 2) {
        auto afe = std::make_unique<ProbeAFE>();
        voxdsp::AfeConfigResult result;
        EXPECT_EQ(afe->configure(controlConfiguration(mics), &result), 1);
        return afe;
    }

    TempRoot root_;
};

using tapscene::drive;
using tapscene::tapScene;

// Whether every needle is in some line of the log.
bool logged(const LogCapture &log, const std::vector<std::string> &needles) {
    // The needles are looked up independently, so their order in the log is not checked. The
    // search stops at the first one missing and names it; the caller's EXPECT_TRUE then adds the
    // position in the test.
    for (const std::string &needle : needles)
        if (!log.contains(needle)) {
            ADD_FAILURE() << "not logged: " << needle;
            return false;
        }
    return true;
}

// jq's answer for a filter over a text; "invalid" when jq rejects the text.
std::string jq(const std::string &filter, const std::string &text) {
    // The -c option prints compact JSON on one line, so expected strings are independent of the
    // whitespace in the text under test. Any non-zero exit gives "invalid", a mistake in the
    // filter as well as malformed JSON.
    const auto result = port::testing::runProgram("/usr/bin/jq", {"-c", filter}, text);
    if (result.code != 0) return "invalid";
    // jq ends its output with a newline; stripping it lets the callers compare with plain
    // literals.
    std::string out = result.output;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

TEST_F(AfeControlTest, PlaybackCounterAndContentStates) {
    LogCapture log;
    auto afe = make();
    // Stopping when nothing plays must leave the counter at 0. Had it gone to -1, the next start
    // would only bring it back to 0 and playback would go unnoticed.
    afe->setInPlayback(0);
    EXPECT_EQ(afe->state().playbackCount, 0);
    EXPECT_TRUE(log.contains("setInPlayback : counter 0, inPlayback 0"));
    // Playback is counted, not just flagged: two starts and one stop leave 1 and still in
    // playback, the second stop gives 0, and the extra third stop stays at 0.
    afe->setInPlayback(1);
    afe->setInPlayback(1);
    afe->setInPlayback(0);
    EXPECT_EQ(afe->state().playbackCount, 1);
    EXPECT_TRUE(afe->state().inPlayback);
    afe->setInPlayback(0);
    afe->setInPlayback(0);
    EXPECT_EQ(afe->state().playbackCount, 0);
    EXPECT_FALSE(afe->state().inPlayback);

    // Speech and alarms move the noise-dependent volume's content mode once per change.
    afe->setInTTS(1);
    // The modes seen in this test are 2 while speech plays, 1 once it ends, 3 during an alarm and
    // 0 during a call.
    EXPECT_EQ(afe->state().ndvcContentMode, 2);
    afe->setInTTS(0);
    EXPECT_EQ(afe->state().ndvcContentMode, 1);
    // The two alarm calls together leave two "In Alarm : 1" lines but a single tap line, so the
    // counts below tell the logging of a request from a change of the tap gate.
    afe->setInAlarmForward(1);
    afe->setInAlarm(1);
    EXPECT_TRUE(afe->state().inAlarm);
    EXPECT_EQ(afe->state().ndvcContentMode, 3);
    EXPECT_EQ(log.count("In Alarm : 1"), 2u);
    EXPECT_EQ(log.count("Set tap detection Tap Version 1 in_Alarm state 1"), 1u);
    // The call begins while the alarm is still on. Ending the alarm then must give 0 and not the 1
    // that follows the end of speech, which is why the order of these two calls matters.
    afe->setInVOIPMode(1);
    afe->setInAlarm(0);
    EXPECT_EQ(afe->state().ndvcContentMode, 0);  // a call keeps its own mode
    afe->setInVOIPMode(0);
    afe->setInMusic(1);
    afe->setInMusicAlarm(1);
    EXPECT_TRUE(afe->state().inMusic);
    EXPECT_TRUE(afe->state().inMusicAlarm);
    afe->setUtteranceStart();
    EXPECT_TRUE(afe->state().utteranceActive);
    afe->setUtteranceEnd();
    EXPECT_FALSE(afe->state().utteranceActive);
    EXPECT_TRUE(logged(log, {"In Music : 1", "In Music Alarm : 1", "Utterance start detected ",
                                 "Utterance end detected "}));
}

TEST_F(AfeControlTest, AlarmStatesOpenTheTapGate) {
    auto afe = make();
    // The vector collects one entry per callback over the whole test, so the sizes checked below
    // are running totals: 1 after the alarm, still 1 once it is over, 2 after the music alarm.
    std::vector<int32_t> kinds;
    int32_t record[3] = {9, 9, 9};
    std::thread::id callbackThread;
    ASSERT_EQ(afe->registerTapDetectionCallback(
                  [&](int32_t kind) {
                      kinds.push_back(kind);
                      callbackThread = std::this_thread::get_id();
                  },
                  record),
              1);
    // The same scene runs first with no alarm set. That it gives no callback shows that the later
    // ones come from the alarm state and not from the signal alone.
    drive(*afe, tapScene(1.5, {0.5}));
    EXPECT_TRUE(kinds.empty());
    afe->setInAlarm(1);
    // The callback runs on the thread that processes the frames.
    std::thread pipeline([&] { drive(*afe, tapScene(1.5, {0.5})); });
    // The id has to be read before join(), since a joined std::thread no longer reports one. The
    // join also orders the callback's writes to kinds and callbackThread before the reads below,
    // so neither needs a lock.
    const std::thread::id pipelineId = pipeline.get_id();
    pipeline.join();
    EXPECT_EQ(kinds, std::vector<int32_t>({1}));
    EXPECT_EQ(callbackThread, pipelineId);
    afe->setInAlarm(0);
    drive(*afe, tapScene(1.5, {0.5}));
    EXPECT_EQ(kinds.size(), 1u);
    afe->setInMusicAlarm(1);
    drive(*afe, tapScene(1.5, {0.5}));
    EXPECT_EQ(kinds.size(), 2u);
    // Removed, the callback is not called again.
    EXPECT_EQ(afe->unregisterTapDetectionCallback(), 1);
    drive(*afe, tapScene(1.5, {0.5}));
    EXPECT_EQ(kinds.size(), 2u);
}

TEST_F(AfeControlTest, ExternallyControlledTapDetection) {
    // The key is matched with the spelling the configuration uses. Were it corrected here alone,
    // the edit would no longer find its text and the service's alarm state would go on driving the
    // gate.
    editConfig("\"Tap use seperate notifcation\" : false", "\"Tap use seperate notifcation\" : true");
    LogCapture log;
    auto afe = make();
    std::vector<int32_t> kinds;
    int32_t record[3] = {};
    ASSERT_EQ(afe->registerTapDetectionCallback([&](int32_t kind) { kinds.push_back(kind); }, record), 1);
    // The service's alarm state no longer opens the gate.
    afe->setInAlarm(1);
    // No tap line after setInAlarm(1) shows that the flag is kept away from the detector
    // altogether; the scene that follows confirms it by staying without a callback.
    EXPECT_FALSE(log.contains("Set tap detection Tap Version"));
    drive(*afe, tapScene(1.5, {0.5}));
    EXPECT_TRUE(kinds.empty());
    // The first argument is the tap version and the second the type of event. As the log lines
    // below show, type 0 is an alarm, 1 a music alarm and 3 a dismissal.
    afe->setTapDetectionState(1, 0);
    EXPECT_TRUE(log.contains("setTapDetectionState : Tap version 1. in_Alarm state 1"));
    EXPECT_EQ(afe->state().tapState, 1);
    drive(*afe, tapScene(1.5, {0.5}));
    EXPECT_EQ(kinds.size(), 1u);
    // An unknown type changes nothing; a dismissed alarm closes the gate.
    afe->setTapDetectionState(0, 7);
    // The refused call passed version 0, yet tapState stays 1: the type is judged before the
    // version is taken over, so a bad request cannot close the gate.
    EXPECT_TRUE(log.contains("Error : Wrong tap detector type used : 7"));
    EXPECT_EQ(afe->state().tapState, 1);
    // A dismissal closes the gate even though version 1 is passed along with it, so tapState
    // becomes 0 rather than the version given.
    afe->setTapDetectionState(1, 3);
    EXPECT_TRUE(log.contains("setTapDetectionState : Alarm dismissed"));
    EXPECT_EQ(afe->state().tapState, 0);
    drive(*afe, tapScene(1.5, {0.5}));
    EXPECT_EQ(kinds.size(), 1u);
    afe->setTapDetectionState(1, 1);
    EXPECT_TRUE(log.contains("setTapDetectionState : Tap version 1. in_MusicAlarm state 1"));
    drive(*afe, tapScene(1.5, {0.5}));
    EXPECT_EQ(kinds.size(), 2u);
}

TEST_F(AfeControlTest, MuteSilencesTheOutputsAndGatesTheLowPowerDetector) {
    LogCapture log;
    auto afe = make();
    drive(*afe, tapScene(0.1, {}));
    afe->setMicMuted(1);
    EXPECT_TRUE(log.contains("setMicMuted : 1"));
    EXPECT_EQ(afe->state().micMuted, 1);
    EXPECT_EQ(afe->path().muted, 1);
    // A muted detector reports the quiet state at once, whatever it hears.
    drive(*afe, tapScene(0.1, {0.02}));
    // Here 1 stands for the quiet state and 0 for high power. The scene just played has a tap in
    // it, so the 1 comes from the mute and not from a silent input.
    EXPECT_EQ(afe->getLPMSDDetection(), 1);
    afe->setMicMuted(0);
    EXPECT_EQ(afe->path().muted, 0);
    EXPECT_EQ(afe->path().voipStayMuted, 0);  // outside a call nothing waits for the uplink
    // During a call the detector holds the high-power state.
    afe->setInVOIPMode(1);
    // Mute and call ask for opposite answers. The result of 0 shows that the call wins, where the
    // same mute outside a call gave 1 above.
    afe->setMicMuted(1);
    drive(*afe, tapScene(0.1, {}));
    EXPECT_EQ(afe->getLPMSDDetection(), 0);
    afe->setMicMuted(0);
    afe->setInVOIPMode(0);
}

// The four-microphone path with its echo canceller.
TEST_F(AfeControlTest, AlarmHoldsTheEchoCancellerAndUnmuteWaitsItsFrames) {
    useMicPathDevice({});
    LogCapture log;
    auto afe = make(4);
    // The rest of the test depends on the echo canceller, so its absence ends the test here and
    // not in a string of misleading failures.
    ASSERT_TRUE(afe->path().aec);
    afe->setInAlarm(1);
    EXPECT_TRUE(log.contains("Alarm : set AEC adaptation 0"));
    afe->setInAlarm(1);
    // The needle leaves out the final digit, so it would count lines for both 0 and 1. It is
    // checked before the alarm ends, when only the line that stopped the adaptation may exist;
    // repeating the alarm adds none.
    EXPECT_EQ(log.count("Alarm : set AEC adaptation"), 1u);
    afe->setInAlarm(0);
    EXPECT_TRUE(log.contains("Alarm : set AEC adaptation 1"));

    // 40 ms of silence after the unmute: five frames of 8 ms.
    afe->setMicMuted(1);
    // Muting loads both countdowns at once: 40 ms / 8 ms = 5 frames for the ASR path and 38 for
    // the call path. No frame runs before the unmute, so all five are still due afterwards, while
    // the call countdown is dropped because there is no call.
    EXPECT_EQ(afe->path().asrStayMuted, 5);
    EXPECT_EQ(afe->path().voipStayMuted, 38);
    afe->setMicMuted(0);
    EXPECT_EQ(afe->path().voipStayMuted, 0);
    EXPECT_EQ(afe->path().asrStayMuted, 5);
    ASSERT_TRUE(afe->path().built);
    Frame<float> m(4, kFrame), r(2, kFrame), out(4, kFrame), aec(4, kFrame);
    std::vector<bool> silent;
    // Seven frames show both sides of the limit: the first five are silent, the sixth is the first
    // one let through, and the seventh shows that it stays so.
    for (int32_t f = 0; f < 7; ++f) {
        afe->processASR(m, r, out, aec);
        silent.push_back(afe->path().silentFrame);
    }
    EXPECT_EQ(silent, std::vector<bool>({true, true, true, true, true, false, false}));
    EXPECT_TRUE(log.contains("setASRStayMuted2Unmute "));
}

// The volume tells whether the wake-word echo suppression is due.
TEST_F(AfeControlTest, VolumeAgainstTheWakeWordSuppressorsThreshold) {
    useMicPathDevice({});
    {
        // Even a volume of 90 gives 0 without the suppressor, so a 0 from applySpeakerVolume does
        // not by itself mean that the volume is low. The inner scope destroys this front end
        // before the configuration is rewritten.
        auto bare = make(4);
        EXPECT_EQ(bare->applySpeakerVolume(90), 0) << "without the suppressor";
    }
    useMicPathDevice({{"\"BeamSelector\" : \"SNR Selector\",", "\"BeamSelector\" : \"SNR Selector\", \"RES\" : \"WW RES\","},
                      {"\"Algorithm Definition\" : {",
                       "\"Algorithm Definition\" : { \"WW RES\" : { \"MicIndices\" : [0], \"MaskRatio\" : 0.5, "
                       "\"ThresholdSER_dB\" : 6, \"BinaryMaskEnable\" : true, \"resBandLoHz\" : 200, "
                       "\"resBandHiHz\" : 6000, \"resBandGrpHz\" : 500, \"HistTail_seconds\" : 1.5, "
                       "\"Enable Above Volume\" : 40 },"}});
    auto afe = make(4);
    ASSERT_TRUE(afe->path().extras && afe->path().extras->res);
    // The threshold of 40 is inclusive: 39 gives 0 and 40 gives 1. The cases share one front end,
    // so the final 0 after 100 also shows that the flag is cleared again and does not stick.
    for (const auto &c : {std::make_pair(39, 0), std::make_pair(40, 1), std::make_pair(100, 1), std::make_pair(0, 0)}) {
        EXPECT_EQ(afe->applySpeakerVolume(c.first), c.second) << c.first;
        EXPECT_EQ(afe->state().asrResHighVolume, c.second == 1) << c.first;
    }
}

TEST_F(AfeControlTest, CallModeRunsTheCallDiagnostics) {
    LogCapture log;
    auto afe = make();
    // The volume is set before the call because the diagnostics take their starting volume when
    // the call begins. The setter logs 130 as received; the range is only applied at the start of
    // the call, which leaves 0.
    afe->setSpeakerVolumeIndex(130);  // out of range: the call diagnostics start from 0
    EXPECT_TRUE(log.contains("m_AFEDiagInfoVoIP.speakerVolume set to 130 "));
    afe->setInVOIPMode(1);
    EXPECT_TRUE(logged(log, {"setInVOIPMode : 1", "AFE VoIP Diagnostics started ",
                                 "VoIP Diagnostics: Warning!!! speaker volume out of range "}));
    EXPECT_EQ(afe->state().diagnosticsVolume, 0);
    EXPECT_EQ(afe->state().ndvcContentMode, 0);
    afe->setInVOIPMode(1);  // no change: the diagnostics are not restarted
    EXPECT_EQ(log.count("AFE VoIP Diagnostics started "), 1u);
    afe->setInVOIPMode(0);
    EXPECT_EQ(afe->state().ndvcContentMode, 1);
    EXPECT_TRUE(logged(log, {"AFE VoIP Diagnostics stopped ", "VoIPDiag - Internal speaker playback? 1",
                                 "VoIPDiag:  $$$$$ Rx path data ", "VoIP Diagnostics: End of data "}));
    // The record is fetched after the call has ended, and a null destination is accepted. Across
    // both fetches and the repeated end of call below, the "Getting Data" line must stay at one.
    voxdsp::VoipDiagnosticsData data;
    afe->getVoIPDiagnosticsData(&data);
    afe->getVoIPDiagnosticsData(nullptr);
    EXPECT_EQ(data.words[0], 1);
    // Read once per call.
    EXPECT_EQ(log.count("VoIP Diagnostics: Getting Data (internal speaker playback) "), 1u);
    afe->setInVOIPMode(0);
    EXPECT_EQ(log.count("VoIP Diagnostics: Getting Data (internal speaker playback) "), 1u);
}

TEST_F(AfeControlTest, VolumeAtTheReferenceThresholdKeepsTheProcessRunning) {
    // The product asks for its reference beams at high volume; without an
    // adaptive reference path the request is refused and logged.
    // In a fresh process (this program re-executed, not a fork of one whose
    // threads may hold locks).
    EXPECT_EQ(port::testing::runProgram("/proc/self/exe", {kVolumeChildFlag}).code, 7);
    // The child has already shown that the process survives, with exit code 7, which neither a
    // normal end nor its own failure code 1 can produce. The same call is now made in this
    // process, where its log lines and state can be inspected.
    LogCapture log;
    auto afe = make();
    afe->setSpeakerVolumeIndex(80);
    EXPECT_TRUE(logged(log, {"setSpeakerVolumeIndex : 80", "Error: setAraReferenceBeam mismatch in number of refs",
                                 "ARA ON, spkVolume = 80"}));
    // The volume reaches the microphone path although the request for reference beams was refused,
    // so that refusal must not cut the volume update short.
    EXPECT_EQ(afe->path().volume, 80);
    afe->setSpeakerActualVolume_dB(-12);
    EXPECT_EQ(afe->state().actualVolumeDb, -12);
}

TEST_F(AfeControlTest, WholeHomeAudioChannelModes) {
    LogCapture log;
    auto afe = make();
    // The channel mode before any request is remembered because the last case has to bring it
    // back, whatever value the configuration gave it.
    const int32_t initial = afe->playbackChannelMode();
    struct Case {
        int32_t request, state, channelMode;
        bool tuple;
    };
    // The rows run in order on the same front end. Requests 2 and 3 both end in state 2 with
    // channel mode 2, request 4 gives state 3 and mode 4, and 0xffff withdraws the request and
    // restores the initial mode.
    const Case cases[] = {{2, 2, 2, true}, {3, 2, 2, true}, {4, 3, 4, true}, {0xffff, 0, initial, false}};
    for (const Case &c : cases) {
        afe->setOXALocalConfigReq(c.request);
        EXPECT_EQ(afe->state().oxaConfigState, c.state) << c.request;
        EXPECT_EQ(afe->state().inTupleMode, c.tuple) << c.request;
        // The value -1 is none of the expected modes, so a query that wrote nothing would be
        // caught.
        int32_t mode = -1;
        afe->getOXALocalConfigInfo(&mode);
        EXPECT_EQ(mode, c.channelMode) << c.request;
    }
    EXPECT_TRUE(log.contains("setOXALocalConfigReq: set OXA local request config to 3 \t OXA Mode: 2"));
    afe->getOXALocalConfigInfo(nullptr);
    afe->setOXAMode(5);
    EXPECT_EQ(afe->state().oxaMode, 5);
    // The last row above left the state at 0, which this step relies on: the first cluster is then
    // accepted with state 1, a second is ignored until 0xffff clears the state to 0.
    afe->setOXAClusterConfig(7);
    EXPECT_EQ(afe->state().oxaConfigState, 1);
    afe->setOXAClusterConfig(9);  // a cluster is already set: unchanged
    EXPECT_EQ(afe->state().oxaConfigState, 1);
    afe->setOXAClusterConfig(0xffff);
    EXPECT_EQ(afe->state().oxaConfigState, 0);
}

TEST_F(AfeControlTest, NoiseDependentVolumeFreezeCallback) {
    LogCapture log;
    auto afe = make();
    // Starting at -1 makes it visible that notifyNDVCFreeze() writes the result itself: it becomes
    // 1, the same value the callback receives.
    int32_t result = -1;
    EXPECT_EQ(afe->registerNDVCFreezeCallback(nullptr, &result), 0);
    EXPECT_EQ(afe->registerNDVCFreezeCallback([](int32_t) {}, nullptr), 0);
    EXPECT_EQ(log.count("Register ndvc freeze Callback: Invalid inputs"), 2u);
    EXPECT_EQ(afe->notifyNDVCFreeze(), 0);
    std::vector<int32_t> calls;
    // The lambda is held in a named object so that it can be emptied after registration. If the
    // front end only referred to it, the notification below would find an empty function.
    voxdsp::AfeCallback callback = [&](int32_t status) { calls.push_back(status); };
    ASSERT_EQ(afe->registerNDVCFreezeCallback(callback, &result), 1);
    callback = nullptr;  // the front end keeps its own copy
    EXPECT_EQ(afe->notifyNDVCFreeze(), 1);
    EXPECT_EQ(result, 1);  // no gain module: nothing to freeze
    EXPECT_EQ(calls, std::vector<int32_t>({1}));
    EXPECT_EQ(afe->unregisterNDVCFreezeCallback(), 1);
    EXPECT_EQ(afe->notifyNDVCFreeze(), 0);
    EXPECT_EQ(afe->getNDVCFreezeStatus(), 1);
    // Without the volume control block the refusals do not share one code: the maximum volume
    // gives -1, the gain gives 1 and the metrics callback gives 0. Callers must check each
    // operation against its own convention.
    EXPECT_EQ(afe->setNDVCMaxVolume(80, 100), -1);
    EXPECT_EQ(afe->setNDVCGain(1.0f, 30), 1);
    voxdsp::NdvcDiagnostics record;
    EXPECT_EQ(afe->registerNDVCCallback([] {}, &record), 0);
}

// A noise-dependent volume control on the ASR path, with its volume tables.
std::string ndvcConfig() {
    std::string table = "[";
    // The table has 31 entries in steps of 2, from 2 * 0 - 60 = -60 up to 2 * 30 - 60 = 0. The
    // last entry takes the closing bracket in place of a comma, which keeps the JSON valid.
    for (int32_t i = 0; i <= 30; ++i) table += std::to_string(2 * i - 60) + (i < 30 ? "," : "]");
    std::string text = controlConfig();
    auto replace = [&](const std::string &from, const std::string &to) {
        const size_t at = text.find(from);
        if (at != std::string::npos) text.replace(at, from.size(), to);
    };
    replace("\"FilterBank\" : \"ASR FB\",", "\"FilterBank\" : \"ASR FB\", \"NDVC\" : \"Noise Volume\",");
    // All four content types share the one table, so no result here depends on which is selected.
    // The "maxVolume" of 80 is the cap that the test of the volume operations runs into.
    replace("\"Algorithm Definition\" : {",
            "\"Algorithm Definition\" : {\n"
            "        \"Noise Volume\" : { \"bypass\" : false, \"attackTime\" : 0.1, \"releaseTime\" : 1,"
            " \"shortAttackTime\" : 0.05, \"attackHoldTime\" : 0.2, \"minNoiseFreq\" : 500, \"maxNoiseFreq\" : 2000,"
            " \"nominalQuietLevel\" : -60, \"maxGainStep\" : 20, \"voipFarEndSNRThresh\" : 10,"
            " \"voipFarEndPauseMaxDuration\" : 1, \"volumeHoldTime\" : 0.5, \"volumeHysteresisTime\" : 1,"
            " \"maxVolume\" : 80, \"minVolume\" : 0, \"maxVolumeBoost\" : 100, \"mode\" : 0, \"metricPeriod\" : 1,"
            " \"sensitivityFactor\" : 1, \"sensitivityTable\" : [0.5,0.5,0.5,0.5,0.5,0.5,0.5,0.5,0.5,0.5],"
            " \"voip_volTab\" : " + table + ", \"music_volTab\" : " + table + ", \"TTS_volTab\" : " + table +
            ", \"default_volTab\" : " + table + " },");
    return text;
}

TEST_F(AfeControlTest, NoiseDependentVolumeOperationsReachTheBlock) {
    writeConfig(ndvcConfig());
    LogCapture log;
    auto afe = make();
    // A pattern missed in ndvcConfig() or a definition the block rejects would both leave this
    // pointer empty. The log is printed to tell the cause, and the ASSERT protects the
    // dereferences below.
    ASSERT_TRUE(afe->path().ndvc) << log.dump();
    afe->setNDVCMode(1);
    EXPECT_TRUE(log.contains("Setting NDVC mode to: 1"));
    EXPECT_FALSE(log.contains("NDVC module not initialized"));
    // The request is capped at the configured share of the range.
    EXPECT_EQ(afe->setNDVCMaxVolume(90, 100), 80);
    // With a cap of 80 out of a range of 100, the request of 90 above was cut to 80, while 50 lies
    // below the cap and is returned unchanged.
    EXPECT_EQ(afe->setNDVCMaxVolume(50, 100), 50);
    EXPECT_TRUE(log.contains("Setting NDVC max volume to: 50"));
    afe->setNDVCFreezeState(1);
    EXPECT_TRUE(afe->path().ndvc->freeze);
    afe->setNDVCFreezeState(0);
    EXPECT_FALSE(afe->path().ndvc->freeze);
    // Without the gain modules there is still nothing to freeze.
    EXPECT_EQ(afe->getNDVCFreezeStatus(), 1);

    // The metrics callback is the block's: it refuses what the block refuses.
    voxdsp::NdvcDiagnostics record;
    EXPECT_EQ(afe->registerNDVCCallback(nullptr, &record), 0);
    EXPECT_EQ(afe->registerNDVCCallback([] {}, nullptr), 0);
    EXPECT_EQ(log.count("Register NDVC metrics callback: Invalid inputs"), 2u);
    EXPECT_EQ(afe->registerNDVCCallback([] {}, &record), 1);
    // This returns 0 after a successful registration, whereas unregisterNDVCFreezeCallback()
    // returns 1. The two calls look alike but their results cannot be read the same way.
    EXPECT_EQ(afe->unregisterNDVCCallback(), 0);
}

// The call and speech flags reach the playback chains as well as the
// call diagnostics and the low-power detector.
TEST_F(AfeControlTest, CallAndSpeechFlagsReachThePlaybackPath) {
    LogCapture log;
    auto afe = make();
    afe->setInVOIPMode(1);
    EXPECT_EQ(afe->playback().inCall.load(), 1);
    EXPECT_TRUE(log.contains("AFE VoIP Diagnostics started "));
    // The flag is passed on to several blocks, but the request itself may be logged only once.
    EXPECT_EQ(log.count("setInVOIPMode : 1"), 1u);
    afe->setInTTS(1);
    EXPECT_EQ(afe->playback().inTTS.load(), 1);
    // Speech moves the content mode to 2 even while a call is active, unlike the end of an alarm,
    // which leaves a call at 0.
    EXPECT_EQ(afe->state().ndvcContentMode, 2);
    afe->setInTTS(0);
    afe->setInVOIPMode(0);
    EXPECT_EQ(afe->playback().inCall.load(), 0);
    EXPECT_EQ(afe->playback().inTTS.load(), 0);
    EXPECT_TRUE(log.contains("VoIP Diagnostics: End of data "));
}

TEST_F(AfeControlTest, OperationsOnBlocksTheConfigurationLeftOut) {
    LogCapture log;
    auto afe = make();
    // The leading 0 announces an empty list, as the logged "0 config" shows, so nothing has to
    // follow it. It also reaches the log line for a missing crossover module.
    const int32_t emptyCrossover[] = {0};
    afe->setMonoGenMixerGain(1, 0.5f);
    afe->setCrossoverConfig(emptyCrossover);
    EXPECT_EQ(afe->setUserEQ(1, 2), 1);
    voxdsp::UserEqBandLevels out;
    EXPECT_EQ(afe->setUserEq({{1, 2}, {9, 1}}, &out), 1);
    EXPECT_EQ(afe->resetUserEq({1}, &out), 1);
    // The calls report 1 although no equaliser exists, so the empty result is the only sign that
    // no band was set, neither 1 nor 9.
    EXPECT_TRUE(out.empty());
    voxdsp::UserEqInfo info;
    EXPECT_EQ(afe->getUserEqInfo(&info), 1);
    // The curve is passed as a bare pointer without a length, so it is up to the caller to provide
    // enough entries.
    const std::vector<int32_t> curve(97, 0);
    afe->setTupleVolumeCurve(curve.data());
    afe->setBatteryVoltage(3.7f);
    EXPECT_FALSE(log.contains("setBatteryVoltage"));
    afe->setSpatialAudioEffectEnable(1);
    afe->setSpatialAudioEQ(2);
    afe->setRoomEQ(3);
    EXPECT_EQ(afe->detectorBlocks().roomEqIndex, 0);
    afe->setNDVCMode(1);
    // The null pointer and the valid block lead to different messages: the argument is checked
    // first, and only then is the motion object found to be absent.
    const uint8_t motion[28] = {1};
    afe->setMotionInfo(nullptr);
    afe->setMotionInfo(motion);
    EXPECT_TRUE(logged(log, {
        "MONO GEN MIXER: Module not defined in AFE, but API is called - No action taken.",
        "CROSSOVER: API called to set a crossover config for 0 config.",
        "CROSSOVER: Module not defined in AFE, but API is called - No action taken.",
        "setUserEQ: User EQ not supported", "Spatial Audio Effect module not initialized",
        "Set Spatial Audio EQ called from external interface ",
        "setSpatialAudioProcessingEQ: Spatial Audio Processing module not initialized",
        "Set Room EQ called from external interface ", "NDVC module not initialized, cannot set NDVC bypass state to: 1",
        "Motion object from ASP is null, exit setMotionInfo",
        "m_motion object is not created properly, exit setMotionInfo"}));
    // The current power mode is reported as unchanged even when unknown.
    afe->setSpeakerPowerMode(0);
    // The mode is already 0 at the start, so requesting 0 counts as no change. The unknown mode 3
    // must leave that 0 in place and not store the request.
    EXPECT_TRUE(log.contains("Same Speaker Mode: No change in MBCL configuration"));
    afe->setSpeakerPowerMode(3);
    EXPECT_TRUE(log.contains("Unknown speaker power mode, no change in MBCL configuration"));
    EXPECT_EQ(afe->playback().powerMode, 0);
}

TEST_F(AfeControlTest, SmallStateSetters) {
    LogCapture log;
    auto afe = make();
    afe->setInAVLMode(2);
    afe->setAVLContentType(3);
    EXPECT_EQ(afe->state().avlContentType, 3);
    // A forced content type replaces the 3 set just before, so the state ends at 4; the order of
    // the two calls decides the result.
    afe->forceAVLcontentType(4);
    // Any switch value is reduced to on or off for the state, while the log keeps the number
    // received: 5 is logged as 5 and stored as true.
    afe->setMusicAVLOnOff(5);
    EXPECT_EQ(afe->state().avlMode, 2);
    EXPECT_EQ(afe->state().avlContentType, 4);
    EXPECT_TRUE(afe->state().musicAvl);
    EXPECT_EQ(afe->setAudioContentType(9), 0);
    afe->inVoiceMessaging(1);
    EXPECT_EQ(afe->state().voiceMessaging, 1);
    afe->setActiveInputSource(2);
    EXPECT_EQ(afe->state().activeInputSource, 2);  // arbitration is configured
    afe->setUpmixingState(1);
    afe->setAcousticEventDetectorState(1);
    // The metadata is parsed and written again before it is logged, so the extra spaces are gone
    // from the expected line. The malformed and the null text that follow must be survived.
    afe->setWakewordMetadata("{ \"engine\" : \"a\",  \"score\" : [1, 2] }");
    afe->setWakewordMetadata("not json");
    afe->setWakewordMetadata(nullptr);
    EXPECT_TRUE(logged(log, {"setInAVLMode : 2", "AVL content type : 3",
                                 "GenericAFE::forceAVLcontentType(): AVL content type: 4",
                                 "Music AVL ON/OFF state: 5", "Audio content type : 9",
                                 "inVoiceMessaging received voiceMessagingState=1",
                                 "setActiveInputSource received activeInputSource=2",
                                 "setAcousticEventDetectorState: state : 1",
                                 "WakeWord Meta Data: {\"engine\":\"a\",\"score\":[1,2]}"}));
}

TEST_F(AfeControlTest, ArbitrationJsonAtItsSizeLimits) {
    LogCapture log;
    auto afe = make();
    char buffer[256];
    afe->getArbitrationDataJSON(buffer, sizeof buffer);
    const std::string full = buffer;
    // jq both proves that the text is valid JSON and normalises it while keeping the key order.
    // The energies are 0 because no audio has been processed; the gains and the reference level
    // come straight from the configuration.
    EXPECT_EQ(jq(".", full),
              "{\"sequenceID\":0,\"voiceEnergy\":0,\"ambientEnergy\":0,\"PGA_Gain\":12.5,\"ADC_Gain\":-3,"
              "\"AFE_Input_Gain\":1.25,\"AFE_Output_Gain\":0,\"referenceAudioLevelOutputInDb\":-31.5}");
    EXPECT_TRUE(logged(log, {"WW End Detected ", "BtoL_wakewordEnergy=0 BtoL_ambientEnergy=0",
                                 "ASP_CMD_REQUEST_ARBITRATION_DATA_JSON, " + full + " "}));
    afe->setSystemPGAGain(20.0f);
    afe->setSystemADCGain(-6.5f);
    EXPECT_TRUE(log.contains("ARBITRATION: Setting system PGA Gain from 12.50 to 20.00 reported by the system API "));
    afe->getArbitrationDataJSON(buffer, sizeof buffer);
    EXPECT_EQ(jq("[.PGA_Gain, .ADC_Gain]", buffer), "[20,-6.5]");
    // Smaller buffers: a terminated prefix, nothing written past the size.
    const std::string text = buffer;
    // The first step writes 49 characters, so with its terminator it needs 50 bytes: size 49 is
    // just too small and 50 just fits. Size 1 leaves only the terminator, and text.size() loses
    // exactly the last character.
    for (int32_t size : {1, 10, 49, 50, 100, static_cast<int32_t>(text.size())}) {
        // Eight marker bytes follow the size handed over; a write past the end would change one of
        // them without leaving the vector.
        std::vector<char> small(static_cast<size_t>(size) + 8, '#');
        afe->getArbitrationDataJSON(small.data(), size);
        const std::string cut = small.data();
        EXPECT_LT(cut.size(), static_cast<size_t>(size));
        EXPECT_EQ(text.compare(0, cut.size(), cut), 0) << size;
        for (size_t i = static_cast<size_t>(size); i < small.size(); ++i) ASSERT_EQ(small[i], '#') << size;
    }
    // The overflow names the full length of the first step.
    EXPECT_TRUE(log.contains(
        "ASP_CMD_REQUEST_ARBITRATION_DATA_JSON, JSON buffer overflowed. Output Truncated. Returned 49 "));
    afe->getArbitrationDataJSON(nullptr, 256);
    // The record is filled with values other than 0 so that the checks can tell a written field
    // from one left alone: the sequence goes from 5 to 0.
    voxdsp::ArbitrationData data{5, 6, 7};
    afe->getArbitrationDataChecked(nullptr);
    afe->getArbitrationDataBestToAnswer(&data);
    EXPECT_EQ(data.sequence, 0);
    EXPECT_EQ(afe->getBestToListenSequence(), 0);
    afe->resetArbitration();
}

TEST_F(AfeControlTest, ArbitrationJsonWithoutGainsOrReferenceLevel) {
    editConfig("\"System Gain Available\" : true", "\"System Gain Available\" : false");
    {
        auto afe = make();
        char buffer[256];
        afe->getArbitrationDataJSON(buffer, sizeof buffer);
        // jq's keys are sorted by name, so this checks which fields are present and not their
        // order. All four gain fields go together when the system gain is unavailable.
        EXPECT_EQ(jq("keys", buffer), "[\"ambientEnergy\",\"referenceAudioLevelOutputInDb\",\"sequenceID\",\"voiceEnergy\"]");
    }
    // A reference level of exactly 0 counts as not configured, so the key is left out instead of
    // being reported as 0.
    editConfig("\"referenceAudioLevelOutputInDb\" : -31.5", "\"referenceAudioLevelOutputInDb\" : 0");
    auto afe = make();
    char buffer[256];
    afe->getArbitrationDataJSON(buffer, sizeof buffer);
    EXPECT_EQ(jq("has(\"referenceAudioLevelOutputInDb\")", buffer), "false");
    // Without the arbitration VADs the record stays as it was.
    editConfig("\"VAD\" : \"Arb\", ", "");
    LogCapture log;
    auto bare = make();
    voxdsp::ArbitrationData data{5, 6, 7};
    bare->getArbitrationData(&data);
    // The energy keeps the 6 it was given, so a caller cannot detect missing arbitration from the
    // record alone unless it sets the fields beforehand.
    EXPECT_EQ(data.wakewordEnergy, 6);
    EXPECT_TRUE(log.contains("::getArbitrationData() VAD for Best to Listen not instantiated, check the .cfg file"));
    voxdsp::ArbitrationFeatures features;
    // The features behave the other way round: they are cleared when arbitration is missing, so
    // valid drops from 1 to 0 and the level from 3 to 0.
    features.valid = 1;
    features.averageLevel = 3.0f;
    bare->getArbitrationFeatures(&features);
    EXPECT_EQ(features.valid, 0);
    EXPECT_EQ(features.averageLevel, 0.0f);
}

TEST_F(AfeControlTest, AudioFeaturesJsonAtItsSizeLimits) {
    LogCapture log;
    auto afe = make();
    std::vector<char> buffer(1228);
    afe->getAudioFeaturesJSON(buffer.data(), static_cast<int32_t>(buffer.size()));
    const std::string text = buffer.data();
    // Both levels come from the arbitration definition, since the feature extraction block is
    // configured with nothing but its bypass. The two blocks therefore have to be present together
    // for this result.
    EXPECT_EQ(jq(".configurations", text), "{\"referenceAudioLevelOutputInDb\":-31.5,"
                                           "\"oneMicReferenceAudioLevelOutputInDb\":-29}");
    EXPECT_EQ(jq(".payload.multiMicSpectralFeaturesInDb | length", text), "32");
    EXPECT_TRUE(log.contains("ASP_CMD_REQUEST_AUDIO_FEATURES, " + text));
    // The sizes cut the text at different places, from the bare terminator at 1 to the loss of
    // only the last character at text.size(). Each result must be a prefix of the full text, with
    // the marker bytes intact.
    for (int32_t size : {1, 16, 120, 200, static_cast<int32_t>(text.size())}) {
        std::vector<char> small(static_cast<size_t>(size) + 8, '#');
        afe->getAudioFeaturesJSON(small.data(), size);
        const std::string cut = small.data();
        EXPECT_LT(cut.size(), static_cast<size_t>(size));
        EXPECT_EQ(text.compare(0, cut.size(), cut), 0) << size;
        for (size_t i = static_cast<size_t>(size); i < small.size(); ++i) ASSERT_EQ(small[i], '#') << size;
    }
    EXPECT_TRUE(log.contains("ASP_CMD_REQUEST_AUDIO_FEATURES, JSON buffer overflowed. Output Truncated. Returned"));

    editConfig("\"EspFeatureExtraction\" : \"Esp\",", "");
    auto bare = make();
    // Without the extraction block the buffer is not even terminated as an empty string, so a
    // caller that ignores the log would read its own old content.
    char untouched[8] = "keep";
    bare->getAudioFeaturesJSON(untouched, sizeof untouched);
    EXPECT_STREQ(untouched, "keep");
    EXPECT_TRUE(log.contains("ASP_CMD_REQUEST_AUDIO_FEATURES, JSON write error. m_EspFeatureExtraction has not been setup!"));
}

TEST_F(AfeControlTest, LatenciesFollowTheMode) {
    LogCapture log;
    auto afe = make();
    // The first query needs no mode to be set, which shows that the normal mode, with 25 ms, is
    // the default. Switching low latency on selects the 8 ms entry.
    EXPECT_FLOAT_EQ(afe->getPlaybackLatencyMs(), 25.0f);
    afe->setPlaybackLowLatencyMode(1);
    EXPECT_FLOAT_EQ(afe->getPlaybackLatencyMs(), 8.0f);
    afe->setPlaybackLowLatencyMode(0);
    EXPECT_FLOAT_EQ(afe->getASRPathLatencyMs(), 42.5f);
    EXPECT_TRUE(logged(log, {"Playback Low Latency Mode: Enabled", "getPlaybackLatencyMs: Mode: LowLatency\tLatencyMs: 8.0000",
                                 "getPlaybackLatencyMs: Mode: Regular\tLatencyMs: 25.0000",
                                 "getASRPathLatencyMs: 42.5000"}));
}

TEST_F(AfeControlTest, UtteranceDiagnosticsRecord) {
    LogCapture log;
    auto afe = make();
    afe->getAFEDiagnosticsData(nullptr);
    EXPECT_TRUE(log.contains(
        "virtual void GenericAFE::getAFEDiagnosticsData(tAFEDiagData *): NULL pointer provide by ASP"));
    afe->startAFEDiagnostics();
    EXPECT_TRUE(afe->state().diagnosticsActive);
    EXPECT_TRUE(afe->detectorBlocks().diagnosticsRunning);
    // The content and volume are set after the start, so the record must pick up changes made
    // while the diagnostics run and not only the state they began with.
    afe->setInMusic(1);
    afe->setInAlarm(1);
    afe->setSpeakerVolumeIndex(40);
    drive(*afe, tapScene(0.2, {}));
    EXPECT_EQ(afe->getLPMSDDetection(), 0);  // diagnostics hold the high-power state
    voxdsp::tAFEDiagData data;
    afe->getAFEDiagnosticsData(&data);
    EXPECT_EQ(data.music, 1);
    EXPECT_EQ(data.alarmTimer, 1);
    EXPECT_EQ(data.speakerVolume, 40);
    EXPECT_TRUE(logged(log, {"AFE Diagnostics started ", "Getting AFEDiag Data", "Music: 1", "Alarm/Timer: 1",
                                 "Speaker volume: 40"}));
    // The log must hold one beam line per slot whose beam and residency are both known. The count
    // is taken from the record itself because the beams chosen depend on the signal, and requiring
    // fewer than all slots makes sure the skipping is exercised.
    size_t entries = 0;
    for (int32_t i = 0; i < voxdsp::kDiagBeamSlots; ++i)
        entries += data.selectedBeam[i] != voxdsp::kDiagUnknown && data.selectedBeamResidency[i] != voxdsp::kDiagUnknown;
    EXPECT_LT(entries, static_cast<size_t>(voxdsp::kDiagBeamSlots));  // empty entries are left out
    EXPECT_EQ(log.count("Selected Beam Number: "), entries);
    EXPECT_FALSE(log.contains("Room Detection")) << "no room detector";
    EXPECT_FALSE(log.contains("Mic Decay Compensation")) << "no decay detector";
    afe->stopAFEDiagnostics();
    EXPECT_FALSE(afe->state().diagnosticsActive);
    EXPECT_FALSE(afe->detectorBlocks().diagnosticsRunning);
    EXPECT_TRUE(log.contains("AFE Diagnostics stopped"));
}

// The end of the utterance's diagnostics starts the microphone path's
// utterance values afresh; the aligned beam merger measures every band
// while they run, and only its processing range while a reference plays.
TEST_F(AfeControlTest, UtteranceDiagnosticsStartAndStop) {
    useMicPathDevice({{"\"BeamSelector\" : \"SNR Selector\",",
                       "\"BeamSelector\" : \"SNR Selector\", \"AlignedBeamMerger\" : \"Aligned\","}});
    auto afe = make(4);
    voxdsp::MicPath &p = afe->path();
    ASSERT_TRUE(p.alignedMerger);
    // Both limits are counted in blocks of kBinsPerVcplx bands. The ASSERT that the range is
    // smaller matters, because with equal values the checks below could not tell the two settings
    // apart.
    const int32_t all = p.numBands / voxdsp::kBinsPerVcplx, range = p.alignedMerger->processMaxBlocks();
    ASSERT_LT(range, all);
    // No frame is processed in this test, so the presence of a reference is set by hand and stays
    // as set until it is changed below.
    p.referencePresent = true;
    afe->startAFEDiagnostics();
    EXPECT_EQ(p.alignedMerger->activeBlocks(), all);
    p.arbitrationValid = true;
    // A reference to the live record, so the checks after the stop see the reset: the level goes
    // from -30 to -1000, the sub-block count from 12 to 0 and the beam from 3 to 100.
    voxdsp::UtteranceValues &u = afe->controls().utterance;
    u.referenceLevelDb = -30.0f;
    u.subBlocks = 12;
    u.selectedBeam = 3;
    afe->stopAFEDiagnostics();
    EXPECT_EQ(p.alignedMerger->activeBlocks(), range);
    EXPECT_FALSE(p.arbitrationValid);
    EXPECT_EQ(u.referenceLevelDb, -1000.0f);
    EXPECT_EQ(u.subBlocks, 0);
    EXPECT_EQ(u.selectedBeam, 100);
    // Without a reference the merger measures every band either way.
    p.referencePresent = false;
    afe->startAFEDiagnostics();
    EXPECT_EQ(p.alignedMerger->activeBlocks(), all);
    afe->stopAFEDiagnostics();
    EXPECT_EQ(p.alignedMerger->activeBlocks(), all);
}

TEST_F(AfeControlTest, VoipParametersByIdentifier) {
    LogCapture log;
    auto afe = make();
    // Values travel as a pointer to raw bytes, with the identifier deciding how they are read. The
    // log shows the same value once as an integer and once as a float.
    const uint8_t one = 1;
    EXPECT_EQ(afe->setVOIPParam(32, &one), 1);
    uint8_t out = 7;
    EXPECT_EQ(afe->getVOIPParam(32, &out), 1);
    EXPECT_EQ(out, 1);
    EXPECT_TRUE(logged(log, {"Setting ParamID 32 to the value of 1, or 1.000000", "@@ Set Rx NR bypass to 1",
                                 "Getting Rx NR bypass with the value of 1"}));
    // The call blocks behind 4, 8 and 16 are absent; other identifiers are unknown.
    for (int32_t id : {4, 8, 16, 1, 2, 3, 64, -1}) {
        EXPECT_EQ(afe->setVOIPParam(id, &one), 0) << id;
        out = 7;
        EXPECT_EQ(afe->getVOIPParam(id, &out), 0) << id;
        EXPECT_EQ(out, 7) << id;
    }
    // A null pointer is refused with 0 even for identifier 32, which worked above, so the pointer
    // is checked and not only the identifier.
    EXPECT_EQ(afe->setVOIPParam(32, nullptr), 0);
    EXPECT_EQ(afe->getVOIPParam(32, nullptr), 0);
}

TEST_F(AfeControlTest, MeanSquaresAndDebugInfo) {
    LogCapture log;
    auto afe = make();
    Frame<float> in(2, 4);
    in.length = 4;
    // Both channels have a mean square of 1: four ones give 4 / 4, and a single 2 gives 4 / 4 as
    // well. Setting one more sample of the second channel to 2 makes that (4 + 4) / 4 = 2.
    const float samples[2][4] = {{1, 1, 1, 1}, {2, 0, 0, 0}};
    for (int32_t c = 0; c < 2; ++c)
        for (int32_t j = 0; j < 4; ++j) in.at(c, j) = samples[c][j];
    // The channel count of the output chooses the result: one channel receives the maximum over
    // all input channels, two receive one mean each.
    Frame<float> one(1, 1), both(2, 1);
    afe->calculateMeanSquared(in, one);
    EXPECT_FLOAT_EQ(one.at(0, 0), 1.0f);  // the larger channel: 4 / 4
    afe->calculateMeanSquared(in, both);
    EXPECT_FLOAT_EQ(both.at(0, 0), 1.0f);
    EXPECT_FLOAT_EQ(both.at(1, 0), 1.0f);
    in.at(1, 1) = 2.0f;
    afe->calculateMeanSquared(in, both);
    EXPECT_FLOAT_EQ(both.at(1, 0), 2.0f);
    in.length = 0;
    // The marker -1 cannot be a mean square. It must survive both calls, and two log lines are
    // expected because each call meets an empty frame and skips its work.
    one.at(0, 0) = -1.0f;
    afe->calculateMeanSquared(in, one);
    afe->getPlaybackPowerMeanSquared(0.5f, one);
    EXPECT_EQ(one.at(0, 0), -1.0f);
    EXPECT_EQ(log.count("calculateMeanSquared: Frame length is 0, processing skipped."), 2u);
    EXPECT_EQ(jq(".", afe->getDebugInfo()), "{}");
}

// The microphone level gate's power, smoothed per 64-sample sub-block from
// its initial value, reported as the RMS of the loudest microphone.
TEST_F(AfeControlTest, MicrophoneRmsLevelOfTheLevelGate) {
    {
        useMicPathDevice({});
        auto bare = make(4);
        EXPECT_EQ(bare->getMicRMSLevel(), 0.0f) << "without the gate";
    }
    struct Case {
        float smoothing, initial;
        double rms;
    };
    // Two sub-blocks of constant 0.1 and 0.5: p = c²·p0 + (1 - c²)·0.25.
    const Case cases[] = {{0.0f, 1.0f, 0.5}, {0.5f, 1.0f, std::sqrt(0.25 + 0.75 * 0.25)},
                          {0.5f, 0.0f, std::sqrt(0.75 * 0.25)}};
    for (const Case &c : cases) {
        useMicPathDevice({{"\"FilterBank\" : \"ASR FB\",", "\"FilterBank\" : \"ASR FB\", \"MicEnergy\" : \"Level\","},
                          {"\"Algorithm Definition\" : {",
                           "\"Algorithm Definition\" : { \"Level\" : { \"Mic Energy Init Value\" : " +
                               std::to_string(c.initial) + ", \"Mic Energy Smoothing factor\" : " +
                               std::to_string(c.smoothing) + ", \"Mic Enegry Silence Threshold\" : 1e-6 },"}});
        auto afe = make(4);
        ASSERT_TRUE(afe->path().micGateEnabled && afe->path().built);
        // Before any audio the level is the root of the initial power, so 1 reads as 1 and 0 as 0.
        EXPECT_FLOAT_EQ(afe->getMicRMSLevel(), std::sqrt(c.initial)) << "before the first frame";
        Frame<float> m(4, kFrame), r(2, kFrame), out(4, kFrame), aec(4, kFrame);
        // Only microphone 2 carries 0.5; the others have 0.1, a power of 0.01 against 0.25. A
        // result averaged over the microphones, or taken from the first, would miss the expected
        // value.
        for (int32_t j = 0; j < kFrame; ++j)
            for (int32_t ch = 0; ch < 4; ++ch) m.at(ch, j) = ch == 2 ? 0.5f : 0.1f;
        afe->processASR(m, r, out, aec);
        EXPECT_NEAR(afe->getMicRMSLevel(), c.rms, 1e-6) << c.smoothing << " " << c.initial;
    }
}

// The beam selector's per-beam SNRs, read where the selector keeps them.
TEST_F(AfeControlTest, BeamSelectorStateIsTheSelectorsSnrs) {
    {
        auto bare = make();
        EXPECT_EQ(bare->getBeamSelectorState(), nullptr) << "without a selector";
    }
    useMicPathDevice({});
    // Fixed beams that each hear one microphone (beam b microphone b mod 4):
    // per band group, beam and microphone four real and four imaginary parts.
    std::string beams;
    // This writes 32 * 6 * 4 = 768 lines of eight numbers. With six beams on four microphones,
    // beams 4 and 5 repeat microphones 0 and 1.
    for (int32_t g = 0; g < 32; ++g)
        for (int32_t b = 0; b < 6; ++b)
            for (int32_t m = 0; m < 4; ++m)
                beams += std::string(m == b % 4 ? "1,1,1,1," : "0,0,0,0,") + "0,0,0,0,\n";
    root_.writeFile("/cfg/fbf.txt", beams);
    auto afe = make(4);
    ASSERT_TRUE(afe->path().abf && afe->path().beamSelector && afe->path().built);
    // The pointer is fetched once, before the first frame, and read again after each one. That
    // works because it points at the selector's own storage; a copy would never change in the loop
    // below.
    const float *state = afe->getBeamSelectorState();
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state, afe->path().beamSelector->snrDb.data());
    // A talker rising out of a quiet room stands above every beam's noise floor.
    std::mt19937 rng(3);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    Frame<float> m(4, kFrame), r(2, kFrame), out(4, kFrame), aec(4, kFrame);
    float highest = 0.0f;
    for (int32_t f = 0; f < 60; ++f) {
        // After 30 quiet frames the amplitude rises from 0.001 to 0.1, a factor of 100 or 40 dB.
        // That leaves a wide margin over the 10 dB asked for below.
        const float level = f < 30 ? 1e-3f : 0.1f;
        for (int32_t j = 0; j < kFrame; ++j) {
            // All four microphones get the same sample, so each beam hears the same signal
            // whichever microphone it uses.
            const float s = level * noise(rng);
            for (int32_t ch = 0; ch < 4; ++ch) m.at(ch, j) = s;
        }
        afe->processASR(m, r, out, aec);
        // The maximum over all beams and frames is kept, so the test does not depend on which beam
        // reacts or on how soon the noise floor follows the louder signal.
        for (int32_t b = 0; b < afe->getNumBeams(); ++b) highest = std::max(highest, state[b]);
    }
    EXPECT_GT(highest, 10.0f) << "the selector measured the beams";
}

}  // namespace

// The child of VolumeAtTheReferenceThresholdKeepsTheProcessRunning, in a
// process of its own (not a fork of the test's threads).
static int volumeChild() {
    // No gtest assertions are used, since gtest is not initialised in the child; the outcome
    // travels only through the exit code.
    ProbeAFE afe;
    voxdsp::AfeConfigResult result;
    afe.configure(controlConfiguration(2), &result);
    afe.setSpeakerVolumeIndex(80);
    return afe.state().volumeIndex == 80 ? 7 : 1;
}

int main(int argc, char **argv) {
    // The flag is handled before gtest starts. Otherwise gtest would leave the unknown argument
    // alone and run every test, including the one that starts this child, and each child would
    // start another.
    if (argc == 2 && std::string(argv[1]) == kVolumeChildFlag) return volumeChild();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
