// The button controller on the real interaction manager, blocking parts and
// demo handler, with an input client in the test.
#include "InteractionFixture.h"

namespace corvane {
namespace vantorApp {
namespace {

using namespace testing;

// The input receiver's client as the button controller meets it: inputs
// pressed by the test, the mute state, consumed inputs and its release.
class FakeInputClient : public inputreceiver::InputClientInterface {
public:
    explicit FakeInputClient(std::shared_ptr<Calls> calls)
        : InputClientInterface("buttons"), calls(std::move(calls)) {}
    bool initialize() override { return true; }
    bool deinitialize() override {
        calls->add("deinitialize");
        return true;
    }
    int getMuteState() override { return muteState; }
    void addButtonComboObserver(const std::shared_ptr<inputreceiver::ButtonComboObserverInterface>& o) override {
        combinations = o;
    }
    bool processButtonCombo(const std::string&, int) override { return consume; }
    // Any input first, then the input's own operation, as the receiver calls them.
    void uber(int state) {
        notifyObservers(&inputreceiver::InputClientObserver::onInputStateChange, std::string("UBER"), state);
        notifyObservers(&inputreceiver::InputClientObserver::onUberInputStateChange, state);
    }
    void volume(const std::string& name, int state) {
        notifyObservers(&inputreceiver::InputClientObserver::onInputStateChange, name, state);
        notifyObservers(&inputreceiver::InputClientObserver::onVolumeInputStateChange, name, state);
    }
    void privacy(int state) {
        notifyObservers(&inputreceiver::InputClientObserver::onPrivacyInputStateChange, state);
    }
    std::shared_ptr<Calls> calls;
    std::atomic<int> muteState{inputreceiver::InputConstants::MIC_ON};
    std::atomic<bool> consume{false};
    std::weak_ptr<inputreceiver::ButtonComboObserverInterface> combinations;
};

class ButtonControllerTest : public InteractionManagerTest {
public:
    void SetUp() override {
        InteractionManagerTest::SetUp();
        ASSERT_TRUE(vipc->initServer(10));
        start();
        blockingController = BlockingModeController::create(vipc);
        blockingHandler = DialogueBlockingHandler::create(manager);
        demoHandler = DemoModeHandler::create(manager, vipc);
        simulator = OfflineModeSimulator::create(vipc);
        ASSERT_TRUE(blockingController && blockingHandler && demoHandler && simulator);
    }
    // What the start applied (the switch's state) once it has run.
    std::vector<std::string> makeController() {
        buttons = ButtonController::create(blockingHandler, blockingController, demoHandler, manager, simulator,
                                           input, vipc);
        EXPECT_TRUE(buttons);
        input->addObserver(buttons);
        return settled();
    }
    void block(blocking::BlockCondition condition) {
        blockingController->setBlockMode(condition);
        ASSERT_TRUE(eventually([&] { return blockingController->getBlockCondition() == condition; }));
    }
    int64_t counted(const std::string& counter) {
        int64_t total = 0;
        for (const auto& event : port::metrics::readQmetEvents()) {
            auto found = event.counters.find(counter);
            if (found != event.counters.end()) total += found->second;
        }
        return total;
    }

    std::shared_ptr<FakeInputClient> input = std::make_shared<FakeInputClient>(calls);
    std::shared_ptr<BlockingModeController> blockingController;
    std::shared_ptr<DialogueBlockingHandler> blockingHandler;
    std::shared_ptr<DemoModeHandler> demoHandler;
    std::shared_ptr<OfflineModeSimulator> simulator;
    std::shared_ptr<ButtonController> buttons;
};

TEST_F(ButtonControllerTest, EveryPartButTheSimulatorIsNeeded) {
    const char* reasons[] = {"nullBlockingHandler", "nullblockingController", "nullDemoHandler",
                             "nullInteractionManager", "nullInputClient", "nullVipcWrapper"};
    for (int missing = 0; missing < 6; ++missing) {
        auto without = [missing](int part, auto value) { return part == missing ? nullptr : value; };
        EXPECT_FALSE(ButtonController::create(without(0, blockingHandler), without(1, blockingController),
                                              without(2, demoHandler), without(3, manager), simulator,
                                              missing == 4 ? std::weak_ptr<FakeInputClient>() : input,
                                              without(5, vipc)));
        EXPECT_TRUE(log.containsAll({"createFailed", reasons[missing]})) << reasons[missing];
    }
    EXPECT_TRUE(ButtonController::create(blockingHandler, blockingController, demoHandler, manager, nullptr, input, vipc));
}

// The privacy switch as it stands at start is applied quietly; a change is
// told with its earcon, published, and ignored in the tells demo.
TEST_F(ButtonControllerTest, ThePrivacySwitchIsAppliedAndPublished) {
    ProgramSession peer(UX_PEER, {"vipc", "com.corvane.ledd"});
    ASSERT_EQ(peer.waitFor("READY"), "READY");
    input->muteState = inputreceiver::InputConstants::MIC_OFF;
    EXPECT_EQ(makeController(), std::vector<std::string>{"onMicrophoneStateChanged 1"});
    ASSERT_TRUE(peer.send("getint PRIVACY"));
    EXPECT_EQ(peer.waitFor("VALUE"), "VALUE 9");

    input->privacy(inputreceiver::InputConstants::MIC_ON);
    EXPECT_EQ(settled(), (std::vector<std::string>{"onMicrophoneStateChanged 0", "onPrivacyEarcon 0"}));
    ASSERT_TRUE(peer.send("getint PRIVACY"));
    EXPECT_EQ(peer.waitFor("VALUE"), "VALUE 8");
    input->privacy(inputreceiver::InputConstants::CLICK);
    EXPECT_TRUE(log.contains("muteState invalid value"));

    demoHandler->setDemoMode(demo::DemoConstants::ORLIN_TELLS);
    ASSERT_TRUE(eventually([&] { return demoHandler->isOrlinTells(); }));
    settled();
    input->privacy(inputreceiver::InputConstants::MIC_OFF);
    EXPECT_TRUE(settled().empty());
    EXPECT_TRUE(manager->isMicrophoneEnabled());
}

TEST_F(ButtonControllerTest, TheActionButtonTapsAndHolds) {
    makeController();
    input->uber(inputreceiver::InputConstants::CLICK);
    EXPECT_EQ(settled(), (std::vector<std::string>{"onTapToStart", "tapToTalk 111 now"}));

    // Blocked dialogue: a tap only stops a sounding alert.
    blockingHandler->enterBlockMode(blocking::OTA_BLOCK);
    ASSERT_TRUE(calls->waitFor("stopAllActivities"));
    calls->take();
    input->uber(inputreceiver::InputConstants::CLICK);
    manager->setAlertState(true, true);
    input->uber(inputreceiver::InputConstants::DOUBLE_CLICK);
    EXPECT_EQ(settled(), std::vector<std::string>{"stopActiveAlert"});
    manager->setAlertState(false, false);
    blockingHandler->exitBlockMode();

    // A long hold toggles setup mode, unless blocked; a consumed input is
    // the input client's.
    input->uber(inputreceiver::InputConstants::LONG_HOLD);
    EXPECT_EQ(settled(), (std::vector<std::string>{"enableSetupMode 2", "stopAllActivities"}));
    block(blocking::OTA_BLOCK);
    input->uber(inputreceiver::InputConstants::LONG_HOLD);
    EXPECT_TRUE(settled().empty());
    EXPECT_TRUE(eventually([&] { return counted("setupModeBlockedByUio") == 1; }));
    block(blocking::NOT_BLOCKED);
    input->consume = true;
    input->uber(inputreceiver::InputConstants::CLICK);
    EXPECT_TRUE(settled().empty());
}

TEST_F(ButtonControllerTest, VolumeKeysHeldTogetherChangeNothing) {
    makeController();
    using IC = inputreceiver::InputConstants;
    input->volume(IC::VOLUME_DOWN, IC::BUTTON_DOWN);
    input->volume(IC::VOLUME_UP, IC::CLICK);
    input->volume(IC::VOLUME_DOWN, IC::BUTTON_UP);
    input->volume(IC::VOLUME_UP, IC::CLICK);
    input->volume(IC::VOLUME_DOWN, IC::REPEAT);
    manager->setAlertState(true, true);
    input->volume(IC::VOLUME_UP, IC::REPEAT);
    EXPECT_EQ(calls->take(), (std::vector<std::string>{"volumeUp 0", "volumeDown 0", "volumeUp 1"}));
    EXPECT_EQ(log.count("invalid name"), 1u);
}

// Standby: power save entered, the standby block set; the next key down
// reboots once.
TEST_F(ButtonControllerTest, StandbyAndTheRebootOnTheNextKey) {
    makeController();
    auto combinations = input->combinations.lock();
    ASSERT_TRUE(combinations);
    EXPECT_TRUE(blockingCall(
        [&] {
            combinations->onStandbyCombination();
            return true;
        },
        "onEnterLowPowerMode", InteractionManager::POWER_SAVE_DELAY));
    EXPECT_TRUE(eventually([&] { return blockingController->getBlockCondition() == blocking::DEVICE_STANDBY_BLOCK; }));
    EXPECT_TRUE(manager->isInLowPowerMode());

    input->uber(inputreceiver::InputConstants::BUTTON_DOWN);
    EXPECT_FALSE(manager->isInLowPowerMode());
    input->volume(inputreceiver::InputConstants::VOLUME_UP, inputreceiver::InputConstants::BUTTON_DOWN);
    std::ifstream recorded(port::path("/data/power/requests"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(recorded), {}), "shutdown 0 \nreboot 0 \n");
    EXPECT_EQ(log.count("Rebooting to clear low power mode"), 1u);
}

TEST_F(ButtonControllerTest, CombinationsAndTheControllersEnd) {
    ProgramSession peer(UX_PEER, {"vipc", "com.corvane.ledd"});
    ASSERT_EQ(peer.waitFor("READY"), "READY");
    ASSERT_TRUE(peer.send("subscribe com.corvane.vantor simulateOfflineMode"));
    ASSERT_EQ(peer.waitFor("SUBSCRIBED"), "SUBSCRIBED 1");
    makeController();
    auto combinations = input->combinations.lock();
    ASSERT_TRUE(combinations);
    combinations->onSimulateOfflineCombination();
    EXPECT_EQ(peer.waitFor("EVENT"), "EVENT simulateOfflineMode i:1");
    combinations->onDiscoModeCombination();
    combinations->onVolumeResetCombination();
    block(blocking::UIO_BLOCK);
    combinations->onFactoryResetCombination();
    combinations->onDiscoModeCombination();  // blocked
    EXPECT_EQ(settled(), (std::vector<std::string>{"onDiscoMode", "restoreVolume 0"}));
    EXPECT_TRUE(eventually([&] { return counted("factoryResetIssuedDuringUio") == 1; }));
    EXPECT_EQ(counted("factoryResetButtons"), 1);

    combinations.reset();
    buttons.reset();
    EXPECT_EQ(calls->take(), (std::vector<std::string>{"removeSetupStateObserver", "deinitialize"}));
}


}  // namespace
}  // namespace vantorApp
}  // namespace corvane
