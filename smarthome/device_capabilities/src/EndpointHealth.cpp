#include "traitkit/EndpointHealth.h"

#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>

#include "hearthbase/StringUtils.h"

namespace smarthome {

namespace {

using ConnectivityValue = EndpointHealth::ConnectivityValue;
using MonitorType = EndpointHealth::MonitorType;
using BatteryStateValue = EndpointHealth::BatteryStateValue;

constexpr const char* CONNECTIVITY_TEXTS[] = {"OK", "UNREACHABLE"};
constexpr const char* MONITOR_TEXTS[] = {"POLL", "HEARTBEAT", "NONE"};
constexpr const char* BATTERY_TEXTS[] = {"OK", "LOW"};

constexpr char VALUE_KEY[] = "value";
constexpr char MONITOR_KEY[] = "monitorType";
constexpr char LAST_CHANGE_KEY[] = "lastChangeTimestamp";
constexpr char LAST_CONTACT_KEY[] = "lastContact";
constexpr int64_t MICROS_PER_MILLI = 1000;
constexpr int DECIMAL = 10;

template <typename Enum, size_t N>
std::ostream& writeText(std::ostream& out, const char* const (&texts)[N], Enum value) {
    const auto index = static_cast<int64_t>(value);
    if (index >= 0 && static_cast<size_t>(index) < N) {
        out << texts[index];
    }
    return out;
}

template <typename Enum, size_t N>
std::istream& readText(std::istream& in, const char* const (&texts)[N], Enum& value) {
    std::string word;
    in >> word;
    for (size_t i = 0; i < N; ++i) {
        if (word == texts[i]) {
            value = static_cast<Enum>(i);
            return in;
        }
    }
    in.setstate(std::ios::failbit);
    return in;
}

// Reads an enumeration from a value text; a text that names none keeps it.
template <typename Enum>
void readEnum(const std::string& text, Enum& value) {
    std::istringstream in(text);
    in >> value;
}

// Milliseconds as strtoll reads them, back to microseconds; a count beyond
// what microseconds can hold saturates instead of overflowing.
CapTimePoint readMillis(const std::string& text) {
    const long long millis = std::strtoll(text.c_str(), nullptr, DECIMAL);
    constexpr long long limit = std::numeric_limits<long long>::max() / MICROS_PER_MILLI;
    const long long bounded = millis > limit ? limit : (millis < -limit ? -limit : millis);
    return CapTimePoint(std::chrono::microseconds(bounded * MICROS_PER_MILLI));
}

// Milliseconds toward zero, as a signed decimal.
long long toMillis(CapTimePoint time) {
    return time.time_since_epoch().count() / MICROS_PER_MILLI;
}

// Calls `apply(key, value)` for each key=value piece of one word read from
// `in` (a piece without "=" is skipped, parts after a second "=" ignored).
template <typename Apply>
void readPairs(std::istream& in, Apply apply) {
    std::string word;
    in >> word;
    for (const std::string& piece : StringUtils::split(word, ',')) {
        const size_t equals = piece.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        const size_t end = piece.find('=', equals + 1);
        apply(piece.substr(0, equals), piece.substr(equals + 1, end == std::string::npos ? end : end - equals - 1));
    }
}

}  // namespace

EndpointHealth::Connectivity::Connectivity()
        : value(ConnectivityValue::UNREACHABLE),
          monitorType(MonitorType::NONE),
          lastChangeTimestamp(CapClock::now()),
          lastContact() {}

EndpointHealth::Connectivity::Connectivity(bool retrievable, bool reported, ConnectivityValue connectivity)
        : value(connectivity),
          monitorType(retrievable ? MonitorType::POLL : (reported ? MonitorType::HEARTBEAT : MonitorType::NONE)),
          lastChangeTimestamp(CapClock::now()),
          lastContact() {}

bool EndpointHealth::Connectivity::updateState(Connectivity sample) {
    bool changed = false;
    lastChangeTimestamp = sample.lastChangeTimestamp;
    if (value != sample.value) {
        value = sample.value;
        changed = true;
    }
    if (value == ConnectivityValue::OK) {
        // Unmonitored devices report each new contact.
        if (monitorType == MonitorType::NONE && lastContact != sample.lastChangeTimestamp) {
            changed = true;
        }
        lastContact = sample.lastChangeTimestamp;
    }
    if (monitorType != sample.monitorType) {
        monitorType = sample.monitorType;
        changed = true;
    }
    return changed;
}

EndpointHealth::BatteryState::BatteryState() : value(BatteryStateValue::OK), lastChangeTimestamp(CapClock::now()) {}

EndpointHealth::BatteryState::BatteryState(BatteryStateValue battery)
        : value(battery), lastChangeTimestamp(CapClock::now()) {}

bool EndpointHealth::BatteryState::updateState(BatteryState sample) {
    lastChangeTimestamp = sample.lastChangeTimestamp;
    if (value == sample.value) {
        return false;
    }
    value = sample.value;
    return true;
}

EndpointHealth::EndpointHealth() = default;

EndpointHealth::EndpointHealth(bool retrievable, bool reported, ConnectivityValue value)
        : connectivity(retrievable, reported, value) {}

EndpointHealth::EndpointHealth(bool retrievable, bool reported, ConnectivityValue value, BatteryStateValue battery)
        : connectivity(retrievable, reported, value), batteryState(battery) {}

bool EndpointHealth::operator==(const EndpointHealth& other) const {
    return connectivity.value == other.connectivity.value &&
           connectivity.monitorType == other.connectivity.monitorType &&
           batteryState.value == other.batteryState.value;
}

std::ostream& operator<<(std::ostream& out, const EndpointHealth::ConnectivityValue& value) {
    return writeText(out, CONNECTIVITY_TEXTS, value);
}

std::ostream& operator<<(std::ostream& out, const EndpointHealth::MonitorType& type) {
    return writeText(out, MONITOR_TEXTS, type);
}

std::ostream& operator<<(std::ostream& out, const EndpointHealth::BatteryStateValue& value) {
    return writeText(out, BATTERY_TEXTS, value);
}

std::ostream& operator<<(std::ostream& out, const EndpointHealth::Connectivity& connectivity) {
    return out << VALUE_KEY << "=" << connectivity.value << "," << MONITOR_KEY << "=" << connectivity.monitorType
               << "," << LAST_CHANGE_KEY << "=" << toMillis(connectivity.lastChangeTimestamp) << ","
               << LAST_CONTACT_KEY << "=" << toMillis(connectivity.lastContact);
}

std::ostream& operator<<(std::ostream& out, const EndpointHealth::BatteryState& battery) {
    return out << VALUE_KEY << "=" << battery.value << "," << LAST_CHANGE_KEY << "="
               << toMillis(battery.lastChangeTimestamp);
}

std::ostream& operator<<(std::ostream& out, const EndpointHealth& health) {
    return out << "{" << EndpointHealth::kConnectivityName << "=" << health.connectivity << ","
               << EndpointHealth::kBatteryStateName << "=" << health.batteryState << "}";
}

std::istream& operator>>(std::istream& in, EndpointHealth::ConnectivityValue& value) {
    return readText(in, CONNECTIVITY_TEXTS, value);
}

std::istream& operator>>(std::istream& in, EndpointHealth::MonitorType& type) {
    return readText(in, MONITOR_TEXTS, type);
}

std::istream& operator>>(std::istream& in, EndpointHealth::BatteryStateValue& value) {
    return readText(in, BATTERY_TEXTS, value);
}

std::istream& operator>>(std::istream& in, EndpointHealth::Connectivity& connectivity) {
    EndpointHealth::Connectivity read;
    readPairs(in, [&read](const std::string& key, const std::string& value) {
        if (key == VALUE_KEY) {
            readEnum(value, read.value);
        } else if (key == MONITOR_KEY) {
            readEnum(value, read.monitorType);
        } else if (key == LAST_CHANGE_KEY) {
            read.lastChangeTimestamp = readMillis(value);
        } else if (key == LAST_CONTACT_KEY) {
            read.lastContact = readMillis(value);
        }
    });
    connectivity = read;
    return in;
}

std::istream& operator>>(std::istream& in, EndpointHealth::BatteryState& battery) {
    EndpointHealth::BatteryState read;
    readPairs(in, [&read](const std::string& key, const std::string& value) {
        if (key == VALUE_KEY) {
            readEnum(value, read.value);
        } else if (key == LAST_CHANGE_KEY) {
            read.lastChangeTimestamp = readMillis(value);
        }
    });
    battery = read;
    return in;
}

}  // namespace smarthome
