/* The device side of a paired device's endpoint-health capability, made by
 * the device itself rather than by its adapter: it derives the health from
 * the device's other capabilities (connection capabilities, connectivity
 * notifications, the hub's health monitor, the device's battery-state
 * object), owns the device's endpoint-health instance and answers its
 * requests. A report-state request asks the health monitor and the battery
 * for fresh values in a session of its own and answers once every asked
 * part has answered. Everything after init runs on the handler's looper. */
#ifndef TRAITKIT_ENDPOINT_HEALTH_CAPABILITY_IMPL_H
#define TRAITKIT_ENDPOINT_HEALTH_CAPABILITY_IMPL_H

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hearthbase/Looper.h"
#include "palloxbus/ObjectProxy.h"
#include "palloxbus/api/ContainerSubscription.h"
#include "palloxbus/api/ILeaf.h"
#include "traitkit/CapSmartHomeLogger.h"
#include "traitkit/EndpointHealthCapabilityInstance.h"
#include "traitkit/PairableDevice.h"
#include "traitkit_export.h"

namespace smarthome {

namespace endpointhealth {
class HandlerGate;
}

class TRAITKIT_EXPORT EndpointHealthCapabilityImpl : public IEndpointHealthCapabilityAction,
                                                      public std::enable_shared_from_this<EndpointHealthCapabilityImpl> {
public:
    using Capabilities = PairableDevice::Capabilities;
    using Callback = IStatefulCapabilityCallback<EndpointHealth>;
    using ProxyPtr = std::shared_ptr<pallox::outreach::ObjectProxy>;
    using ContainerPtr = std::shared_ptr<pallox::outreach::api::ContainerSubscription>;

    // The handler's message codes.
    static constexpr int kMsgInvalidate = 1;
    static constexpr int kMsgBatteryUpdate = 2;
    static constexpr int kMsgConnectivityChange = 3;
    static constexpr int kMsgReportStateRequest = 4;
    static constexpr int kMsgReportStateResponse = 5;

    struct ConnectivityAttribute {
        bool isRetrievable = false;
        bool isProactivelyReported = false;
    };

    class BatteryStateAttribute;
    class IUpdateListenerImplForCap;
    class ReportStateSession;

    // Always owned through a shared pointer (init hands it to the instance).
    EndpointHealthCapabilityImpl(PairableDevice& device, const std::shared_ptr<Looper>& looper,
                                 std::shared_ptr<pallox::outreach::api::ILeaf> leaf);
    ~EndpointHealthCapabilityImpl() override;
    EndpointHealthCapabilityImpl(const EndpointHealthCapabilityImpl&) = delete;
    EndpointHealthCapabilityImpl& operator=(const EndpointHealthCapabilityImpl&) = delete;

    // "connectivity" when a connection capability comes with a reachable or
    // a heartbeat one, then "batteryState" with a battery-state capability.
    static std::vector<std::string> getHealthAttributes(const Capabilities& capabilities);
    static bool isHealthSupported(const Capabilities& capabilities);

    // Builds the attributes and the endpoint-health instance (device thread).
    void init(PairableDevice& device, bool restore);
    // Drops the endpoint-health instance (which holds this object).
    void deinit();
    std::shared_ptr<EndpointHealthCapabilityInstance> getEndpointHealthCI() const { return mEndpointHealthCI; }
    // The device's published container: battery updates flow in from now.
    void initContainerSubscription(const ContainerPtr& subscription);

    // IEndpointHealthCapabilityAction
    void invalidateAction(std::shared_ptr<CapActionContext> context,
                          const Capability::InvalidateActionReason& reason) override;
    void refresh() override {}
    bool reportState(std::shared_ptr<CapActionContext> context) override;
    void registerCapabilityCallback(std::weak_ptr<Callback> callback) override;
    bool notifyConnectivityChange(std::shared_ptr<CapActionContext> context, bool connected) override;

    // The first capability of `nameSpace` in the container; none without.
    static ProxyPtr getCapability(const std::string& nameSpace, const ContainerPtr& subscription);
    // The proxy's "namespace" property; "" when missing or not a text.
    static std::string getNamespace(const ProxyPtr& proxy);

    // The battery state a battery object's state text ({"properties":[...]})
    // gives: OK for exactly "OK", LOW for any other text; none when its
    // "batteryState" is missing or not a text.
    static std::optional<EndpointHealth::BatteryStateValue> readBatteryState(const std::string& text);
    // The battery capability's "metadata"."properties" flags (retrievable,
    // proactivelyReported); none when either is missing or mistyped.
    static std::optional<std::pair<bool, bool>> readBatteryMetadata(const JsonValue& properties);

private:
    // Tests hand the handler messages only this object would send.
    friend struct EndpointHealthCapabilityImplTestAccess;

    void handlerCb(std::unique_ptr<Message> message);
    bool handleConnectivityStateUpdate(const std::shared_ptr<CapActionContext>& context, bool ok);
    bool handleBatteryStateUpdate(const std::shared_ptr<CapActionContext>& context, const std::string& text);
    void sendActionSuccessResponse(const std::shared_ptr<CapActionContext>& context, const EndpointHealth& health);
    void sendActionFailureResponse(const std::shared_ptr<CapActionContext>& context,
                                   Capability::ErrorResponse::Value error);
    void handleReportStateRequest(const std::shared_ptr<CapActionContext>& context);
    void handleReportStateResponse(const std::shared_ptr<CapActionContext>& context);
    bool post(std::unique_ptr<Message> message);

    CapSmartHomeLogger mLogger;
    Handler mHandler;
    std::shared_ptr<endpointhealth::HandlerGate> mGate;
    std::shared_ptr<pallox::outreach::api::ILeaf> mLeaf;
    std::weak_ptr<Callback> mCapabilityCallback;
    std::shared_ptr<ConnectivityAttribute> mConnectivityAttribute;
    std::shared_ptr<BatteryStateAttribute> mBatteryStateAttribute;
    std::map<std::shared_ptr<CapActionContext>, std::shared_ptr<ReportStateSession>> mReportStateSessions;
    std::shared_ptr<EndpointHealthCapabilityInstance> mEndpointHealthCI;
    EndpointHealth mHealth;
    std::shared_ptr<pallox::outreach::api::ContainerSubscriptions> mContainerSubscriptions;
};

}  // namespace smarthome

#endif
