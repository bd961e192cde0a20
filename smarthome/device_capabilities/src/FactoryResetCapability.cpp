#include "traitkit/FactoryResetCapability.h"

#include "traitkit/Capability.h"
#include "traitkit/CommonCapabilityProperties.h"

namespace smarthome {

Schema FactoryResetCapability::getSchema() {
    return Schema(Capability::toTableName(Capability::Name::FactoryResetCapability) +
                  CommonCapabilityProperties::getSOS() +
                  "{properties:[{namespace:#s,name:#s,value:#s,timeOfSample:#s,#o.uncertaintyInMilliseconds:#n}]}"
                  "#r.FactoryReset{}{}");
}

ZQSEntry::ZQSEntry(const JsonValue& value) { CopyFrom(value, GetAllocator()); }

void ZQSEntry::getProtocolZQSEntry() {}

}  // namespace smarthome
