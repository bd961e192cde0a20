#include "JsonText.h"
#include "Link.h"
#include "palloxbus/Leaf.h"
#include "palloxbus/api/ContainerSubscription.h"

namespace pallox {
namespace outreach {
namespace api {

namespace {

const smarthome::SmartHomeLogger& logger() {
    // Never destroyed: bus threads may still log while the process exits.
    static const auto *instance = new smarthome::SmartHomeLogger({"Pallox", "ContainerSubscriptions"});
    return *instance;
}

}  // namespace

class ContainerSubscriptions::AccessoryRegistrySubscriptionListener : public IProxySubscriptionListener {
public:
    explicit AccessoryRegistrySubscriptionListener(std::shared_ptr<Link<ContainerSubscriptions>> link)
            : mLink(std::move(link)) {}
    void onAvailable() override {
        logger().d("%s:Accessory registry proxy is available. Getting containers", "onAvailable");
        mLink->with([](ContainerSubscriptions& owner) { owner.setContainersFromAccessoryRegistry(); });
    }
    void onNotAvailable(const JsonValue&) override {}
    void onDeleted() override {
        logger().e("%s:Accessory Registry not supported in the current eco system!", "onDeleted");
    }

private:
    std::shared_ptr<Link<ContainerSubscriptions>> mLink;
};

class ContainerSubscriptions::AccessoryRegistryUpdateListener : public IUpdateListener {
public:
    explicit AccessoryRegistryUpdateListener(std::shared_ptr<Link<ContainerSubscriptions>> link)
            : mLink(std::move(link)) {}
    void onUpdate(const ObjectDictionary&, TimePoint, const JsonValue&) override {
        mLink->with([](ContainerSubscriptions& owner) { owner.setContainersFromAccessoryRegistry(); });
    }

private:
    std::shared_ptr<Link<ContainerSubscriptions>> mLink;
};

class ContainerSubscriptions::ContainerSubscriptionListener : public IProxySubscriptionListener {
public:
    ContainerSubscriptionListener(std::shared_ptr<Link<ContainerSubscriptions>> link,
                                  std::weak_ptr<ContainerSubscription> subscription)
            : mLink(std::move(link)), mSubscription(std::move(subscription)) {}
    void onAvailable() override {
        forward("onAvailable", [](ContainerSubscriptions& owner, std::shared_ptr<ContainerSubscription> s) {
            owner.onAvailable(s);
        });
    }
    void onNotAvailable(const JsonValue& cause) override {
        forward("onNotAvailable", [&](ContainerSubscriptions& owner, std::shared_ptr<ContainerSubscription> s) {
            owner.onNotAvailable(cause, s);
        });
    }
    void onDeleted() override {
        forward("onDeleted", [](ContainerSubscriptions& owner, std::shared_ptr<ContainerSubscription> s) {
            owner.onDeleted(s);
        });
    }

private:
    template <typename F>
    void forward(const char* operation, F call) {
        auto subscription = mSubscription.lock();
        if (!subscription) {
            logger().e("%s:event=InvalidContainerSubscription, reason=NullContainerSubscription", operation);
            return;
        }
        logger().d("%s:Container %s", operation, subscription->getLabel().c_str());
        mLink->with([&](ContainerSubscriptions& owner) { call(owner, subscription); });
    }

    std::shared_ptr<Link<ContainerSubscriptions>> mLink;
    std::weak_ptr<ContainerSubscription> mSubscription;
};

class ContainerSubscriptions::ContainerSubscriptionUpdateListener : public IUpdateListener {
public:
    ContainerSubscriptionUpdateListener(std::shared_ptr<Link<ContainerSubscriptions>> link,
                                        std::weak_ptr<ContainerSubscription> subscription)
            : mLink(std::move(link)), mSubscription(std::move(subscription)) {}
    void onUpdate(const ObjectDictionary&, TimePoint, const JsonValue&) override {
        auto subscription = mSubscription.lock();
        if (!subscription) {
            logger().e("%s:event=InvalidContainerSubscription, reason=NullContainerSubscription", "onUpdate");
            return;
        }
        mLink->with([&](ContainerSubscriptions& owner) { owner.onUpdated(subscription); });
    }

private:
    std::shared_ptr<Link<ContainerSubscriptions>> mLink;
    std::weak_ptr<ContainerSubscription> mSubscription;
};

ContainerSubscriptions::ContainerSubscriptions(std::shared_ptr<ILeaf> leaf,
                                               std::weak_ptr<IContainerSubscriptionsListener> listener)
        : mLink(std::make_shared<Link<ContainerSubscriptions>>(this)),
          mRegistrySubscription(std::make_shared<AccessoryRegistrySubscription>(leaf)),
          mListener(std::move(listener)),
          mRegistryListener(std::make_shared<AccessoryRegistrySubscriptionListener>(mLink)),
          mRegistryUpdateListener(std::make_shared<AccessoryRegistryUpdateListener>(mLink)) {
    mRegistrySubscription->addSubscriptionListener(mRegistryListener);
    mRegistrySubscription->addUpdateListener(mRegistryUpdateListener);
}

ContainerSubscriptions::~ContainerSubscriptions() {
    mLink->cut();
}

std::shared_ptr<IContainerSubscriptionsListener> ContainerSubscriptions::client() {
    std::lock_guard<std::mutex> lock(mListenerMutex);
    return mListener.lock();
}

void ContainerSubscriptions::removeSubscriptionListener() {
    std::lock_guard<std::mutex> lock(mListenerMutex);
    mListener.reset();
}

std::vector<std::string> ContainerSubscriptions::getNewContainers() {
    std::vector<std::string> labels;
    auto state = std::make_unique<ObjectDictionary>();
    {
        auto leaf = std::dynamic_pointer_cast<Leaf>(mRegistrySubscription->getLeaf());
        const ObjectDictionary& current = mRegistrySubscription->getState();
        if (leaf) {
            Leaf::Reviver reviver(leaf);
            state->copyFrom(current, &reviver);
        } else {
            state->copyFrom(current, nullptr);
        }
    }
    if (state->toString() == ProxySubscription::STATE_ERROR.toString()) {
        logger().e("%s:event=getNewContainersFailed reason=AccessoryRegistrySubscriptionGetStateError",
                   "getNewContainers");
        return labels;
    }
    auto listed = state->getObjectArray("labels");
    if (!listed) {
        logger().e("%s:event=InvalidLabels, reason=NullLabels", "getNewContainers");
        return labels;
    }
    for (uint32_t i = 0; i < listed->getSize(); ++i) {
        auto value = listed->getValue(i);
        if (!value || !value->IsString() || value->GetStringLength() == 0) continue;
        const std::string label = value->GetString();
        std::lock_guard<std::recursive_mutex> lock(mLock);
        bool held = false;
        for (const auto& entry : mEntries) held = held || entry.subscription->getLabel() == label;
        if (!held) labels.push_back(label);
    }
    return labels;
}

void ContainerSubscriptions::setContainersFromAccessoryRegistry() {
    auto labels = getNewContainers();
    if (labels.empty()) return;
    std::lock_guard<std::recursive_mutex> lock(mLock);
    for (const auto& label : labels) {
        std::shared_ptr<ContainerSubscription> subscription = ContainerSubscription::create(mRegistrySubscription, label, "");
        if (subscription) setUpContainer(subscription, false);
    }
}

void ContainerSubscriptions::setUpContainer(std::shared_ptr<ContainerSubscription> subscription, bool available) {
    auto listener = std::make_shared<ContainerSubscriptionListener>(mLink, subscription);
    auto updateListener = std::make_shared<ContainerSubscriptionUpdateListener>(mLink, subscription);
    mEntries.push_back(Entry{subscription, listener, updateListener, available});
    subscription->addSubscriptionListener(listener);
    subscription->addUpdateListener(updateListener);
}

void ContainerSubscriptions::onAvailable(std::shared_ptr<ContainerSubscription> subscription) {
    {
        std::lock_guard<std::recursive_mutex> lock(mLock);
        bool found = false;
        for (auto& entry : mEntries) {
            if (entry.subscription == subscription) {
                entry.available = true;
                found = true;
            }
        }
        if (!found) setUpContainer(subscription, true);
    }
    if (auto listener = client()) listener->onAvailable(subscription);
}

void ContainerSubscriptions::onNotAvailable(const JsonValue& cause, std::shared_ptr<ContainerSubscription> subscription) {
    bool found = false;
    {
        std::lock_guard<std::recursive_mutex> lock(mLock);
        for (auto& entry : mEntries) {
            if (entry.subscription == subscription) {
                entry.available = false;
                found = true;
            }
        }
    }
    if (!found) return;
    if (auto listener = client()) listener->onNotAvailable(cause, subscription);
}

void ContainerSubscriptions::onDeleted(std::shared_ptr<ContainerSubscription> subscription) {
    bool found = false;
    {
        std::lock_guard<std::recursive_mutex> lock(mLock);
        for (auto it = mEntries.begin(); it != mEntries.end(); ++it) {
            if (it->subscription != subscription) continue;
            subscription->removeSubscriptionListener(it->listener);
            subscription->removeUpdateListener(it->updateListener);
            mEntries.erase(it);
            found = true;
            break;
        }
    }
    if (!found) return;
    if (auto listener = client()) listener->onDeleted(subscription);
}

void ContainerSubscriptions::onUpdated(std::shared_ptr<ContainerSubscription> subscription) {
    bool found = false;
    {
        std::lock_guard<std::recursive_mutex> lock(mLock);
        for (const auto& entry : mEntries) found = found || entry.subscription == subscription;
    }
    if (!found) return;
    if (auto listener = client()) listener->onUpdated(subscription);
}

std::vector<std::shared_ptr<ContainerSubscription>> ContainerSubscriptions::getContainerSubscriptions() {
    std::lock_guard<std::recursive_mutex> lock(mLock);
    std::vector<std::shared_ptr<ContainerSubscription>> result;
    for (const auto& entry : mEntries) {
        if (entry.available) result.push_back(entry.subscription);
    }
    return result;
}

std::shared_ptr<ContainerSubscription> ContainerSubscriptions::getContainerSubscriptionByLabel(const std::string& label) {
    if (label.empty()) return nullptr;
    std::lock_guard<std::recursive_mutex> lock(mLock);
    for (const auto& entry : mEntries) {
        if (entry.available && entry.subscription->getLabel() == label) return entry.subscription;
    }
    return nullptr;
}

}  // namespace api
}  // namespace outreach
}  // namespace pallox
