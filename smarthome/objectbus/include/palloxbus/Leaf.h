/* One component's end of the object bus: its instances and proxies, its
 * connection to the bridge, its identity and its own thread. */
#ifndef PALLOXBUS_LEAF_H
#define PALLOXBUS_LEAF_H

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "hearthbase/Looper.h"
#include "hearthbase/SmartHomeLogger.h"
#include "hearthbase/SynchronizedVector.h"
#include "palloxbus/Connector.h"
#include "palloxbus/ObjectDictionary.h"
#include "palloxbus/OutreachProtocol.h"
#include "palloxbus/api/ILeaf.h"

namespace pallox {
namespace outreach {

class PALLOXBUS_EXPORT Leaf : public api::ILeaf,
                              public Connector::IConnectorAcceptor,
                              public std::enable_shared_from_this<Leaf> {
public:
    // Turns references into this leaf's proxies and counts pending ones.
    class PALLOXBUS_EXPORT Reviver : public IReviver {
    public:
        explicit Reviver(std::shared_ptr<Leaf> leaf);
        std::shared_ptr<ObjectProxy> getObjectProxyIfReference(const JsonValue& value) const override;
        bool isValueRefToObjectProxy(const JsonValue& value) const override;
        unsigned getPendingProxyCount() const { return mPendingProxyCount; }

    private:
        std::shared_ptr<Leaf> mLeaf;
        mutable unsigned mPendingProxyCount = 0;
    };

    // Answers one request that arrived for a local instance.
    class PALLOXBUS_EXPORT ObjectInstanceResponseRouter : public IResponseRouter,
                                                          public std::enable_shared_from_this<ObjectInstanceResponseRouter> {
    public:
        ObjectInstanceResponseRouter(std::shared_ptr<Leaf> leaf, const std::string& address,
                                     const std::string& requestId);
        void resolve() override;
        void resolve(const ObjectDictionary& result) override;
        void reject(const OutreachError& error) override;
        void defer() override;
        void defer(std::chrono::milliseconds timeout) override;
        bool isCompleted() const { return mCompleted.load(); }
        bool isDeferred() const { return mDeferred.load(); }

    private:
        bool markDeferred();
        std::string buildReject(const OutreachError& error) const;

        std::weak_ptr<Leaf> mLeaf;
        std::string mAddress;
        std::string mRequestId;
        std::atomic<bool> mCompleted{false};
        std::atomic<bool> mDeferred{false};
    };

    explicit Leaf(const std::string& name);
    ~Leaf() override;
    Leaf(const Leaf&) = delete;
    Leaf& operator=(const Leaf&) = delete;

    // api::ILeaf
    void start() override;
    void stop() override;
    bool isConnected() override;
    TimePoint getTime() override;
    bool addEventListener(const std::string& eventName, std::weak_ptr<api::IEventListener> listener) override;
    bool removeEventListener(const std::string& eventName, std::weak_ptr<api::IEventListener> listener) override;
    void registerInstance(const std::string& name, std::shared_ptr<ObjectInstance> instance,
                          std::weak_ptr<api::IResponseHandler> responseHandler) override;
    bool getProxyByName(const std::string& name, std::shared_ptr<IProxyReady> callback) override;
    std::string getBridgeId() const override;
    std::string getLeafId() const override;
    std::shared_ptr<ObjectInstance> createObjectInstance(const std::string& schema, const JsonValue& properties,
                                                         const ObjectDictionary& state, TimePoint time,
                                                         const JsonValue& cause,
                                                         std::weak_ptr<IRequestHandler> requestHandler) override;
    void executeOnLeaf(std::function<void()> function) override;

    // The leaf's own operations.
    std::shared_ptr<Connector::IConnectorHandler> acceptConnection(std::shared_ptr<Connector> connector) override;
    virtual void instancePublish(std::shared_ptr<ObjectInstance> instance);
    virtual void requestToInstance(std::shared_ptr<ObjectProxy> proxy, const std::string& requestAction,
                                   const ObjectDictionary& arguments, TimePoint time, const JsonValue& cause,
                                   std::weak_ptr<api::IResponseHandler> responseHandler);
    virtual void emitFromLeaf(const std::string& eventName, const ObjectDictionary& data, TimePoint time,
                              const JsonValue& cause);
    virtual std::shared_ptr<ObjectProxy> getProxy(const std::string& address);
    virtual bool handleBridgeMessage(const std::string& text);
    virtual bool assign(TimePoint time, const std::string& assignment, const std::vector<std::string>& hosts);
    virtual bool publish(const std::string& address, const std::string& schema, const std::string& properties,
                         const std::string& state, TimePoint time, const std::string& cause);
    virtual bool unpublish(const std::string& address, TimePoint time, const std::string& cause);
    virtual bool subscribe(const std::string& address);
    virtual bool unsubscribe(const std::string& address);
    virtual bool update(const std::string& address, const std::string& state, TimePoint time,
                        const std::string& cause);
    virtual bool emit(const std::string& address, const std::string& eventName, const std::string& data,
                      TimePoint time, const std::string& cause);
    virtual bool request(const std::string& address, const std::string& requestId, const std::string& requestAction,
                         const std::string& arguments, TimePoint time, const std::string& cause);
    virtual bool resolve(const std::string& address, const std::string& requestId, const std::string& response,
                         TimePoint time);
    virtual bool reject(const std::string& address, const std::string& requestId, const std::string& error,
                        TimePoint time);
    virtual void cleanup();
    virtual void handleRequest(std::shared_ptr<ObjectInstanceResponseRouter> router,
                               std::shared_ptr<ObjectInstance> instance, const std::string& requestId,
                               const std::string& requestAction, const ObjectDictionary& arguments, TimePoint time,
                               const JsonValue& cause);

    bool checkEventName(const std::string& eventName) const;
    std::string getNameServiceAddress() const;
    void updateFromInstance(ObjectInstance& instance, const ObjectDictionary& state);
    void emitFromInstance(ObjectInstance& instance, const std::string& eventName, const JsonValue& event,
                          TimePoint clientTime, const JsonValue& cause);
    void instanceUnpublish(ObjectInstance& instance, TimePoint time, const JsonValue& cause);
    // Test hooks for the counters' edges.
    void setNextObjectIdForTest(uint64_t value);
    void setNextRequestIdForTest(uint64_t value);

    class Message;

private:
    friend class Message;
    class StopMessage;
    class JSONMessage;
    class SendToConnectorMessage;
    class DisconnectMessage;
    class PublishMessage;
    class UnPublishMessage;
    class ProxyReadyMessage;
    class RejectMessage;
    class RequestToInstanceMessage;
    class BridgeConnectorHandler;
    class NameServiceProxyResponseHandler;

    using Listeners = smarthome::SynchronizedVector<std::weak_ptr<api::IEventListener>>;

    bool getNextObjectId(uint64_t& out);
    uint64_t getNextRequestId();
    void handlerCB(std::unique_ptr<smarthome::Message> message);
    bool setBridgeLeafId(const std::string& assignment, const JsonValue& cause, TimePoint time);
    void resolvePendingActions();
    void post(std::shared_ptr<Message> message);
    bool sendToBridge(const std::string& text);
    void holdBack(const std::string& address, const std::shared_ptr<ObjectProxy>& proxy,
                  std::function<void()> action);
    std::string getLogForBleMeshUpdateNetworkInfoEvent(const JsonValue& message, const std::string& eventText);
    bool dispatch(const JsonValue& message, OutreachLeafProtocol::ActionName::Action action, TimePoint time);
    void removeNameLookup(const NameServiceProxyResponseHandler* lookup);
    std::shared_ptr<Connector::IConnectorHandler> currentConnector() const;

    smarthome::Handler mHandler;
    mutable std::recursive_mutex mMutex;
    // Identity: written on the leaf's thread, read from any thread.
    mutable std::mutex mIdentityMutex;
    std::string mLeafNumber;
    std::string mBridgeId;
    std::shared_ptr<ObjectProxy> mNameServiceProxy;
    std::unordered_map<std::string, std::shared_ptr<ObjectInstance>> mInstances;
    std::unordered_map<std::string, std::shared_ptr<ObjectProxy>> mProxies;
    std::unordered_map<std::string, std::shared_ptr<ObjectProxy>> mPendingProxies;
    std::list<std::function<void()>> mPendingActions;
    std::unordered_map<std::string, std::shared_ptr<ObjectProxy>> mProxiesWithPendingActions;
    std::unordered_map<std::string, std::pair<std::shared_ptr<ObjectProxy>, std::weak_ptr<api::IResponseHandler>>>
            mPendingRequests;
    std::unordered_map<std::string, Listeners> mEventListeners;
    mutable std::mutex mEventListenersMutex;
    uint64_t mNextObjectId = 1;
    uint64_t mNextRequestId = 1;
    std::shared_ptr<BridgeConnectorHandler> mBridgeConnectorHandler;
    mutable std::mutex mConnectorMutex;
    std::list<std::shared_ptr<NameServiceProxyResponseHandler>> mNameLookups;
    smarthome::SmartHomeLogger mLogger;
};

}  // namespace outreach
}  // namespace pallox

#endif
