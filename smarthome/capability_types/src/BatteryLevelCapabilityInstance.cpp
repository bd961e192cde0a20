#include "traitkit/BatteryLevelCapabilityInstance.h"

#include "traitkit/CapabilitySchemas.h"

namespace smarthome {

namespace {

std::shared_ptr<CommonCapabilityProperties> levelProperties(Reporting reporting, Retrievability retrievability) {
    return std::make_shared<OrlinCapabilityCommonProperties>(
        OrlinCapabilityCommonProperties::TYPE_ORLIN_INTERFACE, OrlinCapabilityCommonProperties::ORLIN_BATTERY_LEVEL_SENSOR,
        OrlinCapabilityCommonProperties::ORLIN_VERSION_3,
        CommonCapabilityProperties::Names{BatteryLevelCapabilityInstance::kStateName},
        reporting == Reporting::PROACTIVELY_REPORTED, retrievability == Retrievability::RETRIEVABLE);
}

}  // namespace

const CapInfo BatteryLevelCapabilityInstance::kCapInfo =
    CapabilitySchemas::capInfo(CapabilitySchemas::Instance::BatteryLevel);
const std::string BatteryLevelCapabilityInstance::kSchema =
    CapabilitySchemas::capInfo(CapabilitySchemas::Instance::BatteryLevel).schema.getSOS();

BatteryLevelCapabilityInstance::BatteryLevelCapabilityInstance(
    const std::shared_ptr<pallox::outreach::api::ILeaf>& leaf,
    const std::shared_ptr<IBatteryLevelCapabilityAction>& action, const std::string& name,
    Capability::Protocol protocol, const std::shared_ptr<Looper>& looper, Reporting reporting,
    Retrievability retrievability, RestoreState restoreState)
        : StatefulCapabilityInstance(leaf, action, CapabilitySchemas::capInfo(CapabilitySchemas::Instance::BatteryLevel),
                                     name, protocol, looper, levelProperties(reporting, retrievability),
                                     std::make_shared<TemplateState<int>>(kStateName, kDefaultLevel), restoreState, "") {
    addTemplateAction("ReportState", &ICapabilityAction::reportState);
}

}  // namespace smarthome
