/*
 * Keeps a named group of capability proxies and publishes it on the bus as one object instance.
 * Publish, unpublish and rename requests reach onRequest, change mCapabilities or mName, and
 * updateState then sends out the whole state again. A held proxy that closes by itself is dropped
 * through its close listener, with the same update. A getCapability request without a match waits
 * in mWaitingRequests until addCapabilities brings one. The container must be owned by a
 * shared_ptr and needs init before it takes capabilities; after unregister it takes none.
 */
#include "JsonText.h"
#include "palloxbus/AccessoryRegistry.h"
#include "palloxbus/ObjectInstance.h"
#include "palloxbus/ObjectProxy.h"

namespace pallox {
namespace outreach {

namespace {

const smarthome::SmartHomeLogger& logger() {
    // Never destroyed: bus threads may still log while the process exits.
    static const auto *instance = new smarthome::SmartHomeLogger({"Pallox", "Container"});
    return *instance;
}

// An array parameter, or a new empty array when absent.
std::shared_ptr<ObjectArray> arrayParameter(const ObjectDictionary& arguments, const char* key) {
    if (text::member(arguments.getJSONValue(), key) != nullptr) {
        // A key that is present but yields no array falls through as well, so callers can loop
        // over the result without a null check.
        if (auto array = arguments.getObjectArray(key)) return array;
    }
    return std::make_shared<ObjectArray>();
}

void resolveModified(IResponseRouter& router, bool modified) {
    ObjectDictionary result;
    result.getJSONValue().AddMember("modified", modified, result.getAllocator());
    router.resolve(result);
}

// Needs at least one match, because entry 0 is also sent alone as "capability"; both callers check
// the size first.
void resolveMatches(IResponseRouter& router, const std::shared_ptr<ObjectArray>& matches) {
    ObjectDictionary result;
    result.addObjectProxy("capability", matches->getObjectProxy(0), result.getAllocator());
    result.addObjectArray("capabilities", matches, result.getAllocator());
    router.resolve(result);
}

}  // namespace

// The action names here must agree with the strings compared in onRequest, and the state names
// with the members written by the constructor and updateState.
const char* const Container::SCHEMA =
        "container{capabilities:[()],name:#s}#p{label:AccessoryRegistry_label=#s}#r.deleteContainer{}{}#r.getCapability{"
        "#o.isA:[#s],#o.schema:#s}{capabilities:[()],capability:()}#r.publish{capabilities:[()]}{modified:#b}#r."
        "unpublish{capabilities:[()]}{modified:#b}#r.rename{name:#s}{modified:#b}";

// Holds the container weakly, so a capability that stays open does not keep a dropped container
// alive.
class Container::CloseHandler : public api::ICloseListener {
public:
    CloseHandler(std::weak_ptr<Container> container, std::shared_ptr<ObjectProxy> proxy)
            : mContainer(std::move(container)), mProxy(std::move(proxy)) {}
    void onClose(TimePoint, const JsonValue& cause) override {
        auto container = mContainer.lock();
        // Moving the proxy out ends this listener's hold on it, and a second onClose finds null
        // and does nothing.
        auto proxy = std::move(mProxy);
        if (container && proxy && container->removeCapability(proxy)) container->updateState(cause);
    }

private:
    std::weak_ptr<Container> mContainer;
    std::shared_ptr<ObjectProxy> mProxy;
};

Container::Container(AccessoryRegistry& registry, const std::string& label, const std::string& name)
        : mRegistry(registry), mLabel(label), mName(name), mCapabilities(std::make_shared<ObjectArray>()) {
    mProperties.SetObject();
    text::addString(mProperties, "label", label, mProperties.GetAllocator());
    text::addString(mState.getJSONValue(), "name", name, mState.getAllocator());
    mState.addObjectArray("capabilities", mCapabilities, mState.getAllocator());
}

Container::~Container() {
    unregister(Cause::NO_CAUSE);
}

// Kept apart from the constructor because weak_from_this is empty until a shared_ptr owns the
// container.
void Container::init(std::shared_ptr<api::ILeaf> leaf) {
    mInstance = leaf->createObjectInstance(SCHEMA, mProperties, mState, std::chrono::steady_clock::now(),
                                           Cause::NO_CAUSE, weak_from_this());
}

std::shared_ptr<ObjectProxy> Container::getProxy() const {
    return mInstance ? mInstance->getObjectProxy() : nullptr;
}

void Container::onRequest(const std::string& requestAction, const ObjectDictionary& arguments, TimePoint,
                          const JsonValue& cause, std::shared_ptr<IResponseRouter> router) {
    const JsonValue& args = arguments.getJSONValue();
    if (requestAction == "deleteContainer") {
        mRegistry.deleteContainer(mLabel, router);
    } else if (requestAction == "getCapability") {
        std::string schema;
        text::readString(args, "schema", schema, logger(), "onRequest");
        getCapability(arrayParameter(arguments, "isA"), schema, router);
    } else if (requestAction == "publish") {
        auto added = addCapabilities(arrayParameter(arguments, "capabilities"), cause);
        resolveModified(*router, added->getSize() > 0);
    } else if (requestAction == "unpublish") {
        auto removed = removeCapabilities(arrayParameter(arguments, "capabilities"), cause);
        resolveModified(*router, removed->getSize() > 0);
    } else if (requestAction == "rename") {
        std::string name;
        // An unreadable name renames nothing.
        const bool good = text::readString(args, "name", name, logger(), "onRequest");
        resolveModified(*router, good && rename(name, cause));
    } else {
        router->reject(OutreachError("UnknownRequest", "RequestName: " + requestAction));
    }
}

std::shared_ptr<ObjectArray> Container::getCapabilities(std::shared_ptr<ObjectArray>, const std::string& schema) {
    auto matches = std::make_shared<ObjectArray>();
    for (uint32_t i = 0; mCapabilities && i < mCapabilities->getSize(); ++i) {
        auto proxy = mCapabilities->getObjectProxy(i);
        if (proxy && proxy->getSchema() == schema) matches->pushBackObjectProxy(proxy, matches->getAllocator());
    }
    return matches;
}

// Answers at once from the capabilities already held, or else parks the router with its schema;
// resolveWaitingRequestsForMatchedCapabilities answers it later.
void Container::getCapability(std::shared_ptr<ObjectArray> isA, const std::string& schema,
                              std::shared_ptr<IResponseRouter> router) {
    auto matches = getCapabilities(isA, schema);
    if (matches->getSize() == 0) {
        router->defer();
        mWaitingRequests.emplace(router, schema);
        return;
    }
    resolveMatches(*router, matches);
}

// Compares pointers, so two different proxy objects count as two capabilities even if their
// schemas are equal.
bool Container::holds(const std::shared_ptr<ObjectProxy>& proxy) const {
    for (uint32_t i = 0; mCapabilities && i < mCapabilities->getSize(); ++i) {
        if (mCapabilities->getObjectProxy(i) == proxy) return true;
    }
    return false;
}

// Changes the list only and publishes nothing, so that a caller adding several can follow with a
// single updateState. Null, closed and already held proxies are refused.
bool Container::addCapability(std::shared_ptr<ObjectProxy> proxy) {
    if (!mInstance || mInstance->isClosed()) {
        logger().w("%s:event=addCapability,reason=closedInstance,action=ignore", "addCapability");
        return false;
    }
    if (!proxy || proxy->isClosed()) {
        logger().w("%s:event=addCapability,reason=nullOrCloseCapability,action=ignore", "addCapability");
        return false;
    }
    if (holds(proxy)) {
        logger().w("%s:event=addCapability,reason=alreadyAdded,action=ignore", "addCapability");
        return false;
    }
    mCapabilities->pushBackObjectProxy(proxy, mCapabilities->getAllocator());
    addCloseHandler(proxy);
    return true;
}

std::shared_ptr<ObjectArray> Container::addCapabilities(std::shared_ptr<ObjectArray> capabilities,
                                                        const JsonValue& cause) {
    auto added = std::make_shared<ObjectArray>();
    // With p and q open and not yet held, publishing [p, p, q] adds p, refuses the second p and
    // adds q. The result is [p, q], with one state update for the batch.
    for (uint32_t i = 0; i < capabilities->getSize(); ++i) {
        auto proxy = capabilities->getObjectProxy(i);
        if (addCapability(proxy)) added->pushBackObjectProxy(proxy, added->getAllocator());
    }
    // The new state goes out before the waiting requests are answered.
    if (added->getSize() > 0) updateState(cause);
    resolveWaitingRequestsForMatchedCapabilities(added);
    return added;
}

// Like addCapability, leaves the state update to the caller. Stopping at the first hit is enough,
// since addCapability lets no proxy in twice.
bool Container::removeCapability(std::shared_ptr<ObjectProxy> proxy) {
    if (!mInstance || mInstance->isClosed() || !mCapabilities) return false;
    for (uint32_t i = 0; i < mCapabilities->getSize(); ++i) {
        if (mCapabilities->getObjectProxy(i) == proxy) {
            mCapabilities->erase(i);
            removeCloseHandler(proxy);
            return true;
        }
    }
    return false;
}

std::shared_ptr<ObjectArray> Container::removeCapabilities(std::shared_ptr<ObjectArray> capabilities,
                                                           const JsonValue& cause) {
    auto removed = std::make_shared<ObjectArray>();
    for (uint32_t i = 0; i < capabilities->getSize(); ++i) {
        auto proxy = capabilities->getObjectProxy(i);
        if (proxy && removeCapability(proxy)) removed->pushBackObjectProxy(proxy, removed->getAllocator());
    }
    if (removed->getSize() > 0) updateState(cause);
    return removed;
}

bool Container::rename(const std::string& name, const JsonValue& cause) {
    if (name == mName) {
        logger().d("%s:event=rename,reason=sameName,action=notUpdated", "rename");
        return false;
    }
    mName = name;
    updateState(cause);
    return true;
}

// Rebuilds the state from mName and mCapabilities instead of patching it, so both must be changed
// before the call. After unregister it does nothing.
void Container::updateState(const JsonValue& cause) {
    if (!mInstance || !mCapabilities) return;
    mState.setObject();
    text::addString(mState.getJSONValue(), "name", mName, mState.getAllocator());
    mState.addObjectArray("capabilities", mCapabilities, mState.getAllocator());
    mInstance->update(mState, std::chrono::steady_clock::now(), cause);
}

bool Container::addCloseHandler(std::shared_ptr<ObjectProxy> proxy) {
    if (mCloseHandlers.count(proxy) != 0) {
        logger().d("%s:event=addCloseHandler,reason=existingHandler,action=notAdded", "addCloseHandler");
        return false;
    }
    auto handler = std::make_shared<CloseHandler>(weak_from_this(), proxy);
    // The map keeps the handler because removeCloseListener needs the same object that was
    // registered.
    mCloseHandlers.emplace(proxy, handler);
    proxy->addCloseListener(handler);
    return true;
}

bool Container::removeCloseHandler(std::shared_ptr<ObjectProxy> proxy) {
    auto found = mCloseHandlers.find(proxy);
    if (found == mCloseHandlers.end()) {
        logger().d("%s:event=removeCloseHandler,reason=nonExistingHandler,action=notRemoved", "removeCloseHandler");
        return false;
    }
    if (!proxy->isClosed()) proxy->removeCloseListener(found->second);
    mCloseHandlers.erase(found);
    return true;
}

// Looks only at the newly added proxies, as the older ones were already searched when the request
// came in. If one request waits for schema "a" and another for "b", adding a single "a" answers
// and erases the first and leaves the second waiting.
void Container::resolveWaitingRequestsForMatchedCapabilities(std::shared_ptr<ObjectArray>& added) {
    for (auto it = mWaitingRequests.begin(); it != mWaitingRequests.end();) {
        auto matches = std::make_shared<ObjectArray>();
        for (uint32_t i = 0; i < added->getSize(); ++i) {
            auto proxy = added->getObjectProxy(i);
            if (proxy && proxy->getSchema() == it->second) matches->pushBackObjectProxy(proxy, matches->getAllocator());
        }
        if (matches->getSize() == 0) {
            ++it;
            continue;
        }
        resolveMatches(*it->first, matches);
        it = mWaitingRequests.erase(it);
    }
}

// Listeners go first, so a capability that closes later no longer calls back into this container.
// Resetting both pointers makes a repeated call, such as the one from the destructor, return at
// once, and turns later adds, removals and updates into no-ops.
void Container::unregister(const JsonValue& cause) {
    if (!mCapabilities || !mInstance) return;
    for (uint32_t i = 0; i < mCapabilities->getSize(); ++i) {
        if (auto proxy = mCapabilities->getObjectProxy(i)) removeCloseHandler(proxy);
    }
    mCapabilities->clear();
    mCapabilities.reset();
    mInstance->close(std::chrono::steady_clock::now(), cause);
    mInstance.reset();
    mCloseHandlers.clear();
}

}  // namespace outreach
}  // namespace pallox
