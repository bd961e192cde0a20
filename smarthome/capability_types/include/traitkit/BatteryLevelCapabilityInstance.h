/* The live battery level of an endpoint: a whole number taken as the
 * adapter gives it, published as "batteryLevel", stored, and read again by
 * "ReportState" through the adapter. */
#ifndef TRAITKIT_BATTERY_LEVEL_CAPABILITY_INSTANCE_H
#define TRAITKIT_BATTERY_LEVEL_CAPABILITY_INSTANCE_H

#include <memory>
#include <string>

#include "traitkit/CapInfo.h"
#include "traitkit/PrimitiveInfo.h"
#include "traitkit/StatefulCapabilityInstance.h"
#include "traitkit_export.h"

namespace smarthome {

// What the adapter implements for an endpoint's battery level.
class TRAITKIT_EXPORT IBatteryLevelCapabilityAction : public IStatefulCapabilityAction<int> {};

class TRAITKIT_EXPORT BatteryLevelCapabilityInstance : public StatefulCapabilityInstance<IBatteryLevelCapabilityAction, int> {
public:
    static constexpr const char* kStateName = "batteryLevel";
    static constexpr int kDefaultLevel = 100;

    static const std::string kSchema;
    static const CapInfo kCapInfo;

    BatteryLevelCapabilityInstance(const std::shared_ptr<pallox::outreach::api::ILeaf>& leaf,
                                   const std::shared_ptr<IBatteryLevelCapabilityAction>& action, const std::string& name,
                                   Capability::Protocol protocol, const std::shared_ptr<Looper>& looper,
                                   Reporting reporting, Retrievability retrievability, RestoreState restoreState);
};

}  // namespace smarthome

#endif
