// The authentication connector and its host in one process over the real
// socket: request bytes reach the handler unchanged with the client's
// number, every answer (the first and the pushed renewals) comes back to
// the request's callback, and a client that goes is reported down.
#include "port/dreml/AuthnConnectors.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "../src/DremlWire.h"
#include "../src/PacketChannel.h"
#include "port/testing/eventually.h"
#include "port/testing/temp_root.h"

namespace port {
namespace dreml {
namespace authentication {
namespace {

using port::testing::eventually;

// Records each call and keeps the answerers, so the test answers (and
// pushes) when it likes.
class FakeHandler : public IAuthnServiceHandler {
public:
    DremlStatus authnInit(uint16_t client, MessageCallback answer) override {
        return keep("init " + std::to_string(client), std::move(answer));
    }
    DremlStatus getCertificate(uint16_t client, const std::string& request, MessageCallback answer) override {
        return keep("certificate " + std::to_string(client) + " " + request, std::move(answer));
    }
    DremlStatus getCertAsTZAlias(uint16_t client, const std::string& request, MessageCallback answer) override {
        return keep("alias " + std::to_string(client) + " " + request, std::move(answer));
    }
    DremlStatus getPolicy(uint16_t client, const std::string& request, MessageCallback answer) override {
        return keep("policy " + std::to_string(client) + " " + request, std::move(answer));
    }
    DremlStatus deregisterClientCallbacks(const std::string& request) override {
        return keep("deregister " + request, nullptr);
    }
    void onClientDown(uint16_t client) override { keep("down " + std::to_string(client), nullptr); }

    DremlStatus keep(const std::string& call, MessageCallback answer) {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(call);
        answers.push_back(std::move(answer));
        return DREML_STATUS_OK;
    }
    std::vector<std::string> seen() {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
    MessageCallback answerOf(size_t call) {
        std::lock_guard<std::mutex> lock(mutex);
        return answers.at(call);
    }

    std::mutex mutex;
    std::vector<std::string> calls;
    std::vector<MessageCallback> answers;
};

struct Heard {
    std::mutex mutex;
    std::vector<std::string> values;
    MessageCallback as(const std::string& what) {
        return [this, what](const std::string& message) {
            std::lock_guard<std::mutex> lock(mutex);
            values.push_back(what + " " + message);
        };
    }
    size_t size() {
        std::lock_guard<std::mutex> lock(mutex);
        return values.size();
    }
};

class AuthnConnectorsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root = new port::testing::TempRoot("dremlauthn");
        ASSERT_EQ(DREML_STATUS_OK, ServiceHost::getInstance()->start(handler));
    }
    static port::testing::TempRoot* root;
    static std::shared_ptr<FakeHandler> handler;
};
port::testing::TempRoot* AuthnConnectorsTest::root = nullptr;
std::shared_ptr<FakeHandler> AuthnConnectorsTest::handler = std::make_shared<FakeHandler>();

TEST_F(AuthnConnectorsTest, RequestsReachTheHandlerAndEveryAnswerReachesTheirCallback) {
    EXPECT_EQ(DREML_STATUS_EINVAL, ServiceHost::getInstance()->start(handler));
    auto connector = ServiceConnector::getInstance();
    Heard heard;
    // Bytes of any value, a zero among them.
    const std::string request("\x0a\x03svc\x10\x01\x00\xff", 9);
    ASSERT_EQ(DREML_STATUS_OK, connector->authnInit(heard.as("init")));
    ASSERT_EQ(DREML_STATUS_OK, connector->getCertificate(request, heard.as("certificate")));
    ASSERT_EQ(DREML_STATUS_OK, connector->getCertAsTZAlias("alias-request", heard.as("alias")));
    ASSERT_EQ(DREML_STATUS_OK, connector->getPolicy("policy-request", heard.as("policy")));
    ASSERT_EQ(DREML_STATUS_OK, connector->deregisterClientCallbacks("svc"));
    ASSERT_TRUE(eventually([&] { return handler->seen().size() == 5; }));
    EXPECT_EQ(handler->seen(), (std::vector<std::string>{"init 1", "certificate 1 " + request, "alias 1 alias-request",
                                                         "policy 1 policy-request", "deregister svc"}));

    // The init answer once; the certificate answered, then a renewal
    // pushed to the same callback.
    handler->answerOf(0)("init-ok");
    handler->answerOf(1)("cert-1");
    handler->answerOf(1)(std::string("cert\0-2", 7));
    handler->answerOf(3)("policy-1");
    handler->answerOf(0)("init-again");  // an init is answered once
    handler->answerOf(2)("alias-1");
    ASSERT_TRUE(eventually([&] { return heard.size() == 5; }));
    std::lock_guard<std::mutex> lock(heard.mutex);
    EXPECT_EQ(heard.values, (std::vector<std::string>{"init init-ok", "certificate cert-1",
                                                      "certificate " + std::string("cert\0-2", 7), "policy policy-1",
                                                      "alias alias-1"}));
}

TEST_F(AuthnConnectorsTest, EachConnectionHasItsNumberAndIsReportedDownWhenItGoes) {
    auto connector = ServiceConnector::getInstance();
    ASSERT_EQ(DREML_STATUS_OK, connector->authnInit([](const std::string&) {}));
    ASSERT_TRUE(eventually([&] { return handler->seen().size() == 1; }));
    // Two more clients: one sends a request, one sends only bytes that are
    // no packet (dropped; it never gets a number).
    {
        auto second = PacketClient::connect("/dev/dreml/authentication", [](const std::string&) {});
        auto silent = PacketClient::connect("/dev/dreml/authentication", [](const std::string&) {});
        ASSERT_TRUE(second && silent);
        wire::Writer request(wire::AUTHN_POLICY, 7);
        request.text("p");
        ASSERT_TRUE(second->send(request.bytes()));
        ASSERT_TRUE(silent->send("\x22"));
        ASSERT_TRUE(eventually([&] { return handler->seen().size() == 2; }));
    }
    ASSERT_TRUE(eventually([&] { return handler->seen().size() == 3; }));
    EXPECT_EQ(handler->seen(), (std::vector<std::string>{"init 1", "policy 2 p", "down 2"}));
    EXPECT_EQ(DREML_STATUS_EINVAL, connector->getPolicy("p", nullptr));
}

}  // namespace
}  // namespace authentication
}  // namespace dreml
}  // namespace port
