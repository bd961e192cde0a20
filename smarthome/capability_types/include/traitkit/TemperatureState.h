/* Temperatures as single-value states: published as {"value": <number>,
 * "scale": <text>}, stored as the two text columns "value" (six decimals)
 * and "scale"; and the state that takes a reading only when it moves by at
 * least half a degree Celsius from the held one. */
#ifndef TRAITKIT_TEMPERATURE_STATE_H
#define TRAITKIT_TEMPERATURE_STATE_H

#include <string>
#include <utility>

#include "traitkit/Temperature.h"
#include "traitkit/TemplateState.h"
#include "traitkit_export.h"

namespace smarthome {

template <>
struct TRAITKIT_EXPORT TemplateValue<Temperature> {
    static constexpr CapDbRecord::FieldType kFieldType = CapDbRecord::TYPE_STRING;
    static std::string text(const Temperature& value);
    static JsonValue json(const Temperature& value, JsonAllocator& allocator);
    // The columns "value" and "scale", whatever the state's name.
    static bool write(CapDbRecord& record, const std::string& column, const Temperature& value);
    // Both columns readable, or the value kept.
    static void read(const CapDbRecord& record, const std::string& column, Temperature& value);
};

template <>
TRAITKIT_EXPORT void TemplateState<Temperature>::addColumns(CapDbRecord::Columns& columns) const;

extern template class TemplateState<Temperature>;

// Readings closer than this to the held one (in Celsius) are dropped.
constexpr double kTemperatureChangeThresholdCelsius = 0.5;

template <typename T>
class TemperatureState;

template <>
class TRAITKIT_EXPORT TemperatureState<Temperature> : public TemplateState<Temperature> {
public:
    explicit TemperatureState(std::string name) : TemplateState<Temperature>(std::move(name), Temperature::INVALID) {}
    // The first reading is always taken; later ones when they differ by
    // 0.5 degrees Celsius or more, whatever their scales. A dropped reading
    // keeps the time of sample.
    std::pair<bool, std::string> update(const Temperature& value) override;
};

}  // namespace smarthome

#endif
