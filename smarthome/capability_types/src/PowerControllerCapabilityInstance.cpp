#include "traitkit/PowerControllerCapabilityInstance.h"

#include <utility>

#include "CapabilityInstanceSupport.h"
#include "DeviceCapabilitySupport.h"
#include "hearthbase/JSONUtil.h"
#include "palloxbus/ObjectInstance.h"
#include "palloxbus/OutreachProtocol.h"
#include "traitkit/OrlinPropertySchema.h"
#include "traitkit/PairableDevice.h"

namespace smarthome {

namespace {

using pallox::outreach::ObjectDictionary;
using traitkit::labelOf;
using traitkit::protocolOf;
using Instance = PowerControllerCapabilityInstance;
using State = PowerControllerCapability::State;

constexpr char CLASS_NAME[] = "PowerControllerCapability";
constexpr char INSTANCE_NAME[] = "PowerControllerCapabilityInstance";
constexpr char TURN_ON[] = "TurnOn";
constexpr char TURN_OFF[] = "TurnOff";
constexpr char REPORT_STATE[] = "ReportState";

struct StateUpdate {
    std::shared_ptr<State> state;
    std::shared_ptr<ObjectDictionary> cause;
};

// Takes the three requests to the framework's request road; refuses
// everything else.
class RequestHandlerImpl : public pallox::outreach::IRequestHandler {
public:
    explicit RequestHandlerImpl(Instance* instance) : mInstance(instance) {}

    void onRequest(const std::string& name, const ObjectDictionary& data, pallox::outreach::TimePoint time,
                   const JsonValue& cause, std::shared_ptr<pallox::outreach::IResponseRouter> router) override {
        // The data and cause are written out only for a line that is kept.
        if (mInstance->getLogger().infoLoggable()) {
            mInstance->getLogger().i(
                "%s:requestName=%s, requestData=%s, time=%llums, cause=%s", __func__, name.c_str(),
                JSONUtil::getStringForJSON(data.getJSONValue()).c_str(),
                static_cast<unsigned long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count()),
                JSONUtil::getStringForJSON(cause).c_str());
        }
        if (name == TURN_ON || name == TURN_OFF || name == REPORT_STATE) {
            auto request = std::make_shared<CapabilityInstance::ActionInternalMessageCtx>(name, router);
            mInstance->sendMessage(
                mInstance->getHandler().obtainMessage(CapabilityInstance::kMsgActionInternal, std::move(request)),
                router);
            return;
        }
        traitkit::rejectInvalidDirective(*mInstance, name, "reason=ActionNotSupported,request=" + name, router,
                                         __func__);
    }

private:
    Instance* mInstance;
};

}  // namespace

PowerControllerCapabilityInstance::PowerControllerCapabilityInstance(
    Leaf leaf, Device device, Action action, const Attributes& attributes, bool proactivelyReported,
    bool retrievable, std::unique_ptr<PowerCapBkupRestore> backup, bool restore, std::shared_ptr<Looper> looper,
    bool updateProperties)
        : CapabilityInstance(CLASS_NAME, labelOf(device), std::move(leaf), Capability::Name::PowerControllerCapability,
                             PowerControllerCapability::getSchema(), protocolOf(device), Capability::SOURCE_INTERNAL,
                             action, nullptr, std::move(backup), std::move(looper), device),
          mCapability(std::make_shared<PowerControllerCapability>(attributes, proactivelyReported, retrievable)) {
    if (auto* powerBackup = static_cast<PowerCapBkupRestore*>(getBackupRestore())) {
        powerBackup->setCapability(mCapability);
    }
    if (restore) {
        setRestoreStatus(CapabilityInstance::restore());
        if (updateProperties) {
            updateCapabilityProperties(mCapability->property.getCommonProperties(),
                                       State::Attribute::getStringArray(attributes), retrievable,
                                       proactivelyReported);
        }
    }
    setProperty(traitkit::asValue(mCapability->property.getJsonObject()));
    if (getLeaf()) {
        mRequestHandler = std::make_shared<RequestHandlerImpl>(this);
    }
    setObjectInstance(traitkit::publishObject(*this, mRequestHandler, INSTANCE_NAME));
    initialize();
}

PowerControllerCapabilityInstance::PowerControllerCapabilityInstance(Leaf leaf, Device device, Action action,
                                                                     const Attributes& attributes,
                                                                     bool proactivelyReported, bool retrievable,
                                                                     std::shared_ptr<Looper> looper)
        : PowerControllerCapabilityInstance(std::move(leaf), device, std::move(action), attributes,
                                            proactivelyReported, retrievable,
                                            std::make_unique<PowerCapBkupRestore>(protocolOf(device), labelOf(device)),
                                            false, std::move(looper), false) {}

PowerControllerCapabilityInstance::PowerControllerCapabilityInstance(Leaf leaf, Device device, Action action,
                                                                     std::shared_ptr<Looper> looper,
                                                                     bool updateProperties,
                                                                     const Attributes& attributes,
                                                                     bool proactivelyReported, bool retrievable)
        : PowerControllerCapabilityInstance(std::move(leaf), device, std::move(action), attributes,
                                            proactivelyReported, retrievable,
                                            std::make_unique<PowerCapBkupRestore>(protocolOf(device), labelOf(device)),
                                            true, std::move(looper), updateProperties) {}

PowerControllerCapabilityInstance::~PowerControllerCapabilityInstance() {
    // Before the capability data goes: the object is closed (no request is
    // handled any more) and the looper has let go of this instance.
    shutdown();
}

std::unique_ptr<ObjectDictionary> PowerControllerCapabilityInstance::getState() const {
    const State& state = mCapability->state;
    const std::string timestamp = OrlinPropertySchema::getTimestamp(state.timeOfSample);
    mLogger.d("%s:timeOfSample=%s", __func__, timestamp.c_str());
    auto document = std::make_unique<ObjectDictionary>();
    auto& allocator = document->getAllocator();
    JsonValue property(rapidjson::kObjectType);
    property.AddMember(
        "namespace", jsonString(Capability::toString(Capability::OrlinNameSpace::POWER_CONTROLLER), allocator),
        allocator);
    property.AddMember("name", jsonString(State::Attribute::kAttrPowerState.getAttr(), allocator), allocator);
    property.AddMember("value", jsonString(state.powerState ? "ON" : "OFF", allocator), allocator);
    property.AddMember("timeOfSample", jsonString(timestamp, allocator), allocator);
    property.AddMember("uncertaintyInMilliseconds", 0, allocator);
    JsonValue properties(rapidjson::kArrayType);
    properties.PushBack(property, allocator);
    document->getJSONValue().AddMember("properties", properties, allocator);
    return document;
}

bool PowerControllerCapabilityInstance::updateState(const BaseState& state) {
    const auto* power = dynamic_cast<const State*>(&state);
    if (power == nullptr) {
        mLogger.e("%s:reason=StateOfAnotherType", __func__);
        return false;
    }
    if (*power == mCapability->state) {
        mCapability->state.timeOfSample = power->timeOfSample;
        mLogger.i("%s:reason=NoStateUpdated,action=UpdateTimeOfSampleAndReturnNoStateUpdated", __func__);
        return false;
    }
    mLogger.i("%s:UpdatedState=PowerState{%s}", __func__, power->toString().c_str());
    mCapability->state = *power;
    return true;
}

void PowerControllerCapabilityInstance::handleAction(const std::shared_ptr<ActionInternalMessageCtx>& request) {
    if (!request || !request->context) {
        return;
    }
    const auto& context = request->context;
    const auto palloxContext = getPalloxActionContext(context);
    const auto action = std::dynamic_pointer_cast<IPowerControllerCapabilityAction>(getCapAction());
    bool sent = false;
    if (!action) {
        mLogger.e("%s:event=NoPowerControllerAction,action=%s", "handleMessage", request->action.c_str());
    } else if (request->action == TURN_ON) {
        mLogger.i("turnOn");
        sent = action->turnOn(context);
    } else if (request->action == TURN_OFF) {
        mLogger.i("turnOff");
        sent = action->turnOff(context);
    } else if (request->action == REPORT_STATE) {
        mLogger.i("reportState");
        sent = action->reportState(context);
    } else {
        mLogger.w("%s:event=InconsistentState,type=kMsgAction,action=%s", "handleMessage", request->action.c_str());
    }
    handleActionStatusDefault(context, palloxContext, sent);
}

void PowerControllerCapabilityInstance::handleMessage(std::unique_ptr<Message> message) {
    if (!message) {
        return;
    }
    switch (message->what) {
        case kMsgAction:
            handleAction(std::static_pointer_cast<ActionInternalMessageCtx>(message->payload));
            return;
        case kMsgStateUpdate: {
            const auto update = std::static_pointer_cast<StateUpdate>(message->payload);
            const State state = update && update->state ? *update->state : State();
            handleStateChangeDefault(state, update ? update->cause : nullptr);
            return;
        }
        case kMsgClose: {
            const auto reason = std::static_pointer_cast<Capability::CloseReason>(message->payload);
            handleClose(reason ? *reason : Capability::CLOSE_REASON_UNSPECIFIED);
            return;
        }
        case kMsgInitialize: {
            const auto action = std::static_pointer_cast<ICapabilityAction>(message->payload);
            CapabilityInstance::handleMessage(std::move(message));
            // Without an adapter of this kind there is nothing to register with.
            if (const auto power = std::dynamic_pointer_cast<IPowerControllerCapabilityAction>(action)) {
                mLogger.i("registeringPower");
                power->registerPowerControllerCapabilityCallback(this);
                mLogger.i("afterRegisteringPower");
            }
            return;
        }
        case kMsgActionSuccess: {
            const auto success = std::static_pointer_cast<PowerControllerActionSuccessParams>(message->payload);
            if (success && !onActionSuccessHelper(success->context, success->state)) {
                mLogger.e("%s:error=kMsgActionSuccessFailure", __func__);
            }
            return;
        }
        case kMsgActionFailure: {
            const auto failure = std::static_pointer_cast<PowerControllerActionFailureParams>(message->payload);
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

void PowerControllerCapabilityInstance::handleClose(const Capability::CloseReason& reason) {
    mCapability->state.powerState = false;
    mCapability->state.timeOfSample = CapTimePoint();
    CapabilityInstance::handleClose(reason);
}

bool PowerControllerCapabilityInstance::isIncomingRequestIdempotent(const std::string& action) {
    return action == TURN_ON || action == TURN_OFF;
}

std::shared_ptr<ResolveOnAckRequest> PowerControllerCapabilityInstance::resolveOnAck(
    std::shared_ptr<ActionInternalMessageCtx> request) {
    if (!request || (request->action != TURN_ON && request->action != TURN_OFF)) {
        return nullptr;
    }
    return std::make_shared<ResolveOnAckRequest>(request->action, ResponseType(request->action == TURN_ON));
}

void PowerControllerCapabilityInstance::respondForAction(std::shared_ptr<CapActionContext> context,
                                                         const ResponseType& response) {
    const bool* on = std::get_if<bool>(&response);
    if (on == nullptr) {
        mLogger.e("%s:reason=ResponseNotAPowerState", __func__);
        return;
    }
    onActionSuccess(std::move(context), State(*on));
}

void PowerControllerCapabilityInstance::onStateChange(const State& state, std::shared_ptr<ObjectDictionary> cause) {
    auto update = std::make_shared<StateUpdate>();
    update->state = std::make_shared<State>(state);
    update->cause = std::move(cause);
    sendMessage(getHandler().obtainMessage(kMsgStateUpdate, std::move(update)));
}

void PowerControllerCapabilityInstance::onActionSuccess(std::shared_ptr<CapActionContext> context, const State& state) {
    if (!context) {
        mLogger.e("event=NullCapActionContext,action=DropResponse");
        return;
    }
    sendMessage(getHandler().obtainMessage(kMsgActionSuccess, std::make_shared<PowerControllerActionSuccessParams>(
                                                                  PowerControllerActionSuccessParams{std::move(context), state})));
}

void PowerControllerCapabilityInstance::onActionFailure(std::shared_ptr<CapActionContext> context,
                                                        const Capability::ErrorResponse::Value& error) {
    if (!context) {
        mLogger.e("event=NullCapActionContext,action=DropResponse");
        return;
    }
    sendMessage(getHandler().obtainMessage(kMsgActionFailure, std::make_shared<PowerControllerActionFailureParams>(
                                                                  PowerControllerActionFailureParams{std::move(context), error})));
}

}  // namespace smarthome
