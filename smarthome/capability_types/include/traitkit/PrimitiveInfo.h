/* The two-valued choices handed to template-based capability instances:
 * whether the state is proactively reported, whether it is retrievable,
 * whether the instance restores its stored state when it is made, and
 * what a multi-instance interface publishes beside its state. */
#ifndef TRAITKIT_PRIMITIVE_INFO_H
#define TRAITKIT_PRIMITIVE_INFO_H

#include <cstdint>
#include <memory>

#include "hearthbase/JsonValue.h"

namespace smarthome {

enum class Reporting : int32_t { NOT_PROACTIVELY_REPORTED = 0, PROACTIVELY_REPORTED = 1 };
enum class Retrievability : int32_t { NOT_RETRIEVABLE = 0, RETRIEVABLE = 1 };
enum class RestoreState : int32_t { DO_NOT_RESTORE = 0, RESTORE = 1 };
enum class NonControllability : int32_t { CONTROLLABLE = 0, NON_CONTROLLABLE = 1 };

// What a multi-instance interface publishes beside its state: friendly
// names, semantics and configuration (each may be empty) and whether the
// feature can be controlled.
struct PrimitiveInfo {
    std::shared_ptr<JsonValue> capabilityResources;
    std::shared_ptr<JsonValue> semantics;
    std::shared_ptr<JsonValue> configuration;
    NonControllability nonControllability = NonControllability::CONTROLLABLE;
};

}  // namespace smarthome

#endif
