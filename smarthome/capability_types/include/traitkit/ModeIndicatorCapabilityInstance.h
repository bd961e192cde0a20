/* The live mode indicator of one device: takes "SetModes" and
 * "ReportState" requests to the adapter and answers them with the held
 * mode, publishes the modes the adapter reports (never DISABLED), keeps
 * them in the capability database. */
#ifndef TRAITKIT_MODE_INDICATOR_CAPABILITY_INSTANCE_H
#define TRAITKIT_MODE_INDICATOR_CAPABILITY_INSTANCE_H

#include <memory>
#include <string>
#include <vector>

#include "palloxbus/api/ILeaf.h"
#include "traitkit/CapabilityInstance.h"
#include "traitkit/ModeIndicatorCapBkupRestore.h"
#include "traitkit/ModeIndicatorCapability.h"
#include "traitkit_export.h"

namespace smarthome {

class PairableDevice;

class TRAITKIT_EXPORT ModeIndicatorCapabilityInstance : public CapabilityInstance, public IModeIndicatorCapabilityCb {
public:
    using Leaf = std::shared_ptr<pallox::outreach::api::ILeaf>;
    using Device = std::shared_ptr<PairableDevice>;
    using Action = std::shared_ptr<IModeIndicatorCapabilityAction>;
    using Attributes = std::vector<ModeIndicatorCapability::State::Attribute>;
    using SecurityState = ModeIndicatorCapability::State::SecurityState;

    struct ModeCtx {
        std::string actionName;
        SecurityState securityState = ModeIndicatorCapability::State::INVALID;  // none for ReportState
        Router responseRouter;
    };
    struct ModeActionSuccessParams {
        std::shared_ptr<CapActionContext> context;
        ModeIndicatorCapability::State state;
    };
    struct ModeActionFailureParams {
        std::shared_ptr<CapActionContext> context;
        Capability::ErrorResponse::Value error;
    };

    ModeIndicatorCapabilityInstance(Leaf leaf, Device device, Action action, const Attributes& attributes,
                                    bool proactivelyReported, bool retrievable,
                                    std::unique_ptr<ModeIndicatorCapBkupRestore> backup, bool restore,
                                    std::shared_ptr<Looper> looper);
    ModeIndicatorCapabilityInstance(Leaf leaf, Device device, Action action, const Attributes& attributes,
                                    bool proactivelyReported, bool retrievable, std::shared_ptr<Looper> looper);
    ModeIndicatorCapabilityInstance(Leaf leaf, Device device, Action action, std::shared_ptr<Looper> looper);
    ~ModeIndicatorCapabilityInstance() override;

    std::unique_ptr<pallox::outreach::ObjectDictionary> getState() const override;
    bool updateState(const BaseState& state) override;
    void handleMessage(std::unique_ptr<Message> message) override;
    void handleClose(const Capability::CloseReason& reason) override;

    // Each hands its report to the looper (any thread).
    void onStateChange(const ModeIndicatorCapability::State& state,
                       std::shared_ptr<pallox::outreach::ObjectDictionary> cause) override;
    void onActionSuccess(std::shared_ptr<CapActionContext> context,
                         const ModeIndicatorCapability::State& state) override;
    void onActionFailure(std::shared_ptr<CapActionContext> context,
                         const Capability::ErrorResponse::Value& error) override;

    std::shared_ptr<ModeIndicatorCapability> getCapability() const { return mCapability; }

    // A request from the bus as the action it asks for; empty (with its
    // warning logged) when it is to be refused.
    static std::shared_ptr<ModeCtx> parseRequest(const std::string& name, const pallox::outreach::ObjectDictionary& data,
                                                 Router router, const CapSmartHomeLogger& logger);

private:
    void handleAction(const std::shared_ptr<ModeCtx>& request);

    std::shared_ptr<pallox::outreach::IRequestHandler> mRequestHandler;
    std::shared_ptr<ModeIndicatorCapability> mCapability;
};

}  // namespace smarthome

#endif
