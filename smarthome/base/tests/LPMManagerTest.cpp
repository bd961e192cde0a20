#include "hearthbase/LPMManager.h"

#include <gtest/gtest.h>
#include <mipc.h>
#include <pwrsvc.h>
#include <unistd.h>

#include "hearthbase/MipcWrapper.h"
#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"

namespace smarthome {
namespace {

using namespace std::chrono_literals;
using port::testing::eventually;
using port::testing::LogCapture;

// Serves the voice client's treatment property from another process.
int serveTreatment(int value) {
    MipcHandleStruct* handle = MipcOpen(WakeLockInterface::TREATMENT_SERVICE);
    if (handle == nullptr) return 1;
    static int served;
    served = value;
    auto getter = [](MipcHandleStruct*, const char*, int* out, void*) {
        *out = served;
        return 0;
    };
    if (MipcRegisterIntProperty(handle, WakeLockInterface::TREATMENT_PROPERTY, getter, nullptr, nullptr) != 0) {
        return 2;
    }
    pause();
    return 0;
}

class LPMManagerTest : public port::testing::PortRootTest {};

// Fails the child with the line of the first check that does not hold.
#define CHILD_CHECK(condition) \
    if (!(condition)) return __LINE__

// The managers and their IPC handle live until the process ends, past the
// private bus; the scenario runs in a child that ends before the bus does.
int lpmScenario() {
    port::testing::Child peer([] { return serveTreatment(2); });
    LogCapture capture;
    auto manager = LPMManager::getInstance("pairing");
    CHILD_CHECK(LPMManager::getInstance("pairing") == manager);
    CHILD_CHECK(capture.count("getInstance:Creating LPMManager, Tag=pairing") == 1u);
    CHILD_CHECK(eventually([&] { return manager->getLPMTreatmentType() == 2; }));

    const int before = pwr_port_process_refcount();
    manager->releaseWakeLockAfter(300ms);
    manager->acquireWakeLockFor(10s);
    CHILD_CHECK(pwr_port_process_refcount() == before + 1);
    // The queued release is not cancelled by the later acquisition.
    CHILD_CHECK(eventually([&] { return pwr_port_process_refcount() == before; }, 3s));
    CHILD_CHECK(capture.contains("handleMessage:Delayed Releasing Wakelock, tag=pairing"));

    manager->acquireWakeLock();
    CHILD_CHECK(pwr_port_process_refcount() == before + 1);
    manager->releaseWakeLock();
    CHILD_CHECK(pwr_port_process_refcount() == before);
    CHILD_CHECK(manager->timeSinceLastResumeMSFullLPM() > 0);

    manager->handleMessage(std::make_unique<Message>(7));
    CHILD_CHECK(capture.contains("handleMessage:unhandledEvent=7, tag=pairing", 4));

    // A second tag shares the IPC handle: the treatment is still readable.
    auto other = LPMManager::getInstance("firmware");
    CHILD_CHECK(other != manager);
    CHILD_CHECK(other->getLPMTreatmentType() == 2);
    CHILD_CHECK(manager->getLPMTreatmentType() == 2);
    peer.kill();
    capture.clear();
    CHILD_CHECK(manager->getLPMTreatmentType() == -1);
    CHILD_CHECK(capture.contains("getLPMTreatmentType:reason=readIntPropertyFailed, status="));
    return 0;
}

TEST_F(LPMManagerTest, OneManagerPerTagAndDelayedReleasesRunWhenDue) {
    port::testing::Child scenario(lpmScenario);
    EXPECT_EQ(scenario.wait(std::chrono::seconds(20)), 0) << "failed check at line " << scenario.wait();
}

TEST(MipcWrapper, CreateRefusesATakenNameAndDefaultOwnsNothing) {
    auto first = MipcWrapper::create("com.kiln42.test.wrapper");
    ASSERT_TRUE(first);
    EXPECT_FALSE(MipcWrapper::create("com.kiln42.test.wrapper"));
    MipcWrapper empty;
    EXPECT_EQ(empty.getHandle(), nullptr);
    int value = 0;
    EXPECT_EQ(empty.readIntProperty("com.kiln42.test.wrapper", "x", &value), mipcErrInvalidHandle);
}

}  // namespace
}  // namespace smarthome
