#include <gtest/gtest.h>

#include <sys/wait.h>
#include <cstdio>
#include <cstdlib>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "BusPeers.h"
#include "clientsdk/SharedDataStream.h"
#include "port/testbus.h"
#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/process.h"
#include "port/testing/session.h"
#include "port/testing/temp_root.h"
#include "sharedmem/IShmInterface.h"
#include "vantorutil/System.h"

static ::testing::Environment* const kBus = ::testing::AddGlobalTestEnvironment(new port::TestBusEnvironment);

namespace {

// How long the program's start, its connection and its end are waited for
// (scaled): with the sanitizers on a loaded machine each takes seconds.
constexpr std::chrono::milliseconds kProgramWait{20000};

// The UX event daemon, which the voice client connects to as it starts: a
// small stand-in in the test's root.
struct UxEventDaemon {
    UxEventDaemon() : process({VUTIL_PEER, "cued"}) { ready = process.waitLine("READY") == "READY"; }
    port::testing::Process process;
    bool ready = false;
};

// The audio daemon host, whose audio manager the speakers of the voice
// client's players subscribe to, and the shared-memory service its mixer's
// streams live in: without them the client does not start (the
// interaction manager starts the microphone's stream as it is made).
struct AudioDaemon {
    // `args`: the mixer's options (by default unpaced, a tone recorded).
    explicit AudioDaemon(std::vector<std::string> args = {"--unpaced"}) : shmd({SHMD_PROGRAM}) {
        // Its socket may exist a moment before it listens: wait until it answers.
        if (!port::testing::eventually([] {
                return SharedMem::IShmInterface::asInterface(binderlite::getService(SharedMem::SHM_SERVICE_NAME)) !=
                       nullptr;
            }))
            return;
        args.insert(args.begin(), AUDIOHOSTD_PROGRAM);
        process = std::make_unique<port::testing::Process>(args);
        ready = process->waitLine("ready", std::chrono::milliseconds(20000)) == "ready";
    }
    port::testing::Process shmd;
    std::unique_ptr<port::testing::Process> process;
    bool ready = false;
};

// A daemon a registered device asks as it starts, with the properties it
// reads: the update daemon (no day-zero update) and the asset daemon (the
// assets' budget, written once setup is complete).
struct PeerDaemon {
    explicit PeerDaemon(std::vector<std::string> serviceAndProperties) : process(withPeer(serviceAndProperties)) {
        ready = process.waitLine("READY") == "READY";
    }
    static std::vector<std::string> withPeer(std::vector<std::string> args) {
        args.insert(args.begin(), {UX_PEER, "vipc"});
        return args;
    }
    port::testing::Process process;
    bool ready = false;
};

struct CommandLineCase {
    const char* name;
    std::vector<std::string> files;  // under the temporary root; "missing" is never written
    const char* says;
};

void PrintTo(const CommandLineCase& c, std::ostream* out) { *out << c.name; }

class VantordCommandLineTest : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(VantordCommandLineTest, RefusesToStartWithExitCodeOne) {
    port::testing::TempRoot root;
    // The usage line is at info level, below the log's default.
    setenv("PORT_LOG_LEVEL", "2", 1);
    std::vector<std::string> args;
    for (const auto& file : GetParam().files) {
        auto path = root.path() + "/" + file;
        if (file != "missing") std::ofstream(path) << "{}";
        args.push_back(path);
    }
    auto result = port::testing::runProgram(VANTORD_PROGRAM, args, "", true);
    EXPECT_EQ(result.code, 1);
    EXPECT_NE(result.output.find(GetParam().says), std::string::npos) << result.output;
}

INSTANTIATE_TEST_SUITE_P(
    Program, VantordCommandLineTest,
    ::testing::Values(CommandLineCase{"NoPath", {}, "USAGE:"},
                      CommandLineCase{
                          "MissingFile", {"a.json", "missing"}, "initializeFailed:error while reading file="}),
    [](const ::testing::TestParamInfo<CommandLineCase>& info) { return std::string(info.param.name); });

// "Initialized" reads 1 at the end of initialisation, a moment before the
// entry publishes the application; a SIGTERM in between is ignored by
// design. So the stop is asked again, within a bound, until the program
// ends: once one is taken, the program ignores the rest.
int stopWithSignal(port::testing::Process& program, int signal) {
    int status = port::testing::Process::kNotEnded;
    port::testing::eventually(
        [&] {
            ::kill(program.pid(), signal);
            status = program.wait(std::chrono::milliseconds(200));
            return status != port::testing::Process::kNotEnded;
        },
        kProgramWait);
    return status;
}

int stopWithSigterm(port::testing::Process& program) { return stopWithSignal(program, SIGTERM); }

TEST(VantordTest, RunsOnceInitialisedAndSigtermStopsItWithExitZero) {
    port::testing::TempRoot root;
    // The device's own configuration.
    const std::string config = VANTORD_DEVICE_CONFIG;
    root.writeFile("/system/etc/locale_to_available_wakewords_map.json", R"({"en-US":["VANTOR"]})");
    root.writeFile("/system/etc/transcription_config.json", R"({"en-US":{"VANTOR":"Vantor"}})");
    root.makeDir("/data");
    root.writeFile("/deviceprop.json", R"({"serialNumber":"SN0042","deviceTypeId":"TYPE7","productName":"Echo"})");
    // The exit timer would make the verdict depend on the machine's speed.
    corvane::util::System::setProperty("com.corvane.vantor.SKIP_TIMER", "true");
    AudioDaemon audio;
    ASSERT_TRUE(audio.ready);
    UxEventDaemon cued;
    ASSERT_TRUE(cued.ready);

    // The shutdown functions are logged at debug level.
    setenv("PORT_LOG_LEVEL", "1", 1);
    port::testing::Process::Options toFile;
    toFile.stderrTo = port::testing::Process::Options::Stderr::ToFile;
    toFile.stderrFile = root.path() + "/vantord.log";
    port::testing::Process vantord({VANTORD_PROGRAM, config, VANTORD_TESTCLOUD_CONFIG}, toFile);
    ASSERT_TRUE(vantord.running());
    // The reply: the call's status, then the value.
    auto initialized = [] {
        return port::testing::runProgram("/usr/bin/busctl", {"--system", "call", "--", "com.corvane.vantor", "/default",
                                                             "com.corvane.vantor", "getInitializedInt"})
            .output;
    };
    ASSERT_TRUE(port::testing::eventually([&] { return initialized() == "ui 0 1\n"; }, kProgramWait)) << initialized();
    // The stage is written just after peers see the application initialised.
    EXPECT_TRUE(port::testing::eventually(
        [] { return corvane::util::System::getProperty("com.corvane.vantor.INITIALIZE", "") == "COMPLETE"; }))
        << corvane::util::System::getProperty("com.corvane.vantor.INITIALIZE", "");
    // The players' speakers are the playback engine's, on the bus under
    // their service's name.
    const auto names = port::testing::runProgram("/usr/bin/busctl", {"--system", "list", "--no-pager"}).output;
    EXPECT_NE(names.find("com.zephan.lyrantspk"), std::string::npos) << names;

    int status = stopWithSigterm(vantord);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // The registrations were undone newest first: the arbitrator's call
    // state before its connection, the executor's end last.
    std::ifstream logFile(toFile.stderrFile);
    std::vector<int> closures;
    const std::string key = "shutdownFunction:closure=";
    for (std::string line; std::getline(logFile, line);) {
        const auto at = line.find(key);
        if (at != std::string::npos) closures.push_back(std::stoi(line.substr(at + key.size())));
    }
    const auto at = [&](int closure) {
        return std::find(closures.begin(), closures.end(), closure) - closures.begin();
    };
    ASSERT_FALSE(closures.empty());
    EXPECT_LT(at(18), at(13));
    EXPECT_EQ(closures.back(), 1);
    EXPECT_EQ(closures.front(), 57);
}

// Without the audio daemon the speech player's speaker cannot subscribe to
// the audio manager and the engine makes no player without its speaker.
TEST(VantordTest, WithoutTheAudioDaemonTheStartFailsAtTheSpeechPlayer) {
    port::testing::TempRoot root;
    root.writeFile("/system/etc/locale_to_available_wakewords_map.json", R"({"en-US":["VANTOR"]})");
    root.writeFile("/system/etc/transcription_config.json", R"({"en-US":{"VANTOR":"Vantor"}})");
    root.makeDir("/data");
    root.writeFile("/deviceprop.json", R"({"serialNumber":"SN0042","deviceTypeId":"TYPE7","productName":"Echo"})");
    corvane::util::System::setProperty("com.corvane.vantor.SKIP_TIMER", "true");
    UxEventDaemon cued;
    ASSERT_TRUE(cued.ready);
    setenv("PORT_LOG_LEVEL", "2", 1);
    auto result =
        port::testing::runProgram(VANTORD_PROGRAM, {VANTORD_DEVICE_CONFIG, VANTORD_TESTCLOUD_CONFIG}, "", true);
    EXPECT_EQ(result.code, 1);
    for (const char* text : {"Failed to initialize!", "Failed to create media player for speech!",
                             "Failed to create VantorApplication!"}) {
        EXPECT_NE(result.output.find(text), std::string::npos) << text << "\n" << result.output;
    }
    EXPECT_EQ(corvane::util::System::getProperty("com.corvane.vantor.INITIALIZE", ""), "START");
}

std::string busctlGet(const std::string& method) {
    return port::testing::runProgram("/usr/bin/busctl", {"--system", "call", "--", "com.corvane.vantor", "/default",
                                                         "com.corvane.vantor", method})
        .output;
}

// With the shared-memory service up, another process maps the stream by
// the published name and reads what the recorder writes into it.
TEST(VantordTest, PublishesTheMicrophoneStreamThatAnotherProcessReads) {
    using Stream =
        orlinClientSDK::qvxCommon::utils::sds::SharedDataStream<orlinClientSDK::qvx_core::sds::InterProcessSDSTraits>;
    port::testing::TempRoot root;
    root.writeFile("/system/etc/locale_to_available_wakewords_map.json", R"({"en-US":["VANTOR"]})");
    root.writeFile("/system/etc/transcription_config.json", R"({"en-US":{"VANTOR":"Vantor"}})");
    root.makeDir("/data");
    root.writeFile("/deviceprop.json", R"({"serialNumber":"SN0042","deviceTypeId":"TYPE7","productName":"Echo"})");
    corvane::util::System::setProperty("com.corvane.vantor.SKIP_TIMER", "true");
    port::testing::Process shmd({SHMD_PROGRAM});
    // Its socket may exist a moment before it listens: wait until it answers.
    ASSERT_TRUE(port::testing::eventually([] {
        return SharedMem::IShmInterface::asInterface(binderlite::getService(SharedMem::SHM_SERVICE_NAME)) != nullptr;
    }));

    // The name's change events, from before the program starts.
    port::testing::Process::Options toOutput;
    toOutput.stderrTo = port::testing::Process::Options::Stderr::ToOutput;
    port::testing::Process monitor(
        {"/bin/sh", "-c", "exec dbus-monitor --system --monitor \"type='signal',member='micStreamShmChanged'\""},
        toOutput);
    std::string seen;
    // dbus-monitor reads as it comes; each wait takes the lines up to its text.
    auto waitFor = [&](const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + port::testing::scaled(std::chrono::seconds(10));
        for (std::string line; seen.find(text) == std::string::npos;) {
            if (!monitor.readLineBefore(line, deadline)) return false;
            seen += line + "\n";
        }
        seen.erase(0, seen.find(text) + text.size());
        return true;
    };
    // The bus tells the monitor it lost its own name once it monitors.
    ASSERT_TRUE(waitFor("member=NameLost"));

    // The mixer records a tone that sox made; the bytes the stream must
    // carry, as sox gives them.
    const std::string wav = root.path() + "/mic.wav";
    const std::string raw = root.path() + "/mic.raw";
    ASSERT_EQ(port::testing::runProgram("/usr/bin/sox",
                                        {"-n", "-r", "16000", "-c", "1", "-b", "16", wav, "synth", "1", "sine", "440"})
                  .code,
              0);
    ASSERT_EQ(port::testing::runProgram("/usr/bin/sox", {wav, "-t", "raw", "-e", "signed", "-L", raw}).code, 0);
    std::ifstream rawIn(raw, std::ios::binary);
    std::vector<uint8_t> toneBytes(2 * 1600);
    ASSERT_TRUE(rawIn.read(reinterpret_cast<char*>(toneBytes.data()), std::streamsize(toneBytes.size())));
    port::testing::Process mixer({AUDIOHOSTD_PROGRAM, "--record-wav", wav});
    ASSERT_EQ(mixer.waitLine("ready", std::chrono::milliseconds(20000)), "ready");

    UxEventDaemon cued;
    ASSERT_TRUE(cued.ready);
    // The record wrapper's answer to a mixer crash is at info level.
    setenv("PORT_LOG_LEVEL", "2", 1);
    port::testing::Process::Options toFile;
    toFile.stderrTo = port::testing::Process::Options::Stderr::ToFile;
    toFile.stderrFile = root.path() + "/vantord.log";
    port::testing::Process vantord({VANTORD_PROGRAM, VANTORD_DEVICE_CONFIG, VANTORD_TESTCLOUD_CONFIG}, toFile);
    ASSERT_TRUE(port::testing::eventually([] { return busctlGet("getInitializedInt") == "ui 0 1\n"; }, kProgramWait))
        << busctlGet("getInitializedInt");
    // Announced once empty, then with the name.
    EXPECT_TRUE(waitFor("member=micStreamShmChanged"));
    EXPECT_TRUE(waitFor("string \"\""));
    EXPECT_TRUE(waitFor("member=micStreamShmChanged"));
    EXPECT_TRUE(waitFor("string \"vantor-micStream\""));

    const size_t bufferSize = Stream::calculateBufferSize(272000, 2, 10);
    EXPECT_EQ(busctlGet("getmicStreamShmSizeInt"), "ui 0 " + std::to_string(bufferSize) + "\n");
    EXPECT_EQ(busctlGet("getmicStreamShmStr"), "us 0 \"vantor-micStream\"\n");

    port::testing::Process probe({SDS_PROBE_PROGRAM});
    std::string answer;
    probe.writeLine("attach vantor-micStream " + std::to_string(bufferSize + 1024) + " " + std::to_string(bufferSize));
    ASSERT_TRUE(probe.readLine(answer, std::chrono::milliseconds(10000)));
    EXPECT_EQ(answer, "attached 272000");
    // From the stream's start: the first tenth of a second the mixer
    // recorded, byte for byte (the probe's FNV-1a digest).
    probe.writeLine("reader any 1 0 0");
    ASSERT_TRUE(probe.readLine(answer, std::chrono::milliseconds(10000)));
    EXPECT_EQ(answer.rfind("reader ", 0), 0u) << answer;
    probe.writeLine("read 1600 10000");
    ASSERT_TRUE(probe.readLine(answer, std::chrono::milliseconds(30000)));
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (uint8_t byte : toneBytes) hash = (hash ^ byte) * 0x100000001b3ULL;
    char digest[17];
    std::snprintf(digest, sizeof digest, "%016llx", static_cast<unsigned long long>(hash));
    EXPECT_EQ(answer.substr(0, answer.rfind(' ')), "read 1600 " + std::string(digest)) << answer;

    // The audio daemon's "mixerCrashed" reaches vantord while it records:
    // the record thread keeps the stream going.
    ASSERT_EQ(soundctltest::hostControl(root.at("/run/audiohost/control"), "event mixerCrashed"), "ok");
    EXPECT_TRUE(port::testing::eventually([&] {
        std::ifstream log(toFile.stderrFile);
        const std::string text{std::istreambuf_iterator<char>(log), {}};
        return text.find("Actively Streaming.  Returning") != std::string::npos;
    }));
    probe.writeLine("read 1600 10000");
    ASSERT_TRUE(probe.readLine(answer, std::chrono::milliseconds(30000)));
    EXPECT_EQ(answer.rfind("read 1600 ", 0), 0u) << answer;
    probe.writeLine("quit");

    int status = stopWithSigterm(vantord);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// jq's raw answer on a file.
std::string jq(const std::string& filter, const std::string& file) {
    return port::testing::runProgram("/usr/bin/jq", {"-r", "-s", filter, file}).output;
}

// A device root with the test cloud listening on a port of its own, and
// the configuration overlay that names it.
class VantordCloudTest : public ::testing::Test {
protected:
    void SetUp() override {
        root.writeFile("/system/etc/locale_to_available_wakewords_map.json", R"({"en-US":["VANTOR"]})");
        root.writeFile("/system/etc/transcription_config.json", R"({"en-US":{"VANTOR":"Vantor"}})");
        root.makeDir("/data/testcloud");
        root.writeFile("/deviceprop.json", R"({"serialNumber":"SN0042","deviceTypeId":"TYPE7","productName":"Echo"})");
        root.writeFile("/qzplite.json", R"({"state":2,"account":"account-1","accessToken":"token-of-this-test"})");
        corvane::util::System::setProperty("com.corvane.vantor.SKIP_TIMER", "true");
        const std::string folder = root.path() + "/data/testcloud";
        port::testing::Process::Options toFile;
        toFile.stderrTo = port::testing::Process::Options::Stderr::ToFile;
        toFile.stderrFile = root.path() + "/cloud.log";
        cloud = std::make_unique<port::testing::Process>(
            std::vector<std::string>{UJO_TESTCLOUD, "--port", "0", "--certs", folder + "/certs", "--record", record,
                                     "--control", folder + "/control", "--files", folder + "/files"},
            toFile);
        const std::string listening = cloud->waitLine("listening https://", std::chrono::milliseconds(30000));
        ASSERT_FALSE(listening.empty());
        const std::string url = listening.substr(std::string("listening ").size());
        ASSERT_FALSE(cloud->waitLine("ready").empty());
        root.writeFile("/cloud.json",
                       R"({"ozl":{"endpoint":")" + url +
                           R"(","caFile":"/data/testcloud/certs/ca.pem"},"qvxGatewayManager":{"qvxGateway":")" + url +
                           R"("}})");
        audio = std::make_unique<AudioDaemon>(audioArgs);
        ASSERT_TRUE(audio->ready);
        ASSERT_TRUE(cued.ready);
        ASSERT_TRUE(updates.ready);
        ASSERT_TRUE(assets.ready);
    }
    std::unique_ptr<port::testing::Process> startVantord() {
        auto vantord = std::make_unique<port::testing::Process>(
            std::vector<std::string>{VANTORD_PROGRAM, VANTORD_DEVICE_CONFIG, root.path() + "/cloud.json"},
            port::testing::Process::Options{});
        return vantord;
    }
    // The events the cloud recorded among the link's verification and the
    // endpoint reports, in order.
    std::string linkEvents() {
        return jq(R"(map(.event // empty | select(. == "Orlin.ApiGateway.VerifyGateway" or )"
                  R"(. == "Orlin.Discovery.AddOrUpdateReport")) | join(","))",
                  record);
    }

    port::testing::TempRoot root;
    const std::string record = root.path() + "/data/testcloud/record.jsonl";
    std::unique_ptr<port::testing::Process> cloud;
    std::vector<std::string> audioArgs{"--unpaced"};
    std::unique_ptr<AudioDaemon> audio;
    UxEventDaemon cued;
    PeerDaemon updates{{"com.zephan.OTAUpdate", "str:updateVersion=", "int:checkForUpdates=-1",
                        "int:isUpdateAvailable=4", "int:isForceUpdate=0"}};
    PeerDaemon assets{{"com.corvane.stashd", "int:BudgetMB=80"}};
};

const char* const kVerified = "Orlin.ApiGateway.VerifyGateway";
const char* const kReported = "Orlin.Discovery.AddOrUpdateReport";
// What the UX event daemon prints for an event the program asks it to play.
const char* const kPlayed = "GOT PlayUXEvent com.corvane.vantor ";

// The link verifies the gateway, then reports the device's endpoint, which
// carries the device's serial number and type.
TEST_F(VantordCloudTest, ConnectsToTheCloudAndReportsTheDevicesEndpoint) {
    auto vantord = startVantord();
    ASSERT_TRUE(port::testing::eventually([] { return busctlGet("getInitializedInt") == "ui 0 1\n"; }, kProgramWait))
        << busctlGet("getInitializedInt");
    const std::string expected = std::string(kVerified) + "," + kReported + "\n";
    EXPECT_TRUE(port::testing::eventually([&] { return linkEvents() == expected; }, kProgramWait)) << linkEvents();
    const std::string report = R"(map(select(.event == "Orlin.Discovery.AddOrUpdateReport"))[0])"
                               R"(.json.event.payload.endpoints[0].legacyIdentifier)"
                               R"jq( | "\(.deviceSerialNumber) \(.deviceType)")jq";
    EXPECT_EQ(jq(report, record), "SN0042 TYPE7\n");
    // The start's counters, as the metrics service wrote them.
    const std::string metrics = root.path() + "/data/metrics/qmet.jsonl";
    const std::string counters =
        R"(map(.datapoints[]? | select(.name == "VantorAppInitialized" or .name == "ERROR.Init.AlertsEndpointHandler")"
        R"jq( or .name == "ERROR.Init.AudioInputPowerManager") | "\(.name)=\(.value)") | join(","))jq";
    EXPECT_TRUE(port::testing::eventually([&] {
        return jq(counters, metrics) ==
               "ERROR.Init.AlertsEndpointHandler=0,ERROR.Init.AudioInputPowerManager=0,VantorAppInitialized=1\n";
    })) << jq(counters, metrics);

    int status = stopWithSigterm(*vantord);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The device root with the test cloud and a mixer recording a spoken WAV in
// real time: a phrase espeak-ng says, repeated for two minutes, under a soft
// noise that makes every stretch of it one of a kind. The mixer holds its
// record blocks until the test releases them, so the stretch a tap takes
// lies well inside the WAV.
class VantordTapTest : public VantordCloudTest {
protected:
    void SetUp() override {
        const std::string phrase = root.path() + "/phrase.wav";
        const std::string repeated = root.path() + "/repeated.wav";
        const std::string noise = root.path() + "/noise.wav";
        const std::string raw = root.path() + "/served.raw";
        // espeak-ng sets up a sound-server client even when it only writes
        // a file: its runtime folder stays inside the test's root.
        ASSERT_EQ(port::testing::runProgram("/usr/bin/env",
                                            {"PULSE_RUNTIME_PATH=" + root.path() + "/pulse", "/usr/bin/espeak-ng", "-w",
                                             phrase, "what is the weather like today"})
                      .code,
                  0);
        ASSERT_EQ(port::testing::runProgram("/usr/bin/sox",
                                            {phrase, "-r", "16000", "-c", "1", "-b", "16", repeated, "repeat", "80"})
                      .code,
                  0);
        ASSERT_EQ(port::testing::runProgram("/usr/bin/sox", {"-n", "-r", "16000", "-c", "1", "-b", "16", noise, "synth",
                                                             "120", "whitenoise", "vol", "0.05"})
                      .code,
                  0);
        ASSERT_EQ(port::testing::runProgram("/usr/bin/sox", {"-m", repeated, noise, wav, "trim", "0", "120"}).code, 0);
        ASSERT_EQ(port::testing::runProgram("/usr/bin/sox", {wav, "-t", "raw", "-e", "signed", "-L", raw}).code, 0);
        served = samplesOf(raw);
        ASSERT_EQ(served.size(), 120u * 16000u);
        audioArgs = {"--record-wav", wav};
        VantordCloudTest::SetUp();
        ASSERT_EQ(mixerControl("record off"), "ok");
    }
    // 16-bit little-endian samples of a raw file.
    static std::vector<int16_t> samplesOf(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        std::vector<int16_t> samples(bytes.size() / 2);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = int16_t(uint16_t(bytes[2 * i]) | uint16_t(bytes[2 * i + 1]) << 8);
        return samples;
    }
    std::string mixerControl(const std::string& line) {
        return soundctltest::hostControl(root.at("/run/audiohost/control"), line);
    }
    // The test cloud's answer to a command on its standard input.
    std::string cloudCommand(const std::string& json) {
        if (!cloud->writeLine(json)) return "";
        return cloud->waitLine("{", std::chrono::milliseconds(10000));
    }
    // The body bytes the cloud has of requests not yet answered.
    long receiving() {
        const std::string status = cloudCommand(R"({"cmd":"status"})");
        const std::string key = "\"receiving\": ";
        const auto at = status.find(key);
        return at == std::string::npos ? -1 : std::stol(status.substr(at + key.size()));
    }

    const std::string wav = root.path() + "/served.wav";
    std::vector<int16_t> served;
};

// The road of a tap: a click of the action button at the button service
// reaches the program's buttons and interaction manager, which start a
// tap-to-talk on the connected client: the UX event daemon is asked for
// "listening", and once the cloud stops the capture it has one recognise
// event, a tap's, whose audio is an unbroken run of the served WAV's
// samples.
TEST_F(VantordTapTest, ATapAtTheButtonServiceListensAndRecognisesAtTheCloud) {
    port::testing::ProgramSession buttond{BUTTOND, {}};
    ASSERT_EQ(buttond.waitFor("ready"), "ready");
    // What the capture did is logged at info level, read if it fails.
    setenv("PORT_LOG_LEVEL", "2", 1);
    port::testing::Process::Options toFile;
    toFile.stderrTo = port::testing::Process::Options::Stderr::ToFile;
    toFile.stderrFile = root.path() + "/vantord.log";
    auto vantord = std::make_unique<port::testing::Process>(
        std::vector<std::string>{VANTORD_PROGRAM, VANTORD_DEVICE_CONFIG, root.path() + "/cloud.json"}, toFile);
    auto captureLog = [&] {
        std::ifstream in(toFile.stderrFile);
        std::string out;
        for (std::string line; std::getline(in, line);) {
            for (const char* part : {"AudioInputProcessor", "InteractionManager", "ButtonController", "Focus"}) {
                if (line.find(part) != std::string::npos) {
                    out += line + "\n";
                    break;
                }
            }
        }
        return out;
    };
    ASSERT_TRUE(port::testing::eventually([] { return busctlGet("getInitializedInt") == "ui 0 1\n"; }, kProgramWait))
        << busctlGet("getInitializedInt");
    const std::string connected = std::string(kVerified) + "," + kReported + "\n";
    ASSERT_TRUE(port::testing::eventually([&] { return linkEvents() == connected; }, kProgramWait)) << linkEvents();

    // The boot-up ends in success once the client is connected: the device
    // is ready for the user. The start's last reports to the cloud (the
    // settings' values) are in as well, so the tap's event does not meet the
    // start's own traffic.
    ASSERT_NE(cued.process.waitLine(std::string(kPlayed) + R"({"name":"anim-start-success")",
                                    std::chrono::milliseconds(20000)),
              "");
    const std::string settingsReported =
        R"(map(select(.event == "Orlin.Localization.LocaleAccentChanged" or )"
        R"(.event == "Orlin.EventDetectionSensor.CloudVerification.AcousticConfirmationChanged")) | length)";
    ASSERT_TRUE(port::testing::eventually([&] { return jq(settingsReported, record) == "2\n"; }, kProgramWait))
        << jq(settingsReported, record);
    // The microphone hears the WAV from its start on; then a click (3) of
    // the action button.
    ASSERT_EQ(mixerControl("record on"), "ok");
    ASSERT_TRUE(buttond.send("button UBER 3"));
    ASSERT_EQ(buttond.waitFor("ok"), "ok");
    EXPECT_NE(cued.process.waitLine(std::string(kPlayed) + R"({"name":"listening")", std::chrono::milliseconds(20000)),
              "");

    // The capture streams to the cloud as it goes: once a second of audio
    // is up the cloud stops it.
    EXPECT_TRUE(port::testing::eventually([&] { return receiving() >= 2 * 16000; }, kProgramWait)) << receiving();
    const std::string recognised = R"(map(select(.event == "SpeechRecognizer.Recognize")))"
                                   R"( | map(.json.event.payload.initiator.type) | join(","))";
    EXPECT_NE(cloudCommand(R"({"cmd":"push","directive":{"directive":{"header":{)"
                           R"("namespace":"SpeechRecognizer","name":"StopCapture","messageId":"stop-1"},)"
                           R"("payload":{}}}})"),
              "");
    ASSERT_TRUE(port::testing::eventually([&] { return jq(recognised, record) == "TAP\n"; }, kProgramWait))
        << jq(R"(map((.event // .path) + " " + (.answer | tostring)) | join(","))", record) << captureLog();

    // Its audio: at least that second, every sample the WAV's, in the WAV's
    // order, without a gap, a repeat or a sample changed.
    const std::string kept = jq(R"(map(select(.event == "SpeechRecognizer.Recognize"))[0].attachments)"
                                R"( | map(select(.name == "audio"))[0].file)",
                                record);
    ASSERT_FALSE(kept.empty());
    const std::vector<int16_t> uploaded = samplesOf(kept.substr(0, kept.size() - 1));
    ASSERT_GE(uploaded.size(), 16000u) << kept;
    const auto at = std::search(served.begin(), served.end(), uploaded.begin(), uploaded.end());
    EXPECT_TRUE(at != served.end()) << uploaded.size() << " samples uploaded; where the first 160 are in the WAV: "
                                    << std::search(served.begin(), served.end(), uploaded.begin(),
                                                   uploaded.begin() + 160) -
                                           served.begin();

    int status = stopWithSigterm(*vantord);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Killed in its main loop, the program starts again on the same stores and
// connects again: the gateway, verified and stored, is not verified again,
// and the endpoint, stored as it was published, is not published again.
TEST_F(VantordCloudTest, AfterAKillNothingStoredIsPublishedAgain) {
    const std::string stored = root.path() + "/data/vantor-capabilities.db";
    auto rows = [&] {
        return port::testing::runProgram("/usr/bin/sqlite3", {stored, "SELECT endpointId FROM endpointConfigTable;"})
            .output;
    };
    // The connection's last step: the state synchronisation.
    auto synchronisations = [&] { return jq(R"(map(select(.event == "System.SynchronizeState")) | length)", record); };
    auto first = startVantord();
    ASSERT_TRUE(port::testing::eventually([] { return busctlGet("getInitializedInt") == "ui 0 1\n"; }, kProgramWait));
    const std::string once = std::string(kVerified) + "," + kReported + "\n";
    ASSERT_TRUE(port::testing::eventually([&] { return linkEvents() == once; }, kProgramWait)) << linkEvents();
    ASSERT_TRUE(port::testing::eventually([&] { return synchronisations() == "1\n"; })) << synchronisations();
    ASSERT_TRUE(port::testing::eventually([&] { return rows() == "SN0042\n"; })) << rows();
    first->kill(SIGKILL);
    first->wait(std::chrono::milliseconds(10000));

    auto second = startVantord();
    ASSERT_TRUE(port::testing::eventually([] { return busctlGet("getInitializedInt") == "ui 0 1\n"; }, kProgramWait));
    ASSERT_TRUE(port::testing::eventually([&] { return synchronisations() == "2\n"; })) << synchronisations();
    EXPECT_EQ(linkEvents(), once);
    EXPECT_EQ(rows(), "SN0042\n");

    int status = stopWithSigterm(*second);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A crash signal from another process is recorded with its sender; the
// next start reports the restart's reasons and empties them.
TEST(VantordTest, ACrashSignalIsRecordedAndReportedAtTheNextStart) {
    port::testing::TempRoot root;
    root.writeFile("/system/etc/locale_to_available_wakewords_map.json", R"({"en-US":["VANTOR"]})");
    root.writeFile("/system/etc/transcription_config.json", R"({"en-US":{"VANTOR":"Vantor"}})");
    root.makeDir("/data");
    root.writeFile("/deviceprop.json", R"({"serialNumber":"SN0042","deviceTypeId":"TYPE7","productName":"Echo"})");
    corvane::util::System::setProperty("com.corvane.vantor.SKIP_TIMER", "true");
    // The restart's reasons are logged at info level.
    setenv("PORT_LOG_LEVEL", "2", 1);
    auto property = [](const char* name) { return corvane::util::System::getProperty(name, ""); };
    auto initialized = [] { return busctlGet("getInitializedInt") == "ui 0 1\n"; };
    AudioDaemon audio;
    ASSERT_TRUE(audio.ready);
    UxEventDaemon cued;
    ASSERT_TRUE(cued.ready);
    {
        port::testing::Process vantord({VANTORD_PROGRAM, VANTORD_DEVICE_CONFIG, VANTORD_TESTCLOUD_CONFIG}, {});
        ASSERT_TRUE(port::testing::eventually(initialized, kProgramWait));
        // As with SIGTERM, a signal before the entry holds the application
        // is asked again until the program ends.
        const int status = stopWithSignal(vantord, SIGSEGV);
        ASSERT_TRUE(WIFEXITED(status)) << status;
    }
    EXPECT_EQ(property("persist.vantor_app.from_crash"), "1");
    EXPECT_EQ(property("persist.vantor_app.crash_signum"), std::to_string(SIGSEGV));
    EXPECT_EQ(property("persist.vantor_app.crash_source_pid"), std::to_string(getpid()));

    port::testing::Process::Options toFile;
    toFile.stderrTo = port::testing::Process::Options::Stderr::ToFile;
    toFile.stderrFile = root.path() + "/second.log";
    port::testing::Process again({VANTORD_PROGRAM, VANTORD_DEVICE_CONFIG, VANTORD_TESTCLOUD_CONFIG}, toFile);
    ASSERT_TRUE(port::testing::eventually(initialized, kProgramWait));
    std::ifstream logFile(toFile.stderrFile);
    const std::string log((std::istreambuf_iterator<char>(logFile)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("VantorAppRestartReason:crash source pid=" + std::to_string(getpid())), std::string::npos)
        << log;
    EXPECT_NE(log.find("VantorAppRestartReason:crash triggered by signum=" + std::to_string(SIGSEGV)),
              std::string::npos);
    for (const char* name :
         {"persist.vantor_app.from_crash", "persist.vantor_app.crash_signum", "persist.vantor_app.crash_source_pid"})
        EXPECT_EQ(property(name), "") << name;
    int status = stopWithSigterm(again);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
