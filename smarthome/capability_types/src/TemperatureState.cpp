#include "traitkit/TemperatureState.h"

#include <cmath>
#include <sstream>

#include "traitkit/TemplateBackupRestore.h"

namespace smarthome {

namespace {

constexpr char VALUE_COLUMN[] = "value";
constexpr char SCALE_COLUMN[] = "scale";

// Without a stream: every reading writes it to its state and its row.
std::string scaleText(Temperature::Scale scale) {
    return scaleName(scale);
}

// The whole text as one double.
bool readDouble(const std::string& text, double& out) {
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

}  // namespace

std::string TemplateValue<Temperature>::text(const Temperature& value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

JsonValue TemplateValue<Temperature>::json(const Temperature& value, JsonAllocator& allocator) {
    JsonValue object(rapidjson::kObjectType);
    object.AddMember(rapidjson::StringRef(Temperature::kValueName), JsonValue(value.value), allocator);
    object.AddMember(rapidjson::StringRef(Temperature::kScaleName), jsonString(scaleText(value.scale), allocator),
                     allocator);
    return object;
}

bool TemplateValue<Temperature>::write(CapDbRecord& record, const std::string& /*column*/, const Temperature& value) {
    return record.setFieldStr(VALUE_COLUMN, std::to_string(value.value)) &&
           record.setFieldStr(SCALE_COLUMN, scaleText(value.scale));
}

void TemplateValue<Temperature>::read(const CapDbRecord& record, const std::string& /*column*/, Temperature& value) {
    double number = 0;
    if (!readDouble(record.getFieldStr(VALUE_COLUMN), number)) {
        return;
    }
    std::istringstream in(record.getFieldStr(SCALE_COLUMN));
    Temperature::Scale scale = Temperature::CELSIUS;
    if (!(in >> scale)) {
        return;
    }
    value = Temperature{number, scale};
}

template <>
void TemplateState<Temperature>::addColumns(CapDbRecord::Columns& columns) const {
    columns[VALUE_COLUMN] = {CapDbRecord::TYPE_STRING, nullptr};
    columns[SCALE_COLUMN] = {CapDbRecord::TYPE_STRING, nullptr};
    columns[kTimeOfSample] = {CapDbRecord::TYPE_INT64, nullptr};
}

template class TemplateState<Temperature>;
template class TemplateBackupRestore<Temperature>;

std::pair<bool, std::string> TemperatureState<Temperature>::update(const Temperature& value) {
    if (getValue() != Temperature::INVALID) {
        Temperature held = getValue();
        Temperature reading = value;
        held.convertToScale(Temperature::CELSIUS);
        reading.convertToScale(Temperature::CELSIUS);
        if (std::fabs(held.value - reading.value) < kTemperatureChangeThresholdCelsius) {
            return {false, "NoStateUpdatedOrTempChangeSmallerThan0.5C"};
        }
    }
    take(value);
    return {true, ""};
}

}  // namespace smarthome
