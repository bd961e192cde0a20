// The credential transfer with the light authentication stand-in's
// scripted outcomes and the handler's clock, and the registration monitor
// with the registration service's events published from another process.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "port/port_path.h"
#include "port/testbus.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/session.h"
#include "port/testing/temp_root.h"
#include "vantor/connectivity/RegistrationStatusMonitor.h"
#include "vantor/connectivity/RemoteTransferHandler.h"
#include "vantorutil/FileUtil.h"
#include "vantorutil/MetricsQueue.h"
#include "vantorutil/MipcWrapper.h"

static ::testing::Environment* const kBus = ::testing::AddGlobalTestEnvironment(new port::TestBusEnvironment);

namespace corvane {
namespace vantorApp {
namespace {

using port::testing::eventually;
using port::testing::ProgramSession;

class Restarts : public DeviceRestartControl {
public:
    void restoreVolumeSettingsToDefault(bool alertsOnly, bool wait) override {
        add("restoreVolume " + std::to_string(alertsOnly) + std::to_string(wait));
    }
    bool rebootDevice() override {
        add("reboot");
        return true;
    }
    std::vector<std::string> get() {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }

private:
    void add(const std::string& call) {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(call);
    }
    std::mutex mutex;
    std::vector<std::string> calls;
};

// An account event record: the type text at 5 (cut at the flag, so a long
// one is left unterminated), the transfer flag at 226.
std::vector<char> accountEvent(const std::string& type, char transfer) {
    std::vector<char> record(256, 0);
    type.copy(record.data() + RemoteTransferHandler::TYPE_OFFSET,
              RemoteTransferHandler::TRANSFER_FLAG_OFFSET - RemoteTransferHandler::TYPE_OFFSET);
    record[RemoteTransferHandler::TRANSFER_FLAG_OFFSET] = transfer;
    return record;
}

class RemoteTransferHandlerTest : public ::testing::Test {
protected:
    // The stand-in answers the n-th take-over with the n-th outcome.
    void script(const std::string& outcomes) {
        std::ofstream(port::path("/qzplite.json")) << "{\"state\":2,\"transferOutcomes\":[" << outcomes << "]}";
    }
    // Runs the event on a thread of its own (the VLink controller's), moving
    // the clock on by each sleep (10 s, 20 s, ...) once its failure was logged.
    void deliver(const std::vector<char>& record, int sleeps) {
        std::thread controller([&] { handler->onRuvoAccountEventReceived(record.data()); });
        for (int n = 1; n <= sleeps; ++n) {
            EXPECT_TRUE(eventually([&] { return log.count("getTransferredDeviceCredentials failed") >= size_t(n); }));
            clock->advance(n * RemoteTransferHandler::RETRY_STEP);
        }
        controller.join();
    }
    std::string database() { return port::path(RemoteTransferHandler::RESOURCE_DATABASE); }
    // The handler's records reach the metrics files on the process's
    // metrics queue: they are all written before the root goes, or a late
    // one would make its folders anew and leave them behind.
    void TearDown() override {
        handler.reset();
        EXPECT_TRUE(util::waitForQueuedMetrics(port::testing::scaled(port::testing::kDefaultWait)));
    }

    port::testing::TempRoot root{"rth"};
    port::testing::LogCapture log;
    std::shared_ptr<util::ManualTaskClock> clock = std::make_shared<util::ManualTaskClock>();
    std::shared_ptr<Restarts> restarts = std::make_shared<Restarts>();
    std::shared_ptr<RemoteTransferHandler> handler = RemoteTransferHandler::create(restarts, clock);
};

TEST_F(RemoteTransferHandlerTest, OnlyATransferCredentialMessageCounts) {
    EXPECT_FALSE(RemoteTransferHandler::create(nullptr));
    EXPECT_TRUE(log.containsAll({"createFailed", "nullInteractionManager"}));
    script("0");
    for (const auto& record : {accountEvent("CRED", 0), accountEvent("CREDENTIAL", 1), accountEvent("CRE", 1),
                               accountEvent(std::string(300, 'C'), 1)}) {
        handler->onRuvoAccountEventReceived(record.data());
    }
    EXPECT_EQ(log.count("RUVO message not a transfer CRED, ignoring"), 4u);
    EXPECT_TRUE(restarts->get().empty());
}

// Two failures, then the take-over: the database emptied, the volumes
// reset, the reboot asked.
TEST_F(RemoteTransferHandlerTest, ATransferRetriesThenRestartsTheDevice) {
    ASSERT_TRUE(util::FileUtil::makeDirectory(database() + "/inner", 0755));
    std::ofstream(database() + "/inner/resource.db") << "x";
    script("-5,-6,0");
    deliver(accountEvent("CRED", 1), 2);
    EXPECT_TRUE(log.contains("Transfer succeeded"));
    EXPECT_FALSE(util::FileUtil::exists(database()));
    EXPECT_EQ(restarts->get(), (std::vector<std::string>{"restoreVolume 00", "reboot"}));
}

TEST_F(RemoteTransferHandlerTest, ThreeFailuresChangeNothing) {
    ASSERT_TRUE(util::FileUtil::makeDirectory(database(), 0755));
    script("-5");
    deliver(accountEvent("CRED", 1), 3);
    EXPECT_TRUE(log.contains("getTransferredDeviceCredentials failed after 3attempts"));
    EXPECT_TRUE(util::FileUtil::exists(database()));
    EXPECT_TRUE(restarts->get().empty());
}

class Heard : public RegistrationStatusObserverInterface {
public:
    void onRegistrationStatusChanged(RegistrationStatus status) override {
        std::lock_guard<std::mutex> lock(mutex);
        statuses.push_back(int(status));
    }
    std::vector<int> heard() {
        std::lock_guard<std::mutex> lock(mutex);
        return statuses;
    }

private:
    std::mutex mutex;
    std::vector<int> statuses;
};

class RegistrationStatusMonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(service.waitFor("READY"), "READY");
        mipc = util::MipcWrapper::create("com.corvane.vantor");
        ASSERT_TRUE(mipc);
    }
    // The registration event with its code's four little-endian bytes
    // (and one more byte, which is not read).
    void publish(const std::string& params) {
        ASSERT_TRUE(service.send("event UJO_QZP_EVENTS " + params));
        ASSERT_EQ(service.waitFor("SENT"), "SENT 1");
    }

    port::testing::TempRoot root{"rsm"};
    port::testing::LogCapture log;
    ProgramSession service{UX_PEER, {"mipc", "com.kiln42.qzp.event"}};
    std::shared_ptr<util::MipcWrapper> mipc;
};

TEST_F(RegistrationStatusMonitorTest, RegisterAndDeregisterCodesReachEveryObserver) {
    EXPECT_FALSE(RegistrationStatusMonitor::create(nullptr));
    EXPECT_TRUE(log.contains("mipcw is nullptr"));
    auto monitor = RegistrationStatusMonitor::create(mipc);
    ASSERT_TRUE(monitor);
    auto first = std::make_shared<Heard>();
    auto second = std::make_shared<Heard>();
    auto never = std::make_shared<Heard>();
    monitor->addObserver(first);
    monitor->addObserver(first);
    monitor->addObserver(second);
    monitor->removeObserver(never);
    monitor->addObserver(nullptr);
    EXPECT_TRUE(log.containsAll({"addObserverFailed", "nullObserver"}));

    publish("b:01000000");
    publish("b:030000");  // code 3: nobody
    publish("b:020000");  // too short: dropped
    publish("i:2");       // not a byte array: dropped
    publish("b:02000000ff");
    const std::vector<int> expected = {int(RegistrationStatus::REGISTERED), int(RegistrationStatus::UNREGISTERED)};
    EXPECT_TRUE(eventually([&] { return second->heard().size() == 2; }));
    EXPECT_EQ(first->heard(), expected);
    EXPECT_EQ(second->heard(), expected);
    monitor->removeObserver(second);
    publish("b:01000000");
    EXPECT_TRUE(eventually([&] { return first->heard().size() == 3; }));
    EXPECT_EQ(second->heard(), expected);
    EXPECT_TRUE(never->heard().empty());
}

}  // namespace
}  // namespace vantorApp
}  // namespace corvane
