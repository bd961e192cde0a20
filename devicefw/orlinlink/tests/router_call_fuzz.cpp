// Bytes from the bus as a router message for the bridge or the agent: what
// the serializer accepts is checked against the four calls' fields.
#include <cstdint>
#include <vector>

#include "orlincomm/DremlRemoteCalls.h"
#include "ujo_log.h"
#include "vantorcommon/nanopb/NPBSerializer.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ujoLog_setLevel(9);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const orlincomm::ipc::IPCConfig calls[] = {
        orlincomm::sendMessageToCloudConfig(), orlincomm::getInitStateConfig(), orlincomm::sendEventResultConfig(),
        orlincomm::handleDirectiveConfig()};
    corvane::vantor::common::nanopb::NPBSerializer serializer;
    std::vector<uint8_t> bytes(data, data + size);
    orlinClientSDK::qvxShared::ipc::IPCMessage message;
    if (!serializer.deserialize(bytes, &message)) return 0;
    for (const auto& call : calls) {
        call.validateFields(message.fields);
    }
    return 0;
}
