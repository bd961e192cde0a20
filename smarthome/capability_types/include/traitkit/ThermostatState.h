/* The values of a thermostat: its operating mode (with a device's own name
 * for it) and its target setpoints; and the state that publishes each
 * present setpoint and the mode as properties of their own and stores them
 * as text columns (an absent setpoint as two empty ones). */
#ifndef TRAITKIT_THERMOSTAT_STATE_H
#define TRAITKIT_THERMOSTAT_STATE_H

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

#include "traitkit/Temperature.h"
#include "traitkit/TemplateState.h"
#include "traitkit_export.h"

namespace smarthome {

struct TRAITKIT_EXPORT ThermostatMode {
    // INVALID marks a text that names none of the five.
    enum Mode : int32_t { AUTO = 0, COOL = 1, HEAT = 2, ECO = 3, OFF = 4, INVALID = 5 };

    static constexpr const char* kName = "thermostatMode";
    static constexpr const char* kValueName = "value";
    static constexpr const char* kCustomName = "customName";
    static constexpr const char* kDbValueName = "thermostatModeValue";
    static constexpr const char* kDbCustomName = "thermostatModeCustomName";

    Mode mode = OFF;
    // Carried along with any mode; may be empty.
    std::string customName;
};

// "AUTO" ... "OFF"; "INVALID" for any other value.
TRAITKIT_EXPORT std::ostream& operator<<(std::ostream& out, ThermostatMode::Mode mode);
// One word, matched exactly; another word stores INVALID and sets failbit.
TRAITKIT_EXPORT std::istream& operator>>(std::istream& in, ThermostatMode::Mode& mode);
// thermostatMode={value=<mode>,customName=<name>}
TRAITKIT_EXPORT std::ostream& operator<<(std::ostream& out, const ThermostatMode& mode);

struct TRAITKIT_EXPORT Thermostat {
    // A setpoint the device does not report is absent.
    TargetSetpoints targetSetpoints;
    ThermostatMode mode;
};

// Same setpoints (exact numbers, same scales), mode and custom name.
TRAITKIT_EXPORT bool operator==(const Thermostat& a, const Thermostat& b);
TRAITKIT_EXPORT bool operator!=(const Thermostat& a, const Thermostat& b);

template <>
struct TRAITKIT_EXPORT TemplateValue<Thermostat> {
    static constexpr CapDbRecord::FieldType kFieldType = CapDbRecord::TYPE_STRING;
    // <mode text>,<setpoints text>
    static std::string text(const Thermostat& value);
    // The columns of the setpoints and of the mode, whatever the state's name.
    static bool write(CapDbRecord& record, const std::string& column, const Thermostat& value);
    // Setpoints (and then the mode) only from a row holding at least one
    // readable setpoint.
    static void read(const CapDbRecord& record, const std::string& column, Thermostat& value);
};

template <>
TRAITKIT_EXPORT void TemplateState<Thermostat>::addColumns(CapDbRecord::Columns& columns) const;
// A whole thermostat has no single "value": nothing is added.
template <>
TRAITKIT_EXPORT void TemplateState<Thermostat>::addValue(pallox::outreach::ObjectDictionary& entry) const;

extern template class TemplateState<Thermostat>;

class TRAITKIT_EXPORT ThermostatState : public TemplateState<Thermostat> {
public:
    static constexpr const char* kStateName = "thermostat";

    // Target setpoint 0 degrees Celsius, mode OFF.
    ThermostatState();
    // One property per present setpoint, in setpoint order, then the mode.
    void appendProperty(pallox::outreach::ObjectArray& array, const std::string& nameSpace,
                        const std::string& instance) const override;
};

}  // namespace smarthome

#endif
