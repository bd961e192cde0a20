// cued as a process of its own under its own PORT_ROOT, beside the real
// LED controller glowctl and the voice client played by vutil_peer; a
// client in this process drives it through the framework's UX event client.
// The earcons play through the playback engine into the mixer of the audio
// daemon host. What the user gets is read where it lands: the metrics
// file, the mixer's WAV of each stream, the peer's requests, the status
// events.
#include <cutils/properties.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <ujo_metric_reader.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include <port/led/led_recording.h>

#include "port/testbus.h"
#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/process.h"
#include "port/testing/temp_root.h"
#include "port/testing/unix_socket.h"
#include "lyrant/testing/TrackSupport.h"
#include "lyrant/testing/MediaFixtures.h"
#include "vantorutil/UXEventClientLib.h"

// Runs cued and its neighbours as child processes over one temporary root and checks them from
// outside. The fixture writes the configuration and starts the shared-memory service and the audio
// host; a test then starts glowctl, the voice client's peer and cued, in that order, as far as it
// needs them. Requests go through a client made on first use, whose status events a recorder
// collects. Since the processes run on their own time, results are mostly polled from logs,
// metrics and WAV files. The bus environment is registered during static initialisation, so it is
// in place before GoogleTest runs the first test.
static ::testing::Environment* const kBus = ::testing::AddGlobalTestEnvironment(new port::TestBusEnvironment);

namespace {

using namespace std::chrono_literals;
using port::testing::eventually;
using port::testing::Process;

// "glow" and "spin" share group 1, so playing one after the other replaces the first. "glow" plays
// an animation with a different name, "idle".
const char* const kLibrary = R"({"events": [
  {"name": "ding", "earcon": [{"name": "ding.wav"}]},
  {"name": "glow", "animation": {"name": "idle", "groupId": 1}},
  {"name": "spin", "animation": {"name": "spin", "groupId": 1}}
]})";
// Both animations loop, so the ring keeps showing one until it is replaced. Their fills differ,
// which lets a test tell from the colour alone which one is on.
constexpr const char* kLedResources = R"({"animations": {
  "idle": {"loop": true, "frames": [{"ms": 20, "fill": "000010"}]},
  "spin": {"loop": true, "frames": [{"ms": 20, "fill": "00ff00"}]}
}})";
constexpr const char* kLedLayers = R"({"numberOfLayers": 1, "Layers": {"0": ["idle", "spin"]}})";
constexpr const char* kLedRequests = R"({"anim": ["set_animation", "unset_animation"]})";

// A file that does not exist yet reads as empty text, so callers can poll a log before its process
// has written it.
std::string readText(const std::string& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string shell(const std::string& command) { return port::testing::runProgram("/bin/sh", {"-c", command}).output; }

class StatusRecorder : public corvane::util::UXEventQueueObserverInterface {
public:
    void onEventStatusChanged(const std::string& name, corvane::util::UxEventStatus status) override {
        std::lock_guard<std::mutex> lock(mutex);
        // Each line is the event's name and the status as a number, such as "ding 1". The lock is
        // needed because tests poll the list while statuses are still arriving.
        seen.push_back(name + " " + std::to_string(static_cast<int>(status)));
    }
    std::vector<std::string> all() {
        std::lock_guard<std::mutex> lock(mutex);
        return seen;
    }
    size_t count(const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex);
        return std::count(seen.begin(), seen.end(), line);
    }
    std::mutex mutex;
    std::vector<std::string> seen;
};

class CuedProgram : public ::testing::Test {
protected:
    void SetUp() override {
        root_.writeFile("/system/etc/uxconfig.json", kLibrary);
        root_.makeDir("/data/metrics");
        // This folder has to exist before sox writes the sound into it.
        root_.makeDir("/system/local/share/earcon/base");
        sound_ = root_.at("/system/local/share/earcon/base/ding.wav");
        // 0.05 s at 8000 Hz is 400 samples. sox prints nothing on success, and its errors are
        // folded into the output, so an empty string means the file was made.
        ASSERT_EQ("", shell("sox -n -r 8000 -b 16 -c 1 " + sound_ + " synth 0.05 sine 440 2>&1"));
        logFile_ = root_.path() + "/cued.log";
        startMixer();
    }
    void TearDown() override {
        // The client goes first, so that it no longer listens when cued is told to end; the audio
        // host and the shared memory below it follow in the reverse order of their start. Tests of
        // a failed start have already seen cued end, hence the check that it is running.
        client_.reset();
        if (daemon_ && daemon_->running()) daemon_->kill(SIGTERM);
        host_.reset();
        shmd_.reset();
    }
    // The shared-memory service and the audio daemon host, every stream at
    // full gain: its WAV of each stream is what was played.
    void startMixer() {
        // Builds 31 equal entries, the first one here and 30 from the loop, so every volume step
        // plays at full level and the recorded samples can be compared with the source.
        std::string full = "100";
        for (int i = 1; i < 31; ++i) full += ",100";
        root_.writeFile("/system/etc/VolumeCurves.xml",
                        "<?xml version=\"1.0\"?><volume_curves><speaker><music curve=\"" + full + "\"/><tts curve=\"" +
                            full + "\"/><voip curve=\"" + full + "\"/><alarm curve=\"" + full +
                            "\"/></speaker></volume_curves>");
        root_.makeDir("/data/mixer_meta");
        Process::Options options;
        options.setEnv = {"PORT_ROOT=" + root_.path(), "PORT_LOG_LEVEL=0"};
        options.stderrTo = Process::Options::Stderr::ToFile;
        options.stderrFile = root_.path() + "/shmd.log";
        shmd_ = std::make_unique<Process>(std::vector<std::string>{SHMD}, options);
        // The audio host is started only after the service's socket is there.
        ASSERT_TRUE(port::testing::waitForUnixSocket(root_.at("/dev/socket/binder/kiln42.service.shm")));
        options.stderrFile = root_.path() + "/audiohost.log";
        host_ = std::make_unique<Process>(std::vector<std::string>{AUDIOHOSTD, "--unpaced"}, options);
        // The host announces itself on its output; without this wait cued could start before there
        // is anything to play into.
        ASSERT_EQ("ready", host_->waitLine("ready", 20000ms));
    }
    // The mixer's WAVs of `stream`, oldest first.
    std::vector<std::string> played(const std::string& stream) {
        // Sorting by time, reversed, puts the oldest file first. If nothing has been played, the
        // error is discarded and the list is empty.
        std::istringstream files(shell("ls -tr " + root_.at("/data/audiohost") + "/" + stream + "-*.wav 2>/dev/null"));
        std::vector<std::string> found;
        for (std::string file; std::getline(files, file);) found.push_back(file);
        return found;
    }
    // The first WAV of the stream holds the sound as ffmpeg decodes it.
    void expectPlayedSound(const std::string& stream) {
        ASSERT_FALSE(played(stream).empty());
        const std::string reference = lyrant::testing::ffmpegPcm(sound_);
        const std::string file = played(stream).front();
        // The mixer takes whole blocks: the WAV may end a part of a block short.
        ASSERT_TRUE(eventually([&] { return lyrant::testing::readFile(file).size() >= 44 + reference.size() * 9 / 10; }))
            << lyrant::testing::readFile(file).size() << " " << reference.size();
        // The first 44 bytes are the WAV header; they are cut off so that samples are compared
        // with samples.
        const auto comparison = lyrant::testing::comparePcm(reference, lyrant::testing::readFile(file).substr(44));
        ASSERT_TRUE(comparison.ok);
        // 40 dB means that the difference has at most a hundredth of the sound's amplitude, which
        // leaves room for conversion but not for a wrong or distorted sound.
        EXPECT_GE(comparison.snrDb, 40.0);
        // A frame takes 4 bytes, and nine tenths of them must overlap: a reference of 4000 bytes
        // has 1000 frames and needs 900. This keeps a short matching piece from passing as the
        // whole sound.
        EXPECT_GE(comparison.overlapFrames, long(reference.size() / 4 * 9 / 10));
    }
    void startGlowctl() {
        root_.writeFile("/system/etc/led-resources/glowres_ring.json", kLedResources);
        root_.writeFile("/system/etc/led-resources/layer_config_ring.json", kLedLayers);
        root_.writeFile("/system/etc/ledmipcconfig.json", kLedRequests);
        root_.makeDir("/data/glowctl");
        property_set("firsttime.glowctl.launch", "1");
        Process::Options options;
        options.setEnv = {"PORT_ROOT=" + root_.path(), "PORT_LOG_LEVEL=0"};
        options.stderrTo = Process::Options::Stderr::ToFile;
        options.stderrFile = root_.path() + "/glowctl.log";
        ledd_ = std::make_unique<Process>(std::vector<std::string>{GLOWCTL}, options);
        // The process running is not enough: the log line tells that the controller has been
        // created, and the later steps rely on it being there.
        ASSERT_TRUE(eventually([&] { return glowctlLog().find("Created glowCtl") != std::string::npos; }, 10000ms))
            << glowctlLog();
    }
    std::string glowctlLog() { return readText(root_.path() + "/glowctl.log"); }
    // Extra arguments change how the peer behaves, as "norestore" does for the failed restore.
    // READY is awaited because cued connects to this peer while starting.
    void startVantor(const std::vector<std::string>& args = {}) {
        std::vector<std::string> argv = {VUTIL_PEER, "vantor", "noprops"};
        argv.insert(argv.end(), args.begin(), args.end());
        vantor_ = std::make_unique<Process>(argv);
        ASSERT_EQ("READY", vantor_->waitLine("READY"));
    }
    // Returns without waiting for cued to come up, as the tests of a failed start need;
    // startServing() is the one that waits.
    void start(const std::vector<std::string>& environment = {}) {
        Process::Options options;
        options.setEnv = {"PORT_ROOT=" + root_.path(), "PORT_LOG_LEVEL=0"};
        options.setEnv.insert(options.setEnv.end(), environment.begin(), environment.end());
        options.stderrTo = Process::Options::Stderr::ToFile;
        options.stderrFile = logFile_;
        daemon_ = std::make_unique<Process>(std::vector<std::string>{CUED}, options);
    }
    void startServing() {
        start();
        ASSERT_TRUE(logged("uxevent daemon application created successfully")) << log();
    }
    std::string log() { return readText(logFile_); }
    bool logged(const std::string& needle) {
        // The log is read anew on each try, for up to 30 seconds.
        return eventually([&] { return log().find(needle) != std::string::npos; }, 30000ms);
    }
    // Gives -1 both when cued is still running after 60 seconds and when a signal ended it, so
    // neither can be taken for an exit code of its own.
    int exitCode() {
        const int status = daemon_->wait(60000ms);
        return status != Process::kNotEnded && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // The start-up counters, in the order recorded, as name=value.
    std::string counters() {
        // Both program and source have to be "cued", which leaves out records from another source
        // such as "setup". A missing file gives empty text.
        return shell(
            "jq -r 'select(.program == \"cued\" and .source == \"cued\") | .datapoints[] | \"\\(.name)=\\(.value)\"' " +
            port::metrics::qmetFile() + " 2>/dev/null");
    }
    std::shared_ptr<corvane::util::UXEventClientLib> client() {
        // Made on the first call and then kept, so the recorder is added once and sees the
        // statuses of the whole test. Tests call it only after startServing(), when there is a
        // daemon to talk to.
        if (!client_) {
            client_ = corvane::util::UXEventClientLib::create(
                corvane::util::VipcWrapper::getInstance("com.corvane.speechui"));
            statuses_ = std::make_shared<StatusRecorder>();
            if (client_) client_->addObserver(statuses_);
        }
        return client_;
    }

    // Declared first and so destroyed last, after the processes that have their files and sockets
    // in it.
    port::testing::TempRoot root_{"cuedprog"};
    std::string sound_;
    std::string logFile_;
    std::unique_ptr<Process> ledd_;
    std::unique_ptr<Process> vantor_;
    std::unique_ptr<Process> daemon_;
    std::unique_ptr<Process> shmd_;
    std::unique_ptr<Process> host_;
    std::shared_ptr<corvane::util::UXEventClientLib> client_;
    std::shared_ptr<StatusRecorder> statuses_;
};

TEST_F(CuedProgram, StartsInOrderAndPlaysAClientsEarconWithFocus) {
    startGlowctl();
    startVantor();
    startServing();
    EXPECT_EQ("GOT RestoreUXStateRequest", vantor_->waitLine("GOT"));
    ASSERT_TRUE(eventually([&] { return counters().size() > 200; }));
    // One counter for each step of the start, in the order of the steps: 0 for a step that worked,
    // 1 for one that failed.
    EXPECT_EQ(
        "ERROR.Init.VIPCInit=0\nERROR.Init.earconMediaPlayer=0\nERROR.Init.preemptiveEarconPlayer=0\n"
        "ERROR.Init.earconHandler=0\nERROR.Init.preemptiveEarconHandler=0\nERROR.Init.normalUXEventQueue=0\n"
        "ERROR.Init.preEmptiveUXEventQueue=0\nERROR.Init.UXEventQueueIPCHandler=0\n",
        counters());

    ASSERT_NE(nullptr, client());
    ASSERT_TRUE(client()->sendPlayUXEvent("ding"));
    // Focus is seen from the voice client's side: the request and then the release, each exactly
    // the next line the peer reports.
    EXPECT_EQ("GOT AudioFocusRequest", vantor_->waitLine("GOT", 10000ms));
    EXPECT_EQ("GOT AudioFocusRelease", vantor_->waitLine("GOT", 10000ms));
    ASSERT_TRUE(eventually([&] { return statuses_->all().size() == 2; }, 10000ms));
    EXPECT_EQ((std::vector<std::string>{"ding 1", "ding 3"}), statuses_->all());
    // The sound played is the file as ffmpeg decodes it, for its whole length.
    expectPlayedSound("Earcon");

    // The same event as JSON plays alike.
    ASSERT_TRUE(client()->sendPlayCustomUXEvent(R"({"name": "ding"})"));
    ASSERT_TRUE(eventually([&] { return statuses_->count("ding 3") == 2; }, 10000ms));
    // Each play gets a WAV of its own, so a second file shows that the JSON request really
    // sounded.
    EXPECT_TRUE(eventually([&] { return played("Earcon").size() == 2; })) << played("Earcon").size();

    // Bad requests are refused and the daemon serves on.
    corvane::util::VipcPayload payload("test");
    // The JSON breaks off after the name's colon. The two calls after it go through the bare
    // wrapper instead, one with the same broken text and one with a number where text belongs.
    EXPECT_FALSE(client()->sendPlayCustomUXEvent("{\"name\": "));
    auto wrapper = corvane::util::VipcWrapper::getInstance("com.corvane.speechui");
    EXPECT_FALSE(wrapper->sendRequestInternal(corvane::vipcDefs::COM_CORVANE_CUED, "", "PlayUXEvent",
                                              std::string("{\"name\": ")));
    EXPECT_FALSE(wrapper->sendRequestInternal(corvane::vipcDefs::COM_CORVANE_CUED, "", "PlayUXEvent", 7));
    // An animation and another earcon after the refusals show that both paths still work.
    ASSERT_TRUE(client()->sendPlayUXEvent("glow"));
    EXPECT_TRUE(eventually([&] { return glowctlLog().find("set_animation") != std::string::npos; }, 10000ms))
        << glowctlLog();
    ASSERT_TRUE(client()->sendPlayUXEvent("ding"));
    ASSERT_TRUE(eventually([&] { return statuses_->count("ding 3") == 3; }, 10000ms));
}

// The requests glowctl served, in order, from its log.
std::vector<std::string> servedRequests(const std::string& log) {
    std::vector<std::string> served;
    std::istringstream lines(log);
    const std::string marker = "handleServiceRequest ";
    for (std::string line; std::getline(lines, line);) {
        const auto at = line.find(marker);
        // Keeps what follows the marker up to the end of the line, so a line ending in
        // "handleServiceRequest set_animation" gives "set_animation".
        if (at != std::string::npos) served.push_back(line.substr(at + marker.size()));
    }
    return served;
}

std::string ringColour() {
    const auto frames = port::led::readRecording();
    // "none" can never equal a colour, so a poll simply goes on until a frame with LEDs has been
    // recorded.
    if (frames.empty() || frames.back().leds.empty()) return "none";
    const auto& led = frames.back().leds.front();
    char text[8];
    // The first LED stands for the ring, as the animations fill it with one colour. Red 0, green
    // 255, blue 0 gives "00ff00", the form used in the resources.
    std::snprintf(text, sizeof text, "%02x%02x%02x", led.red, led.green, led.blue);
    return text;
}

TEST_F(CuedProgram, ANewAnimationOfAGroupIsShownBeforeTheOldOneIsTakenDown) {
    startGlowctl();
    startVantor();
    startServing();
    ASSERT_NE(nullptr, client());
    ASSERT_TRUE(client()->sendPlayUXEvent("glow"));
    // "spin" is sent only once glowctl has served the request for "glow", so the order checked
    // below is that of the replacement and not of two requests racing.
    ASSERT_TRUE(eventually([&] { return servedRequests(glowctlLog()).size() == 1; }, 10000ms)) << glowctlLog();
    ASSERT_TRUE(client()->sendPlayUXEvent("spin"));
    // One request from "glow" and two from "spin", its own set and the removal of "idle".
    ASSERT_TRUE(eventually([&] { return servedRequests(glowctlLog()).size() == 3; }, 10000ms)) << glowctlLog();
    EXPECT_EQ((std::vector<std::string>{"set_animation", "set_animation", "unset_animation"}),
              servedRequests(glowctlLog()));
    EXPECT_TRUE(eventually([] { return ringColour() == "00ff00"; }, 10000ms)) << ringColour();
}

TEST_F(CuedProgram, AFailedRestoreStillServes) {
    startGlowctl();
    startVantor({"norestore"});
    // Passes only if cued reports itself created, so the peer's refusal to restore did not end the
    // start.
    startServing();
    ASSERT_TRUE(logged("Failed to restore UX State")) << log();
    ASSERT_NE(nullptr, client());
    ASSERT_TRUE(client()->sendPlayUXEvent("ding"));
    ASSERT_TRUE(eventually([&] { return statuses_->count("ding 3") == 1; }, 10000ms));
}

TEST_F(CuedProgram, AnUnloadableLibraryEndsTheStart) {
    // Valid JSON whose one event is a number instead of an object, so it is the library that is
    // refused and not the syntax.
    root_.writeFile("/system/etc/uxconfig.json", "{\"events\": [3]}");
    startGlowctl();
    startVantor();
    start();
    EXPECT_EQ(1, exitCode()) << log();
    // Only the last step counts an error: the players, handlers and queues were already made when
    // the library was refused.
    EXPECT_EQ(
        "ERROR.Init.VIPCInit=0\nERROR.Init.earconMediaPlayer=0\nERROR.Init.preemptiveEarconPlayer=0\n"
        "ERROR.Init.earconHandler=0\nERROR.Init.preemptiveEarconHandler=0\nERROR.Init.normalUXEventQueue=0\n"
        "ERROR.Init.preEmptiveUXEventQueue=0\nERROR.Init.UXEventQueueIPCHandler=1\n",
        counters());
}

TEST_F(CuedProgram, WithoutTheVoiceClientItExitsCountingOnlyItsServer) {
    // Its connect gives up after the socket IPC's limit, shortened here.
    start({"UJO_VIPC_BLOCKING_CONNECT_MS=200"});
    EXPECT_EQ(1, exitCode()) << log();
    // One counter and no more: the start ended before any later step could record its own, so
    // their absence tells how far it came.
    EXPECT_EQ("ERROR.Init.VIPCInit=0\n", counters());
    // The log has to name the service that could not be reached.
    EXPECT_NE(log().find("com.corvane.vantor"), std::string::npos) << log();
}

}  // namespace
