/*
 * Sets up a contact sensor capability that reports a detection state and takes no commands. The
 * constructor supplies schema information, properties and a default DetectionState to the stateful
 * base, which does the remaining work. DetectionState contributes only the way its value is
 * written to JSON.
 */
#include "traitkit/ContactSensorCapabilityInstance.h"

#include "traitkit/CapabilitySchemas.h"

namespace smarthome {

namespace {

// Maps the two enums to booleans by comparison, so anything but PROACTIVELY_REPORTED or
// RETRIEVABLE counts as false.
std::shared_ptr<CommonCapabilityProperties> contactProperties(Reporting reporting, Retrievability retrievability) {
    return std::make_shared<OrlinCapabilityCommonProperties>(
        OrlinCapabilityCommonProperties::TYPE_ORLIN_INTERFACE, OrlinCapabilityCommonProperties::ORLIN_CONTACT_SENSOR,
        OrlinCapabilityCommonProperties::ORLIN_VERSION_3, CommonCapabilityProperties::Names{DetectionState::kName},
        reporting == Reporting::PROACTIVELY_REPORTED, retrievability == Retrievability::RETRIEVABLE);
}

}  // namespace

// Adds to an entry that must already be a JSON object; true becomes "DETECTED" and false
// "NOT_DETECTED".
void DetectionState::addValue(pallox::outreach::ObjectDictionary& entry) const {
    auto& allocator = entry.getAllocator();
    entry.getJSONValue().AddMember("value", jsonString(getValue() ? "DETECTED" : "NOT_DETECTED", allocator), allocator);
}

// Looked up under the same ContactSensor key that the constructor uses, so the constant and the
// instances describe the same schema.
const CapInfo ContactSensorCapabilityInstance::kCapInfo =
    CapabilitySchemas::capInfo(CapabilitySchemas::Instance::ContactSensor);
const std::string ContactSensorCapabilityInstance::kSchemaStr =
    CapabilitySchemas::capInfo(CapabilitySchemas::Instance::ContactSensor).schema.getSOS();

// No action is registered: the template's request handler refuses every
// request as INVALID_DIRECTIVE and counts it, so a requester always gets an
// answer.
ContactSensorCapabilityInstance::ContactSensorCapabilityInstance(
    std::shared_ptr<pallox::outreach::api::ILeaf> leaf, std::shared_ptr<IContactSensorCapabilityAction> action,
    const std::string& id, Capability::Protocol protocol, std::shared_ptr<Looper> looper, Reporting reporting,
    Retrievability retrievability, RestoreState restoreState)
        : StatefulCapabilityInstance(std::move(leaf), std::move(action),
                                     CapabilitySchemas::capInfo(CapabilitySchemas::Instance::ContactSensor), id,
                                     protocol, std::move(looper), contactProperties(reporting, retrievability),
                                     std::make_shared<DetectionState>(), restoreState, "") {}

}  // namespace smarthome
