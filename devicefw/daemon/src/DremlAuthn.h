/* The daemon's authentication module: its own cloud endpoint through the
 * bridge, the policy (RefreshPolicy / SetPolicy) and the signed client
 * certificate (SignCertificate / SetCertificate) fetched once a local
 * client asked, the device is registered and the endpoint is, both kept in
 * the authentication database and renewed on schedule, and the state the
 * clients are answered from. Everything runs on the authentication looper;
 * the bridge's callbacks only post there (or use the handler, which is
 * safe from any thread). */
#ifndef DREMLD_DREML_AUTHN_H
#define DREMLD_DREML_AUTHN_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <unordered_map>

#include "AuthnModule.h"
#include "DremlD.h"
#include "dreml/DremlAuthnDatabase.h"
#include "dreml/RegistrationSource.h"
#include "orlincomm/OrlinComm.h"
#include "port/dreml/V3Helper.h"

namespace devicefw {
namespace dreml {

class AuthenticationConnectorImpl;

// The work of one scheduling decision; a retry sends the same task again.
struct AuthnTask {
    using Action = std::function<bool(std::shared_ptr<AuthnTask>)>;
    explicit AuthnTask(Action work) : action(std::move(work)) {}
    int attempt = 0;
    Action action;
};

class DremlAuthn : public IAuthnModule, public std::enable_shared_from_this<DremlAuthn> {
public:
    enum What : int32_t {
        MSG_INIT_ORLIN_COMM = 0,
        MSG_REGISTER_ENDPOINT = 1,
        MSG_REFRESH_POLICY = 2,
        MSG_SIGN_CERTIFICATE = 3,
    };
    static constexpr int32_t kDailyMetricsRunnable = 0;
    static constexpr int32_t kNextCsrRunnable = 3;

    struct Options {
        std::shared_ptr<Looper> looper;
        orlincomm::OrlinComm* orlinComm = nullptr;  // not owned
        std::shared_ptr<port::dreml::V3Helper> v3Helper;
        std::function<std::string()> endpointId;
        std::function<std::shared_ptr<DremlAuthnDatabase>()> database;
        std::function<std::shared_ptr<IAuthnCertificateManager>(std::shared_ptr<DremlAuthnDatabase>,
                                                                std::shared_ptr<IAuthnCertificateListener>)>
            certificateManager;
        RegistrationSourceFactory registration;
        // Seconds since the epoch.
        std::function<int64_t()> wallClock;
        std::function<bool()> testMode;
    };
    // The authentication looper, the bridge, the device's documents, the
    // authentication database, the platform's registration and clocks.
    static Options defaultOptions();

    explicit DremlAuthn(Options options);
    ~DremlAuthn() override;
    DremlAuthn(const DremlAuthn&) = delete;
    DremlAuthn& operator=(const DremlAuthn&) = delete;

    std::shared_ptr<Handler> getHandler() override { return mHandler; }
    int32_t initialize(std::shared_ptr<IAuthnStateListener> stateListener,
                       std::shared_ptr<IAuthnPolicyListener> policyListener,
                       std::shared_ptr<IAuthnCertificateListener> certificateListener) override;
    int getState() override;
    void receivedClientRequest() override;
    std::shared_ptr<AuthNPolicy> getPolicy() override;
    std::shared_ptr<IAuthnCertificateManager> getCertificateManager() override { return mCertificateManager; }

    void setState(int state);
    void scheduleRefreshPolicyAndSignCertificate();
    void postSchedulePolicyRefresh();
    void postScheduleNextCsr();
    void scheduleMessage(int32_t what, std::shared_ptr<AuthnTask> task, int64_t delaySeconds);

private:
    // Life (bridge, endpoint, registration, local cache).
    void handlerCb(std::unique_ptr<Message> message);
    void subscribeDeviceRegistrationState();
    bool initOrlinComm(const std::shared_ptr<AuthnTask>& task);
    bool registerAuthnEndpoint(const std::shared_ptr<AuthnTask>& task);
    void onEndpointRegistration(const orlincomm::OrlinEventResult& result, const std::string& endpointId);
    void deviceRegStateCb(bool registered);
    int32_t deletePersistedData();
    void loadFromLocalCache();
    bool isDeviceRegistered();
    bool isEndpointRegistered();
    std::shared_ptr<AuthnTask> task(bool (DremlAuthn::*action)(const std::shared_ptr<AuthnTask>&));
    void post(std::function<void(DremlAuthn&)> work, int32_t id = -1, int64_t delayMs = 0);
    int64_t elapsedMs(std::chrono::nanoseconds since) const;

    // Renewal.
    int64_t policyDelay();
    void scheduleNextCsr();
    bool scheduleRefreshPolicy(const std::shared_ptr<AuthnTask>& task);
    bool scheduleSignCertificate(const std::shared_ptr<AuthnTask>& task);
    void sendEventWithTimeoutRetry(const std::shared_ptr<AuthnTask>& task, const orlincomm::OrlinEvent& event,
                                   int32_t what);
    void onSendEventResult(const std::shared_ptr<AuthnTask>& task, const orlincomm::OrlinEvent& event, int32_t what,
                           const orlincomm::OrlinEventResult& result);
    void routeDirective(const orlincomm::OrlinDirective& directive);
    void logDirective(const char* fn, const orlincomm::OrlinDirective& directive);
    void policyHandlerCb(const orlincomm::OrlinDirective& directive);
    void certificateHandlerCb(const orlincomm::OrlinDirective& directive);
    void errorResponseHandlerCb(const orlincomm::OrlinDirective& directive);
    bool isPolicyValid(const AuthNPolicy& policy);
    bool isLocalDeviceIdChanged(const AuthNPolicy& policy);
    void handleOrlinConnected();
    void flushDailyMetrics();
    orlincomm::OrlinEvent makeEvent(const std::string& name, const std::string& payload,
                                    const std::string& token) const;
    int64_t refreshFrequency(int seconds) const;

    Options mOptions;
    std::shared_ptr<Looper> mLooper;
    std::shared_ptr<Handler> mHandler;
    std::minstd_rand mRandomEngine;
    orlincomm::OrlinComm& mOrlinComm;
    std::shared_ptr<IAuthnCertificateManager> mCertificateManager;
    std::mutex mStateLock;
    int mState = 0;
    // The listeners belong to the clients' handler, which holds the module.
    std::weak_ptr<IAuthnStateListener> mStateListener;
    std::weak_ptr<IAuthnPolicyListener> mPolicyListener;
    std::shared_ptr<DremlAuthnDatabase> mAuthnDb;
    std::chrono::nanoseconds mInitStartTime{0};
    std::chrono::nanoseconds mFetchStartTime{0};
    std::chrono::nanoseconds mSignCertSentTime{0};
    bool mInitMetricsRecorded = false;
    int64_t mInitTimeMs = 0;
    std::mutex mEndpointLock;
    bool mEndpointRegistered = false;
    std::mutex mClientsLock;
    bool mClientsExist = false;
    std::shared_ptr<orlincomm::OrlinEvent> mPendingSignCertificateEvent;
    std::shared_ptr<orlincomm::OrlinEvent> mPendingRefreshPolicyEvent;
    std::shared_ptr<IRegistrationSource> mAccountSwitchManager;
    std::mutex mFailureCountsLock;
    std::unordered_map<std::string, int> mRefreshPolicyFailureCounts;
};

// The module object the daemon starts: the module, its clients' handler,
// and the authentication service host serving them.
class DremlAuthnD : public DremlModule {
public:
    using HostStart = std::function<DremlStatus(std::shared_ptr<AuthenticationConnectorImpl>)>;

    DremlAuthnD();
    DremlAuthnD(DremlAuthn::Options options, HostStart start);
    ~DremlAuthnD() override;

    int start() override { return initialize(); }
    DremlStatus initialize();
    std::shared_ptr<DremlAuthn> module() const { return mModule; }

private:
    DremlAuthn::Options mOptions;
    HostStart mStart;
    std::shared_ptr<DremlAuthn> mModule;
    bool mRunning = false;
};

}  // namespace dreml
}  // namespace devicefw

#endif
