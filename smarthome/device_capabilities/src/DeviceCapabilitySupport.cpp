#include "DeviceCapabilitySupport.h"

#include "traitkit/SmartHomeCapCommonProperties.h"

namespace smarthome {
namespace traitkit {

std::unique_ptr<JsonDocument> versionOnlyProperties() {
    auto document = std::make_unique<JsonDocument>();
    document->SetObject();
    auto& allocator = document->GetAllocator();
    JsonValue metadata(rapidjson::kObjectType);
    metadata.AddMember(
        "version",
        jsonString(SmartHomeCapCommonProperties::toString(SmartHomeCapCommonProperties::SMARTHOME_VERSION_1),
                   allocator),
        allocator);
    document->AddMember("metadata", metadata, allocator);
    return document;
}

std::unique_ptr<JsonValue> asValue(std::unique_ptr<JsonDocument> document) {
    auto value = std::make_unique<JsonValue>();
    value->Swap(*document);
    return value;
}

}  // namespace traitkit
}  // namespace smarthome
