/*
 * Walks one WiFi profile agent from creation to shutdown with fake collaborators. The factory
 * takes the fakes and returns a tuple with the WiFi manager, the agent under two pointers, its
 * connection observer and its shutdown handle. The test then feeds in a connection change, a WiFi
 * change and a directive, and reads the results from the agent or from what the fakes recorded.
 */
#include <gtest/gtest.h>

#include "Fakes.h"
#include "clientsdk/core/WiFiProfileManager.h"

using namespace clientsdk_core_tests;
using namespace orlinClientSDK::wifiProfileManager;
using orlinClientSDK::wifiProfileManagerInterfaces::WiFiManagerInterface;
using orlinClientSDK::wifiProfileManagerInterfaces::WiFiProfile;

namespace {

class FakeWiFiManager : public WiFiManagerInterface {
public:
    bool hasProfile(const WiFiProfile&) override { return false; }
    WiFiState getWifiState() override { return WiFiState::CONNECTED; }
    orlinClientSDK::qvxCommon::utils::Optional<WiFiProfile> getConnectedProfile() override { return {}; }
    Outcome connect(const WiFiProfile&) override { return {}; }
    Outcome disconnect() override { return {}; }
    bool addProfile(const WiFiProfile&, const std::string&) override { return false; }
    bool removeProfile(const WiFiProfile&) override { return false; }
    // Keeps the agent's callback so that the test can play WiFi changes by calling it. The fixed
    // id 42 lets the test see that shutdown unregisters this very callback.
    int addConnectionStateCallback(ConnectionStateCallback callback) override {
        this->callback = std::move(callback);
        return 42;
    }
    void removeConnectionStateCallback(int id) override { removed.push_back(id); }
    std::vector<WiFiProfile> getProfiles() override { return {}; }
    ConnectionStateCallback callback;
    std::vector<int> removed;
};

class Exceptions : public sdk::ExceptionEncounteredSenderInterface {
public:
    // Records only the name of the type, which is all the test compares.
    void sendExceptionEncountered(const std::string&, ExceptionErrorType type, const std::string&) override {
        sent.push_back(sdk::exceptionErrorTypeToString(type));
    }
    std::vector<std::string> sent;
};

TEST(SdkWiFiProfileManagerTest, FactoryHandsOutOneAgentThatFollowsWiFiAndCloudUntilShutdown) {
    auto wifi = std::make_shared<FakeWiFiManager>();
    auto connection = std::make_shared<FakeConnectionManager>();
    auto sender = std::make_shared<RecordingSender>();
    auto exceptions = std::make_shared<Exceptions>();
    // The WiFi manager, the connection and the exception sender are each required; leaving out one
    // makes the factory return no value.
    EXPECT_FALSE(WiFiProfileManagerFactory::create(nullptr, connection, sender, exceptions).hasValue());
    EXPECT_FALSE(WiFiProfileManagerFactory::create(wifi, nullptr, sender, exceptions).hasValue());
    EXPECT_FALSE(WiFiProfileManagerFactory::create(wifi, connection, sender, nullptr).hasValue());

    auto parts = WiFiProfileManagerFactory::create(wifi, connection, sender, exceptions);
    ASSERT_TRUE(parts.hasValue());
    auto agent = std::get<2>(parts.value());
    ASSERT_TRUE(agent);
    EXPECT_EQ(std::get<0>(parts.value()), wifi);
    EXPECT_EQ(std::get<1>(parts.value()).get(), agent.get());
    EXPECT_EQ(agent->getWiFiState(), WiFiManagerInterface::WiFiState::CONNECTED);

    // Registered before the connection comes up, so that the change reaches the agent.
    connection->addConnectionStatusObserver(std::get<3>(parts.value()));
    connection->setConnected(true);
    EXPECT_TRUE(agent->isCloudConnected());
    // The fake's getWifiState still answers CONNECTED, so DISCONNECTING can only have come through
    // the callback.
    wifi->callback(WiFiManagerInterface::WiFiState::DISCONNECTING, WiFiProfile{"home"});
    EXPECT_EQ(agent->getWiFiState(), WiFiManagerInterface::WiFiState::DISCONNECTING);

    const std::string text =
        R"({"directive":{"header":{"namespace":"WiFiProfileManager","name":"Connect","messageId":"m"},"payload":{}}})";
    agent->handleDirectiveImmediately(orlinClientSDK::qvxCommon::qvx::QVXDirective::create(text, nullptr, "").first);
    EXPECT_EQ(exceptions->sent, std::vector<std::string>{"UNSUPPORTED_OPERATION"});

    std::get<4>(parts.value())->shutdown();
    EXPECT_EQ(wifi->removed, std::vector<int>{42});
}

}  // namespace
