#include "palloxbus/api/ProxySubscription.h"

#include "JsonText.h"
#include "Link.h"
#include "palloxbus/Leaf.h"
#include "palloxbus/ObjectInstance.h"
#include "palloxbus/ObjectProxy.h"

namespace pallox {
namespace outreach {
namespace api {

namespace {

const smarthome::SmartHomeLogger& logger() {
    // Never destroyed: bus threads may still log while the process exits.
    static const auto *instance = new smarthome::SmartHomeLogger({"Pallox", "ProxySubscription"});
    return *instance;
}

const smarthome::SmartHomeLogger& registryLogger() {
    // Never destroyed: bus threads may still log while the process exits.
    static const auto *instance = new smarthome::SmartHomeLogger({"Pallox", "AccessoryRegistrySubscription"});
    return *instance;
}

template <typename L>
bool contains(const std::vector<std::weak_ptr<L>>& list, const std::shared_ptr<L>& listener) {
    for (const auto& entry : list) {
        if (entry.lock() == listener) return true;
    }
    return false;
}

template <typename L>
bool eraseListener(std::vector<std::weak_ptr<L>>& list, const std::shared_ptr<L>& listener) {
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->lock() == listener) {
            list.erase(it);
            return true;
        }
    }
    return false;
}

JsonDocument reasonCause(const char* reason) {
    JsonDocument cause;
    cause.SetObject();
    Cause::simpleCause(cause, reason, cause.GetAllocator());
    return cause;
}

}  // namespace

const JsonValue ProxySubscription::PROPERTIES_ERROR(rapidjson::kObjectType);
const ObjectDictionary ProxySubscription::STATE_ERROR;

class ProxySubscription::BaseCloseListener : public ICloseListener {
public:
    explicit BaseCloseListener(ProxySubscription& owner) : mLink(std::make_shared<Link<ProxySubscription>>(&owner)) {}
    void onClose(TimePoint, const JsonValue& cause) override {
        mLink->with([&](ProxySubscription& owner) { owner.onProxyClosed(cause); });
    }
    void cut() { mLink->cut(); }

private:
    std::shared_ptr<Link<ProxySubscription>> mLink;
};

ProxySubscription::ProxySubscription(std::shared_ptr<ILeaf> leaf)
        : mLeaf(std::move(leaf)), mBaseCloseListener(std::make_shared<BaseCloseListener>(*this)) {}

ProxySubscription::~ProxySubscription() {
    mBaseCloseListener->cut();
}

std::shared_ptr<ObjectProxy> ProxySubscription::getObjectProxy() {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    return mObjectProxy;
}

bool ProxySubscription::validateProxy() {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    if (mObjectProxy) return true;
    logger().e("%s:event=InvalidInput, reason=NullObjectProxy", "validateProxy");
    return false;
}

bool ProxySubscription::isAvailable() {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    return mObjectProxy && !mObjectProxy->isClosed();
}

bool ProxySubscription::isDeleted() {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    return mDeleted;
}

const JsonValue& ProxySubscription::getProperties() {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    return validateProxy() ? mObjectProxy->getProperties() : PROPERTIES_ERROR;
}

const ObjectDictionary& ProxySubscription::getState() {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    return validateProxy() ? mObjectProxy->getState() : STATE_ERROR;
}

std::unique_ptr<ObjectDictionary> ProxySubscription::getStateCopy() {
    if (!validateProxy()) return ObjectDictionary::fromSource(STATE_ERROR.toString(), nullptr);
    auto proxy = getObjectProxy();
    return proxy ? proxy->getStateCopy() : ObjectDictionary::fromSource(STATE_ERROR.toString(), nullptr);
}

bool ProxySubscription::request(const std::string& requestAction, const ObjectDictionary& arguments, TimePoint time,
                                const JsonValue& cause, std::weak_ptr<IResponseHandler> responseHandler) {
    std::shared_ptr<ObjectProxy> proxy;
    {
        std::lock_guard<std::recursive_mutex> lock(mMutex);
        if (!validateProxy()) {
            logger().e("%s:event=UnderlyingProxyNull, result=FailToRequest", "request");
            return false;
        }
        proxy = mObjectProxy;
    }
    return proxy->request(requestAction, arguments, time, cause, std::move(responseHandler));
}

bool ProxySubscription::addEventListener(const std::string& eventName, std::weak_ptr<IEventListener> listener) {
    auto locked = listener.lock();
    if (eventName.empty() || !locked) {
        logger().e("%s:event=InvalidInput, reason=EmptyEventNameOrNullListener", "addEventListener");
        return false;
    }
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    auto& list = mEventListeners[eventName];
    if (contains(list, locked)) {
        logger().e("%s:event=ListenerExistsForEventName=%s, result=FailToAdd", "addEventListener", eventName.c_str());
        return false;
    }
    list.push_back(listener);
    return mObjectProxy ? mObjectProxy->addEventListener(eventName, listener) : true;
}

bool ProxySubscription::removeEventListener(const std::string& eventName, std::weak_ptr<IEventListener> listener) {
    auto locked = listener.lock();
    if (eventName.empty() || !locked) {
        logger().e("%s:event=InvalidInput, reason=EmptyEventNameOrNullListener", "removeEventListener");
        return false;
    }
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    auto found = mEventListeners.find(eventName);
    if (found == mEventListeners.end()) {
        logger().e("%s:event=eventName: %s does not exist", "removeEventListener", eventName.c_str());
        return false;
    }
    if (!eraseListener(found->second, locked)) {
        logger().e("%s:event=InputListenerDoesNotExistFor eventName: %s", "removeEventListener", eventName.c_str());
        return false;
    }
    return mObjectProxy ? mObjectProxy->removeEventListener(eventName, listener) : true;
}

bool ProxySubscription::addUpdateListener(std::weak_ptr<IUpdateListener> listener) {
    auto locked = listener.lock();
    if (!locked) {
        logger().e("%s:event=InvalidInput, reason=NullListener", "addUpdateListener");
        return false;
    }
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    if (contains(mUpdateListeners, locked)) {
        logger().e("%s:event=ListenerExists, result=FailToAdd", "addUpdateListener");
        return false;
    }
    mUpdateListeners.push_back(listener);
    return mObjectProxy ? mObjectProxy->addUpdateListener(listener) : true;
}

bool ProxySubscription::removeUpdateListener(std::weak_ptr<IUpdateListener> listener) {
    auto locked = listener.lock();
    if (!locked) {
        logger().e("%s:event=InvalidInput, reason=NullListener", "removeUpdateListener");
        return false;
    }
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    if (!eraseListener(mUpdateListeners, locked)) return false;
    return mObjectProxy ? mObjectProxy->removeUpdateListener(listener) : true;
}

bool ProxySubscription::addCloseListener(std::weak_ptr<ICloseListener> listener) {
    auto locked = listener.lock();
    if (!locked) {
        logger().e("%s:event=InvalidInput, reason=NullListener", "addCloseListener");
        return false;
    }
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    if (contains(mCloseListeners, locked)) {
        logger().e("%s:event=ListenerExists, result=FailToAdd", "addCloseListener");
        return false;
    }
    mCloseListeners.push_back(listener);
    return mObjectProxy ? mObjectProxy->addCloseListener(listener) : true;
}

bool ProxySubscription::removeCloseListener(std::weak_ptr<ICloseListener> listener) {
    auto locked = listener.lock();
    if (!locked) {
        logger().e("%s:event=InvalidInput, reason=NullListener", "removeCloseListener");
        return false;
    }
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    if (!eraseListener(mCloseListeners, locked)) return false;
    return mObjectProxy ? mObjectProxy->removeCloseListener(listener) : true;
}

bool ProxySubscription::addSubscriptionListener(std::weak_ptr<IProxySubscriptionListener> listener) {
    auto locked = listener.lock();
    if (!locked) {
        logger().e("%s:event=SubscriptionListenerNull, result=FailToAddSubscriptionListener", "addSubscriptionListener");
        return false;
    }
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    if (contains(mSubscriptionListeners, locked)) {
        logger().e("%s:event=ListenerExists, result=FailToAddSubscriptionListener", "addSubscriptionListener");
        return false;
    }
    mSubscriptionListeners.push_back(listener);
    if (isAvailable()) {
        locked->onAvailable();
    } else {
        locked->onNotAvailable(reasonCause("ObjectProxy not present"));
    }
    return true;
}

bool ProxySubscription::removeSubscriptionListener(std::weak_ptr<IProxySubscriptionListener> listener) {
    auto locked = listener.lock();
    if (!locked) {
        logger().e("%s:event=SubscriptionListenerNull, result=FailToRemoveSubscriptionListener",
                   "removeSubscriptionListener");
        return false;
    }
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    if (!eraseListener(mSubscriptionListeners, locked)) {
        logger().e("%s:event=ListenerNotFound, result=FailToRemoveSubscriptionListener", "removeSubscriptionListener");
        return false;
    }
    return true;
}

std::vector<std::weak_ptr<IProxySubscriptionListener>> ProxySubscription::getSubscriptionListeners() {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mSubscriptionListeners.erase(std::remove_if(mSubscriptionListeners.begin(), mSubscriptionListeners.end(),
                                                [](const std::weak_ptr<IProxySubscriptionListener>& entry) {
                                                    return entry.expired();
                                                }),
                                 mSubscriptionListeners.end());
    return mSubscriptionListeners;
}

void ProxySubscription::setObjectProxy(std::shared_ptr<ObjectProxy> proxy) {
    std::unique_lock<std::recursive_mutex> lock(mMutex);
    if (proxy == mObjectProxy) return;
    releaseProxy();
    mObjectProxy = std::move(proxy);
    if (!isAvailable()) {
        lock.unlock();
        onNotAvailable(reasonCause("ObjectProxy closed"));
        return;
    }
    for (const auto& entry : mEventListeners) {
        for (const auto& listener : entry.second) mObjectProxy->addEventListener(entry.first, listener);
    }
    for (const auto& listener : mUpdateListeners) mObjectProxy->addUpdateListener(listener);
    for (const auto& listener : mCloseListeners) mObjectProxy->addCloseListener(listener);
    mObjectProxy->addCloseListener(mBaseCloseListener);
    lock.unlock();
    onAvailable();
}

void ProxySubscription::releaseProxy() {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    if (!isAvailable()) return;
    for (const auto& entry : mEventListeners) {
        for (const auto& listener : entry.second) mObjectProxy->removeEventListener(entry.first, listener);
    }
    for (const auto& listener : mUpdateListeners) mObjectProxy->removeUpdateListener(listener);
    for (const auto& listener : mCloseListeners) mObjectProxy->removeCloseListener(listener);
    mObjectProxy->removeCloseListener(mBaseCloseListener);
    mObjectProxy.reset();
}

void ProxySubscription::onProxyClosed(const JsonValue& cause) {
    {
        std::lock_guard<std::recursive_mutex> lock(mMutex);
        mObjectProxy.reset();
    }
    const JsonValue* reason = text::member(cause, "reason");
    if (reason != nullptr && reason->IsString() && std::string(reason->GetString()) == "deleted") {
        {
            std::lock_guard<std::recursive_mutex> lock(mMutex);
            mDeleted = true;
        }
        onDeleted();
        return;
    }
    if (reason == nullptr || !reason->IsString()) logger().e(text::kNotAStringFormat, "onClose", "reason");
    onNotAvailable(cause);
}

void ProxySubscription::onAvailable() {
    std::vector<std::weak_ptr<IProxySubscriptionListener>> listeners;
    std::vector<std::weak_ptr<IUpdateListener>> updates;
    std::shared_ptr<ObjectProxy> proxy;
    {
        std::lock_guard<std::recursive_mutex> lock(mMutex);
        listeners = mSubscriptionListeners;
        updates = mUpdateListeners;
        proxy = mObjectProxy;
    }
    // The state copy is revived outside the subscription's lock (see getStateCopy).
    std::unique_ptr<ObjectDictionary> copy;
    JsonDocument cause;
    TimePoint time;
    if (!updates.empty() && proxy) {
        copy = proxy->getStateCopy();
        time = proxy->getUpdateTime();
        cause.CopyFrom(proxy->getUpdateCause(), cause.GetAllocator());
    }
    ObjectDictionary empty;
    const ObjectDictionary& state = copy ? *copy : empty;
    for (const auto& entry : listeners) {
        if (auto listener = entry.lock()) {
            listener->onAvailable();
        } else {
            logger().e("%s:event=InvalidSubscriptionListener, reason=NullSubscriptionListener", "onAvailable");
        }
    }
    for (const auto& entry : updates) {
        if (auto listener = entry.lock()) {
            listener->onUpdate(state, time, cause);
        } else {
            logger().e("%s:event=InvalidSubscriptionListener, reason=NullSubscriptionListener", "onAvailable");
        }
    }
}

void ProxySubscription::onNotAvailable(const JsonValue& cause) {
    std::vector<std::weak_ptr<IProxySubscriptionListener>> listeners;
    {
        std::lock_guard<std::recursive_mutex> lock(mMutex);
        listeners = mSubscriptionListeners;
    }
    for (const auto& entry : listeners) {
        if (auto listener = entry.lock()) {
            listener->onNotAvailable(cause);
        } else {
            logger().e("%s:event=InvalidSubscriptionListener, reason=NullSubscriptionListener", "onNotAvailable");
        }
    }
}

void ProxySubscription::onDeleted() {
    std::vector<std::weak_ptr<IProxySubscriptionListener>> listeners;
    {
        std::lock_guard<std::recursive_mutex> lock(mMutex);
        listeners = mSubscriptionListeners;
    }
    for (const auto& entry : listeners) {
        if (auto listener = entry.lock()) {
            listener->onDeleted();
        } else {
            logger().e("%s:event=InvalidSubscriptionListener, reason=NullSubscriptionListener", "onDeleted");
        }
    }
}

// ---- AccessoryRegistrySubscription ----

class AccessoryRegistrySubscription::ProxyReadyHandler : public ILeaf::IProxyReady {
public:
    explicit ProxyReadyHandler(std::shared_ptr<Link<AccessoryRegistrySubscription>> link) : mLink(std::move(link)) {}
    void onProxyReady(std::shared_ptr<ObjectProxy> proxy) override {
        if (!proxy) {
            registryLogger().e("%s:event=CannotSetObjectProxy,reason=AccessoryRegistryIsNull", "onProxyReady");
            return;
        }
        mLink->with([&](AccessoryRegistrySubscription& owner) { owner.setObjectProxy(proxy); });
    }

private:
    std::shared_ptr<Link<AccessoryRegistrySubscription>> mLink;
};

class AccessoryRegistrySubscription::LeafEventListener : public IEventListener {
public:
    explicit LeafEventListener(std::shared_ptr<Link<AccessoryRegistrySubscription>> link) : mLink(std::move(link)) {}
    void onEvent(const std::string& name, const ObjectDictionary&, TimePoint, const JsonValue&) override {
        if (name != "connected") return;
        mLink->with([](AccessoryRegistrySubscription& owner) { owner.retrieveObjectProxy(); });
    }
    std::shared_ptr<Link<AccessoryRegistrySubscription>> link() const { return mLink; }

private:
    std::shared_ptr<Link<AccessoryRegistrySubscription>> mLink;
};

AccessoryRegistrySubscription::AccessoryRegistrySubscription(std::shared_ptr<ILeaf> leaf)
        : ProxySubscription(leaf) {
    auto link = std::make_shared<Link<AccessoryRegistrySubscription>>(this);
    mProxyReadyHandler = std::make_shared<ProxyReadyHandler>(link);
    mLeafEventListener = std::make_shared<LeafEventListener>(link);
    leaf->addEventListener("connected", mLeafEventListener);
    if (leaf->isConnected()) retrieveObjectProxy();
}

AccessoryRegistrySubscription::~AccessoryRegistrySubscription() {
    mLeafEventListener->link()->cut();
}

void AccessoryRegistrySubscription::retrieveObjectProxy() {
    std::lock_guard<std::recursive_mutex> lock(mutex());
    if (isAvailable()) {
        registryLogger().i("%s:event=NoNeedToRetrieveObjectProxy,reason=UnderlyingProxyIsAvailable",
                           "retrieveObjectProxy");
        return;
    }
    getLeaf()->getProxyByName("AccessoryRegistry", mProxyReadyHandler);
}

}  // namespace api
}  // namespace outreach
}  // namespace pallox
