// The retail demo's part of the voice client against a demo settings
// service in another process: its published mode and requests, the events
// the client sends it, and the buttons while the demo runs.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "FakeClient.h"
#include "inputreceiver/InputConstants.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/session.h"
#include "port/testing/temp_root.h"
#include "vantor/interaction/DemoModeController.h"
#include "vantor/interaction/DemoModeHandler.h"
#include "vantorutil/System.h"
#include "vantorutil/VipcWrapper.h"

namespace corvane {
namespace vantorApp {
namespace {

using inputreceiver::InputConstants;
using port::testing::eventually;
using port::testing::ProgramSession;
using testing::Calls;
using testing::FakeClient;
using Demo = demo::DemoConstants;
using DialogUXState = orlinClientSDK::qvxCommon::sdkInterfaces::DialogUXStateObserverInterface::DialogUXState;

// The adapter switches only when told to finish; its state changes at once.
class FakeAdapter : public BluetoothAdapterControl {
public:
    explicit FakeAdapter(bool enabled) : m_enabled(enabled) {}
    bool isEnabled() override { return m_enabled; }
    std::future<bool> enableAdapter() override { return change(true); }
    std::future<bool> disableAdapter() override { return change(false); }
    void finishAtOnce() { m_finishAtOnce = true; }
    Calls calls;

private:
    std::future<bool> change(bool enable) {
        calls.add(enable ? "enable" : "disable");
        m_enabled = enable;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pending.emplace_back();
        if (m_finishAtOnce) m_pending.back().set_value(true);
        return m_pending.back().get_future();
    }
    std::atomic<bool> m_enabled;
    std::atomic<bool> m_finishAtOnce{false};
    std::mutex m_mutex;
    std::vector<std::promise<bool>> m_pending;  // kept, so an unfinished switch is never broken
};

class FakeVolume : public SpeakerVolumeControl {
public:
    void setSpeakerVolume(const std::string& source, int volume, bool first, bool second) override {
        calls.add("'" + source + "' " + std::to_string(volume) + " " + std::to_string(first) + " " +
                  std::to_string(second));
    }
    Calls calls;
};

class FakeInteraction : public MicrophoneStateControl {
public:
    bool isMicrophoneEnabled() override { return microphoneEnabled; }
    void notifyMicrophoneState(bool muted) override { calls.add(std::string("microphone ") + (muted ? "1" : "0")); }
    void stopForeground() override { calls.add("stopForeground"); }
    std::atomic<bool> microphoneEnabled{false};
    Calls calls;
};

class RecordingObserver : public DemoModeObserverInterface {
public:
    void setDemoMode(Demo::DemoStatus status) override { calls.add(Demo::demoStatusToString(status)); }
    Calls calls;
};

class DemoModeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(demoService->waitFor("READY"), "READY");
        vipc = util::VipcWrapper::getInstance("com.corvane.vantor");
        ASSERT_TRUE(vipc);
        ASSERT_TRUE(vipc->initServer(10));
        clientWrapper = DefaultClientWrapper::create(client);
        ASSERT_TRUE(clientWrapper);
    }
    void TearDown() override {
        if (vipc) vipc->deInitServer();
    }

    std::shared_ptr<DemoModeController> makeController() {
        auto controller = DemoModeController::create(vipc, adapter, volume, interaction, clientWrapper, clock);
        if (controller) controller->addObserver(observer);
        return controller;
    }
    // The demo service publishes a new mode, then says it changed.
    void publishMode(int mode) {
        ASSERT_TRUE(demoService->send("set demoMode " + std::to_string(mode)));
        ASSERT_EQ(demoService->waitFor("OWN"), "OWN 1");
        sendEvent("demoModeChanged");
    }
    void sendEvent(const std::string& line) {
        ASSERT_TRUE(demoService->send("event " + line));
        ASSERT_EQ(demoService->waitFor("SENT"), "SENT 1");
    }
    void subscribe(const std::string& event) {
        ASSERT_TRUE(demoService->send("subscribe com.corvane.vantor " + event));
        ASSERT_EQ(demoService->waitFor("SUBSCRIBED"), "SUBSCRIBED 1");
    }

    port::testing::TempRoot root{"demo"};
    port::testing::LogCapture log;
    std::unique_ptr<ProgramSession> demoService = std::make_unique<ProgramSession>(
        UX_PEER, std::vector<std::string>{"vipc", "com.corvane.showcase.ux", "int:demoMode=0"});
    std::shared_ptr<util::VipcWrapper> vipc;
    std::shared_ptr<FakeClient> client = std::make_shared<FakeClient>();
    std::shared_ptr<DefaultClientWrapper> clientWrapper;
    std::shared_ptr<FakeAdapter> adapter = std::make_shared<FakeAdapter>(true);
    std::shared_ptr<FakeVolume> volume = std::make_shared<FakeVolume>();
    std::shared_ptr<FakeInteraction> interaction = std::make_shared<FakeInteraction>();
    std::shared_ptr<util::ManualTaskClock> clock = std::make_shared<util::ManualTaskClock>();
    std::shared_ptr<RecordingObserver> observer = std::make_shared<RecordingObserver>();
};

TEST_F(DemoModeTest, EveryPartIsNeeded) {
    EXPECT_FALSE(DefaultClientWrapper::create(nullptr));
    EXPECT_TRUE(log.contains("null DefaultClient"));

    const std::vector<std::tuple<int, const char*>> rows = {{0, "vipcWrapper was null"},
                                                            {1, "btHostController was null"},
                                                            {2, "volumeInteractionHandler was null"},
                                                            {3, "interactionManager was null"},
                                                            {4, "defaultClientWrapper was null"}};
    for (const auto& row : rows) {
        const int missing = std::get<0>(row);
        EXPECT_FALSE(DemoModeController::create(missing == 0 ? nullptr : vipc, missing == 1 ? nullptr : adapter,
                                                missing == 2 ? nullptr : volume,
                                                missing == 3 ? nullptr : interaction,
                                                missing == 4 ? nullptr : clientWrapper));
        EXPECT_TRUE(log.contains(std::get<1>(row))) << std::get<1>(row);
    }
    EXPECT_FALSE(DemoModeHandler::create(nullptr, vipc));
    EXPECT_TRUE(log.contains("null InteractionManager"));
    EXPECT_FALSE(DemoModeHandler::create(interaction, nullptr));
    EXPECT_TRUE(log.contains("null VipcWrapper"));
}

TEST_F(DemoModeTest, TheWrapperForgetsAClientThatIsGone) {
    auto dialogObserver = std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::DialogUXStateObserverInterface>(
        makeController());
    ASSERT_TRUE(dialogObserver);
    clientWrapper->addDialogUXStateObserver(dialogObserver);
    EXPECT_EQ(client->dialogObservers().size(), 1u);
    clientWrapper->removeDialogUXStateObserver(dialogObserver);
    EXPECT_TRUE(client->dialogObservers().empty());

    client.reset();
    clientWrapper->addDialogUXStateObserver(dialogObserver);
    clientWrapper->removeDialogUXStateObserver(dialogObserver);
}

// Each published change reaches the observers once; an unchanged mode, an
// unknown value (taken as off) and a repeated "on" add nothing.
TEST_F(DemoModeTest, PublishedModesReachTheObserversAndTheDialogueObserverFollows) {
    auto controller = makeController();
    ASSERT_TRUE(controller);
    EXPECT_TRUE(log.contains("Demo Application is not running. Skipping demo mode check."));

    // The mode is read when the event's turn comes, so each change is
    // awaited before the next.
    sendEvent("demoModeChanged");  // still off
    publishMode(1);
    ASSERT_TRUE(observer->calls.waitForCount(1));
    EXPECT_EQ(client->dialogObservers().size(), 1u);
    sendEvent("demoModeChanged");  // still connected
    publishMode(2);
    ASSERT_TRUE(observer->calls.waitForCount(2));
    publishMode(7);
    ASSERT_TRUE(observer->calls.waitForCount(3));
    publishMode(0);  // already off
    publishMode(2);
    ASSERT_TRUE(observer->calls.waitForCount(4));
    EXPECT_EQ(observer->calls.get(), (std::vector<std::string>{"CONNECTED", "ORLIN_TELLS", "OFF", "ORLIN_TELLS"}));
    EXPECT_TRUE(log.containsAll({"Received UNKNOWN demo mode value", "7"}));
    EXPECT_EQ(client->dialogObserverAdds(), 2);  // once on, once on again after off
    EXPECT_EQ(controller->getDemoStatus(), Demo::ORLIN_TELLS);

    controller->shutdown();
    EXPECT_TRUE(client->dialogObservers().empty());
}

TEST_F(DemoModeTest, AStandardDemoIsReadAtOnce) {
    publishMode(1);
    ASSERT_TRUE(util::System::setProperty("persist.corvane.demo.type", "Demo:Standard"));
    auto controller = makeController();
    ASSERT_TRUE(controller);
    EXPECT_TRUE(log.contains("Demo Application is running. Checking demo mode."));
    EXPECT_EQ(controller->getDemoStatus(), Demo::CONNECTED);
    EXPECT_EQ(client->dialogObservers().size(), 1u);

    controller->shutdown();
}

// A demo service that does not publish the mode: off.
TEST_F(DemoModeTest, AnUnreadableModeIsOff) {
    demoService.reset();
    demoService = std::make_unique<ProgramSession>(UX_PEER, std::vector<std::string>{"vipc", "com.corvane.showcase.ux"});
    ASSERT_EQ(demoService->waitFor("READY"), "READY");
    ASSERT_TRUE(util::System::setProperty("persist.corvane.demo.type", "Demo:Standard"));
    auto controller = makeController();
    ASSERT_TRUE(controller);
    EXPECT_EQ(controller->getDemoStatus(), Demo::OFF);
    EXPECT_TRUE(log.contains("Could not get demoMode property. Returning demoStatus::OFF"));
    EXPECT_TRUE(client->dialogObservers().empty());
}

// The service's requests run in order on the controller's thread; a switch
// of the adapter holds the later ones until it completes or its time is up.
TEST_F(DemoModeTest, RequestsOfTheDemoServiceAreCarriedOut) {
    auto controller = makeController();
    ASSERT_TRUE(controller);

    sendEvent("changeVolumeSilent i:30");
    sendEvent("changeVolumeSilent");
    sendEvent("changeBluetoothAdapterState");
    ASSERT_TRUE(volume->calls.waitForCount(1));
    EXPECT_EQ(volume->calls.get(), std::vector<std::string>{"'' 30 1 0"});
    EXPECT_TRUE(log.waitFor("Could not get volume int property"));
    EXPECT_TRUE(log.waitFor("Could not get bluetoothAdapterState int property"));

    // Already on: no switch, no wait, so the stop behind it runs at once.
    sendEvent("changeBluetoothAdapterState i:1");
    sendEvent("stopAllActivities");
    ASSERT_TRUE(interaction->calls.waitForCount(1));
    EXPECT_TRUE(adapter->calls.get().empty());
    EXPECT_FALSE(log.contains("Waiting for adapter state to change"));

    // A switch that never completes holds the next request for its 2.5 s.
    sendEvent("changeBluetoothAdapterState i:0");
    sendEvent("stopAllActivities");
    ASSERT_TRUE(adapter->calls.waitForCount(1));
    ASSERT_TRUE(log.waitFor("Waiting for adapter state to change"));
    clock->advance(DemoModeController::ADAPTER_WAIT);
    ASSERT_TRUE(interaction->calls.waitForCount(2));

    // A switch that completes lets the next request run without the clock.
    adapter->finishAtOnce();
    sendEvent("changeBluetoothAdapterState i:5");
    sendEvent("stopAllActivities");
    ASSERT_TRUE(interaction->calls.waitForCount(3));
    EXPECT_EQ(adapter->calls.get(), (std::vector<std::string>{"disable", "enable"}));
    EXPECT_EQ(interaction->calls.get().size(), 3u);
}

TEST_F(DemoModeTest, ListeningAndTheEndOfBootUpAreToldToTheDemoService) {
    subscribe("orlinIsListening");
    subscribe("vantorBootupUXComplete");
    publishMode(1);
    auto controller = makeController();
    ASSERT_TRUE(controller);
    sendEvent("demoModeChanged");
    ASSERT_TRUE(observer->calls.waitForCount(1));

    // Only listening is told; the boot-up event is the marker that the
    // thinking state behind it sent nothing.
    client->tellDialogState(DialogUXState::THINKING);
    controller->onBootupUXComplete();
    EXPECT_EQ(demoService->waitFor("EVENT"), "EVENT vantorBootupUXComplete i:1");
    client->tellDialogState(DialogUXState::LISTENING);
    EXPECT_EQ(demoService->waitFor("EVENT orlin"), "EVENT orlinIsListening");
}

class DemoModeHandlerTest : public DemoModeTest {
protected:
    void SetUp() override {
        DemoModeTest::SetUp();
        for (const char* event : {"demoVolumeUpButtonRelease", "demoVolumeDownButtonRelease", "demoUberButtonRelease",
                                  "demoPrivacyButtonRelease"})
            subscribe(event);
        handler = DemoModeHandler::create(interaction, vipc);
        ASSERT_TRUE(handler);
    }
    void setMode(Demo::DemoStatus status) {
        const size_t before = interaction->calls.get().size();
        handler->setDemoMode(status);
        // Each mode other than off ends with the stop of every activity.
        ASSERT_TRUE(eventually([&] {
            auto calls = interaction->calls.get();
            return calls.size() > before && calls.back() == "stopForeground";
        }));
    }
    // The next `count` events the demo service heard.
    std::vector<std::string> heard(size_t count) {
        std::vector<std::string> events;
        while (events.size() < count) {
            const std::string line = demoService->waitFor("EVENT");
            if (line.empty()) break;
            events.push_back(line.substr(6));
        }
        return events;
    }
    // An action button click, sent in every demo mode: the last event heard.
    void sendMarker() { handler->handleButtonPress(InputConstants::UBER_BUTTON, InputConstants::CLICK); }

    std::shared_ptr<DemoModeHandler> handler;
};

TEST_F(DemoModeHandlerTest, ModesSetTheMicrophoneAndStopTheActivities) {
    handler->setDemoMode(Demo::OFF);
    EXPECT_FALSE(handler->isDemoModeOn());
    setMode(Demo::CONNECTED);
    EXPECT_TRUE(handler->isDemoModeOn());
    EXPECT_FALSE(handler->isOrlinTells());
    interaction->microphoneEnabled = true;
    setMode(Demo::ORLIN_TELLS);
    EXPECT_TRUE(handler->isOrlinTells());
    interaction->microphoneEnabled = false;
    setMode(Demo::ORLIN_TELLS);
    // Off keeps the mode the handler had.
    handler->setDemoMode(Demo::OFF);
    setMode(Demo::ORLIN_TELLS);
    EXPECT_TRUE(handler->isOrlinTells());
    EXPECT_EQ(interaction->calls.get(),
              (std::vector<std::string>{"microphone 1", "stopForeground", "stopForeground", "microphone 0",
                                        "stopForeground", "microphone 0", "stopForeground"}));
}

TEST_F(DemoModeHandlerTest, ButtonsOutsideTheDemoAreLeftAlone) {
    EXPECT_TRUE(handler->handleButtonPress(InputConstants::PRIVACY_INPUT, InputConstants::CLICK));
    EXPECT_TRUE(handler->handleButtonPress(InputConstants::UBER_BUTTON, InputConstants::CLICK));
    setMode(Demo::ORLIN_TELLS);
    sendMarker();
    EXPECT_EQ(heard(1), std::vector<std::string>{"demoUberButtonRelease"});
}

// Which release sends which event, and what is still handled as usual, in
// both demo modes; a volume click while the other key is held sends nothing.
TEST_F(DemoModeHandlerTest, ReleasesBecomeDemoEvents) {
    struct Row {
        const char* name;
        int state;
        bool usual;         // in the connected demo
        bool usualInTells;  // in the tells demo
        const char* sent;   // empty: nothing
    };
    const Row rows[] = {
        {InputConstants::PRIVACY_INPUT, InputConstants::CLICK, true, false, "demoPrivacyButtonRelease"},
        {InputConstants::PRIVACY_INPUT, InputConstants::MIC_ON, true, false, "demoPrivacyButtonRelease"},
        {InputConstants::PRIVACY_INPUT, InputConstants::SHORT_HOLD, true, false, ""},
        {InputConstants::UBER_BUTTON, InputConstants::CLICK, true, true, "demoUberButtonRelease"},
        {InputConstants::UBER_BUTTON, InputConstants::LONG_HOLD, true, true, ""},
        {InputConstants::VOLUME_UP, InputConstants::CLICK, true, true, "demoVolumeUpButtonRelease"},
        {InputConstants::VOLUME_DOWN, InputConstants::REPEAT, true, true, "demoVolumeDownButtonRelease"},
        {InputConstants::VOLUME_DOWN, InputConstants::BUTTON_DOWN, true, true, ""},
        {InputConstants::VOLUME_UP, InputConstants::CLICK, true, true, ""},  // volume down held
        {InputConstants::VOLUME_DOWN, InputConstants::BUTTON_UP, true, true, ""},
        {InputConstants::VOLUME_UP, InputConstants::REPEAT, true, true, "demoVolumeUpButtonRelease"},
        {InputConstants::VOLUME_UP, InputConstants::BUTTON_DOWN, true, true, ""},
        {InputConstants::VOLUME_DOWN, InputConstants::CLICK, true, true, ""},  // volume up held
        {InputConstants::VOLUME_UP, InputConstants::BUTTON_UP, true, true, ""},
        {InputConstants::VOLUME_UP, InputConstants::DOUBLE_CLICK, true, true, ""},
        {"UNKNOWN_KEY", InputConstants::CLICK, true, true, ""},
    };
    for (Demo::DemoStatus status : {Demo::CONNECTED, Demo::ORLIN_TELLS}) {
        SCOPED_TRACE(Demo::demoStatusToString(status));
        setMode(status);
        std::vector<std::string> expected;
        for (const Row& row : rows) {
            const bool usual = status == Demo::CONNECTED ? row.usual : row.usualInTells;
            EXPECT_EQ(handler->handleButtonPress(row.name, row.state), usual) << row.name << " " << row.state;
            if (*row.sent) expected.push_back(row.sent);
        }
        sendMarker();
        expected.push_back("demoUberButtonRelease");
        EXPECT_EQ(heard(expected.size()), expected);
    }
    EXPECT_EQ(log.count("invalid name"), 4u);
}

}  // namespace
}  // namespace vantorApp
}  // namespace corvane
