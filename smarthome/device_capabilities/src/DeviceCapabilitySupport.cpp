#include "DeviceCapabilitySupport.h"

#include "traitkit/CapabilityInstance.h"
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

std::shared_ptr<pallox::outreach::ObjectInstance> publishObject(
    const CapabilityInstance& instance, const std::shared_ptr<pallox::outreach::IRequestHandler>& handler,
    const char* className) {
    const auto leaf = instance.getLeaf();
    if (!leaf) {
        instance.getLogger().w("%s:event=NullLeaf", className);
        return nullptr;
    }
    auto object =
        leaf->createObjectInstance(instance.getSchema().getSOS(), instance.getProperties(), *instance.getState(),
                                   std::chrono::steady_clock::now(), pallox::outreach::Cause::NO_CAUSE, handler);
    if (!object) {
        instance.getLogger().e("%s:reason=ErrorCreatingObjectInstance", className);
    }
    return object;
}

void rejectInvalidDirective(const CapabilityInstance& instance, const std::string& name, const std::string& message,
                            const std::shared_ptr<pallox::outreach::IResponseRouter>& router, const char* where) {
    if (!router) {
        instance.getLogger().w("%s:event=NullResponse", where);
    } else {
        router->reject(pallox::outreach::OutreachError(
            Capability::ErrorResponse::getErrorTypeString(Capability::ErrorResponse::INVALID_DIRECTIVE), message));
    }
    instance.recordError("MetricInvalidAction_" + name);
}

}  // namespace traitkit
}  // namespace smarthome
