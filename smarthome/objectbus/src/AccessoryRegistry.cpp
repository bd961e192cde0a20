#include "palloxbus/AccessoryRegistry.h"

#include "JsonText.h"
#include "palloxbus/ObjectInstance.h"
#include "palloxbus/ObjectProxy.h"
#include "palloxbus/Starter.h"

namespace pallox {
namespace outreach {

namespace {

const smarthome::SmartHomeLogger& logger() {
    // Never destroyed: bus threads may still log while the process exits.
    static const auto *instance = new smarthome::SmartHomeLogger({"Pallox", "AccessoryRegistry"});
    return *instance;
}

std::shared_ptr<ObjectArray> arrayParameter(const ObjectDictionary& arguments, const char* key) {
    if (text::member(arguments.getJSONValue(), key) != nullptr) {
        if (auto array = arguments.getObjectArray(key)) return array;
    }
    return std::make_shared<ObjectArray>();
}

std::string stringParameter(const JsonValue& object, const char* key, const char* operation, bool* good = nullptr) {
    std::string value;
    const bool read = text::readString(object, key, value, logger(), operation);
    if (good != nullptr) *good = read;
    return value;
}

JsonDocument deletedCause() {
    JsonDocument cause;
    cause.SetObject();
    Cause::simpleCause(cause, "deleted", cause.GetAllocator());
    return cause;
}

}  // namespace

const char* const AccessoryRegistry::SCHEMA =
        "AccessoryRegistry{labels:[AccessoryRegistry_label=#s]}#e.publishedCapabilities{capabilities:[()],container:("
        "container{capabilities:[()],name:#s}#p{label:AccessoryRegistry_label}#r.deleteContainer{}{}#r.getCapability{"
        "#o.isA:[#s],#o.schema:#s}{capabilities:[()],capability:()}#r.publish{capabilities:[()]}{modified:#b}#r."
        "rename{name:#s}{modified:#b}#r.unpublish{capabilities:[()]}{modified:#b})}#r.createContainer{label:"
        "AccessoryRegistry_label,name:#s}{container:(container)}#r.deleteEmptyContainers{}{deleted:[AccessoryRegistry_"
        "label]}#r.findCapabilities{#o.isA:[#s],#o.schema:#s}{capabilities:[()]}#r.findContainerForCapability{"
        "capability:()}{container:(container)}#r.findContainersByName{name:#s}{containers:[(container)]}#r."
        "getCapabilities{}{capabilities:[()]}#r.getCapability{#o.isA:#s,label:AccessoryRegistry_label,#o.schema:#s}{"
        "capabilities:[()],capability:()}#r.getContainer{label:AccessoryRegistry_label}{container:(container)}#r."
        "getContainers{filters:[{#o.isA:[#s],#o.schema:#s}]}{containers:[(container)]}";

class AccessoryRegistry::ConnectedResponseHandler : public api::IResponseHandler {
public:
    explicit ConnectedResponseHandler(std::weak_ptr<IAccessoryRegistryReady> ready) : mReady(std::move(ready)) {}
    void onResolve(const ObjectDictionary&, TimePoint) override {
        logger().d("%s:ConnectedResponseHandler::onResolve", "onResolve");
        if (auto ready = mReady.lock()) {
            ready->onReady();
            Starter::getInstance().ready(SERVICE);
        }
    }
    void onReject(const OutreachError& error, TimePoint) override {
        logger().e("%s:event=registerAccessoryRegistryInstance,reason=%s,action=ignore", "onReject",
                   error.getMessage().c_str());
    }

private:
    std::weak_ptr<IAccessoryRegistryReady> mReady;
};

class AccessoryRegistry::UnconnectedResponseHandler : public api::IResponseHandler {
public:
    void onResolve(const ObjectDictionary&, TimePoint) override {}
    void onReject(const OutreachError& error, TimePoint) override {
        logger().e("%s:event=registerAccessoryRegistryInstance,reason=%s,action=ignore", "onReject",
                   error.getMessage().c_str());
    }
};

class AccessoryRegistry::ConnectedEventListener : public api::IEventListener {
public:
    explicit ConnectedEventListener(std::weak_ptr<AccessoryRegistry> registry) : mRegistry(std::move(registry)) {}
    void onEvent(const std::string&, const ObjectDictionary&, TimePoint, const JsonValue&) override {
        if (auto registry = mRegistry.lock()) registry->registerWithNameService();
    }

private:
    std::weak_ptr<AccessoryRegistry> mRegistry;
};

AccessoryRegistry::AccessoryRegistry(std::shared_ptr<api::ILeaf> leaf, std::weak_ptr<IAccessoryRegistryReady> ready)
        : mLeaf(std::move(leaf)), mReadyListener(std::move(ready)) {
    mProperties.SetObject();
    text::addString(mProperties, "name", NAME, mProperties.GetAllocator());
    mState.addObjectArray("labels", std::make_shared<ObjectArray>(), mState.getAllocator());
    logger().d("%s:AccessoryRegistry()", "AccessoryRegistry");
    Starter::getInstance().waitFor(SERVICE);
}

AccessoryRegistry::~AccessoryRegistry() {
    unregister(Cause::NO_CAUSE);
}

void AccessoryRegistry::init() {
    mInstance = mLeaf->createObjectInstance(SCHEMA, mProperties, mState, std::chrono::steady_clock::now(),
                                            Cause::NO_CAUSE, weak_from_this());
    if (mLeaf->isConnected()) {
        mConnectedResponseHandler = std::make_shared<ConnectedResponseHandler>(mReadyListener);
        mLeaf->registerInstance(NAME, mInstance, mConnectedResponseHandler);
    } else {
        logger().e("%s:event=unableToRegisterAccessoryRegistryWithLeaf,reason=leafNotConnected,action="
                   "deferRegisterAccessoryRegistryWithLeaf",
                   "init");
        if (auto ready = mReadyListener.lock()) ready->onReady();
    }
    mConnectedEventListener = std::make_shared<ConnectedEventListener>(weak_from_this());
    mLeaf->addEventListener("connected", mConnectedEventListener);
}

void AccessoryRegistry::registerWithNameService() {
    logger().d("%s:registerWithNameService", "registerWithNameService");
    if (!mLeaf || !mInstance) return;
    mUnconnectedResponseHandler = std::make_shared<UnconnectedResponseHandler>();
    mLeaf->registerInstance(NAME, mInstance, mUnconnectedResponseHandler);
}

void AccessoryRegistry::updateState() {
    logger().d("%s:updateState", "updateState");
    if (!mInstance) return;
    auto labels = std::make_shared<ObjectArray>();
    for (const auto& entry : mContainers) {
        labels->pushBackValue(std::make_shared<JsonValue>(smarthome::jsonString(entry.first, labels->getAllocator())),
                              labels->getAllocator());
    }
    mState.setObject();
    mState.addObjectArray("labels", labels, mState.getAllocator());
    mInstance->update(mState, std::chrono::steady_clock::now(), Cause::NO_CAUSE);
}

void AccessoryRegistry::onRequest(const std::string& requestAction, const ObjectDictionary& arguments, TimePoint,
                                  const JsonValue&, std::shared_ptr<IResponseRouter> router) {
    logger().d("%s:onRequest:%s", "onRequest", requestAction.c_str());
    const JsonValue& args = arguments.getJSONValue();
    ObjectDictionary result;
    auto& allocator = result.getAllocator();
    auto resolveWith = [&](const char* key, std::shared_ptr<ObjectArray> array) {
        result.addObjectArray(key, std::move(array), allocator);
        router->resolve(result);
    };
    if (requestAction == "createContainer") {
        bool labelGood = false;
        bool nameGood = false;
        const std::string label = stringParameter(args, "label", "onRequest", &labelGood);
        const std::string name = stringParameter(args, "name", "onRequest", &nameGood);
        if (!labelGood || !nameGood || label.empty() || name.empty()) {
            router->reject(OutreachError("InvalidLabelOrName", "RequestName: " + requestAction));
            return;
        }
        logger().v("%s:createContainer,label=%s,name=%s", "onRequest", label.c_str(), name.c_str());
        auto container = createContainer(label, name);
        result.addObjectProxy("container", container->getProxy(), allocator);
        router->resolve(result);
    } else if (requestAction == "deleteEmptyContainers") {
        resolveWith("deleted", deleteEmptyContainers());
    } else if (requestAction == "findCapabilities") {
        auto isA = arrayParameter(arguments, "isA");
        resolveWith("capabilities", findCapabilities(isA, stringParameter(args, "schema", "onRequest")));
    } else if (requestAction == "findContainerForCapability") {
        std::shared_ptr<ObjectProxy> capability;
        if (text::member(args, "capability") != nullptr) capability = arguments.getObjectProxy("capability");
        auto container = findContainerForCapability(capability);
        if (!container) {
            logger().e("%s:event=%s,reason=NoContainerForCapability,action=reject", "onRequest", requestAction.c_str());
            router->reject(OutreachError("NoContainer:", "no container for this capability, is it published?"));
            return;
        }
        result.addObjectProxy("container", container->getProxy(), allocator);
        router->resolve(result);
    } else if (requestAction == "findContainersByName") {
        resolveWith("containers", findContainersByName(stringParameter(args, "name", "onRequest")));
    } else if (requestAction == "getCapabilities") {
        resolveWith("capabilities", getCapabilities());
    } else if (requestAction == "getCapability") {
        const std::string label = stringParameter(args, "label", "onRequest");
        const std::string schema = stringParameter(args, "schema", "onRequest");
        getCapability(label, arrayParameter(arguments, "isA"), schema, router);
    } else if (requestAction == "getContainer") {
        const std::string label = stringParameter(args, "label", "onRequest");
        auto container = getContainer(label);
        if (!container) {
            router->reject(OutreachError("ReferenceError", "NoContainerForLabel: " + label));
            return;
        }
        result.addObjectProxy("container", container->getProxy(), allocator);
        router->resolve(result);
    } else if (requestAction == "getContainers") {
        resolveWith("containers", getContainers(arrayParameter(arguments, "filters")));
    } else {
        router->reject(OutreachError("UnknownRequest", "RequestName: " + requestAction));
    }
}

std::shared_ptr<Container> AccessoryRegistry::createContainer(const std::string& label, const std::string& name) {
    logger().d("%s:createContainer", "createContainer");
    auto found = mContainers.find(label);
    if (found != mContainers.end()) return found->second;
    auto container = std::make_shared<Container>(*this, label, name);
    container->init(mLeaf);
    mContainers.emplace(label, container);
    updateState();
    return container;
}

bool AccessoryRegistry::deleteContainer(const std::string& label, std::shared_ptr<IResponseRouter> router) {
    logger().d("%s:deleteContainer", "deleteContainer");
    auto found = mContainers.find(label);
    ObjectDictionary result;
    if (found == mContainers.end()) {
        logger().w("%s:event=deleteContainer,reason=nonExistantContainer:%s,action=resolve", "deleteContainer",
                   label.c_str());
        if (router) {
            result.getJSONValue().AddMember("modified", false, result.getAllocator());
            router->resolve(result);
        }
        return false;
    }
    auto container = found->second;
    mContainers.erase(found);
    updateState();
    if (router) {
        result.getJSONValue().AddMember("modified", true, result.getAllocator());
        router->resolve(result);
    }
    container->unregister(deletedCause());
    return true;
}

std::shared_ptr<ObjectArray> AccessoryRegistry::deleteEmptyContainers() {
    logger().d("%s:deleteEmptyContainers", "deleteEmptyContainers");
    auto deleted = std::make_shared<ObjectArray>();
    for (auto it = mContainers.begin(); it != mContainers.end();) {
        if (it->second->capabilityCount() != 0) {
            ++it;
            continue;
        }
        deleted->pushBackValue(std::make_shared<JsonValue>(smarthome::jsonString(it->first, deleted->getAllocator())),
                               deleted->getAllocator());
        auto container = it->second;
        it = mContainers.erase(it);
        container->unregister(deletedCause());
    }
    if (deleted->getSize() > 0) updateState();
    return deleted;
}

std::shared_ptr<ObjectArray> AccessoryRegistry::findCapabilities(std::shared_ptr<ObjectArray> isA,
                                                                 const std::string& schema) {
    logger().d("%s:findCapabilities", "findCapabilities");
    auto result = std::make_shared<ObjectArray>();
    for (const auto& entry : mContainers) {
        result->pushBackObjectArray(entry.second->getCapabilities(isA, schema), result->getAllocator());
    }
    return result;
}

std::shared_ptr<Container> AccessoryRegistry::findContainerForCapability(std::shared_ptr<ObjectProxy> proxy) {
    logger().d("%s:findContainerForCapability", "findContainerForCapability");
    if (!proxy) return nullptr;
    for (const auto& entry : mContainers) {
        if (entry.second->holds(proxy)) return entry.second;
    }
    return nullptr;
}

std::shared_ptr<ObjectArray> AccessoryRegistry::findContainersByName(const std::string& name) {
    logger().d("%s:findContainersByName", "findContainersByName");
    auto result = std::make_shared<ObjectArray>();
    for (const auto& entry : mContainers) {
        if (entry.second->getName() == name) result->pushBackObjectProxy(entry.second->getProxy(), result->getAllocator());
    }
    return result;
}

std::shared_ptr<ObjectArray> AccessoryRegistry::getCapabilities() {
    logger().d("%s:getCapabilities", "getCapabilities");
    auto result = std::make_shared<ObjectArray>();
    for (const auto& entry : mContainers) {
        auto capabilities = entry.second->getCapabilityArray();
        for (uint32_t i = 0; capabilities && i < capabilities->getSize(); ++i) {
            if (auto capability = capabilities->getObjectProxy(i)) {
                result->pushBackObjectProxy(capability, result->getAllocator());
            }
        }
    }
    return result;
}

void AccessoryRegistry::getCapability(const std::string& label, std::shared_ptr<ObjectArray> isA,
                                      const std::string& schema, std::shared_ptr<IResponseRouter> router) {
    logger().d("%s:getCapability", "getCapability");
    auto container = getContainer(label);
    if (!container) {
        logger().e("%s:event=getCapability,reason=noContainerFound,action=reject", "getCapability");
        router->reject(OutreachError("NoContainer:", "no container with label: " + label));
        return;
    }
    container->getCapability(isA, schema, router);
}

std::shared_ptr<Container> AccessoryRegistry::getContainer(const std::string& label) {
    auto found = mContainers.find(label);
    if (found == mContainers.end()) {
        logger().e("%s:event=getContainer,reason=noContainerForLabel:%s,action=returnNull", "getContainer",
                   label.c_str());
        return nullptr;
    }
    return found->second;
}

std::shared_ptr<ObjectArray> AccessoryRegistry::getContainers(std::shared_ptr<ObjectArray> filters) {
    auto result = std::make_shared<ObjectArray>();
    for (const auto& entry : mContainers) {
        auto containerProxy = entry.second->getProxy();
        if (filters->getSize() == 0) {
            result->pushBackObjectProxy(containerProxy, result->getAllocator());
            continue;
        }
        auto state = entry.second->getCapabilityArray();
        for (uint32_t i = 0; state && i < state->getSize(); ++i) {
            auto capability = state->getObjectProxy(i);
            if (!capability) continue;
            for (uint32_t f = 0; f < filters->getSize(); ++f) {
                auto filter = filters->getObjectDictionary(f);
                const std::string schema =
                        filter ? stringParameter(filter->getJSONValue(), "schema", "getContainers") : std::string();
                if (schema == capability->getSchema()) {
                    result->pushBackObjectProxy(containerProxy, result->getAllocator());
                    break;
                }
            }
        }
    }
    return result;
}

void AccessoryRegistry::unregister(const JsonValue& cause) {
    logger().d("%s:unregister", "unregister");
    if (!mInstance) return;
    for (auto& entry : mContainers) entry.second->unregister(cause);
    mContainers.clear();
    mState.setObject();
    mProperties.SetObject();
    mInstance->close(std::chrono::steady_clock::now(), cause);
    mInstance.reset();
    mLeaf.reset();
}

}  // namespace outreach
}  // namespace pallox
