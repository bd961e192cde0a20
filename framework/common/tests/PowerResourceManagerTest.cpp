// The SDK power resource manager of the framework, the connection observer
// and the SDK power monitor over them, against the platform power service.
#include <gtest/gtest.h>
#include <unistd.h>

#include <clientsdk/Power.h>
#include <pwrsvc.h>
#include <ujo_log.h>

#include "port/testing/child.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"
#include "vantorcommon/PowerResourceConnectionObserver.h"
#include "vantorcommon/PowerResourceManager.h"

using corvane::vantorApp::power::PowerResourceConnectionObserver;
using corvane::vantorApp::power::PowerResourceManagerBuilder;
using orlinClientSDK::qvxCommon::sdkInterfaces::PowerResourceManagerInterface;
using orlinClientSDK::qvxCommon::utils::power::PowerMonitor;
using orlinClientSDK::qvxCommon::utils::power::WakeGuard;
using port::testing::LogCapture;
using port::testing::PortRootTest;
using port::testing::runProgram;
using Level = PowerResourceManagerInterface::PowerResourceLevel;
using Status = PowerResourceConnectionObserver::Status;
using Reason = PowerResourceConnectionObserver::ChangedReason;

namespace {

class PowerResourceManagerTest : public PortRootTest {
protected:
    // `filter` of jq over this process's power state file, as another
    // process reads it.
    std::string stateFile(const std::string& filter) {
        const std::string path = root_ + "/data/power/" + std::to_string(getpid()) + ".json";
        const auto result = runProgram("/usr/bin/jq", {"-c", filter, path}, "", true);
        EXPECT_EQ(result.code, 0) << result.output;
        std::string output = result.output;
        if (!output.empty() && output.back() == '\n') output.pop_back();
        return output;
    }
};

TEST_F(PowerResourceManagerTest, ResourcesAppearInTheStateFileUnderTheBuildersName) {
    auto manager = PowerResourceManagerBuilder::build("VantorApp");
    ASSERT_TRUE(manager);
    EXPECT_FALSE(PowerResourceManagerBuilder("").build());
    EXPECT_TRUE(PowerResourceManagerBuilder("Cued").build());

    auto speech = manager->create("speech", true, Level::STANDBY_MED);
    auto high = manager->create("high", false, static_cast<Level>(9));
    ASSERT_TRUE(speech);
    ASSERT_TRUE(high);
    EXPECT_EQ(speech->getResourceId(), "speech");
    ASSERT_TRUE(manager->acquire(speech, std::chrono::milliseconds::zero()));
    ASSERT_TRUE(manager->acquire(speech, std::chrono::milliseconds::zero()));
    ASSERT_TRUE(manager->acquire(high, std::chrono::milliseconds(60000)));
    manager->acquirePowerResource("AudioPlayer", Level::STANDBY_MED);

    const auto flagsOf = [](int type) {
        return std::to_string(corvane::util::PowerServiceApiWrapper::getPwrsvcResType(type));
    };
    EXPECT_EQ(stateFile("[.resources[]|select(.name==\"VantorApp-prm-speech\")|.untimed,.flags]"),
              "[2," + flagsOf(1) + "]");
    EXPECT_EQ(stateFile("[.resources[]|select(.name==\"VantorApp-prm-high\")|(.timed_remaining_ms|length),.flags]"),
              "[1," + flagsOf(5) + "]");
    EXPECT_EQ(stateFile("[.resources[]|select(.name==\"VantorApp-prm-AudioPlayer\")|.untimed]"), "[1]");
    EXPECT_TRUE(manager->isPowerResourceAcquired("AudioPlayer"));

    manager->releasePowerResource("AudioPlayer");
    EXPECT_TRUE(manager->release(speech));
    EXPECT_TRUE(manager->close(high));
    EXPECT_EQ(stateFile("[.resources[].name]"), "[\"VantorApp-prm-speech\"]");
    EXPECT_EQ(stateFile("[.resources[].untimed]"), "[1]");
    EXPECT_TRUE(manager->close(speech));
    EXPECT_EQ(pwr_port_process_refcount(), 0);
}

TEST_F(PowerResourceManagerTest, RefusalsAreLoggedWithFalseOrEmptyResults) {
    auto manager = PowerResourceManagerBuilder::build("trinketd");
    LogCapture log;
    auto id = manager->create("res", false, Level::STANDBY_LOW);
    ASSERT_TRUE(id);
    EXPECT_FALSE(manager->create("res", true, Level::STANDBY_LOW));
    EXPECT_TRUE(log.contains("Power resource already exists, cannot create again. resourceId=res", UJO_LOG_ERROR));

    const std::shared_ptr<PowerResourceManagerInterface::PowerResourceId> none;
    EXPECT_FALSE(manager->acquire(none, std::chrono::milliseconds::zero()));
    EXPECT_FALSE(manager->release(none));
    EXPECT_FALSE(manager->close(none));
    for (const char* verb : {"acquire.", "release.", "close."}) {
        EXPECT_TRUE(log.contains(std::string("Power resource id is nullptr, cannot ") + verb, UJO_LOG_ERROR));
    }
    const auto ghost = std::make_shared<PowerResourceManagerInterface::PowerResourceId>("ghost");
    EXPECT_FALSE(manager->acquire(ghost, std::chrono::milliseconds::zero()));
    EXPECT_FALSE(manager->release(ghost));
    EXPECT_FALSE(manager->close(ghost));
    for (const char* verb : {"acquire", "release", "close"}) {
        EXPECT_TRUE(log.contains(std::string("Power resource does not exist, cannot ") + verb + ". resourceId=ghost",
                                 UJO_LOG_ERROR));
    }

    // Release keeps the entry; close ends it and frees the id.
    EXPECT_TRUE(manager->acquire(id, std::chrono::milliseconds::zero()));
    EXPECT_TRUE(manager->release(id));
    EXPECT_TRUE(manager->acquire(id, std::chrono::milliseconds::zero()));
    EXPECT_EQ(pwr_port_process_refcount(), 1);
    EXPECT_TRUE(manager->close(id));
    EXPECT_EQ(pwr_port_process_refcount(), 0);
    EXPECT_TRUE(manager->create("res", false, Level::STANDBY_LOW));

    manager->acquirePowerResource("Speaker", Level::STANDBY_MED);
    manager->acquirePowerResource("Speaker", Level::STANDBY_MED);
    EXPECT_TRUE(log.contains("Power resource was not released. component=Speaker", UJO_LOG_WARNING));
    EXPECT_EQ(pwr_port_process_refcount(), 1);
    manager->releasePowerResource("Speaker");
    EXPECT_EQ(pwr_port_process_refcount(), 0);
    EXPECT_FALSE(manager->isPowerResourceAcquired("Speaker"));
    EXPECT_TRUE(log.contains("Power resource does not exist, cannot check if acquired. component=Speaker",
                             UJO_LOG_ERROR));
    manager->releasePowerResource("Never");
    EXPECT_TRUE(log.contains("No power resource was hold. component=Never", UJO_LOG_INFO));

    std::bitset<6> sources;
    EXPECT_EQ(manager->getTimeSinceLastResumeMS().count(), 0);
    EXPECT_EQ(manager->getTimeSinceLastPartialMS("x", sources, std::bitset<6>()).count(), 0);
}

TEST_F(PowerResourceManagerTest, PowerMonitorHandsOutResourcesOfTheActivatedManager) {
    auto monitor = PowerMonitor::getInstance();
    monitor->deactivate();
    EXPECT_FALSE(monitor->isActive());
    EXPECT_FALSE(monitor->createLocalPowerResource("early"));
    { WakeGuard nothing(nullptr); }

    monitor->activate(PowerResourceManagerBuilder::build("Stashd"));
    ASSERT_TRUE(monitor->isActive());
    auto resource = monitor->createLocalPowerResource("download", Level::STANDBY_MED);
    ASSERT_TRUE(resource);
    {
        WakeGuard outer(resource);
        WakeGuard inner(resource);
        EXPECT_EQ(pwr_port_process_refcount(), 2);
        EXPECT_EQ(stateFile("[.resources[].name]"), "[\"Stashd-prm-download\"]");
    }
    EXPECT_EQ(pwr_port_process_refcount(), 0);
    EXPECT_FALSE(resource->isAcquired());
    EXPECT_FALSE(resource->release());
    resource.reset();
    EXPECT_TRUE(monitor->createLocalPowerResource("download"));  // the old one was closed
    monitor->deactivate();
}

TEST_F(PowerResourceManagerTest, ConnectionObserverHoldsAResourceWhilePending) {
    auto observer = std::make_unique<PowerResourceConnectionObserver>();
    observer->onConnectionStatusChanged(Status::DISCONNECTED, Reason::NONE);
    EXPECT_FALSE(observer->isHolding());
    EXPECT_EQ(pwr_port_process_refcount(), 0);

    observer->onConnectionStatusChanged(Status::PENDING, Reason::NONE);
    observer->onConnectionStatusChanged(Status::PENDING, Reason::DNS_TIMEDOUT);
    EXPECT_TRUE(observer->isHolding());
    EXPECT_EQ(pwr_port_process_refcount(), 1);
    EXPECT_EQ(stateFile("[.resources[]|select(.untimed>0)|.name]"), "[\"PowerResourceConnectionObserver\"]");

    observer->onConnectionStatusChanged(Status::CONNECTED, Reason::SUCCESS);
    EXPECT_FALSE(observer->isHolding());
    EXPECT_EQ(pwr_port_process_refcount(), 0);

    observer->onConnectionStatusChanged(Status::PENDING, Reason::SERVER_SIDE_DISCONNECT);
    EXPECT_EQ(pwr_port_process_refcount(), 1);
    observer.reset();
    EXPECT_EQ(pwr_port_process_refcount(), 0);
}

}  // namespace
