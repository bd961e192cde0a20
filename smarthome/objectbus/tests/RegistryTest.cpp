// The accessory registry and its containers, brought up by the core, used
// by an adapter that publishes capabilities and a daemon that follows them.
#include <gtest/gtest.h>

#include <thread>

#include "Recorders.h"
#include "palloxbus/Core.h"
#include "palloxbus/ObjectInstance.h"
#include "palloxbus/ObjectProxy.h"
#include "palloxbus/Starter.h"
#include "port/testing/log_capture.h"

using namespace pallox::outreach;
using namespace palloxtest;
using port::testing::eventually;
using port::testing::LogCapture;

namespace {

const char* kPowerSchema = "CAP_POWER{value:#s}";

class Fired : public IStarterReady, public Journal {
public:
    void onStarterReady() override { add("fired"); }
};

class DaemonListener : public api::IContainerSubscriptionsListener, public Journal {
public:
    void onAvailable(std::shared_ptr<api::ContainerSubscription> s) override { add("available " + s->getLabel()); }
    void onNotAvailable(const JsonValue& cause, std::shared_ptr<api::ContainerSubscription> s) override {
        add("notAvailable " + s->getLabel() + " " + textOf(cause));
    }
    void onDeleted(std::shared_ptr<api::ContainerSubscription> s) override { add("deleted " + s->getLabel()); }
    void onUpdated(std::shared_ptr<api::ContainerSubscription> s) override { add("updated " + s->getLabel()); }
    bool saw(const std::string& entry) const {
        return eventually([&]() {
            for (const auto& e : entries()) {
                if (e == entry) return true;
            }
            return false;
        });
    }
};

class SubscriptionListener : public api::IProxySubscriptionListener, public Journal {
public:
    void onAvailable() override { add("available"); }
    void onNotAvailable(const JsonValue& cause) override { add("notAvailable " + textOf(cause)); }
    void onDeleted() override { add("deleted"); }
};

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        Starter::getInstance().reset();
        Starter::getInstance().addReadyListener(mFired);
        mCore = Core::create(mCoreLeaf, mBridge);
        ASSERT_TRUE(mCore);
        ASSERT_TRUE(mFired->waitForSize(1));
    }

    void TearDown() override {
        mSubscriptions.clear();
        for (auto& entry : mLeaves) {
            entry.second.reset();
            entry.first->cleanup();
        }
        mLeaves.clear();
        mCore.reset();
        mBridge.reset();
        Starter::getInstance().reset();
    }

    std::shared_ptr<Leaf> join(const std::string& name) {
        auto leaf = std::make_shared<Leaf>(name);
        auto connected = std::make_shared<EventRecorder>();
        leaf->addEventListener("connected", connected);
        auto connection = std::make_unique<InProcessConnection>(leaf, mBridge);
        connection->connect();
        EXPECT_TRUE(connected->waitForSize(1));
        leaf->removeEventListener("connected", connected);
        mLeaves.emplace_back(leaf, std::move(connection));
        return leaf;
    }

    std::shared_ptr<ObjectInstance> capability(const std::shared_ptr<Leaf>& leaf, const char* schema = kPowerSchema) {
        auto state = ObjectDictionary::fromSource(R"({"value":"ON"})", nullptr);
        return leaf->createObjectInstance(schema, JsonValue(rapidjson::kObjectType), *state, leaf->getTime(),
                                          Cause::NO_CAUSE, std::weak_ptr<IRequestHandler>());
    }

    // A registry subscription on `leaf` that holds the registry's proxy.
    std::shared_ptr<api::AccessoryRegistrySubscription> registryOn(const std::shared_ptr<Leaf>& leaf) {
        auto registry = std::make_shared<api::AccessoryRegistrySubscription>(leaf);
        EXPECT_TRUE(eventually([&]() { return registry->isAvailable(); }));
        return registry;
    }

    std::string ask(api::ProxySubscription& target, const std::string& action, const std::string& arguments) {
        auto answers = std::make_shared<ResponseRecorder>();
        auto parsed = ObjectDictionary::fromSource(arguments, nullptr);
        if (!target.request(action, *parsed, std::chrono::steady_clock::now(), Cause::NO_CAUSE, answers)) {
            return "refused";
        }
        return answers->waitForSize(1) ? answers->last() : "no answer";
    }

    std::shared_ptr<Bridge> mBridge = std::make_shared<Bridge>("HomeBridge");
    std::shared_ptr<Leaf> mCoreLeaf = std::make_shared<Leaf>("CoreLeaf");
    std::shared_ptr<Fired> mFired = std::make_shared<Fired>();
    std::unique_ptr<Core> mCore;
    std::vector<std::pair<std::shared_ptr<Leaf>, std::unique_ptr<InProcessConnection>>> mLeaves;
    std::vector<std::shared_ptr<void>> mSubscriptions;
};

TEST_F(RegistryTest, TheCoreBringsUpTheRegistryAndItsOwnContainer) {
    auto registry = mCore->getRegistry();
    ASSERT_TRUE(registry);
    auto core = registry->getContainer("core.HomeBridge");
    ASSERT_TRUE(core);
    EXPECT_EQ(core->getName(), "CoreContainer.HomeBridge");
    ASSERT_TRUE(mCore->getCoreContainer());
    EXPECT_TRUE(mCore->getCoreContainer()->isAvailable());
    auto instance = registry->getInstance();
    ASSERT_TRUE(instance);
    EXPECT_TRUE(eventually([&]() { return instance->getState() == R"({"labels":["core.HomeBridge"]})"; }))
            << instance->getState();
}

TEST_F(RegistryTest, AnAdapterPublishesIntoItsContainerAndTheDaemonFollowsEveryContainer) {
    auto daemonLeaf = join("Daemon");
    auto daemon = std::make_shared<DaemonListener>();
    auto containers = std::make_shared<api::ContainerSubscriptions>(daemonLeaf, daemon);
    mSubscriptions.push_back(containers);
    EXPECT_TRUE(daemon->saw("available core.HomeBridge"));

    auto adapterLeaf = join("Adapter");
    auto power = capability(adapterLeaf);
    auto device = api::ContainerSubscription::create(adapterLeaf, "dev1", "Lamp");
    ASSERT_TRUE(device);
    device->publish({power});
    EXPECT_TRUE(daemon->saw("notAvailable dev1 {\"reason\":\"ObjectProxy not present\"}"));
    EXPECT_TRUE(daemon->saw("available dev1"));
    std::shared_ptr<api::ContainerSubscription> followed;
    ASSERT_TRUE(eventually([&]() {
        followed = containers->getContainerSubscriptionByLabel("dev1");
        return followed && followed->getCapabilities().size() == 1;
    }));
    EXPECT_EQ(followed->getName(), "Lamp");
    EXPECT_EQ(followed->getCapabilities().front()->getAddress(), power->getAddress());
    EXPECT_EQ(followed->getCapabilities().front()->getSchema(), kPowerSchema);
    EXPECT_FALSE(containers->getContainerSubscriptionByLabel(""));
    EXPECT_EQ(containers->getContainerSubscriptions().size(), 2u);

    // A capability that closes leaves its container by itself.
    power->close(std::chrono::steady_clock::now(), Cause::NO_CAUSE);
    EXPECT_TRUE(eventually([&]() { return followed->getCapabilities().empty(); }));
    EXPECT_TRUE(daemon->saw("updated dev1"));

    // Deleting the container: the adapter's subscription and the daemon hear it.
    auto deviceListener = std::make_shared<SubscriptionListener>();
    device->addSubscriptionListener(deviceListener);
    EXPECT_EQ(ask(*device, "deleteContainer", "{}"), R"(resolve {"modified":true})");
    EXPECT_TRUE(daemon->saw("deleted dev1"));
    EXPECT_TRUE(eventually([&]() { return deviceListener->last() == "deleted"; }));
    EXPECT_FALSE(containers->getContainerSubscriptionByLabel("dev1"));
    mSubscriptions.push_back(std::shared_ptr<api::ContainerSubscription>(std::move(device)));
}

TEST_F(RegistryTest, PublishingWaitsForTheContainerAndSendsEachInstanceOnce) {
    auto adapterLeaf = join("Adapter");
    auto other = join("Other");
    auto first = capability(adapterLeaf);
    auto second = capability(adapterLeaf, "CAP_LEVEL{value:#n}");
    auto foreign = capability(other);
    // Capturing from before the container is asked for: the registry may
    // log the request before create returns.
    LogCapture log;
    auto device = api::ContainerSubscription::create(adapterLeaf, "dev2", "Heater");
    device->publish({first, first, foreign, second});
    EXPECT_TRUE(log.contains("publish:event=PublishSkipped reason=ObjectInstancePublishPending"));
    EXPECT_TRUE(log.contains("publish:event=PublishSkipped reason=objectInstanceNotOnSameLeaf"));
    ASSERT_TRUE(eventually([&]() { return device->getCapabilities().size() == 2; }));
    EXPECT_EQ(log.count("onRequest:createContainer,label=dev2"), 1u);  // one set-up request
    // Publishing again what the container holds changes nothing.
    device->publish({first});
    auto registry = mCore->getRegistry();
    EXPECT_TRUE(eventually([&]() { return registry->getContainer("dev2")->capabilityCount() == 2; }));
    auto empty = api::ContainerSubscription::create(adapterLeaf, "", "x");
    EXPECT_FALSE(empty);
    EXPECT_TRUE(log.contains("create:passed in label is empty"));
}

TEST_F(RegistryTest, RegistryAndContainerRequests) {
    auto clientLeaf = join("Client");
    auto registry = registryOn(clientLeaf);
    auto adapterLeaf = join("Adapter");
    auto device = api::ContainerSubscription::create(adapterLeaf, "dev3", "Fan");
    ASSERT_TRUE(eventually([&]() { return device->isAvailable(); }));
    struct Case {
        const char* action;
        const char* arguments;
        const char* answer;
    };
    const Case cases[] = {
            {"createContainer", R"({"label":"dev3"})", "reject InvalidLabelOrName|RequestName: createContainer|{}"},
            {"createContainer", R"({"label":"dev3","name":""})", "reject InvalidLabelOrName|RequestName: createContainer|{}"},
            {"createContainer", R"({"label":"dev3","name":7})", "reject InvalidLabelOrName|RequestName: createContainer|{}"},
            {"getContainer", R"({"label":"nobody"})", "reject ReferenceError|NoContainerForLabel: nobody|{}"},
            {"getCapability", R"({"label":"nobody","schema":"x"})", "reject NoContainer:|no container with label: nobody|{}"},
            {"findContainerForCapability", "{}",
             "reject NoContainer:|no container for this capability, is it published?|{}"},
            {"publish", "{}", "reject UnknownRequest|RequestName: publish|{}"},
            {"findContainersByName", R"({"name":"Nobody"})", R"(resolve {"containers":[]})"},
            {"getCapabilities", "{}", R"(resolve {"capabilities":[]})"},
            {"findCapabilities", R"({"schema":"CAP_POWER{value:#s}"})", R"(resolve {"capabilities":[[],[]]})"},
    };
    for (const auto& c : cases) EXPECT_EQ(ask(*registry, c.action, c.arguments), c.answer) << c.action << c.arguments;
    // The existing container keeps its name.
    EXPECT_EQ(ask(*registry, "createContainer", R"({"label":"dev3","name":"Other"})").rfind("resolve {\"container\"", 0),
              0u);
    EXPECT_EQ(mCore->getRegistry()->getContainer("dev3")->getName(), "Fan");

    EXPECT_EQ(ask(*device, "rename", R"({"name":"Fan"})"), R"(resolve {"modified":false})");
    EXPECT_EQ(ask(*device, "rename", R"({"name":"Ceiling fan"})"), R"(resolve {"modified":true})");
    EXPECT_TRUE(eventually([&]() { return device->getName() == "Ceiling fan"; }));
    EXPECT_EQ(ask(*device, "rename", "{}"), R"(resolve {"modified":false})");
    EXPECT_EQ(ask(*device, "publish", "{}"), R"(resolve {"modified":false})");
    EXPECT_EQ(ask(*device, "unpublish", R"({"capabilities":[1]})"), R"(resolve {"modified":false})");
    EXPECT_EQ(ask(*device, "explode", "{}"), "reject UnknownRequest|RequestName: explode|{}");
    EXPECT_EQ(ask(*registry, "getContainers", R"({"filters":[{"schema":"CAP_POWER{value:#s}"}]})"),
              R"(resolve {"containers":[]})");
    mSubscriptions.push_back(std::shared_ptr<api::ContainerSubscription>(std::move(device)));
}

TEST_F(RegistryTest, AWaitingGetCapabilityIsAnsweredByALaterPublish) {
    auto clientLeaf = join("Client");
    auto registry = registryOn(clientLeaf);
    auto adapterLeaf = join("Adapter");
    auto device = api::ContainerSubscription::create(adapterLeaf, "dev4", "Plug");
    ASSERT_TRUE(eventually([&]() { return device->isAvailable(); }));
    auto answers = std::make_shared<ResponseRecorder>();
    auto arguments = ObjectDictionary::fromSource(R"({"label":"dev4","schema":"CAP_POWER{value:#s}"})", nullptr);
    ASSERT_TRUE(registry->request("getCapability", *arguments, std::chrono::steady_clock::now(), Cause::NO_CAUSE,
                                  answers));
    auto level = capability(adapterLeaf, "CAP_LEVEL{value:#n}");
    device->publish({level});
    ASSERT_TRUE(eventually([&]() { return device->getCapabilities().size() == 1; }));
    EXPECT_EQ(answers->size(), 0u);  // another schema: still waiting
    auto power = capability(adapterLeaf);
    device->publish({power});
    ASSERT_TRUE(answers->waitForSize(1));
    const std::string reference = R"({"$ref_BOR":")" + power->getAddress() + R"("})";
    EXPECT_EQ(answers->last(), "resolve {\"capability\":" + reference + ",\"capabilities\":[" + reference + "]}");
    // Filters and searches now find it.
    EXPECT_EQ(ask(*registry, "getContainers", R"({"filters":[{"schema":"CAP_POWER{value:#s}"}]})"),
              R"(resolve {"containers":[{"$ref_BOR":")" +
                      mCore->getRegistry()->getContainer("dev4")->getProxy()->getAddress() + R"("}]})");
    mSubscriptions.push_back(std::shared_ptr<api::ContainerSubscription>(std::move(device)));
}

TEST(BasicInstanceTest, InitializeReturnsOnceTheBusIsReady) {
    Starter::getInstance().reset();
    auto instance = std::make_unique<BasicInstance>();
    std::atomic<bool> released{false};
    std::thread starter([&]() {
        instance->initialize();
        released = true;
    });
    EXPECT_TRUE(eventually([&]() { return released.load(); }));
    starter.join();
    ASSERT_TRUE(instance->getCore());
    // The core's own container is published from the leaf's thread.
    EXPECT_TRUE(eventually([&]() {
        return instance->getCore()->getRegistry()->getContainer("core.SmartHomeBridgeID") != nullptr;
    }));
    instance->initialize();  // fired already: returns at once
    instance.reset();
    Starter::getInstance().reset();
}

}  // namespace
