// The factory reset helper beside the real factory reset daemon: a
// deregistration to-do item starts a deep reset there; the helper tells its
// observers and quiets the device, and the daemon, hearing that every
// activity stopped, goes on to its reset light and sound. The daemon plays
// through the audio daemon host and lights an LED controller in another
// process.
#include <fstream>
#include <iterator>

#include "InteractionFixture.h"
#include "MixerHost.h"
#include "port/testbus.h"

static ::testing::Environment* const kBus = ::testing::AddGlobalTestEnvironment(new port::TestBusEnvironment);

namespace corvane {
namespace vantorApp {
namespace {

using namespace testing;

class ResetObserver : public FactoryResetObserverInterface {
public:
    explicit ResetObserver(std::shared_ptr<Calls> calls) : calls(std::move(calls)) {}
    void onFactoryResetStateChanged(int state, int type) override {
        calls->add("reset " + std::to_string(state) + " " + std::to_string(type));
    }
    std::shared_ptr<Calls> calls;
};

class ResetterdTest : public InteractionManagerTest {
public:
    void SetUp() override {
        InteractionManagerTest::SetUp();
        ASSERT_TRUE(mixer.start());
        ASSERT_EQ(ledd.waitFor("READY"), "READY");
        ASSERT_TRUE(vipc->initServer(10));
        blockingController = BlockingModeController::create(vipc);
        helper = FactoryResetHelper::create(blockingController, volume, client, setup, executor, vipc);
        ASSERT_TRUE(helper);
        helper->addObserver(resetObserver);
        daemon = std::make_unique<port::testing::Process>(std::vector<std::string>{RESETTERD},
                                                          mixer.options("resetterd.log"));
        ASSERT_TRUE(daemonLogged("factory reset handler ready")) << daemonLog();
    }
    void TearDown() override {
        daemon.reset();
        InteractionManagerTest::TearDown();
    }
    // The account service's deregistration to-do item, as the event manager
    // carries it: the daemon's cue for a deep reset.
    void publishDeregistration() {
        const std::string item("\x01\x02\x03\x04\x05NAMS\0", 10);
        ujoEventMgr_publisherHandle_t publisher = nullptr;
        ASSERT_EQ(0, ujoEventMgr_registerPublisher(11, &publisher));
        ujoEventMgr_publishParams_t params{};
        ujoEventMgr_setPublishParams(item.data(), static_cast<uint32_t>(item.size()), &params);
        EXPECT_EQ(0, ujoEventMgr_publish(&publisher, 1, 1, &params));
        ujoEventMgr_deregisterPublisher(&publisher);
    }
    std::string daemonLog() {
        std::ifstream file(root.path() + "/resetterd.log");
        return std::string(std::istreambuf_iterator<char>(file), {});
    }
    bool daemonLogged(const std::string& needle) {
        return eventually([&] { return daemonLog().find(needle) != std::string::npos; },
                          std::chrono::milliseconds(10000));
    }

    MixerHost mixer{root, SHMD, AUDIOHOSTD};
    // The daemon's reset light asks an LED controller for its animation.
    ProgramSession ledd{UX_PEER, {"vipc", "com.corvane.ledd", "req:set_animation=1", "req:unset_animation=1"}};
    std::shared_ptr<util::ScheduledExecutor> executor = util::ScheduledExecutor::create();
    std::shared_ptr<BlockingModeController> blockingController;
    std::shared_ptr<ResetObserver> resetObserver = std::make_shared<ResetObserver>(calls);
    std::shared_ptr<FactoryResetHelper> helper;
    std::unique_ptr<port::testing::Process> daemon;
};

TEST_F(ResetterdTest, ADeepResetFromTheDaemonQuietsTheDevice) {
    publishDeregistration();

    ASSERT_TRUE(calls->waitFor("logout"));
    EXPECT_EQ(calls->take(), (std::vector<std::string>{"reset 1 1", "stopAllActivities", "restoreVolume 1", "logout"}));
    EXPECT_TRUE(
        eventually([&] { return blockingController->getBlockCondition() == blocking::DEVICE_INITIATED_BLOCK; }));
    EXPECT_TRUE(daemonLogged("starting factory reset UX")) << daemonLog();
}

// The platform refuses the reset: the daemon says it failed, which the
// observers hear as (2, 3).
TEST_F(ResetterdTest, AFailedResetIsTold) {
    root.writeFile("/factoryreset/result", "-1");
    publishDeregistration();
    ASSERT_TRUE(calls->waitFor("logout"));
    // The daemon resets once the device reaches the internet.
    ASSERT_EQ(0, port::testing::runProgram(UJO_NETMGR, {"portal", "0"}).code);
    EXPECT_TRUE(eventually([&] { return calls->get().back() == "reset 2 3"; }, std::chrono::milliseconds(20000)))
        << daemonLog();
}

}  // namespace
}  // namespace vantorApp
}  // namespace corvane
