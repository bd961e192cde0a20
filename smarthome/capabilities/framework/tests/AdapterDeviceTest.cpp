// The pairable device on the bus under its adapter: publication once per
// availability, capabilities without an object left out, the container
// deleted by the bus closing the device, and a device whose capabilities
// change announced as updated.
#include <gtest/gtest.h>

#include "AdapterFixture.h"

namespace smarthome {
namespace {

using captest::AdapterTest;
using captest::Unpublished;
using port::testing::eventually;
using Instance = AdapterCapabilityInstance;
namespace bus = pallox::outreach;

class AdapterDeviceTest : public AdapterTest {
protected:
    std::shared_ptr<bus::api::ContainerSubscription> cloudContainer(const std::string& label, size_t objects) {
        std::shared_ptr<bus::api::ContainerSubscription> container;
        EXPECT_TRUE(eventually([&] {
            container = containerSubscriptions_->getContainerSubscriptionByLabel(label);
            return container && container->getCapabilities().size() == objects;
        })) << label;
        return container;
    }
};

TEST_F(AdapterDeviceTest, ASecondAvailabilityPublishesNothingMore) {
    start();
    pairDevice("lamp-1");
    const auto device = adapter_->deviceOf("lamp-1");
    ASSERT_TRUE(device && device->getContainerSubscription());
    EXPECT_EQ(log_.count("publishCapabilitiesUsingContainerSubscription"), 1u);
    for (const auto& weak : device->getContainerSubscription()->getSubscriptionListeners()) {
        if (const auto listener = weak.lock()) {
            listener->onAvailable();
        }
    }
    settleAll();
    EXPECT_EQ(log_.count("publishCapabilitiesUsingContainerSubscription"), 1u);
    EXPECT_EQ(log_.count("onAvailable:publishingCapabilities"), 1u);
}

TEST_F(AdapterDeviceTest, ACapabilityWithoutAnObjectIsSkippedAndTheRestPublished) {
    start();
    auto device = std::make_shared<PairableDevice>("bare-1");
    device->setProtocol(Capability::PROT_WIFI);
    auto basic = std::make_shared<BasicCapabilityInstance>(
        adapterLeaf_, device, adapter_->deviceSide, "Bare", BasicCapability::Categories{},
        BasicCapability::SoftwareVersion{}, BasicCapability::Property("LIGHT", "Acme", "bare", {}), looper_);
    ASSERT_TRUE(device->setCapabilities({std::make_shared<Unpublished>(Capability::Name::PowerControllerCapability), basic}));
    device->publishCapabilitiesForExistingContainer(*instance_);
    EXPECT_EQ(log_.count("publishCapabilitiesForExistingContainer:reason=ContainerNotAvailable"), 1u);

    device->createContainerAndPublishCapabilities(adapterLeaf_, *instance_);
    const auto container = cloudContainer("bare-1", 1);
    ASSERT_TRUE(container);
    EXPECT_EQ(EndpointHealthCapabilityImpl::getNamespace(container->getCapabilities().front()), "BasicCapability");
    EXPECT_TRUE(log_.waitFor(
        "publishCapabilities:event=SkipCapability(PowerControllerCapability)FromPublishing, reason=NullObjectInstance"));
    // Answered: the adapter hears of it, but knows no such device.
    ASSERT_TRUE(log_.waitFor("onResolve:publishCapabilitiesSuccess"));
    ASSERT_TRUE(eventually([&] {
        looper_->flush();
        return hasQueued(Instance::kMsgDevicePairedReady);
    }));
    advance(Instance::PAIRED_READY_DELAY_MS);
    EXPECT_TRUE(log_.waitFor("handleDevicePairedReady:event=IgnorehandleDevicePairedReady"));
    device->close(Capability::CLOSE_REASON_ADAPTER_CLOSED);
    looper_->flush();
}

TEST_F(AdapterDeviceTest, TheContainerDeletedOnTheBusClosesEveryCapabilityAndFreesTheDevice) {
    start();
    pairDevice("lamp-1");
    const auto device = adapter_->deviceOf("lamp-1");
    ASSERT_TRUE(device);
    ASSERT_EQ(device->getCapabilities().size(), 5u);
    log_.clear();
    device->deleteContainer();
    ASSERT_TRUE(log_.waitFor("onDeleted:createContainerAndPublishCapabilities:onDeleted,event=ContainerDeleted,"
                             "action=closeCapabilities"));
    EXPECT_TRUE(log_.waitFor("deleteContainer,event=containerDeletetionSuccess"));
    EXPECT_TRUE(eventually([&] {
        return log_.count("handleClose:event=ClosingInstance,reason=CLOSE_REASON_CAPABILITY_DELETED") == 5;
    })) << log_.dump();
    // The bus thread closes the device: its list, endpoint health and flags
    // go in that order, after the closes were posted.
    EXPECT_TRUE(eventually([&] { return !device->getEndpointHealth(); }));
    const auto fresh = std::make_shared<Unpublished>(Capability::Name::BasicCapability);
    EXPECT_TRUE(eventually([&] { return device->setCapabilities({fresh}); })) << "free to take capabilities again";
    EXPECT_EQ(device->getCapabilities().size(), 1u);
}

TEST_F(AdapterDeviceTest, ADeviceGivenAnAssistantFacingCapabilityIsRepublishedAndAnnouncedAsUpdated) {
    start();
    pairDevice("lamp-1");
    const auto device = adapter_->deviceOf("lamp-1");
    ASSERT_TRUE(device);
    CapabilityList updated = device->getCapabilities();
    updated.push_back(std::make_shared<Unpublished>(Capability::Name::ColorControllerCapability));
    log_.clear();
    adapter_->callback()->notifyCapabilitiesUpdated(device, updated);
    ASSERT_TRUE(log_.waitFor("handleDeviceCapabilitiesCreated:OrlinOrBasicCapabilitiesUpdated"));
    EXPECT_TRUE(log_.contains("checkIfCapabilitiesUpdated:addedCap=ColorControllerCapability"));
    EXPECT_TRUE(log_.contains("handleDeviceCapabilitiesCreated:event=EPHSupportedAndCapsUpdated,action=Ignore"));
    ASSERT_TRUE(eventually([&] {
        settleAll();
        return hasQueued(Instance::kMsgDevicePairedReady);
    }));
    advance(Instance::PAIRED_READY_DELAY_MS);
    ASSERT_TRUE(waitForEvent("deviceUpdated", "lamp-1"));
    EXPECT_EQ(eventCount("devicePaired"), 1u);
    EXPECT_EQ(adapterRows(),
              "lamp-1|BasicCapability,PowerControllerCapability,ConnCapability,ReachableConnCapability,EndpointHealth,"
              "ColorControllerCapability|,,,,,\n");
}

}  // namespace
}  // namespace smarthome
