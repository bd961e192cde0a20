/*
 * Validates access and POGM tokens against one snapshot of the policy and counts the outcomes
 * until they are published. A public call checks registration and arguments, then validateToken
 * reads the token, verifies its signature unless the cache already holds that token, and runs the
 * field checks passed in for its kind. Tokens that pass enter the cache, and those that fail the
 * field checks leave it. A `stale` flag travels beside the results; when set, a policy fetch is
 * scheduled and the caller is told to try again. The cache and the counters each have their own
 * lock, and the two are not nested.
 */
#include "TokenValidator.h"

#include "TokenChecks.h"
#include "TokenSignature.h"
#include "dreml/DremlLogger.h"
#include "dreml/STMetric.h"

namespace devicefw {
namespace dreml {
namespace authorization {

using namespace port::dreml;

namespace {

using port::dreml::authorization::AuthzV3Helper;
using port::dreml::authorization::AuthZTokenHeader;

constexpr char kProgram[] = "Authorization";
constexpr char kClientName[] = "ClientName";

const DremlLogger& log() {
    static const DremlLogger logger({"AuthZ"});
    return logger;
}

}  // namespace

// With one instance per key, a token is held at most once. The hooks are called without a test,
// except testModeTokenDeadline, which may be left empty.
TokenValidator::TokenValidator(std::string clientId, bool clientContext, TokenValidatorHooks hooks)
        : mClientId(std::move(clientId)),
          mClientContext(clientContext),
          mHooks(std::move(hooks)),
          mCache(kCacheCapacity, 1) {}

// Registration comes first, so an unregistered device gets DREML_STATUS_ENOTREG whatever the
// arguments are. A null identity is not refused here: it becomes an empty text, which the common
// field checks answer with DREML_STATUS_EINVAL once the token has been read and verified.
DremlStatus TokenValidator::validateAccessToken(const char* token, const char* identity, const char* action) {
    const char* fn = "validateAccessToken";
    if (!registered(fn)) return DREML_STATUS_ENOTREG;
    if (token == nullptr || action == nullptr) {
        log().e(token == nullptr ? "%s:Empty token" : "%s:invalid arguments", fn);
        countFailure("InvalidInput");
        return DREML_STATUS_EINVAL;
    }
    const std::string who = identity == nullptr ? "" : identity;
    const std::string what = action;
    const DremlStatus result =
        validateWithSnapshot(token, [&](const Claims& claims, bool& stale, const Policy& policy) {
            return validateAccessTokenFields(claims, who, what, stale, policy);
        });
    if (result == DREML_STATUS_OK) countSuccess(true);
    return result;
}

// Runs the same path as an access token but without an action, so the group found by the common
// checks is not used further.
DremlStatus TokenValidator::validatePogmToken(const char* token, const char* identity) {
    const char* fn = "validatePogmToken";
    if (!registered(fn)) return DREML_STATUS_ENOTREG;
    if (token == nullptr) {
        log().e("%s:Empty token", fn);
        countFailure("InvalidInput");
        return DREML_STATUS_EINVAL;
    }
    const std::string who = identity == nullptr ? "" : identity;
    const DremlStatus result =
        validateWithSnapshot(token, [&](const Claims& claims, bool& stale, const Policy& policy) {
            const Group* group = nullptr;
            return validateTokenCommonFields(claims, who, policy, stale, group);
        });
    if (result == DREML_STATUS_OK) countSuccess(false);
    return result;
}

bool TokenValidator::registered(const char* fn) {
    if (mHooks.isRegistered()) return true;
    log().e("%s:deviceNotRegistered, client=%s", fn, mClientId.c_str());
    countFailure("DeviceNotRegistered");
    return false;
}

// The policy is taken once, so that one validation sees one policy.
DremlStatus TokenValidator::validateWithSnapshot(const std::string& token, const PolicyFieldValidator& fields) {
    // Without a policy, the null field validator makes validateToken stop before it touches the
    // empty Policy passed along. Group pointers found by the field checks point into this snapshot
    // and must not be kept beyond the call.
    const auto policy = mHooks.policySnapshot();
    if (policy == nullptr) return validateToken(token, nullptr, Policy());
    return validateToken(
        token, [&](const Claims& claims, bool& stale) { return fields(claims, stale, *policy); }, *policy);
}

// A null field validator stands for "no policy held".
DremlStatus TokenValidator::validateToken(const std::string& token, const FieldValidator& fields,
                                          const Policy& policy) {
    const char* fn = "validateToken";
    // Tested before the token is read, so a cached token gets no verdict from an expired policy
    // either. The caller can retry once a fetch has brought a new one.
    if (!fields || mHooks.policyExpired()) {
        log().e("%s:Error while validating token, policy unavailable or expired, action=requestPolicy", fn);
        mHooks.schedulePolicyFetch();
        countFailure("PolicyUnavailable");
        return DREML_STATUS_TRY_AGAIN;
    }
    AuthZTokenHeader header;
    Claims claims;
    std::vector<unsigned char> signature;
    std::string signedContent;
    // A token in the cache was read whole and verified before: its text is
    // the same, so only its claims are read again.
    const bool verify = tokenSignatureVerificationRequired(token);
    const DremlStatus read = verify ? AuthzV3Helper::processAuthZToken(token, header, claims, signature, signedContent)
                                    : AuthzV3Helper::processAuthZTokenClaims(token, header, claims);
    if (read != DREML_STATUS_OK) {
        log().e("%s:Error while processing token", fn);
        countFailure("ProcessingFailure");
        return DREML_STATUS_EBADDATA;
    }
    // verifyWithPolicy sets stale only when the policy has no key with the token's key id, which a
    // newer policy may cure; that case asks for a retry and is not counted as a failure here. An
    // empty key id or a signature that does not verify is final.
    if (verify) {
        bool stale = false;
        if (!verifyWithPolicy(header.keyId, signedContent, signature, stale, policy)) {
            if (stale) {
                log().i("%s:Need to refresh policy", fn);
                mHooks.schedulePolicyFetch();
                return DREML_STATUS_TRY_AGAIN;
            }
            countFailure("InvalidSignature");
            DremlMetricsHelper::recordCounter(metricName("TokenSigValidateFailed"), {{kClientName, mClientId}},
                                              kProgram);
            log().e("%s:Token signature validation failure, key id=%s, stalePolicy=%s", fn, header.keyId.c_str(),
                    "false");
            return DREML_STATUS_EBADDATA;
        }
    }
    // stale outranks the result, even DREML_STATUS_OK. A token with counter 6 under a group at 5
    // may pass the field checks, yet the caller gets DREML_STATUS_TRY_AGAIN and the cache stays as
    // it was.
    bool stale = false;
    const DremlStatus result = fields(claims, stale);
    if (stale) {
        log().i("%s:Need to refresh policy", fn);
        mHooks.schedulePolicyFetch();
        return DREML_STATUS_TRY_AGAIN;
    }
    // The cache spares only the signature check; the fields are checked on each call, so a cached
    // token that has since expired is caught here. Once removed, it must pass the signature check
    // again if it is shown again.
    if (result != DREML_STATUS_OK) {
        deleteFromLRUCache(token);
        return result;
    }
    addToLRUCache(token);
    return DREML_STATUS_OK;
}

DremlStatus TokenValidator::validateAccessTokenFields(const Claims& claims, const std::string& identity,
                                                      const std::string& action, bool& stale,
                                                      const Policy& policy) {
    // The common checks return DREML_STATUS_OK only after setting group, which is what permits the
    // dereference below.
    const Group* group = nullptr;
    const DremlStatus common = validateTokenCommonFields(claims, identity, policy, stale, group);
    if (common != DREML_STATUS_OK) return common;
    if (!validateAction(*group, action, claims.roleId)) {
        log().e("%s:Action validation failed, action=%s", "validateAccessTokenFields", action.c_str());
        countFailure("InvalidAction");
        return DREML_STATUS_EBADDATA;
    }
    return DREML_STATUS_OK;
}

DremlStatus TokenValidator::validateTokenCommonFields(const Claims& claims, const std::string& identity,
                                                      const Policy& policy, bool& stale, const Group*& group) {
    const char* fn = "validateTokenCommonFields";
    const uint64_t now = mHooks.nowSeconds();
    // The leeway is added to now rather than subtracted from issuedAt, which could wrap below zero
    // in unsigned arithmetic. The bound itself is refused: if the leeway were 10 and now 1000,
    // 1009 would pass and 1010 would not.
    if (claims.issuedAt >= now + kIssuedAtLeeway) {
        log().e("%s:invalid iat value: %llu", fn, static_cast<unsigned long long>(claims.issuedAt));
        countFailure("InvalidIssuedAtTime");
        return DREML_STATUS_EBADDATA;
    }
    // A token whose expiry equals the current second already counts as expired.
    if (claims.expiresAt <= now) {
        log().e("%s:invalid exp value: %llu", fn, static_cast<unsigned long long>(claims.expiresAt));
        countFailure("ExpiredToken");
        return DREML_STATUS_EBADDATA;
    }
    if (mHooks.testModeTokenDeadline) {
        const auto deadline = mHooks.testModeTokenDeadline();
        if (deadline && now >= *deadline) {
            log().i("%s:msg=inDremlTestMode, tokenExpired", fn);
            return DREML_STATUS_EBADDATA;
        }
    }
    const size_t slash = claims.audience.find('/');
    if (slash == std::string::npos) {
        log().e("%s:invalid aud value=%s", fn, claims.audience.c_str());
        countFailure("InvalidAudience");
        return DREML_STATUS_EBADDATA;
    }
    // The group id, then the counter up to a further "/", if any.
    const std::string groupId = claims.audience.substr(0, slash);
    // For "g1/7/x" the slashes are at 2 and 4, so the counter is the single character "7"; for
    // "g1/7" there is no second slash and the rest of the text is taken. An empty counter, as in
    // "g1/", is refused later by checkGroupCounter.
    const size_t counterEnd = claims.audience.find('/', slash + 1);
    const std::string counterText = claims.audience.substr(
        slash + 1, counterEnd == std::string::npos ? std::string::npos : counterEnd - slash - 1);
    group = nullptr;
    // The first group with the id is used, by pointer into the policy and not as a copy.
    for (const auto& candidate : policy.groups) {
        if (candidate.groupId == groupId) {
            group = &candidate;
            break;
        }
    }
    if (group == nullptr) {
        log().e("%s:group not found, group=%s", fn, groupId.c_str());
        countFailure("GroupNotFound");
        return DREML_STATUS_EBADDATA;
    }
    // Success may still set stale, when the token's counter is ahead of the group's. The identity
    // checks then run all the same, and validateToken deals with the flag.
    if (!checkGroupCounter(now, *group, counterText, stale)) {
        log().e("%s:group counter invalid, counter=%s", fn, counterText.c_str());
        countFailure("InvalidGroupCounter");
        return DREML_STATUS_EBADDATA;
    }
    // Without this test an empty identity would match a token whose subject is empty. It has its
    // own status because the fault lies in the caller's argument, not in the token.
    if (identity.empty()) {
        log().e("%s:Empty identity", fn);
        countFailure("InvalidInput");
        return DREML_STATUS_EINVAL;
    }
    if (identity != claims.subject) {
        log().e("%s:invalid 'act'/'sub' value. Expected=%s, Actual=%s", fn, identity.c_str(),
                claims.subject.c_str());
        countFailure("InvalidActorOrSubject");
        return DREML_STATUS_EBADDATA;
    }
    return DREML_STATUS_OK;
}

bool TokenValidator::verifyWithPolicy(const std::string& keyId, const std::string& signedContent,
                                      const std::vector<unsigned char>& signature, bool& stale,
                                      const Policy& policy) {
    const char* fn = "verifySignature";
    if (keyId.empty()) {
        log().e("%s:Empty key id", fn);
        return false;
    }
    // The first key with the id gives the verdict; a failed signature does not lead on to another
    // key, and stale stays false.
    for (const auto& key : policy.keys) {
        if (key.keyId == keyId) return verifySignature(signedContent, signature, key);
    }
    log().e("%s:Key not found, id=%s", fn, keyId.c_str());
    DremlMetricsHelper::recordCounter(metricName("TokenKeyNotFound"), {{kClientName, mClientId}}, kProgram);
    stale = true;
    return false;
}

// The lock covers only the lookup, so two threads may both verify a new token; the later
// addToLRUCache then replaces the first one's entry. The lookup leaves the order of use alone,
// which is refreshed when the token passes.
bool TokenValidator::tokenSignatureVerificationRequired(const std::string& token) {
    std::lock_guard<std::mutex> lock(mCacheLock);
    return !mCache.holds(token, true);
}

// Replacing moves a token already held to the front. When a new token meets a full cache, the
// least recently used one drops out, which costs that token another signature check next time.
void TokenValidator::addToLRUCache(const std::string& token) {
    std::lock_guard<std::mutex> lock(mCacheLock);
    mCache.use(token, true, true);
}

// Evicting a token that is not held changes nothing, so this also suits tokens that failed on
// their first showing.
void TokenValidator::deleteFromLRUCache(const std::string& token) {
    std::lock_guard<std::mutex> lock(mCacheLock);
    mCache.evict(token);
}

// The context's kind picks the map, as it does in publishMetrics and failures(). A cause seen for
// the first time starts from zero.
void TokenValidator::countFailure(const std::string& cause) {
    std::lock_guard<std::mutex> lock(mCountersLock);
    ++(mClientContext ? mPogmFailures : mAccessFailures)[cause];
}

void TokenValidator::countSuccess(bool access) {
    std::lock_guard<std::mutex> lock(mCountersLock);
    ++(access ? mAccessSuccesses : mPogmSuccesses);
}

// "POGM<suffix>" for a client context, "Access<suffix>" for a resource
// server.
std::string TokenValidator::metricName(const char* suffix) const {
    return std::string(mClientContext ? "POGM" : "Access") + suffix;
}

// The lock is held from reading through recording to resetting, so an outcome counted by another
// thread meanwhile falls into the next period instead of being wiped. A zero success count records
// nothing, and each failure cause becomes a record of its own with the cause as a dimension.
void TokenValidator::publishMetrics() {
    std::lock_guard<std::mutex> lock(mCountersLock);
    uint32_t& successes = mClientContext ? mPogmSuccesses : mAccessSuccesses;
    auto& failures = mClientContext ? mPogmFailures : mAccessFailures;
    if (successes > 0) {
        DremlMetricsHelper::recordCounter(metricName("TokenValidateSuccess"), static_cast<int32_t>(successes),
                                          {{kClientName, mClientId}}, kProgram);
        successes = 0;
    }
    for (const auto& entry : failures) {
        DremlMetricsHelper::recordCounter(metricName("TokenValidateFailed"), static_cast<int32_t>(entry.second),
                                          {{kClientName, mClientId}, {"FailureCause", entry.first}}, kProgram);
    }
    failures.clear();
}

uint32_t TokenValidator::accessSuccesses() const {
    std::lock_guard<std::mutex> lock(mCountersLock);
    return mAccessSuccesses;
}

uint32_t TokenValidator::pogmSuccesses() const {
    std::lock_guard<std::mutex> lock(mCountersLock);
    return mPogmSuccesses;
}

// The map is copied under the lock, so the caller can walk it while other threads go on counting.
// It holds the causes counted since the last publication.
std::map<std::string, uint32_t> TokenValidator::failures() const {
    std::lock_guard<std::mutex> lock(mCountersLock);
    return mClientContext ? mPogmFailures : mAccessFailures;
}

}  // namespace authorization
}  // namespace dreml
}  // namespace devicefw
