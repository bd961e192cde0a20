/* One authorization context of a local client: a client fetching access
 * tokens (and checking the proof-of-group-membership tokens servers show),
 * or a resource server keeping its group's policy (and fetching its own
 * proof-of-group-membership token). Every request to the daemon, every
 * answer and every scheduled refresh runs on the context's own looper;
 * validations run on the callers' threads against snapshots. */
#ifndef DEVICEFW_AUTHZ_AUTHZ_H
#define DEVICEFW_AUTHZ_AUTHZ_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "TokenValidator.h"
#include "dreml/DremlAuthorization.h"
#include "dreml/DremlStringDatabase.h"
#include "dreml/ExecutorRequest.h"
#include "dreml/Handler.h"
#include "dreml/RegistrationSource.h"
#include "port/dreml/AuthzConnectors.h"
#include "port/dreml/AuthzV3Helper.h"

namespace devicefw {
namespace dreml {
namespace authorization {

// The wall clock of a context.
class IClockInterface {
public:
    using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;
    virtual ~IClockInterface() = default;
    virtual TimePoint now() = 0;
};

class SystemClock : public IClockInterface {
public:
    TimePoint now() override;
};

// What a context uses of the world; the defaults are the platform's.
struct AuthZEnvironment {
    std::shared_ptr<port::dreml::authorization::ServiceConnector> connector;
    std::shared_ptr<IClockInterface> clock;
    // The looper's clock (monotonic); the looper's own when empty.
    std::shared_ptr<Looper::IClockInterface> looperClock;
    RegistrationSourceFactory registration;
    std::function<bool()> testMode;

    static AuthZEnvironment platform();
};

class AuthZ {
public:
    enum RequestType : int32_t {
        FETCH_POLICY = 0,
        REFRESH_POLICY = 1,
        ACCESS_TOKEN = 2,
        POGM_TOKEN = 3,
        VALIDATION_METRICS = 4,
        TOKEN_CLEANUP = 5,
    };
    using TimePoint = IClockInterface::TimePoint;
    using Policy = port::dreml::authorization::AuthZPolicy;
    using Request = std::shared_ptr<CustomizedRetryRequest>;

    static DremlStatus init(const DremlAuthZInitConfigParams& config, DremlAuthZInitCallback callback,
                            const void* userData);
    // With the given environment (tests).
    static DremlStatus init(const DremlAuthZInitConfigParams& config, DremlAuthZInitCallback callback,
                            const void* userData, AuthZEnvironment environment);
    static DremlStatus registerResetCb(DremlAuthZResetCallback callback, const void* userData);

    AuthZ(std::string clientId, std::string roleId, std::string databaseDir, bool isClient,
          AuthZEnvironment environment);
    // Waits for the daemon to drop the client's callbacks; never call it on
    // the context's own thread.
    ~AuthZ();
    AuthZ(const AuthZ&) = delete;
    AuthZ& operator=(const AuthZ&) = delete;

    DremlStatus init(DremlAuthZInitCallback callback, const void* userData);

    DremlStatus registerForToken(DremlAuthZTokenCallback callback, const void* userData, int32_t kind);
    DremlStatus validateAccessToken(const char* token, const char* identity, const char* action);
    DremlStatus validatePogmToken(const char* token, const char* identity);

    std::string getDbName() const;
    bool isDeviceRegistered();
    std::shared_ptr<const Policy> getPolicy();
    std::string getToken();
    int32_t getAuthzType() const { return m_authzType; }
    bool getIsFetchingPolicy();
    bool getIsFetchingToken();
    bool getIsFetchingFirstPolicy();
    // Read by tests.
    std::shared_ptr<Looper> getLooper() const { return m_looper; }
    TokenValidator& validator() { return *m_validator; }

    // Whole seconds, 0 once the moment has passed.
    int64_t getTokenRefreshDelay(TimePoint fetchTime, uint64_t expiresAt);
    int64_t getTokenExpiryDelay(TimePoint time, uint64_t expiresAt);
    int64_t getTimeLeft(TimePoint time, std::chrono::seconds duration);

private:
    // Context lifecycle.
    DremlStatus initializeDatabase();
    bool subscribeDeviceRegistrationState();
    void initCallback(DremlAuthZInitCallback callback, const void* userData, DremlStatus status);
    void initSuccessHandler(DremlStatus status, DremlAuthZInitCallback callback, const void* userData);
    bool createAccountSwitchManager();
    std::shared_ptr<IRegistrationSource> getAccountSwitchManager();
    std::pair<DremlStatus, bool> performCleanupIfAccountChanged();
    void deviceRegStateCb();
    void refreshAuthResourcesHandler();
    DremlStatus cleanupRunnablesAndPersistedData();
    void cleanupRunnables();
    void fetchRefreshedCredentials();
    bool databaseExists();
    void setRegistrationState(bool registered);
    void setPolicy(std::shared_ptr<const Policy> policy);
    void setToken(const std::string& token);
    // Runs on the context's thread, unless the context is going.
    bool post(Runnable runnable, int32_t token, int64_t delayMs = 0);

    // Fetching.
    void registerForToken(DremlAuthZTokenCallback callback, const void* userData);
    void postDelayedPolicyRequest(int32_t kind, int64_t delaySeconds, bool force);
    void postDelayedTokenRequest(int32_t kind, int64_t delaySeconds, bool force);
    void postDelayedTokenCleanupAndRefreshRequest(int64_t delaySeconds);
    void requestPolicy(const Request& request);
    void requestToken(const Request& request);
    void retry(const Request& request, Runnable function, int32_t token);
    void policyHandler(const Request& request, DremlStatus status, const std::string& payload);
    void tokenHandler(const Request& request, DremlStatus status, const std::string& payload);
    DremlStatus processPolicyDirective(const std::string& payload, Policy& policy);
    DremlStatus processTokenDirective(const std::string& payload, std::string& token);
    void tryLoadPolicyFromDb();
    void tryLoadTokenFromDb();
    bool tokenExpired();
    bool policyExpired();
    bool isPolicySupported() const;
    bool isPOGMTokenExpected() const;
    void setPolicyFetchTime(TimePoint fetchTime);
    TimePoint getPolicyFetchTime();
    void setIsFetchingFirstPolicy(bool value);
    void setIsFetchingPolicy(bool value);
    void setIsFetchingToken(bool value);
    void callTokenCallback(const char* token, DremlStatus status);
    std::string payloadVersion(const std::string& payload);
    // The token table's rows hold the payloads sealed.
    int32_t storeToken(TimePoint fetchTime, const std::string& payload, const std::string& version);
    std::string loadTokenPayload();
    void deleteTokenRows(const char* failureFormat);

    // Validation metrics.
    void postDelayedTokenValidationMetrics();
    std::optional<uint64_t> testModeTokenDeadline();

    bool testMode() const { return m_testMode && m_testMode(); }

    const std::string m_clientId;
    const std::string m_roleId;
    const std::string m_databaseDir;
    const bool m_isClient;
    const std::string m_clientKey;
    const std::shared_ptr<port::dreml::authorization::ServiceConnector> m_connector;
    const std::shared_ptr<IClockInterface> m_clock;
    const RegistrationSourceFactory m_registrationFactory;
    const std::function<bool()> m_testMode;

    std::shared_ptr<Looper> m_looper;
    std::shared_ptr<Handler> m_handler;

    std::atomic<int32_t> m_authzType{0};  // read by callers too
    std::atomic<int32_t> m_tokenRequestType;
    std::unique_ptr<DremlStringDatabase> m_policyTable;
    std::unique_ptr<DremlStringDatabase> m_tokenTable;
    std::unique_ptr<DremlStringDatabase> m_refreshTable;
    DremlAuthZTokenCallback m_tokenCallback = nullptr;
    const void* m_tokenUserData = nullptr;

    std::mutex m_policyLock;
    std::shared_ptr<const Policy> m_policy;
    TimePoint m_policyFetchTime{};
    std::mutex m_tokenLock;
    std::string m_token;
    std::mutex m_registrationLock;
    bool m_registered = false;
    std::mutex m_managerLock;
    std::shared_ptr<IRegistrationSource> m_accountSwitchManager;
    std::mutex m_fetchStateLock;
    bool m_fetchingFirstPolicy = false;
    bool m_fetchingPolicy = false;
    bool m_fetchingToken = false;
    std::mutex m_shutdownLock;
    std::condition_variable m_shutdownCondition;
    bool m_deregistered = false;

    std::unique_ptr<TokenValidator> m_validator;
};

}  // namespace authorization
}  // namespace dreml
}  // namespace devicefw

#endif
