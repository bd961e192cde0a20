/* The live capability for capabilities without state: a capability
 * instance whose requests a TemplateRequestHandler dispatches to
 * TemplateActions on the device side (IAction, derived from
 * IStatelessCapabilityAction), answered when the device reports the
 * outcome. It publishes {"properties":[]}. Header code: other deliverables
 * make their own instantiations. */
#ifndef TRAITKIT_STATELESS_CAPABILITY_INSTANCE_H
#define TRAITKIT_STATELESS_CAPABILITY_INSTANCE_H

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "palloxbus/ObjectInstance.h"
#include "palloxbus/api/ILeaf.h"
#include "traitkit/CapInfo.h"
#include "traitkit/CapabilityInstance.h"
#include "traitkit/CommonCapabilityProperties.h"
#include "traitkit/ICapabilityAction.h"
#include "traitkit/TemplateAction.h"
#include "traitkit/TemplateRequestHandler.h"

namespace smarthome {

// What the adapter calls, from any thread, with the outcome of requests.
class IStatelessCapabilityCallback : public virtual ICapabilityCallback {
public:
    ~IStatelessCapabilityCallback() override = default;
    virtual void onActionSuccess(std::shared_ptr<CapActionContext> context) = 0;
    virtual void onActionFailure(std::shared_ptr<CapActionContext> context,
                                 const Capability::ErrorResponse::Value& error) = 0;
};

// The base of the adapter's action interface of a capability without state.
class IStatelessCapabilityAction : public virtual ICapabilityAction {
public:
    // The adapter keeps the callback and reports through it.
    virtual void registerCapabilityCallback(std::weak_ptr<IStatelessCapabilityCallback> callback) = 0;
};

// Always made through a shared pointer.
template <typename IAction>
class StatelessCapabilityInstance : public CapabilityInstance,
                                    public IStatelessCapabilityCallback,
                                    public std::enable_shared_from_this<StatelessCapabilityInstance<IAction>> {
public:
    using Properties = std::shared_ptr<CommonCapabilityProperties>;

    // `name` is the capability instance's identifier (the device label).
    StatelessCapabilityInstance(const CapInfo& capInfo, std::shared_ptr<pallox::outreach::api::ILeaf> leaf,
                                std::shared_ptr<IAction> action, const std::string& name,
                                Capability::Protocol protocol, std::shared_ptr<Looper> looper,
                                Properties capProperties)
            : CapabilityInstance(capInfo.className, name, leaf, capInfo.name, capInfo.schema, protocol,
                                 Capability::SOURCE_INTERNAL, action, nullptr, nullptr, std::move(looper)),
              mCapInfo(capInfo),
              mCapProperties(std::move(capProperties)),
              mForwarder(std::make_shared<Forwarder>(getCallbackGate(), this)) {
        if (mCapProperties) {
            const auto document = mCapProperties->getJsonObject();
            auto properties = std::make_unique<JsonValue>();
            properties->Swap(*document);
            setProperty(std::move(properties));
        }
        mRequestHandler = std::make_shared<TemplateRequestHandler>(this, mLogger);
        const auto leafOfObject = getLeaf();
        const auto object = leafOfObject ? leafOfObject->createObjectInstance(
                                               mSchema.getSOS(), getProperties(), *getState(),
                                               std::chrono::steady_clock::now(), pallox::outreach::Cause::NO_CAUSE,
                                               mRequestHandler)
                                         : nullptr;
        if (!object) {
            mLogger.e("%s:reason=ErrorCreatingObjectInstance", "StatelessCapabilityInstance");
        }
        setObjectInstance(object);
        initialize();
    }

    ~StatelessCapabilityInstance() override {
        // Before this class's members go: no message, request or adapter
        // call reaches them from another thread any more.
        shutdown();
    }

    // Always {"properties":[]}.
    std::unique_ptr<pallox::outreach::ObjectDictionary> getState() const override {
        auto state = std::make_unique<pallox::outreach::ObjectDictionary>();
        state->addObjectArray("properties", std::make_shared<pallox::outreach::ObjectArray>(), state->getAllocator());
        return state;
    }

    void handleMessage(std::unique_ptr<Message> message) override {
        if (!message) {
            return;
        }
        switch (message->what) {
            case kMsgAction:
                executeRequest(std::static_pointer_cast<TemplateRequestHandler::MessageContext>(message->payload));
                return;
            case kMsgStateUpdate:
                return;  // no state to update
            case kMsgClose: {
                const auto reason = std::static_pointer_cast<Capability::CloseReason>(message->payload);
                if (!reason) {
                    mLogger.e("%s:error=NoCloseReasonSpecified", __func__);
                    return;
                }
                handleClose(*reason);
                return;
            }
            case kMsgInitialize: {
                const auto action = std::static_pointer_cast<ICapabilityAction>(message->payload);
                CapabilityInstance::handleMessage(std::move(message));
                if (const auto typed = std::dynamic_pointer_cast<IAction>(action)) {
                    typed->registerCapabilityCallback(mForwarder);
                }
                return;
            }
            case kMsgActionSuccess:
                onActionSuccessHelper(std::static_pointer_cast<CapActionContext>(message->payload), BaseState());
                return;
            case kMsgActionFailure: {
                const auto failure = std::static_pointer_cast<TemplateActionFailureParams>(message->payload);
                if (failure) {
                    onActionFailureHelper(failure->context, failure->error);
                }
                return;
            }
            default:
                CapabilityInstance::handleMessage(std::move(message));
                return;
        }
    }

    void onActionSuccess(std::shared_ptr<CapActionContext> context) override {
        if (!context) {
            mLogger.e("event=NullCapActionContext,action=DropResponse");
            return;
        }
        sendMessage(getHandler().obtainMessage(kMsgActionSuccess, context));
    }

    void onActionFailure(std::shared_ptr<CapActionContext> context,
                         const Capability::ErrorResponse::Value& error) override {
        if (!context) {
            mLogger.e("event=NullCapActionContext,action=DropResponse");
            return;
        }
        auto payload =
            std::make_shared<TemplateActionFailureParams>(TemplateActionFailureParams{std::move(context), error});
        sendMessage(getHandler().obtainMessage(kMsgActionFailure, payload));
    }

    // A request with one parameter; the caller sets its parameter name and
    // checks on the returned action before the first request.
    template <typename Arg>
    TemplateAction<bool(std::shared_ptr<CapActionContext>, Arg), IAction, std::decay_t<Arg>>* addTemplateAction(
        const std::string& name, bool (IAction::*operation)(std::shared_ptr<CapActionContext>, Arg)) {
        auto action = std::make_shared<TemplateAction<bool(std::shared_ptr<CapActionContext>, Arg), IAction,
                                                      std::decay_t<Arg>>>(mLogger, name, getCapAction(), operation);
        mActions.push_back(action);
        mRequestHandler->addActionHandler(name, action);
        return action.get();
    }

    const CapInfo& getCapInfo() const { return mCapInfo; }
    const Properties& getCapProperties() const { return mCapProperties; }
    const std::shared_ptr<TemplateRequestHandler>& getRequestHandler() const { return mRequestHandler; }

protected:
    std::shared_ptr<const void> keepAlive() const override { return this->weak_from_this().lock(); }

private:
    // What the adapter is handed as its callback: it reaches the instance
    // only through the instance's gate, so an adapter thread that reports
    // while the instance goes waits, or is dropped once it has gone.
    class Forwarder : public IStatelessCapabilityCallback {
    public:
        Forwarder(std::shared_ptr<CapCallbackGate> gate, StatelessCapabilityInstance* instance)
                : mGate(std::move(gate)), mInstance(instance) {}
        void ack(std::shared_ptr<CapActionContext> context, bool success,
                 const Capability::AckSource& source) override {
            mGate->enter([&](ICapabilityCallback&) { mInstance->ack(context, success, source); });
        }
        void onActionSuccess(std::shared_ptr<CapActionContext> context) override {
            mGate->enter([&](ICapabilityCallback&) { mInstance->onActionSuccess(context); });
        }
        void onActionFailure(std::shared_ptr<CapActionContext> context,
                             const Capability::ErrorResponse::Value& error) override {
            mGate->enter([&](ICapabilityCallback&) { mInstance->onActionFailure(context, error); });
        }

    private:
        std::shared_ptr<CapCallbackGate> mGate;
        StatelessCapabilityInstance* mInstance;
    };

    void executeRequest(const std::shared_ptr<TemplateRequestHandler::MessageContext>& request) {
        if (!request) {
            return;
        }
        const auto context = createActionContext(request->action);
        const auto palloxContext =
            std::make_shared<PalloxActionContext>(context->getToken(), request->action, request->router);
        addToPending(context, palloxContext);
        const std::string message = "UnableToServiceRequest,action=" + request->action;
        const bool ok = mRequestHandler->executeAction(context, request->parameters);
        if (!ok) {
            mLogger.e("%s:%s", "handleMessage", message.c_str());
        }
        handleActionStatusDefault(context, palloxContext, ok, message, Capability::ErrorResponse::INTERNAL_ERROR);
    }

    CapInfo mCapInfo;
    std::shared_ptr<TemplateRequestHandler> mRequestHandler;
    Properties mCapProperties;
    std::shared_ptr<Forwarder> mForwarder;
    std::vector<std::shared_ptr<IActionHandler>> mActions;
};

}  // namespace smarthome

#endif
