// The authentication module's cloud side: when the policy and the
// certificate are asked for, the retries while no answer comes, and the
// directives that answer.
#include <algorithm>

#include "DiscoveryV3Helper.h"
#include "DremlAuthn.h"
#include "DremlDGlobals.h"
#include "dreml/JSONUtil.h"
#include "dreml/STMetric.h"

namespace devicefw {
namespace dreml {

using namespace port::dreml;

namespace {

constexpr char kNamespace[] = "Orlin.DREML.Authentication";
constexpr char kClientName[] = "DREML";
constexpr char kSource[] = "Authentication";
constexpr int64_t kRetryBaseSeconds[] = {30, 120, 300, 900, 3600, 18000, 28800};
constexpr int kLastRetryEntry = 6;
constexpr int64_t kSubmittedFloorSeconds = 20;
constexpr int64_t kCsrAfterPolicyMs = 20000;
constexpr int64_t kDailyMs = 86400000;
constexpr int kTestModeFrequency = 60;
constexpr int kInitialised = 1;
constexpr int kFailed = 2;
constexpr int32_t kPem = 0;

const DremlLogger& log() { return gAuthnLogger; }

const char* eventName(int32_t what) {
    return what == DremlAuthn::MSG_REFRESH_POLICY ? "RefreshPolicy" : "SignCertificate";
}

void count(const std::string& name, const Dimensions& dimensions) {
    DremlMetricsHelper::recordCounter(name, dimensions, kSource);
}

}  // namespace

int64_t DremlAuthn::refreshFrequency(int seconds) const {
    if (mOptions.testMode && mOptions.testMode()) {
        log().i("%s:msg=inDremlTestMode, refreshCertInSeconds=%d", "refreshFrequency", kTestModeFrequency);
        return kTestModeFrequency;
    }
    return seconds;
}

int64_t DremlAuthn::policyDelay() {
    const auto policy = getPolicy();
    const int64_t fetched = policy ? mAuthnDb->getPolicyFetchTime() : 0;
    if (fetched == 0) return 0;
    return std::max<int64_t>(0, fetched + refreshFrequency(policy->policyRefreshFrequencyInSeconds) -
                                    mOptions.wallClock());
}

void DremlAuthn::scheduleRefreshPolicyAndSignCertificate() {
    const char* fn = "scheduleRefreshPolicyAndSignCertificate";
    {
        std::lock_guard<std::mutex> lock(mClientsLock);
        if (!mClientsExist) {
            log().i("%s:msg=noClientsExist, action=notSchedulingPolicyAndCertFetch", fn);
            return;
        }
    }
    mFetchStartTime = std::chrono::steady_clock::now().time_since_epoch();
    log().d("%s:scheduleRefreshPolicyAndSignCertificate()", fn);
    const int64_t delay = policyDelay();
    scheduleMessage(MSG_REFRESH_POLICY, task(&DremlAuthn::scheduleRefreshPolicy), delay);
    if (delay > 0) {
        postScheduleNextCsr();
        return;
    }
    // The certificate after the fresh policy has had time to arrive.
    post([](DremlAuthn& self) { self.postScheduleNextCsr(); }, kNextCsrRunnable, kCsrAfterPolicyMs);
}

void DremlAuthn::postSchedulePolicyRefresh() {
    post([](DremlAuthn& self) {
        const int64_t delay = self.policyDelay();
        log().d("%s:msg=schedulingPolicyRefresh, delay=%lld", "postSchedulePolicyRefresh",
                static_cast<long long>(delay));
        self.scheduleMessage(MSG_REFRESH_POLICY, self.task(&DremlAuthn::scheduleRefreshPolicy), delay);
    });
}

void DremlAuthn::postScheduleNextCsr() {
    // Supersedes a delayed one still waiting for the policy: two would
    // make two key pairs for one certificate.
    mHandler->removeCallbacks(kNextCsrRunnable);
    post([](DremlAuthn& self) { self.scheduleNextCsr(); });
}

void DremlAuthn::scheduleNextCsr() {
    const char* fn = "scheduleNextCsr";
    const auto policy = getPolicy();
    if (!policy) {
        mHandler->removeMessages(MSG_SIGN_CERTIFICATE);
        if (!mHandler->hasMessages(MSG_REFRESH_POLICY)) postSchedulePolicyRefresh();
        return;
    }
    const int64_t fetched = mCertificateManager->getCertificateFetchTime(kPem);
    const int64_t expiry = mCertificateManager->getCertificateExpiryTime(kPem);
    const int64_t now = mOptions.wallClock();
    int64_t delay = 0;
    if (fetched != 0) {
        const int64_t next = fetched + refreshFrequency(policy->certRefreshFrequencyInSeconds);
        if (expiry == 0) {
            log().w("%s:msg=certExpiryNotAvailable, action=usePolicyRefreshFrequencyInSeconds", fn);
            delay = std::max<int64_t>(0, next - now);
        } else if (now >= expiry) {
            delay = 0;
        } else if (next < expiry) {
            delay = std::max<int64_t>(0, next - now);
        } else {
            delay = expiry - now;
        }
    }
    log().i("%s:msg=schedulingNextCSR, delay=%lld", fn, static_cast<long long>(delay));
    scheduleMessage(MSG_SIGN_CERTIFICATE, task(&DremlAuthn::scheduleSignCertificate), delay);
}

orlincomm::OrlinEvent DremlAuthn::makeEvent(const std::string& name, const std::string& payload,
                                            const std::string& token) const {
    return orlincomm::OrlinEvent(kNamespace, name, payload, "/v20160207/events", false, "1", mOptions.endpointId(),
                                 token, kClientName);
}

bool DremlAuthn::scheduleRefreshPolicy(const std::shared_ptr<AuthnTask>& work) {
    std::string token;
    rapidjson::Document document;
    const DremlStatus status = AuthnV3Helper::createRefreshPolicyPayload(kClientName, token, document);
    const std::string payload = status == DREML_STATUS_OK ? JSONUtil::getStringForJSON(document) : "";
    if (payload.empty()) {
        log().e("%s:msg=failedToCreateRefreshPayload, error=%d", "scheduleRefreshPolicy", status);
        count("FailedToSendRefreshPolicyEvent", {{"ClientName", kClientName},
                                                 {"Retry", std::to_string(work->attempt)},
                                                 {"FailureCause", "FailedToCreateEventPayload"}});
        setState(kFailed);
        return false;
    }
    sendEventWithTimeoutRetry(work, makeEvent("RefreshPolicy", payload, token), MSG_REFRESH_POLICY);
    return true;
}

bool DremlAuthn::scheduleSignCertificate(const std::shared_ptr<AuthnTask>& work) {
    const char* fn = "scheduleSignCertificate";
    log().i("%s:signCertificate", fn);
    const auto policy = getPolicy();
    if (!policy) {
        log().d("%s:msg=policyNotAvailable", fn);
        mHandler->removeMessages(MSG_SIGN_CERTIFICATE);
        if (!mHandler->hasMessages(MSG_REFRESH_POLICY)) postSchedulePolicyRefresh();
        return true;
    }
    const Dimensions dimensions{{"ClientName", kClientName},
                                {"Retry", std::to_string(work->attempt)},
                                {"FailureCause", "FailedToCreateEventPayload"}};
    std::string csr;
    const int generated =
        policy->subjectNames.empty()
            ? 1
            : mCertificateManager->generateCsrRequest(policy->subjectNames.front(), policy->keyAlgorithm, kPem,
                                                      policy->keySize, csr);
    if (generated != 0) {
        log().e("%s:msg=generateCsrFailed,error=%d", fn, generated);
        count("FailedToSendSignCertificateEvent", dimensions);
        setState(kFailed);
        return true;
    }
    std::string token;
    rapidjson::Document document;
    const DremlStatus status = AuthnV3Helper::createSignCertificatePayload(kClientName, token, "PEM", csr, document);
    const std::string payload = status == DREML_STATUS_OK ? JSONUtil::getStringForJSON(document) : "";
    if (payload.empty()) {
        log().e("%s:msg=failedToCreateSignCertificatePayload, error=%d", fn, status);
        count("FailedToSendSignCertificateEvent", dimensions);
        setState(kFailed);
        return true;
    }
    sendEventWithTimeoutRetry(work, makeEvent("SignCertificate", payload, token), MSG_SIGN_CERTIFICATE);
    return true;
}

void DremlAuthn::sendEventWithTimeoutRetry(const std::shared_ptr<AuthnTask>& work, const orlincomm::OrlinEvent& event,
                                           int32_t what) {
    const char* fn = "sendEventWithTimeoutRetry";
    std::weak_ptr<DremlAuthn> weak = weak_from_this();
    const bool submitted = mOrlinComm.sendEvent(event, [weak, work, event, what](orlincomm::OrlinEventResult result) {
        if (auto self = weak.lock()) self->onSendEventResult(work, event, what, result);
    });
    const int64_t base = kRetryBaseSeconds[std::min(work->attempt, kLastRetryEntry)];
    const int64_t jitter = std::uniform_int_distribution<int>(0, 99)(mRandomEngine);
    int64_t delay = base + base * jitter / 1000;
    const std::string name = eventName(what);
    if (submitted) {
        delay = std::max(delay, kSubmittedFloorSeconds);
        auto copy = std::make_shared<orlincomm::OrlinEvent>(event);
        if (what == MSG_REFRESH_POLICY) {
            mPendingRefreshPolicyEvent = copy;
        } else {
            mPendingSignCertificateEvent = copy;
            mSignCertSentTime = std::chrono::steady_clock::now().time_since_epoch();
        }
    } else {
        log().e("%s:msg=failedToSendEvent, what=%d, submitted=%d", fn, what, 0);
        count("FailedToSend" + name + "Event", {{"ClientName", kClientName},
                                                {"Retry", std::to_string(work->attempt)},
                                                {"FailureCause", "FailedToSubmitEvent"}});
    }
    if (work->attempt > 0) {
        count(name + "EventTimeout", {{"ClientName", kClientName}, {"Retry", std::to_string(work->attempt - 1)}});
        ++work->attempt;
    } else {
        work->attempt = 1;
    }
    const std::string text = "what=" + std::to_string(what) + ", attempt=" + std::to_string(work->attempt) +
                             ", delay=" + std::to_string(delay) + "s";
    log().i("%s:%s", fn, text.c_str());
    scheduleMessage(what, work, delay);
}

// On the bridge's thread.
void DremlAuthn::onSendEventResult(const std::shared_ptr<AuthnTask>& work, const orlincomm::OrlinEvent& event,
                                   int32_t what, const orlincomm::OrlinEventResult& result) {
    Dimensions dimensions{{"ClientName", kClientName}, {"Retry", std::to_string(work->attempt)}};
    const std::string name = eventName(what);
    if (OrlinCommUtils::toDremlStatus(result) == DREML_STATUS_OK) {
        count(name + "EventSuccess", dimensions);
        return;
    }
    log().e("%s:FailedToSendEvent,what=%d, error=%d, retryable=%d", "onSendEventResult", what, result.resultCode,
            result.retryable);
    const std::string cause = OrlinCommUtils::resultCodeName(result.resultCode);
    if (what == MSG_REFRESH_POLICY) {
        std::lock_guard<std::mutex> lock(mFailureCountsLock);
        ++mRefreshPolicyFailureCounts[cause];
    } else {
        dimensions["FailureCause"] = cause;
        count("SignCertificateEventFailed", dimensions);
    }
    if (!result.retryable) mHandler->removeMessages(what);
}

void DremlAuthn::flushDailyMetrics() {
    mHandler->removeCallbacks(kDailyMetricsRunnable);
    std::unordered_map<std::string, int> counts;
    {
        std::lock_guard<std::mutex> lock(mFailureCountsLock);
        counts.swap(mRefreshPolicyFailureCounts);
    }
    for (const auto& entry : counts) {
        DremlMetricsHelper::recordCounter("RefreshPolicyEventFailed", entry.second,
                                          {{"ClientName", kClientName}, {"FailureCause", entry.first}}, kSource);
    }
    post([](DremlAuthn& self) { self.flushDailyMetrics(); }, kDailyMetricsRunnable, kDailyMs);
}

void DremlAuthn::handleOrlinConnected() {
    if (!isEndpointRegistered()) {
        scheduleMessage(MSG_REGISTER_ENDPOINT, task(&DremlAuthn::registerAuthnEndpoint), 0);
    }
    if (mHandler->hasMessages(MSG_REFRESH_POLICY)) {
        mHandler->removeMessages(MSG_REFRESH_POLICY);
        postSchedulePolicyRefresh();
    }
    if (mHandler->hasMessages(MSG_SIGN_CERTIFICATE)) {
        mHandler->removeMessages(MSG_SIGN_CERTIFICATE);
        postScheduleNextCsr();
    }
}

// On the bridge's thread: the directive is handled on the module's.
void DremlAuthn::routeDirective(const orlincomm::OrlinDirective& directive) {
    using Handled = void (DremlAuthn::*)(const orlincomm::OrlinDirective&);
    static const std::map<std::string, Handled> routes{
        {std::string(kNamespace) + "SetCertificate", &DremlAuthn::certificateHandlerCb},
        {std::string(kNamespace) + "SetPolicy", &DremlAuthn::policyHandlerCb},
        {"OrlinErrorResponse", &DremlAuthn::errorResponseHandlerCb},
    };
    const auto route = routes.find(directive.nameSpace + directive.name);
    if (route == routes.end()) {
        log().e("%s:Unsupported directive, ns=%s, n=%s", "operator()", directive.nameSpace.c_str(),
                directive.name.c_str());
        return;
    }
    const Handled handled = route->second;
    post([handled, directive](DremlAuthn& self) { (self.*handled)(directive); });
}

void DremlAuthn::logDirective(const char* fn, const orlincomm::OrlinDirective& directive) {
    // A signed certificate is public; a policy carries no secret either.
    log().d("%s:recvdDirective: ns=%s, name=%s, keys=%s, payloadVersion=%s,\npayload=%s", fn,
            directive.nameSpace.c_str(), directive.name.c_str(), directive.keys.c_str(),
            directive.payloadVersion.c_str(), directive.payload.c_str());
}

bool DremlAuthn::isPolicyValid(const AuthNPolicy& policy) {
    const auto stored = getPolicy();
    if (stored && (policy.versionCounter1 < stored->versionCounter1 ||
                   policy.versionCounter2 < stored->versionCounter2)) {
        log().e("%s:msg=invalidPolicy", "isPolicyValid");
        return false;
    }
    return true;
}

bool DremlAuthn::isLocalDeviceIdChanged(const AuthNPolicy& policy) {
    const auto stored = getPolicy();
    if (!stored || stored->localDeviceId == policy.localDeviceId) return false;
    log().w("%s:msg=localDeviceIdChanged", "isLocalDeviceIdChanged");
    return true;
}

void DremlAuthn::policyHandlerCb(const orlincomm::OrlinDirective& directive) {
    const char* fn = "policyHandlerCb";
    logDirective(fn, directive);
    auto policy = std::make_shared<AuthNPolicy>();
    const DremlStatus status = AuthnV3Helper::parseSetPolicyDirective(directive.payload, *policy);
    bool usable = status == DREML_STATUS_OK;
    if (!usable) {
        log().e("%s:msg=failedToParseSetPolicyDirective, error=%d", fn, status);
        DremlMetricsHelper::recordCounter("FailedToParseSetPolicyDirective", kSource);
    }
    usable = usable && isPolicyValid(*policy);
    if (!usable) {
        if (!mHandler->hasMessages(MSG_REFRESH_POLICY)) postSchedulePolicyRefresh();
        return;
    }
    if (isLocalDeviceIdChanged(*policy)) {
        const int32_t deleted = mCertificateManager->deleteCertificateAndPrivateKey();
        if (deleted != 0) log().e("%s:failedToDeleteCertificate, error=%d", fn, deleted);
    }
    log().d("%s:msg=getPolicyFromDirective, policyInformation=%s", fn, policy->getPolicyInformation().c_str());
    const int32_t stored = mAuthnDb->addOrUpdatePolicy(directive.payload, directive.payloadVersion);
    if (stored != 0) {
        DremlMetricsHelper::recordCounter("FailedToStorePolicy", kSource);
        log().e("%s:msg=failedToStorePolicyInDB error=%d", fn, stored);
        return;
    }
    if (auto listener = mPolicyListener.lock()) listener->onPolicyUpdate(policy);
    if (policy->authnEnablement == DREML_AUTHN_DISABLED) {
        log().w("%s:msg=authnDisabled", fn);
        const int32_t deleted = mCertificateManager->deleteCertificateAndPrivateKey();
        if (deleted != 0) log().e("%s:failedToDeleteCertificate, error=%d", fn, deleted);
        postSchedulePolicyRefresh();
        setState(kInitialised);
        return;
    }
    log().d("%s:msg=authnEnabled", fn);
    if (mCertificateManager->getCertificate(kPem).empty() && mCertificateManager->getCertAsTZAlias(kPem).empty()) {
        setState(0);
    }
    postSchedulePolicyRefresh();
    postScheduleNextCsr();
}

void DremlAuthn::certificateHandlerCb(const orlincomm::OrlinDirective& directive) {
    const char* fn = "certificateHandlerCb";
    logDirective(fn, directive);
    const int32_t saved = mCertificateManager->saveCertificate(directive.payload, directive.payloadVersion);
    if (saved != 0) {
        log().e("%s:failedToSaveCertificate, error=%d", fn, saved);
        return;
    }
    DremlMetricsHelper::recordTime("TimeToSetCertificate", static_cast<MetricTime>(elapsedMs(mSignCertSentTime)),
                                   kSource);
    postScheduleNextCsr();
    if (!mInitMetricsRecorded) {
        const Dimensions dimensions{{"CertificateSource", "Cloud"}};
        mInitTimeMs += elapsedMs(mInitStartTime);
        DremlMetricsHelper::recordTime("TimeToInitAuthnD", static_cast<MetricTime>(mInitTimeMs), dimensions, kSource);
        DremlMetricsHelper::recordTime("TimeToFetchPolicyAndCert", static_cast<MetricTime>(elapsedMs(mFetchStartTime)),
                                       kSource);
        DremlMetricsHelper::recordCounter("AuthNDInitSuccess", dimensions, kSource);
        mInitMetricsRecorded = true;
    }
    setState(kInitialised);
}

void DremlAuthn::errorResponseHandlerCb(const orlincomm::OrlinDirective& directive) {
    const char* fn = "errorResponseHandlerCb";
    logDirective(fn, directive);
    std::string token, type, message, endpointId;
    const DremlStatus status =
        mOptions.v3Helper->parseErrorResponse(directive.payload, token, type, message, endpointId);
    if (status != DREML_STATUS_OK) {
        log().e("%s:msg=failedToParseErrorResponseDirective, error=%d", fn, status);
        return;
    }
    const std::string ours = mOptions.endpointId();
    if (endpointId != ours) {
        log().e("%s:msg=errorResponseDirectiveNotForThisEndpointID, endpointId=%s, directiveEndpointId=%s", fn,
                ours.c_str(), endpointId.c_str());
        return;
    }
    log().e("%s:msg=receivedErrorResponse, endpointID=%s, eventCorrelationToken=%s errType=%s, errMessage=%s", fn,
            endpointId.c_str(), token.c_str(), type.c_str(), message.c_str());
    if (type == "BAD_REQUEST") {
        if (mPendingSignCertificateEvent && mPendingSignCertificateEvent->eventCorrelationToken == token) {
            mHandler->removeMessages(MSG_SIGN_CERTIFICATE);
        } else if (mPendingRefreshPolicyEvent && mPendingRefreshPolicyEvent->eventCorrelationToken == token) {
            mHandler->removeMessages(MSG_REFRESH_POLICY);
        }
        return;
    }
    if (type != "INTERNAL_ERROR") log().i("%s:msg=unknownErrorType, action=IgnoreErrorResponseDirective", fn);
}

}  // namespace dreml
}  // namespace devicefw
