#include "traitkit/ColorControllerCapabilityInstance.h"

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
using Instance = ColorControllerCapabilityInstance;
using Capability_ = ColorControllerCapability;
using State = ColorControllerCapability::State;
using Color = ColorControllerCapability::Color;
using Parameter = ColorControllerCapability::Parameter;
using ErrorResponse = Capability::ErrorResponse;

constexpr char CLASS_NAME[] = "ColorControllerCapability";
constexpr char INSTANCE_NAME[] = "ColorControllerCapabilityInstance";

struct StateUpdate {
    std::shared_ptr<State> state;
    std::shared_ptr<ObjectDictionary> cause;
};

// The number under `key` of `object`, or false (with the debug line named
// by `event`) when it is missing or no number.
bool readNumber(const JsonValue& object, const char* key, double& out, const char* event, const std::string& name,
                const CapSmartHomeLogger& logger) {
    const auto member = object.FindMember(key);
    if (member == object.MemberEnd() || !member->value.IsNumber()) {
        logger.d("%s:ACTION=%s,event=%s", "onRequest", name.c_str(), event);
        return false;
    }
    out = member->value.GetDouble();
    return true;
}

// Takes "SetColor" with a complete colour and "ReportState" to the
// looper; refuses everything else.
class RequestHandlerImpl : public pallox::outreach::IRequestHandler {
public:
    explicit RequestHandlerImpl(Instance* instance) : mInstance(instance) {}

    void onRequest(const std::string& name, const ObjectDictionary& data, pallox::outreach::TimePoint time,
                   const JsonValue& cause, std::shared_ptr<pallox::outreach::IResponseRouter> router) override {
        const auto& logger = mInstance->getLogger();
        logger.i("%s:requestName=%s, requestData=%s, time=%llums, cause=%s", __func__, name.c_str(),
                 JSONUtil::getStringForJSON(data.getJSONValue()).c_str(),
                 static_cast<unsigned long long>(
                     std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count()),
                 JSONUtil::getStringForJSON(cause).c_str());
        if (name == Capability_::Action::kSetColor || name == Capability_::Action::kReportState) {
            const auto request = Instance::parseRequest(name, data, router, logger);
            if (request) {
                mInstance->sendMessage(
                    mInstance->getHandler().obtainMessage(CapabilityInstance::kMsgAction, request), router);
            } else if (router) {
                router->reject(pallox::outreach::OutreachError(
                    ErrorResponse::getErrorTypeString(ErrorResponse::INVALID_VALUE),
                    "reason=ParameterMissing,request=" + name));
            }
            return;
        }
        if (!router) {
            logger.w("%s:event=NullResponse", __func__);
        } else {
            router->reject(pallox::outreach::OutreachError(
                ErrorResponse::getErrorTypeString(ErrorResponse::INVALID_DIRECTIVE),
                "reason=ActionNotSupported,request=" + name));
        }
        mInstance->recordError("MetricInvalidAction_" + name);
    }

private:
    Instance* mInstance;
};

}  // namespace

std::shared_ptr<Instance::ColorControllerActionMessageCtx> ColorControllerCapabilityInstance::parseRequest(
    const std::string& name, const ObjectDictionary& arguments, Router router, const CapSmartHomeLogger& logger) {
    if (name == Capability_::Action::kReportState) {
        return std::make_shared<ColorControllerActionMessageCtx>(name, std::move(router));
    }
    if (name != Capability_::Action::kSetColor) {
        return nullptr;
    }
    const JsonValue& data = arguments.getJSONValue();
    const auto color = data.IsObject() ? data.FindMember(Parameter::kColor) : data.MemberEnd();
    if (!data.IsObject() || color == data.MemberEnd() || !color->value.IsObject()) {
        logger.d("%s:ACTION=%s,event=NoColorObject", "onRequest", name.c_str());
        return nullptr;
    }
    double hue = 0;
    double saturation = 0;
    double brightness = 0;
    // All three are looked at, so each missing one is logged.
    const bool hasHue = readNumber(color->value, Parameter::kHue, hue, "NoColorHue", name, logger);
    const bool hasSaturation =
        readNumber(color->value, Parameter::kSaturation, saturation, "NoColorSaturation", name, logger);
    const bool hasBrightness =
        readNumber(color->value, Parameter::kBrightness, brightness, "NoColorBrightness", name, logger);
    if (!hasHue || !hasSaturation || !hasBrightness) {
        return nullptr;
    }
    return std::make_shared<ColorControllerActionMessageCtx>(name, hue, saturation, brightness, std::move(router));
}

Instance::Attributes ColorControllerCapabilityInstance::defaultAttributes() {
    return State::Attribute::getAttributeArray(ColorControllerCapability::Property().getSupported());
}

ColorControllerCapabilityInstance::ColorControllerCapabilityInstance(
    Leaf leaf, Device device, Action action, const Attributes& attributes, bool proactivelyReported, bool retrievable,
    std::unique_ptr<ColorCapBkupRestore> backup, bool restore, std::shared_ptr<Looper> looper, bool updateProperties)
        : CapabilityInstance(CLASS_NAME, labelOf(device), std::move(leaf), Capability::Name::ColorControllerCapability,
                             ColorControllerCapability::getSchema(), protocolOf(device), Capability::SOURCE_INTERNAL,
                             action, nullptr, std::move(backup), std::move(looper), device),
          mCapability(std::make_shared<ColorControllerCapability>(attributes, proactivelyReported, retrievable)) {
    if (auto* colorBackup = static_cast<ColorCapBkupRestore*>(getBackupRestore())) {
        colorBackup->setCapability(mCapability);
    }
    if (restore) {
        setRestoreStatus(CapabilityInstance::restore());
        if (updateProperties) {
            updateCapabilityProperties(mCapability->property.getCommonProperties(),
                                       State::Attribute::getStringArray(attributes), retrievable, proactivelyReported);
        }
    }
    setProperty(traitkit::asValue(mCapability->property.getJsonObject()));
    mRequestHandler = std::make_shared<RequestHandlerImpl>(this);
    setObjectInstance(traitkit::publishObject(*this, mRequestHandler, INSTANCE_NAME));
    initialize();
}

ColorControllerCapabilityInstance::ColorControllerCapabilityInstance(Leaf leaf, Device device, Action action,
                                                                     const Attributes& attributes,
                                                                     bool proactivelyReported, bool retrievable,
                                                                     std::shared_ptr<Looper> looper)
        : ColorControllerCapabilityInstance(std::move(leaf), device, std::move(action), attributes, proactivelyReported,
                                            retrievable,
                                            std::make_unique<ColorCapBkupRestore>(protocolOf(device), labelOf(device)),
                                            false, std::move(looper), false) {}

ColorControllerCapabilityInstance::ColorControllerCapabilityInstance(Leaf leaf, Device device, Action action,
                                                                     std::shared_ptr<Looper> looper,
                                                                     bool updateProperties, const Attributes& attributes,
                                                                     bool proactivelyReported, bool retrievable)
        : ColorControllerCapabilityInstance(std::move(leaf), device, std::move(action), attributes, proactivelyReported,
                                            retrievable,
                                            std::make_unique<ColorCapBkupRestore>(protocolOf(device), labelOf(device)),
                                            true, std::move(looper), updateProperties) {}

ColorControllerCapabilityInstance::~ColorControllerCapabilityInstance() {
    // Before the capability data goes: the object is closed (no request is
    // handled any more) and the looper has let go of this instance.
    shutdown();
}

std::unique_ptr<ObjectDictionary> ColorControllerCapabilityInstance::getState() const {
    const auto& state = mCapability->state;
    auto document = std::make_unique<ObjectDictionary>();
    auto& allocator = document->getAllocator();
    JsonValue color(rapidjson::kObjectType);
    color.AddMember(rapidjson::StringRef(State::kCurrentHue), state.color.hue, allocator);
    color.AddMember(rapidjson::StringRef(State::kCurrentSaturation), state.color.saturation, allocator);
    color.AddMember(rapidjson::StringRef(State::kCurrentBrightness), state.color.brightness, allocator);
    const std::string sampled = OrlinPropertySchema::getTimestamp(state.timeOfSample);
    mLogger.d("%s:timeOfSample=%s", __func__, sampled.c_str());
    JsonValue property(rapidjson::kObjectType);
    property.AddMember("namespace",
                       jsonString(Capability::toString(Capability::OrlinNameSpace::COLOR_CONTROLLER), allocator),
                       allocator);
    property.AddMember("name", jsonString(State::Attribute::kAttrColorState.getAttr(), allocator), allocator);
    property.AddMember("value", color, allocator);
    property.AddMember("timeOfSample", jsonString(sampled, allocator), allocator);
    property.AddMember("uncertaintyInMilliseconds", 0, allocator);
    JsonValue properties(rapidjson::kArrayType);
    properties.PushBack(property, allocator);
    document->getJSONValue().AddMember("properties", properties, allocator);
    return document;
}

bool ColorControllerCapabilityInstance::updateState(const BaseState& state) {
    const auto* color = dynamic_cast<const State*>(&state);
    if (color == nullptr) {
        mLogger.e("%s:reason=StateOfAnotherType", __func__);
        return false;
    }
    if (*color == mCapability->state) {
        mCapability->state.timeOfSample = color->timeOfSample;
        mLogger.i("%s:reason=NoStateUpdated,action=UpdateTimeOfSampleAndReturnNoStateUpdated", __func__);
        return false;
    }
    mCapability->state = *color;
    mLogger.i("%s:UpdatedState=ColorState:{%s}", __func__, mCapability->state.toString().c_str());
    return true;
}

void ColorControllerCapabilityInstance::handleAction(const std::shared_ptr<ColorControllerActionMessageCtx>& request) {
    if (!request) {
        return;
    }
    const std::string& name = request->requestName;
    const auto context = createActionContext(name);
    const auto palloxContext = std::make_shared<PalloxActionContext>(context->getToken(), name, request->responseRouter);
    addToPending(context, palloxContext);
    const auto action = std::dynamic_pointer_cast<IColorControllerCapabilityAction>(getCapAction());
    std::string message = "UnableToServiceRequest,action=" + name;
    ErrorValue error = ErrorResponse::INTERNAL_ERROR;
    bool ok = false;
    if (name == Capability_::Action::kSetColor) {
        const Color color(request->hue, request->saturation, request->brightness);
        if (!color.validateRange()) {
            error = ErrorResponse::VALUE_OUT_OF_RANGE;
            message = "event=ActionFailed,action=" + name + ",error=InvalidRange";
        } else if (action) {
            ok = action->setColor(context, color);
        }
    } else if (name == Capability_::Action::kReportState) {
        ok = action && action->reportState(context);
    } else {
        mLogger.w("%s:event=InconsistentState,type=kMsgAction,action=%s", "handleMessage", name.c_str());
    }
    handleActionStatusDefault(context, palloxContext, ok, message, error);
}

void ColorControllerCapabilityInstance::handleActionSuccess(
    const std::shared_ptr<ColorControllerActionSuccessParams>& success) {
    if (!success) {
        return;
    }
    const bool reportState = success->context && success->context->getAction() == Capability_::Action::kReportState;
    if (success->state.colorMode == ColorControllerManager::COLOR_MODE_HUE_SATURATION || !reportState) {
        onActionSuccessHelper(success->context, success->state);
        return;
    }
    mLogger.w("%s:event=invalidColorMode", "handleMessage");
    onActionFailureHelper(success->context, ErrorResponse::NOT_SUPPORTED_IN_CURRENT_MODE);
}

void ColorControllerCapabilityInstance::handleMessage(std::unique_ptr<Message> message) {
    if (!message) {
        return;
    }
    switch (message->what) {
        case kMsgAction:
            handleAction(std::static_pointer_cast<ColorControllerActionMessageCtx>(message->payload));
            return;
        case kMsgStateUpdate: {
            const auto update = std::static_pointer_cast<StateUpdate>(message->payload);
            const State state = update && update->state ? *update->state : State();
            if (state.colorMode != ColorControllerManager::COLOR_MODE_HUE_SATURATION) {
                mLogger.w("%s:event=invalidColorMode", __func__);
                return;
            }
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
            if (const auto color = std::dynamic_pointer_cast<IColorControllerCapabilityAction>(action)) {
                color->registerColorControllerCapabilityCallback(this);
            }
            return;
        }
        case kMsgActionSuccess:
            handleActionSuccess(std::static_pointer_cast<ColorControllerActionSuccessParams>(message->payload));
            return;
        case kMsgActionFailure: {
            const auto failure = std::static_pointer_cast<ColorControllerActionFailureParams>(message->payload);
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

void ColorControllerCapabilityInstance::handleClose(const Capability::CloseReason& reason) {
    mCapability->state.color = Color::kDefaultColor;
    mCapability->state.timeOfSample = CapTimePoint();
    CapabilityInstance::handleClose(reason);
}

void ColorControllerCapabilityInstance::onStateChange(const State& state, std::shared_ptr<ObjectDictionary> cause) {
    auto update = std::make_shared<StateUpdate>();
    update->state = std::make_shared<State>(state);
    update->cause = std::move(cause);
    sendMessage(getHandler().obtainMessage(kMsgStateUpdate, std::move(update)));
}

void ColorControllerCapabilityInstance::onActionSuccess(std::shared_ptr<CapActionContext> context, const State& state) {
    if (!context) {
        mLogger.e("event=NullCapActionContext,action=DropResponse");
        return;
    }
    sendMessage(getHandler().obtainMessage(
        kMsgActionSuccess,
        std::make_shared<ColorControllerActionSuccessParams>(ColorControllerActionSuccessParams{std::move(context), state})));
}

void ColorControllerCapabilityInstance::onActionFailure(std::shared_ptr<CapActionContext> context,
                                                        const Capability::ErrorResponse::Value& error) {
    if (!context) {
        mLogger.e("event=NullCapActionContext,action=DropResponse");
        return;
    }
    sendMessage(getHandler().obtainMessage(
        kMsgActionFailure,
        std::make_shared<ColorControllerActionFailureParams>(ColorControllerActionFailureParams{std::move(context), error})));
}

}  // namespace smarthome
