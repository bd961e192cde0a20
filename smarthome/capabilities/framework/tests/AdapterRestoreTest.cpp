// Restart: the stored devices read back and handed to the adapter in
// batches of 20, each bounded by 10000 ms, "adapterRestoreComplete" 60000
// ms after the last; a device restored with its endpoint health.
#include <gtest/gtest.h>

#include "AdapterFixture.h"

namespace smarthome {
namespace {

using captest::AdapterTest;
using captest::DeviceKind;
using captest::Unpublished;
using port::testing::eventually;
using Instance = AdapterCapabilityInstance;

std::string labelOf(int index) {
    char text[16];
    std::snprintf(text, sizeof(text), "label-%02d", index);
    return text;
}

class AdapterRestoreTest : public AdapterTest {
protected:
    void SetUp() override {
        AdapterTest::SetUp();
        DeviceKind basicOnly;
        basicOnly.power = false;
        basicOnly.health = false;
        adapter_->setDefaultKind(basicOnly);
    }
    // `count` stored devices, each with only a basic capability.
    void storeDevices(int count) {
        std::string sql = "INSERT INTO CAP_ADAPTER (ContainerLabel, CapabilityInstances, CapabilityInstanceIds) VALUES ";
        for (int index = 0; index < count; ++index) {
            sql += std::string(index == 0 ? "" : ",") + "('" + labelOf(index) + "','BasicCapability','')";
        }
        writeRows(sql + ";");
    }
    // Lets every device of the batch being restored publish, then the
    // readiness delay pass; true once `total` devices were restored. The
    // clock moves 2000 ms each time a readiness waits on it (a second time
    // when one was queued after the first move), never for restorations
    // that are only slow to show: every later delay then counts from the
    // batch's real end, however busy the machine is.
    bool readyRestored(size_t total, size_t published, int64_t* moved = nullptr) {
        if (!eventually([&] { return log_.count("publishCapabilitiesSuccess") >= published; })) return false;
        constexpr int kMaxMoves = 4;
        for (int move = 0; move <= kMaxMoves; ++move) {
            bool restored = false;
            if (!eventually([&] {
                    settleAll();
                    restored = eventCount("deviceRestored") >= total;
                    return restored || hasQueued(Instance::kMsgDevicePairedReady);
                })) {
                return false;
            }
            if (restored) return true;
            if (move == kMaxMoves) break;
            advance(Instance::PAIRED_READY_DELAY_MS);
            if (moved != nullptr) {
                *moved += Instance::PAIRED_READY_DELAY_MS;
            }
        }
        return false;
    }
};

TEST_F(AdapterRestoreTest, FortyFiveStoredDevicesComeBackInBatchesOfTwentyTwentyAndFive) {
    storeDevices(45);
    // A row whose lists differ is skipped and does not count.
    writeRows("INSERT INTO CAP_ADAPTER (ContainerLabel, CapabilityInstances, CapabilityInstanceIds) "
              "VALUES ('broken','BasicCapability,ConnCapability','');");
    start();
    ASSERT_TRUE(eventually([&] { return adapter_->restores.size() == 1; }));
    EXPECT_TRUE(log_.contains("handleInit:error=UnableToRestoreDevice,reason=Instances/InstanceIdsMismatch"));
    EXPECT_TRUE(log_.contains("numInstances=2,numInstanceIds=1"));
    EXPECT_TRUE(log_.contains("createRestoreBatches:event=batchesCreated, batchesCount=3"));
    ASSERT_TRUE(readyRestored(20, 20));
    ASSERT_TRUE(eventually([&] { return adapter_->restores.size() == 2; }));
    ASSERT_TRUE(readyRestored(40, 40));
    ASSERT_TRUE(eventually([&] { return adapter_->restores.size() == 3; }));
    ASSERT_TRUE(readyRestored(45, 45));
    EXPECT_EQ(adapter_->restores.entries(), (std::vector<std::string>{"20:label-00", "20:label-20", "5:label-40"}));
    EXPECT_EQ(eventCount("deviceRestored", "broken"), 0u);
    EXPECT_EQ(eventCount("devicePaired"), 0u);
    EXPECT_TRUE(log_.contains("reason=noMoreBatchesToRestore"));
    EXPECT_FALSE(log_.contains("currentExpiredBatch"));
    ASSERT_TRUE(waitForState(".paired | length", "45"));
    EXPECT_EQ(captest::jq(".discovered", publishedState()), "[]\n");

    // "adapterRestoreComplete" a minute after the last batch ended.
    advance(Instance::RESTORE_COMPLETE_DELAY_MS - 1);
    cloud_->settle();
    EXPECT_EQ(eventCount("adapterRestoreComplete"), 0u);
    advance(1);
    EXPECT_TRUE(waitForEvent("adapterRestoreComplete", R"({"label":"PROT_WIFI"})"));
}

TEST_F(AdapterRestoreTest, ABatchWithADeviceThatNeverReportsExpiresAfterTenSecondsAndTheNextOneStarts) {
    storeDevices(25);
    adapter_->silence(labelOf(7));
    start();
    ASSERT_TRUE(eventually([&] { return adapter_->restores.size() == 1; }));
    int64_t moved = 0;
    ASSERT_TRUE(readyRestored(19, 19, &moved));
    settleAll();
    EXPECT_EQ(adapter_->restores.size(), 1u) << "the first batch waits for its last device";
    advance(Instance::RESTORE_BATCH_TIMEOUT_MS - moved - 1);
    EXPECT_FALSE(log_.contains("currentExpiredBatch"));
    advance(1);
    ASSERT_TRUE(log_.waitFor("handleBatchTimeout:action=restoreNextBatch, currentExpiredBatch=1"));
    ASSERT_TRUE(eventually([&] { return adapter_->restores.size() == 2; }));
    EXPECT_EQ(adapter_->restores.last(), "5:label-20");
    ASSERT_TRUE(readyRestored(24, 24));
    EXPECT_EQ(eventCount("deviceRestored", labelOf(7)), 0u);
}

TEST_F(AdapterRestoreTest, NoStoredDeviceRestoresNothingAndCompletesAMinuteLater) {
    start();
    ASSERT_TRUE(eventually([&] { return adapter_->restores.size() == 1; }));
    EXPECT_EQ(adapter_->restores.last(), "0");
    advance(Instance::RESTORE_COMPLETE_DELAY_MS - 1);
    cloud_->settle();
    EXPECT_EQ(eventCount("adapterRestoreComplete"), 0u);
    advance(1);
    EXPECT_TRUE(waitForEvent("adapterRestoreComplete"));
}

TEST_F(AdapterRestoreTest, APairedDeviceComesBackAfterARestartWithItsStoredListAndItsEndpointHealth) {
    adapter_->setDefaultKind(DeviceKind());
    start();
    pairDevice("lamp-1");
    const std::string row = adapterRows();
    stop();
    log_.clear();
    start();
    ASSERT_TRUE(eventually([&] { return adapter_->restores.last() == "1:lamp-1"; }));
    ASSERT_TRUE(eventually([&] {
        return adapter_->calls.last() ==
               "createCapabilities:lamp-1:BasicCapability/,PowerControllerCapability/,ConnCapability/,"
               "ReachableConnCapability/,EndpointHealth/";
    })) << adapter_->calls.last();
    ASSERT_TRUE(readyRestored(1, 1));
    EXPECT_TRUE(log_.contains("restoreEndpointHealth:event=RestoringEPH"));
    EXPECT_FALSE(log_.contains("EPHIsSupported"));
    EXPECT_EQ(eventCount("devicePaired"), 1u) << "paired once, before the restart";
    EXPECT_EQ(captest::metricCount("DeviceProvisioned"), 1);
    EXPECT_EQ(adapterRows(), row);
    EXPECT_TRUE(waitForState(".paired", R"(["lamp-1"])"));
}

TEST_F(AdapterRestoreTest, ADeviceUpdatedBeforeItsRestoreIsReadyIsAnnouncedRestoredThenUpdated) {
    storeDevices(1);
    start();
    const std::string label = labelOf(0);
    ASSERT_TRUE(log_.waitFor("onResolve:publishCapabilitiesSuccess"));
    ASSERT_TRUE(eventually([&] {
        settleAll();
        return hasQueued(Instance::kMsgDevicePairedReady);
    }));
    const auto device = adapter_->deviceOf(label);
    ASSERT_TRUE(device);
    CapabilityList updated = device->getCapabilities();
    updated.push_back(std::make_shared<Unpublished>(Capability::Name::ColorControllerCapability));
    adapter_->callback()->notifyCapabilitiesUpdated(device, updated);
    ASSERT_TRUE(log_.waitFor("handleDeviceCapabilitiesCreated:OrlinOrBasicCapabilitiesUpdated"));
    settleAll();
    advance(Instance::PAIRED_READY_DELAY_MS);
    ASSERT_TRUE(waitForEvent("deviceUpdated", label));
    EXPECT_EQ(eventNames(), (std::vector<std::string>{"deviceRestored", "deviceUpdated"}));
}

}  // namespace
}  // namespace smarthome
