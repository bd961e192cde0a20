#include "traitkit/CommissionableCapability.h"

#include "traitkit/Capability.h"

namespace smarthome {

CommissionableCapability::Property::Property()
    : mCommonProperties(std::make_shared<OrlinCapabilityCommonProperties>(
          OrlinCapabilityCommonProperties::TYPE_ORLIN_INTERFACE, OrlinCapabilityCommonProperties::ORLIN_COMMISSIONABLE,
          OrlinCapabilityCommonProperties::ORLIN_VERSION_1_0, CommonCapabilityProperties::Names(), false, false)) {}

std::unique_ptr<JsonDocument> CommissionableCapability::Property::getJsonObject() const {
    return mCommonProperties->getJsonObject();
}

std::string CommissionableCapability::Property::toString() const { return mCommonProperties->toString(); }

CommissionableCapability::~CommissionableCapability() = default;

Schema CommissionableCapability::getSchema() {
    // No "{}" after the type name, unlike the connectivity schemas.
    return Schema(Capability::toTableName(Capability::Name::CommissionableCapability) + "#p{" + "protocol" + ":#s}" +
                  "#r." + kReportCommissioningInformation + "{}{}");
}

}  // namespace smarthome
