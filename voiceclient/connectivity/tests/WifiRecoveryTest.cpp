// Wi-Fi recovery on the network manager stand-in's unified events (sent by
// ujo-netmgr from another process), read by the setup daemon's side in
// another process; and the asset budget written into a stand-in asset
// daemon.
#include <gtest/gtest.h>

#include <atomic>

#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/session.h"
#include "port/testing/temp_root.h"
#include "ujo_vipc_clock.h"
#include "vantor/connectivity/AssetsBudgetManager.h"
#include "vantor/connectivity/AutoWifiUpdateManager.h"
#include "vantor/connectivity/SetupManager.h"
#include "vantorutil/TaskClock.h"
#include "vantorutil/VipcWrapper.h"

namespace corvane {
namespace vantorApp {
namespace {

using port::testing::eventually;
using port::testing::ProgramSession;

class FakeSetupManager : public SetupManager {
public:
    FakeSetupManager() : SetupManager(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) {}
    bool enableSetupMode(int reason) override {
        enabled.push_back(reason);
        return true;
    }
    bool disableSetupMode(int) override { return true; }
    void setState(int state) {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_state = state;
    }
    // Read by the test after the manager's calls, never meanwhile.
    std::vector<int> enabled;
};

struct Auth : AuthInfoRetriever {
    bool isDeviceRegistered() override { return registered; }
    std::string getDeviceAccountId() override { return ""; }
    std::string getDeviceName() override { return ""; }
    std::atomic<bool> registered{true};
};

class WifiRecoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(port::testing::runProgram(UJO_NETMGR, {"portal", "0"}).code, 0);
        vipc = util::VipcWrapper::getInstance("com.corvane.vantor");
        ASSERT_TRUE(vipc && vipc->initServer(10));
        executor = util::ScheduledExecutor::create(clock);
        setup->setState(SETUP_COMPLETE);
        manager = AutoWifiUpdateManager::create(setup, executor, auth, vipc);
        ASSERT_TRUE(manager);
        ASSERT_EQ(reader.waitFor("READY"), "READY");
    }
    // Sends one unified event and waits until the manager is done with it:
    // a wired event behind it is handled only after it, and logged.
    void send(const std::vector<std::string>& args) {
        const size_t before = log.count("networkEventData is not wifi ");
        std::vector<std::string> command = {"unified"};
        command.insert(command.end(), args.begin(), args.end());
        ASSERT_EQ(port::testing::runProgram(UJO_NETMGR, command).code, 0);
        ASSERT_EQ(port::testing::runProgram(UJO_NETMGR, {"unified", "1", "1", "wired", "0"}).code, 0);
        ASSERT_TRUE(eventually([&] { return log.count("networkEventData is not wifi ") > before + (args[1] == "1"); }));
    }
    // The three properties as the setup daemon reads them.
    std::string published() {
        std::string out;
        for (const char* line : {"getint OOBE_authType", "getint OOBE_networkState", "getstr OOBE_SSID"}) {
            reader.send(line);
            out += reader.waitFor("VALUE") + ";";
        }
        return out;
    }

    port::testing::TempRoot root{"wifi"};
    port::testing::LogCapture log;
    ProgramSession reader{UX_PEER, {"vipc", "com.corvane.welcomerd"}};
    std::shared_ptr<util::VipcWrapper> vipc;
    std::shared_ptr<util::ManualTaskClock> clock = std::make_shared<util::ManualTaskClock>();
    std::shared_ptr<util::ScheduledExecutor> executor;
    std::shared_ptr<FakeSetupManager> setup = std::make_shared<FakeSetupManager>();
    std::shared_ptr<Auth> auth = std::make_shared<Auth>();
    std::shared_ptr<AutoWifiUpdateManager> manager;
};

TEST_F(WifiRecoveryTest, BadPasswordPublishesTheNetworkAndStartsOneSetupRun) {
    EXPECT_EQ(published(), "VALUE -1;VALUE -1;VALUE ;");
    send({"2", "0", "HomeNet", "3"});
    EXPECT_EQ(published(), "VALUE 3;VALUE 2;VALUE HomeNet;");
    EXPECT_EQ(setup->enabled, std::vector<int>{3});
    // An SSID of the full 32 bytes, without a terminator, is kept whole.
    const std::string longest(32, 's');
    send({"8", "0", longest, "4"});
    EXPECT_EQ(published(), "VALUE 4;VALUE 8;VALUE " + longest + ";");
    EXPECT_EQ(setup->enabled, (std::vector<int>{3, 3}));
    // Events that cannot start a run only publish.
    send({"1", "0", "HomeNet", "3"});
    send({"64", "0", "HomeNet", "3"});
    EXPECT_EQ(published(), "VALUE 3;VALUE 64;VALUE HomeNet;");
    EXPECT_EQ(setup->enabled, (std::vector<int>{3, 3}));
}

TEST_F(WifiRecoveryTest, WhatBlocksASetupRun) {
    const struct {
        const char* name;
        std::function<void()> arrange;
        std::function<void()> undo;
    } rows[] = {
        {"captive portal", [] { ASSERT_EQ(port::testing::runProgram(UJO_NETMGR, {"portal", "1"}).code, 0); },
         [] { ASSERT_EQ(port::testing::runProgram(UJO_NETMGR, {"portal", "0"}).code, 0); }},
        {"demo", [&] { manager->setDemoMode(demo::DemoConstants::ORLIN_TELLS); },
         [&] { manager->setDemoMode(static_cast<demo::DemoConstants::DemoStatus>(-1)); }},
        {"running run", [&] { setup->setState(OOBE_STARTED_FOR_NETWORK_DISCONNECT); },
         [&] { setup->setState(SETUP_COMPLETE); }},
        {"setup going", [&] { setup->setState(DOWNLOADING_ASSETS); }, [&] { setup->setState(SETUP_COMPLETE); }},
        {"not registered", [&] { auth->registered = false; }, [&] { auth->registered = true; }},
    };
    for (const auto& row : rows) {
        row.arrange();
        send({"2", "0", row.name[0] == 'c' ? "Portal" : "Net", "1"});
        EXPECT_TRUE(setup->enabled.empty()) << row.name;
        row.undo();
    }
    EXPECT_TRUE(log.contains("Device in Demo Mode: OOBE WQR will not start"));
    EXPECT_TRUE(log.contains("OOBE will be started once setup completed"));
    // Unblocked, the same event starts a run.
    send({"2", "0", "Net", "1"});
    EXPECT_EQ(setup->enabled, std::vector<int>{3});
}

TEST_F(WifiRecoveryTest, DelayedStartAfterSetupAndItsCancel) {
    setup->setState(DOWNLOADING_ASSETS);
    send({"8", "0", "HomeNet", "3"});
    EXPECT_TRUE(setup->enabled.empty());
    setup->setState(SETUP_COMPLETE);
    manager->onSetupStateChange(SETUP_COMPLETE);
    clock->advance(AutoWifiUpdateManager::DELAYED_START - std::chrono::milliseconds(1));
    send({"16", "0", "HomeNet", "3"});  // cancels it
    clock->advance(std::chrono::hours(1));
    // A marker task on the same executor runs after anything that was due.
    std::atomic<bool> ran{false};
    auto marker = executor->createTask(std::chrono::milliseconds(1), [&] { ran = true; });
    clock->advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(eventually([&] { return ran.load(); }));
    EXPECT_TRUE(setup->enabled.empty());

    send({"8", "0", "HomeNet", "3"});
    EXPECT_EQ(setup->enabled, std::vector<int>{3});
    setup->enabled.clear();
    manager->onSetupStateChange(SETUP_COMPLETE);
    manager->onSetupStateChange(SETUP_FAILED);  // ignored
    clock->advance(AutoWifiUpdateManager::DELAYED_START);
    ASSERT_TRUE(eventually([&] { return log.contains("Attempting to start OOBE"); }));
}

TEST_F(WifiRecoveryTest, MalformedEventsAreDropped) {
    send({"2", "0", "HomeNet", "3"});
    setup->enabled.clear();
    const std::vector<std::vector<std::string>> rows = {
        {"2", "1", "Wired", "3"},  // not Wi-Fi
        {"3", "0", "Odd", "3"},    // no such event
        {"2", "0", "", "3"},       // no SSID
    };
    for (const auto& row : rows) send(row);
    ASSERT_EQ(port::testing::runProgram(UJO_NETMGR, {"unified", "2", "0", "Short", "3", "91"}).code, 0);
    ASSERT_TRUE(eventually([&] { return log.contains("Unknown param length"); }));
    EXPECT_TRUE(log.contains("Unknown event"));
    EXPECT_TRUE(log.contains("SSID is empty"));
    EXPECT_EQ(published(), "VALUE 3;VALUE 2;VALUE HomeNet;");
    EXPECT_TRUE(setup->enabled.empty());
}

TEST(AssetsBudgetManagerTest, SetupCompleteWritesTheBudgetIntoTheAssetDaemon) {
    port::testing::TempRoot root{"budget"};
    port::testing::LogCapture log;
    EXPECT_FALSE(AssetsBudgetManager::create(nullptr));
    EXPECT_TRUE(log.contains("nullVipcWrapper"));
    auto vipc = util::VipcWrapper::getInstance("com.corvane.vantor");
    ASSERT_TRUE(vipc && vipc->initServer(10));
    auto budget = AssetsBudgetManager::create(vipc);
    ASSERT_TRUE(budget);

    {
        // No daemon: logged, nothing written (the socket IPC's connection
        // waits skipped).
        ujo_vipc::SkippingClock skipping;
        budget->onSetupStateChange(SETUP_COMPLETE);
        EXPECT_TRUE(log.contains("unable to read Budget property"));
    }

    ProgramSession stashd(UX_PEER, {"vipc", "com.corvane.stashd", "int:BudgetMB=80"});
    ASSERT_EQ(stashd.waitFor("READY"), "READY");
    for (int state : {SETUP_FAILED, OOBE_STARTED, SETUP_COMPLETE, CONNECTING, SETUP_COMPLETE})
        budget->onSetupStateChange(state);
    EXPECT_EQ(stashd.waitFor("SET"), "SET BudgetMB 256");
    EXPECT_EQ(stashd.waitFor("SET"), "SET BudgetMB 256");
    ASSERT_EQ(stashd.finish(), 0);
    EXPECT_EQ(std::count_if(stashd.lines().begin(), stashd.lines().end(),
                            [](const std::string& line) { return line.rfind("SET", 0) == 0; }),
              2);
}

}  // namespace
}  // namespace vantorApp
}  // namespace corvane
