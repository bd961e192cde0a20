#include "orlincomm/UUIDGenerator.h"

#include "dreml/UUIDGenerator.h"

namespace orlincomm {

std::string UUIDGenerator::generateUUID() {
    static devicefw::dreml::UuidGeneratorInstance instance("OrlinCommUUIDGenerator", false);
    return instance.generateUUID();
}

}  // namespace orlincomm
