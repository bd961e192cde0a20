#include "traitkit/SimpleEventSourceCapability.h"

#include "traitkit/Capability.h"

namespace smarthome {

SimpleEventSourceCapability::Property::Property()
        : mCommon(std::make_shared<OrlinCapabilityCommonProperties>(
              OrlinCapabilityCommonProperties::TYPE_ORLIN_INTERFACE,
              OrlinCapabilityCommonProperties::ORLIN_SIMPLE_EVENT_SOURCE,
              OrlinCapabilityCommonProperties::ORLIN_VERSION_1_0, CommonCapabilityProperties::Names(), true, false)) {}

SimpleEventSourceCapability::Property::Property(std::shared_ptr<JsonValue> configuration, const std::string& instance,
                                                std::shared_ptr<JsonValue> capabilityResources)
        : mCommon(std::make_shared<OrlinCapabilityCommonProperties>(
              OrlinCapabilityCommonProperties::TYPE_ORLIN_INTERFACE,
              OrlinCapabilityCommonProperties::ORLIN_SIMPLE_EVENT_SOURCE,
              OrlinCapabilityCommonProperties::ORLIN_VERSION_1_0, CommonCapabilityProperties::Names(),
              std::move(configuration), instance, std::move(capabilityResources), true, false)) {}

std::unique_ptr<JsonDocument> SimpleEventSourceCapability::Property::getJsonObject() const {
    return mCommon->getJsonObject();
}

SimpleEventSourceCapability::SimpleEventSourceCapability(std::shared_ptr<JsonValue> configuration,
                                                         const std::string& instance,
                                                         std::shared_ptr<JsonValue> capabilityResources)
        : mProperty(std::move(configuration), instance, std::move(capabilityResources)) {}

Schema SimpleEventSourceCapability::getSchema() {
    return Schema(Capability::toTableName(Capability::Name::SimpleEventSourceCapability) +
                  CommonCapabilityProperties::getSOS() + "{}" + "#e." + kEventName + ":{" + kId + ":#s," + kTimestamp +
                  ":#s" + "}");
}

ISimpleEventSourceCapabilityCallback::~ISimpleEventSourceCapabilityCallback() = default;

}  // namespace smarthome
