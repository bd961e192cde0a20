/* The shape the voice service expects of capability states: the cause of a
 * change, RFC 3339 timestamps with milliseconds and back, and a reported
 * property list folded into a plain state object. */
#ifndef TRAITKIT_ORLIN_PROPERTY_SCHEMA_H
#define TRAITKIT_ORLIN_PROPERTY_SCHEMA_H

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "hearthbase/JsonValue.h"
#include "traitkit/CapClock.h"
#include "traitkit_export.h"

namespace pallox {
namespace outreach {
class ObjectDictionary;
}  // namespace outreach
}  // namespace pallox

namespace smarthome {

class TRAITKIT_EXPORT OrlinPropertySchema {
public:
    enum Cause : int32_t {
        ORLIN_INTERACTION = 0,
        PHYSICAL_INTERACTION = 1,
        APP_INTERACTION = 2,
        RULE_TRIGGER = 3,
        PERIODIC_POLL = 4,
        STATE_CHANGE_NON_PSU_LEADER = 5,
    };

    // {"type": <cause text>}; empty for a value outside the table.
    static std::unique_ptr<pallox::outreach::ObjectDictionary> getCause(Cause cause);
    // UTC "%Y-%m-%dT%H:%M:%S" + "." + three digits of milliseconds + "Z".
    static std::string getRfc3339Timestamp(CapTimePoint time);
    static std::string getTimestamp(CapTimePoint time);
    // Reads such a text back (whole seconds, then the digits after the last
    // '.' as milliseconds). False, `time` unchanged, when no date leads it.
    static bool getTimeFromString(const std::string& text, CapTimePoint& time);
    // {"properties":[{"name", "value"}, ...]} as {name: value, ...}; a value
    // {"value": v} is unwrapped.
    static std::unique_ptr<JsonDocument> getStateFromProperties(const JsonValue& input);
};

// The cause's text; nothing for a value outside the table.
TRAITKIT_EXPORT std::ostream& operator<<(std::ostream& out, OrlinPropertySchema::Cause cause);

}  // namespace smarthome

#endif
