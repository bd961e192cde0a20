// Thread credentials and networks come from other leaves of the bus: any
// bytes that parse as JSON are read as a credential and as a network.
#include <cstddef>
#include <cstdint>
#include <string>

#include "traitkit/ThreadNetworkManagerCapability.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto arguments =
        pallox::outreach::ObjectDictionary::fromSource(std::string(reinterpret_cast<const char*>(data), size), nullptr);
    if (!arguments) {
        return 0;
    }
    const smarthome::JsonValue& value = arguments->getJSONValue();
    smarthome::ThreadNetworkCredential credential;
    smarthome::ThreadNetworkCredential::fromJson(value, credential);
    smarthome::ThreadNetwork network;
    if (smarthome::ThreadNetwork::fromJson(value, network)) {
        smarthome::ThreadNetwork::toJson(network);
    }
    return 0;
}
