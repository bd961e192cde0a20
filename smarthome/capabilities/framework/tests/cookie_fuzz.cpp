// Stored cookies are read back from database rows, in their JSON form or
// the older key:value form: any bytes give a map (perhaps empty), never a
// crash or a deep walk, and the map renders again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "traitkit/BasicCapBkupRestore.h"
#include "traitkit/BasicCapability.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using smarthome::BasicCapability;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto cookie = smarthome::BasicCapBkupRestore::getDeserialisedMap(text);
    BasicCapability::State state("name", {}, BasicCapability::State::convertSWVersionStringToList(text), cookie);
    BasicCapability::toString(state);
    return 0;
}
