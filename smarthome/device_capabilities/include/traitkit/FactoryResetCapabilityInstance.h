/* The factory reset of one paired device on the bus: a "FactoryReset"
 * request goes to the device's adapter and is answered when the adapter
 * reports back. Its state is a placeholder property sampled now. */
#ifndef TRAITKIT_FACTORY_RESET_CAPABILITY_INSTANCE_H
#define TRAITKIT_FACTORY_RESET_CAPABILITY_INSTANCE_H

#include <memory>
#include <string>

#include "palloxbus/api/ILeaf.h"
#include "traitkit/CapabilityInstance.h"
#include "traitkit/FactoryResetCapability.h"
#include "traitkit_export.h"

namespace smarthome {

class PairableDevice;

// What the adapter calls back (any thread).
class TRAITKIT_EXPORT IFactoryResetCapabilityCb {
public:
    virtual ~IFactoryResetCapabilityCb();
    virtual void onActionSuccess(std::shared_ptr<CapActionContext> context) = 0;
    virtual void onActionFailure(std::shared_ptr<CapActionContext> context,
                                 const Capability::ErrorResponse::Value& error) = 0;
};

// What the adapter of a device that can be reset implements.
class TRAITKIT_EXPORT IFactoryResetCapabilityAction : public virtual ICapabilityAction {
public:
    // Whether the adapter took the request.
    virtual bool factoryReset(std::shared_ptr<CapActionContext> context) = 0;
    virtual void registerFactoryResetCapabilityCallback(IFactoryResetCapabilityCb* callback) = 0;
};

struct FactoryResetActionMessageCtx {
    std::string action;
    std::shared_ptr<pallox::outreach::IResponseRouter> router;
};

struct FactoryResetActionFailureParams {
    std::shared_ptr<CapActionContext> context;
    Capability::ErrorResponse::Value error;
};

class TRAITKIT_EXPORT FactoryResetCapabilityInstance : public CapabilityInstance, public IFactoryResetCapabilityCb {
public:
    using Leaf = std::shared_ptr<pallox::outreach::api::ILeaf>;
    using Device = std::shared_ptr<PairableDevice>;
    using Action = std::shared_ptr<IFactoryResetCapabilityAction>;

    FactoryResetCapabilityInstance(Leaf leaf, Device device, Action action, std::shared_ptr<Looper> looper);
    ~FactoryResetCapabilityInstance() override;

    // {"properties":[{"namespace":"na","name":"na","value":"na",
    // "timeOfSample":now,"uncertaintyInMilliseconds":0}]}
    std::unique_ptr<pallox::outreach::ObjectDictionary> getState() const override;
    void handleMessage(std::unique_ptr<Message> message) override;
    void handleClose(const Capability::CloseReason& reason) override;

    void onActionSuccess(std::shared_ptr<CapActionContext> context) override;
    void onActionFailure(std::shared_ptr<CapActionContext> context,
                         const Capability::ErrorResponse::Value& error) override;

private:
    class RequestHandlerImpl;

    void handleAction(const std::shared_ptr<FactoryResetActionMessageCtx>& request);

    std::shared_ptr<RequestHandlerImpl> mRequestHandler;
};

}  // namespace smarthome

#endif
