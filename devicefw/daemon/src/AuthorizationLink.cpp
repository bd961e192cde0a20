// The authorization module's link to the cloud: the bridge's
// initialisation and resets, the endpoint with its directive routes, and
// the directives that answer pending requests.
#include "AuthorizationManager.h"
#include "DiscoveryV3Helper.h"
#include "DremlDGlobals.h"
#include "dreml/JSONUtil.h"
#include "dreml/STMetric.h"
#include "port/dreml/AuthzV3Helper.h"
#include "port/dreml/V3Helper.h"

namespace devicefw {
namespace dreml {

using namespace port::dreml;
using port::dreml::authorization::AuthzV3Helper;

namespace {

constexpr char kDaemonName[] = "com.corvane.dreml";
constexpr std::chrono::seconds kBridgeInitTimeout{60};
constexpr char kModuleName[] = "DremlAuthzModule";
constexpr int64_t kRetryMs = 30000;
constexpr char kAuthorization[] = "Orlin.DREML.Authorization";
constexpr char kClientNamespace[] = "Orlin.DREML.Authorization.Client";
constexpr char kServerNamespace[] = "Orlin.DREML.Authorization.ResourceServer";

const DremlLogger& log() { return gAuthzMgrLogger; }

}  // namespace

void AuthorizationManager::orlinCommInit() {
    const char* fn = "orlinCommInit";
    log().d("%s:msg=initOrlinComm", fn);
    if (mBridgeInitialised) {
        log().i("%s:msg=alreadyInitialized", fn);
        return;
    }
    mHandler->removeCallbacks(kBridgeInitRunnable);
    if (!mOrlinComm.initialize(kDaemonName, kBridgeInitTimeout)) {
        log().e("%s:msg=orlinCommInitFailed, action=schedulingRetry", fn);
        post([](AuthorizationManager& self) { self.orlinCommInit(); }, kBridgeInitRunnable, kRetryMs);
        return;
    }
    std::weak_ptr<AuthorizationManager> weak = weak_from_this();
    mOrlinComm.registerResetHandler(kModuleName, [weak] {
        if (auto self = weak.lock()) self->post([](AuthorizationManager& module) { module.orlinCommResetHandler(); });
    });
    mOrlinComm.registerForOrlinConnectivity([weak](bool connected) {
        if (auto self = weak.lock()) {
            self->post([connected](AuthorizationManager& module) { module.onOrlinConnectivityChange(connected); });
        }
    });
    log().i("%s:msg=orlinCommInitSuccess, schedulingEndpointRegistrationRunnable", fn);
    mBridgeInitialised = true;
    post([](AuthorizationManager& self) { self.registerEndpoint(); }, kRegistrationRunnable);
}

void AuthorizationManager::orlinCommResetHandler() {
    const char* fn = "orlinCommResetHandler";
    log().i("%s:msg=OrlinCommReset, action=schedulingReinitialize", fn);
    mBridgeInitialised = false;
    mEndpointRegistered = false;
    // Taken out first: a client's callback may send a new request.
    auto pending = std::move(mPendingRequests);
    mPendingRequests.clear();
    for (auto& entry : pending) {
        log().i("%s:Sending DREML_STATUS_EREQUESTFAILURE, event %s", fn, entry.first.c_str());
        entry.second.callback(DREML_STATUS_EREQUESTFAILURE, "");
    }
    post([](AuthorizationManager& self) { self.orlinCommInit(); }, kBridgeInitRunnable, kRetryMs);
}

void AuthorizationManager::onOrlinConnectivityChange(bool connected) {
    log().i("%s:connected=%s", "onOrlinConnectivityChange", connected ? "true" : "false");
    if (!connected || mEndpointRegistered) return;
    mHandler->removeCallbacks(kRegistrationRunnable);
    post([](AuthorizationManager& self) { self.registerEndpoint(); }, kRegistrationRunnable);
}

void AuthorizationManager::registerEndpoint() {
    const char* fn = "registerEndpoint";
    if (mEndpointRegistered) {
        log().i("%s:msg=endpointAlreadyRegistered", fn);
        return;
    }
    mHandler->removeCallbacks(kRegistrationRunnable);
    log().d("%s:msg=registeringEndpoint", fn);
    const auto& helper = mV3Helper;
    rapidjson::Document capability;
    DremlStatus status = helper->createDefaultCapability(capability);
    if (status != DREML_STATUS_OK) {
        log().e("%s:msg=endptRegFailure. reason=failedToCreateDefaultCap, error=%d", fn, status);
        return;
    }
    const auto config = OrlinCommUtils::createCapabilityConfig(capability, status);
    if (status != DREML_STATUS_OK || !config) {
        log().e("%s:msg=endptRegFailure, reason=failedToCreateCapabilityConfig, error=%d", fn, status);
        return;
    }
    const orlincomm::EndpointConfig endpoint(mEndpointId, {*config});
    const struct {
        const char* nameSpace;
        const char* name;
        DirectiveHandler handler;
    } routes[] = {
        {kServerNamespace, "SetPolicy", &AuthorizationManager::policyHandler},
        {kClientNamespace, "SetPolicy", &AuthorizationManager::policyHandler},
        {kClientNamespace, "IssueAccessToken", &AuthorizationManager::accessTokenHandler},
        {kServerNamespace, "IssueProofOfGroupMembershipToken", &AuthorizationManager::pogmTokenHandler},
        {kAuthorization, "RefreshAuthResources", &AuthorizationManager::notifyRefreshAuthResources},
    };
    std::vector<orlincomm::DirectiveConfig> directives;
    mRoutes.clear();
    for (const auto& route : routes) {
        directives.emplace_back(route.nameSpace, route.name, mEndpointId);
        mRoutes[std::string(route.nameSpace) + route.name] = route.handler;
    }
    rapidjson::Document discovery;
    status = helper->createDiscoveryPayload("Authz_", "", discovery);
    if (status != DREML_STATUS_OK) {
        log().e("%s:msg=failedToCreateDiscPayload, error=%d", fn, status);
        return;
    }
    helper->addCapability(discovery, capability, "Orlin.EndpointHealth");
    const std::string payload = JSONUtil::getStringForJSON(discovery);
    if (payload.empty()) {
        log().e("%s:msg=failedToCreateProDiscPayloadStr", fn);
        return;
    }
    log().i("%s:msg=attemptingEndpointRegistration", fn);
    const orlincomm::OrlinEvent event("Orlin.Discovery", "AddOrUpdateReport", payload, "/v20160207/events", false,
                                      "payloadVersion", mEndpointId, "", "");
    std::weak_ptr<AuthorizationManager> weak = weak_from_this();
    auto onRegistered = [weak](orlincomm::OrlinEventResult result, std::string id) {
        if (auto self = weak.lock()) {
            self->post([result, id](AuthorizationManager& module) { module.onEndpointRegistration(result, id); });
        }
    };
    auto onDirective = [weak](orlincomm::OrlinDirective directive) {
        if (auto self = weak.lock()) self->routeDirective(directive);
    };
    if (!mOrlinComm.registerEndpoint(event, endpoint, directives, onRegistered, onDirective)) {
        log().e("%s:msg=failedToRegisterEndpoint, action=schedulingRegisterRetry", fn);
        post([](AuthorizationManager& self) { self.registerEndpoint(); }, kRegistrationRunnable, kRetryMs);
    }
}

void AuthorizationManager::onEndpointRegistration(const orlincomm::OrlinEventResult& result,
                                                  const std::string& endpointId) {
    const char* fn = "onEndpointRegistration";
    const std::string shown = log().obfuscateEndptId(endpointId);
    log().i("%s:msg=recvdEndpointRegistrationCallback, result=%d, endpointId=%s", fn, result.resultCode,
            shown.c_str());
    if (OrlinCommUtils::toDremlStatus(result) == DREML_STATUS_OK) {
        mEndpointRegistered = true;
        return;
    }
    log().e("%s:msg=FailedToRegisterEndpoint, result=%d, endpointId=%s", fn, result.resultCode, shown.c_str());
    post([](AuthorizationManager& self) { self.registerEndpoint(); }, kRegistrationRunnable, kRetryMs);
}

// On the bridge's thread; the route map belongs to the module's thread, so
// the lookup runs there with the handler.
void AuthorizationManager::routeDirective(const orlincomm::OrlinDirective& directive) {
    post([directive](AuthorizationManager& self) {
        const auto route = self.mRoutes.find(directive.nameSpace + directive.name);
        if (route == self.mRoutes.end()) {
            log().e("%s:Unsupported directive, ns=%s, n=%s", "routeDirective", directive.nameSpace.c_str(),
                    directive.name.c_str());
            return;
        }
        (self.*(route->second))(directive);
    });
}

void AuthorizationManager::logDirective(const char* fn, const orlincomm::OrlinDirective& directive) {
    // A token directive's payload is a secret.
    const bool secret = directive.name == "IssueAccessToken" || directive.name == "IssueProofOfGroupMembershipToken";
    log().d("%s:recvdDirective: ns=%s, name=%s, keys=%s, payloadVersion=%s,\npayload=%s,\neventCorrelationToken=%s", fn,
            directive.nameSpace.c_str(), directive.name.c_str(), directive.keys.c_str(),
            directive.payloadVersion.c_str(), secret ? "" : directive.payload.c_str(),
            directive.eventCorrelationToken.c_str());
}

void AuthorizationManager::policyHandler(const orlincomm::OrlinDirective& directive) {
    const char* fn = "policyHandler";
    logDirective(fn, directive);
    port::dreml::authorization::AuthZPolicy policy;
    const DremlStatus status = AuthzV3Helper::parseSetPolicyDirective(directive.payload, policy);
    if (status != DREML_STATUS_OK) log().e("failedToParseDirective, error=%d", status);
    deliverResponse(fn, directive.eventCorrelationToken, directive.payload, directive.name, status);
}

void AuthorizationManager::accessTokenHandler(const orlincomm::OrlinDirective& directive) {
    const char* fn = "accessTokenHandler";
    logDirective(fn, directive);
    std::string token;
    std::string type;
    const DremlStatus status = AuthzV3Helper::parseIssueAccessTokenDirective(directive.payload, token, type);
    if (status != DREML_STATUS_OK) log().e("failedToParseDirective, error=%d", status);
    deliverResponse(fn, directive.eventCorrelationToken, directive.payload, directive.name, status);
}

void AuthorizationManager::pogmTokenHandler(const orlincomm::OrlinDirective& directive) {
    const char* fn = "pogmTokenHandler";
    logDirective(fn, directive);
    std::string token;
    const DremlStatus status = AuthzV3Helper::parseIssueProofOfGroupMembershipTokenDirective(directive.payload, token);
    if (status != DREML_STATUS_OK) log().e("failedToParseDirective, error=%d", status);
    deliverResponse(fn, directive.eventCorrelationToken, directive.payload, directive.name, status);
}

DremlAuthzD::DremlAuthzD()
        : DremlAuthzD(AuthorizationManager::defaultOptions(), [](std::shared_ptr<AuthorizationManager> manager) {
              return port::dreml::authorization::ServiceHost::getInstance()->start(std::move(manager));
          }) {}

DremlAuthzD::DremlAuthzD(AuthorizationManager::Options options, HostStart start)
        : mOptions(std::move(options)), mStart(std::move(start)) {}

DremlAuthzD::~DremlAuthzD() {
    gAuthzDLogger.i("%s:", "~DremlAuthzD");
}

DremlStatus DremlAuthzD::run() {
    const char* fn = "run";
    gAuthzDLogger.i("%s:", fn);
    if (mOptions.orlinComm == nullptr) {
        gAuthzDLogger.e("%s:Failed to create AuthorizationManager", fn);
        DremlMetricsHelper::recordCounter("FailedInAuthZDInitialization", "Authorization");
        return DREML_STATUS_EFATAL;
    }
    mManager = std::make_shared<AuthorizationManager>(mOptions);
    mManager->initialize();
    const DremlStatus status = mStart(mManager);
    if (status != DREML_STATUS_OK) {
        DremlMetricsHelper::recordCounter("FailedInAuthZDInitialization", "Authorization");
        gAuthzDLogger.e("%s:Failed to start authz connector, error=%d", fn, status);
        return status;
    }
    DremlMetricsHelper::recordCounter("SucceededInAuthZDInitialization", "Authorization");
    return DREML_STATUS_OK;
}

}  // namespace dreml
}  // namespace devicefw
