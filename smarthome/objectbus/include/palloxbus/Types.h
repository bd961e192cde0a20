/* Common vocabulary of the object bus: JSON values with the CRT allocator,
 * steady-clock time points, and forward declarations. */
#ifndef PALLOXBUS_TYPES_H
#define PALLOXBUS_TYPES_H

#include <algorithm>
#include <chrono>
#include <limits>
#include <cstdint>
#include <memory>
#include <string>

#include "hearthbase/JsonValue.h"
#include "palloxbus_export.h"

namespace pallox {
namespace outreach {

using smarthome::JsonAllocator;
using smarthome::JsonDocument;
using smarthome::JsonValue;
using TimePoint = std::chrono::steady_clock::time_point;

// The parse stack every bus document starts with.
constexpr size_t kParseStackCapacity = 1024;
// The protocol version every message carries.
constexpr unsigned kProtocolVersion = 9;
// Milliseconds on the wire, nanoseconds inside the bus.
constexpr int64_t kNanosPerMilli = 1000000;

inline int64_t toWireMillis(TimePoint time) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count() / kNanosPerMilli;
}
// Times beyond what nanoseconds hold (a peer's clock is outside input) are
// taken as the nearest that can be held.
inline TimePoint fromWireMillis(int64_t millis) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max() / kNanosPerMilli;
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min() / kNanosPerMilli;
    return TimePoint(std::chrono::nanoseconds(std::min(std::max(millis, kMin), kMax) * kNanosPerMilli));
}

class Leaf;
class ObjectProxy;
class ObjectInstance;
class ObjectDictionary;
class ObjectArray;
class OutreachError;

}  // namespace outreach
}  // namespace pallox

#endif
