// The arbitrator beside the real UX event daemon: an event it raises reaches
// cued, which asks the arbitrator for the earcon channel (granted by the
// client SDK's focus manager) and plays the earcon through the playback
// engine into the audio daemon host's mixer, whose WAV of the Earcon stream
// is what the user heard.
#include <gtest/gtest.h>

#include <sstream>

#include "clientsdk/core/Focus.h"
#include "lyrant/testing/MediaFixtures.h"
#include "lyrant/testing/TrackSupport.h"
#include "mipc.h"
#include "port/testbus.h"
#include "port/testing/bus_verdict.h"
#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/process.h"
#include "port/testing/session.h"
#include "port/testing/temp_root.h"
#include "port/testing/unix_socket.h"
#include "MixerHost.h"
#include "vantor/interaction/UXEventArbitrator.h"

static ::testing::Environment* const kBus = ::testing::AddGlobalTestEnvironment(new port::TestBusEnvironment);
// The audio manager client's transport outlives the private bus.
static const bool kQuietEnd = port::testing::endWithVerdictWhenBusGoes(MipcSetTerminationHandler);

namespace corvane {
namespace vantorApp {
namespace {

namespace fm = orlinClientSDK::qvxCommon::focusManager;
using namespace std::chrono_literals;
using port::testing::eventually;
using port::testing::Process;

constexpr const char* kLibrary = R"({"events": [{"name": "ding", "earcon": [{"name": "ding.wav"}]}]})";

struct Recorder : orlinClientSDK::qvxCommon::utils::metrics::MetricRecorderInterface {
    void recordMetric(std::shared_ptr<orlinClientSDK::qvxCommon::utils::metrics::MetricEvent>) override {}
};
struct Network : ux::NetworkStateProvider {
    int getConnectionStatus() override { return 0; }
};
struct Idle : ux::IdleStateIndicator {
    bool isActiveStreaming() override { return false; }
};
struct Auth : AuthInfoRetriever {
    bool isDeviceRegistered() override { return true; }
    std::string getDeviceAccountId() override { return "account"; }
    std::string getDeviceName() override { return "Kitchen"; }
};
struct Engine : ux::SelectedEngineObserver {
    bool canProcessUtterance() override { return true; }
    bool isLocalEngineUnavailable() override { return false; }
};

std::string shell(const std::string& command) { return port::testing::runProgram("/bin/sh", {"-c", command}).output; }

class UXEventArbitratorCuedTest : public ::testing::Test {
protected:
    void SetUp() override {
        root.writeFile("/system/etc/uxconfig.json", kLibrary);
        root.makeDir("/data/metrics");
        sound = root.at("/system/local/share/earcon/base/ding.wav");
        ASSERT_EQ("", shell("sox -n -r 8000 -b 16 -c 1 " + sound + " synth 0.05 sine 440 2>&1"));
        startMixer();
        mipc = util::MipcWrapper::create("com.corvane.vantor");
        vipc = util::VipcWrapper::getInstance("com.corvane.vantor");
        ASSERT_TRUE(mipc && vipc);
        executor = util::ScheduledExecutor::create();
        arbitrator = UXEventArbitrator::create(std::make_shared<Recorder>(), mipc, vipc, std::make_shared<Network>(),
                                               std::make_shared<Idle>(), executor, nullptr, std::make_shared<Auth>(),
                                               nullptr, std::make_shared<Engine>());
        ASSERT_TRUE(arbitrator);
        arbitrator->init_phase_2(focus, nullptr);
    }
    void TearDown() override {
        if (cued && cued->running()) cued->kill(SIGTERM);
        cued.reset();
        arbitrator.reset();
    }
    Process::Options options(const std::string& logName) { return mixer.options(logName); }
    void startMixer() { ASSERT_TRUE(mixer.start()); }
    std::string cuedLog() { return lyrant::testing::readFile(root.path() + "/cued.log"); }
    // The mixer's WAVs of the Earcon stream, oldest first.
    std::vector<std::string> earcons() {
        std::istringstream files(shell("ls -tr " + root.at("/data/audiohost") + "/Earcon-*.wav 2>/dev/null"));
        std::vector<std::string> found;
        for (std::string file; std::getline(files, file);) found.push_back(file);
        return found;
    }

    port::testing::TempRoot root{"uxcued"};
    port::testing::LogCapture log;
    std::string sound;
    testing::MixerHost mixer{root, SHMD, AUDIOHOSTD};
    std::unique_ptr<Process> cued;
    std::shared_ptr<fm::FocusManager> focus =
        std::make_shared<fm::FocusManager>(fm::FocusManager::getDefaultAudioChannels());
    std::shared_ptr<util::MipcWrapper> mipc;
    std::shared_ptr<util::VipcWrapper> vipc;
    std::shared_ptr<util::ScheduledExecutor> executor;
    std::shared_ptr<UXEventArbitrator> arbitrator;
};

TEST_F(UXEventArbitratorCuedTest, ARaisedEarconPlaysThroughTheRealDaemonWithTheArbitratorsFocus) {
    // The LED controller cued needs, a small one: no animation is asked of it.
    port::testing::ProgramSession ledd{UX_PEER, {"vipc", "com.corvane.ledd"}};
    ASSERT_EQ(ledd.waitFor("READY"), "READY");
    cued = std::make_unique<Process>(std::vector<std::string>{CUED}, options("cued.log"));
    ASSERT_TRUE(eventually([&] { return cuedLog().find("uxevent daemon application created successfully") !=
                                        std::string::npos; }, 30000ms))
        << cuedLog();
    arbitrator->connectToZODudodUaemon();

    arbitrator->raiseUXEvent("ding");
    // cued took the earcon channel through the arbitrator, and gave it back.
    ASSERT_TRUE(eventually([&] { return log.contains("newFocus=FOREGROUND"); }, 10000ms)) << cuedLog();
    ASSERT_TRUE(eventually([&] { return log.contains("newFocus=NONE"); }, 10000ms)) << cuedLog();
    ASSERT_TRUE(eventually([&] { return earcons().size() == 1; }, 10000ms)) << cuedLog();
    // What the mixer played is the earcon file as ffmpeg decodes it.
    const std::string reference = lyrant::testing::ffmpegPcm(sound);
    const std::string file = earcons().front();
    ASSERT_TRUE(eventually([&] { return lyrant::testing::readFile(file).size() >= 44 + reference.size() * 9 / 10; }));
    const auto comparison = lyrant::testing::comparePcm(reference, lyrant::testing::readFile(file).substr(44));
    ASSERT_TRUE(comparison.ok);
    EXPECT_GE(comparison.snrDb, 40.0);
}

}  // namespace
}  // namespace vantorApp
}  // namespace corvane
