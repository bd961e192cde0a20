// ReportEndpoints payloads come from the cloud: any JSON must give a whole
// payload or an error record.
#include <cstddef>
#include <cstdint>
#include <string>

#include "hearthbase/V3ReportEndpoints.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    smarthome::JsonDocument document;
    document.Parse<rapidjson::kParseIterativeFlag>(text.c_str(), text.size());
    if (document.HasParseError()) {
        return 0;
    }
    auto payload = smarthome::V3API::ReportEndpointsPayload::create(document);
    for (const auto& endpoint : payload->getEndpoints()) {
        for (const auto& connection : endpoint->getConnections()) {
            (void)connection->getType().size();
        }
    }
    return 0;
}
