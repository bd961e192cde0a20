#include "traitkit/AEDCloudCapability.h"

#include "traitkit/Capability.h"

namespace smarthome {

AEDCloudCapability::Property::Property()
    : mCommonProperties(std::make_shared<SmartHomeCapCommonProperties>(
          SmartHomeCapCommonProperties::TYPE_SMARTHOME_INTERFACE, SmartHomeCapCommonProperties::SMARTHOME_AED_CLOUD,
          SmartHomeCapCommonProperties::SMARTHOME_VERSION_1, CommonCapabilityProperties::Names(), false, false)) {}

std::unique_ptr<JsonDocument> AEDCloudCapability::Property::getJsonObject() const {
    return mCommonProperties->getJsonObject();
}

std::string AEDCloudCapability::Property::toString() const { return mCommonProperties->toString(); }

AEDCloudCapability::~AEDCloudCapability() = default;

Schema AEDCloudCapability::getSchema() {
    return Schema(Capability::toTableName(Capability::Name::AEDCloudCapability) + CommonCapabilityProperties::getSOS() +
                  "{properties:[{}]}#e.eventDetected{label:#s}#r.VerifyDetection{}{}#r.ReportDetection{}{}"
                  "#r.VerifyDetectionResult{}{}");
}

}  // namespace smarthome
