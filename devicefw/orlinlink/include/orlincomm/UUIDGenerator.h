/* The bridge's own UUID generator: the framework's algorithm with a salt
 * and seed state of its own, logging under "OrlinCommUUIDGenerator". */
#ifndef ORLINCOMM_UUID_GENERATOR_H
#define ORLINCOMM_UUID_GENERATOR_H

#include <string>

#include "dremlorlinlink_export.h"

namespace orlincomm {

class DREMLORLINLINK_EXPORT UUIDGenerator {
public:
    static std::string generateUUID();
};

}  // namespace orlincomm

#endif
