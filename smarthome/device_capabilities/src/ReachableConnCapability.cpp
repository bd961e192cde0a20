#include "traitkit/ReachableConnCapability.h"

#include "DeviceCapabilitySupport.h"

namespace smarthome {

std::unique_ptr<JsonDocument> ReachableConnCapability::Property::getJsonObject() const {
    return traitkit::versionOnlyProperties();
}

Schema ReachableConnCapability::getSchema() {
    return Schema(Capability::toTableName(Capability::Name::ReachableConnCapability) +
                  "{}#p{metadata:metadata={version:#s}}" + "#r." + kPerformConnectivityCheck + "{}{}");
}

IReachableConnCapabilityCb::~IReachableConnCapabilityCb() = default;

}  // namespace smarthome
