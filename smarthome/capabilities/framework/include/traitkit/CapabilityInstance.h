/* The live object behind one capability of one device. It owns the
 * capability's object-bus object, serialises all its work on a message
 * handler of its looper, keeps the requests that wait for the device in a
 * pending table (answering each exactly once: success, failure, negative
 * acknowledgement or time-out), publishes its state with cause and time,
 * and keeps state and properties in the capability database through its
 * backup object. Every capability-instance class derives from it. */
#ifndef TRAITKIT_CAPABILITY_INSTANCE_H
#define TRAITKIT_CAPABILITY_INSTANCE_H

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "hearthbase/JsonValue.h"
#include "hearthbase/Looper.h"
#include "palloxbus/ObjectDictionary.h"
#include "palloxbus/ObjectInstance.h"
#include "palloxbus/OutreachProtocol.h"
#include "palloxbus/api/ILeaf.h"
#include "traitkit/ActionContext.h"
#include "traitkit/CapBkupRestore.h"
#include "traitkit/CapSmartHomeLogger.h"
#include "traitkit/Capability.h"
#include "traitkit/CommonCapabilityProperties.h"
#include "traitkit/ICapabilityAction.h"
#include "traitkit/PalloxActionContext.h"
#include "traitkit/Schema.h"
#include "traitkit_export.h"

namespace smarthome {

class PairableDevice;

// A predicted answer: the value the device is expected to report (a
// boolean for a power switch, an integer for a brightness ...).
using ResponseType = std::variant<bool, int32_t, int64_t, double, std::string>;

// A predicted answer waiting for the device's acknowledgement.
class TRAITKIT_EXPORT ResolveOnAckRequest {
public:
    ResolveOnAckRequest(std::string action, ResponseType response)
            : mAction(std::move(action)), mResponse(std::move(response)) {}

    const std::string& getAction() const { return mAction; }
    const ResponseType& getResponse() const { return mResponse; }
    int getToken() const { return mToken; }
    void setToken(int token) { mToken = token; }
    bool isResolved() const { return mResolved; }
    void setResolved() { mResolved = true; }

private:
    std::string mAction;
    ResponseType mResponse;
    int mToken = 0;
    bool mResolved = false;
};

class TRAITKIT_EXPORT CapabilityInstance : public virtual ICapabilityCallback {
public:
    using Router = std::shared_ptr<pallox::outreach::IResponseRouter>;
    using ErrorValue = Capability::ErrorResponse::Value;

    static constexpr int64_t DEFAULT_RESPONSE_TIMEOUT_MSECS = 6000;
    static constexpr int64_t EXTENDED_RESPONSE_TIMEOUT_MSECS = 20000;
    static constexpr int64_t CLEANUP_TIMEOUT_MSECS = 300000;

    // Message kinds; 3, 5, 11, 15 and above 17 are the subclasses'.
    static constexpr int kMsgAction = 1;
    static constexpr int kMsgAck = 2;
    static constexpr int kMsgStateUpdate = 4;
    static constexpr int kMsgClose = 6;
    static constexpr int kMsgTimeout = 7;
    static constexpr int kMsgRefresh = 8;
    static constexpr int kMsgBackup = 9;
    static constexpr int kMsgCleanup = 10;
    static constexpr int kMsgInitialize = 12;
    static constexpr int kMsgActionSuccess = 13;
    static constexpr int kMsgActionFailure = 14;
    static constexpr int kMsgActionInternal = 16;
    static constexpr int kMsgAckOnResponseTimeout = 17;

    // restore() of an instance that has not restored.
    static constexpr int kRestoreNotRun = 2;

    // The base of every capability state; the flag says whether the state
    // carries a value to apply.
    class TRAITKIT_EXPORT BaseState {
    public:
        explicit BaseState(bool hasValue = false) : mHasValue(hasValue) {}
        BaseState(const BaseState&) = default;
        BaseState& operator=(const BaseState&) = default;
        virtual ~BaseState();

        bool mHasValue;
    };

    struct AckMessageCtx {
        bool status;
        Capability::AckSource source;
        std::shared_ptr<CapActionContext> context;
    };
    struct TimeoutMessageCtx {
        std::shared_ptr<CapActionContext> context;
        std::shared_ptr<PalloxActionContext> palloxContext;
    };
    struct ActionInternalMessageCtx {
        ActionInternalMessageCtx(std::string actionName, Router responseRouter)
                : action(std::move(actionName)), router(std::move(responseRouter)) {}
        std::string action;
        Router router;
        std::shared_ptr<CapActionContext> context;  // filled by the message loop
    };
    struct ResponseMessageCtx {
        int32_t value = 0;
    };

    using PendingActions = std::map<int, std::shared_ptr<TimeoutMessageCtx>>;

    // The full form: `tag` is the concrete class's name, `label` the device's.
    CapabilityInstance(const std::string& tag, const std::string& label, std::shared_ptr<pallox::outreach::api::ILeaf> leaf,
                       Capability::Name name, const Schema& schema, Capability::Protocol protocol,
                       Capability::Source source, std::shared_ptr<ICapabilityAction> action,
                       std::unique_ptr<JsonValue> properties, std::unique_ptr<CapBkupRestore> backup,
                       std::shared_ptr<Looper> looper, std::shared_ptr<PairableDevice> device);
    // PROT_UNKNOWN, SOURCE_INTERNAL.
    CapabilityInstance(const std::string& tag, const std::string& label, std::shared_ptr<pallox::outreach::api::ILeaf> leaf,
                       Capability::Name name, const Schema& schema, std::shared_ptr<ICapabilityAction> action,
                       std::unique_ptr<JsonValue> properties, std::unique_ptr<CapBkupRestore> backup,
                       std::shared_ptr<Looper> looper, std::shared_ptr<PairableDevice> device);
    // SOURCE_INTERNAL.
    CapabilityInstance(const std::string& tag, const std::string& label, std::shared_ptr<pallox::outreach::api::ILeaf> leaf,
                       Capability::Name name, const Schema& schema, Capability::Protocol protocol,
                       std::shared_ptr<ICapabilityAction> action, std::unique_ptr<JsonValue> properties,
                       std::unique_ptr<CapBkupRestore> backup, std::shared_ptr<Looper> looper,
                       std::shared_ptr<PairableDevice> device);
    // No device.
    CapabilityInstance(const std::string& tag, const std::string& label, std::shared_ptr<pallox::outreach::api::ILeaf> leaf,
                       Capability::Name name, const Schema& schema, Capability::Protocol protocol,
                       Capability::Source source, std::shared_ptr<ICapabilityAction> action,
                       std::unique_ptr<JsonValue> properties, std::unique_ptr<CapBkupRestore> backup,
                       std::shared_ptr<Looper> looper);
    CapabilityInstance(const CapabilityInstance&) = delete;
    CapabilityInstance& operator=(const CapabilityInstance&) = delete;

    // The adapter's acknowledgement of a pending action (any thread).
    void ack(std::shared_ptr<CapActionContext> context, bool success, const Capability::AckSource& source) override;
    ~CapabilityInstance() override;
    virtual std::string getInstanceId() const;
    // Posts kMsgClose (any thread).
    virtual void close(const Capability::CloseReason& reason);
    virtual std::shared_ptr<pallox::outreach::ObjectInstance> getObjectInstance() const;
    // Deletes the capability's stored row.
    virtual void destroy();
    virtual void setProtocol(const Capability::Protocol& protocol);
    // Posts kMsgRefresh (any thread).
    virtual void refresh();
    virtual bool haveCapPropsChanged();
    // The published state, owned by the caller.
    virtual std::unique_ptr<pallox::outreach::ObjectDictionary> getState() const = 0;
    // True when the cached state changed and is to be published.
    virtual bool updateState(const BaseState& state);
    // The backup object's restore() result (CapBkupRestore::kRestored...).
    virtual int restore();
    // Asks for a backup after a published state change.
    virtual void onPostStateUpdate();
    virtual bool sendMessage(std::unique_ptr<Message> message);
    virtual bool sendMessage(std::unique_ptr<Message> message, const std::chrono::milliseconds& delay);
    // Defers the router when the message is queued, else rejects it.
    virtual bool sendMessage(std::unique_ptr<Message> message, const Router& router);
    virtual bool sendMessage(std::unique_ptr<Message> message, const Router& router,
                             const std::chrono::milliseconds& delay);
    virtual void handleMessage(std::unique_ptr<Message> message);
    // The context is pending and has not timed out.
    virtual bool isValid(std::shared_ptr<CapActionContext> context) const;
    virtual void handleActionStatusDefault(std::shared_ptr<CapActionContext> context,
                                           std::shared_ptr<PalloxActionContext> palloxContext, bool sent,
                                           const std::string& message, const ErrorValue& error);
    virtual void handleActionStatusDefault(std::shared_ptr<CapActionContext> context,
                                           std::shared_ptr<PalloxActionContext> palloxContext, bool sent);
    virtual void handleClose(const Capability::CloseReason& reason);
    virtual void update(std::shared_ptr<pallox::outreach::ObjectDictionary> state, const JsonValue& cause);
    virtual void checkForPotentialCacheInconsistency(const std::string& action, bool changed);
    virtual bool onActionSuccessHelper(std::shared_ptr<CapActionContext> context, const BaseState& state);
    virtual bool onActionFailureHelper(std::shared_ptr<CapActionContext> context, const ErrorValue& error);
    virtual bool onActionFailureHelper(std::shared_ptr<CapActionContext> context, const std::string& errorType);
    virtual bool onActionResponseHelper(std::shared_ptr<CapActionContext> context, bool success);
    virtual bool isIncomingRequestIdempotent(const std::string& action);
    virtual std::shared_ptr<ResolveOnAckRequest> resolveOnAck(std::shared_ptr<ActionInternalMessageCtx> request);
    // Answers the request with the predicted response (on the looper).
    virtual void respondForAction(std::shared_ptr<CapActionContext> context, const ResponseType& response);
    virtual std::chrono::milliseconds getResponseTimeout(std::shared_ptr<CapActionContext> context) const;

    // Posts kMsgInitialize (the first backup) and the first clean-up.
    void initialize();
    void setExtendedTimeout() { mExtendedTimeout = true; }
    // The name of a message kind, or its number.
    static std::string msgToDebugString(int kind);

    Capability::Name getName() const { return mName; }
    Capability::Protocol getProtocol() const { return mProtocol; }
    const std::string& getDeviceLabel() const { return mDeviceLabel; }
    const std::string& getClassName() const { return mClassName; }
    const Schema& getSchema() const { return mSchema; }
    // Read on the looper thread, or before the instance is shared.
    const JsonValue& getProperties() const { return mProperties; }
    // Read on the looper thread, or while it is idle.
    const PendingActions& getPendingActions() const { return mPendingActions; }
    std::shared_ptr<Looper> getLooper() const { return mLooper; }
    std::shared_ptr<pallox::outreach::api::ILeaf> getLeaf() const { return mLeaf; }
    std::shared_ptr<ICapabilityAction> getCapAction() const { return mCapAction; }
    Handler& getHandler() { return mHandler; }
    const CapSmartHomeLogger& getLogger() const { return mLogger; }
    int getRestoreStatus() const { return mRestoreStatus; }

    // Metrics of this instance (under its class name).
    void recordError(const std::string& name) const;
    void recordCounter(const std::string& name) const;
    void logIllegalArgument(const std::string& text, const std::string& suffix) const;

    // Properties and lookups in the device's basic capability.
    void setProperty(std::unique_ptr<JsonValue> properties);
    std::string getPropertyFromBasicCapability(const std::string& key) const;
    std::string getManufacturerName() const;
    std::string getModelName() const;
    std::string getAdditionalAttributes() const;
    void updateCapabilityProperties(const std::shared_ptr<CommonCapabilityProperties>& common,
                                    CommonCapabilityProperties::Names supported, bool retrievable,
                                    bool proactivelyReported);
    void emit(const std::string& eventName, std::shared_ptr<pallox::outreach::ObjectDictionary> payload,
              const JsonValue& cause);
    void swapObjectInstance(std::shared_ptr<pallox::outreach::ObjectInstance> instance);

protected:
    // Publishing the state: `cause` empty means {"type":"ORLIN_INTERACTION"}.
    void handleStateChangeDefault(const BaseState& state, std::shared_ptr<pallox::outreach::ObjectDictionary> cause);
    void handleStateChangeDefaultInternal(std::shared_ptr<pallox::outreach::ObjectDictionary> cause);
    void setObjectInstance(std::shared_ptr<pallox::outreach::ObjectInstance> instance);
    void setRestoreStatus(int status) { mRestoreStatus = status; }
    // The flag haveCapPropsChanged() reads, for subclasses whose properties
    // change outside updateCapabilityProperties (any thread).
    void setCapPropsChanged(bool changed);
    CapBkupRestore* getBackupRestore() const { return mBkupRestore.get(); }
    // The way back to this instance that adapter-facing callbacks go
    // through; closed by shutdown().
    const std::shared_ptr<CapCallbackGate>& getCallbackGate() const { return mCallbackGate; }
    // A strong reference that keeps the instance alive while one of its
    // messages is handled; none when the instance is not shared.
    virtual std::shared_ptr<const void> keepAlive() const;
    // What the destructor does first, for the most-derived destructor to do
    // before its own members go: closes the callback gate, closes the
    // object with CLOSE_REASON_CAPABILITY_DELETED (this class's close) and
    // stops the handler, which waits for a message being handled elsewhere,
    // then records the acknowledgement latencies still waiting for it.
    // Later calls do nothing more.
    void shutdown();

    void handleRefresh();
    bool shouldBackup() const { return mBackupInProgress == 1; }

    // Requests.
    std::shared_ptr<CapActionContext> createActionContext(const std::string& action);
    void addToPending(std::shared_ptr<CapActionContext> context, std::shared_ptr<PalloxActionContext> palloxContext);
    void removeFromPending(std::shared_ptr<CapActionContext> context,
                           std::shared_ptr<PalloxActionContext> palloxContext);
    std::shared_ptr<PalloxActionContext> getPalloxActionContext(const std::shared_ptr<CapActionContext>& context) const;
    void handleAck(std::shared_ptr<CapActionContext> context, bool status, Capability::AckSource source);
    void recordAckLatency(const std::string& action, long long latency);
    void recordAckLatencies();
    std::shared_ptr<ResolveOnAckRequest> shouldResolveOnAck(std::shared_ptr<ActionInternalMessageCtx> request);
    void checkIdempotentRequestAndReject(const std::shared_ptr<CapActionContext>& context, const Router& router,
                                         const pallox::outreach::OutreachError& error);
    void checkIdempotentRequestAndResolve(const std::shared_ptr<CapActionContext>& context, const Router& router);
    std::shared_ptr<IdempotentPendingRequest> getIdempotentPendingRequestForToken(int token) const;
    void removeIdempotentRequestForToken(int token);
    std::shared_ptr<ResolveOnAckRequest> getResolvePendingRequestForToken(int token) const;
    void removeResolvePendingRequestForToken(int token);

    int mRestoreStatus = kRestoreNotRun;
    CapSmartHomeLogger mLogger;
    Schema mSchema;
    std::string mDeviceLabel;

private:
    void dispatch(std::unique_ptr<Message> message);
    void handleActionInternal(const std::shared_ptr<ActionInternalMessageCtx>& request);
    void handleTimeout(const std::shared_ptr<TimeoutMessageCtx>& timeout);
    void handleBackup();
    void handleCleanup();
    // Milliseconds since the context was submitted.
    static long long latencyOf(const CapActionContext& context);

    Capability::Name mName;
    Capability::Protocol mProtocol;
    JsonDocument mProperties;
    std::shared_ptr<pallox::outreach::api::ILeaf> mLeaf;
    std::shared_ptr<pallox::outreach::ObjectInstance> mObjectInstance;
    int mBackupInProgress = 0;
    std::string mClassName;
    Capability::Source mSource;
    bool mExtendedTimeout = false;
    std::shared_ptr<ICapabilityAction> mCapAction;
    PendingActions mPendingActions;
    mutable std::mutex mPendingActionsMutex;
    std::shared_ptr<Looper> mLooper;
    std::shared_ptr<CapCallbackGate> mCallbackGate;
    Handler mHandler;
    std::unique_ptr<CapBkupRestore> mBkupRestore;
    bool mCapPropsChanged = false;
    mutable std::mutex mCapPropsChangedMutex;
    std::map<std::string, std::shared_ptr<ResolveOnAckRequest>> mPredictedResponseMap;
    mutable std::mutex mPredictedResponseMapMutex;
    std::weak_ptr<PairableDevice> mDevice;
    mutable std::recursive_mutex mInstanceMutex;
    uint32_t mResolveSuccessCount = 0;
    uint32_t mResolveTotalCount = 0;
    std::map<std::string, std::shared_ptr<IdempotentPendingRequest>> mIdempotentRequests;
    // Acknowledgement latencies not yet recorded as metrics, in their order.
    struct AckLatency {
        std::string name;
        long milliseconds;
    };
    std::vector<AckLatency> mAckLatencies;
    std::mutex mAckLatenciesMutex;
    bool mShutDown = false;
};

}  // namespace smarthome

#endif
