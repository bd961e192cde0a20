// Restart: the stored devices read back and handed to the adapter in
// batches of 20, each bounded by 10000 ms, "adapterRestoreComplete" 60000
// ms after the last; a device restored with its endpoint health.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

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
    // Lets every device of `labels` publish and wait out its readiness delay
    // on the clock; true once the cloud heard each one restored, once. The
    // clock moves once, when every one of them waits on it: moved before, it
    // would leave the slower ones waiting; moved for the next batch's
    // readiness, it would count against that batch.
    bool readyRestored(const std::vector<std::string>& labels) {
        const auto every = [&labels](const std::function<bool(const std::string&)>& holds) {
            return std::all_of(labels.begin(), labels.end(), holds);
        };
        if (!eventually([&] { return every([&](const std::string& label) { return readinessQueued(label); }); },
                        kBatchWait)) {
            return false;
        }
        advance(Instance::PAIRED_READY_DELAY_MS);
        return eventually(
            [&] {
                return every([&](const std::string& label) {
                    return eventCount("deviceRestored", "\"" + label + "\"") == 1;
                });
            },
            kBatchWait);
    }
    // Whether the device's readiness waits on the looper's clock.
    bool readinessQueued(const std::string& label) {
        Handler& handler = instance_->getHandler();
        const EntryMatcher readiness = handler.getMatcherForMsgsWithCodeWhat(Instance::kMsgDevicePairedReady);
        return handler.getLooper()->hasMessages([&](const std::unique_ptr<MessageOrRunnable>& entry) {
            if (!readiness(entry)) {
                return false;
            }
            const auto queued = std::static_pointer_cast<const std::string>(entry->getMessage()->payload);
            return queued && *queued == label;
        });
    }

    // A batch's devices publish over the bus one after another: on a busy
    // machine that takes seconds.
    static constexpr std::chrono::milliseconds kBatchWait{30000};
};

// The labels from `first` to before `end`.
std::vector<std::string> labelsOf(int first, int end) {
    std::vector<std::string> labels;
    for (int index = first; index < end; ++index) {
        labels.push_back(labelOf(index));
    }
    return labels;
}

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
    ASSERT_TRUE(readyRestored(labelsOf(0, 20)));
    ASSERT_TRUE(eventually([&] { return adapter_->restores.size() == 2; }));
    ASSERT_TRUE(readyRestored(labelsOf(20, 40)));
    ASSERT_TRUE(eventually([&] { return adapter_->restores.size() == 3; }));
    ASSERT_TRUE(readyRestored(labelsOf(40, 45)));
    EXPECT_EQ(eventCount("deviceRestored"), 45u);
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
    std::vector<std::string> answering = labelsOf(0, 20);
    answering.erase(answering.begin() + 7);
    ASSERT_TRUE(readyRestored(answering));
    settleAll();
    EXPECT_EQ(adapter_->restores.size(), 1u) << "the first batch waits for its last device";
    // The readiness delay has passed on the clock since the batch began.
    advance(Instance::RESTORE_BATCH_TIMEOUT_MS - Instance::PAIRED_READY_DELAY_MS - 1);
    EXPECT_FALSE(log_.contains("currentExpiredBatch"));
    advance(1);
    ASSERT_TRUE(log_.waitFor("handleBatchTimeout:action=restoreNextBatch, currentExpiredBatch=1"));
    ASSERT_TRUE(eventually([&] { return adapter_->restores.size() == 2; }));
    EXPECT_EQ(adapter_->restores.last(), "5:label-20");
    ASSERT_TRUE(readyRestored(labelsOf(20, 25)));
    EXPECT_EQ(eventCount("deviceRestored"), 24u);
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
    ASSERT_TRUE(readyRestored({"lamp-1"}));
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
