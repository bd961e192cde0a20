#include "traitkit/EndpointHealthCapabilityInstance.h"

#include "traitkit/CapabilitySchemas.h"
#include "traitkit/OrlinPropertySchema.h"

namespace smarthome {

namespace {

using Health = EndpointHealth;

template <typename T>
std::string textOf(const T& value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

// Reads a part from its stored text; false when the stream reports a failure.
template <typename Part>
bool readPart(const std::string& text, Part& part) {
    std::istringstream in(text);
    Part read = part;
    in >> read;
    if (in.fail()) {
        return false;
    }
    part = read;
    return true;
}

CapInfo endpointHealthInfo() {
    return CapabilitySchemas::capInfo(CapabilitySchemas::Instance::EndpointHealth);
}

std::shared_ptr<CommonCapabilityProperties> healthProperties(const std::vector<std::string>& supported,
                                                             Reporting reporting, Retrievability retrievability) {
    return std::make_shared<OrlinCapabilityCommonProperties>(
        OrlinCapabilityCommonProperties::TYPE_ORLIN_INTERFACE, OrlinCapabilityCommonProperties::ORLIN_ENDPOINT_HEALTH,
        OrlinCapabilityCommonProperties::ORLIN_VERSION_3, supported, reporting == Reporting::PROACTIVELY_REPORTED,
        retrievability == Retrievability::RETRIEVABLE);
}

}  // namespace

EndpointHealthState::EndpointHealthState(const EndpointHealth& defaultValue, std::vector<std::string> supported)
        : mDefaultValue(defaultValue), mValue(defaultValue), mSupported(std::move(supported)) {}

void EndpointHealthState::reset() {
    mValue = mDefaultValue;
}

std::pair<bool, std::string> EndpointHealthState::update(const EndpointHealth& sample) {
    bool changed = false;
    for (const std::string& name : mSupported) {
        if (name == Health::kConnectivityName) {
            changed = mValue.connectivity.updateState(sample.connectivity) || changed;
        } else if (name == Health::kBatteryStateName) {
            changed = mValue.batteryState.updateState(sample.batteryState) || changed;
        }
    }
    return changed ? std::make_pair(true, std::string()) : std::make_pair(false, std::string("NoStateUpdated"));
}

std::string EndpointHealthState::toString() const {
    return std::string(kName) + "=" + textOf(mValue);
}

bool EndpointHealthState::equals(const CapabilityInstance::BaseState& other) const {
    const auto* same = dynamic_cast<const ITemplateState<EndpointHealth>*>(&other);
    return same != nullptr && same->getValue() == mValue;
}

void EndpointHealthState::appendProperty(pallox::outreach::ObjectArray& array, const std::string& nameSpace,
                                         const std::string& /*instance*/) const {
    for (const std::string& name : mSupported) {
        auto entry = std::make_shared<pallox::outreach::ObjectDictionary>();
        auto& allocator = entry->getAllocator();
        auto& object = entry->getJSONValue();
        object.AddMember("namespace", jsonString(nameSpace, allocator), allocator);
        object.AddMember("name", jsonString(name, allocator), allocator);
        const CapTimePoint* sampled = nullptr;
        JsonValue value(rapidjson::kObjectType);
        if (name == Health::kConnectivityName) {
            const auto& connectivity = mValue.connectivity;
            value.AddMember("value", jsonString(textOf(connectivity.value), allocator), allocator);
            value.AddMember("lastContact", jsonString(OrlinPropertySchema::getTimestamp(connectivity.lastContact), allocator),
                            allocator);
            value.AddMember("monitorType", jsonString(textOf(connectivity.monitorType), allocator), allocator);
            sampled = &connectivity.lastChangeTimestamp;
        } else if (name == Health::kBatteryStateName) {
            value.AddMember("value", jsonString(textOf(mValue.batteryState.value), allocator), allocator);
            sampled = &mValue.batteryState.lastChangeTimestamp;
        }
        if (sampled != nullptr) {
            object.AddMember("value", value, allocator);
            object.AddMember("timeOfSample", jsonString(OrlinPropertySchema::getTimestamp(*sampled), allocator), allocator);
            object.AddMember("uncertaintyInMilliseconds", 0, allocator);
        }
        array.pushBackObjectDictionary(entry, array.getAllocator());
    }
}

void EndpointHealthState::addColumns(CapDbRecord::Columns& columns) const {
    columns[Health::kConnectivityName] = {CapDbRecord::TYPE_STRING, nullptr};
    columns[Health::kBatteryStateName] = {CapDbRecord::TYPE_STRING, nullptr};
}

void EndpointHealthState::addValue(pallox::outreach::ObjectDictionary& entry) const {
    auto& allocator = entry.getAllocator();
    entry.getJSONValue().AddMember("value", jsonString(textOf(mValue), allocator), allocator);
}

void EndpointHealthState::restoreValue(const CapDbRecord& record) {
    const std::string connectivity = record.getFieldStr(Health::kConnectivityName);
    if (connectivity.empty() || !readPart(connectivity, mValue.connectivity)) {
        return;
    }
    const std::string battery = record.getFieldStr(Health::kBatteryStateName);
    if (!battery.empty()) {
        readPart(battery, mValue.batteryState);
    }
}

bool EndpointHealthState::backupValue(CapDbRecord& record) const {
    return record.setFieldStr(Health::kConnectivityName, textOf(mValue.connectivity)) &&
           record.setFieldStr(Health::kBatteryStateName, textOf(mValue.batteryState));
}

const CapInfo EndpointHealthCapabilityInstance::kCapInfo = endpointHealthInfo();

EndpointHealthCapabilityInstance::EndpointHealthCapabilityInstance(
    const std::shared_ptr<pallox::outreach::api::ILeaf>& leaf,
    const std::shared_ptr<IEndpointHealthCapabilityAction>& action, const std::string& label,
    Capability::Protocol protocol, const std::shared_ptr<Looper>& looper, std::vector<std::string> supported,
    Reporting reporting, Retrievability retrievability, RestoreState restoreState)
        : StatefulCapabilityInstance(leaf, action, endpointHealthInfo(), label, protocol, looper,
                                     healthProperties(supported, reporting, retrievability),
                                     std::make_shared<EndpointHealthState>(EndpointHealth(), supported), restoreState,
                                     "") {
    addTemplateAction(kReportState, &ICapabilityAction::reportState);
    addTemplateAction<bool>(kNotifyConnectivityChange, &IEndpointHealthCapabilityAction::notifyConnectivityChange)
        ->setParamName(kConnectivityValue);
}

template class TemplateState<EndpointHealth>;
template class TemplateBackupRestore<EndpointHealth>;

}  // namespace smarthome
