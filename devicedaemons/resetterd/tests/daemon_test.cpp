// resetterd as a process of its own on the private bus, with its own
// PORT_ROOT: the LED controller glowctl (what the ring showed is read from
// the LED HAL's recording), the voice client peer (vutil_peer), the button
// daemon played by python3-dbus, network changes by ujo-netmgr and to-do
// items through the event manager. The reset is only recorded.
#include <cutils/properties.h>
#include <gtest/gtest.h>
#include <port/led/led_recording.h>
#include <signal.h>
#include <sys/wait.h>
#include <ujo_eventmgr.h>
#include <ujo_metric_reader.h>

#include <fstream>
#include <sstream>

#include "lyrant/testing/MediaFixtures.h"
#include "lyrant/testing/TrackSupport.h"
#include "peers.h"
#include "port/testbus.h"
#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/unix_socket.h"

// Static initialisation registers the environment before main runs the tests, so gtest has the
// private bus up before the first SetUp and takes it down after the last test. gtest owns the
// object; the variable exists so that there is an initialiser to run.
static ::testing::Environment *const kBus = ::testing::AddGlobalTestEnvironment(new port::TestBusEnvironment);

namespace {

using namespace std::chrono_literals;
using port::testing::Process;
using resetterd_test::startPeer;

// glowctl's animations, layers and served requests: the reset animation
// lights the whole ring in a colour nothing else uses.
constexpr const char *kResetColour = "ff8000";
// Both animations loop over a single 20 ms frame, so the ring holds one steady colour while either
// runs and a sample taken at any moment is good enough. The fill of factory-reset has to stay
// equal to kResetColour and different from the fill of idle, or ringColour() could not tell them
// apart.
constexpr const char *kLedResources = R"({"animations": {
  "factory-reset": {"loop": true, "frames": [{"ms": 20, "fill": "ff8000"}]},
  "idle": {"loop": true, "frames": [{"ms": 20, "fill": "000010"}]}
}})";
// The names in the layers have to be those of the animations in kLedResources.
constexpr const char *kLedLayers = R"({"numberOfLayers": 2, "Layers": {"0": ["idle"], "1": ["factory-reset"]}})";
constexpr const char *kLedRequests = R"({"anim": ["set_animation", "unset_animation"]})";

// Fixture that runs the daemon and its peers as child processes and judges them by what they leave
// behind: log files, the recorded reset calls, WAV files, LED frames and metric records. A test
// calls startPeers(), then startReady(), then satisfyWaits(). The peer subscribes before the
// daemon exists, so no early event is lost, and satisfyWaits() needs both the peer and a daemon
// that is already logging.
class ResetterdTest : public ::testing::Test {
protected:
    void SetUp() override {
        property_set("persist.vantor.locale", "en-US");
        // The two sounds of the folder, told apart by their lengths.
        const std::string folder = root_.at("/system/local/share/earcon/en-US");
        root_.makeDir("/system/local/share/earcon/en-US");
        for (const auto &sound : {std::make_pair("system_deep_factory_reset.mp3", 0.6),
                                  std::make_pair("system_shallow_factory_reset.mp3", 0.3)}) {
            // At 48000 Hz, 0.6 s is 28800 frames and 0.3 s is 14400. playedSounds() relies on this
            // factor of two, so the lengths must stay well apart. A failed assertion leaves SetUp,
            // and gtest then skips the test body but still runs TearDown.
            ASSERT_FALSE(lyrant::testing::makeSignal(folder, sound.first, sound.second, 48000, 2,
                                                     {"-c:a", "libmp3lame", "-b:a", "192k"})
                             .empty());
        }
        logFile_ = root_.path() + "/daemon.log";
        startMixer();
    }
    void TearDown() override {
        // The pointer is null when a test stopped before start(), and the process has already
        // ended after terminate() or a failed start of the daemon, hence both checks.
        if (daemon_ && daemon_->running()) daemon_->kill(SIGTERM);
        daemon_.reset();
        // The daemon goes first, then the audio host, then the shared-memory service: the reverse
        // of the order in which they were started, so that a client never outlives the service it
        // uses.
        host_.reset();
        shmd_.reset();
    }
    // The shared-memory service and the audio daemon host, every stream at
    // full gain: its WAV of each stream is what was played.
    void startMixer() {
        std::string full = "100";
        // Together with the first value this makes 31 entries, each 100. playedSounds() compares
        // samples, so a quieter curve would change the recording against its reference.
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
        // The audio host is started only once the service's socket accepts connections; without
        // this wait the two processes would race.
        ASSERT_TRUE(port::testing::waitForUnixSocket(root_.at("/dev/socket/binder/kiln42.service.shm")));
        // The host shares the environment and the other options of the service; just the log file
        // changes, which is why this is set after the first process was started.
        options.stderrFile = root_.path() + "/audiohost.log";
        host_ = std::make_unique<Process>(std::vector<std::string>{AUDIOHOSTD, "--unpaced"}, options);
        ASSERT_EQ("ready", host_->waitLine("ready", 20000ms));
    }
    // The sounds the mixer played on "Music", oldest first, each named by
    // the earcon it is (as ffmpeg decodes it).
    std::vector<std::string> playedSounds() {
        const std::string base = root_.at("/system/local/share/earcon/en-US/");
        // The references are the same MP3 files decoded to raw PCM, so encoder losses are on both
        // sides of the comparison.
        const std::pair<std::string, std::string> sounds[] = {
            {"en-US/deep", lyrant::testing::ffmpegPcm(base + "system_deep_factory_reset.mp3")},
            {"en-US/shallow", lyrant::testing::ffmpegPcm(base + "system_shallow_factory_reset.mp3")}};
        // The -tr option sorts by modification time with the oldest first, which gives the playing
        // order. Before anything was played the pattern matches nothing, ls fails with its message
        // discarded, and the result is an empty list.
        std::istringstream files(
            port::testing::runProgram("/bin/sh", {"-c", "ls -tr " + root_.at("/data/audiohost") + "/Music-*.wav 2>/dev/null"})
                .output);
        std::vector<std::string> named;
        for (std::string file; std::getline(files, file);) {
            const std::string bytes = lyrant::testing::readFile(file);
            // A recording that is still being written matches neither reference and stays
            // "unknown", so callers poll until the list is the expected one.
            std::string name = "unknown";
            for (const auto &sound : sounds) {
                // The first 44 bytes are the WAV header; a file with no data after it is compared
                // as an empty string.
                const auto comparison = lyrant::testing::comparePcm(sound.second, bytes.size() > 44 ? bytes.substr(44) : "");
                // A match needs a close signal, an overlap above 90 % of the reference (4 bytes a
                // frame) and a recording shorter than 110 % of it. Leaving MP3 padding aside, the
                // 0.6 s reference needs more than 25920 frames, which a 0.3 s recording of 14400
                // cannot give. The 0.3 s reference of 57600 bytes allows less than 63360, which a
                // 0.6 s recording of 115200 exceeds.
                if (comparison.ok && comparison.snrDb > 30 &&
                    comparison.overlapFrames > long(sound.second.size() / 4 * 9 / 10) &&
                    bytes.size() - 44 < sound.second.size() * 11 / 10) {
                    name = sound.first;
                }
            }
            named.push_back(name);
        }
        return named;
    }
    // The LED controller, serving once its log says so.
    void startGlowctl() {
        // The configuration and the properties are in place before the process is launched further
        // down, so that it finds them at its start.
        root_.writeFile("/system/etc/led-resources/glowres_ring.json", kLedResources);
        root_.writeFile("/system/etc/led-resources/layer_config_ring.json", kLedLayers);
        root_.writeFile("/system/etc/ledmipcconfig.json", kLedRequests);
        root_.makeDir("/data/glowctl");
        property_set("firsttime.glowctl.launch", "1");
        property_set("persist.ledbrightness.bootup", "80");
        glowctlLogFile_ = root_.path() + "/glowctl.log";
        Process::Options options;
        options.setEnv = {"PORT_ROOT=" + root_.path(), "PORT_LOG_LEVEL=0"};
        options.stderrTo = Process::Options::Stderr::ToFile;
        options.stderrFile = glowctlLogFile_;
        ledd_ = std::make_unique<Process>(std::vector<std::string>{GLOWCTL}, options);
        ASSERT_TRUE(port::testing::eventually([&] { return glowctlLog().find("Created glowCtl") != std::string::npos; },
                                              10000ms))
            << glowctlLog();
    }
    std::string glowctlLog() const { return readText(glowctlLogFile_); }
    // Searches the whole log since the start of glowctl, so a line written before the call counts
    // as well.
    bool glowctlLogged(const std::string &needle) {
        return port::testing::eventually([&] { return glowctlLog().find(needle) != std::string::npos; }, 10000ms);
    }
    // The colour of the first LED in the last frame the ring showed.
    static std::string ringColour() {
        const auto frames = port::led::readRecording();
        // Without a recorded frame there is no colour yet; "none" equals no hex text, so a polling
        // caller simply tries again.
        if (frames.empty() || frames.back().leds.empty()) return "none";
        const auto &led = frames.back().leds.front();
        // Six hex digits and the terminating NUL fit in 8 bytes. Red 255, green 128 and blue 0
        // give "ff8000", in lower case like kResetColour.
        char text[8];
        std::snprintf(text, sizeof text, "%02x%02x%02x", led.red, led.green, led.blue);
        return text;
    }
    void startPeers() {
        startGlowctl();
        vantor_ = startPeer({"vantor"});
        for (const char *event : {"FactoryResetStarted", "FactoryResetFailed"}) {
            vantor_->writeLine(std::string("subscribe com.corvane.factoryreset ") + event);
            // The answer confirms that the subscription is in place. Going on without it could
            // miss an event the daemon sends soon after its start.
            ASSERT_EQ("SUBSCRIBED 1", vantor_->waitLine("SUBSCRIBED"));
        }
    }
    // Launches the daemon without waiting for it to be ready, for the case where it is expected to
    // give up during its start.
    void start() {
        Process::Options options;
        options.setEnv = {"PORT_ROOT=" + root_.path(), "PORT_LOG_LEVEL=0"};
        options.stderrTo = Process::Options::Stderr::ToFile;
        options.stderrFile = logFile_;
        daemon_ = std::make_unique<Process>(std::vector<std::string>{RESETTERD}, options);
        ASSERT_TRUE(daemon_->running());
    }
    void startReady() {
        start();
        ASSERT_TRUE(logged("main::main - factory reset handler ready")) << log();
    }
    // The file is read from the beginning at each call. One that does not exist yet gives an empty
    // string, so polling may begin before the process has written anything.
    static std::string readText(const std::string &file) {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::string log() const { return readText(logFile_); }
    bool logged(const std::string &needle, std::chrono::milliseconds limit = 10000ms) {
        return port::testing::eventually([&] { return log().find(needle) != std::string::npos; }, limit);
    }
    // Gives -1 both when the process is still running at the limit and when a signal ended it. An
    // expected 0 therefore proves that the daemon handled SIGTERM and left by itself.
    int exitCode(std::chrono::milliseconds limit = 10000ms) {
        const int status = daemon_->wait(limit);
        return status != Process::kNotEnded && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Reports both conditions ahead of the reset request. "SENT 1" confirms just the sending,
    // while the log line shows that the daemon has taken in the portal state. It has to be called
    // after startReady().
    void satisfyWaits() {
        vantor_->writeLine("event StoppedAllActivities");
        ASSERT_EQ("SENT 1", vantor_->waitLine("SENT"));
        ASSERT_EQ(0, port::testing::runProgram(UJO_NETMGR, {"portal", "0"}).code);
        ASSERT_TRUE(logged("captive portal state = CAPTIVE_PORTAL_AUTHENTICATED")) << log();
    }
    // An entry is "name:state", such as "uber:13"; "uber" alone sends no state and "-" sends no
    // name.
    void buttons(const std::vector<std::string> &events) {
        std::vector<std::string> args = {BUTTOND};
        args.insert(args.end(), events.begin(), events.end());
        const auto result = port::testing::runProgram("/usr/bin/python3", args, "", true);
        ASSERT_EQ(0, result.code) << result.output;
    }
    // One line per recorded reset, "deep=0" or "deep=1". A missing file gives an empty list, which
    // is how the tests see that no reset took place.
    std::vector<std::string> resetCalls() {
        std::ifstream in(root_.at("/factoryreset/calls"));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // Takes the name of the first data point of each record of the program "factory-reset", in
    // recorded order; records of other programs are passed over.
    std::vector<std::string> counters() {
        std::vector<std::string> names;
        for (const auto &record : port::metrics::readRecords(port::metrics::qmetFile())) {
            if (std::string((*record)["program"].GetString()) == "factory-reset") {
                names.push_back((*record)["datapoints"][0]["name"].GetString());
            }
        }
        return names;
    }
    std::string property(const char *name) {
        char value[PROPERTY_VALUE_MAX] = {0};
        property_get(name, value, "");
        return value;
    }
    // The exit is awaited before the log is read, so the line of the signal handler is certain to
    // be there if it was written at all. SIGTERM is the 15 in that line.
    void terminate() {
        ASSERT_EQ(0, ::kill(daemon_->pid(), SIGTERM));
        EXPECT_EQ(0, exitCode());
        EXPECT_NE(std::string::npos, log().find("main::sigTermHandler - signal received 15")) << log();
    }

    // Declared first and so destroyed last: the processes below keep their logs and sockets under
    // this root.
    port::testing::TempRoot root_{"frd"};
    std::string logFile_;
    std::string glowctlLogFile_;
    std::unique_ptr<Process> ledd_;
    std::unique_ptr<Process> vantor_;
    std::unique_ptr<Process> daemon_;
    std::unique_ptr<Process> shmd_;
    std::unique_ptr<Process> host_;
};

TEST_F(ResetterdTest, ActionButtonHoldAndLongHoldEndInARecordedShallowReset) {
    startPeers();
    startReady();
    satisfyWaits();
    // State 13 starts the light and the sound, and state 7 then asks for the reset itself.
    buttons({"uber:13", "uber:7"});
    ASSERT_TRUE(port::testing::eventually([&] { return !resetCalls().empty(); }, 10000ms)) << log();
    EXPECT_EQ(std::vector<std::string>{"deep=0"}, resetCalls());
    EXPECT_EQ("EVENT FactoryResetStarted SHALLOW -1", vantor_->waitLine("EVENT"));
    // glowctl took the request with its one string (no integer: passThrough
    // 0) and the ring shows the reset animation.
    EXPECT_TRUE(glowctlLogged("handleServiceRequest set_animation")) << glowctlLog();
    EXPECT_TRUE(glowctlLogged("Error getting Int Parameter")) << glowctlLog();
    EXPECT_TRUE(port::testing::eventually([] { return ringColour() == kResetColour; }, 10000ms)) << ringColour();
    // The exact list also shows that the deep sound was not played for a shallow reset.
    EXPECT_TRUE(port::testing::eventually([&] { return playedSounds() == std::vector<std::string>{"en-US/shallow"}; }))
        << ::testing::PrintToString(playedSounds());
    ASSERT_TRUE(logged("FactoryResetHandler::factoryResetTheDevice - factory reset request - OK")) << log();
    ASSERT_TRUE(port::testing::eventually([&] { return counters().size() >= 2; }));
    EXPECT_EQ((std::vector<std::string>{"factoryResetAttempted", "factoryResetSucceeded"}), counters());
    // The player's metric event went through the sink to qmet.
    bool playerMetric = false;
    for (const auto &record : port::metrics::readRecords(port::metrics::qmetFile())) {
        // The player records under "FactoryReset", without the hyphen of the daemon's own
        // "factory-reset", so counters() does not include this record.
        playerMetric |= std::string((*record)["program"].GetString()) == "FactoryReset" &&
                        std::string((*record)["source"].GetString()) == "MEDIA_PLAYER";
    }
    EXPECT_TRUE(playerMetric);
    terminate();
}

TEST_F(ResetterdTest, DeregistrationToDoItemResetsDeepAndAButtonWithoutStateIsCounted) {
    startPeers();
    startReady();
    satisfyWaits();
    // Both events are malformed and neither may lead to a reset. Just the missing state is
    // counted, so one failedToGetButtonState is expected below.
    buttons({"uber", "-"});
    ASSERT_TRUE(logged("failed to get button state from mipcEventHandle")) << log();
    ASSERT_TRUE(logged("failed to get button event name from mipcEventHandle")) << log();
    // The explicit length of 10 keeps the closing NUL: five leading bytes, the four letters of the
    // type and the NUL. Built from the literal alone, the string would end before it.
    const std::string item("\x01\x02\x03\x04\x05NAMS\0", 10);
    ujoEventMgr_publisherHandle_t publisher = nullptr;
    ASSERT_EQ(0, ujoEventMgr_registerPublisher(11, &publisher));
    ujoEventMgr_publishParams_t params{};
    // The data pointer refers to the string above, which stays alive until the publishing is done.
    ujoEventMgr_setPublishParams(item.data(), static_cast<uint32_t>(item.size()), &params);
    EXPECT_EQ(0, ujoEventMgr_publish(&publisher, 1, 1, &params));
    ujoEventMgr_deregisterPublisher(&publisher);
    ASSERT_TRUE(port::testing::eventually([&] { return !resetCalls().empty(); }, 10000ms)) << log();
    EXPECT_EQ(std::vector<std::string>{"deep=1"}, resetCalls());
    EXPECT_EQ("DEEP", property("persist.corvane.factoryreset"));
    EXPECT_EQ("EVENT FactoryResetStarted DEEP -1", vantor_->waitLine("EVENT"));
    // A deep reset plays both sounds, the deep one first.
    EXPECT_TRUE(port::testing::eventually(
        [&] { return playedSounds() == std::vector<std::string>{"en-US/deep", "en-US/shallow"}; }))
        << ::testing::PrintToString(playedSounds());
    ASSERT_TRUE(port::testing::eventually([&] { return counters().size() >= 3; }));
    EXPECT_EQ((std::vector<std::string>{"failedToGetButtonState", "factoryResetAttempted", "factoryResetSucceeded"}),
              counters());
    terminate();
}

TEST_F(ResetterdTest, NetworkManagerFailingTenTimesEndsTheDaemonWith1) {
    startPeers();
    // The error is planted before the daemon starts, so its first attempt already meets it.
    ASSERT_EQ(0, port::testing::runProgram(UJO_NETMGR, {"init-error", "-3"}).code);
    start();
    // The default limit of 10 s has to cover the ten attempts with their pauses.
    EXPECT_EQ(1, exitCode());
    const std::string text = log();
    EXPECT_NE(std::string::npos, text.find("FactoryResetHandler::init - ujoNetMgr_init attempt 10")) << text;
    EXPECT_NE(std::string::npos, text.find("ujoNetMgr_init faiiled in all attempts. init failed. Exiting"));
    EXPECT_NE(std::string::npos, text.find("main::main - factoryResetHandler create fail. exiting application"));
    EXPECT_TRUE(resetCalls().empty());
}

TEST_F(ResetterdTest, SigtermWhileWaitingEndsWithoutReset) {
    startPeers();
    startReady();
    // A long hold alone waits for a UX that never plays.
    buttons({"uber:7"});
    ASSERT_TRUE(logged("waiting for earcon playback to complete")) << log();
    // The signal arrives in the middle of the wait. An exit code of 0 within the limit shows that
    // the wait was broken off, and the empty call list that the sequence did not run on into the
    // reset.
    terminate();
    EXPECT_TRUE(resetCalls().empty());
}

}  // namespace
