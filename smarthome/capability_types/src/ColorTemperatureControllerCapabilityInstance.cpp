/*
 * Connects a colour temperature capability to the bus and to the device's action object. An
 * incoming request is parsed and either refused at once or posted as a message; handleMessage then
 * passes it to the action, whose callbacks come back as further messages. Requests, state changes
 * and results therefore meet in handleMessage, where mCapability's state is guarded by colour mode
 * checks. Construction wires up the backup, restores if asked, publishes the object and
 * initializes last; destruction shuts all this down before the data goes.
 */
#include "traitkit/ColorTemperatureControllerCapabilityInstance.h"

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
using Instance = ColorTemperatureControllerCapabilityInstance;
using Parameter = ColorTemperatureControllerCapability::Parameter;
using State = ColorTemperatureControllerCapability::State;
using Ctx = Instance::ColorTempCtx;

constexpr char CLASS_NAME[] = "ColorTemperatureControllerCapabilityInstance";
constexpr char SET[] = "SetColorTemperature";
constexpr char INCREASE[] = "IncreaseColorTemperature";
constexpr char DECREASE[] = "DecreaseColorTemperature";
constexpr char REPORT_STATE[] = "ReportState";

// A message carries a single payload pointer, so the new state and its cause travel together in
// this struct.
struct StateUpdate {
    std::shared_ptr<State> state;
    std::shared_ptr<ObjectDictionary> cause;
};

// Receives bus requests for one instance. It checks them and answers refusals itself, but leaves
// the execution of valid ones to the instance's message handling.
class RequestHandlerImpl : public pallox::outreach::IRequestHandler {
public:
    explicit RequestHandlerImpl(Instance* instance) : mInstance(instance) {}

    void onRequest(const std::string& name, const ObjectDictionary& data, pallox::outreach::TimePoint time,
                   const JsonValue& cause, std::shared_ptr<pallox::outreach::IResponseRouter> router) override {
        const auto& logger = mInstance->getLogger();
        logger.i("%s:requestName=%s, requestData=%s, time=%llums, cause=%s", __func__, name.c_str(),
                 JSONUtil::getStringForJSON(data.getJSONValue()).c_str(),
                 static_cast<unsigned long long>(time.time_since_epoch().count()),
                 JSONUtil::getStringForJSON(cause).c_str());
        // Preset to a refusal with an empty message; parseRequest overwrites it on each path that
        // returns null.
        Instance::Refusal refusal{Capability::ErrorResponse::INVALID_DIRECTIVE, ""};
        // The router is passed by value, so this method still has its own copy for sending the
        // message or rejecting the request.
        const auto request = Instance::parseRequest(name, data, router, refusal, logger);
        if (request) {
            mInstance->sendMessage(mInstance->getHandler().obtainMessage(CapabilityInstance::kMsgAction, request),
                                   router);
            return;
        }
        if (!router) {
            logger.w("%s:event=NullResponse", __func__);
        } else {
            // The requester gets the refusal immediately; no action context or pending entry has
            // been created for it at this point.
            router->reject(pallox::outreach::OutreachError(
                Capability::ErrorResponse::getErrorTypeString(refusal.error), refusal.message));
        }
        // Only unsupported request names count in this metric. A SetColorTemperature with a
        // missing or out-of-range value is rejected but not recorded here.
        if (refusal.error == Capability::ErrorResponse::INVALID_DIRECTIVE) {
            mInstance->recordError("MetricInvalidAction_" + name);
        }
    }

private:
    // Not owned. The instance creates this handler in its constructor and calls shutdown() in its
    // destructor, before its own members are destroyed.
    Instance* mInstance;
};

}  // namespace

// Turns a request name and its arguments into a context, or returns null with the reason in
// refusal. It touches no instance data, so it needs nothing but its parameters.
std::shared_ptr<Ctx> ColorTemperatureControllerCapabilityInstance::parseRequest(const std::string& name,
                                                                                const ObjectDictionary& data,
                                                                                Router router, Refusal& refusal,
                                                                                const CapSmartHomeLogger& logger) {
    // These three take no arguments, so whatever data came along is ignored and the value is set
    // to 0.
    if (name == INCREASE || name == DECREASE || name == REPORT_STATE) {
        return std::make_shared<Ctx>(name, 0, std::move(router));
    }
    if (name != SET) {
        refusal = {Capability::ErrorResponse::INVALID_DIRECTIVE, "reason=ActionNotSupported,request=" + name};
        return nullptr;
    }
    const JsonValue& arguments = data.getJSONValue();
    const std::string& key = State::Attribute::kCurrentColorTemperature.getAttr();
    const auto member = arguments.IsObject() ? arguments.FindMember(key.c_str()) : arguments.MemberEnd();
    // Only integers a signed 32-bit value holds: fractions, texts and values
    // beyond it are no temperature.
    if (!arguments.IsObject() || member == arguments.MemberEnd() || !member->value.IsInt()) {
        logger.d("%s:ACTION=%s,event=NoColorTemperature", "onRequest", name.c_str());
        refusal = {Capability::ErrorResponse::INVALID_VALUE, "reason=ParameterMissing,request=" + name};
        return nullptr;
    }
    // IsInt has already held, so GetInt is valid. A number such as 2700.5 or 3000000000 was
    // refused above as INVALID_VALUE; an integer that fits but lies outside the range gets
    // VALUE_OUT_OF_RANGE.
    const int32_t kelvin = member->value.GetInt();
    // Refused instead of clamped, unlike in the State constructors, so a requester learns that the
    // value was not applied. Both bounds themselves are accepted.
    if (kelvin < Parameter::kColorTemperatureRangeMin || kelvin > Parameter::kColorTemperatureRangeMax) {
        refusal = {Capability::ErrorResponse::VALUE_OUT_OF_RANGE,
                   "reason=ValueOutOfRange, value=" + std::to_string(kelvin) + ", request=" + name};
        return nullptr;
    }
    return std::make_shared<Ctx>(name, kelvin, std::move(router));
}

// The other two constructors delegate here and differ in whether they restore stored data. The
// order of the steps in the body matters.
ColorTemperatureControllerCapabilityInstance::ColorTemperatureControllerCapabilityInstance(
    Leaf leaf, Device device, Action action, const Attributes& attributes, bool proactivelyReported, bool retrievable,
    std::unique_ptr<ColorTempBkupRestore> backup, bool restore, std::shared_ptr<Looper> looper, bool updateProperties)
        : CapabilityInstance(CLASS_NAME, labelOf(device), std::move(leaf),
                             Capability::Name::ColorTemperatureControllerCapability,
                             ColorTemperatureControllerCapability::getSchema(), protocolOf(device),
                             Capability::SOURCE_INTERNAL, action, nullptr, std::move(backup), std::move(looper), device),
          mCapability(
              std::make_shared<ColorTemperatureControllerCapability>(attributes, proactivelyReported, retrievable)) {
    // The backup needs the capability before restore() runs, because restoreState and
    // restoreProperty fail without one. The cast relies on the delegating constructors passing a
    // ColorTempBkupRestore.
    if (auto* colorBackup = static_cast<ColorTempBkupRestore*>(getBackupRestore())) {
        colorBackup->setCapability(mCapability);
    }
    if (restore) {
        setRestoreStatus(CapabilityInstance::restore());
        // Restoring may have replaced the properties given to this constructor; with this flag the
        // caller's attributes and flags are handed over to update them.
        if (updateProperties) {
            updateCapabilityProperties(mCapability->property.getCommonProperties(),
                                       State::Attribute::getStringArray(attributes), retrievable, proactivelyReported);
        }
    }
    // Taken after the restore, so that the property JSON reflects restored or updated values.
    setProperty(traitkit::asValue(mCapability->property.getJsonObject()));
    // Without a leaf no handler is made, and publishObject receives a null one.
    if (getLeaf()) {
        mRequestHandler = std::make_shared<RequestHandlerImpl>(this);
    }
    setObjectInstance(traitkit::publishObject(*this, mRequestHandler, CLASS_NAME));
    // Comes last, once the capability, the handler and the published object are in place.
    initialize();
}

// For a new device: builds a backup but does not read from it, so the given attributes and flags
// stand.
ColorTemperatureControllerCapabilityInstance::ColorTemperatureControllerCapabilityInstance(
    Leaf leaf, Device device, Action action, const Attributes& attributes, bool proactivelyReported, bool retrievable,
    std::shared_ptr<Looper> looper)
        : ColorTemperatureControllerCapabilityInstance(
              std::move(leaf), device, std::move(action), attributes, proactivelyReported, retrievable,
              std::make_unique<ColorTempBkupRestore>(protocolOf(device), labelOf(device)), false, std::move(looper),
              false) {}

// For a known device: restores from the backup, and updateProperties decides whether the given
// attributes and flags are applied on top.
ColorTemperatureControllerCapabilityInstance::ColorTemperatureControllerCapabilityInstance(
    Leaf leaf, Device device, Action action, std::shared_ptr<Looper> looper, bool updateProperties,
    const Attributes& attributes, bool proactivelyReported, bool retrievable)
        : ColorTemperatureControllerCapabilityInstance(
              std::move(leaf), device, std::move(action), attributes, proactivelyReported, retrievable,
              std::make_unique<ColorTempBkupRestore>(protocolOf(device), labelOf(device)), true, std::move(looper),
              updateProperties) {}

ColorTemperatureControllerCapabilityInstance::~ColorTemperatureControllerCapabilityInstance() {
    // Before the capability data goes: the object is closed (no request is
    // handled any more) and the looper has let go of this instance.
    shutdown();
}

// Builds a document with a "properties" array of one entry. For a state of 2700 kelvin the entry's
// "value" is 2700, next to the namespace, name, sample time and an uncertainty of 0.
std::unique_ptr<ObjectDictionary> ColorTemperatureControllerCapabilityInstance::getState() const {
    const State& state = mCapability->state;
    const std::string timestamp = OrlinPropertySchema::getTimestamp(state.timeOfSample);
    mLogger.d("%s:timeOfSample=%s", __func__, timestamp.c_str());
    auto document = std::make_unique<ObjectDictionary>();
    // Every nested value uses the document's own allocator, as its memory must live as long as the
    // document that is returned.
    auto& allocator = document->getAllocator();
    JsonValue property(rapidjson::kObjectType);
    property.AddMember(
        "namespace",
        jsonString(Capability::toString(Capability::OrlinNameSpace::COLOR_TEMPERATURE_CONTROLLER), allocator),
        allocator);
    property.AddMember("name", jsonString(State::Attribute::kCurrentColorTemperature.getAttr(), allocator), allocator);
    property.AddMember("value", JsonValue(state.colorTemperatureInKelvin), allocator);
    property.AddMember("timeOfSample", jsonString(timestamp, allocator), allocator);
    property.AddMember("uncertaintyInMilliseconds", 0, allocator);
    JsonValue properties(rapidjson::kArrayType);
    // RapidJSON moves the value into the array and leaves property null, so its members have to be
    // added before this.
    properties.PushBack(property, allocator);
    document->getJSONValue().AddMember("properties", properties, allocator);
    return document;
}

// Returns true only if a differing state was stored; a state of another type is rejected and
// changes nothing.
bool ColorTemperatureControllerCapabilityInstance::updateState(const BaseState& state) {
    const auto* white = dynamic_cast<const State*>(&state);
    if (white == nullptr) {
        mLogger.e("%s:reason=StateOfAnotherType", __func__);
        return false;
    }
    if (*white == mCapability->state) {
        // An equal state still counts as a newer sample, so its time is taken over although the
        // result says nothing changed.
        mCapability->state.timeOfSample = white->timeOfSample;
        mLogger.i("%s:reason=NoStateUpdated,action=UpdateTimeOfSampleAndReturnNoStateUpdated", __func__);
        return false;
    }
    mCapability->state = *white;
    mLogger.i("%s:UpdatedState=ColorTempState:{%s}", __func__, white->toString().c_str());
    return true;
}

// Carries out a parsed request: registers it as pending, calls the matching action method and
// passes on whether the action accepted it.
void ColorTemperatureControllerCapabilityInstance::handleAction(const std::shared_ptr<Ctx>& request) {
    if (!request) {
        return;
    }
    const auto context = createActionContext(request->requestName);
    const auto palloxContext =
        std::make_shared<PalloxActionContext>(context->getToken(), request->requestName, request->responseRouter);
    // Registered before the action is called, so the context is already known when the action
    // reports a result for it.
    addToPending(context, palloxContext);
    const auto action = std::dynamic_pointer_cast<IColorTemperatureControllerCapabilityAction>(getCapAction());
    const std::string& name = request->requestName;
    bool sent = false;
    if (!action) {
        mLogger.e("%s:event=NoColorTemperatureAction,action=%s", "handleMessage", name.c_str());
    } else if (name == SET) {
        sent = action->setColorTemperature(context, static_cast<double>(request->value));
    } else if (name == INCREASE) {
        sent = action->increaseColorTemperature(context);
    } else if (name == DECREASE) {
        sent = action->decreaseColorTemperature(context);
    } else if (name == REPORT_STATE) {
        sent = action->reportState(context);
    } else {
        mLogger.w("%s:event=InconsistentState,type=kMsgAction,action=%s", "handleMessage", name.c_str());
    }
    // sent stays false when there is no suitable action, the name is unknown or the action
    // declined, so those cases are settled here too instead of leaving the request pending without
    // a status.
    handleActionStatusDefault(context, palloxContext, sent);
}

// Dispatches on the message type and casts the payload without a check, so each type must be
// posted with the payload its case expects.
void ColorTemperatureControllerCapabilityInstance::handleMessage(std::unique_ptr<Message> message) {
    if (!message) {
        return;
    }
    switch (message->what) {
        case kMsgAction:
            handleAction(std::static_pointer_cast<Ctx>(message->payload));
            return;
        case kMsgStateUpdate: {
            const auto update = std::static_pointer_cast<StateUpdate>(message->payload);
            // A missing state is replaced by a default one, whose mode is COLOR_MODE_UNKNOWN, so
            // the check below drops it as well.
            const State state = update && update->state ? *update->state : State();
            if (state.colorMode != ColorControllerManager::COLOR_MODE_COLOR_TEMPERATURE) {
                // Changes while the lamp is driven in another mode are not its white tone.
                mLogger.w("%s:event=invalidColorMode", __func__);
                return;
            }
            handleStateChangeDefault(state, update ? update->cause : nullptr);
            return;
        }
        case kMsgClose: {
            const auto reason = std::static_pointer_cast<Capability::CloseReason>(message->payload);
            // A close message without a payload is treated as CLOSE_REASON_UNSPECIFIED.
            handleClose(reason ? *reason : Capability::CLOSE_REASON_UNSPECIFIED);
            return;
        }
        case kMsgInitialize: {
            // Taken out before the message is moved to the base class, since message is empty
            // afterwards. Registration as callback follows the base handling.
            const auto action = std::static_pointer_cast<ICapabilityAction>(message->payload);
            CapabilityInstance::handleMessage(std::move(message));
            if (const auto white = std::dynamic_pointer_cast<IColorTemperatureControllerCapabilityAction>(action)) {
                white->registerColorTempControllerCapabilityCallback(this);
            }
            return;
        }
        case kMsgActionSuccess: {
            const auto success = std::static_pointer_cast<ColorTempActionSuccessParams>(message->payload);
            if (!success) {
                return;
            }
            // Only ReportState depends on the mode. With COLOR_MODE_HUE_SATURATION, a
            // SetColorTemperature result still succeeds, while ReportState fails with
            // NOT_SUPPORTED_IN_CURRENT_MODE because there is no white temperature to report.
            if (success->state.colorMode == ColorControllerManager::COLOR_MODE_COLOR_TEMPERATURE ||
                !success->context || success->context->getAction() != REPORT_STATE) {
                onActionSuccessHelper(success->context, success->state);
                return;
            }
            mLogger.w("%s:event=invalidColorMode", __func__);
            onActionFailureHelper(success->context, Capability::ErrorResponse::NOT_SUPPORTED_IN_CURRENT_MODE);
            return;
        }
        case kMsgActionFailure: {
            const auto failure = std::static_pointer_cast<ColorTempActionFailureParams>(message->payload);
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

// Resets temperature and sample time before the base class closes, so that anything reading the
// state from then on sees the closed values.
void ColorTemperatureControllerCapabilityInstance::handleClose(const Capability::CloseReason& reason) {
    // Not through a constructor: the closed value is 0, outside the range.
    mCapability->state.colorTemperatureInKelvin = 0;
    mCapability->state.timeOfSample = CapTimePoint();
    CapabilityInstance::handleClose(reason);
}

// Copies the state into a message instead of applying it here, because the caller's reference may
// be gone by the time the message is handled.
void ColorTemperatureControllerCapabilityInstance::onStateChange(const State& state,
                                                                 std::shared_ptr<ObjectDictionary> cause) {
    auto update = std::make_shared<StateUpdate>();
    update->state = std::make_shared<State>(state);
    update->cause = std::move(cause);
    sendMessage(getHandler().obtainMessage(kMsgStateUpdate, std::move(update)));
}

void ColorTemperatureControllerCapabilityInstance::onActionSuccess(std::shared_ptr<CapActionContext> context,
                                                                   const State& state) {
    // Without a context the result cannot be matched to a request, so it is logged and dropped.
    if (!context) {
        mLogger.e("event=NullCapActionContext,action=DropResponse");
        return;
    }
    sendMessage(getHandler().obtainMessage(
        kMsgActionSuccess, std::make_shared<ColorTempActionSuccessParams>(ColorTempActionSuccessParams{std::move(context), state})));
}

// Mirrors onActionSuccess: the error is posted with its context, and handleMessage passes both to
// the failure helper.
void ColorTemperatureControllerCapabilityInstance::onActionFailure(std::shared_ptr<CapActionContext> context,
                                                                   const Capability::ErrorResponse::Value& error) {
    if (!context) {
        mLogger.e("event=NullCapActionContext,action=DropResponse");
        return;
    }
    sendMessage(getHandler().obtainMessage(
        kMsgActionFailure, std::make_shared<ColorTempActionFailureParams>(ColorTempActionFailureParams{std::move(context), error})));
}

}  // namespace smarthome
