// The authorization module's requests: each client request becomes an
// event, pending until its directive, a failed delivery, 8 s without an
// answer, a bridge reset or the client's deregistration.
#include "AuthorizationManager.h"

#include "DiscoveryV3Helper.h"
#include "DremlDGlobals.h"
#include "dreml/JSONUtil.h"
#include "dreml/STMetric.h"
#include "port/dreml/AuthzV3Helper.h"

namespace devicefw {
namespace dreml {

using namespace port::dreml;
using port::dreml::authorization::AuthzV3Helper;

namespace {

constexpr int64_t kResponseTimeoutMs = 8000;
constexpr char kProgram[] = "Authorization";
constexpr char kClientNamespace[] = "Orlin.DREML.Authorization.Client";
constexpr char kServerNamespace[] = "Orlin.DREML.Authorization.ResourceServer";
constexpr char kAccessToken[] = "RequestAccessToken";
constexpr char kRefreshPolicy[] = "RefreshPolicy";
constexpr char kPogmToken[] = "RequestProofOfGroupMembershipToken";

const DremlLogger& log() { return gAuthzMgrLogger; }

std::string metricPrefix(const std::string& name) {
    if (name == "RefreshPolicy" || name == "SetPolicy") return "Policy";
    if (name == "RequestAccessToken" || name == "IssueAccessToken") return "AccessToken";
    if (name == "RequestProofOfGroupMembershipToken" || name == "IssueProofOfGroupMembershipToken") {
        return "POGMToken";
    }
    return "";
}

void count(const std::string& name, const Dimensions& dimensions) {
    DremlMetricsHelper::recordCounter(name, dimensions, kProgram);
}

}  // namespace

AuthorizationManager::Options AuthorizationManager::defaultOptions() {
    Options options;
    options.orlinComm = &orlincomm::OrlinComm::getImpl();
    options.endpointId = [] { return AuthzV3Helper::getEndpointId(); };
    options.v3Helper = V3Helper::getImpl();
    return options;
}

AuthorizationManager::AuthorizationManager(Options options)
        : mOrlinComm(*options.orlinComm),
          mClock(options.clock ? options.clock : std::make_shared<Looper::SteadyClock>()),
          mEndpointIdSource(std::move(options.endpointId)),
          mV3Helper(options.v3Helper ? std::move(options.v3Helper) : V3Helper::getImpl()),
          mLooper(std::make_shared<Looper>(mClock)) {
    mHandler = std::make_shared<Handler>(mLooper, [](std::unique_ptr<Message> message) {
        log().i("%s:what: %d", "handlerCb", message ? message->what : -1);
    });
}

AuthorizationManager::~AuthorizationManager() {
    log().i("%s:msg=shuttingDown", "~AuthorizationManager");
    mHandler->quitSafely();
    mLooper->quitSafely();
}

void AuthorizationManager::initialize() {
    mEndpointId = mEndpointIdSource ? mEndpointIdSource() : "";
    post([](AuthorizationManager& self) { self.orlinCommInit(); }, kBridgeInitRunnable);
}

void AuthorizationManager::post(std::function<void(AuthorizationManager&)> work, int32_t id, int64_t delayMs) {
    postForOwner<AuthorizationManager>(*mHandler, weak_from_this(), std::move(work), id, delayMs);
}

DremlStatus AuthorizationManager::init(port::dreml::authorization::InitCallback callback) {
    post([callback](AuthorizationManager& self) {
        if (self.mEndpointId.empty()) {
            log().e("Invalid EndpointId");
            if (callback) callback(DREML_STATUS_EFATAL);
            return;
        }
        self.orlinCommInit();
        if (callback) callback(DREML_STATUS_OK);
    });
    return DREML_STATUS_OK;
}

DremlStatus AuthorizationManager::registerForRefreshAuthResources(
    const std::string& clientId, port::dreml::authorization::RefreshCallback callback) {
    post([clientId, callback](AuthorizationManager& self) { self.mRefreshCallbacks[clientId] = callback; });
    return DREML_STATUS_OK;
}

DremlStatus AuthorizationManager::registerForAccessToken(const std::string& clientId, const std::string& roleId,
                                                         ResponseCallback callback) {
    post([clientId, roleId, callback](AuthorizationManager& self) {
        self.sendAccessTokenRequest(clientId, roleId, callback);
    });
    return DREML_STATUS_OK;
}

DremlStatus AuthorizationManager::registerForPolicy(const std::string& clientId, bool isClient,
                                                    ResponseCallback callback) {
    post([clientId, isClient, callback](AuthorizationManager& self) {
        self.sendPolicyRequest(clientId, isClient, callback);
    });
    return DREML_STATUS_OK;
}

DremlStatus AuthorizationManager::registerForPogmToken(const std::string& clientId, const std::string& groupId,
                                                       uint32_t iterationCounter, ResponseCallback callback) {
    post([clientId, groupId, iterationCounter, callback](AuthorizationManager& self) {
        self.sendPogmTokenRequest(clientId, groupId, iterationCounter, callback);
    });
    return DREML_STATUS_OK;
}

DremlStatus AuthorizationManager::deregisterCallbacks(const std::string& clientId) {
    post([clientId](AuthorizationManager& self) { self.deregisterPendingRequests(clientId); });
    return DREML_STATUS_OK;
}

bool AuthorizationManager::admit(const char* fn, bool inputsValid, const ResponseCallback& callback) {
    if (!inputsValid) {
        log().e("%s:badInputs", fn);
        callback(DREML_STATUS_EINVAL, "");
        return false;
    }
    const DremlStatus link = linkStatus(fn);
    if (link != DREML_STATUS_OK) {
        callback(link, "");
        return false;
    }
    return true;
}

DremlStatus AuthorizationManager::linkStatus(const char* fn) {
    if (!mBridgeInitialised) {
        log().e("%s:msg=orlinCommNotInitialized", fn);
        return DREML_STATUS_ENOTREADY;
    }
    if (mEndpointRegistered) return DREML_STATUS_OK;
    if (mOrlinComm.isOrlinConnected()) {
        log().e("%s:msg=endpointNotRegistered", fn);
        return DREML_STATUS_ENOTREADY;
    }
    log().e("%s:msg=noQVXConnection", fn);
    return DREML_STATUS_ENOTCONN;
}

void AuthorizationManager::sendAccessTokenRequest(const std::string& clientId, const std::string& roleId,
                                                  ResponseCallback callback) {
    if (!admit("sendAccessTokenRequest", !clientId.empty() && !roleId.empty(), callback)) return;
    std::string token;
    rapidjson::Document document;
    const DremlStatus status = AuthzV3Helper::createRequestAccessTokenPayload(roleId, token, document);
    sendTokenRequest(kAccessToken, kClientNamespace, "FailedToSendAccessTokenEvent", clientId, status, token, document,
                     std::move(callback));
}

void AuthorizationManager::sendPolicyRequest(const std::string& clientId, bool isClient, ResponseCallback callback) {
    if (!admit("sendPolicyRequest", !clientId.empty(), callback)) return;
    const char* nameSpace = isClient ? kClientNamespace : kServerNamespace;
    const std::string token = AuthzV3Helper::generateEventCorrelationToken();
    if (token.empty()) {
        log().e("msg=failedToCreateCorrelationTokenForReq=%s, status=%d", nameSpace, DREML_STATUS_EFATAL);
        count("FailedToSendPolicyEvent", {{"ClientName", clientId}, {"FailureCause", "FailedToCreateEventPayload"}});
        callback(DREML_STATUS_EFATAL, "");
        return;
    }
    sendRequest(kRefreshPolicy, makeEvent(nameSpace, kRefreshPolicy, "{}", token, clientId), clientId, callback,
                "FailedToSendPolicyEvent");
}

void AuthorizationManager::sendPogmTokenRequest(const std::string& clientId, const std::string& groupId,
                                                uint32_t iterationCounter, ResponseCallback callback) {
    if (!admit("sendPogmTokenRequest", !clientId.empty() && !groupId.empty(), callback)) return;
    std::string token;
    rapidjson::Document document;
    const DremlStatus status =
        AuthzV3Helper::createRequestProofOfGroupMembershipTokenPayload(groupId, iterationCounter, token, document);
    sendTokenRequest(kPogmToken, kServerNamespace, "FailedToSendPOGMTokenEvent", clientId, status, token, document,
                     std::move(callback));
}

// The event of a token request from its payload document, or the answer
// when there is none.
void AuthorizationManager::sendTokenRequest(const char* requestName, const char* nameSpace, const char* failure,
                                            const std::string& clientId, DremlStatus status, const std::string& token,
                                            const rapidjson::Document& document, ResponseCallback callback) {
    const Dimensions dimensions{{"ClientName", clientId}, {"FailureCause", "FailedToCreateEventPayload"}};
    if (status != DREML_STATUS_OK) {
        log().e("msg=failedToCreatePayloadForReq=%s, status=%d", requestName, status);
        count(failure, dimensions);
        callback(status, "");
        return;
    }
    const std::string payload = JSONUtil::getStringForJSON(document);
    if (payload.empty()) {
        log().e("failedToCreatePayloadStrFor=%s", requestName);
        count(failure, dimensions);
        callback(DREML_STATUS_EFATAL, "");
        return;
    }
    sendRequest(requestName, makeEvent(nameSpace, requestName, payload, token, clientId), clientId,
                std::move(callback), failure);
}

orlincomm::OrlinEvent AuthorizationManager::makeEvent(const std::string& nameSpace, const std::string& name,
                                                      const std::string& payload, const std::string& token,
                                                      const std::string& clientId) const {
    return orlincomm::OrlinEvent(nameSpace, name, payload, "/v20160207/events", false, "1", mEndpointId, token,
                                 clientId);
}

void AuthorizationManager::sendRequest(const std::string& requestName, const orlincomm::OrlinEvent& event,
                                       const std::string& clientId, ResponseCallback callback,
                                       const std::string& failureCounter) {
    const char* fn = "sendRequest";
    log().i("%s:sendingReq=%s, client=%s", fn, requestName.c_str(), clientId.c_str());
    std::weak_ptr<AuthorizationManager> weak = weak_from_this();
    const bool accepted = mOrlinComm.sendEvent(event, [weak, requestName, clientId, event](
                                                          orlincomm::OrlinEventResult result) {
        if (auto self = weak.lock()) {
            self->post([requestName, clientId, result, event](AuthorizationManager& module) {
                module.onOrlinEventDelivery(requestName, clientId, result, event);
            });
        }
    });
    if (!accepted) {
        log().w("failedToSendReq=%s, client=%s", requestName.c_str(), clientId.c_str());
        count(failureCounter, {{"ClientName", clientId}, {"Retry", "NONE"}, {"FailureCause", "FailedToSubmitEvent"}});
        callback(DREML_STATUS_EREQUESTFAILURE, "");
        return;
    }
    log().i("%s:successfullySentReq=%s, client=%s", fn, requestName.c_str(), clientId.c_str());
    const std::string& token = event.eventCorrelationToken;
    mClientRequests[clientId][requestName] = token;
    mPendingRequests.emplace(token, PendingRequest{std::move(callback), mClock->now()});
    post([token, name = event.name, clientId](AuthorizationManager& self) { self.onEventTimeout(token, name, clientId); },
         -1, kResponseTimeoutMs);
}

void AuthorizationManager::onOrlinEventDelivery(const std::string& requestName, const std::string& clientId,
                                                const orlincomm::OrlinEventResult& result,
                                                const orlincomm::OrlinEvent& event) {
    const char* fn = "onOrlinEventDelivery";
    log().d("Event Delivery CB, code=%d, retryable=%d", result.resultCode, result.retryable);
    const DremlStatus status = OrlinCommUtils::toDremlStatus(result);
    const std::string prefix = metricPrefix(event.name);
    if (status == DREML_STATUS_OK) {
        count(prefix + "EventSuccess", {{"ClientName", clientId}});
        return;
    }
    log().e("failedToSendEvent=%s, client=%s, error=%d, retryable=%d", requestName.c_str(), clientId.c_str(), status,
            result.retryable);
    count(prefix + "EventFailed",
          {{"ClientName", clientId}, {"FailureCause", OrlinCommUtils::resultCodeName(result.resultCode)}});
    const auto it = mPendingRequests.find(event.eventCorrelationToken);
    if (it == mPendingRequests.end()) return;
    log().e("%s:token=%s", fn, event.eventCorrelationToken.c_str());
    const ResponseCallback callback = it->second.callback;
    mPendingRequests.erase(it);
    callback(status == DREML_STATUS_ENOTCONN ? DREML_STATUS_ENOTCONN : DREML_STATUS_EREQUESTFAILURE, "");
}

void AuthorizationManager::onEventTimeout(const std::string& token, const std::string& eventName,
                                          const std::string& clientId) {
    const auto it = mPendingRequests.find(token);
    if (it == mPendingRequests.end()) return;
    count(metricPrefix(eventName) + "Timeout", {{"ClientName", clientId}});
    log().e("%s:token=%s, eventName=%s, localClientId=%s", "onEventTimeout", token.c_str(), eventName.c_str(),
            clientId.c_str());
    const ResponseCallback callback = it->second.callback;
    mPendingRequests.erase(it);
    callback(DREML_STATUS_EREQUESTFAILURE, "");
}

void AuthorizationManager::deliverResponse(const char* fn, const std::string& token, const std::string& payload,
                                           const std::string& directiveName, DremlStatus status) {
    const auto it = mPendingRequests.find(token);
    if (it == mPendingRequests.end()) {
        log().e("%s: matchingReqNotFound", fn);
        return;
    }
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(mClock->now() - it->second.sentAt);
    DremlMetricsHelper::recordTime(metricPrefix(directiveName) + "Latency", static_cast<MetricTime>(waited.count()),
                                   kProgram);
    log().i("%s: responseRecvd, sendInfoToClient", fn);
    const ResponseCallback callback = it->second.callback;
    mPendingRequests.erase(it);
    callback(status, payload);
}

void AuthorizationManager::deregisterPendingRequests(const std::string& clientId) {
    const char* fn = "deregisterPendingRequests";
    const auto client = mClientRequests.find(clientId);
    if (client != mClientRequests.end()) {
        for (const auto& request : client->second) deletePendingRequest(request.second);
        mClientRequests.erase(client);
        log().i("%s:msg=tokenAndPolicyRequestsDeregistered, client=%s", fn, clientId.c_str());
    } else {
        log().i("%s:msg=noPendingTokenOrPolicyRequestsFound, client=%s", fn, clientId.c_str());
    }
    if (mRefreshCallbacks.erase(clientId) > 0) {
        log().i("%s:msg=refreshAuthResourcesRequestDeregistered, client=%s", fn, clientId.c_str());
    }
}

void AuthorizationManager::deletePendingRequest(const std::string& token) {
    if (mPendingRequests.erase(token) == 0) {
        log().i("%s:msg=matchingRequestNotFoundToCleanUp", "deletePendingRequest");
    }
}

void AuthorizationManager::notifyRefreshAuthResources(const orlincomm::OrlinDirective& directive) {
    logDirective("notifyRefreshAuthResources", directive);
    // A copy: a callback may lead to a deregistration.
    const auto callbacks = mRefreshCallbacks;
    for (const auto& entry : callbacks) {
        log().i("msg=notifyingToRefreshAuthResources, client=%s", entry.first.c_str());
        if (entry.second) entry.second();
    }
}

}  // namespace dreml
}  // namespace devicefw
