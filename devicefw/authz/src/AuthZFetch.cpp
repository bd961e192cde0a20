// How a context gets its policy and its token from the daemon, keeps them
// (the token's payload sealed at rest), reloads them at start and renews
// them before they run out.
#include <cmath>

#include "AuthZ.h"
#include "AuthZLog.h"
#include "dreml/STMetric.h"
#include "port/dreml/SecretSealer.h"
#include "port/dreml/V3Helper.h"

namespace devicefw {
namespace dreml {
namespace authorization {

using namespace port::dreml;
using port::dreml::authorization::AuthzV3Helper;
using port::dreml::authorization::AuthZToken;
using port::dreml::authorization::AuthZTokenHeader;

namespace {

constexpr int64_t kTestModeDelaySeconds = 60;
constexpr double kRefreshShare = 0.7;
const std::vector<int32_t> kRetryIntervalsMs{30000, 180000};
constexpr char kProgram[] = "Authorization";

int64_t wholeSecondsUntil(std::chrono::microseconds left) {
    const int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(left).count();
    return seconds > 0 ? seconds : 0;
}

AuthZ::TimePoint asTimePoint(uint64_t secondsSinceEpoch) {
    return AuthZ::TimePoint(std::chrono::seconds(static_cast<int64_t>(secondsSinceEpoch)));
}

void countParseFailure(const char* name, const std::string& clientId) {
    DremlMetricsHelper::recordCounter(name, {{"ClientName", clientId}}, kProgram);
}

bool parseToken(const std::string& token, AuthZToken& claims, DremlStatus& status) {
    AuthZTokenHeader header;
    std::vector<unsigned char> signature;
    std::string signedContent;
    status = AuthzV3Helper::processAuthZToken(token, header, claims, signature, signedContent);
    return status == DREML_STATUS_OK;
}

}  // namespace

bool AuthZ::isPolicySupported() const {
    return !m_isClient || m_authzType == 1;
}

bool AuthZ::isPOGMTokenExpected() const {
    return !m_isClient && m_authzType == 1;
}

void AuthZ::setIsFetchingFirstPolicy(bool value) {
    std::lock_guard<std::mutex> lock(m_fetchStateLock);
    m_fetchingFirstPolicy = value;
}
void AuthZ::setIsFetchingPolicy(bool value) {
    std::lock_guard<std::mutex> lock(m_fetchStateLock);
    m_fetchingPolicy = value;
}
void AuthZ::setIsFetchingToken(bool value) {
    std::lock_guard<std::mutex> lock(m_fetchStateLock);
    m_fetchingToken = value;
}
// Written on the context's thread, read by validations on the callers'.
void AuthZ::setPolicyFetchTime(TimePoint fetchTime) {
    std::lock_guard<std::mutex> lock(m_policyLock);
    m_policyFetchTime = fetchTime;
}
AuthZ::TimePoint AuthZ::getPolicyFetchTime() {
    std::lock_guard<std::mutex> lock(m_policyLock);
    return m_policyFetchTime;
}
bool AuthZ::getIsFetchingFirstPolicy() {
    std::lock_guard<std::mutex> lock(m_fetchStateLock);
    return m_fetchingFirstPolicy;
}
bool AuthZ::getIsFetchingPolicy() {
    std::lock_guard<std::mutex> lock(m_fetchStateLock);
    return m_fetchingPolicy;
}
bool AuthZ::getIsFetchingToken() {
    std::lock_guard<std::mutex> lock(m_fetchStateLock);
    return m_fetchingToken;
}

DremlStatus AuthZ::registerForToken(DremlAuthZTokenCallback callback, const void* userData, int32_t kind) {
    const char* fn = "registerForToken";
    if (!isDeviceRegistered()) {
        authzLog().e("%s:deviceNotRegistered, client=%s", fn, m_clientId.c_str());
        return DREML_STATUS_ENOTREG;
    }
    if (callback == nullptr) {
        authzLog().e("%s:invalid inputs, tokenUpdateCb=%p, m_tokenRequestType=%d, type=%d", fn,
                     reinterpret_cast<void*>(callback), m_tokenRequestType.load(), kind);
        return DREML_STATUS_EINVAL;
    }
    post([this, callback, userData] { registerForToken(callback, userData); }, -1);
    return DREML_STATUS_OK;
}

void AuthZ::registerForToken(DremlAuthZTokenCallback callback, const void* userData) {
    const char* fn = "registerForToken";
    m_tokenCallback = callback;
    m_tokenUserData = userData;
    if (!getToken().empty() && tokenExpired()) {
        authzLog().i("%s:msg=tokenExpired, action=deleteCachedToken", fn);
        deleteTokenRows("%s:msg=tokenTableCleanupFailed, client=%s, error=%d");
        setToken("");
    }
    if (!m_isClient && !getPolicy()) {
        setIsFetchingFirstPolicy(true);
        authzLog().i("%s:msg=policyNotFound, action=fetchingPolicyToFetchToken", fn);
        postDelayedPolicyRequest(FETCH_POLICY, 0, false);
        return;
    }
    const std::string token = getToken();
    if (!token.empty()) {
        authzLog().i("%s:msg=foundCachedToken", fn);
        callTokenCallback(token.c_str(), DREML_STATUS_OK);
        return;
    }
    authzLog().i("%s:msg=fetchTokenImmediately", fn);
    postDelayedTokenRequest(m_tokenRequestType, 0, false);
}

void AuthZ::callTokenCallback(const char* token, DremlStatus status) {
    if (m_tokenCallback != nullptr) m_tokenCallback(this, token, status, m_tokenUserData);
}

void AuthZ::postDelayedPolicyRequest(int32_t kind, int64_t delaySeconds, bool force) {
    if (!force && getIsFetchingPolicy()) {
        authzLog().i("%s:msg=policyRequestOngoing, action=dropRequest", "postDelayedPolicyRequest");
        return;
    }
    m_handler->removeCallbacks(FETCH_POLICY);
    m_handler->removeCallbacks(REFRESH_POLICY);
    post(
        [this, kind, delaySeconds] {
            auto request = std::make_shared<CustomizedRetryRequest>(kind, nullptr, kRetryIntervalsMs);
            post([this, request] { requestPolicy(request); }, kind, delaySeconds * 1000);
        },
        -1);
}

void AuthZ::postDelayedTokenRequest(int32_t kind, int64_t delaySeconds, bool force) {
    if (!force && getIsFetchingToken()) {
        authzLog().i("%s:msg=tokenRequestOngoing, action=dropRequest", "postDelayedTokenRequest");
        return;
    }
    m_handler->removeCallbacks(kind);
    post(
        [this, kind, delaySeconds, force] {
            // A request may have gone out since: work already taken from
            // the queue is not removed with the runnables above.
            if (!force && getIsFetchingToken()) {
                authzLog().i("%s:msg=tokenRequestOngoing, action=dropRequest", "postDelayedTokenRequest");
                return;
            }
            auto request = std::make_shared<CustomizedRetryRequest>(kind, nullptr, kRetryIntervalsMs);
            post([this, request] { requestToken(request); }, kind, delaySeconds * 1000);
        },
        -1);
}

void AuthZ::postDelayedTokenCleanupAndRefreshRequest(int64_t delaySeconds) {
    authzLog().i("%s:msg=schedulingTokenCleanupRunnable, delay=%llds", "postDelayedTokenCleanupAndRefreshRequest",
                 static_cast<long long>(delaySeconds));
    post(
        [this] {
            const char* fn = "tokenCleanup";
            authzLog().i("%s:msg=deletingExpiredCachedToken, client=%s", fn, m_clientId.c_str());
            if (!m_tokenTable) {
                authzLog().i("%s:msg=tokenTableNotAvailable, action=resettingInMemoryTokenOnly", fn);
            } else {
                deleteTokenRows("%s:msg=expiredTokenCleanupFailed, client=%s, error=%d, "
                                "action=resettingInMemoryTokenOnly");
            }
            setToken("");
            authzLog().i("%s:msg=requestingNewToken, client=%s", fn, m_clientId.c_str());
            m_handler->removeCallbacks(m_tokenRequestType);
            postDelayedTokenRequest(m_tokenRequestType, 0, false);
        },
        TOKEN_CLEANUP, delaySeconds * 1000);
}

void AuthZ::deleteTokenRows(const char* failureFormat) {
    if (!m_tokenTable) return;
    const int32_t rc = m_tokenTable->deleteAll();
    if (rc != 0) authzLog().e(failureFormat, "deleteTokenRows", m_clientId.c_str(), rc);
}

void AuthZ::requestPolicy(const Request& request) {
    setIsFetchingPolicy(true);
    std::weak_ptr<Handler> handler = m_handler;
    const DremlStatus rc = m_connector->registerForPolicy(
        m_clientId, m_isClient, [this, handler, request](DremlStatus status, const std::string& payload) {
            if (auto alive = handler.lock()) {
                alive->post([this, request, status, payload] { policyHandler(request, status, payload); });
            }
        });
    if (rc == DREML_STATUS_OK) return;
    authzLog().e("%s:msg=failedToRegisterForPolicy, retrying, clientId=%s, rc=%d", "requestPolicy",
                 m_clientId.c_str(), rc);
    setIsFetchingPolicy(false);
    retry(request, [this, request] { requestPolicy(request); }, FETCH_POLICY);
}

void AuthZ::retry(const Request& request, Runnable function, int32_t token) {
    const bool scheduled = request->evaluate([&] {
        const auto interval = request->getRetryInterval();
        authzLog().i("%s:retryIntervalMs=%lld, retryCount=%u", "retry", static_cast<long long>(interval.count()),
                     static_cast<unsigned>(request->getRetryCount()));
        post(function, token, interval.count());
    });
    if (!scheduled) authzLog().e("%s:Unable to schedule further retries", "retry");
}

void AuthZ::policyHandler(const Request& request, DremlStatus status, const std::string& payload) {
    const char* fn = "policyHandler";
    setIsFetchingPolicy(false);
    if (status != DREML_STATUS_OK) {
        authzLog().e("%s:Failed to get policy, rc=%d", fn, status);
        bool retrying = false;
        if (status == DREML_STATUS_EREQUESTFAILURE) {
            retrying = request->evaluate([&] {
                const auto interval = request->getRetryInterval();
                authzLog().i("%s:retryIntervalMs=%lld, retryCount=%u", fn, static_cast<long long>(interval.count()),
                             static_cast<unsigned>(request->getRetryCount()));
                post(
                    [this, request] {
                        if (!getIsFetchingPolicy()) requestPolicy(request);
                    },
                    FETCH_POLICY, interval.count());
            });
            if (!retrying) authzLog().e("%s:Unable to schedule further retries", fn);
        }
        // A registration waiting for its first policy hears of the failure
        // once no retry is left.
        if (!retrying) {
            if (getIsFetchingFirstPolicy()) callTokenCallback(nullptr, status);
            setIsFetchingFirstPolicy(false);
        }
        return;
    }
    auto policy = std::make_shared<Policy>();
    if (processPolicyDirective(payload, *policy) != DREML_STATUS_OK) {
        if (getIsFetchingFirstPolicy()) callTokenCallback(nullptr, DREML_STATUS_EBADDATA);
        setIsFetchingFirstPolicy(false);
        return;
    }
    setIsFetchingFirstPolicy(false);
    if (m_authzType == 1 && !m_isClient && getToken().empty()) postDelayedTokenRequest(POGM_TOKEN, 0, false);
    if (m_authzType == 2 && getToken().empty()) postDelayedTokenRequest(ACCESS_TOKEN, 0, false);
    const std::string version = payloadVersion(payload);
    const TimePoint fetchTime = m_clock->now();
    setPolicyFetchTime(fetchTime);
    if (!m_policyTable) {
        authzLog().e("%s:Unable to use policy database", fn);
    } else {
        const int32_t rc = m_policyTable->addOrUpdate(fetchTime, m_clientKey, payload, version);
        if (rc != 0) authzLog().e("%s:msg=failedToUpdatePolicyTable, error=%d", fn, rc);
    }
    int64_t delay = policy->refreshInterval;
    setPolicy(std::move(policy));
    if (testMode()) {
        delay = kTestModeDelaySeconds;
        authzLog().i("%s:msg=inDremlTestMode, policyRefreshDaley=%llds", fn, static_cast<long long>(delay));
    }
    m_handler->removeCallbacks(FETCH_POLICY);
    m_handler->removeCallbacks(REFRESH_POLICY);
    authzLog().i("%s:Obtained policy, scheduling policy refresh in %llds", fn, static_cast<long long>(delay));
    postDelayedPolicyRequest(REFRESH_POLICY, delay, false);
}

std::string AuthZ::payloadVersion(const std::string& payload) {
    std::string version;
    if (V3Helper::getImpl()->getPayloadValue(payload, "payloadVersion", version) != DREML_STATUS_OK ||
        version.empty()) {
        authzLog().e("%s:msg=unabletoRetrievePayloadVersionFromDirective, action=settingDefaultValue",
                     "payloadVersion");
        version = "1";
    }
    return version;
}

DremlStatus AuthZ::processPolicyDirective(const std::string& payload, Policy& policy) {
    const char* fn = "processPolicyDirective";
    const DremlStatus status = AuthzV3Helper::parseSetPolicyDirective(payload, policy);
    if (status != DREML_STATUS_OK) {
        countParseFailure("ParsePolicyDirectiveFromDbFailed", m_clientId);
        authzLog().e("%s:client=%s, Failed to parse stored policy, error=%d", fn, m_clientId.c_str(), status);
        return status;
    }
    if (m_isClient) return DREML_STATUS_OK;
    if (policy.groups.size() == 1) {
        const int32_t type = policy.groups.front().authzType;
        if (type == 2) {
            m_authzType = 2;
            m_tokenRequestType = ACCESS_TOKEN;
        } else if (type == 1) {
            m_authzType = 1;
        }
    } else if (policy.groups.size() > 1) {
        authzLog().e("%s:Only support one authz group will be used for now.", fn);
        m_authzType = 0;
    } else {
        authzLog().w("%s:No authz group identified in policy", fn);
        m_authzType = 0;
    }
    return DREML_STATUS_OK;
}

void AuthZ::requestToken(const Request& request) {
    const char* fn = "requestToken";
    std::weak_ptr<Handler> handler = m_handler;
    auto answer = [this, handler, request](DremlStatus status, const std::string& payload) {
        if (auto alive = handler.lock()) {
            alive->post([this, request, status, payload] { tokenHandler(request, status, payload); });
        }
    };
    DremlStatus rc;
    const char* counter;
    if (m_tokenRequestType == ACCESS_TOKEN) {
        setIsFetchingToken(true);
        rc = m_connector->registerForAccessToken(m_clientId, m_roleId, answer);
        counter = "RegAccessTokenSuccess";
    } else {
        if (m_authzType != 1) {
            authzLog().e("%s:No PogmToken request expected for non-mutual authz.", fn);
            return;
        }
        const auto policy = getPolicy();
        if (!policy) {
            authzLog().e("%s:msg=policyNotAvailable", fn);
            return;
        }
        if (policy->groups.empty()) {
            authzLog().e("%s:msg=authzGroupIsEmpty", fn);
            return;
        }
        const auto& group = policy->groups.front();
        authzLog().i("%s:msg=requestingPOGMToken,AuthzGroupId=%s", fn, group.groupId.c_str());
        setIsFetchingToken(true);
        rc = m_connector->registerForPogmToken(m_clientId, group.groupId, group.iterationCounter, answer);
        counter = "RegPOGMTokenSuccess";
    }
    if (rc != DREML_STATUS_OK) {
        authzLog().e("%s:msg=failedToRegisterForToken, clientId=%s, roleId=%s, tokenType=%d, rc=%d", fn,
                     m_clientId.c_str(), m_roleId.c_str(), m_tokenRequestType.load(), rc);
        setIsFetchingToken(false);
        if (m_tokenCallback != nullptr) authzLog().i("%s:msg=invokingAuthzTokenCallback", fn);
        callTokenCallback(nullptr, rc);
        return;
    }
    DremlMetricsHelper::recordCounter(counter, {{"ClientName", m_clientId}}, kProgram);
}

void AuthZ::tokenHandler(const Request& request, DremlStatus status, const std::string& payload) {
    const char* fn = "tokenHandler";
    setIsFetchingToken(false);
    switch (status) {
        case DREML_STATUS_EINVAL:
        case DREML_STATUS_ECOMM:
        case DREML_STATUS_ENOTCONN:
        case DREML_STATUS_EFATAL:
        case DREML_STATUS_EBADDATA:
        case DREML_STATUS_ENOTREADY:
            authzLog().e("%s:Failed to get token directive payload, error=%d", fn, status);
            if (m_tokenCallback != nullptr) authzLog().i("%s:msg=invokingAuthzTokenCallback", fn);
            callTokenCallback(nullptr, status);
            return;
        case DREML_STATUS_EREQUESTFAILURE: {
            authzLog().e("%s:Failed to get token directive payload, retrying, error=%d", fn, status);
            const bool retrying = request->evaluate([&] {
                const auto interval = request->getRetryInterval();
                authzLog().i("%s:retryIntervalMs=%lld, retryCount=%u", fn, static_cast<long long>(interval.count()),
                             static_cast<unsigned>(request->getRetryCount()));
                post([this, request] { requestToken(request); }, m_tokenRequestType, interval.count());
            });
            if (!retrying) {
                authzLog().e("%s:msg=maxRetriesAttempted", fn);
                callTokenCallback(nullptr, DREML_STATUS_EREQUESTFAILURE);
            }
            return;
        }
        default:
            break;
    }
    std::string token;
    if (processTokenDirective(payload, token) != DREML_STATUS_OK) {
        callTokenCallback(nullptr, DREML_STATUS_EBADDATA);
        return;
    }
    if (isPolicySupported() && !getPolicy()) postDelayedPolicyRequest(FETCH_POLICY, 0, false);
    authzLog().i("%s:msg=removingPendingTokenDeleteRunnables", fn);
    m_handler->removeCallbacks(TOKEN_CLEANUP);
    // On the context's clock like every other time, so that the renewal
    // and the expiry are measured on one clock.
    const TimePoint fetchTime = m_clock->now();
    const std::string version = payloadVersion(payload);
    if (!m_tokenTable) {
        authzLog().e("%s:Unable to use token database", fn);
    } else {
        const int32_t rc = storeToken(fetchTime, payload, version);
        if (rc != 0) authzLog().e("%s:msg=failedToUpdateTokenTable, error=%d", fn, rc);
    }
    callTokenCallback(token.c_str(), status);
    setToken(token);
    m_handler->removeCallbacks(m_tokenRequestType);
    AuthZToken claims;
    DremlStatus parsed;
    if (!parseToken(token, claims, parsed)) {
        authzLog().e("%s:Error while processing token, error=%d", fn, parsed);
        return;
    }
    int64_t refreshDelay = getTokenRefreshDelay(fetchTime, claims.expiresAt);
    int64_t cleanupDelay = getTokenExpiryDelay(fetchTime, claims.expiresAt);
    if (testMode()) {
        refreshDelay = cleanupDelay = kTestModeDelaySeconds;
        authzLog().i("%s:msg=inDremlTestMode, tokenRefreshDelay=%llds", fn, static_cast<long long>(refreshDelay));
    }
    authzLog().i("%s:Token received, scheduling future token refresh. clientId=%s, tokenType=%d, delay=%llds", fn,
                 m_clientId.c_str(), m_tokenRequestType.load(), static_cast<long long>(refreshDelay));
    postDelayedTokenRequest(m_tokenRequestType, refreshDelay, false);
    postDelayedTokenCleanupAndRefreshRequest(cleanupDelay);
}

DremlStatus AuthZ::processTokenDirective(const std::string& payload, std::string& token) {
    const char* fn = "processTokenDirective";
    if (m_isClient || m_authzType == 2) {
        std::string type;
        const DremlStatus status = AuthzV3Helper::parseIssueAccessTokenDirective(payload, token, type);
        if (status != DREML_STATUS_OK) {
            countParseFailure("ParseAccessTokenDirectiveFromDbFailed", m_clientId);
            authzLog().e("%s:client=%s, Failed to parse access token directive payload, error=%d", fn,
                         m_clientId.c_str(), status);
            return status;
        }
        if (token.empty()) {
            authzLog().e("%s:msg=emptyAccessToken", fn);
            return DREML_STATUS_EFATAL;
        }
        if (type == "CLIENT_SERVER_AUTHORIZATION") m_authzType = 1;
        authzLog().i("%s:authzType=%d", fn, m_authzType.load());
        return DREML_STATUS_OK;
    }
    const DremlStatus status = AuthzV3Helper::parseIssueProofOfGroupMembershipTokenDirective(payload, token);
    if (status != DREML_STATUS_OK) {
        countParseFailure("ParsePOGMTokenDirectiveFromDbFailed", m_clientId);
        authzLog().e("%s:Failed to parse POGM token directive payload, error=%d", fn, status);
        return status;
    }
    if (token.empty()) {
        authzLog().e("%s:Empty POGM token", fn);
        return DREML_STATUS_EFATAL;
    }
    return DREML_STATUS_OK;
}

int32_t AuthZ::storeToken(TimePoint fetchTime, const std::string& payload, const std::string& version) {
    std::string sealed;
    // Never stored in the clear: without the device key nothing is kept.
    if (!SecretSealer::seal(payload, sealed)) return DREML_STATUS_EFATAL;
    return m_tokenTable->addOrUpdate(fetchTime, m_clientKey, sealed, version);
}

std::string AuthZ::loadTokenPayload() {
    const std::string stored = m_tokenTable->getData(m_clientKey);
    std::string plain;
    if (stored.empty() || !SecretSealer::unseal(stored, plain)) return "";
    return plain;
}

int64_t AuthZ::getTokenRefreshDelay(TimePoint fetchTime, uint64_t expiresAt) {
    const auto lifetime = asTimePoint(expiresAt) - fetchTime;
    const auto share = std::chrono::seconds(static_cast<int64_t>(
        std::trunc(kRefreshShare * std::chrono::duration_cast<std::chrono::duration<double>>(lifetime).count())));
    return wholeSecondsUntil(fetchTime + share - m_clock->now());
}

int64_t AuthZ::getTokenExpiryDelay(TimePoint time, uint64_t expiresAt) {
    return wholeSecondsUntil(asTimePoint(expiresAt) - time);
}

int64_t AuthZ::getTimeLeft(TimePoint time, std::chrono::seconds duration) {
    return wholeSecondsUntil(time + duration - m_clock->now());
}

bool AuthZ::tokenExpired() {
    const char* fn = "tokenExpired";
    const std::string token = getToken();
    if (token.empty()) {
        authzLog().i("%s:msg=noTokenPresent", fn);
        return true;
    }
    AuthZToken claims;
    DremlStatus status;
    if (!parseToken(token, claims, status)) {
        authzLog().e("%s:msg=failedToParseAuthZToken, error=%d", fn, status);
        return true;
    }
    return asTimePoint(claims.expiresAt) < m_clock->now();
}

bool AuthZ::policyExpired() {
    const char* fn = "policyExpired";
    const auto policy = getPolicy();
    if (!policy) {
        authzLog().i("%s:msg=noPolicyPresent", fn);
        return true;
    }
    TimePoint fetchTime = m_policyTable ? m_policyTable->getFetchTime(m_clientKey) : TimePoint{};
    if (fetchTime == TimePoint{}) {
        authzLog().e("%s:msg=invalidPolicyFetchTimeFromDB, action=useFetchTimeFromMemory", fn);
        fetchTime = getPolicyFetchTime();
        if (fetchTime == TimePoint{}) {
            authzLog().i("%s:msg=policyFetchTimeFromMemoryUnavailable", fn);
            return true;
        }
    }
    return getTimeLeft(fetchTime, std::chrono::seconds(policy->refreshInterval)) < 1;
}

void AuthZ::tryLoadPolicyFromDb() {
    const char* fn = "tryLoadPolicyFromDb";
    if (!m_policyTable) {
        authzLog().e("%s:msg=policyTableUnavailable", fn);
        return;
    }
    const std::string payload = m_policyTable->getData(m_clientKey);
    if (payload.empty()) {
        authzLog().i("%s:Policy directive payload not found", fn);
        return;
    }
    auto policy = std::make_shared<Policy>();
    if (processPolicyDirective(payload, *policy) != DREML_STATUS_OK) return;
    int64_t delay = policy->refreshInterval;
    setPolicy(std::move(policy));
    if (testMode()) {
        delay = kTestModeDelaySeconds;
        authzLog().i("%s:msg=inDremlTestMode, policyfreshDelay=%llds", fn, static_cast<long long>(delay));
    }
    const TimePoint fetchTime = m_policyTable->getFetchTime(m_clientKey);
    if (fetchTime == TimePoint{}) {
        authzLog().e("%s:msg=invalidPolicyFetchTime", fn);
        return;
    }
    setPolicyFetchTime(fetchTime);
    const int64_t left = getTimeLeft(fetchTime, std::chrono::seconds(delay));
    authzLog().i("%s:Loaded policy, scheduling policy refresh in %llds", fn, static_cast<long long>(left));
    postDelayedPolicyRequest(REFRESH_POLICY, left, false);
}

void AuthZ::tryLoadTokenFromDb() {
    const char* fn = "tryLoadTokenFromDb";
    if (!m_tokenTable) {
        authzLog().e("%s:msg=tokenTableUnavailable", fn);
        return;
    }
    const std::string payload = loadTokenPayload();
    if (payload.empty()) {
        authzLog().i("%s:Token directive payload not found", fn);
        return;
    }
    std::string token;
    AuthZToken claims;
    DremlStatus status = processTokenDirective(payload, token);
    if (status != DREML_STATUS_OK || !parseToken(token, claims, status)) {
        authzLog().e("%s:Error while processing token, error=%d", fn, status);
        return;
    }
    const TimePoint fetchTime = m_tokenTable->getFetchTime(m_clientKey);
    if (fetchTime == TimePoint{}) {
        authzLog().e("%s:msg=invalidTokenFetchTime", fn);
        return;
    }
    int64_t refreshDelay = getTokenRefreshDelay(fetchTime, claims.expiresAt);
    int64_t cleanupDelay = 0;
    if (refreshDelay > 0) {
        setToken(token);
        cleanupDelay = wholeSecondsUntil(asTimePoint(claims.expiresAt) - m_clock->now());
    } else {
        // Past the share of its life at which it is renewed.
        authzLog().i("%s:msg=tokenExpired, client=%s", fn, m_clientId.c_str());
        deleteTokenRows("%s:msg=tokenTableCleanupFailed, client=%s, error=%d");
    }
    if (testMode()) {
        refreshDelay = cleanupDelay = getTimeLeft(fetchTime, std::chrono::seconds(kTestModeDelaySeconds));
        authzLog().i("%s:msg=inDremlTestMode, tokenRefreshDelay=%llds", fn,
                     static_cast<long long>(kTestModeDelaySeconds));
    }
    authzLog().i("%s:Loaded token, scheduling token refresh in %llds", fn, static_cast<long long>(refreshDelay));
    postDelayedTokenRequest(m_tokenRequestType, refreshDelay, false);
    if (cleanupDelay > 0) {
        authzLog().i("%s:msg=schedulingCleanupForCurrentToken, delay=%llds", fn, static_cast<long long>(cleanupDelay));
        postDelayedTokenCleanupAndRefreshRequest(cleanupDelay);
    }
}

}  // namespace authorization
}  // namespace dreml
}  // namespace devicefw
