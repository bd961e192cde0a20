// The context's life: start-up (tables, registration, the daemon), account
// and registration changes, the cloud's refresh of the resources, and
// shut-down.
#include "AuthZ.h"

#include <algorithm>
#include <cctype>
#include <thread>

#include "AuthZLog.h"
#include "dreml/DeviceInfo.h"
#include "dreml/STMetric.h"

namespace devicefw {
namespace dreml {
namespace authorization {

using namespace port::dreml;

namespace {

constexpr char kManagerPrefix[] = "DremlAuthZClient";

std::string replaced(std::string text, char from, char to) {
    std::replace(text.begin(), text.end(), from, to);
    return text;
}

// The account-switch library names its records by plain file names: a
// slash becomes a dot as in the database's name, anything else outside
// letters, digits, dots, dashes and underscores an underscore.
std::string managerName(const std::string& clientId) {
    std::string name = kManagerPrefix + replaced(clientId, '/', '.');
    for (char& c : name) {
        const bool plain = std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
        if (!plain) c = '_';
    }
    return name;
}

}  // namespace

IClockInterface::TimePoint SystemClock::now() {
    return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

AuthZEnvironment AuthZEnvironment::platform() {
    AuthZEnvironment environment;
    environment.connector = port::dreml::authorization::ServiceConnector::getInstance();
    environment.clock = std::make_shared<SystemClock>();
    environment.registration = platformRegistrationSource();
    environment.testMode = [] { return DeviceInfo::getImpl()->isDremlTestMode(); };
    return environment;
}

AuthZ::AuthZ(std::string clientId, std::string roleId, std::string databaseDir, bool isClient,
             AuthZEnvironment environment)
        : m_clientId(std::move(clientId)),
          m_roleId(std::move(roleId)),
          m_databaseDir(std::move(databaseDir)),
          m_isClient(isClient),
          m_clientKey(m_clientId + "-" + m_roleId),
          m_connector(std::move(environment.connector)),
          m_clock(std::move(environment.clock)),
          m_registrationFactory(std::move(environment.registration)),
          m_testMode(std::move(environment.testMode)),
          m_looper(environment.looperClock ? std::make_shared<Looper>(environment.looperClock)
                                           : std::make_shared<Looper>()),
          m_tokenRequestType(isClient ? ACCESS_TOKEN : POGM_TOKEN) {
    m_handler = std::make_shared<Handler>(m_looper, [](std::unique_ptr<Message> message) {
        authzLog().i("%s:what=%d", "handlerCb", message ? message->what : -1);
    });
    TokenValidatorHooks hooks;
    hooks.nowSeconds = [this] {
        return static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::seconds>(m_clock->now().time_since_epoch()).count());
    };
    hooks.isRegistered = [this] { return isDeviceRegistered(); };
    hooks.policySnapshot = [this] { return getPolicy(); };
    hooks.policyExpired = [this] { return policyExpired(); };
    hooks.schedulePolicyFetch = [this] { postDelayedPolicyRequest(FETCH_POLICY, 0, false); };
    hooks.testModeTokenDeadline = [this] { return testModeTokenDeadline(); };
    m_validator = std::make_unique<TokenValidator>(m_clientId, m_isClient, std::move(hooks));
}

DremlStatus AuthZ::init(const DremlAuthZInitConfigParams& config, DremlAuthZInitCallback callback,
                        const void* userData) {
    return init(config, callback, userData, AuthZEnvironment::platform());
}

DremlStatus AuthZ::init(const DremlAuthZInitConfigParams& config, DremlAuthZInitCallback callback,
                        const void* userData, AuthZEnvironment environment) {
    const auto empty = [](const char* text) { return text == nullptr || *text == '\0'; };
    if (empty(config.clientId) || empty(config.roleId) || empty(config.databaseDir) || callback == nullptr ||
        !environment.connector) {
        authzLog().e("%s:msg=invalidArgs", "init");
        return DREML_STATUS_EINVAL;
    }
    auto* context =
        new AuthZ(config.clientId, config.roleId, config.databaseDir, config.isClient != 0, std::move(environment));
    const DremlStatus status = context->init(callback, userData);
    if (status != DREML_STATUS_OK) {
        delete context;
        return status;
    }
    return DREML_STATUS_OK;
}

DremlStatus AuthZ::init(DremlAuthZInitCallback callback, const void* userData) {
    const char* fn = "init";
    DremlStatus status = initializeDatabase();
    if (status != DREML_STATUS_OK) {
        authzLog().e("%s:msg=failedToInitializeDb, client=%s, error=%d", fn, m_clientId.c_str(), status);
        return status;
    }
    if (!subscribeDeviceRegistrationState()) return DREML_STATUS_EFATAL;
    status = m_connector->init([this, callback, userData](DremlStatus answer) {
        initCallback(callback, userData, answer);
    });
    if (status != DREML_STATUS_OK) {
        authzLog().e("%s:msg=authzInitFailed, client=%s, error=%d", fn, m_clientId.c_str(), status);
        return status;
    }
    std::weak_ptr<Handler> handler = m_handler;
    status = m_connector->registerForRefreshAuthResources(m_clientId, [this, handler] {
        if (auto alive = handler.lock()) alive->post([this] { refreshAuthResourcesHandler(); });
    });
    if (status != DREML_STATUS_OK) {
        authzLog().e("%s:msg=registerForRefreshAuthResourcesFailed, client=%s, error=%d", fn, m_clientId.c_str(),
                     status);
        return status;
    }
    return DREML_STATUS_OK;
}

// On the connector's thread.
void AuthZ::initCallback(DremlAuthZInitCallback callback, const void* userData, DremlStatus status) {
    const char* fn = "initCallback";
    authzLog().i("%s:msg=invokingClientInitCallback", fn);
    if (status != DREML_STATUS_OK) {
        authzLog().e("%s:msg=authzInitFailed, client=%s, error=%d", fn, m_clientId.c_str(), status);
        callback(nullptr, status, userData);
        // The connector's thread must stay free to carry the
        // deregistration the destructor waits for.
        std::thread([this] { delete this; }).detach();
        return;
    }
    post([this, status, callback, userData] { initSuccessHandler(status, callback, userData); }, -1);
}

void AuthZ::initSuccessHandler(DremlStatus status, DremlAuthZInitCallback callback, const void* userData) {
    const char* fn = "initSuccessHandler";
    authzLog().i("%s:msg=authzInitSuccess, client=%s", fn, m_clientId.c_str());
    if (isPolicySupported() && !getPolicy()) {
        authzLog().i("%s:Scheduling policy fetch", fn);
        postDelayedPolicyRequest(FETCH_POLICY, 0, false);
    }
    postDelayedTokenValidationMetrics();
    callback(this, status, userData);
}

DremlStatus AuthZ::initializeDatabase() {
    const char* fn = "initializeDatabase";
    const std::string name = getDbName();
    m_policyTable = DremlStringDatabase::create(m_databaseDir, name, "policy");
    if (!m_policyTable) {
        authzLog().e("%s:msg=unableToCreatePolicyTable", fn);
        return DREML_STATUS_EFATAL;
    }
    m_tokenTable = DremlStringDatabase::create(m_databaseDir, name, m_isClient ? "accesstoken" : "pogmtoken");
    if (!m_tokenTable) {
        authzLog().e("%s:msg=unableToCreateTokenTable", fn);
        return DREML_STATUS_EFATAL;
    }
    m_refreshTable = DremlStringDatabase::create(m_databaseDir, name, "refreshAuthResources");
    if (!m_refreshTable) {
        authzLog().e("%s:msg=unableToCreateRefreshAuthResourcesTable", fn);
        return DREML_STATUS_EFATAL;
    }
    if (!createAccountSwitchManager()) return DREML_STATUS_EFATAL;
    setRegistrationState(getAccountSwitchManager()->isDeviceRegistered());
    const auto cleanup = performCleanupIfAccountChanged();
    if (cleanup.first != DREML_STATUS_OK) {
        authzLog().e("%s:msg=failedToPerformCleanup, client=%s, error=%d", fn, m_clientId.c_str(), cleanup.first);
        return cleanup.first;
    }
    if (m_refreshTable->getData(m_clientId) == "true") {
        // A refresh of the resources was cut short by a restart.
        authzLog().i("%s:msg=refreshAuthResourcesDirectiveRecvd, client=%s", fn, m_clientId.c_str());
        if (!cleanup.second) {
            const DremlStatus status = cleanupRunnablesAndPersistedData();
            if (status != DREML_STATUS_OK) {
                authzLog().e("%s:msg=cleanupRunnablesAndPersistedDataFailed, client=%s, error=%d", fn,
                             m_clientId.c_str(), status);
                return status;
            }
        }
        m_refreshTable->deleteAll();
    }
    tryLoadPolicyFromDb();
    tryLoadTokenFromDb();
    return DREML_STATUS_OK;
}

bool AuthZ::createAccountSwitchManager() {
    std::lock_guard<std::mutex> lock(m_managerLock);
    if (m_accountSwitchManager) return true;
    m_accountSwitchManager =
        m_registrationFactory ? m_registrationFactory(managerName(m_clientId), m_policyTable->getDatabaseMgr()) : nullptr;
    if (m_accountSwitchManager) return true;
    authzLog().e("%s:msg=failedToCreateAccountSwitchManager,  client=%s", "createAccountSwitchManager",
                 m_clientId.c_str());
    DremlMetricsHelper::recordCounter("CreateAccountSwitchManagerFailed", {{"ClientName", m_clientId}},
                                      "Authorization");
    return false;
}

std::shared_ptr<IRegistrationSource> AuthZ::getAccountSwitchManager() {
    std::lock_guard<std::mutex> lock(m_managerLock);
    return m_accountSwitchManager;
}

bool AuthZ::subscribeDeviceRegistrationState() {
    const char* fn = "subscribeDeviceRegistrationState";
    std::weak_ptr<Handler> handler = m_handler;
    const bool subscribed = getAccountSwitchManager()->registerForDeviceRegistrationState([this, handler] {
        if (auto alive = handler.lock()) alive->post([this] { deviceRegStateCb(); });
    });
    if (subscribed) {
        authzLog().i("%s:msg=registeredForRegStateChange", fn);
    } else {
        authzLog().e("%s:msg=subscribeDeviceRegistrationStateFailed, client=%s", fn, m_clientId.c_str());
    }
    return subscribed;
}

std::pair<DremlStatus, bool> AuthZ::performCleanupIfAccountChanged() {
    const char* fn = "performCleanupIfAccountChanged";
    const auto manager = getAccountSwitchManager();
    if (!manager) return {DREML_STATUS_EFATAL, false};
    const bool registered = isDeviceRegistered();
    if (registered && manager->getAccountRegistrationState() != 1) return {DREML_STATUS_OK, false};
    authzLog().i("%s:msg=regStateChanged, isDeviceRegistered=%s, action=performCleanup, client=%s", fn,
                 registered ? "true" : "false", m_clientId.c_str());
    const DremlStatus status = cleanupRunnablesAndPersistedData();
    if (status != DREML_STATUS_OK) {
        authzLog().i("%s:msg=cleanupRunnablesAndPersistedDataFailed, client=%s, error=%d", fn, m_clientId.c_str(),
                     status);
        return {status, false};
    }
    if (!manager->onAccountSwitchActionComplete()) {
        authzLog().e("%s:msg=accountSwitchActionCompleteFailed, client=%s", fn, m_clientId.c_str());
        return {DREML_STATUS_EFATAL, false};
    }
    return {DREML_STATUS_OK, true};
}

void AuthZ::deviceRegStateCb() {
    const char* fn = "deviceRegStateCb";
    const auto manager = getAccountSwitchManager();
    if (!manager) return;  // going
    setRegistrationState(manager->isDeviceRegistered());
    const auto cleanup = performCleanupIfAccountChanged();
    if (cleanup.first != DREML_STATUS_OK) {
        authzLog().e("%s:msg=failedToPerformCleanup, client=%s, error=%d", fn, m_clientId.c_str(), cleanup.first);
        return;
    }
    if (isDeviceRegistered()) {
        authzLog().i("%s:msg=fetchRefreshedCredentials, client=%s", fn, m_clientId.c_str());
        fetchRefreshedCredentials();
    }
}

void AuthZ::refreshAuthResourcesHandler() {
    const char* fn = "refreshAuthResourcesHandler";
    bool marked = false;
    if (databaseExists()) {
        const int32_t rc = m_refreshTable->addOrUpdate(m_clock->now(), m_clientId, "true", "1");
        marked = rc == 0;
        if (!marked) {
            authzLog().e("%s:msg=failedToUpdateRefreshAuthResourcesTable, client=%s, error=%d", fn,
                         m_clientId.c_str(), rc);
        }
    } else {
        authzLog().e("%s:msg=unableToUseRefreshAuthResourcesTable, client=%s", fn, m_clientId.c_str());
    }
    const DremlStatus status = cleanupRunnablesAndPersistedData();
    if (status != DREML_STATUS_OK) {
        authzLog().e("%s:msg=cleanupRunnablesAndPersistedDataFailed, client=%s, error=%d", fn, m_clientId.c_str(),
                     status);
    }
    if (marked) m_refreshTable->deleteAll();
    authzLog().i("%s:msg=fetchRefreshedCredentials, client=%s", fn, m_clientId.c_str());
    fetchRefreshedCredentials();
}

DremlStatus AuthZ::cleanupRunnablesAndPersistedData() {
    const char* fn = "cleanupRunnablesAndPersistedData";
    cleanupRunnables();
    setPolicy(nullptr);
    setToken("");
    bool failed = false;
    const bool exists = databaseExists();
    const struct {
        DremlStringDatabase* table;
        const char* failure;
        const char* missing;
    } tables[] = {
        {m_policyTable.get(), "%s:msg=policyTableCleanupFailed, client=%s, error=%d",
         "%s:msg=policyTableUnavailable, action=skipCleanup, client=%s"},
        {m_tokenTable.get(), "%s:msg=tokenTableCleanupFailed, client=%s, error=%d",
         "%s:msg=tokenTableUnavailable, action=skipCleanup, client=%s"},
    };
    for (const auto& entry : tables) {
        if (!exists || entry.table == nullptr) {
            authzLog().i(entry.missing, fn, m_clientId.c_str());
            continue;
        }
        const int32_t rc = entry.table->deleteAll();
        if (rc != 0) {
            authzLog().e(entry.failure, fn, m_clientId.c_str(), rc);
            failed = true;
        }
    }
    return failed ? DREML_STATUS_EFATAL : DREML_STATUS_OK;
}

void AuthZ::cleanupRunnables() {
    for (const int32_t token : {FETCH_POLICY, REFRESH_POLICY, ACCESS_TOKEN, POGM_TOKEN, TOKEN_CLEANUP}) {
        m_handler->removeCallbacks(token);
    }
}

void AuthZ::fetchRefreshedCredentials() {
    const char* fn = "fetchRefreshedCredentials";
    if (m_isClient) {
        if (m_tokenCallback == nullptr) return;
        authzLog().i("%s:msg=schedulingTokenRefresh, client=%s", fn, m_clientId.c_str());
        postDelayedTokenRequest(m_tokenRequestType, 0, true);
        return;
    }
    setIsFetchingFirstPolicy(true);
    authzLog().i("%s:msg=schedulingPolicyRefresh, client=%s", fn, m_clientId.c_str());
    postDelayedPolicyRequest(FETCH_POLICY, 0, true);
}

std::string AuthZ::getDbName() const {
    return "DremlAuthz_" + replaced(m_clientId, '/', '.') + ".db";
}

bool AuthZ::databaseExists() {
    const auto manager = m_policyTable ? m_policyTable->getDatabaseMgr() : nullptr;
    return manager && manager->databaseExists(m_databaseDir, getDbName());
}

void AuthZ::setRegistrationState(bool registered) {
    std::lock_guard<std::mutex> lock(m_registrationLock);
    m_registered = registered;
}

bool AuthZ::isDeviceRegistered() {
    std::lock_guard<std::mutex> lock(m_registrationLock);
    return m_registered;
}

void AuthZ::setPolicy(std::shared_ptr<const Policy> policy) {
    std::lock_guard<std::mutex> lock(m_policyLock);
    m_policy = std::move(policy);
}

std::shared_ptr<const AuthZ::Policy> AuthZ::getPolicy() {
    std::lock_guard<std::mutex> lock(m_policyLock);
    return m_policy;
}

void AuthZ::setToken(const std::string& token) {
    std::lock_guard<std::mutex> lock(m_tokenLock);
    m_token = token;
}

std::string AuthZ::getToken() {
    std::lock_guard<std::mutex> lock(m_tokenLock);
    return m_token;
}

bool AuthZ::post(Runnable runnable, int32_t token, int64_t delayMs) {
    if (token < 0) return m_handler->postDelayed(std::move(runnable), delayMs);
    return m_handler->postDelayed(std::move(runnable), token, delayMs);
}

DremlStatus AuthZ::registerResetCb(DremlAuthZResetCallback callback, const void* userData) {
    if (callback == nullptr) return DREML_STATUS_EINVAL;
    return port::dreml::authorization::ServiceConnector::getInstance()->registerResetCallback(
        [callback, userData] { callback(userData); });
}

AuthZ::~AuthZ() {
    const char* fn = "~AuthZ";
    authzLog().i("%s:msg=shuttingDown", fn);
    {
        std::lock_guard<std::mutex> fetchLock(m_fetchStateLock);
        std::lock_guard<std::mutex> managerLock(m_managerLock);
        authzLog().i("%s:msg=destroyingAccountSwitchMgrInstance", fn);
        m_accountSwitchManager.reset();
    }
    authzLog().i("%s:cancellingAllPendingRunnablesInHandler", fn);
    m_handler->removeCallbacksAndMessages();
    const bool posted = m_handler->post([this, fn] {
        authzLog().i("%s:msg=postingDeregisterCallbacksRequest, client=%s", fn, m_clientId.c_str());
        const DremlStatus status = m_connector->deregisterCallbacks(m_clientId);
        if (status == DREML_STATUS_OK) {
            authzLog().i("%s:msg=succesfullyDeregisteredCallbacks, client=%s", fn, m_clientId.c_str());
        } else {
            authzLog().e("%s:msg=failedToDeregisterCallbacks, client=%s, error=%d", fn, m_clientId.c_str(), status);
        }
        std::lock_guard<std::mutex> lock(m_shutdownLock);
        m_deregistered = true;
        m_shutdownCondition.notify_all();
    });
    if (posted) {
        std::unique_lock<std::mutex> lock(m_shutdownLock);
        m_shutdownCondition.wait(lock, [this] { return m_deregistered; });
    }
    m_tokenCallback = nullptr;
    m_handler->quitSafely();
    m_looper->quitSafely();
}

}  // namespace authorization
}  // namespace dreml
}  // namespace devicefw
