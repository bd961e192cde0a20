/* What the capability instance's sources share. */
#ifndef TRAITKIT_CAPABILITY_INSTANCE_SUPPORT_H
#define TRAITKIT_CAPABILITY_INSTANCE_SUPPORT_H

#include <string>

#include "hearthbase/JsonValue.h"
#include "traitkit/Capability.h"

namespace smarthome {
namespace traitkit {

// Sets the member `key` (a literal) of `object` to `value`, replacing one
// already there; `value` is moved from.
void setMember(JsonValue& object, const char* key, JsonValue& value, JsonAllocator& allocator);
inline void setMember(JsonValue& object, const char* key, JsonValue&& value, JsonAllocator& allocator) {
    setMember(object, key, value, allocator);
}

// The error-type text of a value; that of INTERNAL_ERROR for a value
// outside the table.
std::string errorTypeText(Capability::ErrorResponse::Value value);

}  // namespace traitkit
}  // namespace smarthome

#endif
