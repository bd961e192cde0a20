/* The live software-update capability of one device: passes the update
 * requests of the bus to the device's adapter, answers them when the
 * adapter reports back, publishes the device's update state, and keeps
 * the update attributes in the capability database. */
#ifndef TRAITKIT_OTA_CAPABILITY_INSTANCE_H
#define TRAITKIT_OTA_CAPABILITY_INSTANCE_H

#include <fstream>
#include <memory>
#include <string>

#include "palloxbus/api/ILeaf.h"
#include "traitkit/CapabilityInstance.h"
#include "traitkit/OtaCapBkupRestore.h"
#include "traitkit/OtaCapability.h"
#include "traitkit_export.h"

namespace smarthome {

class PairableDevice;

// What the adapter calls (any thread).
class TRAITKIT_EXPORT IOtaCapabilityCallback {
public:
    virtual ~IOtaCapabilityCallback();
    // The current state (valid while the instance lives; changed on its looper).
    virtual const OtaCapability::State* getCapabilityState() const = 0;
    virtual void onStateChange(const OtaCapability::State& state) = 0;
    virtual void onActionSuccess(std::shared_ptr<CapActionContext> context, const OtaCapability::State& state) = 0;
    virtual void onActionFailure(std::shared_ptr<CapActionContext> context,
                                 const Capability::ErrorResponse::Value& error) = 0;
};

// What each adapter implements for its updatable devices; each request
// operation returns whether the adapter took it.
class TRAITKIT_EXPORT IOtaCapabilityAction : public virtual ICapabilityAction {
public:
    using Attributes = OtaCapability::UpdateAttributes;
    using Image = std::shared_ptr<std::ifstream>;

    virtual bool notifyUpdate(std::shared_ptr<CapActionContext> context, const std::string& imageId,
                              const Attributes& updateAttributes, const Attributes& matchAttributes) = 0;
    virtual bool startDownload(std::shared_ptr<CapActionContext> context, const std::string& imageId,
                               const Attributes& updateAttributes, const Attributes& matchAttributes, Image image,
                               int installDelay) = 0;
    virtual bool cancelUpdate(std::shared_ptr<CapActionContext> context, const std::string& imageId) = 0;
    virtual bool resumeDownload(std::shared_ptr<CapActionContext> context, const std::string& imageId,
                                const Attributes& updateAttributes, const Attributes& matchAttributes, Image image,
                                int installDelay) = 0;
    virtual bool pauseDownload(std::shared_ptr<CapActionContext> context, const std::string& imageId) = 0;
    virtual bool configUpdate(std::shared_ptr<CapActionContext> context, int installDelay) = 0;
    virtual void registerOtaCapabilityCallback(IOtaCapabilityCallback* callback) = 0;
};

// One update request on its way to the looper.
struct TRAITKIT_EXPORT OtaActionMessageCtx {
    using Router = std::shared_ptr<pallox::outreach::IResponseRouter>;
    using Attributes = OtaCapability::UpdateAttributes;

    OtaActionMessageCtx(std::string name, std::string imageId, Attributes updateAttributes, Attributes matchAttributes,
                        Router router);
    OtaActionMessageCtx(std::string name, std::string imageId, std::string imageUri, int32_t installDelay,
                        Attributes updateAttributes, Attributes matchAttributes, Router router);
    OtaActionMessageCtx(std::string name, std::string imageId, Router router);
    OtaActionMessageCtx(std::string name, int32_t installDelay, Router router);
    OtaActionMessageCtx(std::string name, Router router);

    std::string name;
    std::string imageId;
    std::string imageUri;  // a device path
    int32_t installDelay = 0;
    Attributes updateAttributes;
    Attributes matchAttributes;
    Router responseRouter;
};

struct OtaActionSuccessParams {
    std::shared_ptr<CapActionContext> context;
    OtaCapability::State state;
};

struct OtaActionFailureParams {
    std::shared_ptr<CapActionContext> context;
    Capability::ErrorResponse::Value error;
};

class TRAITKIT_EXPORT OtaCapabilityInstance : public IOtaCapabilityCallback, public CapabilityInstance {
public:
    using Leaf = std::shared_ptr<pallox::outreach::api::ILeaf>;
    using Device = std::shared_ptr<PairableDevice>;
    using Action = std::shared_ptr<IOtaCapabilityAction>;

    OtaCapabilityInstance(Leaf leaf, Device device, bool restore, Action action, std::shared_ptr<Looper> looper,
                          const std::string& packageName);
    OtaCapabilityInstance(Leaf leaf, Device device, Action action, std::unique_ptr<OtaCapBkupRestore> backup,
                          bool restore, std::shared_ptr<Looper> looper, const std::string& packageName);
    ~OtaCapabilityInstance() override;

    const OtaCapability::State* getCapabilityState() const override;
    void onStateChange(const OtaCapability::State& state) override;
    void onActionSuccess(std::shared_ptr<CapActionContext> context, const OtaCapability::State& state) override;
    void onActionFailure(std::shared_ptr<CapActionContext> context,
                         const Capability::ErrorResponse::Value& error) override;

    std::unique_ptr<pallox::outreach::ObjectDictionary> getState() const override;
    void handleMessage(std::unique_ptr<Message> message) override;
    void handleClose(const Capability::CloseReason& reason) override;
    bool updateState(const BaseState& state) override;

    const std::shared_ptr<OtaCapability>& getCapability() const { return mCapability; }

    // What a bus request becomes on its way to the looper (logged on
    // `logger`); empty for a name that is not one of the seven.
    static std::shared_ptr<OtaActionMessageCtx> parseRequest(const std::string& name,
                                                             const pallox::outreach::ObjectDictionary& arguments,
                                                             OtaActionMessageCtx::Router router,
                                                             const CapSmartHomeLogger& logger);

private:
    class RequestHandlerImpl;

    void handleAction(const std::shared_ptr<OtaActionMessageCtx>& request);
    // Whether the adapter took the request; the image requests open their
    // image first (`opened` false when it cannot be read).
    bool dispatch(IOtaCapabilityAction& action, const OtaActionMessageCtx& request,
                  const std::shared_ptr<CapActionContext>& context, bool& opened);

    std::shared_ptr<RequestHandlerImpl> mRequestHandler;
    std::shared_ptr<OtaCapability> mCapability;
};

}  // namespace smarthome

#endif
