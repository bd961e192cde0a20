#include "traitkit/ThermostatState.h"

#include <sstream>

#include "hearthbase/StringUtils.h"
#include "traitkit/TemplateBackupRestore.h"

namespace smarthome {

namespace {

constexpr const char* MODE_TEXTS[] = {"AUTO", "COOL", "HEAT", "ECO", "OFF"};
constexpr int32_t MODE_COUNT = 5;
constexpr char INVALID_TEXT[] = "INVALID";

template <typename V>
std::string textOf(const V& value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

std::string valueColumn(TargetSetpoints::SetPoint setPoint) {
    return StringUtils::camelMerge(textOf(setPoint), "value");
}

std::string scaleColumn(TargetSetpoints::SetPoint setPoint) {
    return StringUtils::camelMerge(textOf(setPoint), "scale");
}

// The whole text as a double (standard extraction, nothing after it).
bool readNumber(const std::string& text, double& out) {
    std::istringstream in(text);
    double parsed = 0;
    if (!(in >> parsed)) {
        return false;
    }
    in >> std::ws;
    if (!in.eof()) {
        return false;
    }
    out = parsed;
    return true;
}

bool readScale(const std::string& text, Temperature::Scale& out) {
    std::istringstream in(text);
    return static_cast<bool>(in >> out);
}

bool writeSetpoint(CapDbRecord& record, TargetSetpoints::SetPoint setPoint, const Temperature& temperature) {
    if (temperature == Temperature::INVALID) {
        const bool value = record.setFieldStr(valueColumn(setPoint), "");
        const bool scale = record.setFieldStr(scaleColumn(setPoint), "");
        return value && scale;
    }
    const bool value = record.setFieldStr(valueColumn(setPoint), std::to_string(temperature.value));
    const bool scale = record.setFieldStr(scaleColumn(setPoint), textOf(temperature.scale));
    return value && scale;
}

JsonValue temperatureJson(const Temperature& temperature, JsonAllocator& allocator) {
    JsonValue object(rapidjson::kObjectType);
    object.AddMember(rapidjson::StringRef(Temperature::kValueName), JsonValue(temperature.value), allocator);
    object.AddMember(rapidjson::StringRef(Temperature::kScaleName), jsonString(textOf(temperature.scale), allocator),
                     allocator);
    return object;
}

JsonValue modeJson(const ThermostatMode& mode, JsonAllocator& allocator) {
    JsonValue object(rapidjson::kObjectType);
    object.AddMember(rapidjson::StringRef(ThermostatMode::kValueName), jsonString(textOf(mode.mode), allocator),
                     allocator);
    if (!mode.customName.empty()) {
        object.AddMember(rapidjson::StringRef(ThermostatMode::kCustomName), jsonString(mode.customName, allocator),
                         allocator);
    }
    return object;
}

// One property of the state; `makeValue` builds its "value" with the
// entry's allocator.
template <typename MakeValue>
void appendEntry(pallox::outreach::ObjectArray& array, const std::string& nameSpace, const std::string& instance,
                 const std::string& name, const CapTimePoint& timeOfSample, MakeValue makeValue) {
    auto entry = std::make_shared<pallox::outreach::ObjectDictionary>();
    auto& allocator = entry->getAllocator();
    auto& object = entry->getJSONValue();
    object.AddMember("namespace", jsonString(nameSpace, allocator), allocator);
    if (!instance.empty()) {
        object.AddMember("instance", jsonString(instance, allocator), allocator);
    }
    object.AddMember("name", jsonString(name, allocator), allocator);
    object.AddMember("value", makeValue(allocator), allocator);
    object.AddMember("timeOfSample", jsonString(OrlinPropertySchema::getTimestamp(timeOfSample), allocator),
                     allocator);
    object.AddMember("uncertaintyInMilliseconds", 0u, allocator);
    array.pushBackObjectDictionary(entry, array.getAllocator());
}

}  // namespace

std::ostream& operator<<(std::ostream& out, ThermostatMode::Mode mode) {
    if (mode >= 0 && mode < MODE_COUNT) {
        return out << MODE_TEXTS[mode];
    }
    return out << INVALID_TEXT;
}

std::istream& operator>>(std::istream& in, ThermostatMode::Mode& mode) {
    std::string word;
    in >> word;
    for (int32_t index = 0; index < MODE_COUNT; ++index) {
        if (word == MODE_TEXTS[index]) {
            mode = static_cast<ThermostatMode::Mode>(index);
            return in;
        }
    }
    mode = ThermostatMode::INVALID;
    in.setstate(std::ios::failbit);
    return in;
}

std::ostream& operator<<(std::ostream& out, const ThermostatMode& mode) {
    return out << ThermostatMode::kName << "=" << "{" << ThermostatMode::kValueName << "=" << mode.mode << ","
               << ThermostatMode::kCustomName << "=" << mode.customName << "}";
}

bool operator==(const Thermostat& a, const Thermostat& b) {
    return a.targetSetpoints == b.targetSetpoints && a.mode.mode == b.mode.mode &&
           a.mode.customName == b.mode.customName;
}

bool operator!=(const Thermostat& a, const Thermostat& b) { return !(a == b); }

std::string TemplateValue<Thermostat>::text(const Thermostat& value) {
    std::ostringstream out;
    out << value.mode << "," << value.targetSetpoints;
    return out.str();
}

bool TemplateValue<Thermostat>::write(CapDbRecord& record, const std::string& /*column*/, const Thermostat& value) {
    bool setpoints = true;
    for (const auto setPoint : TargetSetpoints::kSetPoints) {
        // Every column is written, whatever an earlier one gave.
        setpoints = writeSetpoint(record, setPoint, value.targetSetpoints.get(setPoint)) && setpoints;
    }
    return setpoints && record.setFieldStr(ThermostatMode::kDbValueName, textOf(value.mode.mode)) &&
           record.setFieldStr(ThermostatMode::kDbCustomName, value.mode.customName);
}

void TemplateValue<Thermostat>::read(const CapDbRecord& record, const std::string& /*column*/, Thermostat& value) {
    TargetSetpoints setpoints;
    bool any = false;
    for (const auto setPoint : TargetSetpoints::kSetPoints) {
        double number = 0;
        Temperature::Scale scale = Temperature::CELSIUS;
        if (!readNumber(record.getFieldStr(valueColumn(setPoint)), number) ||
            !readScale(record.getFieldStr(scaleColumn(setPoint)), scale)) {
            continue;
        }
        setpoints.put(setPoint, Temperature{number, scale});
        any = true;
    }
    if (!any) {
        return;
    }
    value.targetSetpoints = setpoints;
    const std::string modeText = record.getFieldStr(ThermostatMode::kDbValueName);
    if (modeText.empty()) {
        return;
    }
    std::istringstream in(modeText);
    if (!(in >> value.mode.mode)) {
        return;
    }
    std::string customName = record.getFieldStr(ThermostatMode::kDbCustomName);
    if (!customName.empty()) {
        value.mode.customName = std::move(customName);
    }
}

template <>
void TemplateState<Thermostat>::addColumns(CapDbRecord::Columns& columns) const {
    for (const auto setPoint : TargetSetpoints::kSetPoints) {
        columns[valueColumn(setPoint)] = {CapDbRecord::TYPE_STRING, nullptr};
        columns[scaleColumn(setPoint)] = {CapDbRecord::TYPE_STRING, nullptr};
    }
    columns[ThermostatMode::kDbValueName] = {CapDbRecord::TYPE_STRING, nullptr};
    columns[ThermostatMode::kDbCustomName] = {CapDbRecord::TYPE_STRING, nullptr};
    columns[kTimeOfSample] = {CapDbRecord::TYPE_INT64, nullptr};
}

template <>
void TemplateState<Thermostat>::addValue(pallox::outreach::ObjectDictionary& /*entry*/) const {}

template class TemplateState<Thermostat>;
template class TemplateBackupRestore<Thermostat>;

namespace {

Thermostat defaultThermostat() {
    Thermostat value;
    value.targetSetpoints.put(TargetSetpoints::TARGET, Temperature{0.0, Temperature::CELSIUS});
    value.mode.mode = ThermostatMode::OFF;
    return value;
}

}  // namespace

ThermostatState::ThermostatState() : TemplateState<Thermostat>(kStateName, defaultThermostat()) {}

void ThermostatState::appendProperty(pallox::outreach::ObjectArray& array, const std::string& nameSpace,
                                     const std::string& instance) const {
    const Thermostat& value = getValue();
    for (const auto setPoint : TargetSetpoints::kSetPoints) {
        const Temperature temperature = value.targetSetpoints.get(setPoint);
        if (temperature == Temperature::INVALID) {
            continue;
        }
        appendEntry(array, nameSpace, instance, textOf(setPoint), getTimeOfSample(),
                    [&temperature](JsonAllocator& allocator) { return temperatureJson(temperature, allocator); });
    }
    appendEntry(array, nameSpace, instance, ThermostatMode::kName, getTimeOfSample(),
                [&value](JsonAllocator& allocator) { return modeJson(value.mode, allocator); });
}

}  // namespace smarthome
