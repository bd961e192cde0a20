/* The whole live capability for capabilities that hold one typed value: a
 * capability instance whose state is one TemplateState of T, whose device
 * side implements IAction (derived from IStatefulCapabilityAction of T) and
 * whose requests a TemplateRequestHandler dispatches to TemplateActions. A
 * concrete capability derives from an instantiation and adds only its
 * constructor (with its requests) and a few overrides. Header code: other
 * deliverables make their own instantiations. */
#ifndef TRAITKIT_STATEFUL_CAPABILITY_INSTANCE_H
#define TRAITKIT_STATEFUL_CAPABILITY_INSTANCE_H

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
#include "traitkit/PrimitiveInfo.h"
#include "traitkit/TemplateAction.h"
#include "traitkit/TemplateBackupRestore.h"
#include "traitkit/TemplateRequestHandler.h"
#include "traitkit/TemplateState.h"

namespace smarthome {

// What the adapter calls, from any thread, to report the value and the
// outcome of requests.
template <typename T>
class IStatefulCapabilityCallback : public virtual ICapabilityCallback {
public:
    ~IStatefulCapabilityCallback() override = default;
    // A report tied to no request: unlike the two below, it carries no context.
    virtual void onStateChange(const T& value) = 0;
    // `context` identifies the request being answered, and the instance drops a report whose
    // context is null. `value` is the value after the action.
    virtual void onActionSuccess(std::shared_ptr<CapActionContext> context, const T& value) = 0;
    virtual void onActionFailure(std::shared_ptr<CapActionContext> context,
                                 const Capability::ErrorResponse::Value& error) = 0;
};

// The base of the adapter's action interface of a single-value capability.
template <typename T>
class IStatefulCapabilityAction : public virtual ICapabilityAction {
public:
    // The adapter keeps the callback and reports through it.
    virtual void registerCapabilityCallback(std::weak_ptr<IStatefulCapabilityCallback<T>> callback) = 0;
};

// Always made through a shared pointer.
template <typename IAction, typename T>
class StatefulCapabilityInstance : public CapabilityInstance,
                                   public IStatefulCapabilityCallback<T>,
                                   public std::enable_shared_from_this<StatefulCapabilityInstance<IAction, T>> {
public:
    using State = ITemplateState<T>;
    using Properties = std::shared_ptr<CommonCapabilityProperties>;

    // `id` is the device label; `instance` the instance name of a
    // multi-instance interface ("" for the others).
    StatefulCapabilityInstance(std::shared_ptr<pallox::outreach::api::ILeaf> leaf, std::shared_ptr<IAction> action,
                               const CapInfo& capInfo, const std::string& id, Capability::Protocol protocol,
                               std::shared_ptr<Looper> looper, Properties capProperties,
                               std::shared_ptr<State> state, RestoreState restoreState, const std::string& instance)
            : CapabilityInstance(capInfo.className, id, leaf, capInfo.name, capInfo.schema, protocol,
                                 Capability::SOURCE_INTERNAL, action, nullptr,
                                 makeBackup(protocol, id, capInfo.name, capProperties, state, instance),
                                 std::move(looper)),
              mCapInfo(capInfo),
              mCapProperties(std::move(capProperties)),
              mState(std::move(state)),
              mForwarder(std::make_shared<Forwarder>(getCallbackGate(), this)) {
        // Restoring comes before the object is created, because createObjectInstance() takes the
        // result of getState() at that moment. A value put into mState later would be missing from
        // the object's initial state.
        if (restoreState == RestoreState::RESTORE) {
            setRestoreStatus(restore());
        }
        // Null properties are allowed and leave this step out. When present they must be set
        // before createObjectInstance(), which is passed getProperties().
        if (mCapProperties) {
            const auto document = mCapProperties->getJsonObject();
            auto properties = std::make_unique<JsonValue>();
            properties->Swap(*document);
            setProperty(std::move(properties));
        }
        // The handler must exist before the object, which receives it, and before the derived
        // constructor's body, whose addTemplateAction() calls register through it. It starts
        // without actions; those come from the derived class.
        mRequestHandler = std::make_shared<TemplateRequestHandler>(this, mLogger);
        const auto leafOfObject = getLeaf();
        // A virtual call made here reaches this class's getState(), not an override further down,
        // since the derived part does not exist yet. Without a leaf the object is null.
        const auto object = leafOfObject ? leafOfObject->createObjectInstance(
                                               mSchema.getSOS(), getProperties(), *getState(),
                                               std::chrono::steady_clock::now(), pallox::outreach::Cause::NO_CAUSE,
                                               mRequestHandler)
                                         : nullptr;
        if (!object) {
            mLogger.e("%s:reason=ErrorCreatingObjectInstance", "StatefulCapabilityInstance");
        }
        // A failed creation is logged, not thrown: the instance is still built, and a null object
        // is stored.
        setObjectInstance(object);
        // Comes last, when state, handler and object are in place. mForwarder was already made in
        // the initialiser list, so the initialise message finds it even if it is handled before
        // the derived constructor has finished.
        initialize();
    }

    ~StatefulCapabilityInstance() override {
        // Before this class's members go: no message, request or adapter
        // call reaches them from another thread any more.
        shutdown();
    }

    // Builds a new dictionary on each call: one array under "properties", into which the held
    // state writes itself with the namespace and instance name. Without a state the array is still
    // added, but empty.
    std::unique_ptr<pallox::outreach::ObjectDictionary> getState() const override {
        auto state = std::make_unique<pallox::outreach::ObjectDictionary>();
        auto properties = std::make_shared<pallox::outreach::ObjectArray>();
        if (mState) {
            mState->appendProperty(*properties, mCapInfo.nameSpace,
                                   mCapProperties ? mCapProperties->getInstance() : std::string());
        }
        state->addObjectArray("properties", properties, state->getAllocator());
        return state;
    }

    // Takes over just the value of `newState`, not its name or default. The result is true when
    // the held state reports a change; false covers both an unchanged value and a state of another
    // type, for example an ITemplateState of bool offered to an instance of int.
    bool updateState(const BaseState& newState) override {
        const auto* candidate = dynamic_cast<const State*>(&newState);
        if (candidate == nullptr || !mState) {
            mLogger.e("%s:reason=StateOfAnotherType", __func__);
            return false;
        }
        // update() returns a pair whose first part says whether the value was taken as a change;
        // the text in the second part is not used here.
        if (mState->update(candidate->getValue()).first) {
            // The state's text is built only for a line that is written: a
            // sensor's reading goes this way on every report.
            if (mLogger.infoLoggable()) {
                mLogger.i("%s:UpdatedState=%s", __func__, mState->toString().c_str());
            }
            return true;
        }
        mLogger.i("%s:reason=NoStateUpdated,action=UpdateTimeOfSampleAndReturnNoStateUpdated", __func__);
        return false;
    }

    // Payloads travel untyped and the static casts below check nothing, so whoever posts a message
    // code must attach exactly the type cast to here: T for kMsgStateUpdate, Success for
    // kMsgActionSuccess, and so on. A new code needs its sender and its case changed together.
    void handleMessage(std::unique_ptr<Message> message) override {
        if (!message) {
            return;
        }
        switch (message->what) {
            case kMsgAction:
                executeRequest(std::static_pointer_cast<TemplateRequestHandler::MessageContext>(message->payload));
                return;
            case kMsgStateUpdate:
                handleStateUpdate(std::static_pointer_cast<T>(message->payload));
                return;
            case kMsgClose: {
                const auto reason = std::static_pointer_cast<Capability::CloseReason>(message->payload);
                // A close message without a reason is dropped: neither the state is reset nor the
                // base class told.
                if (!reason) {
                    mLogger.e("%s:error=NoCloseReasonSpecified", __func__);
                    return;
                }
                handleClose(*reason);
                return;
            }
            case kMsgInitialize: {
                // The payload is fetched first because the message is moved away on the next line.
                const auto action = std::static_pointer_cast<ICapabilityAction>(message->payload);
                CapabilityInstance::handleMessage(std::move(message));
                // The dynamic cast is needed because ICapabilityAction is a virtual base of the
                // typed interface, from which a static downcast does not compile. A null action,
                // or one that is not an IAction, leaves the callback unregistered.
                if (const auto typed = std::dynamic_pointer_cast<IAction>(action)) {
                    // The adapter receives a weak pointer; mForwarder holds the owning one, so the
                    // forwarder must stay a member for the callback to remain reachable.
                    typed->registerCapabilityCallback(mForwarder);
                }
                return;
            }
            case kMsgActionSuccess: {
                const auto success = std::static_pointer_cast<Success>(message->payload);
                if (success && success->state) {
                    onActionSuccessHelper(success->context, *success->state);
                }
                return;
            }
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

    void handleClose(const Capability::CloseReason& reason) override {
        // The value is reset before the base class handles the close, so whatever reads the state
        // from there on sees the reset value. An override that skips this method loses both steps.
        if (mState) {
            mState->reset();
        }
        CapabilityInstance::handleClose(reason);
    }

    // The value is copied into the message, so the caller's reference need only last for this
    // call. mState is not touched here; the change is made when the message is handled.
    void onStateChange(const T& value) override { sendMessage(getHandler().obtainMessage(kMsgStateUpdate, std::make_shared<T>(value))); }

    void onActionSuccess(std::shared_ptr<CapActionContext> context, const T& value) override {
        if (!context) {
            mLogger.e("event=NullCapActionContext,action=DropResponse");
            return;
        }
        // The outcome is carried in a state of its own because this may run on an adapter thread,
        // while the held state is updated when messages are handled.
        auto state = freshState();
        state->update(value);
        auto payload = std::make_shared<Success>(Success{std::move(context), std::move(state)});
        sendMessage(getHandler().obtainMessage(kMsgActionSuccess, payload));
    }

    void onActionFailure(std::shared_ptr<CapActionContext> context,
                         const Capability::ErrorResponse::Value& error) override {
        if (!context) {
            mLogger.e("event=NullCapActionContext,action=DropResponse");
            return;
        }
        // The error is copied into the payload, so the caller's reference need not outlive the
        // call.
        auto payload = std::make_shared<TemplateActionFailureParams>(TemplateActionFailureParams{std::move(context), error});
        sendMessage(getHandler().obtainMessage(kMsgActionFailure, payload));
    }

    // A request with one parameter, read as P (the operation's own type
    // unless given); the caller sets its parameter name and checks on the
    // returned action before the first request.
    template <typename Arg, typename P = std::decay_t<Arg>>
    TemplateAction<bool(std::shared_ptr<CapActionContext>, Arg), IAction, P>* addTemplateAction(
        const std::string& name, bool (IAction::*operation)(std::shared_ptr<CapActionContext>, Arg)) {
        // Arg is deduced from the operation, and P follows from it with reference and const
        // removed: an operation taking const std::string& is read as std::string. To read another
        // type, both must be spelled out, as in addTemplateAction<int32_t, float>(...).
        auto action = std::make_shared<TemplateAction<bool(std::shared_ptr<CapActionContext>, Arg), IAction, P>>(
            mLogger, name, getCapAction(), operation);
        keep(name, action);
        // The raw pointer is for setting up the action; mActions owns it, so it is valid as long
        // as the instance and must not be deleted.
        return action.get();
    }

    // A request without parameters ("ReportState" with reportState).
    TemplateAction<bool(std::shared_ptr<CapActionContext>), ICapabilityAction>* addTemplateAction(
        const std::string& name, bool (ICapabilityAction::*operation)(std::shared_ptr<CapActionContext>)) {
        // This overload is needed besides the one on IAction: a member declared in
        // ICapabilityAction keeps that class in its pointer type even when named through IAction,
        // and a pointer to a member of a virtual base cannot be converted to the derived class.
        auto action = std::make_shared<TemplateAction<bool(std::shared_ptr<CapActionContext>), ICapabilityAction>>(
            mLogger, name, getCapAction(), operation);
        keep(name, action);
        return action.get();
    }

    // A request without parameters on the capability's own interface.
    TemplateAction<bool(std::shared_ptr<CapActionContext>), IAction>* addTemplateAction(
        const std::string& name, bool (IAction::*operation)(std::shared_ptr<CapActionContext>)) {
        auto action = std::make_shared<TemplateAction<bool(std::shared_ptr<CapActionContext>), IAction>>(
            mLogger, name, getCapAction(), operation);
        keep(name, action);
        return action.get();
    }

    // Hands out the held state itself, not a snapshot: its value changes with later updates. It
    // may be null.
    const std::shared_ptr<State>& getCachedState() const { return mState; }
    const Properties& getCapProperties() const { return mCapProperties; }
    const CapInfo& getCapInfo() const { return mCapInfo; }
    const std::shared_ptr<TemplateRequestHandler>& getRequestHandler() const { return mRequestHandler; }

protected:
    // Empty while the constructor runs and once the last shared pointer has gone, so callers must
    // expect null.
    std::shared_ptr<const void> keepAlive() const override { return this->weak_from_this().lock(); }

private:
    using Success = TemplateActionSuccessParams<TemplateState<T>>;

    // What the adapter is handed as its callback: it reaches the instance
    // only through the instance's gate, so an adapter thread that reports
    // while the instance goes waits, or is dropped once it has gone.
    class Forwarder : public IStatefulCapabilityCallback<T> {
    public:
        Forwarder(std::shared_ptr<CapCallbackGate> gate, StatefulCapabilityInstance* instance)
                : mGate(std::move(gate)), mInstance(instance) {}
        void ack(std::shared_ptr<CapActionContext> context, bool success,
                 const Capability::AckSource& source) override {
            // The lambda captures by reference and therefore relies on enter() running it before
            // returning. It uses mInstance instead of the gate's argument, which is just the
            // untyped ICapabilityCallback.
            mGate->enter([&](ICapabilityCallback&) { mInstance->ack(context, success, source); });
        }
        void onStateChange(const T& value) override {
            mGate->enter([&](ICapabilityCallback&) { mInstance->onStateChange(value); });
        }
        void onActionSuccess(std::shared_ptr<CapActionContext> context, const T& value) override {
            mGate->enter([&](ICapabilityCallback&) { mInstance->onActionSuccess(context, value); });
        }
        void onActionFailure(std::shared_ptr<CapActionContext> context,
                             const Capability::ErrorResponse::Value& error) override {
            mGate->enter([&](ICapabilityCallback&) { mInstance->onActionFailure(context, error); });
        }

    private:
        // Shared with the instance, so the gate still exists when an adapter thread holds on to
        // the forwarder after the instance has gone.
        std::shared_ptr<CapCallbackGate> mGate;
        // Not owning, and valid only inside the gate: using it outside enter() could reach a
        // destroyed instance.
        StatefulCapabilityInstance* mInstance;
    };

    // Static because it runs while the base class is being constructed, before any member here
    // exists. It shares the properties and state objects with the instance, and the constructor
    // moves its own pointers into members only afterwards.
    static std::unique_ptr<CapBkupRestore> makeBackup(Capability::Protocol protocol, const std::string& id,
                                                      Capability::Name name, const Properties& properties,
                                                      const std::shared_ptr<State>& state,
                                                      const std::string& instance) {
        // An empty name selects the form without an instance; otherwise the name is passed on too,
        // so that several instances on one device can be told apart.
        if (instance.empty()) {
            return std::make_unique<TemplateBackupRestore<T>>(protocol, id, name, properties, state);
        }
        return std::make_unique<TemplateBackupRestore<T>>(protocol, id, instance, name, properties, state);
    }

    // Registers the action and keeps it: the pointer handed to the caller
    // stays valid even when the name was taken and the handler ignored.
    void keep(const std::string& name, std::shared_ptr<IActionHandler> action) {
        // The copy must be stored before the next line moves the pointer away; in the other order
        // mActions would keep a null pointer.
        mActions.push_back(action);
        mRequestHandler->addActionHandler(name, std::move(action));
    }

    // Makes a carrier with the held state's name and default, but not its current value. It is a
    // plain TemplateState even when the held state is of a derived class, so overrides such as
    // those of RangeControllerCapabilityInstance::State do not run on it.
    std::shared_ptr<TemplateState<T>> freshState() const {
        return std::make_shared<TemplateState<T>>(mState ? mState->getName() : std::string(),
                                                  mState ? mState->getDefaultValue() : T{});
    }

    void handleStateUpdate(const std::shared_ptr<T>& value) {
        auto state = freshState();
        // A null payload counts as the default value instead of being dropped.
        state->update(value ? *value : state->getDefaultValue());
        handleStateChangeDefault(*state, nullptr);
    }

    void executeRequest(const std::shared_ptr<TemplateRequestHandler::MessageContext>& request) {
        if (!request) {
            return;
        }
        // Two contexts describe one request: the first goes to the adapter, the second keeps the
        // router for the answer. They share a token, which links the adapter's later report to the
        // requester.
        const auto context = createActionContext(request->action);
        const auto palloxContext =
            std::make_shared<PalloxActionContext>(context->getToken(), request->action, request->router);
        // The request must be pending before executeAction() calls the adapter, which may report
        // on it from another thread before that call returns.
        addToPending(context, palloxContext);
        // One text serves both the log and the status call below; for "SetRangeValue" it reads
        // "UnableToServiceRequest,action=SetRangeValue".
        const std::string message = "UnableToServiceRequest,action=" + request->action;
        const bool ok = mRequestHandler->executeAction(context, request->parameters);
        if (!ok) {
            mLogger.e("%s:%s", "handleMessage", message.c_str());
        }
        // Called for both outcomes, with `ok` telling them apart; the text and INTERNAL_ERROR are
        // handed over even when the action was accepted.
        handleActionStatusDefault(context, palloxContext, ok, message, Capability::ErrorResponse::INTERNAL_ERROR);
    }

    // A copy, so the CapInfo given to the constructor need not outlive it.
    CapInfo mCapInfo;
    std::shared_ptr<TemplateRequestHandler> mRequestHandler;
    Properties mCapProperties;
    // The same object the backup was given, so both see one value. Null is tolerated: getState()
    // then publishes no property and updateState() refuses.
    std::shared_ptr<State> mState;
    std::shared_ptr<Forwarder> mForwarder;
    std::vector<std::shared_ptr<IActionHandler>> mActions;
};

}  // namespace smarthome

#endif
