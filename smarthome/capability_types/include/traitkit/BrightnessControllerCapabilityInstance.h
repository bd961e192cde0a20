/* The live brightness controller of one device: takes "SetBrightness",
 * "AdjustBrightness" and "ReportState" to the adapter once their values
 * are in range (an adjustment of 0 answered at once, none folded, each
 * predicted once the device's answers have proved reliable), publishes the
 * brightness the adapter reports, keeps it in the capability database. */
#ifndef TRAITKIT_BRIGHTNESS_CONTROLLER_CAPABILITY_INSTANCE_H
#define TRAITKIT_BRIGHTNESS_CONTROLLER_CAPABILITY_INSTANCE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "palloxbus/api/ILeaf.h"
#include "traitkit/BrightnessCapBkupRestore.h"
#include "traitkit/BrightnessControllerCapability.h"
#include "traitkit/CapabilityInstance.h"
#include "traitkit_export.h"

namespace smarthome {

// Joins two directions of traffic in one object. Bus messages and close notices arrive through the
// CapabilityInstance overrides, while the adapter reports states and outcomes through the callback
// overrides. A request travels as a context that adds its number to the common request data, and
// an outcome pairs the action's context with either a state or an error. The capability object is
// shared, so getCapability() hands out the same object the instance works on.
class PairableDevice;

class TRAITKIT_EXPORT BrightnessControllerCapabilityInstance : public CapabilityInstance,
                                                               public IBrightnessControllerCapabilityCb {
public:
    using Leaf = std::shared_ptr<pallox::outreach::api::ILeaf>;
    using Device = std::shared_ptr<PairableDevice>;
    using Action = std::shared_ptr<IBrightnessControllerCapabilityAction>;
    using Attributes = std::vector<BrightnessControllerCapability::State::Attribute>;
    using State = BrightnessControllerCapability::State;

    // A request with its value: the brightness, the change, or 0.
    struct BrightnessControllerActionMessageCtx : ActionInternalMessageCtx {
        // Stores `requested` as it comes, with no range check at this point. The type is signed so
        // that a change can go downwards: an adjustment by -20 is held as -20.
        BrightnessControllerActionMessageCtx(std::string actionName, Router responseRouter, int32_t requested)
                : ActionInternalMessageCtx(std::move(actionName), std::move(responseRouter)), value(requested) {}
        int32_t value;
    };
    // Owns a copy of the state and a share of the context, so the pair stays valid after the
    // onActionSuccess() call that supplied them by reference has returned.
    struct BrightnessControllerActionSuccessParams {
        std::shared_ptr<CapActionContext> context;
        State state;
    };
    struct BrightnessControllerActionFailureParams {
        std::shared_ptr<CapActionContext> context;
        Capability::ErrorResponse::Value error;
    };

    // Takes sole ownership of `backup`, so the caller has to move it in and is left with an empty
    // pointer. The flags are plain bools, and the compiler accepts them in the wrong order.
    BrightnessControllerCapabilityInstance(Leaf leaf, Device device, Action action, const Attributes& attributes,
                                           bool proactivelyReported, bool retrievable,
                                           std::unique_ptr<BrightnessCapBkupRestore> backup, bool restore,
                                           std::shared_ptr<Looper> looper, bool updateProperties);
    BrightnessControllerCapabilityInstance(Leaf leaf, Device device, Action action, const Attributes& attributes,
                                           bool proactivelyReported, bool retrievable, std::shared_ptr<Looper> looper);
    // Chosen by the looper standing fourth; with the looper last and no backup, the overload above
    // is meant instead.
    BrightnessControllerCapabilityInstance(Leaf leaf, Device device, Action action, std::shared_ptr<Looper> looper,
                                           bool updateProperties, const Attributes& attributes,
                                           bool proactivelyReported, bool retrievable);
    ~BrightnessControllerCapabilityInstance() override;

    std::unique_ptr<pallox::outreach::ObjectDictionary> getState() const override;
    bool updateState(const BaseState& state) override;
    void handleMessage(std::unique_ptr<Message> message) override;
    void handleClose(const Capability::CloseReason& reason) override;
    // The parameter is the base context, whereas the requested number is declared in
    // BrightnessControllerActionMessageCtx, so reaching it from here takes a downcast.
    std::shared_ptr<ResolveOnAckRequest> resolveOnAck(std::shared_ptr<ActionInternalMessageCtx> request) override;
    void respondForAction(std::shared_ptr<CapActionContext> context, const ResponseType& response) override;

    // Carries a `cause` instead of an action context, so a report made here is not tied to a
    // particular action as the two outcome callbacks are.
    void onStateChange(const State& state, std::shared_ptr<pallox::outreach::ObjectDictionary> cause) override;
    void onActionSuccess(std::shared_ptr<CapActionContext> context, const State& state) override;
    void onActionFailure(std::shared_ptr<CapActionContext> context,
                         const Capability::ErrorResponse::Value& error) override;

    std::shared_ptr<BrightnessControllerCapability> getCapability() const { return mCapability; }

private:
    void handleAction(const std::shared_ptr<BrightnessControllerActionMessageCtx>& request);

    std::shared_ptr<BrightnessControllerCapability> mCapability;
    // Declared after mCapability and therefore released before it, since members are destroyed in
    // reverse order.
    std::shared_ptr<pallox::outreach::IRequestHandler> mRequestHandler;
};

}  // namespace smarthome

#endif
