/* The two-valued choices handed to template-based capability instances:
 * whether the state is proactively reported, whether it is retrievable,
 * and whether the instance restores its stored state when it is made. */
#ifndef TRAITKIT_PRIMITIVE_INFO_H
#define TRAITKIT_PRIMITIVE_INFO_H

#include <cstdint>

namespace smarthome {

enum class Reporting : int32_t { NOT_PROACTIVELY_REPORTED = 0, PROACTIVELY_REPORTED = 1 };
enum class Retrievability : int32_t { NOT_RETRIEVABLE = 0, RETRIEVABLE = 1 };
enum class RestoreState : int32_t { DO_NOT_RESTORE = 0, RESTORE = 1 };

}  // namespace smarthome

#endif
