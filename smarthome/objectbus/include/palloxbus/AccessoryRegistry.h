/* The accessory registry: containers of capability objects, one per
 * device, published on the bus and found by label, name or capability. */
#ifndef PALLOXBUS_ACCESSORY_REGISTRY_H
#define PALLOXBUS_ACCESSORY_REGISTRY_H

#include <memory>
#include <string>
#include <unordered_map>

#include "palloxbus/ObjectDictionary.h"
#include "palloxbus/OutreachProtocol.h"
#include "palloxbus/api/ILeaf.h"

namespace pallox {
namespace outreach {

class AccessoryRegistry;

class PALLOXBUS_EXPORT IAccessoryRegistryReady {
public:
    virtual ~IAccessoryRegistryReady() = default;
    virtual void onReady() = 0;
};

class PALLOXBUS_EXPORT Container : public IRequestHandler, public std::enable_shared_from_this<Container> {
public:
    static const char* const SCHEMA;

    Container(AccessoryRegistry& registry, const std::string& label, const std::string& name);
    ~Container() override;
    void onRequest(const std::string& requestAction, const ObjectDictionary& arguments, TimePoint time,
                   const JsonValue& cause, std::shared_ptr<IResponseRouter> router) override;

    void init(std::shared_ptr<api::ILeaf> leaf);
    std::shared_ptr<ObjectProxy> getProxy() const;
    const std::string& getLabel() const { return mLabel; }
    const std::string& getName() const { return mName; }
    void getCapability(std::shared_ptr<ObjectArray> isA, const std::string& schema,
                       std::shared_ptr<IResponseRouter> router);
    std::shared_ptr<ObjectArray> getCapabilities(std::shared_ptr<ObjectArray> isA, const std::string& schema);
    std::shared_ptr<ObjectArray> addCapabilities(std::shared_ptr<ObjectArray> capabilities, const JsonValue& cause);
    std::shared_ptr<ObjectArray> removeCapabilities(std::shared_ptr<ObjectArray> capabilities, const JsonValue& cause);
    bool addCapability(std::shared_ptr<ObjectProxy> proxy);
    bool removeCapability(std::shared_ptr<ObjectProxy> proxy);
    bool rename(const std::string& name, const JsonValue& cause);
    void updateState(const JsonValue& cause);
    bool addCloseHandler(std::shared_ptr<ObjectProxy> proxy);
    bool removeCloseHandler(std::shared_ptr<ObjectProxy> proxy);
    void resolveWaitingRequestsForMatchedCapabilities(std::shared_ptr<ObjectArray>& added);
    void unregister(const JsonValue& cause);
    std::shared_ptr<ObjectArray> getCapabilityArray() const { return mCapabilities; }
    size_t capabilityCount() const { return mCapabilities ? mCapabilities->getSize() : 0; }
    bool holds(const std::shared_ptr<ObjectProxy>& proxy) const;

private:
    class CloseHandler;

    AccessoryRegistry& mRegistry;
    std::string mLabel;
    std::string mName;
    JsonDocument mProperties;
    ObjectDictionary mState;
    std::shared_ptr<ObjectArray> mCapabilities;
    std::shared_ptr<ObjectInstance> mInstance;
    std::unordered_map<std::shared_ptr<ObjectProxy>, std::shared_ptr<CloseHandler>> mCloseHandlers;
    std::unordered_map<std::shared_ptr<IResponseRouter>, std::string> mWaitingRequests;
};

class PALLOXBUS_EXPORT AccessoryRegistry : public IRequestHandler, public std::enable_shared_from_this<AccessoryRegistry> {
public:
    static const char* const SCHEMA;
    static constexpr const char* NAME = "AccessoryRegistry";
    static constexpr const char* SERVICE = "accessoryRegistry";

    AccessoryRegistry(std::shared_ptr<api::ILeaf> leaf, std::weak_ptr<IAccessoryRegistryReady> readyListener);
    ~AccessoryRegistry() override;
    void onRequest(const std::string& requestAction, const ObjectDictionary& arguments, TimePoint time,
                   const JsonValue& cause, std::shared_ptr<IResponseRouter> router) override;
    virtual std::shared_ptr<Container> createContainer(const std::string& label, const std::string& name);
    virtual bool deleteContainer(const std::string& label, std::shared_ptr<IResponseRouter> router);

    void init();
    void registerWithNameService();
    std::shared_ptr<ObjectArray> deleteEmptyContainers();
    std::shared_ptr<ObjectArray> findCapabilities(std::shared_ptr<ObjectArray> isA, const std::string& schema);
    std::shared_ptr<Container> findContainerForCapability(std::shared_ptr<ObjectProxy> proxy);
    std::shared_ptr<ObjectArray> findContainersByName(const std::string& name);
    std::shared_ptr<ObjectArray> getCapabilities();
    void getCapability(const std::string& label, std::shared_ptr<ObjectArray> isA, const std::string& schema,
                       std::shared_ptr<IResponseRouter> router);
    std::shared_ptr<Container> getContainer(const std::string& label);
    std::shared_ptr<ObjectArray> getContainers(std::shared_ptr<ObjectArray> filters);
    void updateState();
    void unregister(const JsonValue& cause);
    std::shared_ptr<ObjectInstance> getInstance() const { return mInstance; }

private:
    class ConnectedResponseHandler;
    class UnconnectedResponseHandler;
    class ConnectedEventListener;

    std::shared_ptr<api::ILeaf> mLeaf;
    JsonDocument mProperties;
    ObjectDictionary mState;
    std::shared_ptr<ObjectInstance> mInstance;
    std::unordered_map<std::string, std::shared_ptr<Container>> mContainers;
    std::shared_ptr<ConnectedResponseHandler> mConnectedResponseHandler;
    std::shared_ptr<UnconnectedResponseHandler> mUnconnectedResponseHandler;
    std::shared_ptr<ConnectedEventListener> mConnectedEventListener;
    std::weak_ptr<IAccessoryRegistryReady> mReadyListener;
};

}  // namespace outreach
}  // namespace pallox

#endif
