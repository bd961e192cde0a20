// Mesh network-sync payloads come from other devices: any bytes must come
// back reduced or unchanged.
#include <cstddef>
#include <cstdint>
#include <string>

#include "hearthbase/CapJSONUtil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    smarthome::BLEMeshNetworkSyncPayloadParser::simplifyPayload(text);
    return 0;
}
