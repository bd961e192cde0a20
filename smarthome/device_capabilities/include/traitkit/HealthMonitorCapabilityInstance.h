/* The smart-home daemon's health monitor on the bus: "ConnectivityCheck"
 * asks the monitor whether one endpoint can be reached; the monitor answers
 * later, within the extended response time-out. No state. */
#ifndef TRAITKIT_HEALTH_MONITOR_CAPABILITY_INSTANCE_H
#define TRAITKIT_HEALTH_MONITOR_CAPABILITY_INSTANCE_H

#include <memory>
#include <string>

#include "traitkit/CapInfo.h"
#include "traitkit/StatelessCapabilityInstance.h"
#include "traitkit_export.h"

namespace smarthome {

// What the health monitor implements.
class TRAITKIT_EXPORT IHealthMonitorCapabilityAction : public IStatelessCapabilityAction {
public:
    // True when the check was started; the answer follows through the callback.
    virtual bool connectivityCheck(std::shared_ptr<CapActionContext> context, const std::string& endpointId) = 0;
};

class TRAITKIT_EXPORT HealthMonitorCapabilityInstance
        : public StatelessCapabilityInstance<IHealthMonitorCapabilityAction> {
public:
    static constexpr const char* kConnectivityCheck = "ConnectivityCheck";
    static constexpr const char* kEndpointId = "endpointId";

    static const std::string kSchemaStr;
    static const CapInfo kCapInfo;

    HealthMonitorCapabilityInstance(std::shared_ptr<pallox::outreach::api::ILeaf> leaf,
                                    std::shared_ptr<IHealthMonitorCapabilityAction> action, const std::string& name,
                                    Capability::Protocol protocol, std::shared_ptr<Looper> looper);
};

}  // namespace smarthome

#endif
