/* The acoustic-event cloud verification capability's vocabulary: its
 * interface property and its bus schema (one event, three requests). */
#ifndef TRAITKIT_AED_CLOUD_CAPABILITY_H
#define TRAITKIT_AED_CLOUD_CAPABILITY_H

#include <memory>
#include <string>

#include "hearthbase/JsonValue.h"
#include "traitkit/Schema.h"
#include "traitkit/SmartHomeCapCommonProperties.h"
#include "traitkit_export.h"

namespace smarthome {

class TRAITKIT_EXPORT AEDCloudCapability {
public:
    static constexpr const char* kVerifyDetection = "VerifyDetection";
    static constexpr const char* kReportDetection = "ReportDetection";
    static constexpr const char* kVerifyDetectionResult = "VerifyDetectionResult";
    static constexpr const char* kEventDetected = "eventDetected";

    class TRAITKIT_EXPORT Property {
    public:
        // "Smarthome.AEDCloud" 1, nothing supported, neither reported
        // proactively nor retrievable.
        Property();
        std::unique_ptr<JsonDocument> getJsonObject() const;
        std::string toString() const;

    private:
        std::shared_ptr<SmartHomeCapCommonProperties> mCommonProperties;
    };

    AEDCloudCapability() = default;
    virtual ~AEDCloudCapability();

    static Schema getSchema();
    const Property& getProperty() const { return mProperty; }

private:
    Property mProperty;
};

}  // namespace smarthome

#endif
