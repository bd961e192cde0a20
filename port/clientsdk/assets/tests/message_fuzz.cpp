// The messages asset clients and the manager exchange, and the requests they
// carry: anything decodes or is refused, and what decodes encodes again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Protocol.h"
#include "clientsdk/assets/Requests.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    assetsprotocol::Message message;
    if (assetsprotocol::decode(text, message)) {
        assetsprotocol::Message again;
        if (!assetsprotocol::decode(assetsprotocol::encode(message), again) || again.id != message.id) __builtin_trap();
        auto request = orlinClientSDK::ocsdkAssets::commonInterfaces::ArtifactRequest::fromJsonString(message.id);
        if (request && !orlinClientSDK::ocsdkAssets::commonInterfaces::ArtifactRequest::fromJsonString(
                           request->toJsonString())) {
            __builtin_trap();
        }
    }
    return 0;
}
