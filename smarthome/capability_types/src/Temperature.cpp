#include "traitkit/Temperature.h"

#include <cmath>
#include <string>

namespace smarthome {

namespace {

constexpr const char* SCALE_TEXTS[] = {"CELSIUS", "FAHRENHEIT", "KELVIN"};
constexpr int SCALE_COUNT = 3;
constexpr const char* SETPOINT_TEXTS[] = {"targetSetpoint", "lowerSetpoint", "upperSetpoint"};
constexpr int SETPOINT_COUNT = 3;

constexpr double KELVIN_OFFSET = 273.15;
constexpr double FAHRENHEIT_OFFSET = 32;

struct Limits {
    double lowest;
    double highest;
    double largestChange;
};

// Kelvin stops at 373 so that 100 degrees Celsius converted is out of range.
const Limits* limitsOf(Temperature::Scale scale) {
    static const Limits table[SCALE_COUNT] = {
        {-273.15, 100, 373.15},
        {-459.67, 212, 212 + 459.67},
        {0, 373, 373},
    };
    return scale >= 0 && scale < SCALE_COUNT ? &table[scale] : nullptr;
}

bool isScale(Temperature::Scale scale) { return limitsOf(scale) != nullptr; }

double toKelvin(double value, Temperature::Scale from) {
    switch (from) {
        case Temperature::CELSIUS:
            return value + KELVIN_OFFSET;
        case Temperature::FAHRENHEIT:
            return (value - FAHRENHEIT_OFFSET) * 5 / 9 + KELVIN_OFFSET;
        default:
            return value;
    }
}

double toFahrenheit(double value, Temperature::Scale from) {
    switch (from) {
        case Temperature::KELVIN:
            return (value - KELVIN_OFFSET) * 9 / 5 + FAHRENHEIT_OFFSET;
        case Temperature::CELSIUS:
            return value * 9 / 5 + FAHRENHEIT_OFFSET;
        default:
            return value;
    }
}

double toCelsius(double value, Temperature::Scale from) {
    switch (from) {
        case Temperature::KELVIN:
            return value - KELVIN_OFFSET;
        case Temperature::FAHRENHEIT:
            return (value - FAHRENHEIT_OFFSET) * 5 / 9;
        default:
            return value;
    }
}

}  // namespace

const Temperature Temperature::INVALID{-1.0, Temperature::KELVIN};
constexpr std::array<TargetSetpoints::SetPoint, 3> TargetSetpoints::kSetPoints;

bool Temperature::validateTemperature() const {
    const Limits* limits = limitsOf(scale);
    return limits != nullptr && limits->lowest <= value && value <= limits->highest;
}

bool Temperature::validateTemperatureDelta() const {
    const Limits* limits = limitsOf(scale);
    return limits != nullptr && std::fabs(value) <= limits->largestChange;
}

bool Temperature::convertToScale(Scale target) {
    if (target == scale) {
        return true;
    }
    if (!isScale(target)) {
        return false;
    }
    if (isScale(scale)) {
        switch (target) {
            case KELVIN:
                value = toKelvin(value, scale);
                break;
            case FAHRENHEIT:
                value = toFahrenheit(value, scale);
                break;
            case CELSIUS:
                value = toCelsius(value, scale);
                break;
        }
    }
    scale = target;
    return true;
}

bool Temperature::addTemperatureDelta(Temperature delta) {
    if (!delta.validateTemperatureDelta()) {
        return false;
    }
    const Scale original = scale;
    if (!convertToScale(delta.scale)) {
        return false;
    }
    const double sum = value + delta.value;
    const Limits* limits = limitsOf(delta.scale);
    if (limits->lowest <= sum && sum <= limits->highest) {
        value = sum;
        return convertToScale(original);
    }
    convertToScale(original);
    return false;
}

bool operator==(const Temperature& a, const Temperature& b) { return a.value == b.value && a.scale == b.scale; }
bool operator!=(const Temperature& a, const Temperature& b) { return !(a == b); }

const char* scaleName(Temperature::Scale scale) {
    return scale >= 0 && scale < SCALE_COUNT ? SCALE_TEXTS[scale] : "";
}

std::ostream& operator<<(std::ostream& out, const Temperature::Scale& scale) {
    return out << scaleName(scale);
}

std::istream& operator>>(std::istream& in, Temperature::Scale& scale) {
    std::string word;
    in >> word;
    for (int i = 0; i < SCALE_COUNT; ++i) {
        if (word == SCALE_TEXTS[i]) {
            scale = static_cast<Temperature::Scale>(i);
            return in;
        }
    }
    in.setstate(std::ios::failbit);
    return in;
}

std::ostream& operator<<(std::ostream& out, const Temperature& temperature) {
    return out << "{" << Temperature::kValueName << "=" << temperature.value << "," << Temperature::kScaleName << "="
               << temperature.scale << "}";
}

void TargetSetpoints::put(SetPoint setPoint, const Temperature& temperature) { mSetPoints[setPoint] = temperature; }

Temperature TargetSetpoints::get(SetPoint setPoint) const {
    const auto found = mSetPoints.find(setPoint);
    return found == mSetPoints.end() ? Temperature::INVALID : found->second;
}

bool TargetSetpoints::validateTemperatures() const {
    for (const auto& entry : mSetPoints) {
        if (!entry.second.validateTemperature()) {
            return false;
        }
    }
    return true;
}

int TargetSetpoints::getSetpointMode() const {
    const bool target = get(TARGET) != Temperature::INVALID;
    const bool lower = get(LOWER) != Temperature::INVALID;
    const bool upper = get(UPPER) != Temperature::INVALID;
    if (target && lower && upper) {
        return kModeTriple;
    }
    if (!target && lower && upper) {
        return kModeDual;
    }
    if (target && !lower && !upper) {
        return kModeSingle;
    }
    return kModeNone;
}

bool operator==(const TargetSetpoints& a, const TargetSetpoints& b) { return a.getAll() == b.getAll(); }
bool operator!=(const TargetSetpoints& a, const TargetSetpoints& b) { return !(a == b); }

std::ostream& operator<<(std::ostream& out, const TargetSetpoints::SetPoint& setPoint) {
    if (setPoint >= 0 && setPoint < SETPOINT_COUNT) {
        out << SETPOINT_TEXTS[setPoint];
    }
    return out;
}

std::ostream& operator<<(std::ostream& out, const TargetSetpoints& setPoints) {
    out << "targetSetpoints" << "=" << "[";
    const char* separator = "";
    for (const auto& entry : setPoints.getAll()) {
        out << separator << entry.first << ": " << entry.second;
        separator = ", ";
    }
    return out << "]";
}

}  // namespace smarthome
