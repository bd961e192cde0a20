// The leaf's core: life, identity, listeners, counters and instances.
#include <limits>

#include "LeafInternal.h"
#include "hearthbase/StringUtils.h"

namespace pallox {
namespace outreach {

Leaf::Leaf(const std::string& name)
        : mHandler([this](std::unique_ptr<smarthome::Message> message) { handlerCB(std::move(message)); }),
          mLogger({"Pallox", "Leaf"}, name) {}

Leaf::~Leaf() {
    cleanup();
}

void Leaf::post(std::shared_ptr<Message> message) {
    mHandler.sendMessage(mHandler.obtainMessage(kLeafMessageCode, 0, 0, std::shared_ptr<void>(std::move(message))));
}

void Leaf::handlerCB(std::unique_ptr<smarthome::Message> message) {
    if (message->what != kLeafMessageCode) {
        mLogger.e("%s:event=UnknownMessage: %d, action=Drop", "handlerCB", message->what);
        return;
    }
    std::shared_ptr<Message> queued = std::static_pointer_cast<Message>(message->payload);
    message.reset();
    if (queued) queued->processMessage();
}

void Leaf::Message::processMessage() {
    std::lock_guard<std::recursive_mutex> lock(mLeaf->mMutex);
    process();
    mLeaf->resolvePendingActions();
}

void Leaf::start() {
    ObjectDictionary empty;
    emitFromLeaf("started", empty, getTime(), Cause::NO_CAUSE);
}

void Leaf::stop() {
    post(std::make_shared<StopMessage>(shared_from_this()));
}

bool Leaf::isConnected() {
    std::lock_guard<std::mutex> lock(mIdentityMutex);
    return !mLeafNumber.empty();
}

TimePoint Leaf::getTime() {
    return std::chrono::steady_clock::now();
}

bool Leaf::checkEventName(const std::string& eventName) const {
    for (const char* name : kLeafEvents) {
        if (eventName == name) return true;
    }
    return false;
}

bool Leaf::addEventListener(const std::string& eventName, std::weak_ptr<api::IEventListener> listener) {
    auto locked = listener.lock();
    if (!locked || !checkEventName(eventName)) {
        mLogger.e("%s:event=InvalidInput, reason=InvalidEventNameOrNullListener", "addEventListener");
        return false;
    }
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    std::lock_guard<std::mutex> tableLock(mEventListenersMutex);
    auto found = mEventListeners.find(eventName);
    if (found == mEventListeners.end()) {
        mEventListeners.emplace(eventName, Listeners(listener));
        return true;
    }
    if (!found->second.addIfNoneMatches(listener, [&](const std::weak_ptr<api::IEventListener>& entry) {
            return entry.lock() == locked;
        })) {
        mLogger.e("%s:event=ListenerExistsForEventName: %s, action=FailToAdd", "addEventListener", eventName.c_str());
        return false;
    }
    return true;
}

bool Leaf::removeEventListener(const std::string& eventName, std::weak_ptr<api::IEventListener> listener) {
    auto locked = listener.lock();
    if (!locked || !checkEventName(eventName)) {
        mLogger.e("%s:event=InvalidInput, reason=InvalidEventNameOrNullListener", "removeEventListener");
        return false;
    }
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    Listeners* listeners = nullptr;
    {
        std::lock_guard<std::mutex> tableLock(mEventListenersMutex);
        auto found = mEventListeners.find(eventName);
        if (found != mEventListeners.end()) listeners = &found->second;
    }
    if (listeners == nullptr) {
        mLogger.e("%s:event=EventName: %s NotFound, action=Fail", "removeEventListener", eventName.c_str());
        return false;
    }
    if (listeners->eraseIf([&](const std::weak_ptr<api::IEventListener>& entry) { return entry.lock() == locked; }) ==
        0) {
        mLogger.e("%s:event=FailedToFindListenerForEventName: %s", "removeEventListener", eventName.c_str());
        return false;
    }
    return true;
}

void Leaf::emitFromLeaf(const std::string& eventName, const ObjectDictionary& data, TimePoint time,
                        const JsonValue& cause) {
    mLogger.d("%s:eventName=%s", "emitFromLeaf", eventName.c_str());
    if (!checkEventName(eventName)) {
        mLogger.e("%s:event=UnknownEvent: %s, action=Return", "emitFromLeaf", eventName.c_str());
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    Listeners* listeners = nullptr;
    {
        std::lock_guard<std::mutex> tableLock(mEventListenersMutex);
        auto found = mEventListeners.find(eventName);
        if (found != mEventListeners.end()) listeners = &found->second;
    }
    if (listeners == nullptr) {
        mLogger.e("%s:event=NoListenerForEventName: %s, action=Return", "emitFromLeaf", eventName.c_str());
        return;
    }
    for (const auto& entry : listeners->copy()) {
        if (auto listener = entry.lock()) listener->onEvent(eventName, data, time, cause);
    }
    listeners->eraseIf([](const std::weak_ptr<api::IEventListener>& entry) { return entry.expired(); });
}

bool Leaf::getNextObjectId(uint64_t& out) {
    if (mNextObjectId == std::numeric_limits<uint64_t>::max()) {
        mLogger.e("%s:event=OverflowInmNextObjectId, result=FailgetNextObjectId", "getNextObjectId");
        return false;
    }
    out = ++mNextObjectId;
    return true;
}

uint64_t Leaf::getNextRequestId() {
    if (mNextRequestId == std::numeric_limits<uint64_t>::max()) {
        mLogger.e("%s:event=OverflowInmNextRequestId", "getNextRequestId");
    }
    return ++mNextRequestId;
}

void Leaf::setNextObjectIdForTest(uint64_t value) {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mNextObjectId = value;
}

void Leaf::setNextRequestIdForTest(uint64_t value) {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mNextRequestId = value;
}

std::shared_ptr<ObjectInstance> Leaf::createObjectInstance(const std::string& schema, const JsonValue& properties,
                                                           const ObjectDictionary& state, TimePoint time,
                                                           const JsonValue& cause,
                                                           std::weak_ptr<IRequestHandler> requestHandler) {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    uint64_t objectId = 0;
    if (!getNextObjectId(objectId)) {
        mLogger.e("%s:event=FailedToComputeAddress, action=FailToCreateObjectInstance", "createObjectInstance");
        return nullptr;
    }
    const std::string address = getLeafId() + ":" + std::to_string(objectId);
    auto instance = std::make_shared<ObjectInstance>(shared_from_this(), address, schema, properties, state, time,
                                                     cause, std::move(requestHandler));
    if (!mInstances.emplace(address, instance).second) {
        mLogger.e("%s:event=FailedToAddInstanceToInstanceMap", "createObjectInstance");
    }
    if (!mProxies.emplace(address, instance->getObjectProxy()).second) {
        mLogger.e("%s:event=FailedToAddInstanceToProxyMap", "createObjectInstance");
    }
    post(std::make_shared<PublishMessage>(shared_from_this(), instance));
    return instance;
}

void Leaf::registerInstance(const std::string& name, std::shared_ptr<ObjectInstance> instance,
                            std::weak_ptr<api::IResponseHandler> responseHandler) {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    if (!mNameServiceProxy) {
        post(std::make_shared<RejectMessage>(shared_from_this(), "Leaf not connected", getTime(),
                                             std::move(responseHandler)));
        return;
    }
    ObjectDictionary arguments;
    text::addString(arguments.getJSONValue(), "name", name, arguments.getAllocator());
    if (instance) arguments.addObjectProxy("object", instance->getObjectProxy(), arguments.getAllocator());
    // Straight to the leaf: a closed name-service proxy is then rejected
    // with "Proxy_Closed" instead of failing silently.
    requestToInstance(mNameServiceProxy, "registerObject", arguments, getTime(), Cause::NO_CAUSE,
                      std::move(responseHandler));
}

void Leaf::executeOnLeaf(std::function<void()> function) {
    mHandler.post(std::move(function));
}

std::shared_ptr<Connector::IConnectorHandler> Leaf::acceptConnection(std::shared_ptr<Connector> connector) {
    std::lock_guard<std::mutex> lock(mConnectorMutex);
    if (mBridgeConnectorHandler) {
        mLogger.e("%s:reason=leafAlreadyConnected", "acceptConnection");
        return nullptr;
    }
    mBridgeConnectorHandler = std::make_shared<BridgeConnectorHandler>(weak_from_this(), std::move(connector));
    return mBridgeConnectorHandler;
}

std::shared_ptr<Connector::IConnectorHandler> Leaf::currentConnector() const {
    std::lock_guard<std::mutex> lock(mConnectorMutex);
    return mBridgeConnectorHandler;
}

bool Leaf::sendToBridge(const std::string& text) {
    std::shared_ptr<BridgeConnectorHandler> handler;
    {
        std::lock_guard<std::mutex> lock(mConnectorMutex);
        handler = mBridgeConnectorHandler;
    }
    return handler && handler->connector().send(text);
}

std::string Leaf::getBridgeId() const {
    std::lock_guard<std::mutex> lock(mIdentityMutex);
    return mBridgeId;
}

std::string Leaf::getLeafId() const {
    std::lock_guard<std::mutex> lock(mIdentityMutex);
    return mBridgeId + ":" + mLeafNumber;
}

std::string Leaf::getNameServiceAddress() const {
    return getBridgeId() + ":0:0";
}

bool Leaf::setBridgeLeafId(const std::string& assignment, const JsonValue& cause, TimePoint time) {
    const std::string oldPrefix = getLeafId() + ":";
    {
        std::lock_guard<std::mutex> lock(mIdentityMutex);
        if (assignment.empty()) {
            mBridgeId.clear();
            mLeafNumber.clear();
        } else {
            auto pieces = smarthome::StringUtils::split(assignment, ":");
            mBridgeId = pieces.front();
            mLeafNumber = pieces.back();
        }
    }
    const std::string newPrefix = getLeafId() + ":";
    if (newPrefix == oldPrefix) {
        mLogger.e("%s:event=bridgeLeafIdValidationError,reason=unchangedLeafId,action=ignore,oldPrefix=%s,newPrefix=%s",
                  "setBridgeLeafId", oldPrefix.c_str(), newPrefix.c_str());
        return false;
    }
    auto instances = std::move(mInstances);
    mInstances.clear();
    for (auto& entry : instances) {
        entry.second->changeAddressPrefix(oldPrefix, newPrefix);
        mInstances.emplace(entry.second->getAddress(), entry.second);
    }
    auto proxies = std::move(mProxies);
    mProxies.clear();
    for (auto& entry : proxies) {
        auto& proxy = entry.second;
        if (smarthome::StringUtils::startsWith(proxy->getAddress(), oldPrefix)) {
            proxy->changeAddressPrefix(oldPrefix, newPrefix);
            mProxies.emplace(proxy->getAddress(), proxy);
        } else {
            proxy->close(time, cause);
        }
    }
    mPendingProxies.clear();
    mProxiesWithPendingActions.clear();
    return true;
}

std::shared_ptr<ObjectProxy> Leaf::getProxy(const std::string& address) {
    // The lock makes calls from other threads safe; it is recursive.
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    auto found = mProxies.find(address);
    if (found != mProxies.end()) return found->second;
    auto proxy = std::make_shared<ObjectProxy>(shared_from_this(), address);
    mProxies.emplace(address, proxy);
    mPendingProxies.emplace(address, proxy);
    JsonDocument message(nullptr, kParseStackCapacity);
    message.SetObject();
    auto& allocator = message.GetAllocator();
    text::addVersion(message, allocator);
    text::addInt64(message, "time", toWireMillis(getTime()), allocator);
    text::addString(message, "action", "subscribe", allocator);
    text::addString(message, "address", address, allocator);
    post(std::make_shared<SendToConnectorMessage>(shared_from_this(), text::toText(message)));
    return proxy;
}

bool Leaf::getProxyByName(const std::string& name, std::shared_ptr<IProxyReady> callback) {
    if (!callback) {
        mLogger.e("%s:event=FailedInputValidation, reason=NullProxyReadyHandler, action=Return", "getProxyByName");
        return false;
    }
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    if (!mNameServiceProxy) {
        post(std::make_shared<ProxyReadyMessage>(shared_from_this(), nullptr, std::move(callback)));
        return true;
    }
    auto lookup = std::make_shared<NameServiceProxyResponseHandler>(weak_from_this(), std::move(callback));
    mNameLookups.push_back(lookup);
    ObjectDictionary arguments;
    text::addString(arguments.getJSONValue(), "name", name, arguments.getAllocator());
    text::addString(arguments.getJSONValue(), "bridge", getBridgeId(), arguments.getAllocator());
    requestToInstance(mNameServiceProxy, "getRegisteredObject", arguments, getTime(), Cause::NO_CAUSE, lookup);
    return true;
}

void Leaf::removeNameLookup(const NameServiceProxyResponseHandler* lookup) {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    for (auto it = mNameLookups.begin(); it != mNameLookups.end(); ++it) {
        if (it->get() == lookup) {
            mNameLookups.erase(it);
            return;
        }
    }
}

void Leaf::cleanup() {
    // First without the lock: the leaf's thread may be waiting for it.
    mHandler.quitSafely();
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    {
        std::lock_guard<std::mutex> identityLock(mIdentityMutex);
        mLeafNumber.clear();
        mBridgeId.clear();
    }
    {
        std::lock_guard<std::mutex> connectorLock(mConnectorMutex);
        mBridgeConnectorHandler.reset();
    }
    mNameServiceProxy.reset();
    mInstances.clear();
    mProxies.clear();
    mPendingProxies.clear();
    while (!mPendingActions.empty()) mPendingActions.pop_back();
    mProxiesWithPendingActions.clear();
    mPendingRequests.clear();
    while (!mNameLookups.empty()) mNameLookups.pop_back();
    {
        std::lock_guard<std::mutex> tableLock(mEventListenersMutex);
        mEventListeners.clear();
    }
    mNextObjectId = 1;
    mNextRequestId = 1;
}

}  // namespace outreach
}  // namespace pallox
