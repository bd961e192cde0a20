#include <gtest/gtest.h>

#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"
#include "talkd/CommsPowerResourceWrapper.h"
#include "talkutil/Logger.h"

using commsPackage::CommsPowerResourceWrapper;
using port::testing::LogCapture;

namespace {

class PowerResourceWrapperTest : public port::testing::PortRootTest {
protected:
    void SetUp() override {
        PortRootTest::SetUp();
        commsPackage::Logger::setLogger(commsPackage::LoggerProvider::getLogger());
    }
};

TEST_F(PowerResourceWrapperTest, TimedLocksAreNotCounted) {
    LogCapture log;
    CommsPowerResourceWrapper wrapper;
    ASSERT_TRUE(wrapper.createPowerResourceHandle());
    wrapper.acquireWakeLock("CommsVipcServiceManager", 120000);
    EXPECT_EQ(wrapper.untimedCount(), 0u);
    EXPECT_TRUE(log.contains("Comms Component CommsVipcServiceManager requested to acquire wake lock with "
                             "timeoutInMilliSeconds: 120000"));
    EXPECT_TRUE(log.contains("Wake Lock acquired. component: TalkDaemonService refCount: 0"));
    wrapper.acquireWakeLock("", 0);
    EXPECT_TRUE(log.contains("Comms Component  requested to acquire wake lock"));
    EXPECT_EQ(wrapper.untimedCount(), 1u);
    wrapper.closePowerResourceHandle();
}

TEST_F(PowerResourceWrapperTest, UntimedLocksAreCountedDownToNothing) {
    LogCapture log;
    CommsPowerResourceWrapper wrapper;
    ASSERT_TRUE(wrapper.createPowerResourceHandle());
    wrapper.acquireWakeLock("a", 0);
    EXPECT_EQ(wrapper.untimedCount(), 1u);
    wrapper.acquireWakeLock("a", 0);
    EXPECT_EQ(wrapper.untimedCount(), 2u);
    wrapper.releaseWakeLock("a");
    EXPECT_EQ(wrapper.untimedCount(), 1u);
    wrapper.releaseWakeLock("a");
    EXPECT_EQ(wrapper.untimedCount(), 0u);
    EXPECT_TRUE(log.contains("Wake Lock released. component: TalkDaemonService refCount: 0"));
    wrapper.releaseWakeLock("a");
    EXPECT_TRUE(log.contains("Wake Lock is already released. component: TalkDaemonService"));
    EXPECT_EQ(wrapper.untimedCount(), 0u);
    wrapper.closePowerResourceHandle();
}

TEST_F(PowerResourceWrapperTest, AcquiringAfterCloseOpensTheResourceAgain) {
    LogCapture log;
    CommsPowerResourceWrapper wrapper;
    wrapper.closePowerResourceHandle();
    wrapper.releaseWakeLock("a");
    EXPECT_TRUE(log.contains("Power Resource Handle is already closed. component: TalkDaemonService"));
    wrapper.acquireWakeLock("a", 0);
    EXPECT_EQ(log.count("createPowerResourceHandle"), 1u);
    EXPECT_EQ(wrapper.untimedCount(), 1u);
    wrapper.closePowerResourceHandle();
}

}  // namespace
