/* Shared JSON helpers: compact rendering and checked array lookup. */
#ifndef HEARTHBASE_JSON_UTIL_H
#define HEARTHBASE_JSON_UTIL_H

#include <string>

#include "hearthbase/JsonValue.h"
#include "hearthbase_export.h"

namespace smarthome {

class SmartHomeLogger;

class HEARTHBASE_EXPORT JSONUtil {
public:
    // Returned by constant reference to mean "absent"; never changed.
    static const JsonValue DEFAULT_VALUE;  // {}
    static const JsonValue DEFAULT_ARRAY;  // []

    // Compact text; "" for a null value or when the writer fails (NaN, infinity).
    static std::string getStringForJSON(const JsonValue& value);
    // The array member `key` of `object`, or DEFAULT_ARRAY (logged through
    // `logger` when given). `ok` may be null.
    static const JsonValue& validateAndGetArray(const JsonValue& object, const std::string& key, bool* ok,
                                                const SmartHomeLogger* logger);
};

}  // namespace smarthome

#endif
