// Bytes from the bus as the router's serializer decodes them; whatever it
// accepts is encoded again.
#include <cstdint>
#include <vector>

#include "ujo_log.h"
#include "vantorcommon/nanopb/NPBSerializer.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    ujoLog_setLevel(9);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    corvane::vantor::common::nanopb::NPBSerializer serializer;
    std::vector<uint8_t> bytes(data, data + size);
    orlinClientSDK::qvxShared::ipc::IPCMessage message;
    if (!serializer.deserialize(bytes, &message)) return 0;
    std::vector<uint8_t> again;
    serializer.serialize(message, &again);
    return 0;
}
