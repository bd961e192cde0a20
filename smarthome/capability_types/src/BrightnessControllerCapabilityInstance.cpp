#include "traitkit/BrightnessControllerCapabilityInstance.h"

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
using Instance = BrightnessControllerCapabilityInstance;
using State = BrightnessControllerCapability::State;

constexpr char CLASS_NAME[] = "BrightnessControllerCapabilityInstance";
constexpr char INSTANCE_NAME[] = "BrightnessControllerCapabilityInstance";
using Parameter = BrightnessControllerCapability::Parameter;
using ActionCtx = Instance::BrightnessControllerActionMessageCtx;

constexpr char SET_BRIGHTNESS[] = "SetBrightness";
constexpr char ADJUST_BRIGHTNESS[] = "AdjustBrightness";
constexpr char REPORT_STATE[] = "ReportState";
constexpr char BRIGHTNESS_KEY[] = "brightness";
constexpr char DELTA_KEY[] = "brightnessDelta";

// The request's integer member `key`; 0 (logged) when it is missing or no
// 64-bit integer. Only the low 32 bits are kept.
int32_t requestedValue(const ObjectDictionary& data, const char* key, const CapSmartHomeLogger& logger) {
    const JsonValue& arguments = data.getJSONValue();
    const auto found = arguments.IsObject() ? arguments.FindMember(key) : arguments.MemberEnd();
    if (!arguments.IsObject() || found == arguments.MemberEnd() || !found->value.IsInt64()) {
        logger.e("%s:event=parserError,reason=valueNotAInt64,action=invalid,key=%s", "onRequest", key);
        return 0;
    }
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(found->value.GetInt64())));
}

struct StateUpdate {
    std::shared_ptr<State> state;
    std::shared_ptr<ObjectDictionary> cause;
};

// Takes the three requests with their values to the framework's request
// road; refuses everything else.
class RequestHandlerImpl : public pallox::outreach::IRequestHandler {
public:
    explicit RequestHandlerImpl(Instance* instance) : mInstance(instance) {}

    void onRequest(const std::string& name, const ObjectDictionary& data, pallox::outreach::TimePoint time,
                   const JsonValue& cause, std::shared_ptr<pallox::outreach::IResponseRouter> router) override {
        mInstance->getLogger().i(
            "%s:requestName=%s, requestData=%s, time=%llums, cause=%s", __func__, name.c_str(),
            JSONUtil::getStringForJSON(data.getJSONValue()).c_str(),
            static_cast<unsigned long long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count()),
            JSONUtil::getStringForJSON(cause).c_str());
        const auto& logger = mInstance->getLogger();
        std::shared_ptr<ActionCtx> request;
        if (name == SET_BRIGHTNESS) {
            request = std::make_shared<ActionCtx>(name, router, requestedValue(data, BRIGHTNESS_KEY, logger));
        } else if (name == ADJUST_BRIGHTNESS) {
            request = std::make_shared<ActionCtx>(name, router, requestedValue(data, DELTA_KEY, logger));
        } else if (name == REPORT_STATE) {
            request = std::make_shared<ActionCtx>(name, router, 0);
        }
        if (request) {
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

BrightnessControllerCapabilityInstance::BrightnessControllerCapabilityInstance(
    Leaf leaf, Device device, Action action, const Attributes& attributes, bool proactivelyReported,
    bool retrievable, std::unique_ptr<BrightnessCapBkupRestore> backup, bool restore, std::shared_ptr<Looper> looper,
    bool updateProperties)
        : CapabilityInstance(CLASS_NAME, labelOf(device), std::move(leaf), Capability::Name::BrightnessControllerCapability,
                             BrightnessControllerCapability::getSchema(), protocolOf(device), Capability::SOURCE_INTERNAL,
                             action, nullptr, std::move(backup), std::move(looper), device),
          mCapability(std::make_shared<BrightnessControllerCapability>(attributes, proactivelyReported, retrievable)) {
    if (auto* brightnessBackup = static_cast<BrightnessCapBkupRestore*>(getBackupRestore())) {
        brightnessBackup->setCapability(mCapability);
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

BrightnessControllerCapabilityInstance::BrightnessControllerCapabilityInstance(Leaf leaf, Device device, Action action,
                                                                     const Attributes& attributes,
                                                                     bool proactivelyReported, bool retrievable,
                                                                     std::shared_ptr<Looper> looper)
        : BrightnessControllerCapabilityInstance(std::move(leaf), device, std::move(action), attributes,
                                            proactivelyReported, retrievable,
                                            std::make_unique<BrightnessCapBkupRestore>(protocolOf(device), labelOf(device)),
                                            false, std::move(looper), false) {}

BrightnessControllerCapabilityInstance::BrightnessControllerCapabilityInstance(Leaf leaf, Device device, Action action,
                                                                     std::shared_ptr<Looper> looper,
                                                                     bool updateProperties,
                                                                     const Attributes& attributes,
                                                                     bool proactivelyReported, bool retrievable)
        : BrightnessControllerCapabilityInstance(std::move(leaf), device, std::move(action), attributes,
                                            proactivelyReported, retrievable,
                                            std::make_unique<BrightnessCapBkupRestore>(protocolOf(device), labelOf(device)),
                                            true, std::move(looper), updateProperties) {}

BrightnessControllerCapabilityInstance::~BrightnessControllerCapabilityInstance() {
    // Before the capability data goes: the object is closed (no request is
    // handled any more) and the looper has let go of this instance.
    shutdown();
}

std::unique_ptr<ObjectDictionary> BrightnessControllerCapabilityInstance::getState() const {
    const State& state = mCapability->state;
    const std::string timestamp = OrlinPropertySchema::getTimestamp(state.timeOfSample);
    mLogger.d("%s:timeOfSample=%s", __func__, timestamp.c_str());
    auto document = std::make_unique<ObjectDictionary>();
    auto& allocator = document->getAllocator();
    JsonValue property(rapidjson::kObjectType);
    property.AddMember(
        "namespace", jsonString(Capability::toString(Capability::OrlinNameSpace::BRIGHTNESS_CONTROLLER), allocator),
        allocator);
    property.AddMember("name", jsonString(State::Attribute::kCurrentBrightness.getAttr(), allocator), allocator);
    property.AddMember("value", JsonValue(state.currentBrightness), allocator);
    property.AddMember("timeOfSample", jsonString(timestamp, allocator), allocator);
    property.AddMember("uncertaintyInMilliseconds", 0, allocator);
    JsonValue properties(rapidjson::kArrayType);
    properties.PushBack(property, allocator);
    document->getJSONValue().AddMember("properties", properties, allocator);
    return document;
}

bool BrightnessControllerCapabilityInstance::updateState(const BaseState& state) {
    const auto* brightness = dynamic_cast<const State*>(&state);
    if (brightness == nullptr) {
        mLogger.e("%s:reason=StateOfAnotherType", __func__);
        return false;
    }
    if (*brightness == mCapability->state) {
        mCapability->state.timeOfSample = brightness->timeOfSample;
        mLogger.i("%s:reason=NoStateUpdated,action=UpdateTimeOfSampleAndReturnNoStateUpdated", __func__);
        return false;
    }
    mCapability->state = *brightness;
    mLogger.i("%s:UpdatedState=BrightnessState:{%s}", __func__, mCapability->state.toString().c_str());
    return true;
}

void BrightnessControllerCapabilityInstance::handleAction(const std::shared_ptr<ActionCtx>& request) {
    if (!request || !request->context) {
        return;
    }
    const auto& context = request->context;
    const std::string& name = request->action;
    const auto palloxContext = getPalloxActionContext(context);
    const auto action = std::dynamic_pointer_cast<IBrightnessControllerCapabilityAction>(getCapAction());
    std::string failure = "UnableToServiceRequest,action=" + name;
    auto error = Capability::ErrorResponse::INTERNAL_ERROR;
    const std::string outOfRange = "event=ActionFailed,action=" + name + ",error=InvalidRange";
    bool sent = false;
    if (!action) {
        mLogger.e("%s:event=NoBrightnessControllerAction,action=%s", "handleMessage", name.c_str());
    } else if (name == SET_BRIGHTNESS) {
        if (Parameter::validateBrightness(request->value)) {
            sent = action->setBrightness(context, request->value);
        } else {
            failure = outOfRange;
            error = Capability::ErrorResponse::VALUE_OUT_OF_RANGE;
        }
    } else if (name == ADJUST_BRIGHTNESS && request->value == 0) {
        mLogger.d("%s:event=ActionResolved,action=%s,reason=ZeroDelta", "handleMessage", name.c_str());
        checkIdempotentRequestAndResolve(context, palloxContext ? palloxContext->getResponse() : nullptr);
        removeFromPending(context, palloxContext);
        sent = true;
    } else if (name == ADJUST_BRIGHTNESS) {
        if (Parameter::validateBrightnessDelta(request->value)) {
            const int64_t reached = static_cast<int64_t>(mCapability->state.currentBrightness) + request->value;
            if (reached < Parameter::kMinBrightness || reached > Parameter::kMaxBrightness) {
                mLogger.w("%s:%s", "handleMessage",
                          ("event=ActionWarning,action=" + name + ",error=OutOfRange,delta=" +
                           std::to_string(request->value) +
                           ",currentBrightness=" + std::to_string(mCapability->state.currentBrightness))
                              .c_str());
            }
            sent = action->adjustBrightness(context, request->value);
        } else {
            failure = outOfRange;
            error = Capability::ErrorResponse::VALUE_OUT_OF_RANGE;
        }
    } else if (name == REPORT_STATE) {
        sent = action->reportState(context);
    } else {
        mLogger.w("%s:event=InconsistentState,type=kMsgAction,action=%s", "handleMessage", name.c_str());
    }
    if (!sent) {
        mLogger.e("%s:%s", "handleMessage", failure.c_str());
    }
    handleActionStatusDefault(context, palloxContext, sent, failure, error);
}

void BrightnessControllerCapabilityInstance::handleMessage(std::unique_ptr<Message> message) {
    if (!message) {
        return;
    }
    switch (message->what) {
        case kMsgAction:
            handleAction(std::static_pointer_cast<ActionCtx>(message->payload));
            return;
        case kMsgStateUpdate: {
            const auto update = std::static_pointer_cast<StateUpdate>(message->payload);
            const State state = update && update->state ? *update->state : State();
            handleStateChangeDefault(state, update ? update->cause : nullptr);
            return;
        }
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
            // Without an adapter of this kind there is nothing to register with.
            if (const auto brightness = std::dynamic_pointer_cast<IBrightnessControllerCapabilityAction>(action)) {
                brightness->registerBrightnessControllerCapabilityCallback(this);
            }
            return;
        }
        case kMsgActionSuccess: {
            const auto success = std::static_pointer_cast<BrightnessControllerActionSuccessParams>(message->payload);
            if (success && !onActionSuccessHelper(success->context, success->state)) {
                mLogger.e("%s:error=kMsgActionSuccessFailure", __func__);
            }
            return;
        }
        case kMsgActionFailure: {
            const auto failure = std::static_pointer_cast<BrightnessControllerActionFailureParams>(message->payload);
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

void BrightnessControllerCapabilityInstance::handleClose(const Capability::CloseReason& reason) {
    mCapability->state.currentBrightness = 0;
    mCapability->state.timeOfSample = CapTimePoint();
    CapabilityInstance::handleClose(reason);
}

std::shared_ptr<ResolveOnAckRequest> BrightnessControllerCapabilityInstance::resolveOnAck(
    std::shared_ptr<ActionInternalMessageCtx> request) {
    // Every request here is posted with its value.
    const auto brightness = std::static_pointer_cast<ActionCtx>(request);
    if (!brightness) {
        return nullptr;
    }
    if (brightness->action == SET_BRIGHTNESS && Parameter::validateBrightness(brightness->value)) {
        return std::make_shared<ResolveOnAckRequest>(brightness->action, ResponseType(brightness->value));
    }
    const int64_t reached = static_cast<int64_t>(mCapability->state.currentBrightness) + brightness->value;
    if (brightness->action == ADJUST_BRIGHTNESS && brightness->value != 0 &&
        Parameter::validateBrightnessDelta(brightness->value) && Parameter::validateBrightness(static_cast<int32_t>(reached))) {
        return std::make_shared<ResolveOnAckRequest>(brightness->action, ResponseType(static_cast<int32_t>(reached)));
    }
    return nullptr;
}

void BrightnessControllerCapabilityInstance::respondForAction(std::shared_ptr<CapActionContext> context,
                                                              const ResponseType& response) {
    const int32_t* brightness = std::get_if<int32_t>(&response);
    if (brightness == nullptr) {
        mLogger.e("%s:reason=ResponseNotABrightness", __func__);
        return;
    }
    onActionSuccess(std::move(context), State(*brightness));
}

void BrightnessControllerCapabilityInstance::onStateChange(const State& state, std::shared_ptr<ObjectDictionary> cause) {
    auto update = std::make_shared<StateUpdate>();
    update->state = std::make_shared<State>(state);
    update->cause = std::move(cause);
    sendMessage(getHandler().obtainMessage(kMsgStateUpdate, std::move(update)));
}

void BrightnessControllerCapabilityInstance::onActionSuccess(std::shared_ptr<CapActionContext> context, const State& state) {
    if (!context) {
        mLogger.e("event=NullCapActionContext,action=DropResponse");
        return;
    }
    sendMessage(getHandler().obtainMessage(kMsgActionSuccess, std::make_shared<BrightnessControllerActionSuccessParams>(
                                                                  BrightnessControllerActionSuccessParams{std::move(context), state})));
}

void BrightnessControllerCapabilityInstance::onActionFailure(std::shared_ptr<CapActionContext> context,
                                                        const Capability::ErrorResponse::Value& error) {
    if (!context) {
        mLogger.e("event=NullCapActionContext,action=DropResponse");
        return;
    }
    sendMessage(getHandler().obtainMessage(kMsgActionFailure, std::make_shared<BrightnessControllerActionFailureParams>(
                                                                  BrightnessControllerActionFailureParams{std::move(context), error})));
}

}  // namespace smarthome
