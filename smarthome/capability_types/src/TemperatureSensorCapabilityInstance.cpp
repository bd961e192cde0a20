#include "traitkit/TemperatureSensorCapabilityInstance.h"

#include "traitkit/CapabilitySchemas.h"

namespace smarthome {

namespace {

std::shared_ptr<CommonCapabilityProperties> sensorProperties(Reporting reporting, Retrievability retrievability) {
    return std::make_shared<OrlinCapabilityCommonProperties>(
        OrlinCapabilityCommonProperties::TYPE_ORLIN_INTERFACE, OrlinCapabilityCommonProperties::ORLIN_TEMPERATURE_SENSOR,
        OrlinCapabilityCommonProperties::ORLIN_VERSION_3,
        CommonCapabilityProperties::Names{TemperatureSensorCapabilityInstance::kStateName},
        reporting == Reporting::PROACTIVELY_REPORTED, retrievability == Retrievability::RETRIEVABLE);
}

}  // namespace

const CapInfo TemperatureSensorCapabilityInstance::kCapInfo =
    CapabilitySchemas::capInfo(CapabilitySchemas::Instance::TemperatureSensor);
const std::string TemperatureSensorCapabilityInstance::kSchema =
    CapabilitySchemas::capInfo(CapabilitySchemas::Instance::TemperatureSensor).schema.getSOS();

TemperatureSensorCapabilityInstance::TemperatureSensorCapabilityInstance(
    const std::shared_ptr<pallox::outreach::api::ILeaf>& leaf,
    const std::shared_ptr<ITemperatureSensorCapabilityAction>& action, const std::string& name,
    Capability::Protocol protocol, const std::shared_ptr<Looper>& looper, Reporting reporting,
    Retrievability retrievability, RestoreState restoreState)
        : StatefulCapabilityInstance(leaf, action,
                                     CapabilitySchemas::capInfo(CapabilitySchemas::Instance::TemperatureSensor), name,
                                     protocol, looper, sensorProperties(reporting, retrievability),
                                     std::make_shared<TemperatureState<Temperature>>(kStateName), restoreState, "") {
    addTemplateAction("ReportState", &ICapabilityAction::reportState);
}

}  // namespace smarthome
