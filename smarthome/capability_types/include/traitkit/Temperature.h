/* A temperature: a number and its scale, with range checks, scale
 * conversion and relative changes, and the text forms that log lines and
 * stored rows use; and the target setpoints of a thermostat (one target, or
 * a lower and an upper bound). Plain values. */
#ifndef TRAITKIT_TEMPERATURE_H
#define TRAITKIT_TEMPERATURE_H

#include <array>
#include <cstdint>
#include <istream>
#include <map>
#include <ostream>

#include "traitkit_export.h"

namespace smarthome {

struct TRAITKIT_EXPORT Temperature {
    enum Scale : int32_t { CELSIUS = 0, FAHRENHEIT = 1, KELVIN = 2 };

    // -1 K: the mark of an absent temperature (it is no valid one).
    static const Temperature INVALID;
    static constexpr const char* kValueName = "value";
    static constexpr const char* kScaleName = "scale";

    // Within the scale's range, bounds included (Kelvin up to 373).
    bool validateTemperature() const;
    // A change no larger than the scale's whole range.
    bool validateTemperatureDelta() const;
    // In place; false (nothing changed) for a target that is no scale.
    bool convertToScale(Scale target);
    // Adds a change given in any scale when the sum stays in range in the
    // change's scale; false (the value kept) otherwise.
    bool addTemperatureDelta(Temperature delta);

    double value = 0.0;
    Scale scale = CELSIUS;
};

TRAITKIT_EXPORT bool operator==(const Temperature& a, const Temperature& b);
TRAITKIT_EXPORT bool operator!=(const Temperature& a, const Temperature& b);

// The scale's name; empty for a value outside the three.
TRAITKIT_EXPORT const char* scaleName(Temperature::Scale scale);
// The scale's name; nothing for a value outside the three.
TRAITKIT_EXPORT std::ostream& operator<<(std::ostream& out, const Temperature::Scale& scale);
// One word; a word that names no scale sets failbit and leaves `scale` alone.
TRAITKIT_EXPORT std::istream& operator>>(std::istream& in, Temperature::Scale& scale);
// {value=<default double form>,scale=<name>}
TRAITKIT_EXPORT std::ostream& operator<<(std::ostream& out, const Temperature& temperature);

class TRAITKIT_EXPORT TargetSetpoints {
public:
    enum SetPoint : int32_t { TARGET = 0, LOWER = 1, UPPER = 2 };
    static constexpr std::array<SetPoint, 3> kSetPoints = {TARGET, LOWER, UPPER};

    // Single target, dual (lower and upper), all three, or none of these.
    static constexpr int kModeNone = 0;
    static constexpr int kModeSingle = 1;
    static constexpr int kModeDual = 2;
    static constexpr int kModeTriple = 3;

    void put(SetPoint setPoint, const Temperature& temperature);
    // Temperature::INVALID when the setpoint has none.
    Temperature get(SetPoint setPoint) const;
    bool validateTemperatures() const;
    int getSetpointMode() const;
    const std::map<SetPoint, Temperature>& getAll() const { return mSetPoints; }

private:
    std::map<SetPoint, Temperature> mSetPoints;
};

TRAITKIT_EXPORT bool operator==(const TargetSetpoints& a, const TargetSetpoints& b);
TRAITKIT_EXPORT bool operator!=(const TargetSetpoints& a, const TargetSetpoints& b);

// "targetSetpoint", "lowerSetpoint", "upperSetpoint"; nothing for others.
TRAITKIT_EXPORT std::ostream& operator<<(std::ostream& out, const TargetSetpoints::SetPoint& setPoint);
// targetSetpoints=[<setpoint>: <temperature>, ...] in setpoint order.
TRAITKIT_EXPORT std::ostream& operator<<(std::ostream& out, const TargetSetpoints& setPoints);

}  // namespace smarthome

#endif
