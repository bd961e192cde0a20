/* The reachability capability: a client of the bus asks the device's
 * adapter, on demand, whether the device can be reached
 * ("PerformConnectivityCheck"). It holds no state. */
#ifndef TRAITKIT_REACHABLE_CONN_CAPABILITY_H
#define TRAITKIT_REACHABLE_CONN_CAPABILITY_H

#include <memory>

#include "hearthbase/JsonValue.h"
#include "traitkit/ActionContext.h"
#include "traitkit/Capability.h"
#include "traitkit/ICapabilityAction.h"
#include "traitkit/Schema.h"
#include "traitkit_export.h"

namespace smarthome {

class TRAITKIT_EXPORT ReachableConnCapability {
public:
    static constexpr const char* kPerformConnectivityCheck = "PerformConnectivityCheck";

    class TRAITKIT_EXPORT Property {
    public:
        // {"metadata":{"version":"1"}}, whatever the device.
        std::unique_ptr<JsonDocument> getJsonObject() const;
    };

    static Schema getSchema();

    const Property& getProperty() const { return mProperty; }

private:
    Property mProperty;
};

// What the adapter calls (any thread) with the verdict of a check.
class TRAITKIT_EXPORT IReachableConnCapabilityCb {
public:
    virtual ~IReachableConnCapabilityCb();
    virtual void onActionSuccess(std::shared_ptr<CapActionContext> context) = 0;
    virtual void onActionFailure(std::shared_ptr<CapActionContext> context,
                                 const Capability::ErrorResponse::Value& error) = 0;
};

// What each adapter implements for the devices it can check.
class TRAITKIT_EXPORT IReachableConnCapabilityAction : public virtual ICapabilityAction {
public:
    // True when the check was started; its verdict follows through the callback.
    virtual bool performConnectivityCheck(std::shared_ptr<CapActionContext> context) = 0;
    virtual void registerReachableConnCapabilityCallback(IReachableConnCapabilityCb* callback) = 0;
};

}  // namespace smarthome

#endif
