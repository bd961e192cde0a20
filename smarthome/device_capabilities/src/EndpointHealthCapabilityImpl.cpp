#include "traitkit/EndpointHealthCapabilityImpl.h"

#include "EndpointHealthSupport.h"
#include "hearthbase/JSONUtil.h"
#include "traitkit/OrlinPropertySchema.h"

namespace smarthome {

namespace {

namespace bus = pallox::outreach;
using Name = Capability::Name;
using endpointhealth::HandlerGate;

constexpr char METADATA_KEY[] = "metadata";
constexpr char PROPERTIES_KEY[] = "properties";
constexpr char RETRIEVABLE_KEY[] = "retrievable";
constexpr char REPORTED_KEY[] = "proactivelyReported";
constexpr char NAMESPACE_KEY[] = "namespace";
constexpr char NOT_AN_OBJECT_REASON[] = "valueNotAnObject";
constexpr char NOT_A_BOOL_REASON[] = "valueNotABool";
constexpr char NOT_A_STRING[] = "%s:event=parserError,reason=valueNotAString,action=invalid,key=%s";
constexpr char ATTRIBUTE_WORD[] = "BatteryStateAttribute";

struct CapabilityKinds {
    bool conn = false;
    bool reachable = false;
    bool heartbeat = false;
    bool battery = false;
};

CapabilityKinds kindsOf(const PairableDevice::Capabilities& capabilities) {
    CapabilityKinds kinds;
    for (const auto& capability : capabilities) {
        if (!capability) {
            continue;
        }
        switch (capability->getName()) {
            case Name::ConnCapability: kinds.conn = true; break;
            case Name::ReachableConnCapability: kinds.reachable = true; break;
            case Name::HeartbeatConnCapability: kinds.heartbeat = true; break;
            case Name::BatteryStateCapability: kinds.battery = true; break;
            default: break;
        }
    }
    return kinds;
}

EndpointHealthCapabilityImpl::ConnectivityAttribute connectivityOf(const CapabilityKinds& kinds) {
    EndpointHealthCapabilityImpl::ConnectivityAttribute attribute;
    attribute.isRetrievable = kinds.conn && kinds.reachable;
    attribute.isProactivelyReported = attribute.isRetrievable || kinds.heartbeat;
    return attribute;
}

const JsonValue* member(const JsonValue& object, const char* key) {
    if (!object.IsObject()) {
        return nullptr;
    }
    const auto found = object.FindMember(key);
    return found == object.MemberEnd() ? nullptr : &found->value;
}

const char* flagText(bool flag) {
    return flag ? "true" : "false";
}

EndpointHealth::Connectivity connectivitySample(const EndpointHealthCapabilityImpl::ConnectivityAttribute& attribute,
                                                bool ok) {
    return EndpointHealth::Connectivity(attribute.isRetrievable, attribute.isProactivelyReported,
                                        ok ? EndpointHealth::ConnectivityValue::OK
                                           : EndpointHealth::ConnectivityValue::UNREACHABLE);
}

// Reads the battery flags, logging the first fault the way the device's
// properties are judged everywhere.
std::optional<std::pair<bool, bool>> batteryFlags(const JsonValue& properties, const CapSmartHomeLogger* logger) {
    const auto fault = [logger](const char* reason, const char* key) -> std::optional<std::pair<bool, bool>> {
        if (logger != nullptr) {
            logger->e("%s:event=parserError,reason=%s,action=invalid,key=%s", ATTRIBUTE_WORD, reason, key);
            logger->e("%s:event=JSONExceptionInRetrievingCapProps,action=UseDefault", ATTRIBUTE_WORD);
        }
        return std::nullopt;
    };
    const JsonValue* metadata = member(properties, METADATA_KEY);
    if (metadata == nullptr || !metadata->IsObject()) {
        return fault(NOT_AN_OBJECT_REASON, METADATA_KEY);
    }
    const JsonValue* inner = member(*metadata, PROPERTIES_KEY);
    if (inner == nullptr || !inner->IsObject()) {
        return fault(NOT_AN_OBJECT_REASON, PROPERTIES_KEY);
    }
    const JsonValue* retrievable = member(*inner, RETRIEVABLE_KEY);
    if (retrievable == nullptr || !retrievable->IsBool()) {
        return fault(NOT_A_BOOL_REASON, RETRIEVABLE_KEY);
    }
    const JsonValue* reported = member(*inner, REPORTED_KEY);
    if (reported == nullptr || !reported->IsBool()) {
        return fault(NOT_A_BOOL_REASON, REPORTED_KEY);
    }
    return std::make_pair(retrievable->GetBool(), reported->GetBool());
}

}  // namespace

// The attributes.

EndpointHealthCapabilityImpl::BatteryStateAttribute::BatteryStateAttribute(const Capabilities& capabilities,
                                                                           const ContainerPtr& subscription,
                                                                           std::shared_ptr<HandlerGate> gate)
        : mGate(std::move(gate)) {
    for (const auto& capability : capabilities) {
        if (!capability || capability->getName() != Name::BatteryStateCapability) {
            continue;
        }
        mLogger.d("%s:batteryStateProperties=%s", ATTRIBUTE_WORD,
                  JSONUtil::getStringForJSON(capability->getProperties()).c_str());
        if (const auto flags = batteryFlags(capability->getProperties(), &mLogger)) {
            isRetrievable = flags->first;
            isProactivelyReported = flags->second;
        }
        break;
    }
    if (subscription) {
        init(subscription);
    }
}

void EndpointHealthCapabilityImpl::BatteryStateAttribute::init(const ContainerPtr& subscription) {
    mSubscription = subscription;
    capability = getCapability(Capability::toNameSpace(Name::BatteryStateCapability), subscription);
    if (!capability) {
        mLogger.w("%s:event=BatteryStateCapNotReady", "init");
        return;
    }
    auto listener = std::make_shared<IUpdateListenerImplForCap>(mGate);
    mListeners.push_back(listener);
    capability->addUpdateListener(listener);
}

void EndpointHealthCapabilityImpl::IUpdateListenerImplForCap::onUpdate(const bus::ObjectDictionary& state,
                                                                       bus::TimePoint /*time*/,
                                                                       const JsonValue& /*cause*/) {
    auto copy = std::make_shared<bus::ObjectDictionary>();
    copy->getJSONValue().CopyFrom(state.getJSONValue(), copy->getAllocator());
    if (!mGate->send(HandlerGate::message(kMsgBatteryUpdate, copy))) {
        mLogger.e("%s:FailedToUpdateState", __func__);
    }
}

// The action.

EndpointHealthCapabilityImpl::EndpointHealthCapabilityImpl(PairableDevice& /*device*/,
                                                           const std::shared_ptr<Looper>& looper,
                                                           std::shared_ptr<bus::api::ILeaf> leaf)
        : mLogger(endpointhealth::kLogTag),
          mHandler(looper, [this](std::unique_ptr<Message> message) { handlerCb(std::move(message)); }),
          mGate(std::make_shared<HandlerGate>(mHandler)),
          mLeaf(std::move(leaf)),
          mHealth(false, false, EndpointHealth::ConnectivityValue::UNREACHABLE),
          mContainerSubscriptions(std::make_shared<bus::api::ContainerSubscriptions>(
              mLeaf, std::weak_ptr<bus::api::IContainerSubscriptionsListener>())) {}

EndpointHealthCapabilityImpl::~EndpointHealthCapabilityImpl() {
    // Bus threads stop reaching the handler, then what is queued goes; a
    // callback running elsewhere finishes before the members do.
    mGate->close();
    const auto looper = mHandler.getLooper();
    mHandler.removeCallbacksAndMessages();
    if (looper && !looper->isLoopThread()) {
        looper->flush();
    }
}

std::vector<std::string> EndpointHealthCapabilityImpl::getHealthAttributes(const Capabilities& capabilities) {
    const CapabilityKinds kinds = kindsOf(capabilities);
    std::vector<std::string> names;
    if (kinds.conn && (kinds.reachable || kinds.heartbeat)) {
        names.emplace_back(EndpointHealth::kConnectivityName);
    }
    if (kinds.battery) {
        names.emplace_back(EndpointHealth::kBatteryStateName);
    }
    return names;
}

bool EndpointHealthCapabilityImpl::isHealthSupported(const Capabilities& capabilities) {
    return !getHealthAttributes(capabilities).empty();
}

void EndpointHealthCapabilityImpl::init(PairableDevice& device, bool restore) {
    const auto& capabilities = device.getCapabilities();
    const auto names = getHealthAttributes(capabilities);
    bool retrievable = true;
    bool reported = true;
    for (const auto& name : names) {
        if (name == EndpointHealth::kConnectivityName) {
            mLogger.d("%s:connectivitySupported", __func__);
            mConnectivityAttribute = std::make_shared<ConnectivityAttribute>(connectivityOf(kindsOf(capabilities)));
            retrievable = retrievable && mConnectivityAttribute->isRetrievable;
            reported = reported && mConnectivityAttribute->isProactivelyReported;
        } else if (name == EndpointHealth::kBatteryStateName) {
            mLogger.d("%s:BatteryStateSupported", __func__);
            mBatteryStateAttribute = std::make_shared<BatteryStateAttribute>(capabilities, nullptr, mGate);
            retrievable = retrievable && mBatteryStateAttribute->isRetrievable;
            reported = reported && mBatteryStateAttribute->isProactivelyReported;
        }
    }
    mLogger.i("%s:event=creatingEndpointHealthCI, isRetrievable=%s", __func__, flagText(retrievable));
    mEndpointHealthCI = std::make_shared<EndpointHealthCapabilityInstance>(
        mLeaf, shared_from_this(), device.getLabel(), device.getProtocol(), mHandler.getLooper(), names,
        reported ? Reporting::PROACTIVELY_REPORTED : Reporting::NOT_PROACTIVELY_REPORTED,
        retrievable ? Retrievability::RETRIEVABLE : Retrievability::NOT_RETRIEVABLE,
        restore ? RestoreState::RESTORE : RestoreState::DO_NOT_RESTORE);
    mHealth = EndpointHealth(retrievable, reported, EndpointHealth::ConnectivityValue::OK);
    mLogger.i("%s:event=EPHImplCreated", __func__);
}

void EndpointHealthCapabilityImpl::deinit() {
    mEndpointHealthCI.reset();
}

void EndpointHealthCapabilityImpl::initContainerSubscription(const ContainerPtr& subscription) {
    // On the handler's thread, where sessions read the battery object.
    const std::weak_ptr<EndpointHealthCapabilityImpl> self = weak_from_this();
    mHandler.post([self, subscription] {
        const auto owner = self.lock();
        if (owner && owner->mBatteryStateAttribute) {
            owner->mBatteryStateAttribute->init(subscription);
        }
    });
}

bool EndpointHealthCapabilityImpl::post(std::unique_ptr<Message> message) {
    return mGate->send(std::move(message));
}

bool EndpointHealthCapabilityImpl::reportState(std::shared_ptr<CapActionContext> context) {
    mLogger.i("%s:reportState", __func__);
    if (!post(HandlerGate::message(kMsgReportStateRequest, std::move(context)))) {
        mLogger.e("%s:FailedToSendMessageToHandler", __func__);
        return false;
    }
    return true;
}

void EndpointHealthCapabilityImpl::invalidateAction(std::shared_ptr<CapActionContext> context,
                                                    const Capability::InvalidateActionReason& reason) {
    mLogger.i("%s:invalidateAction: reason=%s", __func__, Capability::toString(reason).c_str());
    if (!post(HandlerGate::message(kMsgInvalidate, std::move(context)))) {
        mLogger.e("%s:FailedSendMessageToHandler", __func__);
    }
}

bool EndpointHealthCapabilityImpl::notifyConnectivityChange(std::shared_ptr<CapActionContext> context,
                                                            bool connected) {
    mLogger.i("%s:notifyConnectivityChange", __func__);
    if (!context) {
        mLogger.w("%s:reason=ctxNull", __func__);
        return false;
    }
    auto change = std::make_shared<std::pair<std::shared_ptr<CapActionContext>, bool>>(context, connected);
    if (!post(HandlerGate::message(kMsgConnectivityChange, change))) {
        mLogger.e("%s:FailedSendMessageToHandler", __func__);
        return false;
    }
    context->ack(true, Capability::ACK_SRC_LOCAL);
    return true;
}

void EndpointHealthCapabilityImpl::registerCapabilityCallback(std::weak_ptr<Callback> callback) {
    const std::weak_ptr<EndpointHealthCapabilityImpl> self = weak_from_this();
    mHandler.post([self, callback] {
        if (const auto owner = self.lock()) {
            owner->mCapabilityCallback = callback;
            owner->mLogger.i("%s:event=registerEndpointHealthCapabilityCallback", "registerCapabilityCallback");
        }
    });
}

EndpointHealthCapabilityImpl::ProxyPtr EndpointHealthCapabilityImpl::getCapability(const std::string& nameSpace,
                                                                                   const ContainerPtr& subscription) {
    const CapSmartHomeLogger logger(endpointhealth::kLogTag);
    if (!subscription) {
        logger.e("%s:getCapabilityFailed:reason=containerSubEmpty", __func__);
        return nullptr;
    }
    const auto proxies = subscription->getCapabilities();
    if (proxies.empty()) {
        logger.e("%s:getCapabilityFailed:reason=NoCapabilitiesFound", __func__);
    }
    for (const auto& proxy : proxies) {
        const std::string found = getNamespace(proxy);
        logger.d("%s:cap=%s", __func__, found.c_str());
        if (found == nameSpace) {
            return proxy;
        }
    }
    return nullptr;
}

std::string EndpointHealthCapabilityImpl::getNamespace(const ProxyPtr& proxy) {
    const CapSmartHomeLogger logger(endpointhealth::kLogTag);
    if (!proxy) {
        logger.e("%s:getNamespaceFailed:reason=NullCapabilityPassed", __func__);
        return std::string();
    }
    const JsonValue* nameSpace = member(proxy->getProperties(), NAMESPACE_KEY);
    if (nameSpace == nullptr || !nameSpace->IsString()) {
        logger.e(NOT_A_STRING, __func__, NAMESPACE_KEY);
        return std::string();
    }
    return std::string(nameSpace->GetString(), nameSpace->GetStringLength());
}

std::optional<EndpointHealth::BatteryStateValue> EndpointHealthCapabilityImpl::readBatteryState(
    const std::string& text) {
    const auto dictionary = bus::ObjectDictionary::fromSource(text, nullptr);
    if (!dictionary) {
        return std::nullopt;
    }
    const auto state = OrlinPropertySchema::getStateFromProperties(dictionary->getJSONValue());
    const JsonValue* battery = member(*state, EndpointHealth::kBatteryStateName);
    if (battery == nullptr || !battery->IsString()) {
        return std::nullopt;
    }
    return std::string(battery->GetString(), battery->GetStringLength()) == "OK"
               ? EndpointHealth::BatteryStateValue::OK
               : EndpointHealth::BatteryStateValue::LOW;
}

std::optional<std::pair<bool, bool>> EndpointHealthCapabilityImpl::readBatteryMetadata(const JsonValue& properties) {
    return batteryFlags(properties, nullptr);
}

// The handler's thread.

void EndpointHealthCapabilityImpl::handlerCb(std::unique_ptr<Message> message) {
    const int what = message->what;
    if (what < kMsgInvalidate || what > kMsgReportStateResponse) {
        mLogger.w("%s:event=UnknownMessage,action=Drop", __func__);
        return;
    }
    if (!message->payload) {
        mLogger.e("%s:reason=ctxIsNull", __func__);
        return;
    }
    switch (what) {
        case kMsgInvalidate: {
            const auto context = std::static_pointer_cast<CapActionContext>(message->payload);
            const auto found = mReportStateSessions.find(context);
            if (found != mReportStateSessions.end()) {
                found->second->release();
                mReportStateSessions.erase(found);
            }
            return;
        }
        case kMsgBatteryUpdate: {
            const auto state = std::static_pointer_cast<bus::ObjectDictionary>(message->payload);
            handleBatteryStateUpdate(nullptr, JSONUtil::getStringForJSON(state->getJSONValue()));
            return;
        }
        case kMsgConnectivityChange: {
            const auto change =
                std::static_pointer_cast<std::pair<std::shared_ptr<CapActionContext>, bool>>(message->payload);
            handleConnectivityStateUpdate(change->first, change->second);
            sendActionSuccessResponse(change->first, mHealth);
            return;
        }
        case kMsgReportStateRequest:
            handleReportStateRequest(std::static_pointer_cast<CapActionContext>(message->payload));
            return;
        default:
            handleReportStateResponse(std::static_pointer_cast<CapActionContext>(message->payload));
            return;
    }
}

bool EndpointHealthCapabilityImpl::handleConnectivityStateUpdate(const std::shared_ptr<CapActionContext>& /*context*/,
                                                                 bool ok) {
    mLogger.d("%s:gotConnectivityUpdateState=%s", __func__, ok ? "OK" : "UNREACHABLE");
    if (mConnectivityAttribute) {
        mHealth.connectivity = connectivitySample(*mConnectivityAttribute, ok);
    }
    return true;
}

bool EndpointHealthCapabilityImpl::handleBatteryStateUpdate(const std::shared_ptr<CapActionContext>& /*context*/,
                                                            const std::string& text) {
    mLogger.d("%s:gotBatteryUpdateState=%s", __func__, text.c_str());
    const auto value = readBatteryState(text);
    if (!value) {
        mLogger.e(NOT_A_STRING, __func__, EndpointHealth::kBatteryStateName);
        return false;
    }
    mHealth.batteryState = EndpointHealth::BatteryState(*value);
    return true;
}

void EndpointHealthCapabilityImpl::sendActionSuccessResponse(const std::shared_ptr<CapActionContext>& context,
                                                             const EndpointHealth& health) {
    const auto callback = mCapabilityCallback.lock();
    if (!callback) {
        mLogger.e("%s:endpointHealthCapCallback=nullptr", __func__);
        return;
    }
    if (!context) {
        mLogger.w("%s:ctx=nullptr", __func__);
        return;
    }
    callback->onActionSuccess(context, health);
}

void EndpointHealthCapabilityImpl::sendActionFailureResponse(const std::shared_ptr<CapActionContext>& context,
                                                             Capability::ErrorResponse::Value error) {
    const auto callback = mCapabilityCallback.lock();
    if (!callback) {
        mLogger.e("%s:endpointHealthImplCallback=nullptr", __func__);
        return;
    }
    if (!context) {
        mLogger.w("%s:ctx=nullptr", __func__);
        return;
    }
    callback->onActionFailure(context, error);
}

}  // namespace smarthome
