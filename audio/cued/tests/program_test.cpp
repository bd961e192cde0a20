// cued as a process of its own under its own PORT_ROOT, beside the real
// LED controller glowctl and the voice client played by vutil_peer; a
// client in this process drives it through the framework's UX event client.
// What the user gets is read where it lands: the metrics file, the silent
// player's record of each play, the peer's requests, the status events.
#include <cutils/properties.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <ujo_metric_reader.h>

#include <fstream>
#include <sstream>

#include "port/testbus.h"
#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/process.h"
#include "port/testing/temp_root.h"
#include "vantorutil/UXEventClientLib.h"

static ::testing::Environment* const kBus = ::testing::AddGlobalTestEnvironment(new port::TestBusEnvironment);

namespace {

using namespace std::chrono_literals;
using port::testing::eventually;
using port::testing::Process;

const char* const kLibrary = R"({"events": [
  {"name": "ding", "earcon": [{"name": "ding.wav"}]},
  {"name": "glow", "animation": {"name": "idle", "groupId": 1}}
]})";
constexpr const char* kLedResources = R"({"animations": {
  "idle": {"loop": true, "frames": [{"ms": 20, "fill": "000010"}]}
}})";
constexpr const char* kLedLayers = R"({"numberOfLayers": 1, "Layers": {"0": ["idle"]}})";
constexpr const char* kLedRequests = R"({"anim": ["set_animation", "unset_animation"]})";

std::string readText(const std::string& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string shell(const std::string& command) {
    return port::testing::runProgram("/bin/sh", {"-c", command}).output;
}

class StatusRecorder : public corvane::util::UXEventQueueObserverInterface {
public:
    void onEventStatusChanged(const std::string& name, corvane::util::UxEventStatus status) override {
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back(name + " " + std::to_string(static_cast<int>(status)));
    }
    std::vector<std::string> all() {
        std::lock_guard<std::mutex> lock(mutex);
        return seen;
    }
    std::mutex mutex;
    std::vector<std::string> seen;
};

class CuedProgram : public ::testing::Test {
protected:
    void SetUp() override {
        root_.writeFile("/system/etc/uxconfig.json", kLibrary);
        root_.makeDir("/data/metrics");
        root_.makeDir("/system/local/share/earcon/base");
        sound_ = root_.at("/system/local/share/earcon/base/ding.wav");
        ASSERT_EQ("", shell("sox -n -r 8000 -b 16 -c 1 " + sound_ + " synth 0.05 sine 440 2>&1"));
        logFile_ = root_.path() + "/cued.log";
    }
    void TearDown() override {
        client_.reset();
        if (daemon_ && daemon_->running()) daemon_->kill(SIGTERM);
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
        ASSERT_TRUE(eventually([&] { return glowctlLog().find("Created glowCtl") != std::string::npos; }, 10000ms))
            << glowctlLog();
    }
    std::string glowctlLog() { return readText(root_.path() + "/glowctl.log"); }
    void startVantor(const std::vector<std::string>& args = {}) {
        std::vector<std::string> argv = {VUTIL_PEER, "vantor", "noprops"};
        argv.insert(argv.end(), args.begin(), args.end());
        vantor_ = std::make_unique<Process>(argv);
        ASSERT_EQ("READY", vantor_->waitLine("READY"));
    }
    void start() {
        Process::Options options;
        options.setEnv = {"PORT_ROOT=" + root_.path(), "PORT_LOG_LEVEL=0"};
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
        return eventually([&] { return log().find(needle) != std::string::npos; }, 30000ms);
    }
    int exitCode() {
        const int status = daemon_->wait(60000ms);
        return status != Process::kNotEnded && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // The start-up counters, in the order recorded, as name=value.
    std::string counters() {
        return shell("jq -r 'select(.program == \"cued\" and .source == \"cued\") | .datapoints[] | \"\\(.name)=\\(.value)\"' " +
                     port::metrics::qmetFile() + " 2>/dev/null");
    }
    std::shared_ptr<corvane::util::UXEventClientLib> client() {
        if (!client_) {
            client_ = corvane::util::UXEventClientLib::create(
                corvane::util::VipcWrapper::getInstance("com.corvane.speechui"));
            statuses_ = std::make_shared<StatusRecorder>();
            if (client_) client_->addObserver(statuses_);
        }
        return client_;
    }
    std::string plays() { return root_.at("/silentplayer/plays.jsonl"); }

    port::testing::TempRoot root_{"cuedprog"};
    std::string sound_;
    std::string logFile_;
    std::unique_ptr<Process> ledd_;
    std::unique_ptr<Process> vantor_;
    std::unique_ptr<Process> daemon_;
    std::shared_ptr<corvane::util::UXEventClientLib> client_;
    std::shared_ptr<StatusRecorder> statuses_;
};

TEST_F(CuedProgram, StartsInOrderAndPlaysAClientsEarconWithFocus) {
    startGlowctl();
    startVantor();
    startServing();
    EXPECT_EQ("GOT RestoreUXStateRequest", vantor_->waitLine("GOT"));
    ASSERT_TRUE(eventually([&] { return counters().size() > 200; }));
    EXPECT_EQ(
        "ERROR.Init.VIPCInit=0\nERROR.Init.earconMediaPlayer=0\nERROR.Init.preemptiveEarconPlayer=0\n"
        "ERROR.Init.earconHandler=0\nERROR.Init.preemptiveEarconHandler=0\nERROR.Init.normalUXEventQueue=0\n"
        "ERROR.Init.preEmptiveUXEventQueue=0\nERROR.Init.UXEventQueueIPCHandler=0\n",
        counters());

    ASSERT_NE(nullptr, client());
    ASSERT_TRUE(client()->sendPlayUXEvent("ding"));
    EXPECT_EQ("GOT AudioFocusRequest", vantor_->waitLine("GOT", 10000ms));
    EXPECT_EQ("GOT AudioFocusRelease", vantor_->waitLine("GOT", 10000ms));
    ASSERT_TRUE(eventually([&] { return statuses_->all().size() == 2; }, 10000ms));
    EXPECT_EQ((std::vector<std::string>{"ding 1", "ding 3"}), statuses_->all());
    // The sound played is the file, byte for byte, for its whole length.
    EXPECT_EQ(shell("sha256sum " + sound_ + " | cut -d' ' -f1"), shell("jq -r .sha256 " + plays()));
    EXPECT_EQ("EarconMediaPlayer finished\n", shell("jq -j '.player, \" \", .outcome, \"\\n\"' " + plays()));

    // The same event as JSON plays alike.
    ASSERT_TRUE(client()->sendPlayCustomUXEvent(R"({"name": "ding"})"));
    ASSERT_TRUE(eventually([&] { return statuses_->all().size() == 4; }, 10000ms));
    EXPECT_EQ("2\n", shell("wc -l < " + plays()));

    // Bad requests are refused and the daemon serves on.
    corvane::util::VipcPayload payload("test");
    EXPECT_FALSE(client()->sendPlayCustomUXEvent("{\"name\": "));
    auto wrapper = corvane::util::VipcWrapper::getInstance("com.corvane.speechui");
    EXPECT_FALSE(wrapper->sendRequestInternal(corvane::vipcDefs::COM_CORVANE_CUED, "", "PlayUXEvent",
                                              std::string("{\"name\": ")));
    EXPECT_FALSE(wrapper->sendRequestInternal(corvane::vipcDefs::COM_CORVANE_CUED, "", "PlayUXEvent", 7));
    ASSERT_TRUE(client()->sendPlayUXEvent("glow"));
    EXPECT_TRUE(eventually([&] { return glowctlLog().find("set_animation") != std::string::npos; }, 10000ms))
        << glowctlLog();
    ASSERT_TRUE(client()->sendPlayUXEvent("ding"));
    ASSERT_TRUE(eventually([&] { return statuses_->all().size() == 6; }, 10000ms));
}

TEST_F(CuedProgram, AFailedRestoreStillServes) {
    startGlowctl();
    startVantor({"norestore"});
    startServing();
    ASSERT_TRUE(logged("Failed to restore UX State")) << log();
    ASSERT_NE(nullptr, client());
    ASSERT_TRUE(client()->sendPlayUXEvent("ding"));
    ASSERT_TRUE(eventually([&] { return statuses_->all().size() == 2; }, 10000ms));
}

TEST_F(CuedProgram, AnUnloadableLibraryEndsTheStart) {
    root_.writeFile("/system/etc/uxconfig.json", "{\"events\": [3]}");
    startGlowctl();
    startVantor();
    start();
    EXPECT_EQ(1, exitCode()) << log();
    EXPECT_EQ(
        "ERROR.Init.VIPCInit=0\nERROR.Init.earconMediaPlayer=0\nERROR.Init.preemptiveEarconPlayer=0\n"
        "ERROR.Init.earconHandler=0\nERROR.Init.preemptiveEarconHandler=0\nERROR.Init.normalUXEventQueue=0\n"
        "ERROR.Init.preEmptiveUXEventQueue=0\nERROR.Init.UXEventQueueIPCHandler=1\n",
        counters());
}

TEST_F(CuedProgram, WithoutTheVoiceClientItExitsAtOnce) {
    start();
    EXPECT_EQ(1, exitCode()) << log();
    EXPECT_EQ("ERROR.Init.VIPCInit=0\n", counters());
}

}  // namespace
