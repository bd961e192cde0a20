#include "traitkit/MotionSensorCapabilityInstance.h"

#include <string>
#include <utility>

#include "CapabilityInstanceSupport.h"
#include "DeviceCapabilitySupport.h"
#include "hearthbase/JSONUtil.h"
#include "hearthbase/JsonParse.h"
#include "palloxbus/ObjectInstance.h"
#include "palloxbus/OutreachProtocol.h"
#include "traitkit/OrlinPropertySchema.h"
#include "traitkit/PairableDevice.h"

namespace smarthome {

namespace {

using pallox::outreach::ObjectDictionary;
using traitkit::labelOf;
using traitkit::protocolOf;

constexpr char CLASS_NAME[] = "MotionSensorCapabilityInstance";
constexpr char DETECTED[] = "DETECTED";
constexpr char NOT_DETECTED[] = "NOT_DETECTED";

// What an adapter report carries to the looper.
struct StateUpdate {
    std::shared_ptr<MotionSensorCapability::State> state;
    std::shared_ptr<ObjectDictionary> cause;
};

// The request handler of the published object: a motion sensor takes none.
class RequestHandlerImpl : public pallox::outreach::IRequestHandler {
public:
    explicit RequestHandlerImpl(const MotionSensorCapabilityInstance* instance) : mInstance(instance) {}

    void onRequest(const std::string& name, const ObjectDictionary& data, pallox::outreach::TimePoint time,
                   const JsonValue& cause, std::shared_ptr<pallox::outreach::IResponseRouter> router) override {
        const auto& logger = mInstance->getLogger();
        logger.i("%s:RequestName=%s", __func__, name.c_str());
        logger.i("%s:RequestData=%s", __func__, JSONUtil::getStringForJSON(data.getJSONValue()).c_str());
        logger.i("%s:time=%llu", __func__, static_cast<unsigned long long>(time.time_since_epoch().count()));
        logger.i("%s:Cause=%s", __func__, JSONUtil::getStringForJSON(cause).c_str());
        traitkit::rejectInvalidDirective(*mInstance, name, "reason=ActionNotSupported,request=" + name, router,
                                         __func__);
    }

private:
    const MotionSensorCapabilityInstance* mInstance;
};

MotionSensorCapabilityInstance::Attributes defaultAttributes() {
    return MotionSensorCapability::State::Attribute::getAttributeArray(MotionSensorCapability::Property().getSupported());
}

}  // namespace

MotionSensorCapabilityInstance::MotionSensorCapabilityInstance(Leaf leaf, Device device, Action action,
                                                               const Attributes& attributes, bool proactivelyReported,
                                                               bool retrievable,
                                                               std::unique_ptr<MotionCapBkupRestore> backup,
                                                               bool restore, std::shared_ptr<Looper> looper)
        : CapabilityInstance(CLASS_NAME, labelOf(device), std::move(leaf), Capability::Name::MotionSensorCapability,
                             MotionSensorCapability::getSchema(), protocolOf(device), Capability::SOURCE_INTERNAL,
                             action, nullptr, std::move(backup), std::move(looper), device),
          mCapability(std::make_shared<MotionSensorCapability>(attributes, proactivelyReported, retrievable)) {
    // The backup object is this class's own, given to the base above.
    if (auto* motionBackup = static_cast<MotionCapBkupRestore*>(getBackupRestore())) {
        motionBackup->setCapability(mCapability);
    }
    if (restore) {
        setRestoreStatus(CapabilityInstance::restore());
    }
    setProperty(traitkit::asValue(mCapability->property.getJsonObject()));
    mRequestHandler = std::make_shared<RequestHandlerImpl>(this);
    setObjectInstance(traitkit::publishObject(*this, mRequestHandler, CLASS_NAME));
    // Published as restored; held as not detected until the device reports.
    mCapability->state = MotionSensorCapability::State(false);
    initialize();
}

MotionSensorCapabilityInstance::MotionSensorCapabilityInstance(Leaf leaf, Device device, Action action,
                                                               const Attributes& attributes, bool proactivelyReported,
                                                               bool retrievable, std::shared_ptr<Looper> looper)
        : MotionSensorCapabilityInstance(std::move(leaf), device, std::move(action), attributes, proactivelyReported,
                                         retrievable,
                                         std::make_unique<MotionCapBkupRestore>(protocolOf(device), labelOf(device)),
                                         false, std::move(looper)) {}

MotionSensorCapabilityInstance::MotionSensorCapabilityInstance(Leaf leaf, Device device, Action action,
                                                               std::shared_ptr<Looper> looper)
        : MotionSensorCapabilityInstance(std::move(leaf), device, std::move(action), defaultAttributes(),
                                         MotionSensorCapability::Property().getProactivelyReported(),
                                         MotionSensorCapability::Property().getRetrievable(),
                                         std::make_unique<MotionCapBkupRestore>(protocolOf(device), labelOf(device)),
                                         true, std::move(looper)) {}

MotionSensorCapabilityInstance::~MotionSensorCapabilityInstance() {
    // Before the capability data goes: the object is closed (no request is
    // handled any more) and the looper has let go of this instance.
    shutdown();
}

std::unique_ptr<ObjectDictionary> MotionSensorCapabilityInstance::getState() const {
    const auto& state = mCapability->state;
    auto document = std::make_unique<ObjectDictionary>();
    auto& allocator = document->getAllocator();
    JsonValue property(rapidjson::kObjectType);
    property.AddMember("namespace",
                       jsonString(Capability::toString(Capability::OrlinNameSpace::MOTION_SENSOR), allocator),
                       allocator);
    property.AddMember("name", jsonString(MotionSensorCapability::State::Attribute::kAttrMotionState.getAttr(), allocator),
                       allocator);
    property.AddMember("value", rapidjson::StringRef(state.detectionState ? DETECTED : NOT_DETECTED), allocator);
    property.AddMember("timeOfSample", jsonString(OrlinPropertySchema::getTimestamp(state.timeOfSample), allocator),
                       allocator);
    property.AddMember("uncertaintyInMilliseconds", 0, allocator);
    JsonValue properties(rapidjson::kArrayType);
    properties.PushBack(property, allocator);
    document->getJSONValue().AddMember("properties", properties, allocator);
    return document;
}

bool MotionSensorCapabilityInstance::updateState(const BaseState& state) {
    const auto* motion = dynamic_cast<const MotionSensorCapability::State*>(&state);
    if (motion == nullptr) {
        mLogger.e("%s:reason=StateOfAnotherType", __func__);
        return false;
    }
    const bool wasDetected = mCapability->state.detectionState;
    const bool detected = motion->detectionState;
    mCapability->state = *motion;
    const bool running = getHandler().hasMessages(kMsgDetectedTimeout);
    if (!wasDetected && !detected) {
        mLogger.i("%s:oldState=NOT_DETECTED,newState=NOT_DETECTED,timerStatus=%s", __func__,
                  running ? "Running,action=doNothing" : "notRunning,action=doNothing");
        return false;
    }
    if (!wasDetected) {
        mLogger.i("%s:oldState=NOT_DETECTED,newState=DETECTED,timerStatus=%s", __func__,
                  running ? "Running,action=notSendingDetectedToCloudAndRestartTimer"
                          : "notRunning,action=SendingDetectedToCloudAndStartTimer");
        restartTimer();
        return !running;
    }
    if (!detected) {
        // During a hold the change waits for its end.
        mLogger.i("%s:oldState=DETECTED,newState=NOT_DETECTED,timerStatus=%s", __func__,
                  running ? "Running,action=doNothing" : "notRunning,action=SendingNotDetectedToCloud");
        return !running;
    }
    mLogger.i("%s:oldState=DETECTED,newState=DETECTED,timerStatus=%s", __func__,
              running ? "Running,action=restartTimer" : "notRunning,action=restartTimer");
    restartTimer();
    return false;
}

void MotionSensorCapabilityInstance::decideDetectedTimeout() {
    mDetectedTimeout = DETECTED_TIMEOUT_MSECS;
    const std::string attributes = getAdditionalAttributes();
    JsonDocument parsed;
    std::string error;
    if (!parseJson(parsed, attributes, &error)) {
        mLogger.e("%s:event=parserError,reason=failedToParse,action=invalid,parseError=%s,source=%s", "restartTimer",
                  error.c_str(), attributes.c_str());
        return;
    }
    const auto legacy = Capability::AdditionalAttributes::LegacyIdentifier::fromJson(parsed);
    if (!legacy.isEmpty() && legacy.deviceType == TAMBER_DEVICE_TYPE) {
        mLogger.i("%s:SettingTimeoutTimeTo20sForTamberDevice", "restartTimer");
        mDetectedTimeout = TAMBER_DETECTED_TIMEOUT_MSECS;
    }
}

void MotionSensorCapabilityInstance::restartTimer() {
    auto& handler = getHandler();
    if (handler.hasMessages(kMsgDetectedTimeout)) {
        handler.removeMessages(kMsgDetectedTimeout);
    }
    if (mDetectedTimeout == INVALID_TIMEOUT_TIME) {
        decideDetectedTimeout();
    }
    if (!handler.sendEmptyMessageDelayed(kMsgDetectedTimeout, std::chrono::milliseconds(mDetectedTimeout))) {
        mLogger.e("%s:addDetectedTimeoutFailed:reason=UnableToScheduleDetectedTimeoutMessage", __func__);
    }
}

void MotionSensorCapabilityInstance::handleDetectedTimeout() {
    if (mDetectedTimeout != TAMBER_DETECTED_TIMEOUT_MSECS && mCapability->state.detectionState) {
        return;  // still detecting; a later NOT_DETECTED report is published at once
    }
    mCapability->state.detectionState = false;
    mLogger.i("%s:handleDetectedTimeout:state=NOT_DETECTED,action=PropagateToCloud", __func__);
    const std::shared_ptr<ObjectDictionary> state = getState();
    update(state, OrlinPropertySchema::getCause(OrlinPropertySchema::PHYSICAL_INTERACTION)->getJSONValue());
    // The stored row follows what was published, or a restart would bring
    // back a detection that has ended.
    onPostStateUpdate();
}

void MotionSensorCapabilityInstance::handleMessage(std::unique_ptr<Message> message) {
    if (!message) {
        return;
    }
    switch (message->what) {
        case kMsgStateUpdate: {
            const auto update = std::static_pointer_cast<StateUpdate>(message->payload);
            const MotionSensorCapability::State state =
                update && update->state ? *update->state : MotionSensorCapability::State();
            handleStateChangeDefault(state, update ? update->cause : nullptr);
            return;
        }
        case kMsgDetectedTimeout:
            handleDetectedTimeout();
            return;
        case kMsgClose: {
            const auto reason = std::static_pointer_cast<Capability::CloseReason>(message->payload);
            handleClose(reason ? *reason : Capability::CLOSE_REASON_UNSPECIFIED);
            return;
        }
        case kMsgInitialize: {
            const auto action = std::static_pointer_cast<ICapabilityAction>(message->payload);
            CapabilityInstance::handleMessage(std::move(message));
            if (const auto motion = std::dynamic_pointer_cast<IMotionSensorCapabilityAction>(action)) {
                mLogger.i("%s:registeringMotionSensor", __func__);
                motion->registerMotionSensorCapabilityCallback(this);
            }
            return;
        }
        default:
            CapabilityInstance::handleMessage(std::move(message));
            return;
    }
}

void MotionSensorCapabilityInstance::handleClose(const Capability::CloseReason& reason) {
    mCapability->state = MotionSensorCapability::State(false, CapTimePoint());
    CapabilityInstance::handleClose(reason);
}

void MotionSensorCapabilityInstance::onStateChange(const MotionSensorCapability::State& state,
                                                   std::shared_ptr<ObjectDictionary> cause) {
    auto update = std::make_shared<StateUpdate>();
    update->state = std::make_shared<MotionSensorCapability::State>(state);
    update->cause = std::move(cause);
    sendMessage(getHandler().obtainMessage(kMsgStateUpdate, std::move(update)));
}

void MotionSensorCapabilityInstance::onActionSuccess(std::shared_ptr<CapActionContext>,
                                                     const MotionSensorCapability::State&) {}

void MotionSensorCapabilityInstance::onActionFailure(std::shared_ptr<CapActionContext>,
                                                     const Capability::ErrorResponse::Value&) {}

}  // namespace smarthome
