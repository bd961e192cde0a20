/* The live Thread network manager of one endpoint: takes the requests that
 * set credentials, set a wait time and delete a network, hands each to the
 * adapter and answers it when the adapter reports back; turns the
 * adapter's requests for networks and its network reports into events. It
 * holds no state. */
#ifndef TRAITKIT_THREAD_NETWORK_MANAGER_CAPABILITY_INSTANCE_H
#define TRAITKIT_THREAD_NETWORK_MANAGER_CAPABILITY_INSTANCE_H

#include <memory>
#include <string>
#include <vector>

#include "palloxbus/api/ILeaf.h"
#include "traitkit/CapabilityInstance.h"
#include "traitkit/ThreadNetworkManagerCapability.h"
#include "traitkit_export.h"

namespace smarthome {

// What the adapter calls back (any thread).
class TRAITKIT_EXPORT IThreadNetworkManagerCapabilityCb {
public:
    virtual ~IThreadNetworkManagerCapabilityCb();
    virtual void onSetNetworkActionSuccess(std::shared_ptr<CapActionContext> context, ThreadNetwork network) = 0;
    virtual void onDeleteNetworkActionSuccess(std::shared_ptr<CapActionContext> context, ThreadNetwork network) = 0;
    virtual void onSetWaitTimeActionSuccess(std::shared_ptr<CapActionContext> context) = 0;
    virtual void onActionFailure(std::shared_ptr<CapActionContext> context,
                                 const Capability::ErrorResponse::Value& error) = 0;
    // The device asks for networks on these channels.
    virtual void onGetNetwork(PreferredChannels channels) = 0;
    virtual void onNetworksReport(std::vector<ThreadNetwork> networks) = 0;
};

// What the adapter of a Thread network manager implements; each request
// operation returns whether the adapter took it.
class TRAITKIT_EXPORT IThreadNetworkManagerCapabilityAction : public virtual ICapabilityAction {
public:
    virtual bool setNetwork(std::shared_ptr<CapActionContext> context,
                            std::vector<ThreadNetworkCredential> credentials) = 0;
    virtual bool setWaitTime(std::shared_ptr<CapActionContext> context, int32_t seconds) = 0;
    virtual bool deleteNetwork(std::shared_ptr<CapActionContext> context, ThreadNetwork network) = 0;
    virtual void registerThreadNetworkManagerCapabilityCallback(IThreadNetworkManagerCapabilityCb* callback) = 0;
};

// One validated request on its way to the looper.
struct TRAITKIT_EXPORT ActionCtx {
    std::string name;
    std::shared_ptr<pallox::outreach::IResponseRouter> router;
    std::vector<ThreadNetworkCredential> credentials;
    int32_t waitTimeInSeconds = 0;
    ThreadNetwork network;
};

struct ThreadCapActionSuccessParams {
    std::shared_ptr<CapActionContext> context;
    ThreadNetwork network;
};

struct ThreadCapActionFailureParams {
    std::shared_ptr<CapActionContext> context;
    Capability::ErrorResponse::Value error;
};

class TRAITKIT_EXPORT ThreadNetworkManagerCapabilityInstance : public CapabilityInstance,
                                                               public IThreadNetworkManagerCapabilityCb {
public:
    using Leaf = std::shared_ptr<pallox::outreach::api::ILeaf>;
    using Action = std::shared_ptr<IThreadNetworkManagerCapabilityAction>;
    using Router = std::shared_ptr<pallox::outreach::IResponseRouter>;

    static constexpr int kMsgGetNetworks = 18;
    static constexpr int kMsgNetworksReport = 19;

    // `restore` has no effect: the instance keeps nothing.
    ThreadNetworkManagerCapabilityInstance(Leaf leaf, Capability::Protocol protocol, const std::string& endpointId,
                                           Action action, bool restore, std::shared_ptr<Looper> looper);
    ThreadNetworkManagerCapabilityInstance(Leaf leaf, Capability::Protocol protocol, const std::string& endpointId,
                                           Action action, std::shared_ptr<Looper> looper);
    ~ThreadNetworkManagerCapabilityInstance() override;

    std::unique_ptr<pallox::outreach::ObjectDictionary> getState() const override;
    void handleMessage(std::unique_ptr<Message> message) override;
    void handleClose(const Capability::CloseReason& reason) override;

    void onSetNetworkActionSuccess(std::shared_ptr<CapActionContext> context, ThreadNetwork network) override;
    void onDeleteNetworkActionSuccess(std::shared_ptr<CapActionContext> context, ThreadNetwork network) override;
    void onSetWaitTimeActionSuccess(std::shared_ptr<CapActionContext> context) override;
    void onActionFailure(std::shared_ptr<CapActionContext> context,
                         const Capability::ErrorResponse::Value& error) override;
    void onGetNetwork(PreferredChannels channels) override;
    void onNetworksReport(std::vector<ThreadNetwork> networks) override;

    // The three requests' validation (bus thread): each either posts the
    // request to the looper or rejects it, with its metric.
    void handleSetNetworkRequest(const pallox::outreach::ObjectDictionary& payload, const Router& router);
    void handleSetWaitTimeRequest(const pallox::outreach::ObjectDictionary& payload, const Router& router);
    void handleDeleteNetworkRequest(const pallox::outreach::ObjectDictionary& payload, const Router& router);
    // Rejects as INVALID_DIRECTIVE with `message` ("where" logs a missing
    // router) and records the request's metric.
    void rejectRequest(const std::string& name, const std::string& message, const Router& router,
                       const char* where) const;

private:
    class RequestHandlerImpl;

    void postSuccess(std::shared_ptr<CapActionContext> context, ThreadNetwork network);
    void handleAction(const std::shared_ptr<ActionCtx>& request);
    void handleSuccess(const std::shared_ptr<ThreadCapActionSuccessParams>& success);
    void emitEvent(const char* name, std::shared_ptr<pallox::outreach::ObjectDictionary> payload);

    std::shared_ptr<ThreadNetworkManagerCapability> mCapability;
    std::shared_ptr<RequestHandlerImpl> mRequestHandler;
};

}  // namespace smarthome

#endif
