/* What the capability types' sources share. */
#ifndef TRAITKIT_CAPABILITY_TYPES_SUPPORT_H
#define TRAITKIT_CAPABILITY_TYPES_SUPPORT_H

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "traitkit/CapClock.h"
#include "traitkit/CapDbRecord.h"

namespace smarthome {
namespace traitkit {

constexpr int64_t kMicrosPerMilli = 1000;

// A time of sample as stored: whole milliseconds since the epoch.
inline int64_t storedMillis(const CapTimePoint& time) { return time.time_since_epoch().count() / kMicrosPerMilli; }

// Stored milliseconds back as a time; a column the row did not fill, or a
// count microseconds cannot hold, gives `fallback`.
inline CapTimePoint restoredTime(int64_t millis, const CapTimePoint& fallback) {
    if (millis == CapDbRecord::kUnsetInt64 || millis > std::numeric_limits<int64_t>::max() / kMicrosPerMilli ||
        millis < std::numeric_limits<int64_t>::min() / kMicrosPerMilli) {
        return fallback;
    }
    return CapTimePoint(std::chrono::microseconds(millis * kMicrosPerMilli));
}

// The names of a capability's state attributes, in order, and back.
template <typename Attribute>
std::vector<std::string> attributeNames(const std::vector<Attribute>& attributes) {
    std::vector<std::string> names;
    names.reserve(attributes.size());
    for (const auto& attribute : attributes) {
        names.push_back(attribute.getAttr());
    }
    return names;
}
template <typename Attribute>
std::vector<Attribute> attributesNamed(const std::vector<std::string>& names) {
    std::vector<Attribute> attributes;
    attributes.reserve(names.size());
    for (const auto& name : names) {
        attributes.emplace_back(name);
    }
    return attributes;
}

}  // namespace traitkit
}  // namespace smarthome

#endif
