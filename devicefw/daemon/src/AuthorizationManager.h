/* The daemon's authorization module: local clients' requests for a policy,
 * an access token or a proof-of-group-membership token become events to
 * the cloud through the bridge, and the directive answering each goes back
 * to the client that asked (checked to parse, never kept). The cloud's
 * request to refresh the authorization resources reaches every client
 * registered for it. Everything runs on the module's own looper; the
 * service host's and the bridge's threads only post there. */
#ifndef DREMLD_AUTHORIZATION_MANAGER_H
#define DREMLD_AUTHORIZATION_MANAGER_H

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include <rapidjson/document.h>

#include "DremlD.h"
#include "dreml/Handler.h"
#include "orlincomm/OrlinComm.h"
#include "port/dreml/AuthzConnectors.h"
#include "port/dreml/V3Helper.h"

namespace devicefw {
namespace dreml {

using port::dreml::DremlStatus;

class AuthorizationManager : public port::dreml::authorization::IAuthzServiceHandler,
                             public std::enable_shared_from_this<AuthorizationManager> {
public:
    using ResponseCallback = port::dreml::authorization::ResponseCallback;

    struct Options {
        orlincomm::OrlinComm* orlinComm = nullptr;  // not owned
        // The looper's clock; the looper's own when empty.
        std::shared_ptr<Looper::IClockInterface> clock;
        std::function<std::string()> endpointId;
        std::shared_ptr<port::dreml::V3Helper> v3Helper;
    };
    // The bridge, the steady clock, the device's endpoint id and the
    // process's message helper.
    static Options defaultOptions();

    explicit AuthorizationManager(Options options);
    ~AuthorizationManager() override;
    AuthorizationManager(const AuthorizationManager&) = delete;
    AuthorizationManager& operator=(const AuthorizationManager&) = delete;

    // Reads the endpoint id and posts the bridge's initialisation.
    void initialize();

    DremlStatus init(port::dreml::authorization::InitCallback callback) override;
    DremlStatus registerForRefreshAuthResources(const std::string& clientId,
                                                port::dreml::authorization::RefreshCallback callback) override;
    DremlStatus registerForAccessToken(const std::string& clientId, const std::string& roleId,
                                       ResponseCallback callback) override;
    DremlStatus registerForPolicy(const std::string& clientId, bool isClient, ResponseCallback callback) override;
    DremlStatus registerForPogmToken(const std::string& clientId, const std::string& groupId,
                                     uint32_t iterationCounter, ResponseCallback callback) override;
    DremlStatus deregisterCallbacks(const std::string& clientId) override;

    std::shared_ptr<Looper> getLooper() const { return mLooper; }

    // Runnable ids.
    static constexpr int32_t kBridgeInitRunnable = 0;
    static constexpr int32_t kRegistrationRunnable = 1;

private:
    struct PendingRequest {
        ResponseCallback callback;
        std::chrono::nanoseconds sentAt;
    };
    using DirectiveHandler = void (AuthorizationManager::*)(const orlincomm::OrlinDirective&);

    // Requests.
    void sendAccessTokenRequest(const std::string& clientId, const std::string& roleId, ResponseCallback callback);
    void sendPolicyRequest(const std::string& clientId, bool isClient, ResponseCallback callback);
    void sendPogmTokenRequest(const std::string& clientId, const std::string& groupId, uint32_t iterationCounter,
                              ResponseCallback callback);
    void sendTokenRequest(const char* requestName, const char* nameSpace, const char* failure,
                          const std::string& clientId, DremlStatus status, const std::string& token,
                          const rapidjson::Document& document, ResponseCallback callback);
    // Answers the request and gives false when it cannot go out.
    bool admit(const char* fn, bool inputsValid, const ResponseCallback& callback);
    // 0 when an event may go out, else the status to answer.
    DremlStatus linkStatus(const char* fn);
    void sendRequest(const std::string& requestName, const orlincomm::OrlinEvent& event, const std::string& clientId,
                     ResponseCallback callback, const std::string& failureCounter);
    void onOrlinEventDelivery(const std::string& requestName, const std::string& clientId,
                              const orlincomm::OrlinEventResult& result, const orlincomm::OrlinEvent& event);
    void onEventTimeout(const std::string& token, const std::string& eventName, const std::string& clientId);
    void deliverResponse(const char* fn, const std::string& token, const std::string& payload,
                         const std::string& directiveName, DremlStatus status);
    void deregisterPendingRequests(const std::string& clientId);
    void deletePendingRequest(const std::string& token);
    void notifyRefreshAuthResources(const orlincomm::OrlinDirective& directive);
    orlincomm::OrlinEvent makeEvent(const std::string& nameSpace, const std::string& name,
                                    const std::string& payload, const std::string& token,
                                    const std::string& clientId) const;

    // The cloud link.
    void orlinCommInit();
    void orlinCommResetHandler();
    void onOrlinConnectivityChange(bool connected);
    void registerEndpoint();
    void onEndpointRegistration(const orlincomm::OrlinEventResult& result, const std::string& endpointId);
    void routeDirective(const orlincomm::OrlinDirective& directive);
    void logDirective(const char* fn, const orlincomm::OrlinDirective& directive);
    void policyHandler(const orlincomm::OrlinDirective& directive);
    void accessTokenHandler(const orlincomm::OrlinDirective& directive);
    void pogmTokenHandler(const orlincomm::OrlinDirective& directive);

    // Posts to the module's looper, unless the module is gone.
    void post(std::function<void(AuthorizationManager&)> work, int32_t id = -1, int64_t delayMs = 0);

    orlincomm::OrlinComm& mOrlinComm;
    const std::shared_ptr<Looper::IClockInterface> mClock;
    const std::function<std::string()> mEndpointIdSource;
    const std::shared_ptr<port::dreml::V3Helper> mV3Helper;
    std::shared_ptr<Looper> mLooper;
    std::shared_ptr<Handler> mHandler;

    bool mBridgeInitialised = false;
    bool mEndpointRegistered = false;
    std::string mEndpointId;
    std::unordered_map<std::string, PendingRequest> mPendingRequests;
    std::unordered_map<std::string, std::unordered_map<std::string, std::string>> mClientRequests;
    std::unordered_map<std::string, port::dreml::authorization::RefreshCallback> mRefreshCallbacks;
    std::map<std::string, DirectiveHandler> mRoutes;
};

// The module object the daemon starts: builds the manager and serves the
// local clients with it.
class DremlAuthzD : public DremlModule {
public:
    using HostStart = std::function<DremlStatus(std::shared_ptr<AuthorizationManager>)>;

    DremlAuthzD();
    DremlAuthzD(AuthorizationManager::Options options, HostStart start);
    ~DremlAuthzD() override;

    int start() override { return run(); }
    DremlStatus run();
    std::shared_ptr<AuthorizationManager> manager() const { return mManager; }

private:
    AuthorizationManager::Options mOptions;
    HostStart mStart;
    std::shared_ptr<AuthorizationManager> mManager;
};

}  // namespace dreml
}  // namespace devicefw

#endif
