// The setup flow against a setup daemon "com.corvane.welcomerd" in another
// process (its events, its requests, the events it gets back), the real
// software update controller against an update daemon in a third, the
// start property and the day-zero marker as files under PORT_ROOT.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "port/testbus.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/session.h"
#include "port/testing/temp_root.h"
#include "ujo_metric_reader.h"
#include "ujo_vipc_clock.h"
#include "SetupFakes.h"
#include "vantor/connectivity/HeadlessSetupManager.h"
#include "vantor/connectivity/SoftwareUpdateController.h"
#include "vantorutil/MipcWrapper.h"
#include "vantorutil/System.h"
#include "vantorutil/VipcWrapper.h"

static ::testing::Environment* const kBus = ::testing::AddGlobalTestEnvironment(new port::TestBusEnvironment);

namespace corvane {
namespace vantorApp {
namespace {

namespace sdk = orlinClientSDK::qvxCommon::sdkInterfaces;
using port::testing::eventually;
using port::testing::ProgramSession;
using Strings = std::vector<std::string>;
using namespace setupfakes;


class HeadlessSetupManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(welcomerd.waitFor("READY"), "READY");
        ASSERT_EQ(ota.waitFor("READY"), "READY");
        ASSERT_TRUE(welcomerd.send("subscribe com.corvane.vantor otaCheckCompleted"));
        ASSERT_EQ(welcomerd.waitFor("SUBSCRIBED"), "SUBSCRIBED 1");
        vipc = util::VipcWrapper::getInstance("com.corvane.vantor");
        ASSERT_TRUE(vipc && vipc->initServer(10));
        mipc = util::MipcWrapper::create("com.corvane.vantor");
        root.writeFile("/devinfo.json", "{\"1\":\"76\"}");
        updates = SoftwareUpdateController::create(vipc, util::ScheduledExecutor::create(),
                                                   std::make_shared<Blocking>(), arbitrator, 15,
                                                   std::chrono::milliseconds(500), std::make_shared<NoWaits>());
        ASSERT_TRUE(updates);
    }
    std::shared_ptr<HeadlessSetupManager> make() {
        auto manager = HeadlessSetupManager::create(vipc, mipc, arbitrator, updates, locale, deviceSetup, speaker, auth);
        if (manager) {
            manager->util::ObserverNotifier<SetupStateObserverInterface>::addObserver(observer);
            manager->util::ObserverNotifier<SetupModeObserverInterface>::addObserver(observer);
        }
        return manager;
    }
    // Sends a daemon event and waits for the state it leads to.
    void daemonEvent(const std::string& event, const std::string& until) {
        ASSERT_TRUE(welcomerd.send("event " + event));
        ASSERT_EQ(welcomerd.waitFor("SENT"), "SENT 1");
        ASSERT_TRUE(eventually([&] { return calls.has(until); })) << event << " " << until;
    }
    std::string marker() {
        std::ifstream in(util::System::tempFolder() + HeadlessSetupManager::MARKER_FILE);
        if (!in) return "<none>";
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    void own(const std::string& line) {
        ASSERT_TRUE(ota.send(line));
        ASSERT_EQ(ota.waitFor("OWN"), "OWN 1");
    }

    struct Blocking : BlockModeSetterInterface {
        void setBlockMode(blocking::BlockCondition) override {}
    };

    port::testing::TempRoot root{"hsm"};
    port::testing::LogCapture log;
    ProgramSession welcomerd{UX_PEER, {"vipc", "com.corvane.welcomerd", "req:disableSetup=1", "req:repeatInstructions=1"}};
    ProgramSession ota{UX_PEER,
                       {"vipc", "com.zephan.OTAUpdate", "str:updateVersion=", "int:checkForUpdates=-1",
                        "int:isUpdateAvailable=4", "int:startUpdate=-1", "int:isForceUpdate=0"}};
    Calls calls;
    std::shared_ptr<Arbitrator> arbitrator = std::make_shared<Arbitrator>(calls);
    std::shared_ptr<Locale> locale = std::make_shared<Locale>(calls);
    std::shared_ptr<DeviceSetup> deviceSetup = std::make_shared<DeviceSetup>(calls);
    std::shared_ptr<Speaker> speaker = std::make_shared<Speaker>(calls);
    std::shared_ptr<Auth> auth = std::make_shared<Auth>();
    std::shared_ptr<StateObserver> observer = std::make_shared<StateObserver>(calls);
    std::shared_ptr<util::VipcWrapper> vipc;
    std::shared_ptr<util::MipcWrapper> mipc;
    std::shared_ptr<SoftwareUpdateController> updates;
};

TEST_F(HeadlessSetupManagerTest, RegisteredDeviceWithItsAssetsCompletesAtStartup) {
    auto manager = make();
    ASSERT_TRUE(manager);
    EXPECT_TRUE(log.contains("prop not yet set at boot"));
    EXPECT_TRUE(manager->checkSetupOnStartup(true));
    EXPECT_EQ(calls.take(), (Strings{"sync 0", "state SETUP_COMPLETE", "bootup 1 1"}));
    EXPECT_EQ(manager->getSetupState(), SETUP_COMPLETE);
    // The first check left an empty marker: later checks ask for nothing.
    EXPECT_EQ(marker(), "");
    EXPECT_EQ(ota.waitFor("SET checkForUpdates"), "SET checkForUpdates 1");
}

TEST_F(HeadlessSetupManagerTest, FirstSetupFromTheDaemonsEventsToTheCompletionReport) {
    auth->registered = false;
    speaker->settings.volume = 10;
    speaker->settings.mute = true;
    auto manager = make();
    ASSERT_TRUE(manager);
    EXPECT_TRUE(manager->checkSetupOnStartup(true));
    EXPECT_EQ(util::System::getProperty(HeadlessSetupManager::START_PROPERTY, "-"), "on_boot");
    EXPECT_EQ(calls.take(), (Strings{"setVolume 20", "setMute 0", "modeEnabled"}));

    daemonEvent("started", "state OOBE_STARTED");
    EXPECT_TRUE(eventually([] { return util::System::getProperty(HeadlessSetupManager::START_PROPERTY, "").empty(); }));
    auth->registered = true;
    calls.take();
    daemonEvent("setupRegistered", "state AWAITING_OOBE_TERMINATION");
    // The answer may come before the daemon's own "SENT": counted over every line.
    EXPECT_EQ(welcomerd.waitForNth("EVENT otaCheckCompleted", 1), "EVENT otaCheckCompleted s:withoutUpdate");
    daemonEvent("stopped", "state SETUP_COMPLETE");

    // The report owed since the unregistered start goes once, at the first connection.
    calls.take();
    manager->onConnectionStatusChanged(sdk::ConnectionStatusObserverInterface::Status::CONNECTED,
                                       sdk::ConnectionStatusObserverInterface::ChangedReason::SUCCESS);
    manager->onConnectionStatusChanged(sdk::ConnectionStatusObserverInterface::Status::CONNECTED,
                                       sdk::ConnectionStatusObserverInterface::ChangedReason::SUCCESS);
    ASSERT_TRUE(eventually([&] { return calls.has("deviceSetupComplete 1"); }));
    ASSERT_TRUE(eventually([&] { return log.contains("DeviceSetupComplete Event sent successfully"); }));
    EXPECT_EQ(calls.take(), Strings{"deviceSetupComplete 1"});

    // A second, different account is told, not validated or answered.
    auth->setAccount("amzn1.account.B");
    daemonEvent("setupRegistered", "newAccount");
    // The same account again validates (nothing left to do) and answers.
    daemonEvent("setupRegistered", "newAccount");
    EXPECT_EQ(welcomerd.waitForNth("EVENT otaCheckCompleted", 2), "EVENT otaCheckCompleted s:withoutUpdate");
}

TEST_F(HeadlessSetupManagerTest, ForcedDayZeroUpdateIsRememberedAcrossTheRestart) {
    own("set isUpdateAvailable 3");
    own("set isForceUpdate 1");
    own("setstr updateVersion 77");
    {
        auto manager = make();
        ASSERT_TRUE(manager);
        daemonEvent("started", "state OOBE_STARTED");
        daemonEvent("setupRegistered", "state APPLYING_DAY0_OTA");
        // The answer may come before the daemon's own "SENT": counted over every line.
        EXPECT_EQ(welcomerd.waitForNth("EVENT otaCheckCompleted", 1), "EVENT otaCheckCompleted s:withForcedUpdate");
        EXPECT_EQ(marker(), "77");
        EXPECT_EQ(ota.waitFor("SET startUpdate"), "SET startUpdate 1");
    }
    // The voice client restarts into the new version: a process of its own
    // takes the service names over.
    root.writeFile("/devinfo.json", "{\"1\":\"77\"}");
    own("set isUpdateAvailable 4");
    own("setstr updateVersion ");
    vipc->deInitServer();
    mipc.reset();
    ProgramSession restarted(SETUP_RESTART, {});
    ASSERT_EQ(restarted.waitFor("READY"), "READY");
    auto answer = [&](const std::string& line) {
        EXPECT_TRUE(restarted.send(line));
        Strings out;
        for (std::string got; (got = restarted.waitFor("")) != "DONE" && !got.empty();) out.push_back(got);
        return out;
    };
    EXPECT_EQ(answer("start 0"), (Strings{"CALL sync 0", "CALL setupResult 1", "CALL state SETUP_COMPLETE",
                                          "CALL bootup 1 0"}));
    EXPECT_EQ(marker(), "");
    // The completion report is owed and sent once.
    EXPECT_EQ(answer("connected"), Strings{"CALL deviceSetupComplete 1"});
}

TEST_F(HeadlessSetupManagerTest, SetupModeOperationsWithAndWithoutTheDaemon) {
    auto manager = make();
    ASSERT_TRUE(manager);
    speaker->settings.volume = 20;
    speaker->settings.mute = true;
    EXPECT_TRUE(manager->enableSetupMode(0));
    EXPECT_EQ(calls.take(), (Strings{"setMute 0", "modeEnabled"}));
    EXPECT_TRUE(manager->enableSetupMode(2));
    EXPECT_EQ(util::System::getProperty(HeadlessSetupManager::START_PROPERTY, "-"), "on_button_press");
    EXPECT_EQ(calls.take(), Strings{"modeEnabled"});
    EXPECT_TRUE(manager->enableSetupMode(3));
    EXPECT_EQ(util::System::getProperty(HeadlessSetupManager::START_PROPERTY, "-"), "on_network_disconnect");

    ASSERT_TRUE(welcomerd.send("subscribe com.corvane.vantor uberButtonHold"));
    ASSERT_EQ(welcomerd.waitFor("SUBSCRIBED"), "SUBSCRIBED 1");
    EXPECT_TRUE(manager->oobeButtonHoldEvent());
    EXPECT_EQ(welcomerd.waitFor("EVENT uberButtonHold"), "EVENT uberButtonHold");
    EXPECT_TRUE(manager->sendRepeatInstructions());
    EXPECT_EQ(welcomerd.waitFor("GOT repeatInstructions"), "GOT repeatInstructions");
    EXPECT_TRUE(manager->disableSetupMode(4));
    EXPECT_EQ(welcomerd.waitFor("GOT disableSetup"), "GOT disableSetup i:4");

    // Setup mode on, then the daemon goes: a disable ends it here.
    daemonEvent("started", "state OOBE_STARTED");
    daemonEvent("setupRegistered", "state AWAITING_OOBE_TERMINATION");
    EXPECT_TRUE(manager->isSetupModeEnabled());
    const std::string dropped = "Disconnected from service " + std::to_string(vipcDefs::COM_CORVANE_WELCOMERD);
    const size_t droppedBefore = log.count(dropped);
    welcomerd.finish();  // the daemon goes
    ASSERT_FALSE(welcomerd.running());
    // ...and the manager's connection has seen it go: the library reports
    // the end on its own thread, after the process ended. Until then a
    // disable is a request that fails on a connection still held.
    ASSERT_TRUE(eventually([&] { return log.count(dropped) > droppedBefore; })) << log.dump();
    calls.take();
    ujo_vipc::SkippingClock skipping;  // the connection's waits
    EXPECT_FALSE(manager->disableSetupMode(4));
    EXPECT_EQ(calls.take(), (Strings{"modeDisableFailed", "state SETUP_COMPLETE"}));
    EXPECT_FALSE(manager->isSetupModeEnabled());
}

TEST_F(HeadlessSetupManagerTest, DaemonStatusAndAssetDownloads) {
    ProgramSession status(UX_PEER, {"mipc", "com.corvane.welcomerd", "int:status=1"});
    ASSERT_EQ(status.waitFor("READY"), "READY");
    locale->present = false;
    auto manager = make();
    ASSERT_TRUE(manager);
    EXPECT_TRUE(manager->isSetupModeEnabled());
    EXPECT_TRUE(manager->checkSetupOnStartup(true));
    EXPECT_EQ(welcomerd.waitFor("EVENT otaCheckCompleted"), "EVENT otaCheckCompleted s:withForcedUpdate");
    EXPECT_EQ(calls.take(), (Strings{"sync 1", "raise system_prompt_assets_initialization_start",
                                     "state DOWNLOADING_ASSETS", "bootup 0 1"}));
    ASSERT_TRUE(welcomerd.send("subscribe com.corvane.vantor updateCompleted"));
    ASSERT_EQ(welcomerd.waitFor("SUBSCRIBED"), "SUBSCRIBED 1");
    manager->onSettingsChanged(0, false, false);  // started: ignored
    manager->onSettingsChanged(1, false, false);
    EXPECT_EQ(calls.take(), Strings{"state AWAITING_OOBE_TERMINATION"});
    // With setup mode on, the daemon hears that the download finished.
    EXPECT_EQ(welcomerd.waitFor("EVENT updateCompleted"), "EVENT updateCompleted");

    // A setup run for a lost network and its end; a late end changes nothing.
    daemonEvent("started_for_nw_disconnect", "state OOBE_STARTED_FOR_NETWORK_DISCONNECT");
    daemonEvent("stopped_for_nw_reconnect", "state SETUP_COMPLETE");
    ASSERT_TRUE(welcomerd.send("event stopped_for_nw_reconnect"));
    ASSERT_TRUE(eventually([&] { return log.contains("but previous state is not"); }));
    EXPECT_EQ(manager->getSetupState(), SETUP_COMPLETE);
}

TEST_F(HeadlessSetupManagerTest, AssetDownloadOutsideSetupModeFailsOrFinishes) {
    locale->present = false;
    auto manager = make();
    ASSERT_TRUE(manager);
    EXPECT_TRUE(manager->checkSetupOnStartup(true));
    EXPECT_EQ(calls.take(), (Strings{"sync 0", "raise system_prompt_assets_initialization_start_silent",
                                     "state DOWNLOADING_ASSETS", "bootup 0 1"}));
    manager->onSettingsChanged(2, false, false);  // cancelled: ignored
    manager->onSettingsChanged(4, false, false);
    EXPECT_EQ(calls.take(), (Strings{"raise system_prompt_assets_initialization_failed_silent", "state SETUP_FAILED"}));
    // A new run: validated while the daemon runs, the download finishes.
    daemonEvent("started", "state OOBE_STARTED");
    EXPECT_EQ(calls.take(), (Strings{"localeSetupStarted", "retract system_prompt_assets_initialization_failed",
                                     "retract system_prompt_assets_initialization_failed_silent", "state OOBE_STARTED"}));
    // Events of one publisher come in order: the device is marked before it registers.
    ASSERT_TRUE(welcomerd.send("event zizDevice"));
    daemonEvent("setupRegistered", "state DOWNLOADING_ASSETS");
    // The run ends while the download goes on: nothing awaited it yet.
    ASSERT_TRUE(welcomerd.send("event stopped"));
    ASSERT_TRUE(eventually([&] { return log.contains("received event=OOBE_TERMINATED"); }));
    calls.take();
    manager->onSettingsChanged(3, false, false);  // failed with a backup: finished
    EXPECT_EQ(calls.take(), (Strings{"retract authenticated-setup-mode", "raise setup-ziz-success", "state SETUP_COMPLETE"}));
}

// A refused subscription fails creation; its metric's source tells which.
TEST_F(HeadlessSetupManagerTest, RefusedSubscriptionsFailCreationWithTheirSources) {
    for (const auto& row : std::vector<std::pair<std::string, std::string>>{
             {"zizDevice", "ERROR.Init.vipcSubscribeFailed"}, {"stopped", "vipcSubscribeFailed"}}) {
        // The event is already taken in this process.
        ASSERT_TRUE(vipc->subscribe("com.corvane.welcomerd", row.first, [](std::string, util::VipcPayload&, void*) {}));
        EXPECT_FALSE(make()) << row.first;
        EXPECT_TRUE(log.contains(row.first + "=event not registered"));
        EXPECT_TRUE(eventually([&] {
            for (const auto& event : port::metrics::readQmetEvents())
                if (event.source == row.second)
                    for (const auto& counter : event.counters)
                        if (counter.first == row.first && counter.second == 1) return true;
            return false;
        })) << row.second;
        vipc->unsubscribe("com.corvane.welcomerd", row.first);
    }
    // Every subscription of a failed creation was taken back: a manager can be made.
    EXPECT_TRUE(make());
}

}  // namespace
}  // namespace vantorApp
}  // namespace corvane
