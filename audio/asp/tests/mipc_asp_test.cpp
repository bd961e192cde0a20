// The "com.zephan.mzsp" service on a private bus: properties set and read
// with busctl and dbus-send, events seen by dbus-monitor (checked with jq),
// the two subscriptions fed by small publishers, and malformed calls.
#include <cutils/properties.h>
#include <gtest/gtest.h>
#include <mipc.h>
#include <port/testbus.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "port/testing/child.h"
#include "port/testing/descriptors.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/process.h"
#include "port/testing/temp_root.h"
#include "voxdsp/asp/asp.h"
#include "voxdsp/asp/asp_manager.h"
#include "voxdsp/asp/asp_utils.h"
#include "voxdsp/asp/fd_storage.h"
#include "voxdsp/asp/mipc_asp.h"

using port::testing::LogCapture;
using port::testing::TempRoot;

static ::testing::Environment *const kBus = ::testing::AddGlobalTestEnvironment(new port::TestBusEnvironment);

namespace {

std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string run(const std::string &program, const std::vector<std::string> &args, const std::string &input = "") {
    return port::testing::runProgram(program, args, input, true).output;
}

std::string busctl(const std::vector<std::string> &args) {
    std::vector<std::string> all = {"--system", "call", asp::kMzspServiceName, "/default", asp::kMzspServiceName};
    all.insert(all.end(), args.begin(), args.end());
    return run("/usr/bin/busctl", all);
}

std::string dbusSend(const std::string &member, const std::vector<std::string> &args = {}) {
    std::vector<std::string> all = {"--system", "--print-reply=literal",
                                    std::string("--dest=") + asp::kMzspServiceName, "/default",
                                    std::string(asp::kMzspServiceName) + "." + member};
    all.insert(all.end(), args.begin(), args.end());
    return run("/usr/bin/dbus-send", all);
}

// The second client process: this program run again with the flag, the
// OXA request to send and the file to write what it saw to.
constexpr const char kOxaClientFlag[] = "--oxa-client";

// Reads the local OXA information, sends the request and reads it again over
// its own libmipc connection; writes one line per answer ("status text").
int runOxaClient(const char *request, const char *outputPath) {
    MipcHandleStruct *handle = MipcOpenNoName();
    if (!handle) return 100;
    std::ofstream out(outputPath);
    int failures = 0;
    auto readInfo = [&] {
        char *info = nullptr;
        const int status = MipcGetStringProperty(handle, asp::kMzspServiceName, "MZSP_CMD_GET_OXA_LOCAL_INFO", &info);
        out << status << " " << (info ? info : "") << "\n";
        MipcFreeString(info);
        failures += status != 0;
    };
    readInfo();
    const int status = MipcSetStringProperty(handle, asp::kMzspServiceName, "MZSP_CMD_SET_OXA_LOCAL_REQUEST", request);
    out << status << "\n";
    failures += status != 0;
    readInfo();
    MipcClose(handle);
    return failures;
}

// dbus-monitor's output, read as it comes.
class Monitor {
public:
    Monitor()
        : process_({"/bin/sh", "-c", std::string("exec dbus-monitor --system --monitor \"sender='") +
                                         asp::kMzspServiceName + "',type='signal'\""},
                   options()) {
        // The bus tells the monitor it lost its own name once it monitors:
        // signals sent before that would never be seen.
        ready_ = waitFor("member=NameLost");
    }
    ~Monitor() { process_.kill(SIGTERM); }
    bool ready() const { return ready_; }
    // Collects lines until one contains `needle`; the text read so far.
    bool waitFor(const std::string &needle, std::string *seen = nullptr) {
        const auto deadline = std::chrono::steady_clock::now() + port::testing::scaled(std::chrono::seconds(5));
        for (;;) {
            const size_t at = out_.find(needle, consumed_);
            if (at != std::string::npos) {
                if (seen) *seen = out_.substr(consumed_);
                consumed_ = at + needle.size();
                return true;
            }
            std::string line;
            if (!process_.readLineBefore(line, deadline)) return false;
            out_ += line + "\n";
        }
    }

private:
    static port::testing::Process::Options options() {
        port::testing::Process::Options o;
        o.stderrTo = port::testing::Process::Options::Stderr::ToOutput;
        return o;
    }
    port::testing::Process process_;
    std::string out_;
    size_t consumed_ = 0;
    bool ready_ = false;
};

class MzspTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_.writeFile("/vendor/etc/audio-algorithms/AFE.cfg", slurp(std::string(VOXDSP_E2E_FIXTURES) + "/AFE.cfg"));
        std::string cfg = slurp(std::string(VOXDSP_E2E_FIXTURES) + "/asp.cfg");
        for (const char *key : {"@ASR_PASSTHROUGH@", "@SPEAKER_PASSTHROUGH@"})
            cfg.replace(cfg.find(key), std::strlen(key), "false");
        root_.writeFile("/asp.cfg", cfg);
        root_.makeDir("/data/cvzn_audio");
        root_.makeDir("/data/mixer_meta");
        asp_init_info_t info{};
        std::snprintf(info.config_path, sizeof(info.config_path), "/asp.cfg");
        ASSERT_EQ(asp_parameterized_init(&info), 0);
        ASSERT_EQ(asp::createMzspInstance(), 0);
        ASSERT_EQ(asp::createMzspInstance(), 0);  // once per process
    }
    // The bus goes away before the process ends: leave it first.
    void TearDown() override { asp::destroyMzspInstance(); }
    TempRoot root_{"mzsp"};
};

TEST_F(MzspTest, IntegerPropertiesReachTheManager) {
    LogCapture log;
    const struct {
        const char *property;
        const char *line;  // what the manager or audio control logs
        const char *afe;   // what the front end logs of its new state, if it is told
    } cases[] = {
        {"MZSP_CMD_NOTIFY_MUSIC_STATUS", "Music status 1", "In Music : 1"},
        {"MZSP_CMD_NOTIFY_TTS_STATUS", "TTS status 1", "In TTS : 1"},
        {"MZSP_CMD_NOTIFY_ALARM_STATUS", "Alarm status 1", "In Alarm : 1"},
        {"MZSP_CMD_NOTIFY_VOIP_MODE", "VoIP mode 1", "setInVOIPMode : 1"},
        {"MZSP_CMD_NOTIFY_MIC_MUTED", "executeCommandLocked() cmdCode = 4", "setMicMuted : 1"},
        {"MZSP_CMD_NOTIFY_CURRENT_VOLUME", "executeCommandLocked() cmdCode = 5", "setSpeakerVolumeIndex : 1"},
        {"MZSP_CMD_NOTIFY_VOICE_MESSAGING_MODE", "executeCommandLocked() cmdCode = 12",
         "inVoiceMessaging received voiceMessagingState=1"},
        {"MZSP_CMD_NOTIFY_FLASH_BRIEFING_STATUS", "Flash briefing status 1", nullptr},
        {"MZSP_SET_IN_VOICE_MESSAGING", "property=MZSP_SET_IN_VOICE_MESSAGING, unknown", nullptr},
        {"MZSP_CMD_NOTIFY_PLAYBACK_STATUS", "property=MZSP_CMD_NOTIFY_PLAYBACK_STATUS, unknown", nullptr},
        {"MZSP_CMD_SET_STOP_TQX_CALIBRATION_PHASE", "mzspCmdSetStopTqxCalibrationPhase: value=1", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.property);
        EXPECT_EQ(busctl({std::string("set") + c.property + "Int", "i", "1"}), "u 0\n");
        EXPECT_TRUE(log.waitFor(c.line));
        if (c.afe) {
            EXPECT_TRUE(log.waitFor(c.afe));
        }
    }
    // The VoIP configuration's identifier and switch are the value's two high
    // bytes: 32 (receive noise reduction) on.
    EXPECT_EQ(busctl({"setMZSP_CMD_SET_VOIP_CONFIGInt", "i", std::to_string(32 << 24 | 1 << 16)}), "u 0\n");
    EXPECT_TRUE(log.waitFor("@@ Set Rx NR bypass to 1"));
    // The remaining integer properties answer 0 whether or not this product handles them.
    for (const char *property :
         {"MZSP_CMD_NOTIFY_EARCON_STATUS", "MZSP_CMD_SET_LISTENING_MODE", "MZSP_CMD_NOTIFY_MIC_MUTED",
          "MZSP_CMD_NOTIFY_CURRENT_VOLUME", "MZSP_CMD_AFE_DATA_CAPTURE", "MZSP_CMD_NOTIFY_ASR_STREAM_STOPPED",
          "MZSP_CMD_NOTIFY_ASR_STREAM_ERROR", "MZSP_CMD_NOTIFY_VOICE_MESSAGING_MODE", "MZSP_CMD_SET_VOIP_CONFIG",
          "MZSP_CMD_SET_ULTRASOUND", "MZSP_CMD_SET_LOW_POWER_MODE_STATUS", "MZSP_CMD_FORCE_LOW_POWER_MODE",
          "MZSP_CMD_REQUEST_ULTRASOUND_METADATA", "MZSP_CMD_GET_ULTRASOUND_PARAMETER", "MZSP_CMD_SET_ULTRASOUND_RANGE",
          "MZSP_CMD_SET_ULTRASOUND_SENSITIVITY", "MZSP_DFD_STOP_CAPTURE"})
        EXPECT_EQ(dbusSend(std::string("set") + property + "Int", {"int32:0"}), "   uint32 0\n") << property;
    EXPECT_EQ(busctl({"getMZSP_CMD_SET_ULTRASOUNDInt"}), "ui 0 0\n");
    EXPECT_EQ(busctl({"getMZSP_CMD_SET_ULTRASOUND_RANGEInt"}), "ui 0 0\n");
    EXPECT_EQ(busctl({"getMZSP_CMD_SET_ULTRASOUND_SENSITIVITYInt"}), "ui 0 0\n");
}

TEST_F(MzspTest, StringPropertiesAndTheirReplies) {
    LogCapture log;
    EXPECT_EQ(busctl({"setMZSP_CMD_SET_USER_EQ_INFOStr", "s", R"({"bands":[{"name":"BASS","level":3}]})"}), "u 0\n");
    EXPECT_TRUE(log.waitFor("mzspStringSetHandler: [21], value=["));
    // The user equaliser as JSON, read back with dbus-send and checked with jq.
    std::string reply = dbusSend("getMZSP_CMD_GET_USER_EQ_INFOStr");
    const size_t brace = reply.find('{');
    ASSERT_NE(brace, std::string::npos) << reply;
    EXPECT_EQ(run("/usr/bin/jq", {"-c", "[.bands[].name]"}, reply.substr(brace)), "[\"BASS\",\"MIDRANGE\",\"TREBLE\"]\n");

    // The library's first buffer is 256 bytes: the audio features ask for 1228.
    reply = busctl({"getMZSP_CMD_REQUEST_AUDIO_FEATURESStr"});
    EXPECT_EQ(reply.compare(0, 5, "us 0 "), 0) << reply;
    EXPECT_TRUE(log.contains("error; buffer size too small. Increasing buffer size, got=256; need=1228"));
    reply = busctl({"getMZSP_CMD_REQUEST_ARBITRATION_JSONStr"});
    EXPECT_EQ(reply.compare(0, 5, "us 0 "), 0) << reply;
    EXPECT_TRUE(log.waitFor("Start AFE Diag"));
    reply = busctl({"getMZSP_CMD_GET_AFE_VERSIONStr"});
    EXPECT_EQ(reply.compare(0, 4, "us 0"), 0) << reply;

    EXPECT_EQ(busctl({"setMZSP_CMD_NOTIFY_OXA_MODEStr", "s", "3abc"}), "u 0\n");
    EXPECT_TRUE(log.waitFor("OXA mode 3"));
    EXPECT_EQ(busctl({"setMZSP_CMD_SET_START_TQX_CALIBRATION_PHASEStr", "s", "{}"}), "u 0\n");
    EXPECT_TRUE(log.waitFor("mzspCmdSetStartTqxCalibrationPhase"));
    // Invalid JSON for the metadata request: 12.
    EXPECT_EQ(busctl({"setMZSP_CMD_REQUEST_USPD_METADATA_WITH_PREROLLStr", "s", "{"}), "u 12\n");
    EXPECT_EQ(busctl({"setMZSP_CMD_REQUEST_USPD_METADATA_WITH_PREROLLStr", "s", R"({"seq_id":1,"preroll_samples":2})"}),
              "u 0\n");
    // A refused command is not an IPC failure.
    EXPECT_EQ(busctl({"setMZSP_CMD_SET_CROSSOVER_CONFIGStr", "s", "not json"}), "u 0\n");

    // The remaining setters and getters, whether or not this product handles their commands.
    for (const char *property :
         {"MZSP_CMD_RESET_USER_EQ", "MZSP_CMD_ADJUST_USER_EQ_INFO", "MZSP_CMD_SET_VOLUME_CURVE",
          "MZSP_CMD_SET_OXA_LOCAL_REQUEST", "MZSP_CMD_NOTIFY_OXA_CLUSTER_INFO", "MZSP_CMD_SET_ALARM_STATUS_WITH_TIMESTAMP",
          "MZSP_CMD_SET_MUSIC_ALARM_STATUS_WITH_TIMESTAMP", "MZSP_CMD_SET_TAP_DETECTOR_STATE",
          "MZSP_CMD_SET_ULTRASOUND_PARAMETER", "MZSP_CMD_SET_EC_REF_DELAY", "MZSP_CMD_SET_WAKEWORD_METADATA",
          "MZSP_CMD_SET_LOCALIZATION_STIMULUS"})
        EXPECT_EQ(dbusSend(std::string("set") + property + "Str", {"string:{}"}), "   uint32 0\n") << property;
    for (const char *property : {"MZSP_CMD_GET_OXA_LOCAL_INFO", "MZSP_CMD_GET_AFE_DEBUG_INFO",
                                 "MZSP_CMD_GET_MIC_RMS_LEVEL", "MZSP_CMD_GET_PLAYBACK_POWER_INFO"}) {
        reply = busctl({std::string("get") + property + "Str"});
        EXPECT_EQ(reply.compare(0, 4, "us 0"), 0) << property << ": " << reply;
    }
    reply = dbusSend("getMZSP_CMD_GET_ASR_AUDIO_FORMATStr");
    const size_t format = reply.find('{');
    ASSERT_NE(format, std::string::npos) << reply;
    EXPECT_EQ(run("/usr/bin/jq", {"-c", "(.input | type)"}, reply.substr(format)), "\"object\"\n") << reply;
}

TEST_F(MzspTest, MalformedCallsAreAnsweredAndTheServiceGoesOn) {
    for (const auto &args : std::vector<std::vector<std::string>>{
             {"setMZSP_CMD_NOTIFY_MUSIC_STATUSInt", "string:1"},
             {"setMZSP_CMD_SET_USER_EQ_INFOStr", "int32:1"},
             {"setMZSP_CMD_NOTIFY_MUSIC_STATUSInt"},
         }) {
        const std::string member = args[0];
        const std::vector<std::string> rest(args.begin() + 1, args.end());
        EXPECT_EQ(dbusSend(member, rest), "   uint32 2\n") << member;
    }
    EXPECT_NE(busctl({"getMZSP_CMD_NOTIFY_MUSIC_STATUSInt"}), "ui 0 0\n");  // no getter
    EXPECT_EQ(busctl({"setMZSP_CMD_SET_USER_EQ_INFOStr", "s", "{\"bands\":"}), "u 0\n");
    EXPECT_EQ(busctl({"getMZSP_CMD_SET_ULTRASOUNDInt"}), "ui 0 0\n");
}

TEST_F(MzspTest, EventsReachTheBus) {
    Monitor monitor;
    ASSERT_TRUE(monitor.ready());
    std::string seen;
    // Command 91 sends the pipeline's audio format as an event.
    EXPECT_EQ(busctl({"setMZSP_CMD_GET_AUDIO_FORMATInt", "i", "0"}), "u 0\n");
    ASSERT_TRUE(monitor.waitFor("pipeline_audio_format"));
    ASSERT_TRUE(monitor.waitFor("string \"{", &seen));  // whole lines are read
    const size_t open = seen.find('{');
    std::string json = seen.substr(open, seen.rfind('}') - open + 1);
    std::string unescaped;
    for (size_t i = 0; i < json.size(); ++i) {
        if (json[i] == '\\' && i + 1 < json.size()) ++i;
        unescaped += json[i];
    }
    EXPECT_EQ(run("/usr/bin/jq", {"-c", "(.input | type)"}, unescaped), "\"object\"\n") << unescaped;

    const int32_t beam[1] = {2};
    asp::aspReportEvent(3, sizeof beam, beam);
    ASSERT_TRUE(monitor.waitFor("beam_index"));
    ASSERT_TRUE(monitor.waitFor("int32 2"));
    const float direction[3] = {1.0f, 0.5f, -2.0f};
    asp::aspReportEvent(1, sizeof direction, direction);
    ASSERT_TRUE(monitor.waitFor("1.000000 0.500000 -2.000000"));
    const int32_t tap[3] = {1, 2, 3};
    asp::aspReportEvent(11, sizeof tap, tap);
    ASSERT_TRUE(monitor.waitFor("\"1,2,3\""));

    LogCapture log;
    const int32_t three[3] = {0, 1, 2};
    asp::aspReportEvent(2, sizeof three, three);  // 12 bytes of integers: nothing sent
    EXPECT_TRUE(log.contains("parse input args for event signal_discontinuity failed. Too many input args"));
    asp::aspReportEvent(1, 8, three);  // a beam direction of 8 bytes: nothing sent
    EXPECT_TRUE(log.contains("invalid argument for beam direction event"));
    asp::aspReportEvent(99, 0, nullptr);
    EXPECT_TRUE(log.contains("No event name assigned, cannot send event"));
}

TEST_F(MzspTest, ButtonAndDetectorEventsBecomeCommands) {
    LogCapture log;
    MipcHandleStruct *button = MipcOpen("com.zephan.buttond");
    ASSERT_NE(button, nullptr);
    MipcHandleStruct *detector = MipcOpen("com.corvane.vantor");
    ASSERT_NE(detector, nullptr);
    // The subscriptions may take a moment to be seen by the publishers.
    EXPECT_TRUE(port::testing::eventually([&] {
        MipcCreateAndSendEventWithParameters(button, "button", "%s%d", "action", 1);
        return log.contains("mipcButtonPressedCallback: [56], value=[{\"state\":1,\"tv_sec\":");
    }, std::chrono::seconds(5)));
    MipcCreateAndSendEventWithParameters(button, "button", "%s%d", "action", 2);
    EXPECT_TRUE(log.waitFor("mipcButtonPressedCallback: [56], value=[{\"state\":0,"));
    MipcCreateAndSendEventWithParameters(button, "button", "%d", 7);
    EXPECT_TRUE(log.waitFor("Failed to get button name, source=com.zephan.buttond"));

    MipcCreateAndSendEventWithParameters(detector, "AEDDetectorStateChanged", "%s", "Running");
    EXPECT_TRUE(log.waitFor("mzspCmdAEDStateChange: code=140"));
    MipcCreateAndSendEventWithParameters(detector, "AEDDetectorStateChanged", "%d", 1);
    EXPECT_TRUE(log.waitFor("Failed to get AED status, source=com.corvane.vantor"));
    MipcClose(detector);
    MipcClose(button);
}

TEST_F(MzspTest, LocalCaptureFilesAndTheShipBuildGate) {
    EXPECT_EQ(busctl({"setMZSP_START_CAPTURE" "Int", "i", "0"}).compare(0, 2, "u "), 0);
    for (const char *file : {"rawCaptureMics.pcm", "rawCaptureReference.pcm", "rawCaptureProcessed.pcm",
                             "rawCaptureAecOut.pcm"})
        EXPECT_EQ(access(root_.at(std::string("/data/mixer_meta/") + file).c_str(), F_OK), 0) << file;
    EXPECT_EQ(busctl({"setMZSP_STOP_CAPTURE" "Int", "i", "0"}).compare(0, 2, "u "), 0);
    // Without the debug-build properties injection is refused before any file is opened.
    LogCapture log;
    // The refusal is the handler's -1, as the bus carries it.
    EXPECT_EQ(busctl({"setMZSP_START_INJECTIONInt", "i", "0"}), "u 4294967295\n");
    EXPECT_TRUE(log.waitFor("mzspStartInjection: ASP injection is disabled for ship build"));
    EXPECT_EQ(busctl({"setMZSP_STOP_INJECTIONInt", "i", "0"}), "u 4294967295\n");
    EXPECT_TRUE(log.waitFor("mzspStopInjection: ASP injection is disabled for ship build"));
    busctl({"setMZSP_DFD_START_CAPTUREInt", "i", "0"});
    EXPECT_TRUE(log.waitFor("ASP capture is disabled for ship build"));
}

// Descriptors of this process open on files whose host path starts with `prefix`.
int openFilesStartingWith(const std::string &prefix) {
    int count = 0;
    for (const std::string &target : port::testing::openDescriptorTargets())
        count += target.compare(0, prefix.size(), prefix) == 0;
    return count;
}

// On a debug build injection reads the four injection files until it is
// stopped over the bus, which closes them.
TEST_F(MzspTest, InjectionStartsAndStopsOverTheBus) {
    property_set("ro.build.tags", "test-keys");
    asp::resetBuildTypeGateForTest();
    for (const char *file : {"rawInjectionMics.pcm", "rawInjectionReference.pcm", "rawInjectionProcessed.pcm",
                             "rawInjectioneAecOut.pcm"})
        root_.writeFile(std::string("/data/mixer_meta/") + file, "0123456789abcdef");
    const std::string injectionFiles = root_.at("/data/mixer_meta/rawInjection");
    EXPECT_EQ(dbusSend("setMZSP_START_INJECTIONInt", {"int32:0"}), "   uint32 0\n");
    EXPECT_TRUE(asp::FileDescriptorStorage::instance().injectionActive(ASP_PIPELINE_ASR));
    EXPECT_EQ(openFilesStartingWith(injectionFiles), 4);
    EXPECT_EQ(dbusSend("setMZSP_STOP_INJECTIONInt", {"int32:0"}), "   uint32 0\n");
    EXPECT_FALSE(asp::FileDescriptorStorage::instance().injectionActive(ASP_PIPELINE_ASR));
    EXPECT_EQ(openFilesStartingWith(injectionFiles), 0);
    property_set("ro.build.tags", "");
    asp::resetBuildTypeGateForTest();
}

// Another process, with libmipc of its own, asks the service for the
// left-to-right channel mode and reads the mode back; the front end takes it.
TEST_F(MzspTest, ASecondLibmipcProcessSetsAndReadsTheOxaMode) {
    LogCapture log;
    const std::string output = root_.at("/oxa_client.txt");
    port::testing::Child client = port::testing::spawnSelf({kOxaClientFlag, R"({"config":2})", output});
    ASSERT_EQ(client.wait(), 0) << slurp(output);
    std::istringstream lines(slurp(output));
    std::string before, set, after;
    ASSERT_TRUE(std::getline(lines, before) && std::getline(lines, set) && std::getline(lines, after)) << lines.str();
    EXPECT_EQ(set, "0");
    ASSERT_EQ(before.compare(0, 2, "0 "), 0) << before;
    ASSERT_EQ(after.compare(0, 2, "0 "), 0) << after;
    EXPECT_EQ(run("/usr/bin/jq", {"-c", ".config"}, before.substr(2)), "6\n");  // every channel
    EXPECT_EQ(run("/usr/bin/jq", {"-c", ".config"}, after.substr(2)), "2\n");
    EXPECT_TRUE(log.contains("setOXALocalConfigReq: set OXA local request config to 2"));
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 4 && std::strcmp(argv[1], kOxaClientFlag) == 0) return runOxaClient(argv[2], argv[3]);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
