/* The client side of one container (one device) and of all of them. */
#ifndef PALLOXBUS_API_CONTAINER_SUBSCRIPTION_H
#define PALLOXBUS_API_CONTAINER_SUBSCRIPTION_H

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "palloxbus/api/ProxySubscription.h"

namespace pallox {
namespace outreach {

template <typename T>
class Link;

namespace api {

class PALLOXBUS_EXPORT ContainerSubscription : public ProxySubscription {
public:
    static std::unique_ptr<ContainerSubscription> create(std::shared_ptr<ILeaf> leaf, const std::string& label,
                                                         const std::string& name);
    static std::unique_ptr<ContainerSubscription> create(std::shared_ptr<AccessoryRegistrySubscription> registry,
                                                         const std::string& label, const std::string& name);
    ~ContainerSubscription() override;

    const std::string& getLabel() const { return mLabel; }
    std::string getName();
    std::vector<std::shared_ptr<ObjectProxy>> getCapabilities();
    void publish(const std::vector<std::weak_ptr<ObjectInstance>>& instances);
    void onAvailable() override;

private:
    struct Entry;
    class EntryList;
    class AccessoryRegistryProxySubsListener;
    class AccessoryRegistryUpdateListener;
    class CapabilityCloseListener;
    class SetupContainerProxyRespHandler;
    class PublishRespHandler;

    ContainerSubscription(std::shared_ptr<AccessoryRegistrySubscription> registry, const std::string& label,
                          const std::string& name);
    void publishPendingCapabilities();
    void updateSubscriptionListener(std::weak_ptr<IProxySubscriptionListener> listener);
    void updateSubscriptionListeners();
    bool isContainerInAccessoryRegistry();
    void setUpContainerProxy();
    void onRegistryAvailable();
    void onRegistryUpdate(const ObjectDictionary& state);
    void forget(const std::weak_ptr<ObjectInstance>& instance);

    std::shared_ptr<Link<ContainerSubscription>> mLink;
    std::atomic<bool> mSetupInFlight{false};
    std::atomic<bool> mPublishInFlight{false};
    std::unique_ptr<EntryList> mPending;
    std::unique_ptr<EntryList> mPublished;
    std::string mName;
    std::string mLabel;
    std::shared_ptr<AccessoryRegistrySubscription> mRegistrySubscription;
    bool mCreateIfMissing;
    std::shared_ptr<AccessoryRegistryProxySubsListener> mRegistryListener;
    std::shared_ptr<SetupContainerProxyRespHandler> mSetupHandler;
    std::shared_ptr<PublishRespHandler> mPublishHandler;
    std::shared_ptr<AccessoryRegistryUpdateListener> mRegistryUpdateListener;
};

class PALLOXBUS_EXPORT IContainerSubscriptionsListener {
public:
    virtual ~IContainerSubscriptionsListener() = default;
    virtual void onAvailable(std::shared_ptr<ContainerSubscription> subscription) = 0;
    virtual void onNotAvailable(const JsonValue& cause, std::shared_ptr<ContainerSubscription> subscription) = 0;
    virtual void onDeleted(std::shared_ptr<ContainerSubscription> subscription) = 0;
    virtual void onUpdated(std::shared_ptr<ContainerSubscription> subscription) = 0;
};

class PALLOXBUS_EXPORT ContainerSubscriptions {
public:
    ContainerSubscriptions(std::shared_ptr<ILeaf> leaf, std::weak_ptr<IContainerSubscriptionsListener> listener);
    virtual ~ContainerSubscriptions();
    ContainerSubscriptions(const ContainerSubscriptions&) = delete;
    ContainerSubscriptions& operator=(const ContainerSubscriptions&) = delete;

    virtual std::vector<std::shared_ptr<ContainerSubscription>> getContainerSubscriptions();
    virtual std::shared_ptr<ContainerSubscription> getContainerSubscriptionByLabel(const std::string& label);
    void removeSubscriptionListener();
    void setContainersFromAccessoryRegistry();
    std::vector<std::string> getNewContainers();
    void setUpContainer(std::shared_ptr<ContainerSubscription> subscription, bool available);
    void onAvailable(std::shared_ptr<ContainerSubscription> subscription);
    void onNotAvailable(const JsonValue& cause, std::shared_ptr<ContainerSubscription> subscription);
    void onDeleted(std::shared_ptr<ContainerSubscription> subscription);
    void onUpdated(std::shared_ptr<ContainerSubscription> subscription);

private:
    class AccessoryRegistrySubscriptionListener;
    class AccessoryRegistryUpdateListener;
    class ContainerSubscriptionListener;
    class ContainerSubscriptionUpdateListener;
    struct Entry {
        std::shared_ptr<ContainerSubscription> subscription;
        std::shared_ptr<IProxySubscriptionListener> listener;
        std::shared_ptr<IUpdateListener> updateListener;
        bool available;
    };
    std::shared_ptr<IContainerSubscriptionsListener> client();

    std::shared_ptr<Link<ContainerSubscriptions>> mLink;
    std::shared_ptr<AccessoryRegistrySubscription> mRegistrySubscription;
    std::vector<Entry> mEntries;
    std::recursive_mutex mLock;
    std::mutex mListenerMutex;
    std::weak_ptr<IContainerSubscriptionsListener> mListener;
    std::shared_ptr<AccessoryRegistrySubscriptionListener> mRegistryListener;
    std::shared_ptr<AccessoryRegistryUpdateListener> mRegistryUpdateListener;
};

}  // namespace api
}  // namespace outreach
}  // namespace pallox

#endif
