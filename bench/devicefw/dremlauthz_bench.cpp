// Validations per second of one access token by the authorization client's
// validator, uncached (a validator with an empty cache for each validation:
// the token read, the key made from the policy's coordinates, the ECDSA
// P-384 verify and every field check) and cached (the same validator again:
// the signature skipped, the fields still checked), beside a bare libcrypto
// verify (EVP_DigestVerify, SHA-384) of the token's signature with a key
// made once. All sides must find the token valid. Targets: uncached at
// most 1.5x the bare verify's time, cached at most 0.1x. Figures are
// medians over rounds that alternate which side goes first, on the thread's
// CPU clock.
//
//   dremlauthz_bench [rounds, default 7]
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TokenValidator.h"
#include "bench/report.h"
#include "bench/timing.h"
#include "dreml/Base64.h"

namespace {

using devicefw::dreml::Base64;
using devicefw::dreml::authorization::TokenValidator;
using devicefw::dreml::authorization::TokenValidatorHooks;
using port::dreml::authorization::AuthorizationGroup;
using port::dreml::authorization::AuthorizationKey;
using port::dreml::authorization::AuthorizationRole;
using port::dreml::authorization::AuthZPolicy;

// The clock hook returns this fixed instant and signToken dates the token around it, so the token
// cannot expire during a run, whatever the machine's clock says.
constexpr uint64_t kNow = 1700000000;
constexpr int kPerBlock = 200;
constexpr double kUncachedTarget = 1.5;
constexpr double kCachedTarget = 0.1;

// Ends the process with status 1, so callers carry on without a failure branch; it serves the
// setup steps, which run before main has a Report.
[[noreturn]] void fail(const char* what) {
    fprintf(stderr, "FAILED: dremlauthz_bench: %s\n", what);
    exit(1);
}

// Standard Base64 turned into the URL alphabet with the padding dropped: the bytes FB FF encode to
// "+/8=" and come out as "-_8".
std::string base64url(const std::string& bytes) {
    std::string out;
    if (!Base64::encode(bytes, &out)) fail("no Base64");
    for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
    while (!out.empty() && out.back() == '=') out.pop_back();
    return out;
}

std::string hexOf(const BIGNUM* number) {
    char* text = BN_bn2hex(number);
    // BN_bn2hex allocates the text, so it is copied first and then released with OpenSSL's own
    // OPENSSL_free.
    std::string hex = text;
    OPENSSL_free(text);
    return hex;
}

// One signature in two forms: `token` carries it as base64url text for the validator, while
// `content` and the raw `signature` bytes go straight to bareVerify. `content` is exactly the part
// of `token` before its second dot.
struct Signed {
    std::string token;
    std::string content;
    std::vector<unsigned char> signature;
};

Signed signToken(EVP_PKEY* key) {
    Signed out;
    // These fields mirror the policy built in main: kid "k1" is the key's id, "g1/7" is the group
    // id with its iteration counter 7, and "reader" is the role that grants "read". Change both
    // places together. With kNow at 1700000000, iat is 1699999900 and exp is 1700001000.
    out.content = base64url("{\"alg\":\"ES384\",\"kid\":\"k1\"}") + "." +
                  base64url("{\"aud\":\"g1/7\",\"roleId\":\"reader\",\"iss\":\"cloud\",\"iat\":" +
                            std::to_string(kNow - 100) + ",\"exp\":" + std::to_string(kNow + 1000) +
                            ",\"sub\":\"client.a\"}");
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    size_t length = 0;
    if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha384(), nullptr, key) != 1 ||
        EVP_DigestSign(context.get(), nullptr, &length, nullptr, 0) != 1) {
        fail("no signing");
    }
    // The call with a null buffer gave only an upper bound; the next call takes `length` as the
    // buffer's capacity and overwrites it with the size written.
    out.signature.resize(length);
    if (EVP_DigestSign(context.get(), out.signature.data(), &length,
                       reinterpret_cast<const unsigned char*>(out.content.data()), out.content.size()) != 1) {
        fail("no signature");
    }
    // A DER-encoded ECDSA signature varies in length, so the unused tail is cut off; otherwise
    // stray zero bytes would enter both the token and the bare verify.
    out.signature.resize(length);
    out.token = out.content + "." + base64url(std::string(out.signature.begin(), out.signature.end()));
    return out;
}

// Makes a new digest context per call but reuses the key. EVP_DigestVerify can return 0 or a
// negative value, and only 1 counts as valid.
bool bareVerify(EVP_PKEY* key, const Signed& token) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    return context && EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha384(), nullptr, key) == 1 &&
           EVP_DigestVerify(context.get(), token.signature.data(), token.signature.size(),
                            reinterpret_cast<const unsigned char*>(token.content.data()), token.content.size()) == 1;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 7;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("secp384r1"), EVP_PKEY_free);
    // Starting as null makes EVP_PKEY_get_bn_param allocate the numbers, which main then owns and
    // frees once their hex is taken.
    BIGNUM* x = nullptr;
    BIGNUM* y = nullptr;
    if (!key || EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_EC_PUB_X, &x) != 1 ||
        EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_EC_PUB_Y, &y) != 1) {
        fail("no P-384 key");
    }
    auto policy = std::make_shared<AuthZPolicy>();
    AuthorizationKey policyKey;
    policyKey.x = hexOf(x);
    policyKey.y = hexOf(y);
    policyKey.keyId = "k1";
    BN_free(x);
    BN_free(y);
    policy->keys.push_back(policyKey);
    AuthorizationGroup group;
    group.groupId = "g1";
    group.iterationCounter = 7;
    group.roles.push_back(AuthorizationRole{"reader", "", {"read"}});
    policy->groups.push_back(group);
    const Signed token = signToken(key.get());

    TokenValidatorHooks hooks;
    hooks.nowSeconds = [] { return kNow; };
    hooks.isRegistered = [] { return true; };
    // The lambda's own shared_ptr keeps the policy alive, and each call hands out another
    // reference, not a copy of the policy.
    hooks.policySnapshot = [policy] { return std::shared_ptr<const AuthZPolicy>(policy); };
    hooks.policyExpired = [] { return false; };
    hooks.schedulePolicyFetch = [] {};

    // Seconds per call of `once`, over one block.
    const auto perCall = [](const std::function<void()>& once) {
        return bench::timed(bench::threadCpuSeconds, [&] {
                   for (int i = 0; i < kPerBlock; ++i) once();
               }) /
               kPerBlock;
    };
    // Each call adds 1 when the token is found valid, so one failure anywhere shows up in the
    // totals.
    int oursValid = 0;
    int cachedValid = 0;
    int bareValid = 0;
    int bareAgain = 0;
    const auto uncached = bench::alternate(
        rounds,
        [&] {
            return perCall([&] {
                // Built inside the timed call so that its cache starts empty; the construction is
                // therefore part of the uncached figure.
                TokenValidator validator("client.a", false, hooks);
                oursValid += validator.validateAccessToken(token.token.c_str(), "client.a", "read") == 0;
            });
        },
        [&] { return perCall([&] { bareValid += bareVerify(key.get(), token); }); });
    // Shared by all rounds. Its very first call still has to do the full validation, which weighs
    // on the first block only; with several rounds the median leaves that block out.
    TokenValidator cachedValidator("client.a", false, hooks);
    const auto cached = bench::alternate(
        rounds,
        [&] {
            return perCall([&] {
                cachedValid += cachedValidator.validateAccessToken(token.token.c_str(), "client.a", "read") == 0;
            });
        },
        [&] { return perCall([&] { bareAgain += bareVerify(key.get(), token); }); });

    bench::Report report;
    // With the default 7 rounds this is 7 * 200 = 1400 valid results per counter.
    const int expected = rounds * kPerBlock;
    const bool same = oursValid == expected && bareValid == expected && cachedValid == expected &&
                      bareAgain == expected;
    if (report.expect(same, "dremlauthz_bench: a side did not find the token valid every time")) {
        printf("dremlauthz_bench: medians of %d rounds of %d validations; every validation valid\n", rounds,
               kPerBlock);
        const double ours = uncached.medianOurs();
        const double bare = uncached.medianPeer();
        // Medians are seconds per call: the rates shown are their inverses, but the ratio stays a
        // ratio of times. For example, 0.0006 s against 0.0005 s prints about 1667/s and 2000/s
        // with ratio 1.2, within the 1.5 target.
        report.compare("uncached validation (bare EVP_DigestVerify of its signature)", 1 / ours, 1 / bare, "/s",
                       ours / bare, bench::atMost(kUncachedTarget));
        const double oursCached = cached.medianOurs();
        const double bareCached = cached.medianPeer();
        report.compare("cached validation (bare EVP_DigestVerify of its signature)", 1 / oursCached,
                       1 / bareCached, "/s", oursCached / bareCached, bench::atMost(kCachedTarget));
    }
    return report.exitCode();
}
