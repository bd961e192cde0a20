#include "palloxbus/api/ContainerSubscription.h"

#include "JsonText.h"
#include "Link.h"
#include "hearthbase/SHMetric.h"
#include "palloxbus/Leaf.h"
#include "palloxbus/ObjectInstance.h"
#include "palloxbus/ObjectProxy.h"

namespace pallox {
namespace outreach {
namespace api {

namespace {

const smarthome::SmartHomeLogger& logger() {
    // Never destroyed: bus threads may still log while the process exits.
    static const auto *instance = new smarthome::SmartHomeLogger({"Pallox", "ContainerSubscription"});
    return *instance;
}

JsonDocument reasonCause(const char* reason) {
    JsonDocument cause;
    cause.SetObject();
    Cause::simpleCause(cause, reason, cause.GetAllocator());
    return cause;
}

// A copy of a subscription's state with references revived on its leaf.
std::unique_ptr<ObjectDictionary> revivedState(ProxySubscription& subscription) {
    auto copy = std::make_unique<ObjectDictionary>();
    auto leaf = std::dynamic_pointer_cast<Leaf>(subscription.getLeaf());
    const ObjectDictionary& state = subscription.getState();
    if (leaf) {
        Leaf::Reviver reviver(leaf);
        copy->copyFrom(state, &reviver);
    } else {
        copy->copyFrom(state, nullptr);
    }
    return copy;
}

bool isErrorState(const ObjectDictionary& state) {
    return state.toString() == ProxySubscription::STATE_ERROR.toString();
}

}  // namespace

struct ContainerSubscription::Entry {
    std::weak_ptr<ObjectInstance> instance;
    std::shared_ptr<ICloseListener> listener;
};

class ContainerSubscription::EntryList {
public:
    void add(const Entry& entry) {
        std::lock_guard<std::mutex> lock(mMutex);
        mEntries.push_back(entry);
    }
    void forEach(const std::function<void(const Entry&)>& visit) {
        std::lock_guard<std::mutex> lock(mMutex);
        for (const auto& entry : mEntries) visit(entry);
    }
    void eraseIf(const std::function<bool(const Entry&)>& matches) {
        std::lock_guard<std::mutex> lock(mMutex);
        mEntries.erase(std::remove_if(mEntries.begin(), mEntries.end(), matches), mEntries.end());
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mMutex);
        mEntries.clear();
    }

private:
    std::mutex mMutex;
    std::vector<Entry> mEntries;
};

namespace {

bool sameInstance(const std::weak_ptr<ObjectInstance>& a, const std::weak_ptr<ObjectInstance>& b) {
    return !a.owner_before(b) && !b.owner_before(a);
}

}  // namespace

class ContainerSubscription::AccessoryRegistryProxySubsListener : public IProxySubscriptionListener {
public:
    explicit AccessoryRegistryProxySubsListener(std::shared_ptr<Link<ContainerSubscription>> link)
            : mLink(std::move(link)) {}
    void onAvailable() override {
        mLink->with([](ContainerSubscription& owner) { owner.onRegistryAvailable(); });
    }
    void onNotAvailable(const JsonValue&) override {}
    void onDeleted() override {}

private:
    std::shared_ptr<Link<ContainerSubscription>> mLink;
};

class ContainerSubscription::AccessoryRegistryUpdateListener : public IUpdateListener {
public:
    explicit AccessoryRegistryUpdateListener(std::shared_ptr<Link<ContainerSubscription>> link)
            : mLink(std::move(link)) {}
    void onUpdate(const ObjectDictionary& state, TimePoint, const JsonValue&) override {
        mLink->with([&](ContainerSubscription& owner) { owner.onRegistryUpdate(state); });
    }

private:
    std::shared_ptr<Link<ContainerSubscription>> mLink;
};

class ContainerSubscription::CapabilityCloseListener : public ICloseListener {
public:
    CapabilityCloseListener(std::shared_ptr<Link<ContainerSubscription>> link, std::weak_ptr<ObjectInstance> instance)
            : mLink(std::move(link)), mInstance(std::move(instance)) {}
    void onClose(TimePoint, const JsonValue&) override {
        mLink->with([&](ContainerSubscription& owner) { owner.forget(mInstance); });
    }

private:
    std::shared_ptr<Link<ContainerSubscription>> mLink;
    std::weak_ptr<ObjectInstance> mInstance;
};

class ContainerSubscription::SetupContainerProxyRespHandler : public IResponseHandler {
public:
    explicit SetupContainerProxyRespHandler(std::shared_ptr<Link<ContainerSubscription>> link)
            : mLink(std::move(link)) {}
    void onResolve(const ObjectDictionary& result, TimePoint) override {
        mLink->with([&](ContainerSubscription& owner) {
            owner.setObjectProxy(text::member(result.getJSONValue(), "container") ? result.getObjectProxy("container")
                                                                                   : nullptr);
            owner.mSetupInFlight = false;
        });
    }
    void onReject(const OutreachError& error, TimePoint) override {
        logger().e("%s:event=SetupContainerProxyRejected errName=%s, errMsg=%s", "onReject", error.getName().c_str(),
                   error.getMessage().c_str());
        mLink->with([](ContainerSubscription& owner) {
            owner.setObjectProxy(nullptr);
            owner.updateSubscriptionListeners();
            owner.mSetupInFlight = false;
        });
    }

private:
    std::shared_ptr<Link<ContainerSubscription>> mLink;
};

class ContainerSubscription::PublishRespHandler : public IResponseHandler {
public:
    PublishRespHandler(std::shared_ptr<Link<ContainerSubscription>> link, std::vector<Entry> batch)
            : mLink(std::move(link)), mBatch(std::move(batch)) {}
    void onResolve(const ObjectDictionary&, TimePoint) override {
        mLink->with([&](ContainerSubscription& owner) {
            for (const auto& entry : mBatch) {
                if (entry.instance.expired()) continue;
                owner.mPublished->add(entry);
                owner.mPending->eraseIf([&](const Entry& e) { return sameInstance(e.instance, entry.instance); });
            }
            owner.mPublishInFlight = false;
            owner.publishPendingCapabilities();
        });
    }
    void onReject(const OutreachError& error, TimePoint) override {
        logger().e("%s:event=PublishCapabilitiesRejected errName=%s, errMsg=%s", "onReject", error.getName().c_str(),
                   error.getMessage().c_str());
        mLink->with([](ContainerSubscription& owner) {
            owner.mPublishInFlight = false;
            owner.publishPendingCapabilities();
        });
    }

private:
    std::shared_ptr<Link<ContainerSubscription>> mLink;
    std::vector<Entry> mBatch;
};

std::unique_ptr<ContainerSubscription> ContainerSubscription::create(std::shared_ptr<ILeaf> leaf,
                                                                     const std::string& label,
                                                                     const std::string& name) {
    if (!leaf) {
        logger().e("%s:passed in leaf is null", "create");
        return nullptr;
    }
    return create(std::make_shared<AccessoryRegistrySubscription>(leaf), label, name);
}

std::unique_ptr<ContainerSubscription> ContainerSubscription::create(
        std::shared_ptr<AccessoryRegistrySubscription> registry, const std::string& label, const std::string& name) {
    if (!registry) {
        logger().e("%s:AccessoryRegistrySubscription is null", "create");
        return nullptr;
    }
    if (label.empty()) {
        logger().e("%s:passed in label is empty", "create");
        return nullptr;
    }
    std::unique_ptr<ContainerSubscription> subscription(new ContainerSubscription(registry, label, name));
    // Only now may the registry's availability reach the new subscription.
    registry->addSubscriptionListener(subscription->mRegistryListener);
    return subscription;
}

ContainerSubscription::ContainerSubscription(std::shared_ptr<AccessoryRegistrySubscription> registry,
                                             const std::string& label, const std::string& name)
        : ProxySubscription(registry->getLeaf()),
          mLink(std::make_shared<Link<ContainerSubscription>>(this)),
          mPending(std::make_unique<EntryList>()),
          mPublished(std::make_unique<EntryList>()),
          mName(name),
          mLabel(label),
          mRegistrySubscription(std::move(registry)),
          mCreateIfMissing(!name.empty()),
          mRegistryListener(std::make_shared<AccessoryRegistryProxySubsListener>(mLink)) {}

ContainerSubscription::~ContainerSubscription() {
    mLink->cut();
}

std::string ContainerSubscription::getName() {
    std::lock_guard<std::recursive_mutex> lock(mutex());
    if (!isAvailable() && !getObjectProxy()) return "";
    std::string name;
    text::readString(getState().getJSONValue(), "name", name, logger(), "getName");
    return name;
}

std::vector<std::shared_ptr<ObjectProxy>> ContainerSubscription::getCapabilities() {
    std::vector<std::shared_ptr<ObjectProxy>> result;
    // No lock held while the copy is revived (see ObjectProxy::getStateCopy).
    auto proxy = getObjectProxy();
    if (!proxy) return result;
    auto state = proxy->getStateCopy();
    auto capabilities = state ? state->getObjectArray("capabilities") : nullptr;
    if (!capabilities) {
        logger().e("%s:event=getCapabilitiesError, reason=UnableToRetrieveCapabilities", "getCapabilities");
        return result;
    }
    for (uint32_t i = 0; i < capabilities->getSize(); ++i) {
        if (auto proxy = capabilities->getObjectProxy(i)) result.push_back(proxy);
    }
    return result;
}

void ContainerSubscription::publish(const std::vector<std::weak_ptr<ObjectInstance>>& instances) {
    if (instances.empty()) {
        logger().e("%s:event=PublishFailed reason=emptyObjectInstances", "publish");
        return;
    }
    auto ownLeaf = getLeaf();
    for (const auto& weak : instances) {
        auto instance = weak.lock();
        if (!instance) {
            logger().e("%s:event=PublishSkipped reason=nullObjectInstance", "publish");
            continue;
        }
        auto instanceLeaf = instance->getLeaf();
        if (std::static_pointer_cast<ILeaf>(instanceLeaf) != ownLeaf) {
            const std::string instanceLeafId = instanceLeaf ? instanceLeaf->getLeafId() : "Null";
            const std::string ownLeafId = ownLeaf ? ownLeaf->getLeafId() : "Null";
            logger().e("%s:event=PublishSkipped reason=objectInstanceNotOnSameLeaf, ObjectInstanceLeaf=%s, "
                       "AccessoryRegistrySubscriptionLeaf=%s, ObjectInstanceSkipped=%s",
                       "publish", instanceLeafId.c_str(), ownLeafId.c_str(), instance->getSchema().c_str());
            smarthome::SHMetric("SmartHome", "ContainerSubscription",
                                "ObjectInstanceNotOnSameLeaf_" + instanceLeafId + "_" + ownLeafId);
            continue;
        }
        auto proxy = instance->getObjectProxy();
        if (!proxy) {
            logger().e("%s:event=PublishSkipped reason=nullObjectInstanceObjectProxy", "publish");
            continue;
        }
        bool pending = false;
        mPending->forEach([&](const Entry& e) { pending = pending || sameInstance(e.instance, weak); });
        if (pending) {
            logger().e("%s:event=PublishSkipped reason=ObjectInstancePublishPending", "publish");
            continue;
        }
        auto listener = std::make_shared<CapabilityCloseListener>(mLink, weak);
        mPending->add(Entry{weak, listener});
        proxy->addCloseListener(listener);
    }
    if (!mSetupInFlight) publishPendingCapabilities();
}

void ContainerSubscription::publishPendingCapabilities() {
    if (!isAvailable()) return;
    std::vector<Entry> batch;
    auto array = std::make_shared<ObjectArray>();
    mPending->forEach([&](const Entry& entry) {
        auto instance = entry.instance.lock();
        if (!instance) return;
        auto proxy = instance->getObjectProxy();
        if (!proxy) return;
        batch.push_back(entry);
        array->pushBackObjectProxy(proxy, array->getAllocator());
    });
    mPending->eraseIf([](const Entry& e) { return e.instance.expired(); });
    if (array->getSize() == 0) return;
    if (mPublishInFlight.exchange(true)) return;
    auto handler = std::make_shared<PublishRespHandler>(mLink, std::move(batch));
    mPublishHandler = handler;
    ObjectDictionary arguments;
    arguments.addObjectArray("capabilities", array, arguments.getAllocator());
    if (!request("publish", arguments, std::chrono::steady_clock::now(), Cause::NO_CAUSE, handler)) {
        mPublishInFlight = false;
    }
}

void ContainerSubscription::onAvailable() {
    ProxySubscription::onAvailable();
    publishPendingCapabilities();
}

void ContainerSubscription::forget(const std::weak_ptr<ObjectInstance>& instance) {
    auto matches = [&](const Entry& e) {
        return instance.expired() ? e.instance.expired() : sameInstance(e.instance, instance);
    };
    mPending->eraseIf(matches);
    mPublished->eraseIf(matches);
}

bool ContainerSubscription::isContainerInAccessoryRegistry() {
    auto state = revivedState(*mRegistrySubscription);
    if (isErrorState(*state)) return false;
    auto labels = state->getObjectArray("labels");
    if (!labels) {
        logger().e("%s:event=InvalidLabels, reason=NullLabels", "isContainerInAccessoryRegistry");
        return false;
    }
    for (uint32_t i = 0; i < labels->getSize(); ++i) {
        auto value = labels->getValue(i);
        if (value && value->IsString() && mLabel == value->GetString()) return true;
    }
    return false;
}

void ContainerSubscription::onRegistryAvailable() {
    if (!isContainerInAccessoryRegistry() && !mCreateIfMissing) {
        mRegistrySubscription->removeSubscriptionListener(mRegistryListener);
        updateSubscriptionListeners();
        return;
    }
    mPublished->eraseIf([](const Entry& e) { return e.instance.expired(); });
    mPublished->forEach([&](const Entry& entry) { mPending->add(entry); });
    mPublished->clear();
    setUpContainerProxy();
    mRegistryUpdateListener = std::make_shared<AccessoryRegistryUpdateListener>(mLink);
    mRegistrySubscription->addUpdateListener(mRegistryUpdateListener);
}

void ContainerSubscription::onRegistryUpdate(const ObjectDictionary& state) {
    if (isAvailable()) return;
    auto labels = state.getObjectArray("labels");
    if (!labels) {
        logger().e("%s:event=InvalidLabels, reason=NullLabels", "onUpdate");
        return;
    }
    for (uint32_t i = 0; i < labels->getSize(); ++i) {
        auto value = labels->getValue(i);
        if (value && value->IsString() && mLabel == value->GetString()) {
            setUpContainerProxy();
            return;
        }
    }
}

void ContainerSubscription::setUpContainerProxy() {
    if (isDeleted()) {
        logger().e("%s:Container was deleted. Skip retrieving the container", "setUpContainerProxy");
        return;
    }
    if (isAvailable() || mSetupInFlight) return;
    mSetupInFlight = true;
    mSetupHandler = std::make_shared<SetupContainerProxyRespHandler>(mLink);
    ObjectDictionary arguments;
    text::addString(arguments.getJSONValue(), "label", mLabel, arguments.getAllocator());
    const char* action = "getContainer";
    if (mCreateIfMissing) {
        text::addString(arguments.getJSONValue(), "name", mName, arguments.getAllocator());
        action = "createContainer";
    }
    if (!mRegistrySubscription->request(action, arguments, std::chrono::steady_clock::now(), Cause::NO_CAUSE,
                                        mSetupHandler)) {
        mSetupInFlight = false;
    }
}

void ContainerSubscription::updateSubscriptionListeners() {
    const bool listed = isContainerInAccessoryRegistry();
    for (const auto& entry : getSubscriptionListeners()) {
        auto listener = entry.lock();
        if (!listener) {
            logger().e("%s:event=InvalidSubscriptionListener, reason=NullSubscriptionListener",
                       "updateSubscriptionListeners");
        } else if (listed) {
            listener->onNotAvailable(reasonCause("Could not get Container from AccessoryRegistry"));
        } else {
            listener->onDeleted();
        }
    }
}

void ContainerSubscription::updateSubscriptionListener(std::weak_ptr<IProxySubscriptionListener> weak) {
    auto listener = weak.lock();
    if (!listener) {
        logger().e("%s:event=InvalidSubscriptionListener, reason=NullSubscriptionListener",
                   "updateSubscriptionListener");
    } else if (isAvailable()) {
        listener->onAvailable();
    } else if (!isContainerInAccessoryRegistry() && !mCreateIfMissing) {
        listener->onDeleted();
    } else {
        logger().v("%s:Accessory Registry not available when attempting to check container availability",
                   "updateSubscriptionListener");
    }
}

}  // namespace api
}  // namespace outreach
}  // namespace pallox
