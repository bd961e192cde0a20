/* The live heartbeat capability of a device endpoint: the device's
 * heartbeat period, published, stored, set by "ConfigureHeartbeatPeriod"
 * (0 to 10000) and read again by "ReportState" through the adapter. */
#ifndef TRAITKIT_HEARTBEAT_CONN_CAPABILITY_INSTANCE_H
#define TRAITKIT_HEARTBEAT_CONN_CAPABILITY_INSTANCE_H

#include <memory>
#include <string>

#include "traitkit/CapInfo.h"
#include "traitkit/PrimitiveInfo.h"
#include "traitkit/StatefulCapabilityInstance.h"
#include "traitkit_export.h"

namespace smarthome {

// What the adapter implements for an endpoint's heartbeat.
class TRAITKIT_EXPORT IHeartbeatConnCapabilityAction : public IStatefulCapabilityAction<long long> {
public:
    // True when the adapter took the request; the outcome follows through
    // the callback.
    virtual bool configureHeartbeatPeriod(std::shared_ptr<CapActionContext> context, long long heartbeatPeriod) = 0;
};

class TRAITKIT_EXPORT HeartbeatConnCapabilityInstance
        : public StatefulCapabilityInstance<IHeartbeatConnCapabilityAction, long long> {
public:
    static constexpr const char* kStateName = "heartbeatPeriod";
    static constexpr long long kMinPeriod = 0;
    // Narrower than the schema text's 100000, which stays as peers match it.
    static constexpr long long kMaxPeriod = 10000;

    static const std::string kSchema;
    static const CapInfo kCapInfo;

    // `name` is the endpoint's label.
    HeartbeatConnCapabilityInstance(const std::shared_ptr<pallox::outreach::api::ILeaf>& leaf,
                                    const std::shared_ptr<IHeartbeatConnCapabilityAction>& action,
                                    const std::string& name, Capability::Protocol protocol,
                                    const std::shared_ptr<Looper>& looper, Reporting reporting,
                                    Retrievability retrievability, RestoreState restoreState);
};

}  // namespace smarthome

#endif
