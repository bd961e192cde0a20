/* What a capability-instance class hands to the common instance base: its
 * class name, its bus schema, its capability type and its namespace. */
#ifndef TRAITKIT_CAP_INFO_H
#define TRAITKIT_CAP_INFO_H

#include <string>

#include "traitkit/Capability.h"
#include "traitkit/Schema.h"

namespace smarthome {

struct CapInfo {
    std::string className;
    Schema schema;
    Capability::Name name;
    std::string nameSpace;
};

}  // namespace smarthome

#endif
