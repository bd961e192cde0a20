/*
 * Builds a capability whose state is a single on/off value and which is told apart from others of
 * its kind by an instance name. The constructor gathers the shared properties through
 * toggleProperties, hands them to the stateful base class with a fresh State, and then binds
 * directive names to methods of the action interface. When the state is published, State::addValue
 * turns the boolean into text. The instance name goes both into the properties and to the base
 * class, and getInstanceId reads it back from the properties.
 */
#include "traitkit/ToggleControllerCapabilityInstance.h"

#include "traitkit/CapabilitySchemas.h"

namespace smarthome {

namespace {

// Translates the enum arguments into the flags the properties object takes: a flag is true for
// exactly one enumerator, PROACTIVELY_REPORTED, RETRIEVABLE or NON_CONTROLLABLE, and false for any
// other value.
std::shared_ptr<CommonCapabilityProperties> toggleProperties(const std::string& instanceName,
                                                             const PrimitiveInfo& primitive, Reporting reporting,
                                                             Retrievability retrievability) {
    return std::make_shared<OrlinCapabilityCommonProperties>(
        OrlinCapabilityCommonProperties::TYPE_ORLIN_INTERFACE, OrlinCapabilityCommonProperties::ORLIN_TOGGLE_CONTROLLER,
        OrlinCapabilityCommonProperties::ORLIN_VERSION_3,
        CommonCapabilityProperties::Names{ToggleControllerCapabilityInstance::kStateName},
        reporting == Reporting::PROACTIVELY_REPORTED, retrievability == Retrievability::RETRIEVABLE,
        primitive.nonControllability == NonControllability::NON_CONTROLLABLE, instanceName, primitive.configuration,
        primitive.capabilityResources, primitive.semantics);
}

}  // namespace

const CapInfo ToggleControllerCapabilityInstance::kCapInfo =
    CapabilitySchemas::capInfo(CapabilitySchemas::Instance::ToggleController);
const std::string ToggleControllerCapabilityInstance::kSchema =
    CapabilitySchemas::capInfo(CapabilitySchemas::Instance::ToggleController).schema.getSOS();

// Adds only the "value" member; true becomes "ON" and false "OFF".
void ToggleControllerCapabilityInstance::State::addValue(pallox::outreach::ObjectDictionary& entry) const {
    auto& allocator = entry.getAllocator();
    entry.getJSONValue().AddMember("value", jsonString(getValue() ? "ON" : "OFF", allocator), allocator);
}

ToggleControllerCapabilityInstance::ToggleControllerCapabilityInstance(
    const std::shared_ptr<pallox::outreach::api::ILeaf>& leaf,
    const std::shared_ptr<IToggleControllerCapabilityAction>& action, const std::string& label,
    Capability::Protocol protocol, const std::shared_ptr<Looper>& looper, const std::string& instanceName,
    const PrimitiveInfo& primitiveInfo, Reporting reporting, Retrievability retrievability, RestoreState restoreState)
        : StatefulCapabilityInstance(leaf, action,
                                     CapabilitySchemas::capInfo(CapabilitySchemas::Instance::ToggleController), label,
                                     protocol, looper,
                                     toggleProperties(instanceName, primitiveInfo, reporting, retrievability),
                                     std::make_shared<State>(), restoreState, instanceName) {
    // The strings are the request names as they arrive, so a changed spelling would leave that
    // request without its handler.
    addTemplateAction("TurnOn", &IToggleControllerCapabilityAction::turnOn);
    addTemplateAction("TurnOff", &IToggleControllerCapabilityAction::turnOff);
    addTemplateAction("ReportState", &ICapabilityAction::reportState);
}

// Without a properties object the result is an empty string, so the pointer is tested before it is
// used.
std::string ToggleControllerCapabilityInstance::getInstanceId() const {
    return getCapProperties() ? getCapProperties()->getInstance() : std::string();
}

}  // namespace smarthome
