/*
 * Connects an inventory level sensor to the message bus: requests come in through a handler,
 * adapter results through callbacks, and both are turned into messages for the looper.
 * handleMessage then does the work, so after construction the capability's state changes there and
 * not in the calling code. A changed state is stored first and then published as a document built
 * from it. Requests are entered as pending before the adapter is asked, and the adapter's later
 * success or failure is matched to them through the action context.
 */
#include "traitkit/InventoryLevelSensorCapabilityInstance.h"

#include <limits>
#include <utility>

#include "DeviceCapabilitySupport.h"
#include "CapabilityInstanceSupport.h"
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
using Instance = InventoryLevelSensorCapabilityInstance;
using Sensor = InventoryLevelSensorCapability;
using State = InventoryLevelSensorCapability::State;
using ActionCtx = Instance::InventoryLevelSensorActionMessageCtx;

constexpr char CLASS_NAME[] = "InventoryLevelSensorCapabilityInstance";

// Takes "SetLevel" (once its level is read and valid) and "ReportState" to
// the instance's looper; refuses everything else.
class RequestHandlerImpl : public pallox::outreach::IRequestHandler {
public:
    explicit RequestHandlerImpl(Instance* instance) : mInstance(instance) {}

    // Sorts requests by name without touching the capability's state. A SetLevel that cannot be
    // used is answered here at once; accepted requests continue in handleAction.
    void onRequest(const std::string& name, const ObjectDictionary& data, pallox::outreach::TimePoint,
                   const JsonValue& cause, std::shared_ptr<pallox::outreach::IResponseRouter> router) override {
        const auto& logger = mInstance->getLogger();
        logger.i("%s:requestName=%s", __func__, name.c_str());
        logger.i("%s:requestData=%s", __func__, JSONUtil::getStringForJSON(data.getJSONValue()).c_str());
        logger.i("%s:cause=%s", __func__, JSONUtil::getStringForJSON(cause).c_str());
        if (name == Sensor::Action::kSetLevel) {
            // The router is passed as a copy, because the refusal below still needs it when
            // parsing gives nullptr.
            const auto request = Instance::parseSetLevel(name, data, router, logger);
            if (!request) {
                refuse(name, router);
                return;
            }
            post(request, router);
            return;
        }
        if (name == Sensor::Action::kReportState) {
            // ReportState has no arguments to read, so its context carries just the name and the
            // router.
            post(std::make_shared<ActionCtx>(name, router), router);
            return;
        }
        traitkit::rejectInvalidDirective(*mInstance, name, "reason=ActionNotSupported,request=" + name, router,
                                         __func__);
    }

private:
    // handleMessage casts the payload of kMsgAction back to ActionCtx without a check, so this
    // message code must carry that type.
    void post(std::shared_ptr<ActionCtx> request, const std::shared_ptr<pallox::outreach::IResponseRouter>& router) {
        mInstance->sendMessage(mInstance->getHandler().obtainMessage(CapabilityInstance::kMsgAction, std::move(request)),
                               router);
    }
    // One answer covers a missing field, a wrong JSON type and a unit that does not fit:
    // INVALID_VALUE with "reason=ParameterMissing,request=SetLevel". Without a router there is
    // nobody to answer, and the refusal is just logged.
    void refuse(const std::string& name, const std::shared_ptr<pallox::outreach::IResponseRouter>& router) const {
        if (!router) {
            mInstance->getLogger().w("%s:event=NullResponse", "onRequest");
            return;
        }
        router->reject(pallox::outreach::OutreachError(
            Capability::ErrorResponse::getErrorTypeString(Capability::ErrorResponse::INVALID_VALUE),
            "reason=ParameterMissing,request=" + name));
    }

    // Not owned. The instance holds this handler through a shared pointer, so a shared pointer
    // back would keep both alive; the instance's destructor calls shutdown() before its members
    // go.
    Instance* mInstance;
};

// The member `key` of `object`, or nullptr.
const JsonValue* member(const JsonValue& object, const std::string& key) {
    // RapidJSON's FindMember may be called on objects only and asserts otherwise, so other kinds
    // of value count as having no members.
    if (!object.IsObject()) {
        return nullptr;
    }
    // The returned pointer refers into the object itself and is good only as long as that JSON
    // value is neither changed nor destroyed.
    const auto found = object.FindMember(key.c_str());
    return found == object.MemberEnd() ? nullptr : &found->value;
}

// A double as a level value: truncated toward zero, held in 32 bits.
int32_t levelValue(double value) {
    constexpr double kLowest = static_cast<double>(std::numeric_limits<int32_t>::min());
    constexpr double kHighest = static_cast<double>(std::numeric_limits<int32_t>::max());
    // The limits are tested before the cast because converting a double outside the range of
    // int32_t is undefined in C++. So 5000000000.0 becomes 2147483647, while 12.7 becomes 12 and
    // -3.9 becomes -3.
    if (value <= kLowest) {
        return std::numeric_limits<int32_t>::min();
    }
    if (value >= kHighest) {
        return std::numeric_limits<int32_t>::max();
    }
    return static_cast<int32_t>(value);
}

}  // namespace

// Reads type, value and unit from the "level" object and returns nullptr unless all three are
// present with the right JSON type and the unit fits the type. Type "Weight", value 12.7 and unit
// "lbs" are accepted; with unit "liters" the same request is refused.
std::shared_ptr<ActionCtx> InventoryLevelSensorCapabilityInstance::parseSetLevel(const std::string& name,
                                                                                 const ObjectDictionary& data,
                                                                                 Router router,
                                                                                 const CapSmartHomeLogger& logger) {
    const JsonValue* level = member(data.getJSONValue(), Sensor::Parameter::kInventoryLevel);
    if (level == nullptr || !level->IsObject()) {
        logger.d("%s:ACTION=%s,event=NoInventoryLevelObject", "onRequest", name.c_str());
        return nullptr;
    }
    // These starting values are not defaults for the caller: a request that lacks one of the three
    // fields is refused below.
    auto type = Sensor::Percentage;
    double value = 100.0;
    auto unit = Sensor::NoUnit;
    const JsonValue* typeText = member(*level, Sensor::Parameter::kMeasurementType);
    const bool hasType = typeText != nullptr && typeText->IsString();
    if (hasType) {
        type = Sensor::toMeasurementTypeEnum(typeText->GetString());
    } else {
        logger.d("%s:ACTION=%s,event=NoInventoryLevelMeasurementType", "onRequest", name.c_str());
    }
    const JsonValue* number = member(*level, Sensor::Parameter::kValue);
    // Integers and fractions both count as numbers, and GetDouble converts either. A quoted "50"
    // is a string and counts as missing.
    const bool hasValue = number != nullptr && number->IsNumber();
    if (hasValue) {
        value = number->GetDouble();
    } else {
        logger.d("%s:ACTION=%s,event=NoInventoryLevelValue", "onRequest", name.c_str());
    }
    const JsonValue* unitText = member(*level, Sensor::Parameter::kMeasurementUnit);
    const bool hasUnit = unitText != nullptr && unitText->IsString();
    if (hasUnit) {
        unit = Sensor::toMeasurementUnitEnum(unitText->GetString());
    } else {
        logger.d("%s:ACTION=%s,event=NoInventoryLevelMeasurementUnit", "onRequest", name.c_str());
    }
    // Checked after all three fields have been looked at, so the log names each missing one. An
    // unknown type text has become Count by now and fails here if it comes with a known unit such
    // as "lbs".
    if (!hasType || !hasValue || !hasUnit || !Sensor::Parameter::validateLevel(Sensor::Level(type, levelValue(value), unit))) {
        return nullptr;
    }
    // The check above used the truncated number; the context keeps the double as it was sent.
    return std::make_shared<ActionCtx>(name, type, value, unit, std::move(router));
}

// The order of the steps matters. The backup needs the capability before a restore can fill it,
// the property is published after the restore so that it shows restored values, and initialize()
// runs last, when the handler and the bus object are in place.
InventoryLevelSensorCapabilityInstance::InventoryLevelSensorCapabilityInstance(
    Leaf leaf, Device device, Action action, const Attributes& attributes, const std::string& instanceName,
    bool proactivelyReported, bool retrievable, std::unique_ptr<InventoryLevelCapBkupRestore> backup, bool restore,
    std::shared_ptr<Looper> looper)
        : CapabilityInstance(CLASS_NAME, labelOf(device), std::move(leaf),
                             Capability::Name::InventoryLevelSensorCapability, Sensor::getSchema(), protocolOf(device),
                             action, nullptr, std::move(backup), std::move(looper), device),
          mCapability(
              std::make_shared<InventoryLevelSensorCapability>(attributes, instanceName, proactivelyReported, retrievable)) {
    // The static cast holds because the constructor accepts no other backup type; without a backup
    // the pointer is null and the step is skipped.
    if (auto* levelBackup = static_cast<InventoryLevelCapBkupRestore*>(getBackupRestore())) {
        levelBackup->setCapability(mCapability);
    }
    if (restore) {
        setRestoreStatus(CapabilityInstance::restore());
    }
    setProperty(traitkit::asValue(mCapability->property.getJsonObject()));
    // Without a leaf no request handler is made, and publishObject receives a null one.
    if (getLeaf()) {
        mRequestHandler = std::make_shared<RequestHandlerImpl>(this);
    }
    setObjectInstance(traitkit::publishObject(*this, mRequestHandler, CLASS_NAME));
    initialize();
}

// Takes attributes and flags from a default Property and creates the backup itself. The device is
// passed on without std::move, since other arguments read it too and C++ does not fix the order in
// which arguments are evaluated.
InventoryLevelSensorCapabilityInstance::InventoryLevelSensorCapabilityInstance(Leaf leaf, Device device,
                                                                               Action action,
                                                                               const std::string& instanceName,
                                                                               std::shared_ptr<Looper> looper,
                                                                               bool restore)
        : InventoryLevelSensorCapabilityInstance(
              std::move(leaf), device, std::move(action),
              State::Attribute::getAttributeArray(Sensor::Property().getSupported()), instanceName,
              Sensor::Property().getProactivelyReported(), Sensor::Property().getRetrievable(),
              std::make_unique<InventoryLevelCapBkupRestore>(protocolOf(device), labelOf(device), instanceName),
              restore, std::move(looper)) {}

InventoryLevelSensorCapabilityInstance::~InventoryLevelSensorCapabilityInstance() {
    // Before the capability data goes: the object is closed (no request is
    // handled any more) and the looper has let go of this instance.
    shutdown();
}

// Read from the property, not the state: a state update replaces the state's instance name with
// the one it brings, while the property is left as it is.
std::string InventoryLevelSensorCapabilityInstance::getInstanceId() const {
    return mCapability->property.getCommonProperties()->getInstance();
}

// Builds a new document from the stored state, with one entry in "properties". For 12 pounds its
// value is {"@type":"Weight","value":12,"unit":"lbs"}.
std::unique_ptr<ObjectDictionary> InventoryLevelSensorCapabilityInstance::getState() const {
    const State& state = mCapability->state;
    auto document = std::make_unique<ObjectDictionary>();
    // All values must come from the document's own allocator, as they become part of the document
    // that is returned.
    auto& allocator = document->getAllocator();
    JsonValue level(rapidjson::kObjectType);
    level.AddMember(jsonString(State::kCurrentMeasurementType, allocator),
                    jsonString(Sensor::toString(state.level.type), allocator), allocator);
    level.AddMember(jsonString(State::kCurrentValue, allocator), JsonValue(state.level.value), allocator);
    // Percentages and counts have no unit, so the member is left out for them.
    if (state.level.unit != Sensor::NoUnit) {
        level.AddMember(jsonString(State::kCurrentMeasurementUnit, allocator),
                        jsonString(Sensor::toString(state.level.unit), allocator), allocator);
    }
    JsonValue property(rapidjson::kObjectType);
    property.AddMember(
        "namespace", jsonString(Capability::toString(Capability::OrlinNameSpace::INVENTORY_LEVEL_SENSOR), allocator),
        allocator);
    property.AddMember("name", jsonString(State::Attribute::kAttrCurrentLevel.getAttr(), allocator), allocator);
    property.AddMember("instance", jsonString(state.instance, allocator), allocator);
    property.AddMember("value", level, allocator);
    property.AddMember("timeOfSample", jsonString(OrlinPropertySchema::getTimestamp(state.timeOfSample), allocator),
                       allocator);
    property.AddMember("uncertaintyInMilliseconds", 0, allocator);
    JsonValue properties(rapidjson::kArrayType);
    properties.PushBack(property, allocator);
    document->getJSONValue().AddMember("properties", properties, allocator);
    return document;
}

// Returns whether the state changed. An equal state is dropped without an event, so repeated
// reports from the adapter do not reach the bus.
bool InventoryLevelSensorCapabilityInstance::handleStateUpdate(const State& state) {
    if (state == mCapability->state) {
        mLogger.i("%s:reason=NoStateUpdated,action=DropUpdateEvent,instance=%s", __func__, state.instance.c_str());
        return false;
    }
    mCapability->state = state;
    mLogger.i("%s:event=STATE_UPDATED,instance=%s,Level=(type=%s, value=%d, unit=%s)", __func__,
              state.instance.c_str(), Sensor::toString(state.level.type).c_str(), state.level.value,
              Sensor::toString(state.level.unit).c_str());
    // getState() reads the stored state, so the assignment above has to come first or the old
    // level would be published. The cause is PERIODIC_POLL for changes that follow an action as
    // well.
    update(getState(), OrlinPropertySchema::getCause(OrlinPropertySchema::PERIODIC_POLL)->getJSONValue());
    onPostStateUpdate();
    return true;
}

// Registers the request, asks the adapter, and passes on whether it took the work. Started true
// means the adapter reports the outcome later through onActionSuccess or onActionFailure.
void InventoryLevelSensorCapabilityInstance::handleAction(const std::shared_ptr<ActionCtx>& request) {
    if (!request) {
        return;
    }
    const auto context = createActionContext(request->requestName);
    const auto palloxContext =
        std::make_shared<PalloxActionContext>(context->getToken(), request->requestName, request->responseRouter);
    // Done before the adapter is called, so that the request is already known when its answer
    // comes in.
    addToPending(context, palloxContext);
    bool started = false;
    // Gives null when there is no action or it is of another kind; the request then counts as not
    // started.
    const auto action = std::dynamic_pointer_cast<IInventoryLevelSensorCapabilityAction>(getCapAction());
    if (request->requestName == Sensor::Action::kReportState) {
        started = action && action->reportState(context);
    } else {
        // No adapter operation sets a level.
        mLogger.w("%s:event=InconsistentState,type=kMsgAction,action=%s", "handleMessage",
                  request->requestName.c_str());
    }
    // With started false this call gets the error text, for example
    // "UnableToServiceRequest,action=SetLevel", and INTERNAL_ERROR.
    handleActionStatusDefault(context, palloxContext, started, "UnableToServiceRequest,action=" + request->requestName,
                              Capability::ErrorResponse::INTERNAL_ERROR);
}

// The payload casts are static, so each message code has to be sent with exactly the payload type
// that its case expects.
void InventoryLevelSensorCapabilityInstance::handleMessage(std::unique_ptr<Message> message) {
    if (!message) {
        return;
    }
    switch (message->what) {
        case kMsgAction:
            handleAction(std::static_pointer_cast<ActionCtx>(message->payload));
            return;
        case kMsgStateUpdate: {
            const auto state = std::static_pointer_cast<State>(message->payload);
            // A message without a state stands for the default level, 100 percent sampled now,
            // with no instance name.
            handleStateUpdate(state ? *state : State(""));
            return;
        }
        case kMsgClose: {
            const auto reason = std::static_pointer_cast<Capability::CloseReason>(message->payload);
            handleClose(reason ? *reason : Capability::CLOSE_REASON_UNSPECIFIED);
            return;
        }
        case kMsgInitialize: {
            // Copied before the message is moved to the base class, because the unique pointer is
            // null afterwards.
            const auto action = std::static_pointer_cast<ICapabilityAction>(message->payload);
            CapabilityInstance::handleMessage(std::move(message));
            // Registered after the base class has handled the message. The adapter gets a raw
            // pointer to this instance for its callbacks.
            if (const auto sensor = std::dynamic_pointer_cast<IInventoryLevelSensorCapabilityAction>(action)) {
                sensor->registerInventoryLevelSensorCapabilityCallback(this);
            }
            return;
        }
        case kMsgActionSuccess: {
            const auto success = std::static_pointer_cast<InventoryLevelSensorActionSuccessParams>(message->payload);
            // The helper decides whether this success still counts; if it returns false, the state
            // that came with it is ignored.
            if (success && onActionSuccessHelper(success->context, BaseState())) {
                const bool changed = handleStateUpdate(success->state);
                // Passes on whether the action changed the state, which is why handleStateUpdate
                // returns that result.
                checkForPotentialCacheInconsistency(success->context->getAction(), changed);
            }
            return;
        }
        case kMsgActionFailure: {
            const auto failure = std::static_pointer_cast<InventoryLevelSensorActionFailureParams>(message->payload);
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

// Puts the level back to 100 percent and the sample time to the clock's epoch, so no old reading
// stays after closing; the instance name is kept. The values are set directly, without a state
// event, before the base class closes.
void InventoryLevelSensorCapabilityInstance::handleClose(const Capability::CloseReason& reason) {
    mCapability->state.level = Sensor::Level::kDefaultLevel;
    mCapability->state.timeOfSample = CapTimePoint();
    CapabilityInstance::handleClose(reason);
}

// The state is copied into the message, so the caller may change or destroy its own as soon as
// this returns.
void InventoryLevelSensorCapabilityInstance::onStateChange(const State& state) {
    sendMessage(getHandler().obtainMessage(kMsgStateUpdate, std::make_shared<State>(state)));
}

// Brings the result and the new state over to the looper together. Without a context the result
// cannot be matched to a pending request, so the whole response is dropped, its state included.
void InventoryLevelSensorCapabilityInstance::onActionSuccess(std::shared_ptr<CapActionContext> context,
                                                             const State& state) {
    if (!context) {
        mLogger.e("event=NullCapActionContext,action=DropResponse");
        return;
    }
    sendMessage(getHandler().obtainMessage(
        kMsgActionSuccess, std::make_shared<InventoryLevelSensorActionSuccessParams>(
                               InventoryLevelSensorActionSuccessParams{std::move(context), state})));
}

// Carries the error and no state, so a failed action leaves the stored level as it was.
void InventoryLevelSensorCapabilityInstance::onActionFailure(std::shared_ptr<CapActionContext> context,
                                                             const Capability::ErrorResponse::Value& error) {
    if (!context) {
        mLogger.e("event=NullCapActionContext,action=DropResponse");
        return;
    }
    sendMessage(getHandler().obtainMessage(
        kMsgActionFailure, std::make_shared<InventoryLevelSensorActionFailureParams>(
                               InventoryLevelSensorActionFailureParams{std::move(context), error})));
}

}  // namespace smarthome
