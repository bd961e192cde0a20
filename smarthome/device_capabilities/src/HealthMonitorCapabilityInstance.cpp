#include "traitkit/HealthMonitorCapabilityInstance.h"

#include "traitkit/CapabilitySchemas.h"

namespace smarthome {

namespace {

CapInfo healthMonitorInfo() {
    return CapabilitySchemas::capInfo(CapabilitySchemas::Instance::HealthMonitor);
}

}  // namespace

const CapInfo HealthMonitorCapabilityInstance::kCapInfo = healthMonitorInfo();
const std::string HealthMonitorCapabilityInstance::kSchemaStr = healthMonitorInfo().schema.getSOS();

HealthMonitorCapabilityInstance::HealthMonitorCapabilityInstance(
    std::shared_ptr<pallox::outreach::api::ILeaf> leaf, std::shared_ptr<IHealthMonitorCapabilityAction> action,
    const std::string& name, Capability::Protocol protocol, std::shared_ptr<Looper> looper)
        : StatelessCapabilityInstance(healthMonitorInfo(), std::move(leaf), std::move(action), name, protocol,
                                      std::move(looper), std::make_shared<CommonCapabilityProperties>()) {
    addTemplateAction<const std::string&>(kConnectivityCheck, &IHealthMonitorCapabilityAction::connectivityCheck)
        ->setParamName(kEndpointId);
    setExtendedTimeout();
}

}  // namespace smarthome
