/*
 * Brings up a leaf, joins it to the bridge and builds the accessory registry and core container on
 * top. The steps form a chain: the leaf's "connected" event creates the registry, the registry's
 * ready callback subscribes to the core container, and its availability reports the last service
 * ready. Starter collects these stages by name, each announced with waitFor and completed with
 * ready, and BasicInstance::initialize waits for them.
 */
#include "palloxbus/Core.h"

#include "Link.h"
#include "hearthbase/SmartHomeLogger.h"
#include "palloxbus/Factories.h"
#include "palloxbus/Starter.h"

namespace pallox {
namespace outreach {

namespace {

const smarthome::SmartHomeLogger& logger() {
    // Never destroyed: bus threads may still log while the process exits.
    static const auto *instance = new smarthome::SmartHomeLogger({"Pallox", "Core"});
    return *instance;
}

constexpr const char* kCoreService = "core";
constexpr const char* kCoreContainerService = "coreContainerReady";

}  // namespace

class Core::LeafEventListener : public api::IEventListener {
public:
    // Listeners hold the link and not the Core itself, because the leaf and registry may keep them
    // longer than the Core lives.
    explicit LeafEventListener(std::shared_ptr<Link<Core>> link) : mLink(std::move(link)) {}
    void onEvent(const std::string& name, const ObjectDictionary&, TimePoint, const JsonValue&) override {
        if (name == "connected") mLink->with([](Core& core) { core.onConnected(); });
    }

private:
    std::shared_ptr<Link<Core>> mLink;
};

class Core::AccessoryRegistryReadyListener : public IAccessoryRegistryReady {
public:
    explicit AccessoryRegistryReadyListener(std::shared_ptr<Link<Core>> link) : mLink(std::move(link)) {}
    void onReady() override {
        mLink->with([](Core& core) { core.createCoreContainer(); });
    }

private:
    std::shared_ptr<Link<Core>> mLink;
};

// Needs no link to the Core, since it touches only the Starter singleton.
class Core::ContainerSubscriptionListener : public api::IProxySubscriptionListener {
public:
    void onAvailable() override { Starter::getInstance().ready(kCoreContainerService); }
    void onNotAvailable(const JsonValue&) override {}
    void onDeleted() override {}
};

std::unique_ptr<Core> Core::create(std::shared_ptr<Leaf> leaf, std::shared_ptr<Bridge> bridge) {
    if (!leaf) {
        logger().e("%s:event=CreateFailed,reason=PassedInLeafIsNull,action=ReturnNullptr", "create");
        return nullptr;
    }
    if (!bridge) {
        logger().e("%s:event=CreateFailed,reason=PassedBridgeIsNull,action=ReturnNullptr", "create");
        return nullptr;
    }
    return std::make_unique<Core>(std::move(leaf), std::move(bridge));
}

// Members are initialised in their declared order, so mLink and mBridge must be declared ahead of
// the members built from them. A bridge id of "b7" gives the init name "b7AccessoryRegistryInit".
Core::Core(std::shared_ptr<Leaf> leaf, std::shared_ptr<Bridge> bridge)
        : mLink(std::make_shared<Link<Core>>(this)),
          mLeaf(std::move(leaf)),
          mBridge(std::move(bridge)),
          mReadyListener(std::make_shared<AccessoryRegistryReadyListener>(mLink)),
          mContainerSubscriptionListener(std::make_shared<ContainerSubscriptionListener>()),
          mLeafEventListener(std::make_shared<LeafEventListener>(mLink)),
          mRegistryInitName(mBridge->getBridgeId() + "AccessoryRegistryInit") {
    auto& starter = Starter::getInstance();
    starter.waitFor(kCoreService);
    mLeaf->start();
    // The name is announced and the listener added before connect, as onConnected may run as soon
    // as the link is up.
    starter.waitFor(mRegistryInitName);
    mLeaf->addEventListener("connected", mLeafEventListener);
    mConnection = std::make_shared<InProcessConnection>(mLeaf, mBridge);
    mConnection->connect();
    starter.ready(kCoreService);
}

Core::~Core() {
    // Cut before any teardown, because leaf and registry callbacks reach this object through the
    // link.
    mLink->cut();
    // The leaf's thread is stopped first: the registry and its containers
    // are used only on that thread, and are then destroyed on this one.
    // Closing the connection unpublishes them for every other leaf.
    mConnection.reset();
    mLeaf->cleanup();
    mCoreContainer.reset();
    mRegistry.reset();
}

void Core::onConnected() {
    auto registry = std::make_shared<AccessoryRegistry>(mLeaf, mReadyListener);
    registry->init();
    mRegistry = registry;
    Starter::getInstance().ready(mRegistryInitName);
}

void Core::createCoreContainer() {
    Starter::getInstance().waitFor(kCoreContainerService);
    const std::string bridgeId = mBridge->getBridgeId();
    // For bridge id "b7" this asks for "core.b7" and "CoreContainer.b7".
    mCoreContainer = api::ContainerSubscription::create(mLeaf, "core." + bridgeId, "CoreContainer." + bridgeId);
    if (mCoreContainer) mCoreContainer->addSubscriptionListener(mContainerSubscriptionListener);
}

BasicInstance::BasicInstance() {
    auto leaf = std::make_shared<Leaf>(LEAF_NAME);
    mCore = Core::create(leaf, BridgeFactory::getBridge());
}

BasicInstance::~BasicInstance() {
    mCore.reset();
}

// Belongs after construction, since the Core constructor is what announces the first services to
// wait for.
void BasicInstance::initialize() {
    Starter::getInstance().awaitReady();
}

}  // namespace outreach
}  // namespace pallox
