// The daemon's authorization module on a looper whose clock the test
// drives, against the bridge stand-in: requests become events, directives
// answer them, and every way a request ends without one.
#include "AuthorizationManager.h"

#include <gtest/gtest.h>

#include "FakeBridge.h"
#include "dreml/JSONUtil.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"
#include "ujo_metric_reader.h"

namespace devicefw {
namespace dreml {
namespace {

using fakes::FakeBridge;
using orlincomm::OrlinDirective;
using orlincomm::OrlinEventResult;

constexpr char kEndpoint[] = "Authz_SERIAL1";
constexpr char kClient[] = "Orlin.DREML.Authorization.Client";
constexpr char kServer[] = "Orlin.DREML.Authorization.ResourceServer";

// Often shared by several requests, so the order of the list is the order in which they were
// answered. The lock is needed because the callbacks run away from the test's thread.
struct Answers {
    std::mutex mutex;
    std::vector<std::pair<DremlStatus, std::string>> list;
    AuthorizationManager::ResponseCallback callback() {
        return [this](DremlStatus status, const std::string& payload) {
            std::lock_guard<std::mutex> lock(mutex);
            list.emplace_back(status, payload);
        };
    }
    // Leaves the payloads out, for tests where just the outcome and its order matter.
    std::vector<DremlStatus> statuses() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<DremlStatus> out;
        for (const auto& answer : list) out.push_back(answer.first);
        return out;
    }
};

class AuthorizationManagerTest : public port::testing::PortRootTest {
protected:
    void SetUp() override {
        PortRootTest::SetUp();
        // Set before a manager exists, because starting one already registers the endpoint. Tests
        // that want a failing registration overwrite it before calling start.
        bridge_.registrationCode = 1;  // SUCCESS
    }
    void TearDown() override {
        // The manager holds a plain pointer to bridge_, so it is let go while the bridge and the
        // rest of the fixture still exist.
        manager_.reset();
        PortRootTest::TearDown();
    }
    // Can be called again within a test once manager_ has been reset; the new manager then meets
    // the same bridge and clock, with the counts and records they already hold. An empty id gives
    // a device without an endpoint.
    void start(std::string endpointId = kEndpoint) {
        AuthorizationManager::Options options;
        options.orlinComm = &bridge_;
        options.clock = clock_;
        // Captures the id by value, since the manager may ask for it after this method has
        // returned.
        options.endpointId = [endpointId] { return endpointId; };
        options.v3Helper = std::make_shared<port::dreml::V3Helper>("SERIAL1");
        manager_ = std::make_shared<AuthorizationManager>(options);
        manager_->initialize();
        settle();
    }
    void settle() {
        // Flushed several times, so that work queued by an earlier task also gets its turn before
        // the test looks.
        for (int i = 0; i < 4; ++i) manager_->getLooper()->flush();
    }
    void advance(int64_t ms) {
        clock_->advanceMs(ms);
        settle();
    }
    // Needs at least one event to have been sent. Returns a copy, so that the bridge's list can
    // grow afterwards.
    orlincomm::OrlinEvent lastEvent() {
        std::lock_guard<std::mutex> lock(bridge_.mutex);
        return bridge_.sent.back().event;
    }
    size_t sentCount() {
        std::lock_guard<std::mutex> lock(bridge_.mutex);
        return bridge_.sent.size();
    }
    // The payload is pasted in as raw JSON, which lets a test send something other than an object,
    // such as "[1]".
    static std::string directiveText(const std::string& nameSpace, const std::string& name,
                                     const std::string& payload) {
        return "{\"directive\":{\"header\":{\"namespace\":\"" + nameSpace + "\",\"name\":\"" + name +
               "\",\"payloadVersion\":\"1\"},\"payload\":" + payload + "}}";
    }
    // The token travels beside the JSON text and not in it. It decides which pending request is
    // answered; an empty one suits a directive that answers none.
    void push(const std::string& nameSpace, const std::string& name, const std::string& payload,
              const std::string& token) {
        bridge_.directive(
            OrlinDirective(nameSpace, name, "", "", directiveText(nameSpace, name, payload), "1", token));
        settle();
    }

    // Declared first and so destroyed last, after the manager that points to it.
    FakeBridge bridge_;
    std::shared_ptr<Looper::ManualClock> clock_ = std::make_shared<Looper::ManualClock>();
    std::shared_ptr<AuthorizationManager> manager_;
};

TEST_F(AuthorizationManagerTest, RequestsBeforeTheCloudLinkIsReadyAreAnsweredAtOnce) {
    // Far more refusals than this test gives time for, so the link stays uninitialised.
    bridge_.refuseInits = 1000;
    start();
    Answers answers;
    manager_->registerForPolicy("a", true, answers.callback());
    settle();
    EXPECT_EQ(std::vector<DremlStatus>{port::dreml::DREML_STATUS_ENOTREADY}, answers.statuses());

    // Initialised, but the registration failed: 11 while the link is up,
    // 4 while it is down.
    manager_.reset();
    bridge_.refuseInits = 0;
    bridge_.registrationCode = 8;  // INTERNAL_ERROR
    start();
    manager_->registerForAccessToken("a", "reader", answers.callback());
    // Let this request finish before the link is marked down, or it could be judged by the wrong
    // state.
    settle();
    bridge_.connected = false;
    manager_->registerForPogmToken("a", "g1", 7, answers.callback());
    settle();
    // Bad inputs come before the link.
    manager_->registerForAccessToken("a", "", answers.callback());
    manager_->registerForPogmToken("", "g1", 7, answers.callback());
    manager_->registerForPolicy("", false, answers.callback());
    settle();
    using namespace port::dreml;
    // Six answers from two managers: the first comes from the one that never got its bridge, the
    // other five from the one whose registration failed.
    EXPECT_EQ((std::vector<DremlStatus>{DREML_STATUS_ENOTREADY, DREML_STATUS_ENOTREADY, DREML_STATUS_ENOTCONN,
                                        DREML_STATUS_EINVAL, DREML_STATUS_EINVAL, DREML_STATUS_EINVAL}),
              answers.statuses());
    EXPECT_EQ(0u, sentCount());
}

// Tries at 0, 30 and 60 seconds. The first two are refused, so the endpoint and its routes are
// registered on the third.
TEST_F(AuthorizationManagerTest, TheBridgeRefusedTwiceRegistersTheEndpointAMinuteLater) {
    bridge_.refuseInits = 2;
    start();
    // One millisecond short of the retry delay, so only the first try has been made; the next
    // millisecond triggers the second.
    advance(29999);
    EXPECT_EQ(1, bridge_.initCalls);
    advance(1);
    EXPECT_EQ(2, bridge_.initCalls);
    EXPECT_TRUE(bridge_.registrations.empty());
    advance(30000);
    EXPECT_EQ(3, bridge_.initCalls);
    ASSERT_EQ(1u, bridge_.registrations.size());
    EXPECT_EQ(kEndpoint, bridge_.registrations[0].getEndpointId());
    const auto& event = bridge_.registrationEvents[0];
    EXPECT_EQ("Orlin.Discovery", event.nameSpace);
    EXPECT_EQ("AddOrUpdateReport", event.name);
    EXPECT_NE(std::string::npos, event.payload.find("Orlin.EndpointHealth"));
    // The five routes, on this endpoint.
    std::vector<std::string> routes;
    for (const auto& directive : bridge_.directiveConfigs) {
        EXPECT_EQ(kEndpoint, directive.getEndpointId());
        routes.push_back(directive.getNamespace() + "/" + directive.getName());
    }
    // The order of registration is compared as well. SetPolicy is there twice because clients and
    // resource servers have separate namespaces.
    EXPECT_EQ((std::vector<std::string>{std::string(kServer) + "/SetPolicy", std::string(kClient) + "/SetPolicy",
                                        std::string(kClient) + "/IssueAccessToken",
                                        std::string(kServer) + "/IssueProofOfGroupMembershipToken",
                                        "Orlin.DREML.Authorization/RefreshAuthResources"}),
              routes);

    // Connected while registered: nothing more.
    bridge_.connectivity(true);
    settle();
    EXPECT_EQ(1u, bridge_.registrations.size());
}

TEST_F(AuthorizationManagerTest, EachRequestGoesOutAsItsEventAndItsDirectiveAnswersIt) {
    start();
    Answers answers;
    // The slash in the name must reach the event's instance field unchanged.
    manager_->registerForAccessToken("client/a", "reader", answers.callback());
    settle();
    ASSERT_EQ(1u, sentCount());
    const auto access = lastEvent();
    EXPECT_EQ(kClient, access.nameSpace);
    EXPECT_EQ("RequestAccessToken", access.name);
    EXPECT_EQ("/v20160207/events", access.uri);
    EXPECT_EQ("1", access.payloadVersion);
    EXPECT_EQ(kEndpoint, access.endpointId);
    EXPECT_EQ("client/a", access.instance);
    EXPECT_FALSE(access.guaranteeDelivery);
    EXPECT_NE(std::string::npos, access.payload.find("\"roleId\":\"reader\""));
    // Fatal if empty, since the directive below finds its request by this token alone.
    ASSERT_FALSE(access.eventCorrelationToken.empty());

    // The flag picks the namespace: true sends the refresh as a client, false as a resource
    // server. The event name and the empty payload are the same for both.
    manager_->registerForPolicy("client/a", true, answers.callback());
    manager_->registerForPolicy("server/b", false, answers.callback());
    manager_->registerForPogmToken("server/b", "g1", 7, answers.callback());
    settle();
    ASSERT_EQ(4u, sentCount());
    std::vector<orlincomm::OrlinEvent> events;
    {
        // Copied inside a block of its own, so the bridge's lock is released before push calls
        // into the bridge again.
        std::lock_guard<std::mutex> lock(bridge_.mutex);
        for (const auto& sent : bridge_.sent) events.push_back(sent.event);
    }
    EXPECT_EQ(std::string(kClient) + "/RefreshPolicy/{}", events[1].nameSpace + "/" + events[1].name + "/" +
                                                              events[1].payload);
    EXPECT_EQ(std::string(kServer) + "/RefreshPolicy/{}", events[2].nameSpace + "/" + events[2].name + "/" +
                                                              events[2].payload);
    EXPECT_EQ(kServer, events[3].nameSpace);
    EXPECT_EQ("RequestProofOfGroupMembershipToken", events[3].name);
    EXPECT_NE(std::string::npos, events[3].payload.find("\"groupId\":\"g1\""));

    // The answers, each by its correlation token; SetPolicy on either
    // namespace reaches the one handler; a payload that does not parse is
    // still answered, with the parser's status.
    push(kClient, "IssueAccessToken", "{\"accessToken\":\"tok\"}", events[0].eventCorrelationToken);
    push(kClient, "SetPolicy", "{\"refreshIntervalInSeconds\":10}", events[1].eventCorrelationToken);
    push(kServer, "SetPolicy", "{\"refreshIntervalInSeconds\":20}", events[2].eventCorrelationToken);
    push(kServer, "IssueProofOfGroupMembershipToken", "[1]", events[3].eventCorrelationToken);
    std::lock_guard<std::mutex> lock(answers.mutex);
    ASSERT_EQ(4u, answers.list.size());
    EXPECT_EQ(port::dreml::DREML_STATUS_OK, answers.list[0].first);
    // The client gets the text of the whole directive, header included, and not just the token.
    EXPECT_EQ(directiveText(kClient, "IssueAccessToken", "{\"accessToken\":\"tok\"}"), answers.list[0].second);
    EXPECT_EQ(port::dreml::DREML_STATUS_OK, answers.list[1].first);
    // The two policies differ in their interval, 10 and 20, so this shows the client was given its
    // own and not the server's.
    EXPECT_NE(std::string::npos, answers.list[1].second.find("10"));
    EXPECT_EQ(port::dreml::DREML_STATUS_OK, answers.list[2].first);
    // "[1]" is well-formed JSON but not an object. The request is answered with EBADDATA at once
    // and is not left to time out.
    EXPECT_EQ(port::dreml::DREML_STATUS_EBADDATA, answers.list[3].first);
}

TEST_F(AuthorizationManagerTest, AnUnansweredRequestGets9After8SecondsAndItsLateDirectiveIsDropped) {
    port::testing::LogCapture logs;
    start();
    Answers answers;
    manager_->registerForAccessToken("a", "reader", answers.callback());
    settle();
    // Read while the request is still pending, so that the late directive can carry the right
    // token.
    const std::string token = lastEvent().eventCorrelationToken;
    // 7999 ms leave the request pending and one more reaches the limit of 8000, where it is
    // answered.
    advance(7999);
    EXPECT_TRUE(answers.statuses().empty());
    advance(1);
    EXPECT_EQ(std::vector<DremlStatus>{port::dreml::DREML_STATUS_EREQUESTFAILURE}, answers.statuses());
    // The token is correct, but the time-out has already removed the request, so the directive
    // finds nothing and the client is not answered twice.
    push(kClient, "IssueAccessToken", "{\"accessToken\":\"secret-token-text\"}", token);
    EXPECT_EQ(1u, answers.statuses().size());
    EXPECT_TRUE(logs.contains("accessTokenHandler: matchingReqNotFound"));
    // The token directive's payload never reaches a log line.
    for (const auto& line : logs.texts()) EXPECT_EQ(std::string::npos, line.find("secret-token-text")) << line;

    // An unsupported route is dropped; its request waits for its time-out.
    manager_->registerForPolicy("a", true, answers.callback());
    settle();
    // SetPolicy is routed for the client and resource-server namespaces, not for this bare one. A
    // valid token does not help, so the count stays at one.
    push("Orlin.DREML.Authorization", "SetPolicy", "{}", lastEvent().eventCorrelationToken);
    EXPECT_TRUE(logs.contains("Unsupported directive, ns=Orlin.DREML.Authorization, n=SetPolicy"));
    EXPECT_EQ(1u, answers.statuses().size());
}

TEST_F(AuthorizationManagerTest, AFailedDeliveryAnswers4WhenNotConnectedAnd9Otherwise) {
    start();
    // Of the result codes tried, 4 alone is told to the client as a lost connection; the others
    // become the general request failure.
    const struct {
        int32_t code;
        DremlStatus answer;
    } cases[] = {
        {4, port::dreml::DREML_STATUS_ENOTCONN},  // NOT_CONNECTED
        {6, port::dreml::DREML_STATUS_EREQUESTFAILURE},
        {8, port::dreml::DREML_STATUS_EREQUESTFAILURE},
        {14, port::dreml::DREML_STATUS_EREQUESTFAILURE},
    };
    for (const auto& c : cases) {
        Answers answers;
        manager_->registerForPolicy("a", true, answers.callback());
        settle();
        orlincomm::EventResultCallback deliver;
        {
            std::lock_guard<std::mutex> lock(bridge_.mutex);
            // Copied under the lock but called after it is released, so the manager's reaction
            // cannot run into a lock held here.
            deliver = bridge_.sent.back().callback;
        }
        deliver(OrlinEventResult(c.code, false));
        settle();
        EXPECT_EQ(std::vector<DremlStatus>{c.answer}, answers.statuses()) << c.code;
        // Runs past the request's own time-out: the failed delivery must have ended the request,
        // or a second answer would come now.
        advance(8000);
        EXPECT_EQ(1u, answers.statuses().size());
    }
    // A successful delivery leaves the request waiting for its directive.
    Answers answers;
    manager_->registerForPolicy("a", true, answers.callback());
    settle();
    // Success here means that the event was delivered, not that it was answered, so the client
    // hears nothing yet.
    bridge_.sent.back().callback(OrlinEventResult(1, false));
    settle();
    EXPECT_TRUE(answers.statuses().empty());

    // A refused submission is 9 at once.
    bridge_.refuseSend = true;
    // A new collector, because the earlier request is still pending and could add to the old one.
    Answers refused;
    manager_->registerForPolicy("a", true, refused.callback());
    settle();
    EXPECT_EQ(std::vector<DremlStatus>{port::dreml::DREML_STATUS_EREQUESTFAILURE}, refused.statuses());
}

TEST_F(AuthorizationManagerTest, ABridgeResetAnswersEveryPendingRequestAndReinitialisesLater) {
    start();
    // One request of each kind is left pending, so the reset has to clear all three sorts.
    Answers answers;
    manager_->registerForAccessToken("a", "reader", answers.callback());
    manager_->registerForPolicy("b", false, answers.callback());
    manager_->registerForPogmToken("b", "g1", 7, answers.callback());
    settle();
    ASSERT_EQ(3u, sentCount());
    // The answers come without moving the clock, so they are due to the reset and not to the
    // time-outs.
    bridge_.reset();
    settle();
    const auto nine = port::dreml::DREML_STATUS_EREQUESTFAILURE;
    EXPECT_EQ((std::vector<DremlStatus>{nine, nine, nine}), answers.statuses());
    // Not initialised until 30 s later.
    Answers waiting;
    manager_->registerForPolicy("a", true, waiting.callback());
    settle();
    EXPECT_EQ(std::vector<DremlStatus>{port::dreml::DREML_STATUS_ENOTREADY}, waiting.statuses());
    advance(29999);
    // The one call is from start. The reset does not retry at once but after the same 30 seconds
    // as a refusal.
    EXPECT_EQ(1, bridge_.initCalls);
    advance(1);
    EXPECT_EQ(2, bridge_.initCalls);
    // The endpoint is registered again after the reset, so there are now two registrations.
    EXPECT_EQ(2u, bridge_.registrations.size());
    // With the 30 seconds before, this is well past the old requests' time-outs; still three
    // answers shows that none was answered again.
    advance(8000);
    EXPECT_EQ(3u, answers.statuses().size());
}

TEST_F(AuthorizationManagerTest, DeregisteringDropsTheLastRequestOfEachNameAndTheRefreshCallback) {
    start();
    Answers answers;
    int refreshes = 0;
    // Adding 1 for "a" and 10 for "b" lets the total tell which ran: 11 means both, and the later
    // 21 is 11 plus 10, so "b" alone.
    manager_->registerForRefreshAuthResources("a", [&] { ++refreshes; });
    manager_->registerForRefreshAuthResources("b", [&] { refreshes += 10; });
    manager_->registerForAccessToken("a", "reader", answers.callback());
    settle();
    const std::string first = lastEvent().eventCorrelationToken;
    // Same client and role as before, yet a request of its own. Both are pending, but the client's
    // name now leads to this one.
    manager_->registerForAccessToken("a", "reader", answers.callback());
    settle();
    push("Orlin.DREML.Authorization", "RefreshAuthResources", "{}", "");
    EXPECT_EQ(11, refreshes);

    // Removes the refresh callback and the second request, the last one under this name. The
    // client "b" is untouched.
    manager_->deregisterCallbacks("a");
    settle();
    push("Orlin.DREML.Authorization", "RefreshAuthResources", "{}", "");
    EXPECT_EQ(21, refreshes);
    // The first request was no longer the client's last: it stays pending
    // and times out; the second is gone without an answer.
    advance(8000);
    EXPECT_EQ(std::vector<DremlStatus>{port::dreml::DREML_STATUS_EREQUESTFAILURE}, answers.statuses());
    // By now the first request has timed out as well, so its token matches nothing and the count
    // stays at one.
    push(kClient, "IssueAccessToken", "{\"accessToken\":\"t\"}", first);
    EXPECT_EQ(1u, answers.statuses().size());
}

// Two managers, one without an endpoint id and one with: the same init call gives EFATAL for the
// first and OK for the second, so the id makes the difference.
TEST_F(AuthorizationManagerTest, InitAnswers6WithoutAnEndpointId) {
    start("");
    std::vector<DremlStatus> heard;
    std::mutex mutex;
    manager_->init([&](DremlStatus status) {
        std::lock_guard<std::mutex> lock(mutex);
        heard.push_back(status);
    });
    settle();
    EXPECT_EQ(std::vector<DremlStatus>{port::dreml::DREML_STATUS_EFATAL}, heard);

    manager_.reset();
    start();
    heard.clear();
    manager_->init([&](DremlStatus status) {
        std::lock_guard<std::mutex> lock(mutex);
        heard.push_back(status);
    });
    settle();
    EXPECT_EQ(std::vector<DremlStatus>{port::dreml::DREML_STATUS_OK}, heard);
}

TEST_F(AuthorizationManagerTest, TheModuleObjectCountsItsStartAndReportsTheHostsRefusal) {
    AuthorizationManager::Options options;
    options.orlinComm = &bridge_;
    options.clock = clock_;
    options.endpointId = [] { return std::string(kEndpoint); };
    options.v3Helper = std::make_shared<port::dreml::V3Helper>("SERIAL1");
    // The managers' own work goes on on their threads while they live, and
    // uses the fixture's bridge: the test ends only once both are gone.
    std::weak_ptr<AuthorizationManager> goodManager, refusedManager;
    {
        std::shared_ptr<AuthorizationManager> served;
        // The second argument stands for the host that serves the manager, and its status becomes
        // the result of start. It also shows that the manager served is the one the module object
        // holds.
        DremlAuthzD good(options, [&](std::shared_ptr<AuthorizationManager> manager) {
            served = manager;
            return port::dreml::DREML_STATUS_OK;
        });
        EXPECT_EQ(0, good.start());
        EXPECT_EQ(good.manager(), served);
        // Weak, so that watching the manager does not keep it alive; served and both module
        // objects go at the end of the block.
        goodManager = good.manager();
        DremlAuthzD refused(options,
                            [](std::shared_ptr<AuthorizationManager>) { return port::dreml::DREML_STATUS_ECOMM; });
        EXPECT_EQ(port::dreml::DREML_STATUS_ECOMM, refused.start());
        refusedManager = refused.manager();
    }
    // Polled, because work on the managers' threads may hold on to them briefly after the block
    // ends.
    EXPECT_TRUE(port::testing::eventually([&] { return goodManager.expired() && refusedManager.expired(); }));
    int64_t succeeded = 0;
    int64_t failed = 0;
    for (const auto& event : port::metrics::readQmetEvents()) {
        // Each event adds 1 if it has the counter and 0 if not, so this counts events and not the
        // counter's value. One start succeeded and one was refused, hence one of each.
        succeeded += event.counters.count("SucceededInAuthZDInitialization");
        failed += event.counters.count("FailedInAuthZDInitialization");
    }
    EXPECT_EQ(1, succeeded);
    EXPECT_EQ(1, failed);
}

}  // namespace
}  // namespace dreml
}  // namespace devicefw
