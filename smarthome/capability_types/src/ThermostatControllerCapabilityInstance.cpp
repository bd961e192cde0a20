#include "traitkit/ThermostatControllerCapabilityInstance.h"

#include <sstream>

#include "traitkit/CapabilitySchemas.h"

namespace smarthome {

namespace {

std::shared_ptr<CommonCapabilityProperties> thermostatProperties(std::shared_ptr<JsonValue> configuration,
                                                                 Reporting reporting, Retrievability retrievability) {
    return std::make_shared<OrlinCapabilityCommonProperties>(
        OrlinCapabilityCommonProperties::TYPE_ORLIN_INTERFACE,
        OrlinCapabilityCommonProperties::ORLIN_THERMOSTAT_CONTROLLER, OrlinCapabilityCommonProperties::ORLIN_VERSION_3,
        CommonCapabilityProperties::Names{"targetSetpoint", "lowerSetpoint", "upperSetpoint", ThermostatMode::kName},
        std::move(configuration), reporting == Reporting::PROACTIVELY_REPORTED,
        retrievability == Retrievability::RETRIEVABLE);
}

// The member `key` of an object, or null.
const JsonValue* member(const JsonValue& object, const char* key) {
    if (!object.IsObject()) {
        return nullptr;
    }
    const auto found = object.FindMember(key);
    return found == object.MemberEnd() ? nullptr : &found->value;
}

}  // namespace

bool TemplateParameter<ThermostatMode>::read(const JsonValue& value, ThermostatMode& out) {
    const JsonValue* mode = member(value, ThermostatMode::kValueName);
    if (mode == nullptr || !mode->IsString()) {
        return false;
    }
    std::istringstream in(std::string(mode->GetString(), mode->GetStringLength()));
    ThermostatMode read;
    if (!(in >> read.mode)) {
        return false;
    }
    const JsonValue* customName = member(value, ThermostatMode::kCustomName);
    if (customName != nullptr && customName->IsString()) {
        read.customName.assign(customName->GetString(), customName->GetStringLength());
    }
    out = std::move(read);
    return true;
}

// A number written as a whole number is held as an integer and refused.
bool TemplateParameter<Temperature>::read(const JsonValue& value, Temperature& out) {
    const JsonValue* number = member(value, Temperature::kValueName);
    const JsonValue* scale = member(value, Temperature::kScaleName);
    if (number == nullptr || !number->IsDouble() || scale == nullptr || !scale->IsString()) {
        return false;
    }
    std::istringstream in(std::string(scale->GetString(), scale->GetStringLength()));
    Temperature read{number->GetDouble(), Temperature::CELSIUS};
    if (!(in >> read.scale)) {
        return false;
    }
    out = read;
    return true;
}

bool TemplateParameter<TargetSetpoints>::read(const JsonValue& value, TargetSetpoints& out) {
    if (!value.IsObject()) {
        return false;
    }
    TargetSetpoints read;
    bool any = false;
    for (const auto setPoint : TargetSetpoints::kSetPoints) {
        std::ostringstream name;
        name << setPoint;
        const JsonValue* entry = member(value, name.str().c_str());
        Temperature temperature;
        if (entry == nullptr || !TemplateParameter<Temperature>::read(*entry, temperature)) {
            continue;
        }
        read.put(setPoint, temperature);
        any = true;
    }
    if (!any) {
        return false;
    }
    out = read;
    return true;
}

const CapInfo ThermostatControllerCapabilityInstance::kCapInfo =
    CapabilitySchemas::capInfo(CapabilitySchemas::Instance::ThermostatController);
const std::string ThermostatControllerCapabilityInstance::kSchema =
    CapabilitySchemas::capInfo(CapabilitySchemas::Instance::ThermostatController).schema.getSOS();

ThermostatControllerCapabilityInstance::ThermostatControllerCapabilityInstance(
    const std::shared_ptr<pallox::outreach::api::ILeaf>& leaf,
    const std::shared_ptr<IThermostatControllerCapabilityAction>& action, const std::string& label,
    Capability::Protocol protocol, const std::shared_ptr<Looper>& looper, std::shared_ptr<JsonValue> configuration,
    Reporting reporting, Retrievability retrievability, RestoreState restoreState)
        : StatefulCapabilityInstance(leaf, action,
                                     CapabilitySchemas::capInfo(CapabilitySchemas::Instance::ThermostatController),
                                     label, protocol, looper,
                                     thermostatProperties(std::move(configuration), reporting, retrievability),
                                     std::make_shared<ThermostatState>(), restoreState, "") {
    addTemplateAction("ReportState", &ICapabilityAction::reportState);
    auto* mode =
        addTemplateAction("SetThermostatMode", &IThermostatControllerCapabilityAction::setThermostatMode);
    mode->setParamName(ThermostatMode::kName);
    mode->setCheckFunction([](const ThermostatMode& value) { return value.mode != ThermostatMode::INVALID; });
    auto* target =
        addTemplateAction("SetTargetTemperature", &IThermostatControllerCapabilityAction::setTargetTemperature);
    target->setParamName("");
    target->setCheckFunction([](const TargetSetpoints& value) { return value.validateTemperatures(); });
    auto* adjust =
        addTemplateAction("AdjustTargetTemperature", &IThermostatControllerCapabilityAction::adjustTargetTemperature);
    adjust->setParamName("targetSetpointDelta");
    adjust->setCheckFunction([](const Temperature& delta) { return delta.validateTemperatureDelta(); });
}

ThermostatControllerCapabilityInstance::~ThermostatControllerCapabilityInstance() = default;

}  // namespace smarthome
