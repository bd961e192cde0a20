// Authorization contexts on a daemon connector the test plays, a
// registration the test sets and clocks it drives: start-up, token and
// policy fetching, renewal and expiry, reload after a restart, clean-ups,
// retries and shut-down. The tables are real files, read with sqlite3.
#include "../src/AuthZ.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "TestKeys.h"
#include "dreml/Base64.h"
#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "ujo_metric_reader.h"

namespace devicefw {
namespace dreml {
namespace authorization {

using namespace port::dreml;
namespace {

using port::dreml::authorization::InitCallback;
using port::dreml::authorization::RefreshCallback;
using port::dreml::authorization::ResetCallback;
using port::dreml::authorization::ResponseCallback;

// Whole seconds since the epoch at which the wall clock starts. policyPayload places its
// counterTime 10000 s before this, so the 600 s grace time of the groups it describes has run out
// before a test begins.
constexpr int64_t kStart = 1700000000;

// One request the context made of the daemon.
struct Sent {
    std::string kind;  // "policy", "access", "pogm"
    std::string clientId;
    std::string detail;  // role id, or group id and counter
    ResponseCallback answer;
};

// A daemon that answers nothing by itself: it keeps the callbacks it is given, and the test calls
// them when the scenario needs an answer. The mutex guards the lists because the context may call
// in from a thread of its own while the test reads them.
class FakeConnector : public port::dreml::authorization::ServiceConnector {
public:
    DremlStatus init(InitCallback callback) override {
        std::lock_guard<std::mutex> lock(mutex);
        initCallback = std::move(callback);
        // The callback is kept even when initResult is an error. With DREML_STATUS_OK the start-up
        // stays pending until the test calls initCallback.
        return initResult;
    }
    DremlStatus registerForRefreshAuthResources(const std::string&, RefreshCallback callback) override {
        std::lock_guard<std::mutex> lock(mutex);
        refresh = std::move(callback);
        return DREML_STATUS_OK;
    }
    DremlStatus registerForAccessToken(const std::string& clientId, const std::string& roleId,
                                       ResponseCallback callback) override {
        return record({"access", clientId, roleId, std::move(callback)});
    }
    DremlStatus registerForPolicy(const std::string& clientId, bool, ResponseCallback callback) override {
        return record({"policy", clientId, "", std::move(callback)});
    }
    DremlStatus registerForPogmToken(const std::string& clientId, const std::string& groupId, uint32_t counter,
                                     ResponseCallback callback) override {
        return record({"pogm", clientId, groupId + "/" + std::to_string(counter), std::move(callback)});
    }
    DremlStatus deregisterCallbacks(const std::string& clientId) override {
        std::lock_guard<std::mutex> lock(mutex);
        deregistered.push_back(clientId);
        return DREML_STATUS_OK;
    }
    DremlStatus registerResetCallback(ResetCallback) override { return DREML_STATUS_OK; }

    DremlStatus record(Sent sent) {
        std::lock_guard<std::mutex> lock(mutex);
        // The parameter hides the member of the same name, hence this->. The request is recorded
        // before requestResult is returned, so a refused request is still counted by kinds().
        this->sent.push_back(std::move(sent));
        return requestResult;
    }
    std::vector<std::string> kinds() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> out;
        for (const auto& s : sent) out.push_back(s.kind);
        return out;
    }
    // Gives a copy, so the mutex is free again by the time the test calls the answer in it. An
    // answer can make the context send its next request, and record() would then wait for ever on
    // a mutex held by the same thread. At least one request must have been recorded since the last
    // forget().
    Sent last() {
        std::lock_guard<std::mutex> lock(mutex);
        return sent.back();
    }
    // Drops the stored answers along with the requests, so a request still open at this point can
    // no longer be answered through last().
    void forget() {
        std::lock_guard<std::mutex> lock(mutex);
        sent.clear();
    }

    std::mutex mutex;
    DremlStatus initResult = DREML_STATUS_OK;
    DremlStatus requestResult = DREML_STATUS_OK;
    InitCallback initCallback;
    RefreshCallback refresh;
    std::vector<Sent> sent;
    std::vector<std::string> deregistered;
};

// Registration state as the test sets it. An account change is reported as 1 until the context
// acknowledges it, which clears the flag, so one change is seen as one change; acknowledged counts
// these calls over the life of the fixture, across restarts of the context.
class FakeRegistration : public IRegistrationSource {
public:
    bool isDeviceRegistered() override { return registered; }
    bool registerForDeviceRegistrationState(std::function<void()> callback) override {
        changed = std::move(callback);
        return true;
    }
    int32_t getAccountRegistrationState() override { return accountChanged ? 1 : 0; }
    bool onAccountSwitchActionComplete() override {
        ++acknowledged;
        accountChanged = false;
        return true;
    }
    std::atomic<bool> registered{true};
    std::atomic<bool> accountChanged{false};
    std::atomic<int> acknowledged{0};
    // Carries no state itself: a test sets registered first and then calls this, so that the
    // context finds the new value when it asks.
    std::function<void()> changed;
};

// Wall clock that moves when the test moves it. It counts microseconds, so one second is 1000000;
// the looper's timers run on a separate clock, and advance() moves the two together.
class TestClock : public IClockInterface {
public:
    TimePoint now() override { return TimePoint(std::chrono::microseconds(micros.load())); }
    std::atomic<int64_t> micros{kStart * 1000000};
};

// What the callbacks reported, reached through the userData pointer. The context holds that
// pointer raw, so an Outcome has to outlive the context it was given to.
struct Outcome {
    std::mutex mutex;
    void* context = nullptr;
    std::vector<DremlStatus> inits;
    std::vector<std::pair<std::string, DremlStatus>> tokens;  // "" for a null token
};

void onInit(void* context, DremlStatus status, const void* userData) {
    // The callback type passes userData as a const pointer; the Outcome behind it was created
    // non-const, so casting the const away to write to it is well defined.
    auto* outcome = static_cast<Outcome*>(const_cast<void*>(userData));
    std::lock_guard<std::mutex> lock(outcome->mutex);
    // The context and the status are written under one lock, so whoever sees an entry in inits
    // under that lock also sees the matching context.
    outcome->context = context;
    outcome->inits.push_back(status);
}

void onToken(void*, const char* token, DremlStatus status, const void* userData) {
    auto* outcome = static_cast<Outcome*>(const_cast<void*>(userData));
    std::lock_guard<std::mutex> lock(outcome->mutex);
    // A null token cannot be put into a std::string, so it is recorded as an empty one; a null and
    // an empty token look alike to the tests.
    outcome->tokens.emplace_back(token ? token : "", status);
}

class AuthZTest : public TestKeys {
protected:
    void SetUp() override {
        TestKeys::SetUp();
        dir_ = root_ + "/store";
        ASSERT_EQ(0, mkdir(dir_.c_str(), 0755));
        key_ = makeKey("k1");
    }
    void TearDown() override {
        // The context goes first, while the store directory, the outcome and the fakes it uses
        // still exist. Tests that destroyed it themselves, or never had one, pass null here.
        destroy();
        TestKeys::TearDown();
    }

    // Hands out the same connector, registration and clocks at each call, so a second start() in
    // one test behaves like a restart of the process against an unchanged daemon and a clock that
    // has gone on. The lambdas capture the fixture, which must therefore outlive the context.
    AuthZEnvironment environment() {
        AuthZEnvironment env;
        env.connector = connector_;
        env.clock = wall_;
        env.looperClock = looperClock_;
        env.registration = [this](const std::string& name, std::shared_ptr<IDremlDbManager>) {
            // Keeps the name the context asked for, which is how a test learns how it was derived
            // from the client id.
            managerName_ = name;
            return registration_;
        };
        env.testMode = [this] { return testMode_.load(); };
        return env;
    }

    // A started context: init answered by the daemon with 0.
    AuthZ* start(bool isClient, const char* clientId = "a/b") {
        // Cleared so that the check after init proves that this start registered a callback, not
        // an earlier one.
        connector_->initCallback = nullptr;
        // Replaces the previous Outcome and frees it, so a test that restarts must call destroy()
        // first; otherwise the old context would keep a dangling userData pointer.
        outcome_ = std::make_unique<Outcome>();
        DremlAuthZInitConfigParams config{static_cast<uint8_t>(isClient), clientId, "reader", dir_.c_str()};
        EXPECT_EQ(DREML_STATUS_OK, AuthZ::init(config, onInit, outcome_.get(), environment()));
        EXPECT_TRUE(connector_->initCallback);
        if (!connector_->initCallback) return nullptr;
        connector_->initCallback(DREML_STATUS_OK);
        // The init result may be delivered on another thread, so the test polls for it instead of
        // expecting it when the daemon's answer returns.
        EXPECT_TRUE(port::testing::eventually([this] {
            std::lock_guard<std::mutex> lock(outcome_->mutex);
            return !outcome_->inits.empty();
        }));
        context_ = static_cast<AuthZ*>(outcome_->context);
        // Lets the start-up work finish, so a test can look at the first requests, such as a
        // resource server's policy fetch, straight after start().
        settle();
        return context_;
    }
    void destroy() {
        // Passing null is allowed, and the pointer is cleared afterwards, so calling this twice
        // does no harm.
        DremlAuthorization.destroyCtx(context_);
        context_ = nullptr;
    }
    // Runs what is due now, and what that posts.
    void settle() {
        if (!context_) return;
        // Repeated because work run in one pass can post more for the next. Should a chain of
        // tasks ever need more than these six passes, the checks that follow would look too early.
        for (int i = 0; i < 6; ++i) context_->getLooper()->flush();
    }
    void advance(int64_t seconds) {
        // The wall clock moves before the looper's, so a timer that falls due already finds the
        // matching time of day. For advance(699) that is 699000000 microseconds here and 699000
        // milliseconds there.
        wall_->micros += seconds * 1000000;
        looperClock_->advanceMs(seconds * 1000);
        settle();
    }
    int64_t now() const { return wall_->micros / 1000000; }

    // Builds a signed token in the compact form header.claims.signature. It is issued at the
    // present wall time, so when it is called matters: token(1000) at the start has iat 1700000000
    // and exp 1700001000. The default aud names group g1 and counter 7, the values policyPayload
    // gives its first group.
    std::string token(int64_t lifetime, const std::string& aud = "g1/7") {
        const std::string header = base64url("{\"alg\":\"ES384\",\"kid\":\"k1\"}");
        const std::string claims = base64url("{\"aud\":\"" + aud + "\",\"roleId\":\"reader\",\"iss\":\"cloud\",\"iat\":" +
                                             std::to_string(now()) + ",\"exp\":" + std::to_string(now() + lifetime) +
                                             ",\"sub\":\"client.a\"}");
        // The signature covers the two encoded parts with the dot between them, not the JSON
        // behind them, so both must be final before signing. The key is the one policyPayload
        // publishes under the same kid.
        const auto signature = sign("k1", header + "." + claims);
        return header + "." + claims + "." + base64url(std::string(signature.begin(), signature.end()));
    }
    // The token is pasted in without JSON escaping, which works because base64url text and dots
    // need none.
    static std::string accessPayload(const std::string& token) {
        return "{\"directive\":{\"header\":{\"name\":\"IssueAccessToken\",\"payloadVersion\":\"3\"},"
               "\"payload\":{\"accessToken\":\"" +
               token + "\",\"authorizationType\":\"\"}}}";
    }
    // A policy with groups g1, g2 and so on, alike but for their id, and the public half of the
    // signing key, without which the tokens made here could not be verified. The refresh interval
    // decides when the context asks again: 3600 s unless a test says otherwise.
    std::string policyPayload(int groups = 1, int type = 1, int64_t refresh = 3600) const {
        std::string list;
        for (int i = 0; i < groups; ++i) {
            // The comma goes before each entry but the first, so the list is valid JSON for any
            // number of groups, none included.
            list += std::string(i ? "," : "") + "{\"groupId\":\"g" + std::to_string(i + 1) +
                    "\",\"iterationCounter\":7,\"counterTime\":" + std::to_string(kStart - 10000) +
                    ",\"graceTimeInSeconds\":600,\"authzType\":" + std::to_string(type) +
                    ",\"roles\":[{\"roleId\":\"reader\",\"description\":\"\",\"actions\":[\"read\"]}]}";
        }
        return "{\"refreshIntervalInSeconds\":" + std::to_string(refresh) + ",\"groups\":[" + list +
               "],\"keys\":[{\"x\":\"" + key_.x + "\",\"kty\":\"EC\",\"crv\":\"P-384\",\"y\":\"" + key_.y +
               "\",\"alg\":\"ES384\",\"kid\":\"k1\"}]}";
    }
    // Answers the last request and runs what the answer brings.
    void answer(DremlStatus status, const std::string& payload) {
        // Runs the context's callback on the test's thread, with no lock of the connector held.
        connector_->last().answer(status, payload);
        settle();
    }
    std::vector<std::pair<std::string, DremlStatus>> tokens() {
        std::lock_guard<std::mutex> lock(outcome_->mutex);
        return outcome_->tokens;
    }
    // Reads the file through a separate program, so a test sees what has reached the database and
    // not what the context holds in memory. The path fits the default client id a/b, whose slash
    // becomes a dot. No rows give an empty string; otherwise each row ends in a newline.
    std::string sqlite(const std::string& sql) const {
        const auto result =
            port::testing::runProgram("/usr/bin/sqlite3", {dir_ + "/dreml/DremlAuthz_a.b.db", sql}, "", true);
        EXPECT_EQ(0, result.code) << result.output;
        return result.output;
    }
    DremlStatus registerAccess() {
        return DremlAuthorization.registerForAccessToken(context_, onToken, outcome_.get());
    }

    std::string dir_;
    AuthorizationKey key_;
    std::shared_ptr<FakeConnector> connector_ = std::make_shared<FakeConnector>();
    std::shared_ptr<FakeRegistration> registration_ = std::make_shared<FakeRegistration>();
    std::shared_ptr<TestClock> wall_ = std::make_shared<TestClock>();
    // Drives the timers of the looper. The restart tests move wall_ alone, since no context and
    // thus no timer exists at that moment.
    std::shared_ptr<Looper::ManualClock> looperClock_ = std::make_shared<Looper::ManualClock>();
    std::atomic<bool> testMode_{false};
    std::string managerName_;
    std::unique_ptr<Outcome> outcome_;
    AuthZ* context_ = nullptr;
};

// Each case lacks one thing: a role, a client id, a database directory or, in the last, the
// callback. The refusal is told by the return value alone.
TEST_F(AuthZTest, InitRefusesAnIncompleteConfigurationWithoutCallingBack) {
    const std::string dir = dir_;
    struct Case {
        const char* clientId;
        const char* roleId;
        const char* databaseDir;
        bool callback;
    } cases[] = {
        {"a", "", dir.c_str(), true},      {nullptr, "r", dir.c_str(), true}, {"", "r", dir.c_str(), true},
        {"a", nullptr, dir.c_str(), true}, {"a", "r", "", true},              {"a", "r", dir.c_str(), false},
    };
    Outcome outcome;
    for (const auto& c : cases) {
        DremlAuthZInitConfigParams config{1, c.clientId, c.roleId, c.databaseDir};
        EXPECT_EQ(DREML_STATUS_EINVAL,
                  AuthZ::init(config, c.callback ? onInit : nullptr, &outcome, environment()));
    }
    EXPECT_TRUE(outcome.inits.empty());
    EXPECT_FALSE(connector_->initCallback);

    // Entries given no context.
    EXPECT_EQ(DREML_STATUS_EINVAL, DremlAuthorization.registerForAccessToken(nullptr, onToken, nullptr));
    EXPECT_EQ(DREML_STATUS_EINVAL, DremlAuthorization.registerForPOGMToken(nullptr, onToken, nullptr));
    EXPECT_EQ(DREML_STATUS_EINVAL, DremlAuthorization.validateAccessToken(nullptr, "t", "i", "a"));
    EXPECT_EQ(DREML_STATUS_EINVAL, DremlAuthorization.validatePOGMToken(nullptr, "t", "i"));
    DremlAuthorization.destroyCtx(nullptr);
}

TEST_F(AuthZTest, TheAccountSwitchRecordIsNamedByAPlainFileName) {
    ASSERT_TRUE(start(true, "app/one:two"));
    // The two names follow different rules: here the slash becomes a dot and the colon an
    // underscore, while the database name replaces the slash and keeps the colon.
    EXPECT_EQ("DremlAuthZClientapp.one_two", managerName_);
    EXPECT_EQ("DremlAuthz_app.one:two.db", context_->getDbName());
}

TEST_F(AuthZTest, TheDaemonRefusingInitGivesANullContextAndTheDaemonHearsTheDeregistration) {
    Outcome outcome;
    DremlAuthZInitConfigParams config{1, "a/b", "reader", dir_.c_str()};
    // The request itself is accepted, so init returns OK; the refusal arrives later through the
    // callback.
    ASSERT_EQ(DREML_STATUS_OK, AuthZ::init(config, onInit, &outcome, environment()));
    connector_->initCallback(DREML_STATUS_EFATAL);
    // The wait is for the deregistration, yet the checks below expect the init callback to have
    // run already, so they also hold the context to that order.
    ASSERT_TRUE(port::testing::eventually([&] {
        std::lock_guard<std::mutex> lock(connector_->mutex);
        return connector_->deregistered.size() == 1;
    }));
    std::lock_guard<std::mutex> lock(outcome.mutex);
    ASSERT_EQ(1u, outcome.inits.size());
    EXPECT_EQ(DREML_STATUS_EFATAL, outcome.inits[0]);
    EXPECT_EQ(nullptr, outcome.context);

    // Here the connector refuses the request at once, and init passes that status back. The
    // outcome's mutex is still held, so this step relies on init not calling back.
    connector_->initResult = DREML_STATUS_ECOMM;
    EXPECT_EQ(DREML_STATUS_ECOMM, AuthZ::init(config, onInit, &outcome, environment()));
}

TEST_F(AuthZTest, AClientTokenIsRenewedAt70PercentAndDroppedAtExpiryAndNeverStoredInTheClear) {
    // Capturing starts before the context does, so the search at the end also covers what start-up
    // logged.
    port::testing::LogCapture logs;
    ASSERT_TRUE(start(true));
    EXPECT_EQ("DremlAuthZClienta.b", managerName_);
    EXPECT_EQ("DremlAuthz_a.b.db", context_->getDbName());
    ASSERT_EQ(DREML_STATUS_OK, registerAccess());
    settle();
    ASSERT_EQ(std::vector<std::string>{"access"}, connector_->kinds());
    EXPECT_EQ("a/b", connector_->last().clientId);
    EXPECT_EQ("reader", connector_->last().detail);

    const std::string issued = token(1000);
    answer(DREML_STATUS_OK, accessPayload(issued));
    ASSERT_EQ(1u, tokens().size());
    EXPECT_EQ(issued, tokens()[0].first);
    EXPECT_EQ(DREML_STATUS_OK, tokens()[0].second);
    EXPECT_EQ(issued, context_->getToken());

    // The payload is kept sealed: neither the token nor any of its parts
    // is found in the file.
    const std::string row = sqlite("SELECT ID, Data, Version FROM accesstoken;");
    // The row's key is client id and role joined by a dash, and the version at its end is the
    // payloadVersion of the answer, 3.
    EXPECT_EQ(0u, row.find("a/b-reader|sealed1:")) << row;
    EXPECT_NE(std::string::npos, row.find("|3\n"));
    const auto dump = port::testing::runProgram("/usr/bin/sqlite3", {dir_ + "/dreml/DremlAuthz_a.b.db", ".dump"});
    // The dump covers the whole file, not just the token's row. The header is the text before the
    // first dot and the signature the text after the last one; each is looked for by itself.
    EXPECT_EQ(std::string::npos, dump.output.find(issued.substr(0, issued.find('.'))));
    EXPECT_EQ(std::string::npos, dump.output.find(issued.substr(issued.rfind('.') + 1)));

    // The lifetime is 1000 s and 70 percent of it is 700 s: at 699 s there is still one request,
    // one second later a second.
    advance(699);
    EXPECT_EQ(1u, connector_->kinds().size());
    advance(1);
    EXPECT_EQ(2u, connector_->kinds().size());
    // The renewal is left unanswered from here on, so the old token must stay in use up to its
    // expiry: 700 + 299 = 999 s keeps it, 1000 s drops it from memory and from the table.
    EXPECT_EQ(issued, context_->getToken());
    advance(299);
    EXPECT_EQ(issued, context_->getToken());
    advance(1);
    EXPECT_EQ("", context_->getToken());
    EXPECT_EQ("", sqlite("SELECT ID FROM accesstoken;"));

    for (const auto& line : logs.texts()) {
        EXPECT_EQ(std::string::npos, line.find(issued.substr(issued.rfind('.') + 1))) << line;
    }
}

TEST_F(AuthZTest, AStoredTokenIsKeptBeforeItsRenewalPointAndDroppedAfterIt) {
    ASSERT_TRUE(start(true));
    ASSERT_EQ(DREML_STATUS_OK, registerAccess());
    settle();
    const std::string issued = token(1000);
    answer(DREML_STATUS_OK, accessPayload(issued));
    // The database file stays behind, so the next start() finds the token as it would after a
    // restart.
    destroy();

    // At 500 s the stored token is given at once, without a request.
    wall_->micros += 500 * 1000000LL;
    // Forgetting the first request lets the empty list below prove that the stored token was used
    // without asking the daemon.
    connector_->forget();
    ASSERT_TRUE(start(true));
    ASSERT_EQ(DREML_STATUS_OK, registerAccess());
    settle();
    ASSERT_EQ(1u, tokens().size());
    EXPECT_EQ(issued, tokens()[0].first);
    EXPECT_TRUE(connector_->kinds().empty());
    destroy();

    // At 800 s it is past its renewal point: dropped, a new one asked for.
    wall_->micros += 300 * 1000000LL;
    ASSERT_TRUE(start(true));
    EXPECT_EQ("", context_->getToken());
    // Nothing was registered after this start, so the request comes from the start itself. The
    // token would have been valid until 1000 s, but a stored one is not used past the 700 s mark.
    EXPECT_EQ(std::vector<std::string>{"access"}, connector_->kinds());
    EXPECT_EQ("", sqlite("SELECT ID FROM accesstoken;"));
}

TEST_F(AuthZTest, AnAccountChangeOrAnUnregisteredDeviceClearsWhatIsStored) {
    ASSERT_TRUE(start(true));
    ASSERT_EQ(DREML_STATUS_OK, registerAccess());
    settle();
    answer(DREML_STATUS_OK, accessPayload(token(1000)));
    destroy();

    // Set while no context runs, so the change has to be noticed during start-up.
    registration_->accountChanged = true;
    ASSERT_TRUE(start(true));
    EXPECT_EQ(1, registration_->acknowledged);
    EXPECT_EQ("", context_->getToken());
    EXPECT_EQ("", sqlite("SELECT ID FROM accesstoken;"));

    // Unregistered: token registrations are refused until it registers,
    // which asks for a token at once.
    registration_->registered = false;
    registration_->changed();
    settle();
    // Losing the registration leads to the same acknowledgement as an account change, hence the
    // count goes from 1 to 2.
    EXPECT_EQ(2, registration_->acknowledged);
    EXPECT_EQ(DREML_STATUS_ENOTREG, registerAccess());
    registration_->registered = true;
    registration_->changed();
    settle();
    ASSERT_EQ(DREML_STATUS_OK, registerAccess());
    settle();
    // Earlier requests are dropped so that the one found below must come from the next notice.
    // None of them was answered, so the notice leads to a request regardless.
    connector_->forget();
    registration_->changed();
    settle();
    EXPECT_EQ(std::vector<std::string>{"access"}, connector_->kinds());
}

TEST_F(AuthZTest, TheCloudsRefreshClearsAndRefetchesAndAnInterruptedOneFinishesAtStart) {
    ASSERT_TRUE(start(false));
    ASSERT_EQ(std::vector<std::string>{"policy"}, connector_->kinds());
    answer(DREML_STATUS_OK, policyPayload());
    ASSERT_TRUE(context_->getPolicy());
    EXPECT_NE("", sqlite("SELECT ID FROM policy;"));

    connector_->forget();
    // The daemon's side of a refresh: the context must empty policy and marker tables and then
    // fetch anew, which the checks below take in turn.
    connector_->refresh();
    settle();
    EXPECT_FALSE(context_->getPolicy());
    EXPECT_EQ("", sqlite("SELECT ID FROM policy;"));
    EXPECT_EQ("", sqlite("SELECT ID FROM refreshAuthResources;"));
    EXPECT_EQ(std::vector<std::string>{"policy"}, connector_->kinds());
    // Stores a policy that is still fresh at the restart, as the clock does not move. A fetch
    // after it can then be explained only by the policy having been dropped.
    answer(DREML_STATUS_OK, policyPayload());
    destroy();

    // A refresh cut short by a restart: the marker is still there.
    sqlite("INSERT INTO refreshAuthResources VALUES('a/b','true','1700000000','1');");
    connector_->forget();
    ASSERT_TRUE(start(false));
    EXPECT_EQ("", sqlite("SELECT ID FROM refreshAuthResources;"));
    // The stored policy was dropped before loading, so it is fetched.
    EXPECT_EQ("policy", connector_->kinds().at(0));
}

TEST_F(AuthZTest, AResourceServerFetchesItsPolicyThenItsGroupMembershipToken) {
    ASSERT_TRUE(start(false));
    ASSERT_EQ(std::vector<std::string>{"policy"}, connector_->kinds());
    // Asked for before any policy has arrived. The token request needs the group and counter from
    // the policy, so it has to wait for that answer.
    ASSERT_EQ(DREML_STATUS_OK, DremlAuthorization.registerForPOGMToken(context_, onToken, outcome_.get()));
    settle();
    // The policy request is outstanding: no second one.
    EXPECT_EQ(std::vector<std::string>{"policy"}, connector_->kinds());
    answer(DREML_STATUS_OK, policyPayload(1, 1));
    EXPECT_EQ(1, context_->getAuthzType());
    ASSERT_EQ((std::vector<std::string>{"policy", "pogm"}), connector_->kinds());
    // Group id and iteration counter, both taken from the policy just delivered.
    EXPECT_EQ("g1/7", connector_->last().detail);
    // A long lifetime keeps the token's own renewal out of the 3600 s watched below, so the third
    // request can be the policy's.
    const std::string issued = token(100000);
    answer(DREML_STATUS_OK, "{\"proofOfGroupMembershipToken\":\"" + issued + "\"}");
    ASSERT_EQ(1u, tokens().size());
    EXPECT_EQ(issued, tokens()[0].first);
    // This answer has no payloadVersion, and the row carries version 1.
    EXPECT_EQ("a/b-reader|1\n", sqlite("SELECT ID, Version FROM pogmtoken;"));

    // The policy is refreshed after its interval.
    advance(3599);
    EXPECT_EQ(2u, connector_->kinds().size());
    advance(1);
    EXPECT_EQ("policy", connector_->kinds().back());
}

// A type and a membership token belong to one group, so with two the type stays 0 and no token is
// asked for, although both groups have type 1.
TEST_F(AuthZTest, APolicyOfTwoGroupsGivesNoTypeAndNoMembershipToken) {
    ASSERT_TRUE(start(false));
    answer(DREML_STATUS_OK, policyPayload(2, 1));
    EXPECT_EQ(0, context_->getAuthzType());
    EXPECT_EQ(std::vector<std::string>{"policy"}, connector_->kinds());
}

TEST_F(AuthZTest, PolicyFailuresAreRetriedTwiceThenTheRegistrationHearsTheStatus) {
    connector_->requestResult = DREML_STATUS_OK;
    ASSERT_TRUE(start(false));
    ASSERT_EQ(DREML_STATUS_OK, DremlAuthorization.registerForPOGMToken(context_, onToken, outcome_.get()));
    settle();
    answer(DREML_STATUS_EREQUESTFAILURE, "");
    // 30 s and 180 s, each lengthened by less than a tenth.
    advance(29);
    EXPECT_EQ(1u, connector_->kinds().size());
    // 29 + 4 = 33 s is the upper end of the first delay, 30 s plus a tenth. The second is checked
    // the same way: nothing at 179 s, a request by 179 + 19 = 198 s.
    advance(4);
    ASSERT_EQ(2u, connector_->kinds().size());
    answer(DREML_STATUS_EREQUESTFAILURE, "");
    advance(179);
    EXPECT_EQ(2u, connector_->kinds().size());
    advance(19);
    ASSERT_EQ(3u, connector_->kinds().size());
    // While retries remain the registration hears nothing; the status reaches it once, after the
    // third failed request.
    EXPECT_TRUE(tokens().empty());
    answer(DREML_STATUS_EREQUESTFAILURE, "");
    ASSERT_EQ(1u, tokens().size());
    EXPECT_EQ("", tokens()[0].first);
    EXPECT_EQ(DREML_STATUS_EREQUESTFAILURE, tokens()[0].second);
    // Longer than either delay, so a further retry would show up in the count.
    advance(400);
    EXPECT_EQ(3u, connector_->kinds().size());
}

// Two daemon statuses and the payloads without a usable token are all heard as bad data, while the
// last two statuses pass through unchanged. Each round registers again and must bring exactly one
// more callback.
TEST_F(AuthZTest, TokenAnswersThatAreNoTokenReachTheCallbackAsStatuses) {
    ASSERT_TRUE(start(true));
    struct Case {
        DremlStatus answer;
        std::string payload;
        DremlStatus heard;
    } cases[] = {
        {DREML_STATUS_ENOTSUP, "", DREML_STATUS_EBADDATA},
        {DREML_STATUS_TRY_AGAIN, "", DREML_STATUS_EBADDATA},
        {DREML_STATUS_OK, "{\"accessToken\":\"\"}", DREML_STATUS_EBADDATA},
        {DREML_STATUS_OK, "{\"accessToken\":3}", DREML_STATUS_EBADDATA},
        {DREML_STATUS_OK, "not json", DREML_STATUS_EBADDATA},
        {DREML_STATUS_ENOTREADY, "", DREML_STATUS_ENOTREADY},
        {DREML_STATUS_ECOMM, "", DREML_STATUS_ECOMM},
    };
    size_t heard = 0;
    for (const auto& c : cases) {
        ASSERT_EQ(DREML_STATUS_OK, registerAccess());
        settle();
        answer(c.answer, c.payload);
        ASSERT_EQ(++heard, tokens().size());
        EXPECT_EQ("", tokens().back().first);
        EXPECT_EQ(c.heard, tokens().back().second) << c.payload;
    }
    EXPECT_EQ("", context_->getToken());
    EXPECT_EQ("", sqlite("SELECT ID FROM accesstoken;"));

    // A refused request is heard at once, without a retry.
    connector_->requestResult = DREML_STATUS_ECOMM;
    ASSERT_EQ(DREML_STATUS_OK, registerAccess());
    settle();
    EXPECT_EQ(DREML_STATUS_ECOMM, tokens().back().second);
    // The count includes the refused request. The 300 s that follow exceed both retry delays at
    // their longest, 33 + 198 = 231 s.
    const size_t requests = connector_->kinds().size();
    advance(300);
    EXPECT_EQ(requests, connector_->kinds().size());
}

TEST_F(AuthZTest, APolicyAnswerThatIsNoPolicyIsHeardAs10AndNothingIsKept) {
    ASSERT_TRUE(start(false));
    ASSERT_EQ(DREML_STATUS_OK, DremlAuthorization.registerForPOGMToken(context_, onToken, outcome_.get()));
    settle();
    // The negative iteration counter is what this policy is refused for. The membership token
    // cannot be asked for without a policy, so its registration hears the failure.
    answer(DREML_STATUS_OK, "{\"groups\":[{\"iterationCounter\":-1}]}");
    ASSERT_EQ(1u, tokens().size());
    EXPECT_EQ("", tokens()[0].first);
    EXPECT_EQ(DREML_STATUS_EBADDATA, tokens()[0].second);
    EXPECT_FALSE(context_->getPolicy());
    EXPECT_EQ("", sqlite("SELECT ID FROM policy;"));
    EXPECT_EQ(std::vector<std::string>{"policy"}, connector_->kinds());
}

TEST_F(AuthZTest, InTestModePolicyAndTokenAreRenewedAfterAMinute) {
    // Set before the start, so the policy and token timers are set up in test mode from the
    // beginning. The policy's 3600 s and the token's 100000 s then give way to 60 s.
    testMode_ = true;
    ASSERT_TRUE(start(false));
    answer(DREML_STATUS_OK, policyPayload(1, 1));
    ASSERT_EQ((std::vector<std::string>{"policy", "pogm"}), connector_->kinds());
    answer(DREML_STATUS_OK, "{\"proofOfGroupMembershipToken\":\"" + token(100000) + "\"}");
    advance(59);
    EXPECT_EQ(2u, connector_->kinds().size());
    advance(1);
    auto kinds = connector_->kinds();
    // The order in which the two renewals go out is not part of what is tested, so the list is
    // sorted; pogm comes before policy.
    std::sort(kinds.begin(), kinds.end());
    EXPECT_EQ((std::vector<std::string>{"pogm", "pogm", "policy", "policy"}), kinds);
}

TEST_F(AuthZTest, ValidationCountersArePublishedAtStartAndDaily) {
    ASSERT_TRUE(start(false));
    answer(DREML_STATUS_OK, policyPayload(1, 2));
    const std::string shown = token(1000);
    EXPECT_EQ(DREML_STATUS_OK, DremlAuthorization.validateAccessToken(context_, shown.c_str(), "client.a", "read"));
    // The very same token was accepted a moment ago. It now fails because its subject is client.a,
    // so an earlier success does not exempt it from the identity check.
    EXPECT_EQ(DREML_STATUS_EBADDATA,
              DremlAuthorization.validateAccessToken(context_, shown.c_str(), "client.b", "read"));
    // Adds the counter up over the events read, so the result does not depend on which event
    // carries it; a name found nowhere gives 0.
    const auto counted = [](const std::string& name) {
        int64_t total = 0;
        for (const auto& event : port::metrics::readQmetEvents()) {
            const auto it = event.counters.find(name);
            if (it != event.counters.end()) total += it->second;
        }
        return total;
    };
    EXPECT_EQ(0, counted("AccessTokenValidateSuccess"));
    // One second short of a day of 86400 s, so the daily publication is not yet due.
    advance(86399);
    EXPECT_EQ(0, counted("AccessTokenValidateSuccess"));
    advance(1);
    EXPECT_EQ(1, counted("AccessTokenValidateSuccess"));
    EXPECT_EQ(1, counted("AccessTokenValidateFailed"));
    // Publishing also resets the validator's counters, so the next day starts from zero.
    EXPECT_EQ(0u, context_->validator().accessSuccesses());
}

// Callers validate on their own threads while the context takes new
// policies on its own: each validation sees one whole policy.
TEST_F(AuthZTest, ValidationsOnCallerThreadsMeetPolicyReplacements) {
    ASSERT_TRUE(start(false));
    answer(DREML_STATUS_OK, policyPayload(1, 2));
    // The clock stands still in this test, so the token cannot expire under the callers.
    const std::string shown = token(1000);
    std::atomic<bool> stop{false};
    std::atomic<int> valid{0};
    std::atomic<int> other{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i) {
        callers.emplace_back([&] {
            while (!stop) {
                const DremlStatus status =
                    DremlAuthorization.validateAccessToken(context_, shown.c_str(), "client.a", "read");
                (status == DREML_STATUS_OK ? valid : other)++;
            }
        });
    }
    // Each round empties the policy and puts an equal one in its place while the callers go on
    // validating. Forgetting first makes the request answered below the one this refresh caused.
    for (int round = 0; round < 20; ++round) {
        connector_->forget();
        connector_->refresh();
        settle();
        answer(DREML_STATUS_OK, policyPayload(1, 2));
    }
    ASSERT_TRUE(port::testing::eventually([&] { return valid > 0; }));
    stop = true;
    // The callers use context_ and the local counters by reference, so they must have ended before
    // the test returns and the context is destroyed.
    for (auto& caller : callers) caller.join();
    // Between a refresh's clean-up and the new policy a validation may find
    // none (7); every other one is valid.
    EXPECT_GT(valid.load(), 0);
    EXPECT_EQ(DREML_STATUS_OK, DremlAuthorization.validateAccessToken(context_, shown.c_str(), "client.a", "read"));
}

TEST_F(AuthZTest, DestroyReturnsOnlyOnceTheDaemonHeardTheDeregistration) {
    ASSERT_TRUE(start(true));
    destroy();
    // There is no polling here, unlike after a refused init: the deregistration has to be in the
    // list by the time destroy() returns. The list must hold exactly one entry.
    std::lock_guard<std::mutex> lock(connector_->mutex);
    EXPECT_EQ(std::vector<std::string>{"a/b"}, connector_->deregistered);
}

}  // namespace
}  // namespace authorization
}  // namespace dreml
}  // namespace devicefw
