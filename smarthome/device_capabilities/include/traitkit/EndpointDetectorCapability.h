/* The endpoint detector capability: its bus schema and the text of a
 * detection failure; and one endpoint an adapter's detection core found on
 * the network, with its JSON form inside the "endpointsDetected" event. */
#ifndef TRAITKIT_ENDPOINT_DETECTOR_CAPABILITY_H
#define TRAITKIT_ENDPOINT_DETECTOR_CAPABILITY_H

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>

#include "hearthbase/JsonValue.h"
#include "traitkit/Schema.h"
#include "traitkit_export.h"

namespace smarthome {

class TRAITKIT_EXPORT EndpointDetectorCapability {
public:
    static constexpr const char* kEndpointsDetected = "endpointsDetected";
    static constexpr const char* kStartDetection = "startDetection";
    static constexpr const char* kEndpointDetectionDataList = "endpointDetectionDataList";

    enum DetectionFailureReason : int32_t { DETECTION_FAILURE_REASON_UNKNOWN = 0 };

    EndpointDetectorCapability() = default;
    virtual ~EndpointDetectorCapability();

    static Schema getEndpointDetectorSchema();
    // "DETECTION_FAILURE_REASON_UNKNOWN" for 0; empty for any other value.
    static std::string toString(const DetectionFailureReason& reason);
};

// Times are whole seconds since 1970-01-01 UTC.
class TRAITKIT_EXPORT DetectedEndpointMetadata {
public:
    DetectedEndpointMetadata(std::string deviceId, std::string deviceType, int32_t firstDetectionTimestamp,
                             int32_t lastDetectionTimestamp, int32_t reportTimestamp, std::string manufacturerName,
                             std::string modelName);
    // Last seen when first seen; never reported.
    DetectedEndpointMetadata(std::string deviceId, std::string deviceType, int32_t firstDetectionTimestamp,
                             std::string manufacturerName, std::string modelName);
    virtual ~DetectedEndpointMetadata();

    const std::string& getDeviceId() const { return mDeviceId; }
    const std::string& getDeviceType() const { return mDeviceType; }
    int32_t getFirstDetectionTimestamp() const { return mFirstDetectionTimestamp; }
    int32_t getLastDetectionTimestamp() const { return mLastDetectionTimestamp; }
    int32_t getReportTimestamp() const { return mReportTimestamp; }
    const std::string& getManufacturerName() const { return mManufacturerName; }
    const std::string& getModelName() const { return mModelName; }
    void setLastDetectionTimestamp(int32_t seconds) { mLastDetectionTimestamp = seconds; }
    void setReportTimestamp(int32_t seconds) { mReportTimestamp = seconds; }
    void setDeviceType(const std::string& type) { mDeviceType = type; }

    // {"id","types":[type],"detectionTimestamp" (the last one, RFC 3339),
    // "manufacturer","model"}
    std::unique_ptr<JsonDocument> toJSONObject() const;

private:
    std::string mDeviceId;
    std::string mDeviceType;
    int32_t mFirstDetectionTimestamp;
    int32_t mLastDetectionTimestamp;
    int32_t mReportTimestamp;
    std::string mManufacturerName;
    std::string mModelName;
};

// One record per device id.
struct TRAITKIT_EXPORT DetectedEndpointMetadataHash {
    size_t operator()(const std::shared_ptr<DetectedEndpointMetadata>& endpoint) const;
};
struct TRAITKIT_EXPORT DetectedEndpointMetadataEqual {
    bool operator()(const std::shared_ptr<DetectedEndpointMetadata>& a,
                    const std::shared_ptr<DetectedEndpointMetadata>& b) const;
};

using DetectedEndpointSet = std::unordered_set<std::shared_ptr<DetectedEndpointMetadata>, DetectedEndpointMetadataHash,
                                               DetectedEndpointMetadataEqual>;

}  // namespace smarthome

#endif
