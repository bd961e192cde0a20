// A capability of the tests' own, made directly on the capability-instance
// base: its object takes "TurnOn", "TurnOff" and "ReportState" (any other
// name is rejected on the bus thread) and hands them in as
// kMsgActionInternal, as the capability types do; its state is one text
// ("mode"). Whether requests fold and whether answers are predicted are
// the test's choice.
#ifndef TRAITKIT_TESTS_SCRIPTED_INSTANCE_H
#define TRAITKIT_TESTS_SCRIPTED_INSTANCE_H

#include <memory>
#include <string>

#include "BusTestTools.h"
#include "traitkit/CapabilityInstance.h"
#include "traitkit/PairableDevice.h"
#include "traitkit/TemplateBackupRestore.h"
#include "traitkit/TemplateRequestHandler.h"
#include "traitkit/TemplateState.h"

namespace smarthome {
namespace captest {

// Runs a scriptable on/off capability whose single text state is driven by an adapter the test
// supplies. A bus request enters through Intake, is posted to the instance's handler, and on
// kMsgAction goes out to the adapter. The adapter answers through the callback methods, which post
// further messages, so results are also worked off in handleMessage. The state object is shared
// with the template backup when that one is used. Construct the instance into a shared_ptr first,
// then call publish(), because handling kMsgInitialize calls shared_from_this(), which throws
// std::bad_weak_ptr on an unowned object.
class ScriptedInstance : public CapabilityInstance,
                         public IStatefulCapabilityCallback<std::string>,
                         public std::enable_shared_from_this<ScriptedInstance> {
public:
    static constexpr const char* kNameSpace = "Orlin.PowerController";
    // Names the state in the common properties and in each TemplateState built here, so predicted,
    // reported and stored values carry the same name.
    static constexpr const char* kStateName = "mode";
    static constexpr const char* kSchema = "CAP_POWER_CONTROLLER{properties:[{namespace:#s,name:#s,value:#s,"
                                           "timeOfSample:#s,#o.uncertaintyInMilliseconds:#n}]}";

    // Move-only because of its unique_ptr members: pass a temporary or std::move it into the
    // constructor.
    struct Options {
        bool idempotent = false;
        bool predict = false;
        // Consulted only when backup is empty; a supplied backup is used even if this is false.
        bool withBackup = true;
        std::unique_ptr<JsonValue> properties;
        std::unique_ptr<CapBkupRestore> backup;  // instead of the template backup
        std::shared_ptr<PairableDevice> device;
        Capability::Protocol protocol = Capability::PROT_MOCK;
    };

    // Publish with publish() once the instance is shared.
    ScriptedInstance(std::shared_ptr<bus::api::ILeaf> leaf, std::shared_ptr<IScriptedAction<std::string>> adapter,
                     std::shared_ptr<Looper> looper, const std::string& label, Options options)
            : ScriptedInstance(leaf, adapter, looper, label, options,
                               std::make_shared<TemplateState<std::string>>(kStateName, "off"),
                               std::make_shared<OrlinCapabilityCommonProperties>(
                                   OrlinCapabilityCommonProperties::TYPE_ORLIN_INTERFACE,
                                   OrlinCapabilityCommonProperties::ORLIN_POWER_CONTROLLER,
                                   OrlinCapabilityCommonProperties::ORLIN_VERSION_3,
                                   CommonCapabilityProperties::Names{kStateName}, true, true)) {}
    // Called here rather than left to the base destructor, since mAdapter, mState and mIntake
    // still exist and virtual calls still reach this class.
    ~ScriptedInstance() override { shutdown(); }

    // The Intake comes first because createObjectInstance takes it as the request handler, along
    // with a snapshot of the current state; initialize() follows once the object has been set.
    void publish() {
        mIntake = std::make_shared<Intake>(this);
        const auto leaf = getLeaf();
        setObjectInstance(leaf->createObjectInstance(mSchema.getSOS(), getProperties(), *getState(),
                                                     std::chrono::steady_clock::now(), bus::Cause::NO_CAUSE, mIntake));
        initialize();
    }

    // Builds a new dictionary on each call, with the current mState under the "properties" key
    // that kSchema names.
    std::unique_ptr<bus::ObjectDictionary> getState() const override {
        auto state = std::make_unique<bus::ObjectDictionary>();
        auto properties = std::make_shared<bus::ObjectArray>();
        mState->appendProperty(*properties, kNameSpace, "");
        state->addObjectArray("properties", properties, state->getAllocator());
        return state;
    }
    bool updateState(const BaseState& state) override {
        // A state that does not hold a std::string makes the cast null; the result is then false
        // and mState stays as it was.
        const auto* text = dynamic_cast<const ITemplateState<std::string>*>(&state);
        return text != nullptr && mState->update(text->getValue()).first;
    }
    bool isIncomingRequestIdempotent(const std::string& /*action*/) override { return mIdempotent; }
    std::shared_ptr<ResolveOnAckRequest> resolveOnAck(std::shared_ptr<ActionInternalMessageCtx> request) override {
        // Null means no predicted answer. With prediction on, "TurnOff" yields the response text
        // "off", which respondForAction later unpacks.
        if (!mPredict) {
            return nullptr;
        }
        return std::make_shared<ResolveOnAckRequest>(request->action, ResponseType(valueFor(request->action)));
    }
    void respondForAction(std::shared_ptr<CapActionContext> context, const ResponseType& response) override {
        TemplateState<std::string> predicted(kStateName, "off");
        // std::get throws std::bad_variant_access unless the response holds a string, the
        // alternative resolveOnAck stores. The prediction then takes the same helper as a real
        // success from the adapter.
        predicted.update(std::get<std::string>(response));
        onActionSuccessHelper(std::move(context), predicted);
    }

    // The payload casts are unchecked, so whoever posts a message must pair its code with the type
    // cast to here: a std::string for kMsgStateUpdate, for example. The kMsgActionInternal that
    // Intake posts has no case of its own and goes to the base class.
    void handleMessage(std::unique_ptr<Message> message) override {
        switch (message->what) {
            case kMsgAction: {
                const auto request = std::static_pointer_cast<ActionInternalMessageCtx>(message->payload);
                // ReportState must be picked out before valueFor, which would turn it into "on"
                // and send a set to the adapter.
                const bool sent = request->action == "ReportState"
                                      ? mAdapter->reportState(request->context)
                                      : mAdapter->set(request->context, valueFor(request->action));
                handleActionStatusDefault(request->context, getPalloxActionContext(request->context), sent);
                return;
            }
            case kMsgStateUpdate: {
                TemplateState<std::string> reported(kStateName, "off");
                reported.update(*std::static_pointer_cast<std::string>(message->payload));
                handleStateChangeDefault(reported, nullptr);
                return;
            }
            case kMsgActionSuccess: {
                const auto success =
                    std::static_pointer_cast<TemplateActionSuccessParams<TemplateState<std::string>>>(message->payload);
                onActionSuccessHelper(success->context, *success->state);
                return;
            }
            case kMsgActionFailure: {
                const auto failure = std::static_pointer_cast<TemplateActionFailureParams>(message->payload);
                onActionFailureHelper(failure->context, failure->error);
                return;
            }
            case kMsgInitialize:
                // The base handles the message before the adapter learns of the callback, so the
                // registration cannot trigger reports ahead of that step. The message is moved
                // away here and must not be used afterwards.
                CapabilityInstance::handleMessage(std::move(message));
                mAdapter->registerCapabilityCallback(shared_from_this());
                return;
            default:
                CapabilityInstance::handleMessage(std::move(message));
                return;
        }
    }

    // Posts a copy of the text instead of touching mState, so the adapter's report is handled in
    // handleMessage like other messages.
    void onStateChange(const std::string& value) override {
        sendMessage(getHandler().obtainMessage(kMsgStateUpdate, std::make_shared<std::string>(value)));
    }
    // Wraps the text in a TemplateState because the kMsgActionSuccess case expects that payload.
    // The context should be the one the adapter received with the action, as it ties the result to
    // its request.
    void onActionSuccess(std::shared_ptr<CapActionContext> context, const std::string& value) override {
        auto state = std::make_shared<TemplateState<std::string>>(kStateName, "off");
        state->update(value);
        sendMessage(getHandler().obtainMessage(
            kMsgActionSuccess, std::make_shared<TemplateActionSuccessParams<TemplateState<std::string>>>(
                                   TemplateActionSuccessParams<TemplateState<std::string>>{std::move(context), state})));
    }
    void onActionFailure(std::shared_ptr<CapActionContext> context,
                         const Capability::ErrorResponse::Value& error) override {
        sendMessage(getHandler().obtainMessage(
            kMsgActionFailure,
            std::make_shared<TemplateActionFailureParams>(TemplateActionFailureParams{std::move(context), error})));
    }

    using CapabilityInstance::getPalloxActionContext;
    using CapabilityInstance::handleStateChangeDefault;
    // The live object, not a copy: a change made through it shows in the next getState() and is
    // seen by the template backup.
    const std::shared_ptr<TemplateState<std::string>>& state() const { return mState; }
    const std::shared_ptr<CommonCapabilityProperties>& commonProperties() const { return mProperties; }

    // "TurnOff" gives "off" and any other name gives "on", so unknown names have to be filtered
    // out earlier, as Intake does.
    static std::string valueFor(const std::string& action) { return action == "TurnOff" ? "off" : "on"; }

private:
    class Intake : public bus::IRequestHandler {
    public:
        explicit Intake(ScriptedInstance* instance) : mInstance(instance) {}
        void onRequest(const std::string& name, const bus::ObjectDictionary&, bus::TimePoint, const JsonValue&,
                       std::shared_ptr<bus::IResponseRouter> router) override {
            // "Dim", for instance, is rejected with "reason=ActionNotSupported,request=Dim" and
            // never becomes a message.
            if (name != "TurnOn" && name != "TurnOff" && name != "ReportState") {
                router->reject(bus::OutreachError("INVALID_DIRECTIVE", "reason=ActionNotSupported,request=" + name));
                return;
            }
            auto request = std::make_shared<ActionInternalMessageCtx>(name, router);
            mInstance->sendMessage(mInstance->getHandler().obtainMessage(kMsgActionInternal, request), router);
        }

    private:
        // Not owning: the instance holds the Intake in mIntake, and a shared_ptr back would form a
        // cycle that keeps both alive. The instance must therefore outlive any request delivered
        // here.
        ScriptedInstance* mInstance;
    };

    // Exists so that state and properties are made before the base is constructed: the base takes
    // the backup as an argument, and that backup needs both, while members are initialised only
    // after the base. They are moved into the members afterwards for the same reason. The options
    // reference is the public constructor's own by-value parameter, so moving out of it does not
    // touch the caller's object.
    ScriptedInstance(std::shared_ptr<bus::api::ILeaf> leaf, std::shared_ptr<IScriptedAction<std::string>> adapter,
                     std::shared_ptr<Looper> looper, const std::string& label, Options& options,
                     std::shared_ptr<TemplateState<std::string>> state,
                     std::shared_ptr<CommonCapabilityProperties> properties)
            : CapabilityInstance("ScriptedInstance", label, std::move(leaf), Capability::Name::PowerControllerCapability,
                                 Schema(kSchema), options.protocol, Capability::SOURCE_INTERNAL, adapter,
                                 std::move(options.properties), backupOf(options, label, properties, state),
                                 std::move(looper), options.device),
              mAdapter(std::move(adapter)),
              mState(std::move(state)),
              mProperties(std::move(properties)),
              mIdempotent(options.idempotent),
              mPredict(options.predict) {}

    // Static because it runs while the base's arguments are being evaluated, before any part of
    // this object is constructed.
    static std::unique_ptr<CapBkupRestore> backupOf(Options& options, const std::string& label,
                                                    const std::shared_ptr<CommonCapabilityProperties>& properties,
                                                    const std::shared_ptr<TemplateState<std::string>>& state) {
        // Precedence is a supplied backup, then none if withBackup is false, then the template
        // backup over the shared state and properties.
        if (options.backup) {
            return std::move(options.backup);
        }
        if (!options.withBackup) {
            return nullptr;
        }
        return std::make_unique<TemplateBackupRestore<std::string>>(
            options.protocol, label, Capability::Name::PowerControllerCapability, properties, state);
    }

    std::shared_ptr<IScriptedAction<std::string>> mAdapter;
    std::shared_ptr<TemplateState<std::string>> mState;
    std::shared_ptr<CommonCapabilityProperties> mProperties;
    bool mIdempotent;
    bool mPredict;
    // Null until publish() creates it.
    std::shared_ptr<Intake> mIntake;
};

}  // namespace captest
}  // namespace smarthome

#endif
