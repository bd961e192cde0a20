// Tokens signed by openssl, validated against a policy the test holds, on
// a clock the test sets.
#include "../src/TokenValidator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "TestKeys.h"
#include "dreml/Base64.h"
#include "port/testing/log_capture.h"

namespace devicefw {
namespace dreml {
namespace authorization {

using namespace port::dreml;
namespace {

using port::dreml::authorization::AuthorizationGroup;
using port::dreml::authorization::AuthorizationRole;
using port::dreml::authorization::AuthZPolicy;

constexpr uint64_t kNow = 1700000000;
// Together with graceTime 600, grace for older counters ended at kNow - 9400, so at kNow only the
// policy's own counter 7 or a newer one can pass.
constexpr int64_t kCounterTime = kNow - 10000;

// The defaults agree with the policy made in SetUp and with the clock at kNow, so a test changes
// just the claim it is about.
struct Claims {
    std::string aud = "g1/7";
    std::string roleId = "reader";
    std::string sub = "client.a";
    uint64_t iat = kNow - 100;
    uint64_t exp = kNow + 1000;
};

// The validator's hooks read this fixture's members at each call, so a test can change the clock,
// registration or policy under a validator already built. The hooks keep a pointer to the fixture,
// so no validator may outlive it.
class TokenValidatorTest : public TestKeys {
protected:
    void SetUp() override {
        TestKeys::SetUp();
        // Leaves k1.pem under root_, where token() finds it to sign with; the public half goes
        // into the policy under the same name.
        key_ = makeKey("k1");
        AuthorizationGroup group;
        group.groupId = "g1";
        group.iterationCounter = 7;
        group.counterTime = kCounterTime;
        group.graceTime = 600;
        group.roles.push_back(AuthorizationRole{"reader", "", {"read"}});
        policy_ = std::make_shared<AuthZPolicy>();
        policy_->groups.push_back(group);
        policy_->keys.push_back(key_);
    }

    std::unique_ptr<TokenValidator> validator(bool clientContext) {
        TokenValidatorHooks hooks;
        hooks.nowSeconds = [this] { return now_; };
        hooks.isRegistered = [this] { return registered_; };
        // Shares the fixture's policy object instead of copying it: replacing its keys shows in
        // the next snapshot, and after policy_.reset() the snapshot is null.
        hooks.policySnapshot = [this] { return std::shared_ptr<const AuthZPolicy>(policy_); };
        hooks.policyExpired = [] { return false; };
        hooks.schedulePolicyFetch = [this] { ++fetches_; };
        // The hook is installed only if a deadline is set by now, so a test must set testDeadline_
        // before it calls validator().
        if (testDeadline_) hooks.testModeTokenDeadline = [this] { return testDeadline_; };
        return std::make_unique<TokenValidator>("client.a", clientContext, hooks);
    }

    // kid is the key the header names and signer the key file that really signs; giving them
    // different values makes a token whose signature does not belong to its key. Claims are put
    // into the JSON unescaped, so they must hold no quotes or backslashes.
    std::string token(const Claims& c, const std::string& kid = "k1", const std::string& signer = "k1") {
        const std::string header = base64url("{\"alg\":\"ES384\",\"kid\":\"" + kid + "\"}");
        const std::string claims = base64url("{\"aud\":\"" + c.aud + "\",\"roleId\":\"" + c.roleId +
                                             "\",\"iss\":\"cloud\",\"iat\":" + std::to_string(c.iat) +
                                             ",\"exp\":" + std::to_string(c.exp) + ",\"sub\":\"" + c.sub + "\"}");
        // The signature covers the encoded header and claims with the dot between them, not the
        // JSON text, and has the DER form openssl writes.
        const auto signature = sign(signer, header + "." + claims);
        return header + "." + claims + "." + base64url(std::string(signature.begin(), signature.end()));
    }

    AuthorizationKey key_;
    std::shared_ptr<AuthZPolicy> policy_;
    uint64_t now_ = kNow;
    bool registered_ = true;
    // Not synchronised, so tokens validated on several threads must be ones that schedule no
    // fetch.
    int fetches_ = 0;
    std::optional<uint64_t> testDeadline_;
};

// Every row gets its own validator, so its counters start at zero and no earlier row's token is
// remembered. A token from a newer counter, 9 against the policy's 7, counts as neither success
// nor failure: it asks for a policy fetch and a retry.
TEST_F(TokenValidatorTest, FieldsAreCheckedWithTheirResultAndCountedCause) {
    struct Case {
        const char* what;
        Claims claims;
        uint64_t now;
        DremlStatus expected;
        const char* cause;  // empty: no failure counted
        int fetches;
    };
    // Gives the default claims with one change applied, so a row's result can be put down to that
    // change.
    auto with = [](auto change) {
        Claims c;
        change(c);
        return c;
    };
    const Case cases[] = {
        {"valid", Claims{}, kNow, DREML_STATUS_OK, "", 0},
        {"issued 59 s ahead", with([](Claims& c) { c.iat = kNow + 59; }), kNow, DREML_STATUS_OK, "", 0},
        {"issued 60 s ahead", with([](Claims& c) { c.iat = kNow + 60; }), kNow, DREML_STATUS_EBADDATA,
         "InvalidIssuedAtTime", 0},
        {"expiring now", with([](Claims& c) { c.exp = kNow; }), kNow, DREML_STATUS_EBADDATA, "ExpiredToken", 0},
        {"audience without counter", with([](Claims& c) { c.aud = "g1"; }), kNow, DREML_STATUS_EBADDATA,
         "InvalidAudience", 0},
        {"unknown group", with([](Claims& c) { c.aud = "g2/7"; }), kNow, DREML_STATUS_EBADDATA, "GroupNotFound", 0},
        {"older counter at the end of grace", with([](Claims& c) { c.aud = "g1/5"; }), kCounterTime + 600,
         DREML_STATUS_OK, "", 0},
        {"older counter after grace", with([](Claims& c) { c.aud = "g1/5"; }), kCounterTime + 601,
         DREML_STATUS_EBADDATA, "InvalidGroupCounter", 0},
        {"newer counter: the policy is stale", with([](Claims& c) { c.aud = "g1/9"; }), kNow,
         DREML_STATUS_TRY_AGAIN, "", 1},
        {"subject differing in case", with([](Claims& c) { c.sub = "Client.a"; }), kNow, DREML_STATUS_EBADDATA,
         "InvalidActorOrSubject", 0},
        {"role without the action", with([](Claims& c) { c.roleId = "writer"; }), kNow, DREML_STATUS_EBADDATA,
         "InvalidAction", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fetches_ = 0;
        now_ = c.now;
        auto server = validator(false);
        Claims claims = c.claims;
        // Rows set at the end of grace run about 9400 s before kNow. The default iat, kNow - 100,
        // would then lie some 9300 s in the future and fail as InvalidIssuedAtTime before the
        // counter could decide.
        if (c.now < kNow) claims.iat = c.now - 100;
        EXPECT_EQ(c.expected, server->validateAccessToken(token(claims).c_str(), "client.a", "read"));
        EXPECT_EQ(c.fetches, fetches_);
        EXPECT_EQ(c.expected == DREML_STATUS_OK ? 1u : 0u, server->accessSuccesses());
        const auto failures = server->failures();
        if (*c.cause) {
            EXPECT_EQ((std::map<std::string, uint32_t>{{c.cause, 1}}), failures);
        } else {
            EXPECT_TRUE(failures.empty());
        }
    }
}

// One validator takes all the calls, so the failure counts add up until the comparison at the end.
TEST_F(TokenValidatorTest, KeysPolicyAndInputDecideBeforeTheFields) {
    auto server = validator(false);
    const std::string valid = token(Claims{});

    // A key the policy does not know: the policy may be older than it.
    EXPECT_EQ(DREML_STATUS_TRY_AGAIN, server->validateAccessToken(token(Claims{}, "k9").c_str(), "client.a", "read"));
    // An unknown key schedules a fetch, as a newer policy may hold it.
    EXPECT_EQ(1, fetches_);
    // A known key that did not sign.
    makeKey("k2");
    EXPECT_EQ(DREML_STATUS_EBADDATA,
              server->validateAccessToken(token(Claims{}, "k1", "k2").c_str(), "client.a", "read"));
    // Two parts instead of three: counted as ProcessingFailure, while the null arguments below
    // count as InvalidInput.
    EXPECT_EQ(DREML_STATUS_EBADDATA, server->validateAccessToken("no.token", "client.a", "read"));
    EXPECT_EQ(DREML_STATUS_EINVAL, server->validateAccessToken(nullptr, "client.a", "read"));
    EXPECT_EQ(DREML_STATUS_EINVAL, server->validateAccessToken(valid.c_str(), "client.a", nullptr));
    EXPECT_EQ(DREML_STATUS_EINVAL, server->validateAccessToken(valid.c_str(), nullptr, "read"));
    registered_ = false;
    // The token is valid, so the status comes from the registration alone.
    EXPECT_EQ(DREML_STATUS_ENOTREG, server->validateAccessToken(valid.c_str(), "client.a", "read"));
    registered_ = true;
    policy_.reset();
    EXPECT_EQ(DREML_STATUS_TRY_AGAIN, server->validateAccessToken(valid.c_str(), "client.a", "read"));
    // The missing policy caused the second fetch; the bad signature and the bad inputs caused
    // none.
    EXPECT_EQ(2, fetches_);
    // Seven failures under five causes. The token naming k9 appears under none, since its answer
    // was to try again.
    EXPECT_EQ((std::map<std::string, uint32_t>{{"InvalidSignature", 1},
                                               {"ProcessingFailure", 1},
                                               {"InvalidInput", 3},
                                               {"DeviceNotRegistered", 1},
                                               {"PolicyUnavailable", 1}}),
              server->failures());

    // Publishing empties the failure counts, so they run from one publication to the next.
    server->publishMetrics();
    EXPECT_TRUE(server->failures().empty());
    EXPECT_EQ(0u, server->accessSuccesses());
}

// The policy stays the same throughout, so a token that has left the cache verifies again and the
// totals do not depend on how the threads interleave.
TEST_F(TokenValidatorTest, ValidationsOnSeveralThreadsShareTheCacheAndCounters) {
    constexpr int kThreads = 4;
    constexpr int kEach = 40;
    std::vector<std::string> tokens;
    for (int i = 0; i < 12; ++i) {
        Claims claims;
        // A different expiry makes each token distinct. Twelve are more than the ten that the
        // cache test below finds remembered.
        claims.exp = kNow + 1000 + i;
        tokens.push_back(token(claims));
    }
    auto server = validator(false);
    std::vector<std::thread> threads;
    std::atomic<int> valid{0};
    for (int t = 0; t < kThreads; ++t) {
        // t is copied because the loop goes on changing it while the thread runs.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // The threads start at tokens 0, 5, 10 and 3 (15 % 12), so they work on different
                // tokens at one time yet each passes through all twelve.
                const std::string& shown = tokens[(t * 5 + i) % tokens.size()];
                valid += server->validateAccessToken(shown.c_str(), "client.a", "read") == DREML_STATUS_OK;
                // Fails on the subject, and a failing validation drops the token, so removals run
                // alongside the other threads' lookups.
                server->validateAccessToken(shown.c_str(), "client.b", "read");
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(kThreads * kEach, valid.load());
    // 4 * 40 = 160 successes and as many failures; a lost update would leave a total short.
    EXPECT_EQ(static_cast<uint32_t>(kThreads * kEach), server->accessSuccesses());
    EXPECT_EQ((std::map<std::string, uint32_t>{{"InvalidActorOrSubject", kThreads * kEach}}), server->failures());
}

// The token's own exp is 1000 s away, so the deadline alone decides: one second before it the
// token passes, at the deadline it is refused. That refusal has a status but no counted cause.
TEST_F(TokenValidatorTest, InTestModeTheOwnTokenExpiresAtItsDeadline) {
    const std::string valid = token(Claims{});
    for (const auto& [deadline, expected] :
         {std::pair<uint64_t, DremlStatus>{kNow + 1, DREML_STATUS_OK}, {kNow, DREML_STATUS_EBADDATA}}) {
        testDeadline_ = deadline;
        auto server = validator(false);
        EXPECT_EQ(expected, server->validateAccessToken(valid.c_str(), "client.a", "read")) << deadline - kNow;
        EXPECT_TRUE(server->failures().empty());
    }
}

TEST_F(TokenValidatorTest, AVerifiedTokenSkipsTheSignatureUntilTenOthersFollow) {
    // Set up before the validator, so the lines of the first validation are captured too.
    port::testing::LogCapture capture;
    auto client = validator(true);
    const std::string first = token(Claims{});
    ASSERT_EQ(DREML_STATUS_OK, client->validatePogmToken(first.c_str(), "client.a"));

    // The policy's key k1 now is another one: only a cached token passes.
    policy_->keys = {makeKey("k1")};
    // The signature was made with the replaced key and would fail if checked again.
    EXPECT_EQ(DREML_STATUS_OK, client->validatePogmToken(first.c_str(), "client.a"));
    // These are signed with the new k1, which token() now finds in k1.pem, so each verifies and
    // takes a place in the cache.
    for (int i = 0; i < 10; ++i) {
        Claims other;
        other.exp = kNow + 2000 + i;
        ASSERT_EQ(DREML_STATUS_OK, client->validatePogmToken(token(other).c_str(), "client.a"));
    }
    // Ten newer tokens have pushed it out, so its signature is checked against the new key.
    EXPECT_EQ(DREML_STATUS_EBADDATA, client->validatePogmToken(first.c_str(), "client.a"));
    // Two for the first token and ten for the others.
    EXPECT_EQ(12u, client->pogmSuccesses());

    // A failing validation drops the token from the cache, though the
    // fields are what failed.
    const std::string second = token(Claims{});
    ASSERT_EQ(DREML_STATUS_OK, client->validatePogmToken(second.c_str(), "client.a"));
    policy_->keys = {makeKey("k1")};
    // The cached token skips the signature check, so the cause counted is the subject and not the
    // replaced key.
    EXPECT_EQ(DREML_STATUS_EBADDATA, client->validatePogmToken(second.c_str(), "client.b"));
    EXPECT_EQ(DREML_STATUS_EBADDATA, client->validatePogmToken(second.c_str(), "client.a"));
    // One InvalidSignature for the token pushed out by others, one for the token dropped after its
    // failure.
    EXPECT_EQ((std::map<std::string, uint32_t>{{"InvalidSignature", 2}, {"InvalidActorOrSubject", 1}}),
              client->failures());

    // The cache's debug lines and the failures' lines never give a token
    // or a part of one past its header.
    ASSERT_FALSE(capture.lines().empty());
    // 40 base64url characters stand for 30 bytes. For the claims these run from the audience to
    // the role name, the same in every token of this test, so the search covers the ten others as
    // well.
    for (const std::string& shown : {first, second}) {
        const std::string claims = shown.substr(shown.find('.') + 1, 40);
        const std::string signature = shown.substr(shown.rfind('.') + 1, 40);
        EXPECT_EQ(0u, capture.count(claims)) << capture.dump();
        EXPECT_EQ(0u, capture.count(signature)) << capture.dump();
    }
}

}  // namespace
}  // namespace authorization
}  // namespace dreml
}  // namespace devicefw
