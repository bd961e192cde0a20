#include "traitkit/AESCapabilityInstance.h"

#include <algorithm>

#include "CapabilityInstanceSupport.h"
#include "DeviceCapabilitySupport.h"
#include "hearthbase/JSONUtil.h"
#include "palloxbus/ObjectInstance.h"
#include "palloxbus/OutreachProtocol.h"
#include "traitkit/CapMetricsHelper.h"
#include "traitkit/OrlinPropertySchema.h"
#include "traitkit/PairableDevice.h"

namespace smarthome {

namespace {

using pallox::outreach::ObjectDictionary;
using traitkit::labelOf;
using traitkit::protocolOf;
using Instance = AESCapabilityInstance;
using State = AESCapability::State;
using Attribute = State::Attribute;
using Router = CapabilityInstance::Router;

constexpr char CLASS_NAME[] = "AESCapabilityInstance";
constexpr char DETECTION_MODES_KEY[] = "detectionModes";
constexpr char OVERALL_MODE_KEY[] = "overallMode";
constexpr char VERIFIED_KEY[] = "verified";
constexpr char VALUE_KEY[] = "value";
constexpr char DETECTED_TEXT[] = "DETECTED";
constexpr char METRIC_PREFIX[] = "Metric_AED_Num";
constexpr char METRIC_SOURCE[] = "CapabilityInstance";

struct FailureParams {
    std::shared_ptr<CapActionContext> context;
    Capability::ErrorResponse::Value error;
};

const JsonValue* member(const JsonValue& object, const char* key) {
    if (!object.IsObject()) {
        return nullptr;
    }
    const auto found = object.FindMember(key);
    return found == object.MemberEnd() ? nullptr : &found->value;
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names) {
        text += name + ",";
    }
    return text;
}

// One published entry of the sensor.
JsonValue entry(const std::string& name, JsonValue& value, const CapTimePoint& time, int64_t uncertainty,
                JsonAllocator& allocator) {
    JsonValue property(rapidjson::kObjectType);
    property.AddMember(
        "namespace", jsonString(Capability::toString(Capability::OrlinNameSpace::ACOUSTIC_EVENT_SENSOR), allocator),
        allocator);
    property.AddMember("name", jsonString(name, allocator), allocator);
    property.AddMember("value", value, allocator);
    property.AddMember("timeOfSample", jsonString(OrlinPropertySchema::getTimestamp(time), allocator), allocator);
    property.AddMember("uncertaintyInMilliseconds", JsonValue(static_cast<uint32_t>(uncertainty)), allocator);
    return property;
}

JsonValue overallModeEntry(const State& state, JsonAllocator& allocator) {
    JsonValue value = jsonString(AESUtility::toString(state.overallMode), allocator);
    return entry(Attribute::kOverallMode, value, state.timeOfSample, state.uncertaintyInMilliseconds, allocator);
}

JsonValue detectionModesEntry(const State& state, JsonAllocator& allocator) {
    JsonValue value(*state.detectionModes.toJsonObject(), allocator);
    return entry(Attribute::kDetectionModes, value, state.detectionModes.getTimeOfSample(),
                 state.uncertaintyInMilliseconds, allocator);
}

JsonValue detectionStateEntry(const AESEvent& event, const AESDetectionState& state, JsonAllocator& allocator) {
    JsonValue value(*state.toJsonObject(), allocator);
    return entry(event.stateAttribute, value, state.getTimeOfSample(), state.getUncertaintyInMilliseconds(),
                 allocator);
}

// Takes "SetMode" and "ReportState" to the instance's looper; refuses
// everything else.
class RequestHandlerImpl : public pallox::outreach::IRequestHandler {
public:
    explicit RequestHandlerImpl(Instance* instance) : mInstance(instance) {}

    void onRequest(const std::string& name, const ObjectDictionary& data, pallox::outreach::TimePoint time,
                   const JsonValue& cause, std::shared_ptr<pallox::outreach::IResponseRouter> router) override {
        const auto& logger = mInstance->getLogger();
        logger.i("%s:RequestName=%s", __func__, name.c_str());
        logger.i("%s:RequestData=%s", __func__, JSONUtil::getStringForJSON(data.getJSONValue()).c_str());
        logger.i("%s:Time=%llu", __func__, static_cast<unsigned long long>(time.time_since_epoch().count()));
        logger.i("%s:Cause=%s", __func__, JSONUtil::getStringForJSON(cause).c_str());
        if (name == AESCapability::kSetMode) {
            setMode(name, data.getJSONValue(), router);
            return;
        }
        if (name == AESCapability::kReportState) {
            post(std::make_shared<AESCapCtx>(nullptr, name, router), router);
            return;
        }
        reject(Capability::ErrorResponse::INVALID_DIRECTIVE, "reason=ActionNotSupported,request=" + name, router);
    }

private:
    void setMode(const std::string& name, const JsonValue& data, const Router& router) {
        auto request = Instance::parseSetMode(name, data, router);
        if (!request) {
            reject(Capability::ErrorResponse::INVALID_VALUE, "reason=ParameterMissing,request=" + name, router);
            mInstance->recordError("MetricInvalidAction_" + name);
            return;
        }
        post(std::move(request), router);
    }
    void post(std::shared_ptr<AESCapCtx> request, const Router& router) {
        mInstance->sendMessage(mInstance->getHandler().obtainMessage(CapabilityInstance::kMsgAction, std::move(request)),
                               router);
    }
    void reject(Capability::ErrorResponse::Value error, const std::string& message, const Router& router) const {
        if (!router) {
            mInstance->getLogger().w("%s:event=NullResponse", "onRequest");
            return;
        }
        router->reject(pallox::outreach::OutreachError(Capability::ErrorResponse::getErrorTypeString(error), message));
    }

    Instance* mInstance;
};

}  // namespace

IAESCapabilityCb::~IAESCapabilityCb() = default;

std::shared_ptr<AESCapCtx> AESCapabilityInstance::parseSetMode(const std::string& name, const JsonValue& data,
                                                               Router router) {
    auto payload = std::make_shared<JsonDocument>();
    payload->SetObject();
    auto& allocator = payload->GetAllocator();
    const JsonValue* modes = member(data, DETECTION_MODES_KEY);
    if (modes != nullptr && modes->IsNull()) {
        return nullptr;
    }
    if (modes != nullptr) {
        payload->AddMember(DETECTION_MODES_KEY, JsonValue(*modes, allocator), allocator);
    }
    const JsonValue* overall = member(data, OVERALL_MODE_KEY);
    if (overall != nullptr && overall->IsString()) {
        payload->AddMember(OVERALL_MODE_KEY, JsonValue(*overall, allocator), allocator);
    }
    return std::make_shared<AESCapCtx>(std::move(payload), name, std::move(router));
}

AESCapabilityInstance::AESCapabilityInstance(Leaf leaf, Device device, Action action, const Attributes& attributes,
                                             const AESConfig& configuration, bool proactivelyReported,
                                             bool retrievable, std::unique_ptr<AESCapBkupRestore> backup,
                                             bool restore, std::shared_ptr<Looper> looper)
        : CapabilityInstance(CLASS_NAME, labelOf(device), std::move(leaf),
                             Capability::Name::AcousticEventSensorCapability, AESCapability::getSchema(),
                             protocolOf(device), Capability::SOURCE_INTERNAL, action, nullptr, std::move(backup),
                             std::move(looper)),
          mCapability(std::make_shared<AESCapability>(attributes, configuration, proactivelyReported, retrievable)) {
    auto* aesBackup = static_cast<AESCapBkupRestore*>(getBackupRestore());
    if (aesBackup != nullptr) {
        aesBackup->setCapability(mCapability);
    }
    if (restore) {
        setRestoreStatus(CapabilityInstance::restore());
        mLogger.d("%s:capabilityProperty: %s", CLASS_NAME, mCapability->property.toString().c_str());
        reconcileRestoredAttributes(attributes);
    }
    publishModes();
    setProperty(traitkit::asValue(mCapability->property.getJsonObject()));
    if (!getLeaf()) {
        mLogger.w("%s:event=NullLeaf", CLASS_NAME);
    } else {
        mRequestHandler = std::make_shared<RequestHandlerImpl>(this);
        auto object = createObject();
        if (!object) {
            mLogger.e("%s:reason=ErrorCreatingObjectInstance", CLASS_NAME);
        }
        setObjectInstance(std::move(object));
    }
    initialize();
    sendMessage(getHandler().obtainMessage(kMsgRegisterEventStoreCallback));
}

AESCapabilityInstance::AESCapabilityInstance(Leaf leaf, Device device, Action action, const Attributes& attributes,
                                             const AESConfig& configuration, bool proactivelyReported,
                                             bool retrievable, std::shared_ptr<Looper> looper)
        : AESCapabilityInstance(std::move(leaf), device, std::move(action), attributes, configuration,
                                proactivelyReported, retrievable,
                                std::make_unique<AESCapBkupRestore>(protocolOf(device), labelOf(device)), false,
                                std::move(looper)) {}

AESCapabilityInstance::AESCapabilityInstance(Leaf leaf, Device device, Action action, const Attributes& attributes,
                                             const AESConfig& configuration, std::shared_ptr<Looper> looper)
        : AESCapabilityInstance(std::move(leaf), device, std::move(action), attributes, configuration,
                                AESCapability::Property().getCommonProperties()->getProactivelyReported(),
                                AESCapability::Property().getCommonProperties()->getRetrievable(),
                                std::make_unique<AESCapBkupRestore>(protocolOf(device), labelOf(device)), true,
                                std::move(looper)) {}

AESCapabilityInstance::~AESCapabilityInstance() {
    // Before the capability data goes: the object is closed (no request is
    // handled any more) and the looper has let go of this instance.
    shutdown();
}

void AESCapabilityInstance::reconcileRestoredAttributes(const Attributes& attributes) {
    const auto names = Attribute::getStringArray(attributes);
    auto* backup = static_cast<AESCapBkupRestore*>(getBackupRestore());
    const auto stored = backup != nullptr ? backup->getBackedUpSupportedAttributes() : std::vector<std::string>{};
    mLogger.d("%s:newlySupportedAttributes: %s", CLASS_NAME, joined(names).c_str());
    mLogger.d("%s:backedUpAttributes: %s", CLASS_NAME, joined(stored).c_str());
    if (names.empty() || names == stored) {
        mLogger.i("%s:changed=false", CLASS_NAME);
        setCapPropsChanged(false);
        return;
    }
    mCapability->property.getCommonProperties()->setSupported(names);
    if (backup != nullptr) {
        backup->backupProperty();
    }
    mLogger.i("%s:changed=true", CLASS_NAME);
    setCapPropsChanged(true);
}

std::shared_ptr<pallox::outreach::ObjectInstance> AESCapabilityInstance::createObject() {
    return getLeaf()->createObjectInstance(getSchema().getSOS(), getProperties(), *getState(),
                                           std::chrono::steady_clock::now(), pallox::outreach::Cause::NO_CAUSE,
                                           mRequestHandler);
}

void AESCapabilityInstance::publishModes() {
    const State& state = mCapability->state;
    std::lock_guard<std::mutex> lock(mModesMutex);
    mOverallEnabled = state.overallMode == AESUtility::ENABLED;
    mModes.clear();
    for (const auto& mode : state.detectionModes.getDetectionModes()) {
        mModes.emplace(mode.first, ModeCopy{mode.second->getOverallMode() == AESUtility::ENABLED,
                                            mode.second->getCloudVerificationMode() == AESUtility::ENABLED});
    }
}

std::unique_ptr<ObjectDictionary> AESCapabilityInstance::getState() const {
    const State& state = mCapability->state;
    auto document = std::make_unique<ObjectDictionary>();
    auto& allocator = document->getAllocator();
    JsonValue properties(rapidjson::kArrayType);
    properties.PushBack(overallModeEntry(state, allocator), allocator);
    properties.PushBack(detectionModesEntry(state, allocator), allocator);
    for (const auto& detection : state.detectionStates.getDetectionStates()) {
        if (detection.second) {
            properties.PushBack(detectionStateEntry(detection.first, *detection.second, allocator), allocator);
        }
    }
    document->getJSONValue().AddMember("properties", properties, allocator);
    return document;
}

std::shared_ptr<ObjectDictionary> AESCapabilityInstance::getDetectionStateObjectDictionary(const AESEvent& event) const {
    auto dictionary = std::make_shared<ObjectDictionary>();
    const auto& states = mCapability->state.detectionStates.getDetectionStates();
    const auto found = states.find(event);
    if (found == states.end() || !found->second) {
        return dictionary;
    }
    JsonValue value = detectionStateEntry(event, *found->second, dictionary->getAllocator());
    dictionary->getJSONValue().Swap(value);
    return dictionary;
}

std::shared_ptr<ObjectDictionary> AESCapabilityInstance::updateAndGetState(const JsonValue& report) {
    auto result = std::make_shared<ObjectDictionary>();
    auto& allocator = result->getAllocator();
    JsonValue properties(rapidjson::kArrayType);
    State& state = mCapability->state;
    const JsonValue* verifiedMember = member(report, VERIFIED_KEY);
    const bool verified = verifiedMember != nullptr && verifiedMember->IsTrue();
    if (member(report, OVERALL_MODE_KEY) != nullptr && state.setOverallMode(report)) {
        properties.PushBack(overallModeEntry(state, allocator), allocator);
    }
    const JsonValue* modes = member(report, DETECTION_MODES_KEY);
    if (modes != nullptr && state.detectionModes.setDetectionMode(*modes)) {
        properties.PushBack(detectionModesEntry(state, allocator), allocator);
    }
    for (const auto& event : AESEventStore::getInstance().getSupportedEvents()) {
        const JsonValue* detection = member(report, event.stateAttribute.c_str());
        if (detection == nullptr || !state.detectionStates.updateDetectionState(event, *detection, verified)) {
            continue;
        }
        const auto published = getDetectionStateObjectDictionary(event);
        properties.PushBack(JsonValue(published->getJSONValue(), allocator), allocator);
        const JsonValue* value = member(*detection, VALUE_KEY);
        updateMetricsCount(event, value != nullptr && value->IsString() ? value->GetString() : "");
    }
    publishModes();
    if (properties.Empty()) {
        mLogger.i("%s:NoStateUpdate", __func__);
        return nullptr;
    }
    result->getJSONValue().AddMember("properties", properties, allocator);
    return result;
}

void AESCapabilityInstance::handleStateUpdate(const JsonValue& report) {
    const auto changed = updateAndGetState(report);
    if (!changed) {
        mLogger.i("%s:DropUpdateEvent", __func__);
        return;
    }
    mLogger.d("%s:UpdatedState=%s", __func__, mCapability->state.toString().c_str());
    update(changed, OrlinPropertySchema::getCause(OrlinPropertySchema::PHYSICAL_INTERACTION)->getJSONValue());
    onPostStateUpdate();
}

void AESCapabilityInstance::handleSupportedEventsChanged() {
    auto& store = AESEventStore::getInstance();
    const Attributes attributes = Attribute::getAttributeList(store.getSupportedAttributes());
    const auto names = Attribute::getStringArray(attributes);
    const auto common = mCapability->property.getCommonProperties();
    if (!common) {
        mLogger.w("%s:reason=NullCommonProps,action=DropEvent", __func__);
        return;
    }
    const auto oldNames = common->getSupported();
    const auto oldConfiguration = common->getConfiguration();
    const AESConfig configuration = store.getConfiguration();
    if (names == oldNames) {
        if (configuration.compare(oldConfiguration)) {
            mLogger.i("%s:changed=false,reason=NoChange", __func__);
            return;
        }
        mLogger.i("%s:changed=true,reason=ConfigurationChanged", __func__);
        if (oldConfiguration) {
            mLogger.d("%s:oldConfig: %s", __func__, JSONUtil::getStringForJSON(*oldConfiguration).c_str());
        }
        mLogger.d("%s:newConfig: %s", __func__, JSONUtil::getStringForJSON(*configuration.getJsonObject()).c_str());
    } else {
        mLogger.i("%s:changed=true,reason=CommonPropsChanged", __func__);
        mLogger.d("%s:oldProps: %s", __func__, joined(oldNames).c_str());
        mLogger.d("%s:newProps: %s", __func__, joined(names).c_str());
    }
    initializeMetrics(attributes);
    common->setSupported(names);
    JsonAllocator allocator;
    common->setConfiguration(std::make_shared<JsonValue>(*configuration.getJsonObject(), allocator));
    setProperty(traitkit::asValue(mCapability->property.getJsonObject()));
    mCapability->state.updateSupportedEvents(store.getSupportedEvents());
    publishModes();
    if (auto* backup = getBackupRestore()) {
        backup->backupProperty();
    }
    setCapPropsChanged(true);
    if (!getLeaf() || !getObjectInstance()) {
        mLogger.w("%s:event=NullLeaf", __func__);
        return;
    }
    auto object = createObject();
    if (!object) {
        mLogger.e("%s:reason=ErrorCreatingObjectInstance", __func__);
    }
    swapObjectInstance(std::move(object));
}

void AESCapabilityInstance::initializeMetrics(const Attributes& attributes) {
    for (const auto& event : AESEventStore::getInstance().getSupportedEvents(Attribute::getAttributeStringValues(attributes))) {
        mEventDetectedCounts[event] = 0;
    }
    scheduleLogMetricsMessage();
}

void AESCapabilityInstance::scheduleLogMetricsMessage() {
    getHandler().sendMessageDelayed(getHandler().obtainMessage(kMsgLogMetrics),
                                    std::chrono::milliseconds(kLogMetricsIntervalMsecs));
}

void AESCapabilityInstance::updateMetricsCount(const AESEvent& event, const std::string& detection) {
    if (detection != DETECTED_TEXT) {
        ++mNotDetectedCount;
        return;
    }
    ++mDetectedCount;
    const auto found = mEventDetectedCounts.find(event);
    if (found != mEventDetectedCounts.end()) {
        ++found->second;
    }
}

void AESCapabilityInstance::logAcousticEventSensorMetrics() {
    CapMetricsHelper::Dimensions dimensions;
    for (auto& count : mEventDetectedCounts) {
        dimensions[count.first.key] = std::to_string(count.second);
        count.second = 0;
    }
    CapMetricsHelper::recordCounter(std::string(METRIC_PREFIX) + "_DETECTED", mDetectedCount, METRIC_SOURCE,
                                    dimensions);
    mDetectedCount = 0;
    CapMetricsHelper::recordCounter(std::string(METRIC_PREFIX) + "_NOT_DETECTED", mNotDetectedCount, METRIC_SOURCE);
    mNotDetectedCount = 0;
}

void AESCapabilityInstance::handleAction(const std::shared_ptr<AESCapCtx>& request) {
    if (!request) {
        return;
    }
    const auto context = createActionContext(request->actionName);
    const auto palloxContext =
        std::make_shared<PalloxActionContext>(context->getToken(), request->actionName, request->responseRouter);
    addToPending(context, palloxContext);
    const auto action = std::dynamic_pointer_cast<IAESCapabilityAction>(getCapAction());
    bool accepted = false;
    if (request->actionName == AESCapability::kSetMode) {
        accepted = action && action->setMode(context, request->payload);
    } else if (request->actionName == AESCapability::kReportState) {
        accepted = action && action->reportState(context);
    } else {
        mLogger.w("%s:event=InconsistentState,type=MSG_ACTION,action=%s", "handleMessage", request->actionName.c_str());
    }
    handleActionStatusDefault(context, palloxContext, accepted);
}

void AESCapabilityInstance::handleMessage(std::unique_ptr<Message> message) {
    if (!message) {
        return;
    }
    switch (message->what) {
        case kMsgAction:
            mLogger.i("%s:msg=kMsgAction", __func__);
            handleAction(std::static_pointer_cast<AESCapCtx>(message->payload));
            return;
        case kMsgStateUpdate: {
            mLogger.i("%s:msg=kMsgStateUpdate", __func__);
            const auto report = std::static_pointer_cast<JsonDocument>(message->payload);
            if (!report) {
                mLogger.w("%s:event=NullStateUpdate", __func__);
                return;
            }
            handleStateUpdate(*report);
            return;
        }
        case kMsgClose: {
            mLogger.i("%s:msg=kMsgClose", __func__);
            const auto reason = std::static_pointer_cast<Capability::CloseReason>(message->payload);
            handleClose(reason ? *reason : Capability::CLOSE_REASON_UNSPECIFIED);
            return;
        }
        case kMsgInitialize: {
            mLogger.i("%s:msg=kMsgInitialize", __func__);
            const auto action = std::static_pointer_cast<ICapabilityAction>(message->payload);
            CapabilityInstance::handleMessage(std::move(message));
            if (const auto aes = std::dynamic_pointer_cast<IAESCapabilityAction>(action)) {
                aes->registerAcousticEventSensorCapabilityCallback(*this);
            }
            return;
        }
        case kMsgActionSuccess: {
            mLogger.i("%s:msg=kMsgActionSuccess", __func__);
            onActionSuccessHelper(std::static_pointer_cast<CapActionContext>(message->payload), BaseState());
            return;
        }
        case kMsgActionFailure: {
            mLogger.i("%s:msg=kMsgActionFailure", __func__);
            const auto failure = std::static_pointer_cast<FailureParams>(message->payload);
            if (failure) {
                onActionFailureHelper(failure->context, failure->error);
            }
            return;
        }
        case kMsgLogMetrics:
            mLogger.i("%s:msg=kMsgLogMetrics", __func__);
            logAcousticEventSensorMetrics();
            scheduleLogMetricsMessage();
            return;
        case kMsgRegisterEventStoreCallback:
            // Sent by the constructor: the loop may take it before the
            // shared pointer that owns the instance has been made, when
            // there is no weak pointer to register yet. It waits its turn
            // again until there is.
            if (weak_from_this().expired()) {
                sendMessage(getHandler().obtainMessage(kMsgRegisterEventStoreCallback));
                return;
            }
            AESEventStore::getInstance().registerCallback(getInstanceId(), weak_from_this());
            return;
        case kMsgSupportedEventsChanged:
            handleSupportedEventsChanged();
            return;
        default:
            CapabilityInstance::handleMessage(std::move(message));
            return;
    }
}

void AESCapabilityInstance::handleClose(const Capability::CloseReason& reason) { CapabilityInstance::handleClose(reason); }

void AESCapabilityInstance::onStateChange(const JsonValue& report) {
    auto copy = std::make_shared<JsonDocument>();
    copy->CopyFrom(report, copy->GetAllocator());
    if (!copy->IsObject()) {
        copy->SetObject();
    }
    sendMessage(getHandler().obtainMessage(kMsgStateUpdate, std::move(copy)));
}

void AESCapabilityInstance::onActionSuccess(std::shared_ptr<CapActionContext> context) {
    if (!context) {
        mLogger.e("event=NullCapActionContext,action=DropResponse");
        return;
    }
    sendMessage(getHandler().obtainMessage(kMsgActionSuccess, std::move(context)));
}

void AESCapabilityInstance::onActionFailure(std::shared_ptr<CapActionContext> context,
                                            const Capability::ErrorResponse::Value& error) {
    if (!context) {
        mLogger.e("event=NullCapActionContext,action=DropResponse");
        return;
    }
    sendMessage(getHandler().obtainMessage(kMsgActionFailure,
                                           std::make_shared<FailureParams>(FailureParams{std::move(context), error})));
}

bool AESCapabilityInstance::isOverallModeEnabled() const {
    std::lock_guard<std::mutex> lock(mModesMutex);
    return mOverallEnabled;
}

bool AESCapabilityInstance::getDetectionMode(const AESEvent& event, const AESUtility::ModeType& modeType) const {
    std::lock_guard<std::mutex> lock(mModesMutex);
    const auto found = mModes.find(event);
    if (found == mModes.end()) {
        return false;
    }
    switch (modeType) {
        case AESUtility::OVERALL_MODE:
            return found->second.overall;
        case AESUtility::CLOUD_VERIFICATION_MODE:
            return found->second.cloudVerification;
    }
    return false;
}

void AESCapabilityInstance::onAESEventsUpdate(const AESEventSet& supportedEvents) {
    mLogger.d("%s:supportedEvents=%s", __func__, AESEventStore::toString(supportedEvents).c_str());
    if (!sendMessage(getHandler().obtainMessage(kMsgSupportedEventsChanged))) {
        mLogger.e("%s:UnableToSendMessage, message=kMsgSupportedEventsChanged", __func__);
    }
}

}  // namespace smarthome
