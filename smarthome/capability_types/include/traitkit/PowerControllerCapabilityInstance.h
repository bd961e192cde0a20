/* The live power controller of one device: takes "TurnOn", "TurnOff" and
 * "ReportState" to the adapter (the two switches folded while one is
 * pending, and predicted once the device's answers have proved reliable),
 * publishes the power state the adapter reports, keeps it in the
 * capability database. */
#ifndef TRAITKIT_POWER_CONTROLLER_CAPABILITY_INSTANCE_H
#define TRAITKIT_POWER_CONTROLLER_CAPABILITY_INSTANCE_H

#include <memory>
#include <string>
#include <vector>

#include "palloxbus/api/ILeaf.h"
#include "traitkit/CapabilityInstance.h"
#include "traitkit/PowerCapBkupRestore.h"
#include "traitkit/PowerControllerCapability.h"
#include "traitkit_export.h"

namespace smarthome {

class PairableDevice;

class TRAITKIT_EXPORT PowerControllerCapabilityInstance : public CapabilityInstance,
                                                          public IPowerControllerCapabilityCb {
public:
    using Leaf = std::shared_ptr<pallox::outreach::api::ILeaf>;
    using Device = std::shared_ptr<PairableDevice>;
    using Action = std::shared_ptr<IPowerControllerCapabilityAction>;
    using Attributes = std::vector<PowerControllerCapability::State::Attribute>;
    using State = PowerControllerCapability::State;

    struct PowerControllerActionSuccessParams {
        std::shared_ptr<CapActionContext> context;
        State state;
    };
    struct PowerControllerActionFailureParams {
        std::shared_ptr<CapActionContext> context;
        Capability::ErrorResponse::Value error;
    };

    PowerControllerCapabilityInstance(Leaf leaf, Device device, Action action, const Attributes& attributes,
                                      bool proactivelyReported, bool retrievable,
                                      std::unique_ptr<PowerCapBkupRestore> backup, bool restore,
                                      std::shared_ptr<Looper> looper, bool updateProperties);
    // A device seen for the first time.
    PowerControllerCapabilityInstance(Leaf leaf, Device device, Action action, const Attributes& attributes,
                                      bool proactivelyReported, bool retrievable, std::shared_ptr<Looper> looper);
    // A device known from an earlier run: restored.
    PowerControllerCapabilityInstance(Leaf leaf, Device device, Action action, std::shared_ptr<Looper> looper,
                                      bool updateProperties, const Attributes& attributes, bool proactivelyReported,
                                      bool retrievable);
    ~PowerControllerCapabilityInstance() override;

    std::unique_ptr<pallox::outreach::ObjectDictionary> getState() const override;
    bool updateState(const BaseState& state) override;
    void handleMessage(std::unique_ptr<Message> message) override;
    void handleClose(const Capability::CloseReason& reason) override;
    bool isIncomingRequestIdempotent(const std::string& action) override;
    std::shared_ptr<ResolveOnAckRequest> resolveOnAck(std::shared_ptr<ActionInternalMessageCtx> request) override;
    void respondForAction(std::shared_ptr<CapActionContext> context, const ResponseType& response) override;

    // Each hands its report to the looper (any thread).
    void onStateChange(const State& state, std::shared_ptr<pallox::outreach::ObjectDictionary> cause) override;
    void onActionSuccess(std::shared_ptr<CapActionContext> context, const State& state) override;
    void onActionFailure(std::shared_ptr<CapActionContext> context,
                         const Capability::ErrorResponse::Value& error) override;

    std::shared_ptr<PowerControllerCapability> getCapability() const { return mCapability; }

private:
    void handleAction(const std::shared_ptr<ActionInternalMessageCtx>& request);

    std::shared_ptr<pallox::outreach::IRequestHandler> mRequestHandler;
    std::shared_ptr<PowerControllerCapability> mCapability;
};

}  // namespace smarthome

#endif
