/* The validation of the tokens a context is shown: an access token by a
 * resource server, a proof-of-group-membership token by a client. The
 * context hands in what it owns (the clock, the registration state, its
 * policy and the scheduling of a policy fetch); the validator keeps the
 * cache of verified tokens and the outcome counters, each under a lock of
 * its own, so validations may run on any thread at once. */
#ifndef DEVICEFW_AUTHZ_TOKEN_VALIDATOR_H
#define DEVICEFW_AUTHZ_TOKEN_VALIDATOR_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "LRUCache.h"
#include "port/dreml/AuthzV3Helper.h"

namespace devicefw {
namespace dreml {
namespace authorization {

using port::dreml::DremlStatus;

struct TokenValidatorHooks {
    // Seconds since the epoch.
    std::function<uint64_t()> nowSeconds;
    std::function<bool()> isRegistered;
    // Null when the context holds no policy.
    std::function<std::shared_ptr<const port::dreml::authorization::AuthZPolicy>()> policySnapshot;
    std::function<bool()> policyExpired;
    // Posts a policy fetch; never waits for it.
    std::function<void()> schedulePolicyFetch;
    // In test mode, the second (since the epoch) from which the context's
    // own token counts as expired; none outside test mode.
    std::function<std::optional<uint64_t>()> testModeTokenDeadline;
};

class TokenValidator {
public:
    using Claims = port::dreml::authorization::AuthZToken;
    using Policy = port::dreml::authorization::AuthZPolicy;
    using Group = port::dreml::authorization::AuthorizationGroup;
    // Takes the parsed claims and sets `stale` when the policy looks older
    // than the token.
    using FieldValidator = std::function<DremlStatus(const Claims&, bool& stale)>;

    static constexpr unsigned kCacheCapacity = 10;
    static constexpr uint64_t kIssuedAtLeeway = 60;

    // `clientContext`: a client validates proof-of-group-membership tokens,
    // else a resource server validates access tokens.
    TokenValidator(std::string clientId, bool clientContext, TokenValidatorHooks hooks);

    DremlStatus validateAccessToken(const char* token, const char* identity, const char* action);
    DremlStatus validatePogmToken(const char* token, const char* identity);

    // Records the context's counters as metrics and resets them.
    void publishMetrics();

    // Read by tests.
    uint32_t accessSuccesses() const;
    uint32_t pogmSuccesses() const;
    std::map<std::string, uint32_t> failures() const;

private:
    using PolicyFieldValidator = std::function<DremlStatus(const Claims&, bool& stale, const Policy&)>;

    bool registered(const char* fn);
    DremlStatus validateWithSnapshot(const std::string& token, const PolicyFieldValidator& fields);
    DremlStatus validateToken(const std::string& token, const FieldValidator& fields, const Policy& policy);
    DremlStatus validateAccessTokenFields(const Claims& claims, const std::string& identity,
                                          const std::string& action, bool& stale, const Policy& policy);
    DremlStatus validateTokenCommonFields(const Claims& claims, const std::string& identity, const Policy& policy,
                                          bool& stale, const Group*& group);
    bool verifyWithPolicy(const std::string& keyId, const std::string& signedContent,
                          const std::vector<unsigned char>& signature, bool& stale, const Policy& policy);
    bool tokenSignatureVerificationRequired(const std::string& token);
    void addToLRUCache(const std::string& token);
    void deleteFromLRUCache(const std::string& token);
    void countFailure(const std::string& cause);
    void countSuccess(bool access);
    std::string metricName(const char* suffix) const;

    const std::string mClientId;
    const bool mClientContext;
    const TokenValidatorHooks mHooks;

    std::mutex mCacheLock;
    LRUCache<std::string, bool> mCache;

    mutable std::mutex mCountersLock;
    uint32_t mAccessSuccesses = 0;
    uint32_t mPogmSuccesses = 0;
    std::map<std::string, uint32_t> mAccessFailures;
    std::map<std::string, uint32_t> mPogmFailures;
};

}  // namespace authorization
}  // namespace dreml
}  // namespace devicefw

#endif
