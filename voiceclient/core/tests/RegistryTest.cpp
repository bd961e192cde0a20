// The client builder and registry: build order by published components,
// refusals with their texts, configuration, shutdown.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "port/testing/log_capture.h"
#include "vantor/core/SDKClientRegistry.h"

namespace {

using namespace orlinClientSDK::sdkClient;
using orlinClientSDK::qvxCommon::utils::TypeIndex;
using port::testing::LogCapture;

// These empty types serve as keys: no object of them is created, and their TypeIndex is what
// builders require and publish.
struct ComponentA {};
struct ComponentB {};
struct Unpublished {};

// Records every step of the clients' lives in one shared log.
struct Journal {
    // Entries stand in the order the steps happened, so a test can compare the sequence as well as
    // the set.
    std::vector<std::string> entries;
};

class TestClient : public SDKClientInterface {
public:
    // The base is initialised before the members, so it reads the name before the move into m_name
    // empties it.
    TestClient(std::string name, Journal* journal, bool configures)
        : SDKClientInterface(name), m_name(std::move(name)), m_journal(journal), m_configures(configures) {}
    bool configure(const std::shared_ptr<SDKClientRegistry>&) override {
        // Written before the result is returned, so a client that refuses its configuration leaves
        // an entry too.
        m_journal->entries.push_back("configure " + m_name);
        return m_configures;
    }

protected:
    // Reached through the registry's shutdown. The entry lets a test see how often each client was
    // really shut down.
    void doShutdown() override { m_journal->entries.push_back("shutdown " + m_name); }

private:
    std::string m_name;
    // Not owned. The journal has to outlive the clients, so the tests declare it before the
    // builder and the registry.
    Journal* m_journal;
    bool m_configures;
};

// Clients are kept by type, so two types with the same behaviour are needed to have two of them in
// one registry.
struct ClientOne : TestClient {
    using TestClient::TestClient;
};
struct ClientTwo : TestClient {
    using TestClient::TestClient;
};

// Builds its client and publishes components while doing so.
template <typename Client>
class TestBuilder : public SDKClientBuilderBase {
public:
    // The required types go to the base, which the build order depends on. The two flags pick the
    // failing stage: constructs = false gives no client at all, configures = false gives a client
    // that later refuses.
    TestBuilder(std::string name, Journal* journal, std::unordered_set<TypeIndex> required,
                std::vector<TypeIndex> published = {}, bool constructs = true, bool configures = true)
        : SDKClientBuilderBase(std::move(required)),
          m_name(std::move(name)),
          m_journal(journal),
          m_published(std::move(published)),
          m_constructs(constructs),
          m_configures(configures) {}
    std::string name() override { return m_name; }
    std::shared_ptr<Client> construct(const std::shared_ptr<SDKClientRegistry>& registry) {
        // Logged first, so an attempt that yields no client is still visible in the journal.
        m_journal->entries.push_back("construct " + m_name);
        // Leaves before publishing, so a failed construction adds no components to the registry.
        if (!m_constructs) return nullptr;
        // The key is passed separately from the object, so a plain int can be stored under
        // ComponentA. Tests may therefore check such a component for presence, but not use it as a
        // ComponentA.
        for (const auto& type : m_published) registry->registerComponent(type, std::make_shared<int>(1));
        return std::make_shared<Client>(m_name, m_journal, m_configures);
    }

private:
    std::string m_name;
    Journal* m_journal;
    std::vector<TypeIndex> m_published;
    bool m_constructs;
    bool m_configures;
};

// Client is deduced from the builder, so the type the entry is created for matches what construct
// returns.
template <typename Client>
std::shared_ptr<SDKClientBuildEntry> entry(std::unique_ptr<TestBuilder<Client>> builder) {
    return SDKClientBuildEntry::create<Client>(std::move(builder));
}

template <typename T>
TypeIndex type() {
    return TypeIndex::getTypeIndex<T>();
}

TEST(SDKClientBuilderTest, AClientNeedingALaterClientsComponentIsBuiltInTheNextPassAndShutdownReachesEachOnce) {
    Journal journal;
    SDKClientBuilder builder;
    // Two needs what One publishes, and is added first.
    builder.withFeature(entry(
        std::make_unique<TestBuilder<ClientTwo>>("Two", &journal, std::unordered_set<TypeIndex>{type<ComponentA>()})));
    // One requires nothing, so it can be built at once, and it publishes ComponentA while being
    // constructed.
    builder.withFeature(entry(std::make_unique<TestBuilder<ClientOne>>("One", &journal, std::unordered_set<TypeIndex>{},
                                                                       std::vector<TypeIndex>{type<ComponentA>()})));
    auto registry = builder.build();
    ASSERT_TRUE(registry);
    // This order holds whichever entry is visited first: Two lacks ComponentA until One's
    // construct has registered it.
    EXPECT_EQ(journal.entries[0], "construct One");
    EXPECT_EQ(journal.entries[1], "construct Two");
    // Two constructions and two configurations make four. The last two are checked by number
    // alone, since their order is not fixed.
    ASSERT_EQ(journal.entries.size(), 4u);  // both configured, in the map's order
    EXPECT_TRUE(registry->getClient<ClientOne>());
    EXPECT_TRUE(registry->getClient<ClientTwo>());
    EXPECT_TRUE(registry->getComponent(type<ComponentA>()));

    // Drops the build steps, so that the comparison below sees nothing but shutdown entries.
    journal.entries.clear();
    registry->shutdown();
    // The repeated call must add nothing; otherwise the journal would hold more than the two
    // expected entries.
    registry->shutdown();
    // The order of shutdown is not part of the expectation, so the entries are sorted before
    // comparing.
    std::sort(journal.entries.begin(), journal.entries.end());
    EXPECT_EQ(journal.entries, (std::vector<std::string>{"shutdown One", "shutdown Two"}));
}

TEST(SDKClientBuilderTest, AnUnsatisfiedDependencyNamesTheMissingTypes) {
    Journal journal;
    SDKClientBuilder builder;
    // Nobody publishes ComponentB, so One can never be built, while Two can and does publish
    // ComponentA.
    builder.withFeature(entry(std::make_unique<TestBuilder<ClientOne>>(
        "One", &journal, std::unordered_set<TypeIndex>{type<ComponentB>()}, std::vector<TypeIndex>{})));
    builder.withFeature(entry(std::make_unique<TestBuilder<ClientTwo>>("Two", &journal, std::unordered_set<TypeIndex>{},
                                                                       std::vector<TypeIndex>{type<ComponentA>()})));
    LogCapture capture;
    EXPECT_FALSE(builder.build());
    // The brackets enclose the list of missing types. One lacks a single type, so its name must
    // fill them completely.
    EXPECT_TRUE(capture.containsAll({"SDKClientBuilder", "buildFailed", "Unsatisfied dependency building client", "One",
                                     "missing dependencies", "[" + type<ComponentB>().getName() + "]"}));
    // ComponentA was published and One does not need it, so naming it would mislead whoever reads
    // the message.
    EXPECT_FALSE(capture.contains(type<ComponentA>().getName()));
    // Two was already constructed when the build gave up. There is no "configure Two" because
    // configuration does not begin while a client is still unbuilt.
    EXPECT_EQ(journal.entries, (std::vector<std::string>{"construct Two"}));
}

TEST(SDKClientBuilderTest, RefusalsOfEntriesClientsAndConfigurations) {
    Journal journal;
    {
        SDKClientBuilder builder;
        LogCapture capture;
        EXPECT_FALSE(builder.build());
        EXPECT_TRUE(capture.containsAll({"buildFailed", "No feature clients to build"}));
        builder.withFeature(nullptr);
        // A default-made entry holds no builder and is refused with the same text as a null
        // pointer, which brings the count to 2.
        builder.withFeature(std::make_shared<SDKClientBuildEntry>());
        EXPECT_EQ(capture.count("Null client"), 2u);
        // The same client type twice: the second is refused.
        builder.withFeature(
            entry(std::make_unique<TestBuilder<ClientOne>>("One", &journal, std::unordered_set<TypeIndex>{})));
        // The names differ, so the refusal rests on the client type alone; the log names the
        // refused builder, not the one kept.
        builder.withFeature(
            entry(std::make_unique<TestBuilder<ClientOne>>("Again", &journal, std::unordered_set<TypeIndex>{})));
        EXPECT_TRUE(capture.containsAll({"withFeatureFailed", "Client already exists", "Again"}));
        // The same builder failed above for lack of clients. That failure and the refused entries
        // leave it usable, and it builds One alone.
        ASSERT_TRUE(builder.build());
        EXPECT_EQ(journal.entries, (std::vector<std::string>{"construct One", "configure One"}));
    }
    {
        SDKClientBuilder builder;
        // The last argument is constructs = false: the dependencies are met, but construct returns
        // null.
        builder.withFeature(entry(std::make_unique<TestBuilder<ClientOne>>(
            "Broken", &journal, std::unordered_set<TypeIndex>{}, std::vector<TypeIndex>{}, false)));
        LogCapture capture;
        EXPECT_FALSE(builder.build());
        EXPECT_TRUE(capture.containsAll({"buildFailed", "Failed to instantiate client", "Broken"}));
    }
    {
        journal.entries.clear();
        SDKClientBuilder builder;
        // Here constructs is true and configures is false, so the client exists and the build
        // fails one stage later.
        builder.withFeature(entry(std::make_unique<TestBuilder<ClientOne>>(
            "Refuses", &journal, std::unordered_set<TypeIndex>{}, std::vector<TypeIndex>{}, true, false)));
        LogCapture capture;
        EXPECT_FALSE(builder.build());
        // The failure is reported twice: initialisation names the client's type, then the build
        // reports that it failed for that reason.
        EXPECT_TRUE(
            capture.containsAll({"initializeFailed", "Client configuration failed", type<ClientOne>().getName()}));
        EXPECT_TRUE(capture.containsAll({"buildFailed", "configuration failed"}));
    }
}

TEST(SDKClientRegistryTest, ComponentsAndClientsAreKeptOncePerType) {
    Journal journal;
    SDKClientBuilder builder;
    std::shared_ptr<SDKClientRegistry> kept;
    builder.withFeature(
        entry(std::make_unique<TestBuilder<ClientOne>>("One", &journal, std::unordered_set<TypeIndex>{})));
    kept = builder.build();
    ASSERT_TRUE(kept);
    auto first = std::make_shared<int>(1);
    LogCapture capture;
    EXPECT_TRUE(kept->registerComponent<int>(first));
    // The key int is taken, so the new value is refused and the first pointer stays, as the lookup
    // below confirms.
    EXPECT_FALSE(kept->registerComponent<int>(std::make_shared<int>(2)));
    EXPECT_TRUE(capture.containsAll({"registerComponentFailed", "Component already exists", type<int>().getName()}));
    EXPECT_EQ(kept->getComponent<int>(), first);
    // No component of type long exists yet, so the null pointer is the sole ground for refusal.
    EXPECT_FALSE(kept->registerComponent(type<long>(), nullptr));
    EXPECT_TRUE(capture.contains("Attempt to register null pointer"));
    // Looking up a type that was not registered gives an empty pointer.
    EXPECT_FALSE(kept->getComponent<Unpublished>());

    // ClientTwo is not registered, so this refusal cannot come from a duplicate.
    EXPECT_FALSE(kept->registerClient(type<ClientTwo>(), nullptr));
    EXPECT_TRUE(capture.containsAll({"registerClientFailed", "null client"}));
    // Made directly, without a builder, to reach registerClient with a valid client whose type One
    // already occupies.
    auto again = std::make_shared<ClientOne>("Again", &journal, true);
    EXPECT_FALSE(kept->registerClient(type<ClientOne>(), again));
    EXPECT_TRUE(capture.contains("Client already registered"));
    // The registered client is still the one from the build; a refused registration does not
    // replace it.
    EXPECT_NE(kept->getClient<ClientOne>(), again);
    kept->shutdown();
}

}  // namespace
