/* The acoustic-event cloud verification of one device on the bus: the
 * cloud's verify and report requests go to the adapter and are answered
 * from its reports; a detection the adapter announces becomes an
 * "eventDetected" event. It holds no state. */
#ifndef TRAITKIT_AED_CLOUD_CAPABILITY_INSTANCE_H
#define TRAITKIT_AED_CLOUD_CAPABILITY_INSTANCE_H

#include <memory>
#include <string>

#include "palloxbus/api/ILeaf.h"
#include "traitkit/AEDCloudCapability.h"
#include "traitkit/CapabilityInstance.h"
#include "traitkit_export.h"

namespace smarthome {

class PairableDevice;

// What the adapter calls (any thread).
class TRAITKIT_EXPORT IAEDCloudCapabilityCallback {
public:
    virtual ~IAEDCloudCapabilityCallback();
    virtual void notifyDetected(const std::string& label) = 0;
    // `result` may be empty: the request is then answered with {}.
    virtual void onActionSuccess(std::shared_ptr<CapActionContext> context,
                                 std::shared_ptr<pallox::outreach::ObjectDictionary> result) = 0;
    virtual void onActionFailure(std::shared_ptr<CapActionContext> context,
                                 const Capability::ErrorResponse::Value& error) = 0;
};

// What the self-device adapter implements; each request operation returns
// whether the adapter took it.
class TRAITKIT_EXPORT IAEDCloudCapabilityAction : public virtual ICapabilityAction {
public:
    using Arguments = std::unique_ptr<pallox::outreach::ObjectDictionary>;
    virtual bool verifyDetection(Arguments arguments, std::shared_ptr<CapActionContext> context) = 0;
    virtual bool verifyDetectionResult(Arguments arguments, std::shared_ptr<CapActionContext> context) = 0;
    virtual bool reportDetection(Arguments arguments, std::shared_ptr<CapActionContext> context) = 0;
    virtual void registerAEDCloudCapabilityCallback(IAEDCloudCapabilityCallback& callback) = 0;
};

struct AEDCloudActionMessageCtx {
    std::string name;
    std::shared_ptr<pallox::outreach::IResponseRouter> responseRouter;
    std::unique_ptr<pallox::outreach::ObjectDictionary> arguments;
};

struct AEDCloudActionSuccessParams {
    std::shared_ptr<CapActionContext> context;
    std::shared_ptr<pallox::outreach::ObjectDictionary> result;
};

struct AEDCloudActionFailureParams {
    std::shared_ptr<CapActionContext> context;
    Capability::ErrorResponse::Value error;
};

class TRAITKIT_EXPORT AEDCloudCapabilityInstance : public IAEDCloudCapabilityCallback, public CapabilityInstance {
public:
    using Leaf = std::shared_ptr<pallox::outreach::api::ILeaf>;
    using Device = std::shared_ptr<PairableDevice>;
    using Action = std::shared_ptr<IAEDCloudCapabilityAction>;

    static constexpr int kMsgDetected = 18;

    AEDCloudCapabilityInstance(Leaf leaf, Device device, Action action, std::shared_ptr<Looper> looper);
    ~AEDCloudCapabilityInstance() override;

    void notifyDetected(const std::string& label) override;
    void onActionSuccess(std::shared_ptr<CapActionContext> context,
                         std::shared_ptr<pallox::outreach::ObjectDictionary> result) override;
    void onActionFailure(std::shared_ptr<CapActionContext> context,
                         const Capability::ErrorResponse::Value& error) override;

    // {"properties":[]}
    std::unique_ptr<pallox::outreach::ObjectDictionary> getState() const override;
    void handleMessage(std::unique_ptr<Message> message) override;
    const AEDCloudCapability& getCapability() const { return mCapability; }

private:
    class RequestHandlerImpl;

    void handleAction(const std::shared_ptr<AEDCloudActionMessageCtx>& request);
    void actionSuccessHelper(const std::shared_ptr<AEDCloudActionSuccessParams>& success);
    void handleDetected(const std::string& label);

    AEDCloudCapability mCapability;
    std::shared_ptr<RequestHandlerImpl> mRequestHandler;
};

}  // namespace smarthome

#endif
