/* The live reachability capability of one device: takes
 * "PerformConnectivityCheck", has the adapter check the device, and answers
 * with the adapter's verdict. It publishes no state. */
#ifndef TRAITKIT_REACHABLE_CONN_CAPABILITY_INSTANCE_H
#define TRAITKIT_REACHABLE_CONN_CAPABILITY_INSTANCE_H

#include <memory>
#include <string>

#include "palloxbus/api/ILeaf.h"
#include "traitkit/CapabilityInstance.h"
#include "traitkit/ReachableConnCapability.h"
#include "traitkit_export.h"

namespace smarthome {

class PairableDevice;

class TRAITKIT_EXPORT ReachableConnCapabilityInstance : public CapabilityInstance, public IReachableConnCapabilityCb {
public:
    using Leaf = std::shared_ptr<pallox::outreach::api::ILeaf>;
    using Device = std::shared_ptr<PairableDevice>;
    using Action = std::shared_ptr<IReachableConnCapabilityAction>;

    // What the request handler hands to the looper.
    struct ReachableConnActionMessageCtx {
        std::string name;
        Router responseRouter;
    };
    struct ReachableConnActionFailureParams {
        std::shared_ptr<CapActionContext> context;
        Capability::ErrorResponse::Value error;
    };

    ReachableConnCapabilityInstance(Leaf leaf, Device device, Action action, std::shared_ptr<Looper> looper);
    ~ReachableConnCapabilityInstance() override;

    // Always the empty dictionary.
    std::unique_ptr<pallox::outreach::ObjectDictionary> getState() const override;
    void handleMessage(std::unique_ptr<Message> message) override;

    // The adapter's verdict (any thread).
    void onActionSuccess(std::shared_ptr<CapActionContext> context) override;
    void onActionFailure(std::shared_ptr<CapActionContext> context,
                         const Capability::ErrorResponse::Value& error) override;

    const ReachableConnCapability& getCapability() const { return mCapability; }

private:
    class RequestHandlerImpl;

    void handleAction(const std::shared_ptr<ReachableConnActionMessageCtx>& request);

    ReachableConnCapability mCapability;
    std::shared_ptr<RequestHandlerImpl> mRequestHandler;
};

}  // namespace smarthome

#endif
