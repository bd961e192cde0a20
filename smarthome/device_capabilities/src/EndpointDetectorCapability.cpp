#include "traitkit/EndpointDetectorCapability.h"

#include <functional>

#include "traitkit/Capability.h"
#include "traitkit/OrlinPropertySchema.h"

namespace smarthome {

EndpointDetectorCapability::~EndpointDetectorCapability() = default;

Schema EndpointDetectorCapability::getEndpointDetectorSchema() {
    return Schema(Capability::toTableName(Capability::Name::EndpointDetectorCapability) + "#p{" + "protocol" + ":#s}" +
                  "#e." + kEndpointsDetected + "{" + kEndpointDetectionDataList + ":[#s]}" + "#r." + kStartDetection +
                  "{}{}");
}

std::string EndpointDetectorCapability::toString(const DetectionFailureReason& reason) {
    return reason == DETECTION_FAILURE_REASON_UNKNOWN ? "DETECTION_FAILURE_REASON_UNKNOWN" : "";
}

DetectedEndpointMetadata::DetectedEndpointMetadata(std::string deviceId, std::string deviceType,
                                                   int32_t firstDetectionTimestamp, int32_t lastDetectionTimestamp,
                                                   int32_t reportTimestamp, std::string manufacturerName,
                                                   std::string modelName)
    : mDeviceId(std::move(deviceId)),
      mDeviceType(std::move(deviceType)),
      mFirstDetectionTimestamp(firstDetectionTimestamp),
      mLastDetectionTimestamp(lastDetectionTimestamp),
      mReportTimestamp(reportTimestamp),
      mManufacturerName(std::move(manufacturerName)),
      mModelName(std::move(modelName)) {}

DetectedEndpointMetadata::DetectedEndpointMetadata(std::string deviceId, std::string deviceType,
                                                   int32_t firstDetectionTimestamp, std::string manufacturerName,
                                                   std::string modelName)
    : DetectedEndpointMetadata(std::move(deviceId), std::move(deviceType), firstDetectionTimestamp,
                               firstDetectionTimestamp, 0, std::move(manufacturerName), std::move(modelName)) {}

DetectedEndpointMetadata::~DetectedEndpointMetadata() = default;

std::unique_ptr<JsonDocument> DetectedEndpointMetadata::toJSONObject() const {
    auto document = std::make_unique<JsonDocument>();
    document->SetObject();
    auto& allocator = document->GetAllocator();
    document->AddMember("id", jsonString(mDeviceId, allocator), allocator);
    JsonValue types(rapidjson::kArrayType);
    types.PushBack(jsonString(mDeviceType, allocator), allocator);
    document->AddMember("types", types, allocator);
    const CapTimePoint detected{std::chrono::seconds(mLastDetectionTimestamp)};
    document->AddMember("detectionTimestamp", jsonString(OrlinPropertySchema::getTimestamp(detected), allocator),
                        allocator);
    document->AddMember("manufacturer", jsonString(mManufacturerName, allocator), allocator);
    document->AddMember("model", jsonString(mModelName, allocator), allocator);
    return document;
}

size_t DetectedEndpointMetadataHash::operator()(const std::shared_ptr<DetectedEndpointMetadata>& endpoint) const {
    return endpoint ? std::hash<std::string>()(endpoint->getDeviceId()) : 0;
}

bool DetectedEndpointMetadataEqual::operator()(const std::shared_ptr<DetectedEndpointMetadata>& a,
                                               const std::shared_ptr<DetectedEndpointMetadata>& b) const {
    if (!a || !b) {
        return a == b;
    }
    return a->getDeviceId() == b->getDeviceId();
}

}  // namespace smarthome
