// The authorization connector and its host in one process over the real
// socket: every call reaches the handler's operation with its arguments,
// every answer comes back to the caller's callback.
#include "port/dreml/AuthzConnectors.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "port/testing/eventually.h"
#include "port/testing/temp_root.h"

namespace port {
namespace dreml {
namespace authorization {
namespace {

using port::testing::eventually;

// Answers as the daemon's module would, from its own records.
class FakeHandler : public IAuthzServiceHandler {
public:
    // The callback runs before this method returns, so the host must be ready for an answer while
    // its call into the handler is still in progress. Init is not recorded in calls, which matters
    // for the counts the test waits for.
    DremlStatus init(InitCallback callback) override {
        callback(DREML_STATUS_OK);
        return DREML_STATUS_OK;
    }
    // This takes the lock itself instead of calling record(), because the call and the stored
    // callback must change together and the mutex cannot be locked twice by one thread.
    DremlStatus registerForRefreshAuthResources(const std::string& clientId, RefreshCallback callback) override {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back("refresh " + clientId);
        refresh = callback;
        return DREML_STATUS_OK;
    }
    DremlStatus registerForAccessToken(const std::string& clientId, const std::string& roleId,
                                       ResponseCallback callback) override {
        record("accessToken " + clientId + " " + roleId);
        // A module that cannot take the request says so at once.
        if (roleId == "offline") return DREML_STATUS_ENOTCONN;
        callback(DREML_STATUS_OK, R"({"accessToken":"a.b.c"})");
        return DREML_STATUS_OK;
    }
    DremlStatus registerForPolicy(const std::string& clientId, bool isClient, ResponseCallback callback) override {
        record("policy " + clientId + " " + (isClient ? "client" : "server"));
        // For a server the status is -3, a negative number, to show that the sign survives the
        // trip over the socket. The client hears it as "policy -3 " with an empty payload.
        callback(isClient ? DREML_STATUS_OK : static_cast<DremlStatus>(-3), isClient ? "{\"policy\":1}" : "");
        return DREML_STATUS_OK;
    }
    DremlStatus registerForPogmToken(const std::string& clientId, const std::string& groupId, uint32_t counter,
                                     ResponseCallback callback) override {
        record("pogm " + clientId + " " + groupId + " " + std::to_string(counter));
        // The failure travels through the callback while the method itself returns OK. Only the
        // callback's status may be heard, and only once, as "pogm 9 ".
        callback(DREML_STATUS_EREQUESTFAILURE, "");
        return DREML_STATUS_OK;
    }
    DremlStatus deregisterCallbacks(const std::string& clientId) override {
        record("deregister " + clientId);
        return DREML_STATUS_OK;
    }
    void record(const std::string& call) {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(call);
    }
    // Returns a copy made under the lock, so the test can compare it while the host's thread may
    // still be adding calls.
    std::vector<std::string> seen() {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }

    std::mutex mutex;
    std::vector<std::string> calls;
    // Guarded by the mutex while it is being set. The test runs it without the lock, after it has
    // seen it set.
    RefreshCallback refresh;
};

// Collects answers as text in the order they arrive. Callbacks add to it from another thread than
// the one that waits on size(), hence the lock in both.
struct Answers {
    std::mutex mutex;
    std::vector<std::string> values;
    void add(const std::string& value) {
        std::lock_guard<std::mutex> lock(mutex);
        values.push_back(value);
    }
    size_t size() {
        std::lock_guard<std::mutex> lock(mutex);
        return values.size();
    }
};

class AuthzConnectorsTest : public ::testing::Test {
protected:
    // Runs once for the whole suite, because the host is a single instance and refuses a second
    // start, as the first test checks.
    static void SetUpTestSuite() {
        root = new port::testing::TempRoot("dremlauthz");
        ASSERT_EQ(DREML_STATUS_OK, ServiceHost::getInstance()->start(handler));
    }
    static port::testing::TempRoot* root;
    static std::shared_ptr<FakeHandler> handler;
};
port::testing::TempRoot* AuthzConnectorsTest::root = nullptr;
// Shared by the tests of the suite and never cleared. The first test compares the full list of
// calls, so a new test that reaches the handler before it would break that comparison.
std::shared_ptr<FakeHandler> AuthzConnectorsTest::handler = std::make_shared<FakeHandler>();

TEST_F(AuthzConnectorsTest, EveryCallReachesTheHandlerAndItsAnswerComesBack) {
    EXPECT_EQ(DREML_STATUS_EINVAL, ServiceHost::getInstance()->start(handler));
    auto connector = ServiceConnector::getInstance();
    ASSERT_EQ(connector, ServiceConnector::getInstance());
    Answers answers;
    // Makes a callback that labels its answer. The label is captured by value because the
    // parameter is gone once this lambda returns, while answers is captured by reference and
    // outlives the callbacks' use in this test.
    auto response = [&](const std::string& what) {
        return [&, what](DremlStatus status, const std::string& payload) {
            answers.add(what + " " + std::to_string(status) + " " + payload);
        };
    };
    ASSERT_EQ(DREML_STATUS_OK, connector->init([&](DremlStatus status) { answers.add("init " + std::to_string(status)); }));
    // Waiting for one answer before making the next call fixes the order of the list compared at
    // the end.
    ASSERT_TRUE(eventually([&] { return answers.size() == 1; }));
    ASSERT_EQ(DREML_STATUS_OK, connector->registerForAccessToken("client-a", "printer.user", response("token")));
    ASSERT_TRUE(eventually([&] { return answers.size() == 2; }));
    ASSERT_EQ(DREML_STATUS_OK, connector->registerForAccessToken("client-a", "offline", response("token")));
    ASSERT_TRUE(eventually([&] { return answers.size() == 3; }));
    ASSERT_EQ(DREML_STATUS_OK, connector->registerForPolicy("client-a", true, response("policy")));
    ASSERT_TRUE(eventually([&] { return answers.size() == 4; }));
    ASSERT_EQ(DREML_STATUS_OK, connector->registerForPolicy("server-b", false, response("policy")));
    ASSERT_TRUE(eventually([&] { return answers.size() == 5; }));
    // The largest 32-bit unsigned value shows that the counter is neither cut short nor turned
    // negative on the way.
    ASSERT_EQ(DREML_STATUS_OK, connector->registerForPogmToken("server-b", "g1", 4294967295u, response("pogm")));
    ASSERT_TRUE(eventually([&] { return answers.size() == 6; }));
    // A refresh registration is kept: each notification reaches it.
    ASSERT_EQ(DREML_STATUS_OK, connector->registerForRefreshAuthResources("client-a", [&] { answers.add("refresh"); }));
    // Registering for refresh brings no answer of its own, so the test waits until the handler
    // holds the callback. The field is read under the handler's lock because the host sets it from
    // its own thread.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lock(handler->mutex);
        return handler->refresh != nullptr;
    }));
    handler->refresh();
    handler->refresh();
    // Six answers came before, and the two notices make eight.
    ASSERT_TRUE(eventually([&] { return answers.size() == 8; }));
    ASSERT_EQ(DREML_STATUS_OK, connector->deregisterCallbacks("client-a"));
    // Seven calls are two for access tokens, two for policies and one each for pogm, refresh and
    // deregister. Waiting here makes sure the deregistration has arrived before the next notice is
    // sent.
    ASSERT_TRUE(eventually([&] { return handler->seen().size() == 7; }));
    // A notice after the deregistration reaches no one: the init answered
    // after it on the same connection is heard, the notice is not.
    handler->refresh();
    ASSERT_EQ(DREML_STATUS_OK, connector->init([&](DremlStatus status) { answers.add("init " + std::to_string(status)); }));
    ASSERT_TRUE(eventually([&] { return answers.size() == 9; }));

    // The list is read directly from here on, so the lock is held. Calling answers.size() below
    // this line would lock the same mutex again.
    std::lock_guard<std::mutex> lock(answers.mutex);
    // An entry is label, status and payload joined by spaces, so an empty payload leaves a
    // trailing space, as in "token 4 ".
    EXPECT_EQ(answers.values, (std::vector<std::string>{
                                  "init 0", R"(token 0 {"accessToken":"a.b.c"})", "token 4 ", "policy 0 {\"policy\":1}",
                                  "policy -3 ", "pogm 9 ", "refresh", "refresh", "init 0"}));
    EXPECT_EQ(handler->seen(),
              (std::vector<std::string>{"accessToken client-a printer.user", "accessToken client-a offline",
                                        "policy client-a client", "policy server-b server",
                                        "pogm server-b g1 4294967295", "refresh client-a", "deregister client-a"}));
}

// These calls are refused by their return value, before anything is asked of the handler. An empty
// client id and a null callback are tried separately, so that neither check can hide the lack of
// the other.
TEST_F(AuthzConnectorsTest, CallsWithoutAClientOrACallbackAreRefused) {
    auto connector = ServiceConnector::getInstance();
    auto ignore = [](DremlStatus, const std::string&) {};
    EXPECT_EQ(DREML_STATUS_EINVAL, connector->init(nullptr));
    EXPECT_EQ(DREML_STATUS_EINVAL, connector->registerForAccessToken("", "r", ignore));
    EXPECT_EQ(DREML_STATUS_EINVAL, connector->registerForPolicy("c", true, nullptr));
    EXPECT_EQ(DREML_STATUS_EINVAL, connector->registerForPogmToken("", "g", 1, ignore));
    EXPECT_EQ(DREML_STATUS_EINVAL, connector->registerForRefreshAuthResources("c", nullptr));
    EXPECT_EQ(DREML_STATUS_EINVAL, connector->deregisterCallbacks(""));
}

}  // namespace
}  // namespace authorization
}  // namespace dreml
}  // namespace port
