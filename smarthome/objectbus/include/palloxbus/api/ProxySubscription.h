/* Following one object across the proxies that come and go with it. */
#ifndef PALLOXBUS_API_PROXY_SUBSCRIPTION_H
#define PALLOXBUS_API_PROXY_SUBSCRIPTION_H

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "palloxbus/ObjectDictionary.h"
#include "palloxbus/api/ILeaf.h"

namespace pallox {
namespace outreach {
namespace api {

class PALLOXBUS_EXPORT ProxySubscription {
public:
    // What the getters answer while no proxy is held.
    static const JsonValue PROPERTIES_ERROR;
    static const ObjectDictionary STATE_ERROR;

    explicit ProxySubscription(std::shared_ptr<ILeaf> leaf);
    virtual ~ProxySubscription();
    ProxySubscription(const ProxySubscription&) = delete;
    ProxySubscription& operator=(const ProxySubscription&) = delete;

    std::shared_ptr<ILeaf> getLeaf() const { return mLeaf; }
    virtual std::shared_ptr<ObjectProxy> getObjectProxy();
    bool validateProxy();
    virtual const ObjectDictionary& getState();
    virtual std::unique_ptr<ObjectDictionary> getStateCopy();
    const JsonValue& getProperties();
    virtual bool addUpdateListener(std::weak_ptr<IUpdateListener> listener);
    bool removeUpdateListener(std::weak_ptr<IUpdateListener> listener);
    bool addEventListener(const std::string& eventName, std::weak_ptr<IEventListener> listener);
    bool removeEventListener(const std::string& eventName, std::weak_ptr<IEventListener> listener);
    bool addCloseListener(std::weak_ptr<ICloseListener> listener);
    bool removeCloseListener(std::weak_ptr<ICloseListener> listener);
    virtual bool request(const std::string& requestAction, const ObjectDictionary& arguments, TimePoint time,
                         const JsonValue& cause, std::weak_ptr<IResponseHandler> responseHandler);
    virtual bool isAvailable();
    virtual bool addSubscriptionListener(std::weak_ptr<IProxySubscriptionListener> listener);
    virtual bool removeSubscriptionListener(std::weak_ptr<IProxySubscriptionListener> listener);
    virtual void setObjectProxy(std::shared_ptr<ObjectProxy> proxy);
    virtual void releaseProxy();
    virtual std::vector<std::weak_ptr<IProxySubscriptionListener>> getSubscriptionListeners();
    virtual void onAvailable();
    virtual void onNotAvailable(const JsonValue& cause);
    virtual void onDeleted();

protected:
    bool isDeleted();
    std::recursive_mutex& mutex() { return mMutex; }

private:
    class BaseCloseListener;
    void onProxyClosed(const JsonValue& cause);

    std::shared_ptr<ILeaf> mLeaf;
    std::recursive_mutex mMutex;
    bool mDeleted = false;
    std::shared_ptr<BaseCloseListener> mBaseCloseListener;
    std::shared_ptr<ObjectProxy> mObjectProxy;
    std::unordered_map<std::string, std::vector<std::weak_ptr<IEventListener>>> mEventListeners;
    std::vector<std::weak_ptr<IUpdateListener>> mUpdateListeners;
    std::vector<std::weak_ptr<ICloseListener>> mCloseListeners;
    std::vector<std::weak_ptr<IProxySubscriptionListener>> mSubscriptionListeners;
};

// Follows the accessory registry, looked up by name on every connection.
class PALLOXBUS_EXPORT AccessoryRegistrySubscription : public ProxySubscription {
public:
    explicit AccessoryRegistrySubscription(std::shared_ptr<ILeaf> leaf);
    ~AccessoryRegistrySubscription() override;
    void retrieveObjectProxy();

private:
    class ProxyReadyHandler;
    class LeafEventListener;
    std::shared_ptr<ProxyReadyHandler> mProxyReadyHandler;
    std::shared_ptr<LeafEventListener> mLeafEventListener;
};

}  // namespace api
}  // namespace outreach
}  // namespace pallox

#endif
