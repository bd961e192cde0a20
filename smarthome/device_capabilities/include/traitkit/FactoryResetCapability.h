/* The factory-reset capability's bus schema, and the zero-touch setup
 * entry record the library exports. */
#ifndef TRAITKIT_FACTORY_RESET_CAPABILITY_H
#define TRAITKIT_FACTORY_RESET_CAPABILITY_H

#include "hearthbase/JsonValue.h"
#include "traitkit/Schema.h"
#include "traitkit_export.h"

namespace smarthome {

class TRAITKIT_EXPORT FactoryResetCapability {
public:
    static constexpr const char* kFactoryReset = "FactoryReset";

    static Schema getSchema();
};

// A zero-touch setup entry: a deep copy of the JSON value it is made from,
// with an allocator of its own.
class TRAITKIT_EXPORT ZQSEntry : public JsonDocument {
public:
    explicit ZQSEntry(const JsonValue& value);
    // Has nothing to do for any protocol yet.
    void getProtocolZQSEntry();
};

}  // namespace smarthome

#endif
