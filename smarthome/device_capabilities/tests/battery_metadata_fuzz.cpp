// A device's battery capability brings its own properties: any JSON text is
// read as them into the battery's two flags or nothing.
#include <cstddef>
#include <cstdint>
#include <string>

#include "hearthbase/JsonParse.h"
#include "traitkit/EndpointHealthCapabilityImpl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    smarthome::JsonDocument document;
    if (!smarthome::parseJson(document, text)) {
        return 0;
    }
    smarthome::EndpointHealthCapabilityImpl::readBatteryMetadata(document);
    return 0;
}
