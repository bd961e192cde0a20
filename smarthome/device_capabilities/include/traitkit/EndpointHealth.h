/* The value of a device's endpoint-health capability: whether the device
 * can be reached and how that is watched (connectivity), and whether its
 * battery is low. The text forms of the two parts are stored in the
 * capability database and rewritten by its migration. */
#ifndef TRAITKIT_ENDPOINT_HEALTH_H
#define TRAITKIT_ENDPOINT_HEALTH_H

#include <cstdint>
#include <istream>
#include <ostream>

#include "traitkit/CapClock.h"
#include "traitkit_export.h"

namespace smarthome {

class TRAITKIT_EXPORT EndpointHealth {
public:
    enum class ConnectivityValue : int32_t { OK = 0, UNREACHABLE = 1 };
    enum class MonitorType : int32_t { POLL = 0, HEARTBEAT = 1, NONE = 2 };
    enum class BatteryStateValue : int32_t { OK = 0, LOW = 1 };

    // The attribute names under which a device supports the two parts; also
    // the names of the published properties and of the database columns.
    static constexpr const char* kConnectivityName = "connectivity";
    static constexpr const char* kBatteryStateName = "batteryState";

    struct TRAITKIT_EXPORT Connectivity {
        // UNREACHABLE, not monitored, changed now, never contacted.
        Connectivity();
        // Polled when retrievable, else by heartbeat when reported, else not
        // monitored.
        Connectivity(bool retrievable, bool reported, ConnectivityValue value);

        // Merges a sample in; true when that is a change to report.
        bool updateState(Connectivity sample);

        ConnectivityValue value;
        MonitorType monitorType;
        CapTimePoint lastChangeTimestamp;
        CapTimePoint lastContact;  // the epoch: never
    };

    struct TRAITKIT_EXPORT BatteryState {
        BatteryState();
        explicit BatteryState(BatteryStateValue value);

        // Merges a sample in; true when the value changed.
        bool updateState(BatteryState sample);

        BatteryStateValue value;
        CapTimePoint lastChangeTimestamp;
    };

    EndpointHealth();
    EndpointHealth(bool retrievable, bool reported, ConnectivityValue value);
    EndpointHealth(bool retrievable, bool reported, ConnectivityValue value, BatteryStateValue battery);

    // Equal in the values and the monitor type; times are not compared.
    bool operator==(const EndpointHealth& other) const;
    bool operator!=(const EndpointHealth& other) const { return !(*this == other); }

    Connectivity connectivity;
    BatteryState batteryState;
};

// Texts of the table; nothing for a number outside it.
TRAITKIT_EXPORT std::ostream& operator<<(std::ostream& out, const EndpointHealth::ConnectivityValue& value);
TRAITKIT_EXPORT std::ostream& operator<<(std::ostream& out, const EndpointHealth::MonitorType& type);
TRAITKIT_EXPORT std::ostream& operator<<(std::ostream& out, const EndpointHealth::BatteryStateValue& value);
// value=..,monitorType=..,lastChangeTimestamp=<ms>,lastContact=<ms>
TRAITKIT_EXPORT std::ostream& operator<<(std::ostream& out, const EndpointHealth::Connectivity& connectivity);
// value=..,lastChangeTimestamp=<ms>
TRAITKIT_EXPORT std::ostream& operator<<(std::ostream& out, const EndpointHealth::BatteryState& battery);
// {connectivity=...,batteryState=...} (log lines only)
TRAITKIT_EXPORT std::ostream& operator<<(std::ostream& out, const EndpointHealth& health);

// One word: an unknown word sets failbit and leaves the value alone.
TRAITKIT_EXPORT std::istream& operator>>(std::istream& in, EndpointHealth::ConnectivityValue& value);
TRAITKIT_EXPORT std::istream& operator>>(std::istream& in, EndpointHealth::MonitorType& type);
TRAITKIT_EXPORT std::istream& operator>>(std::istream& in, EndpointHealth::BatteryStateValue& value);
// One word of key=value pairs; what is missing or unreadable keeps the
// default (times: now, lastContact the epoch). Always assigns.
TRAITKIT_EXPORT std::istream& operator>>(std::istream& in, EndpointHealth::Connectivity& connectivity);
TRAITKIT_EXPORT std::istream& operator>>(std::istream& in, EndpointHealth::BatteryState& battery);

}  // namespace smarthome

#endif
