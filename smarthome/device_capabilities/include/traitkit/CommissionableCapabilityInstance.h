/* The live commissionable capability of one device: a bus request asks the
 * adapter to open a commissioning window, and the adapter's report answers
 * it with the manual pairing code and the time the window closes (or
 * rejects it with the adapter's reason). It holds no state. */
#ifndef TRAITKIT_COMMISSIONABLE_CAPABILITY_INSTANCE_H
#define TRAITKIT_COMMISSIONABLE_CAPABILITY_INSTANCE_H

#include <memory>
#include <string>

#include "palloxbus/api/ILeaf.h"
#include "traitkit/CapabilityInstance.h"
#include "traitkit/CommissionableCapability.h"
#include "traitkit_export.h"

namespace smarthome {

class PairableDevice;

// What the adapter calls back (any thread).
class TRAITKIT_EXPORT ICommissionableCapabilityCb {
public:
    virtual ~ICommissionableCapabilityCb();
    // `detail` is the adapter's own; only `reason` is reported.
    virtual void onOpenCommissioningWindowFailure(std::shared_ptr<CapActionContext> context, std::string reason,
                                                  std::string detail) = 0;
    virtual void onOpenCommissioningWindowSuccess(std::shared_ptr<CapActionContext> context,
                                                  std::string manualPairingCode, std::string expirationTimestamp) = 0;
};

// What the adapter of a commissionable device implements.
class TRAITKIT_EXPORT ICommissionableCapabilityAction : public virtual ICapabilityAction {
public:
    virtual void registerCommissionableCapabilityCallback(ICommissionableCapabilityCb* callback) = 0;
    // Opens the window; the answer comes through the callback.
    virtual bool reportCommissioningInformation(std::shared_ptr<CapActionContext> context) = 0;
};

struct CommissionableCapActionSuccessParams {
    std::shared_ptr<CapActionContext> context;
    std::string manualPairingCode;
    std::string expirationTimestamp;
};

struct CommissionableCapActionFailureParams {
    std::shared_ptr<CapActionContext> context;
    std::string reason;
};

class TRAITKIT_EXPORT CommissionableCapabilityInstance : public CapabilityInstance, public ICommissionableCapabilityCb {
public:
    using Leaf = std::shared_ptr<pallox::outreach::api::ILeaf>;
    using Device = std::shared_ptr<PairableDevice>;
    using Action = std::shared_ptr<ICommissionableCapabilityAction>;

    CommissionableCapabilityInstance(Leaf leaf, Device device, Action action, bool restore,
                                     std::shared_ptr<Looper> looper);
    CommissionableCapabilityInstance(Leaf leaf, Device device, Action action, std::shared_ptr<Looper> looper);
    ~CommissionableCapabilityInstance() override;

    std::unique_ptr<pallox::outreach::ObjectDictionary> getState() const override;
    bool updateState(const BaseState& state) override;
    void handleMessage(std::unique_ptr<Message> message) override;
    void handleClose(const Capability::CloseReason& reason) override;

    void onOpenCommissioningWindowFailure(std::shared_ptr<CapActionContext> context, std::string reason,
                                          std::string detail) override;
    void onOpenCommissioningWindowSuccess(std::shared_ptr<CapActionContext> context, std::string manualPairingCode,
                                          std::string expirationTimestamp) override;

    // {"commissioningInformation":[{"localProtocol":"MATTER","protocolData":
    // {"manualPairingCode":..,"commissioningWindowExpirationTimestamp":..}}]}
    static std::unique_ptr<pallox::outreach::ObjectDictionary> constructResponsePayload(
        const std::string& manualPairingCode, const std::string& expirationTimestamp);

private:
    class RequestHandlerImpl;

    void handleAction(const std::shared_ptr<ActionInternalMessageCtx>& request);
    void handleSuccess(const std::shared_ptr<CommissionableCapActionSuccessParams>& success);
    // The adapter as this capability's; logged when it is missing or another.
    std::shared_ptr<ICommissionableCapabilityAction> commissionableAction(
        const std::shared_ptr<ICapabilityAction>& action, const char* where) const;

    std::shared_ptr<CommissionableCapability> mCapability;
    std::shared_ptr<RequestHandlerImpl> mRequestHandler;
};

}  // namespace smarthome

#endif
