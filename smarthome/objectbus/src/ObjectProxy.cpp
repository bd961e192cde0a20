#include "palloxbus/ObjectProxy.h"

#include "JsonText.h"
#include "hearthbase/StringUtils.h"
#include "palloxbus/Leaf.h"

namespace pallox {
namespace outreach {

namespace {

const smarthome::SmartHomeLogger& logger() {
    // Never destroyed: bus threads may still log while the process exits.
    static const auto *instance = new smarthome::SmartHomeLogger({"Pallox", "ObjectProxy"});
    return *instance;
}

template <typename L>
bool sameListener(const std::weak_ptr<L>& entry, const std::shared_ptr<L>& listener) {
    auto locked = entry.lock();
    return locked && locked == listener;
}

template <typename L>
bool expired(const std::weak_ptr<L>& entry) {
    return entry.expired();
}

// Adds a listener to a vector unless it is there already.
template <typename L>
bool addListener(smarthome::SynchronizedVector<std::weak_ptr<L>>& listeners, const std::weak_ptr<L>& listener,
                 const char* operation) {
    auto locked = listener.lock();
    if (!locked) {
        logger().e("%s:event=InvalidInput, reason=NullListener", operation);
        return false;
    }
    if (!listeners.addIfNoneMatches(listener, [&](const std::weak_ptr<L>& e) { return sameListener(e, locked); })) {
        logger().e("%s:event=ListenerExists, result=FailToAdd", operation);
        return false;
    }
    return true;
}

template <typename L>
bool removeListener(smarthome::SynchronizedVector<std::weak_ptr<L>>& listeners, const std::weak_ptr<L>& listener,
                    const char* operation) {
    auto locked = listener.lock();
    if (!locked) {
        logger().e("%s:event=InvalidInput, reason=NullListener", operation);
        return false;
    }
    if (listeners.eraseIf([&](const std::weak_ptr<L>& e) { return sameListener(e, locked); }) == 0) {
        logger().e("%s:event=FailedToFindListener", operation);
        return false;
    }
    return true;
}

// Calls `call` on every live listener of a copy, then prunes the gone ones.
template <typename L, typename F>
void notify(smarthome::SynchronizedVector<std::weak_ptr<L>>& listeners, F call) {
    for (const auto& entry : listeners.copy()) {
        if (auto listener = entry.lock()) call(*listener);
    }
    listeners.eraseIf(expired<L>);
}

}  // namespace

ObjectProxy::ObjectProxy(std::shared_ptr<Leaf> leaf, const std::string& address)
        : mLeaf(std::move(leaf)),
          mAddress(address),
          mProperties(nullptr, kParseStackCapacity),
          mCause(nullptr, kParseStackCapacity),
          mReference(nullptr, kParseStackCapacity) {
    ObjectDictionary empty;
    init("", JsonValue(rapidjson::kObjectType), empty, std::chrono::steady_clock::now(),
         JsonValue(rapidjson::kObjectType), true);
}

ObjectProxy::ObjectProxy(std::shared_ptr<Leaf> leaf, const std::string& address, const std::string& schema,
                         const JsonValue& properties, const ObjectDictionary& state, TimePoint time,
                         const JsonValue& cause)
        : mLeaf(std::move(leaf)),
          mAddress(address),
          mProperties(nullptr, kParseStackCapacity),
          mCause(nullptr, kParseStackCapacity),
          mReference(nullptr, kParseStackCapacity) {
    init(schema, properties, state, time, cause, false);
}

ObjectProxy::~ObjectProxy() = default;

void ObjectProxy::init(const std::string& schema, const JsonValue& properties, const ObjectDictionary& state,
                       TimePoint time, const JsonValue& cause, bool pending) {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mSchema = schema;
    mProperties.CopyFrom(properties, mProperties.GetAllocator());
    storeState(state, time, cause);
    mIsPending = pending;
    rebuildReference();
}

void ObjectProxy::storeState(const ObjectDictionary& state, TimePoint time, const JsonValue& cause) {
    if (mLeaf) {
        Leaf::Reviver reviver(mLeaf);
        mState.copyFrom(state, &reviver);
    } else {
        mState.copyFrom(state, nullptr);
    }
    mUpdateTime = time;
    mCause.CopyFrom(cause, mCause.GetAllocator());
}

void ObjectProxy::rebuildReference() {
    mReference.SetObject();
    text::addString(mReference, kReferenceKey, mAddress, mReference.GetAllocator());
}

void ObjectProxy::complete(const std::string& schema, const JsonValue& properties, const ObjectDictionary& state,
                           TimePoint time, const JsonValue& cause) {
    init(schema, properties, state, time, cause, false);
}

const JsonValue& ObjectProxy::getReference() const {
    return mReference;
}

const std::string& ObjectProxy::getAddress() const {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    return mAddress;
}

const std::string& ObjectProxy::getSchema() const {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    return mSchema;
}

const JsonValue& ObjectProxy::getProperties() const {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    return mProperties;
}

const ObjectDictionary& ObjectProxy::getState() const {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    return mState;
}

std::unique_ptr<ObjectDictionary> ObjectProxy::getStateCopy() const {
    std::string text;
    std::shared_ptr<Leaf> leaf;
    {
        std::lock_guard<std::recursive_mutex> lock(mMutex);
        text = mState.toString();
        leaf = mLeaf;
    }
    // Revived without the proxy's lock: reviving takes the leaf's lock, and
    // the leaf's thread takes the two the other way round.
    if (!leaf) return ObjectDictionary::fromSource(text, nullptr);
    Leaf::Reviver reviver(leaf);
    return ObjectDictionary::fromSource(text, &reviver);
}

TimePoint ObjectProxy::getUpdateTime() const {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    return mUpdateTime;
}

const JsonValue& ObjectProxy::getUpdateCause() const {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    return mCause;
}

bool ObjectProxy::isClosed() const {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    return mAddress.empty();
}

bool ObjectProxy::isPending() const {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    return mIsPending;
}

std::shared_ptr<Leaf> ObjectProxy::getLeaf() const {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    return mLeaf;
}

bool ObjectProxy::addEventListener(const std::string& eventName, std::weak_ptr<api::IEventListener> listener) {
    auto locked = listener.lock();
    if (eventName.empty() || !locked) {
        logger().e("%s:event=InvalidInput, reason=EmptyEventNameOrNullListener", "addEventListener");
        return false;
    }
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    std::lock_guard<std::mutex> tableLock(mEventListenersMutex);
    auto found = mEventListeners.find(eventName);
    if (found == mEventListeners.end()) {
        mEventListeners.emplace(eventName, Listeners<api::IEventListener>(listener));
        return true;
    }
    if (!found->second.addIfNoneMatches(listener, [&](const std::weak_ptr<api::IEventListener>& e) {
            return sameListener(e, locked);
        })) {
        logger().e("%s:event=ListenerExistsForEventName=%s, result=FailToAdd", "addEventListener", eventName.c_str());
        return false;
    }
    return true;
}

bool ObjectProxy::removeEventListener(const std::string& eventName, std::weak_ptr<api::IEventListener> listener) {
    auto locked = listener.lock();
    if (eventName.empty() || !locked) {
        logger().e("%s:event=InvalidInput, reason=EmptyEventNameOrNullListener", "removeEventListener");
        return false;
    }
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    std::lock_guard<std::mutex> tableLock(mEventListenersMutex);
    auto found = mEventListeners.find(eventName);
    if (found == mEventListeners.end()) {
        logger().e("%s:event=EventName: %s NotFound, action=Fail", "removeEventListener", eventName.c_str());
        return false;
    }
    if (found->second.eraseIf([&](const std::weak_ptr<api::IEventListener>& e) { return sameListener(e, locked); }) ==
        0) {
        logger().e("%s:event=FailedToFindListenerForEventName: %s", "removeEventListener", eventName.c_str());
        return false;
    }
    return true;
}

bool ObjectProxy::addUpdateListener(std::weak_ptr<api::IUpdateListener> listener) {
    return addListener(mUpdateListeners, listener, "addUpdateListener");
}
bool ObjectProxy::removeUpdateListener(std::weak_ptr<api::IUpdateListener> listener) {
    return removeListener(mUpdateListeners, listener, "removeUpdateListener");
}
bool ObjectProxy::addCloseListener(std::weak_ptr<api::ICloseListener> listener) {
    return addListener(mCloseListeners, listener, "addCloseListener");
}
bool ObjectProxy::removeCloseListener(std::weak_ptr<api::ICloseListener> listener) {
    return removeListener(mCloseListeners, listener, "removeCloseListener");
}
bool ObjectProxy::addPostListener(std::weak_ptr<api::IEventListener> listener) {
    return addListener(mPostListeners, listener, "addPostListener");
}
bool ObjectProxy::removePostListener(std::weak_ptr<api::IEventListener> listener) {
    return removeListener(mPostListeners, listener, "removePostListener");
}

bool ObjectProxy::request(const std::string& requestAction, const ObjectDictionary& arguments, TimePoint time,
                          const JsonValue& cause, std::weak_ptr<api::IResponseHandler> responseHandler) {
    if (requestAction.empty() || !cause.IsObject() || responseHandler.expired()) return false;
    std::shared_ptr<Leaf> leaf = getLeaf();
    // A closed proxy has no leaf to send through: the request fails unsent.
    if (!leaf || isClosed()) return false;
    leaf->requestToInstance(shared_from_this(), requestAction, arguments, time, cause, std::move(responseHandler));
    return true;
}

void ObjectProxy::update(const ObjectDictionary& state, TimePoint time, const JsonValue& cause) {
    {
        std::lock_guard<std::recursive_mutex> lock(mMutex);
        if (mAddress.empty()) return;  // closed: nothing to update
        storeState(state, time, cause);
    }
    notify(mUpdateListeners, [&](api::IUpdateListener& l) { l.onUpdate(state, time, cause); });
    notifyPostListeners("update", state, time, cause);
}

void ObjectProxy::notifyPostListeners(const std::string& eventName, const ObjectDictionary& data, TimePoint time,
                                      const JsonValue& cause) {
    notify(mPostListeners, [&](api::IEventListener& l) { l.onEvent(eventName, data, time, cause); });
}

void ObjectProxy::emit(const std::string& eventName, const ObjectDictionary& data, TimePoint time,
                       const JsonValue& cause) {
    std::vector<std::weak_ptr<api::IEventListener>> named;
    {
        std::lock_guard<std::recursive_mutex> lock(mMutex);
        std::lock_guard<std::mutex> tableLock(mEventListenersMutex);
        auto found = mEventListeners.find(eventName);
        if (found == mEventListeners.end()) {
            logger().e("%s:event=NoListenerForEventName: %s, action=ContinueWithPostListeners.", "emit",
                       eventName.c_str());
        } else {
            named = found->second.copy();
        }
    }
    for (const auto& entry : named) {
        if (auto listener = entry.lock()) listener->onEvent(eventName, data, time, cause);
    }
    if (!named.empty()) {
        std::lock_guard<std::recursive_mutex> lock(mMutex);
        std::lock_guard<std::mutex> tableLock(mEventListenersMutex);
        auto found = mEventListeners.find(eventName);
        if (found != mEventListeners.end()) found->second.eraseIf(expired<api::IEventListener>);
    }
    notifyPostListeners(eventName, data, time, cause);
}

void ObjectProxy::close(TimePoint time, const JsonValue& cause) {
    if (isClosed()) return;
    notify(mCloseListeners, [&](api::ICloseListener& l) { l.onClose(time, cause); });
    ObjectDictionary data;
    text::addString(data.getJSONValue(), "reason", text::toText(cause), data.getAllocator());
    notifyPostListeners("close", data, time, cause);
    std::shared_ptr<Leaf> leaf;
    {
        std::lock_guard<std::recursive_mutex> lock(mMutex);
        mIsPending = false;
        mAddress.clear();
        {
            std::lock_guard<std::mutex> tableLock(mEventListenersMutex);
            mEventListeners.clear();
        }
        mUpdateListeners.clear();
        mCloseListeners.clear();
        mPostListeners.clear();
        leaf.swap(mLeaf);
        mReference.SetObject();
    }
    // The leaf reference is released outside the lock: it may be the last one.
}

void ObjectProxy::changeAddressPrefix(const std::string& oldPrefix, const std::string& newPrefix) {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    if (!smarthome::StringUtils::startsWith(mAddress, oldPrefix)) {
        logger().e("%s:address does not start with old prefix %s", "changeAddressPrefix", oldPrefix.c_str());
        return;
    }
    mAddress = newPrefix + mAddress.substr(oldPrefix.size());
    rebuildReference();
}

}  // namespace outreach
}  // namespace pallox
