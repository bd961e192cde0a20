/*
 * Runs a device's calls over a signaling engine and an optional media session manager. Most public
 * requests are posted to an executor and carried out there by a matching execute method, while the
 * engine and the calls report back through onRegistered, onRegistrationFailure, onNewChannel and
 * onCallFinished. Initialization has to come first, and an outgoing call also needs a completed
 * registration. A call lives in the call map and in m_activeCall until it finishes, and a second
 * call is refused meanwhile. State, listeners and call map each have their own lock. A network
 * loss during a call that can't reconnect postpones the engine's teardown until the map is empty.
 */
#include "DeviceCallingService.h"

#include <mutex>
#include <sstream>

#include "callcommon/MetricsManagerWrapper.h"
#include "callcore/CallTokenUtils.h"
#include "talkutil/CommsException.h"
#include "talkutil/Logger.h"
#include "talkutil/Platform.h"

namespace commsPackage {
namespace callCore {
namespace {

constexpr char kTag[] = "CCL-DeviceCallingService";
const std::string kCallSummaryMetric = "CallSummary";
constexpr auto kHighPriority = qzmp::MetricInterface::HIGH;
constexpr int kSipServiceUnavailable = 503;

// The test's engine in place of the SIP one; guarded by the instance
// mutex's holder (set before the service initialises).
DeviceCallingService::SignalingFactory &signalingFactory() {
    // Built on first use and kept for the life of the process, so a factory set by a test stays in
    // force across destroyInstance until it is replaced. While it is empty, initSignalingInterface
    // creates the normal engine.
    static DeviceCallingService::SignalingFactory factory;
    return factory;
}

std::string flag(bool value) { return value ? "1" : "0"; }

}  // namespace

CallFinishedListenerInterface::~CallFinishedListenerInterface() = default;

DeviceCallingService *DeviceCallingService::m_instance = nullptr;
// The name is built from a constexpr array, so this initializer doesn't depend on another object
// having been constructed first.
CommsMutex DeviceCallingService::m_instanceMutex(std::string(kTag) + "InstanceMutex");

DeviceCallingServiceInterface *DeviceCallingServiceInterface::getInstance() {
    return DeviceCallingService::createInstance();
}

void DeviceCallingServiceInterface::destroyInstance() { DeviceCallingService::destroyInstance(); }

// Check and creation share one lock, so two threads asking at the same time get the same object.
// The lock doesn't cover later use of the pointer: destroyInstance invalidates it for whoever
// still holds it, and the next call here makes a fresh service.
DeviceCallingService *DeviceCallingService::createInstance() {
    std::lock_guard<CommsMutex> lock(m_instanceMutex);
    if (m_instance == nullptr) {
        Logger::logInfo("Created DeviceCallingService", kTag);
        m_instance = new DeviceCallingService();
    }
    return m_instance;
}

// Call shutdown() before this. The defaulted destructor neither waits for calls to hang up nor
// stops and deletes the executor. A second call finds no instance and just logs.
void DeviceCallingService::destroyInstance() {
    std::lock_guard<CommsMutex> lock(m_instanceMutex);
    if (m_instance == nullptr) {
        Logger::logInfo("DeviceCallingService already destroyed", kTag);
        return;
    }
    delete m_instance;
    m_instance = nullptr;
}

// Read when an engine is created, so it has to be set before the service initializes; an engine
// that already exists is kept.
void DeviceCallingService::setSignalingFactoryForTesting(SignalingFactory factory) {
    signalingFactory() = std::move(factory);
}

// With a manager set, a new call gets a media session and executeBeginCall leaves the INVITE to
// it. executeShutdown drops the manager, so it must be set again for a service that is initialized
// anew.
void DeviceCallingService::setMediaSessionManagerForTesting(SharedPtr<MediaSessionManagerInterface> manager) {
    m_mediaSessionManager = std::move(manager);
}

DeviceCallingService::DeviceCallingService()
    : m_stateLock(std::string(kTag) + "StateLock"),
      m_listenerLock(std::string(kTag) + "ListenerLock"),
      m_callMapLock(std::string(kTag) + "CallMapLock") {
    Logger::logInfo("Constructor", kTag);
}

DeviceCallingService::~DeviceCallingService() = default;

void DeviceCallingService::logExecutorIsNull(const char *operation) {
    Logger::logError(std::string(operation) + ": executor is null", kTag);
}

// ---- listeners, state and errors

void DeviceCallingService::registerListener(DeviceCallingServiceListenerInterface *listener) {
    if (listener == nullptr) {
        Logger::logWarn("registerListener: listener is null", kTag);
        return;
    }
    // Carries the finding out of the locked block, so the warning is logged with the lock
    // released.
    bool duplicate = false;
    {
        std::lock_guard<CommsMutex> lock(m_listenerLock);
        for (auto *registered : m_listeners) {
            duplicate = duplicate || registered == listener;
        }
        if (!duplicate) {
            // The pointer is stored without ownership, so the listener must stay alive until it
            // has been unregistered.
            m_listeners.push_back(listener);
        }
    }
    if (duplicate) {
        Logger::logWarn("registerListener: duplicate listener", kTag);
    }
}

void DeviceCallingService::unregisterListener(DeviceCallingServiceListenerInterface *listener) {
    if (listener == nullptr) {
        Logger::logWarn("unregisterListener: listener is null", kTag);
        return;
    }
    // Notifications hold this same lock while they call listeners. When this returns to a thread
    // other than the notifying one, no callback is still running in the removed listener. A
    // listener that isn't registered is ignored without a log line.
    std::lock_guard<CommsMutex> lock(m_listenerLock);
    for (auto it = m_listeners.begin(); it != m_listeners.end(); ++it) {
        if (*it == listener) {
            m_listeners.erase(it);
            Logger::logDebug("unregisterListener: removed listener", kTag);
            return;
        }
    }
}

DeviceCallingServiceState DeviceCallingService::getState() {
    std::lock_guard<CommsMutex> lock(m_stateLock);
    return m_state;
}

// The new state is stored and its lock released before listeners are told, so a callback that asks
// getState() gets the new value. There is no check for a change: setting the same state twice
// notifies twice.
void DeviceCallingService::setState(DeviceCallingServiceState state) {
    {
        std::lock_guard<CommsMutex> lock(m_stateLock);
        m_state = state;
    }
    // Held for the whole round of callbacks, so a slow listener delays registering, unregistering
    // and other notifications.
    std::lock_guard<CommsMutex> lock(m_listenerLock);
    for (auto *listener : m_listeners) {
        listener->onStateChanged(state);
    }
}

// An empty callId marks an error of the service itself, such as a failed registration, and is
// counted under its error code. An error with an id goes into that call's summary instead.
// Listeners are told in both cases, after the map lookup has released its lock.
void DeviceCallingService::reportError(const std::string &callId, ErrorCode errorCode, int internalErrorCode,
                                       const std::string &message) {
    if (callId.empty()) {
        MetricsManagerWrapper::recordCounter("DeviceCallingServiceError", std::to_string(errorCode), 1, kHighPriority);
    } else {
        // A refused call was never put in the map, so the lookup can come back empty. The summary
        // then carries an empty provider and false for trickle ICE.
        SharedPtr<CallInterface> call = getCallByCallId(callId);
        MetricsManagerWrapper::recordCallSummary(callId, errorCode, message, call ? call->getProvider() : "",
                                                 internalErrorCode, call ? call->isTrickleIceEnabled() : false);
    }
    std::lock_guard<CommsMutex> lock(m_listenerLock);
    for (auto *listener : m_listeners) {
        listener->onError(callId, errorCode, internalErrorCode, message);
    }
}

// ---- lifecycle

void DeviceCallingService::initialize(const InitializationParams &params) {
    Logger::logInfo("initialize", kTag);
    // Created here and not in the task, because the task needs an executor to run on. A repeated
    // initialize reuses the executor, and its task stops at the m_isInitialized check.
    if (m_executor == nullptr) {
        m_executor = new Executor();
    }
    post("initialize", &DeviceCallingService::executeInitialize, params);
}

void DeviceCallingService::executeInitialize(const InitializationParams &params) {
    Logger::logInfo("executeInitialize", kTag);
    if (m_isInitialized) {
        Logger::logWarn("executeInitialize: already initialized", kTag);
        return;
    }
    m_mediaParams = params.mediaParams;
    m_authTokenManager = SharedPtr<AuthTokenManager>(new AuthTokenManager(this, params.powerResourceObserver));
    // On failure m_isInitialized stays false, so a later initialize can run the whole sequence
    // again.
    if (!initSignalingInterface(params.signalingParams)) {
        Logger::logError("executeInitialize:signalingInterface initialization failed", kTag);
        return;
    }
    m_isFirstCallReported = false;
    m_isInitialized = true;
}

bool DeviceCallingService::initSignalingInterface(const SignalingParams &params) {
    // An existing engine is kept and just initialized again. A new one receives a reference to the
    // executor, so it has to be gone before shutdown() deletes that executor.
    if (!m_signalingInterface) {
        m_signalingInterface = signalingFactory() ? signalingFactory()(*this, *m_executor)
                                                  : SignalingInterface::create(*this, *m_executor);
    }
    // Remembered before init is tried, because later attempts after a network change or from
    // configureRegistrar start from this copy, even when this attempt fails.
    m_signalingParams = params;
    if (!m_signalingInterface->init(params)) {
        Logger::logError("initSignalingInterface: signaling init failed", kTag);
        // Drops the engine that failed, so that the next attempt creates a new one. Listeners hear
        // Uninitialized here and Unregistered on success.
        performSignalingExit();
        return false;
    }
    setState(Unregistered);
    return true;
}

// Blocks until the calls are gone, then takes the service down. It must be called from outside the
// executor, since it waits for work queued there and finally deletes the executor itself.
void DeviceCallingService::shutdown() {
    Logger::logInfo("shutdown", kTag);
    if (m_executor == nullptr) {
        logExecutorIsNull("shutdown");
        return;
    }
    hangupAllCalls();
    {
        std::unique_lock<CommsMutex> lock(m_callMapLock);
        Logger::logInfo("shutdown: Waiting for possible calls to finish hanging up. Calls remaining = " +
                            std::to_string(m_callMap.size()),
                        kTag);
        // Waiting releases the map lock, which lets onCallFinished erase the call and wake this
        // thread. With no calls it returns at once; otherwise there is no time limit, so each call
        // has to report its end.
        m_callMapCondition.wait(lock, [this] { return m_callMap.empty(); });
    }
    Logger::logInfo("shutdown: proceeding with shut down", kTag);
    post("shutdown", &DeviceCallingService::executeShutdown);
    // The flush lets executeShutdown finish before the executor stops. That task drops the engine,
    // which refers to the executor, so deleting the executor earlier would leave the engine with a
    // dangling reference.
    m_executor->flushTasks();
    m_executor->shutdown();
    delete m_executor;
    // A null executor marks the service as shut down: a second shutdown logs and returns, and
    // initialize creates a new executor.
    m_executor = nullptr;
}

void DeviceCallingService::executeShutdown() {
    Logger::logInfo("executeShutdown", kTag);
    {
        std::lock_guard<CommsMutex> lock(m_callMapLock);
        m_callMap.clear();
        m_activeCall = SharedPtr<Call>();
    }
    // Done after the map lock is released, since this notifies listeners of the new state and they
    // may ask for the calls.
    performSignalingExit();
    if (m_authTokenManager) {
        // The alarm is cancelled before the manager is released, and both come after the engine's
        // exit.
        m_authTokenManager->cancelAuthTokenAlarm();
        m_authTokenManager = SharedPtr<AuthTokenManager>();
    }
    m_mediaSessionManager = SharedPtr<MediaSessionManagerInterface>();
    // Emptying the remembered configuration makes the next real one count as changed, so it leads
    // to a full registration and not to a mere update.
    m_registrarConfiguration = RegistrarConfiguration();
    m_isFirstCallReported = false;
    m_isInitialized = false;
}

// ---- volume and media configuration

void DeviceCallingService::setVolume(double volume) {
    std::ostringstream line;
    line << "setVolume: volume - " << volume;
    Logger::logInfo(line.str(), kTag);
    // Limits the volume to 0.0 through 1.0 before it is queued: 1.5 becomes 1.0 and -0.2 becomes
    // 0.0. The log line above shows the value as it was asked for.
    double clamped = volume > 1.0 ? 1.0 : (volume < 0.0 ? 0.0 : volume);
    post("setVolume", &DeviceCallingService::executeSetVolume, clamped);
}

void DeviceCallingService::executeSetVolume(double volume) {
    std::ostringstream line;
    line << "executeSetVolume : volume - " << volume;
    Logger::logInfo(line.str(), kTag);
    // Goes through a copy of the map's calls, so the map lock isn't held while a call works. A
    // call added later doesn't inherit the volume from here.
    for (SharedPtr<Call> &call : callsInMap()) {
        call->setVolume(volume);
    }
}

void DeviceCallingService::setMediaFrameworkConfig(const MediaFrameworkConfig &config) {
    Logger::logInfo("setMediaFrameworkConfig", kTag);
    post("setMediaFrameworkConfig", &DeviceCallingService::executeSetMediaFrameworkConfig, config);
}

void DeviceCallingService::executeSetMediaFrameworkConfig(const MediaFrameworkConfig &config) {
    Logger::logInfo("executeSetMediaFrameworkConfig", kTag);
    // The configuration is handed straight on and not stored, so it takes effect only if a manager
    // is present when the task runs.
    if (m_mediaSessionManager) {
        m_mediaSessionManager->setMediaFrameworkConfig(config);
    }
}

// Run again before each warmup and each media session start, so a change in camera presence is
// picked up. Without a camera video stays enabled only if videoWithoutCamera is set.
void DeviceCallingService::updateMediaParams() {
    m_mediaParams.videoEnabled = Platform::isCameraPresentOnDevice() || m_mediaParams.videoWithoutCamera;
}

// ---- registration

void DeviceCallingService::configureRegistrar(const RegistrarConfiguration &config) {
    Logger::logInfo("configureRegistrar", kTag);
    post("configureRegistrar", &DeviceCallingService::executeConfigureRegistrar, config);
}

void DeviceCallingService::updateRegistrar(const RegistrarUpdateParams &params) {
    Logger::logInfo("updateRegistrar", kTag);
    // This submits directly and not through post, so the missing executor has to be caught here.
    if (m_executor == nullptr) {
        logExecutorIsNull("updateRegistrar");
        return;
    }
    // The task is named after the operation it runs, as the client's logs
    // have always shown it.
    m_executor->submit("DeviceCallingService::executeUpdateRegistrar", this,
                       &DeviceCallingService::executeUpdateRegistrar, params);
}

void DeviceCallingService::executeConfigureRegistrar(const RegistrarConfiguration &config) {
    Logger::logInfo("executeConfigureRegistrar", kTag);
    if (!m_isInitialized) {
        Logger::logError("executeConfigureRegistrar: CallCore Uninitialized", kTag);
        reportError("", REGISTRATION_FAILURE, REGISTRATION_FAILURE,
                    "Attempted configuring without initializing CallCore");
        return;
    }
    // The engine is dropped when the network goes down, so a configuration can arrive without one.
    // It is then rebuilt from the last signaling parameters.
    if (!m_signalingInterface) {
        Logger::logWarn("executeConfigureRegistrar: Signaling Uninitialized probably because no network "
                        "connected callback received",
                        kTag);
        Logger::logInfo("executeConfigureRegistrar: Initializing Signaling", kTag);
        if (!initSignalingInterface(m_signalingParams)) {
            Logger::logError("executeConfigureRegistrar:signalingInterface initialization failed", kTag);
            return;
        }
        // Receiving a configuration is taken as proof that the network is up. A connected report
        // that follows then matches the flag, so executeUpdateConnectivityState ignores it and
        // doesn't register a second time.
        m_isNetworkConnected = true;
    }
    // Read after the engine may have been rebuilt, which sets Unregistered; an earlier reading
    // could be out of date.
    DeviceCallingServiceState state = getState();
    bool hasCallToken = CallTokenUtils::hasCallTokenHeaders(config.headers);
    if (hasCallToken) {
        MetricsManagerWrapper::recordCounter(kCallSummaryMetric, "ReceivedCallToken", 1, kHighPriority);
        if (state == Registered) {
            MetricsManagerWrapper::recordCounter(kCallSummaryMetric, "ReceivedCallTokenWhenRegistered", 1,
                                                 kHighPriority);
        }
    }
    // A new address, identity or expiry, or an engine without a configuration, needs a full
    // registration. Otherwise the fresh token and headers are passed to the existing engine.
    if (registrarConfigHasChanged(config) || !m_signalingInterface->isConfigured()) {
        handleConfigureRegistrar(config);
    } else {
        RegistrarUpdateParams update;
        update.authToken = config.authToken;
        update.authTokenIntervalInSecs = config.authTokenIntervalInSecs;
        update.headers = config.headers;
        // With an unchanged configuration while Registered and no call token, the update isn't
        // forced. A call token, or any state other than Registered, makes the engine register
        // again now.
        update.forceRegistration = hasCallToken || state != Registered;
        handleUpdateRegistrar(update);
    }
    // Stored after the comparison, which needs the previous values. It is kept even if the attempt
    // failed, because reinitAndConfigureSignaling registers with this copy later.
    m_registrarConfiguration = config;
}

// The auth token, its interval and the headers are deliberately absent from the comparison: they
// can change with each refresh and travel in a RegistrarUpdateParams. A new token alone therefore
// returns false, while a different proxyPort returns true.
bool DeviceCallingService::registrarConfigHasChanged(const RegistrarConfiguration &config) {
    const RegistrarConfiguration &old = m_registrarConfiguration;
    bool changed = config.requestUri != old.requestUri || config.idUri != old.idUri ||
                   config.proxyScheme != old.proxyScheme || config.contactScheme != old.contactScheme ||
                   config.domain != old.domain || config.instanceId != old.instanceId ||
                   config.expiresInSeconds != old.expiresInSeconds || config.user != old.user ||
                   config.proxyHost != old.proxyHost || config.proxyPort != old.proxyPort;
    if (changed) {
        Logger::logInfo("registrarConfigHasChanged:NewConfigurationReceived", kTag);
    }
    return changed;
}

void DeviceCallingService::handleConfigureRegistrar(const RegistrarConfiguration &config) {
    Logger::logInfo("handleConfigureRegistrar", kTag);
    // Started before the connection attempt, so the alarm runs even if that attempt fails at once.
    m_authTokenManager->setAuthTokenAlarm(config.authTokenIntervalInSecs);
    registerWithBackend(config);
}

void DeviceCallingService::registerWithBackend(const RegistrarConfiguration &config) {
    if (!m_signalingInterface) {
        Logger::logError("registerWithBackend:SignalingUninitialized.", kTag);
        reportError("", REGISTRATION_FAILURE, REGISTRATION_FAILURE, "SignalingUninitialized.");
        return;
    }
    // A true result means just that the attempt is under way. Its outcome comes later through
    // onRegistered or onRegistrationFailure, and until then the status is Registering. On false
    // the error is reported here and the status stays as it was.
    if (!m_signalingInterface->connect(config)) {
        Logger::logError("registerWithBackend: registration attempt failed.", kTag);
        reportError("", REGISTRATION_FAILURE, REGISTRATION_FAILURE, "Registration attempt failed.");
        return;
    }
    m_registrationStatus = RegistrationStatus::Registering;
}

void DeviceCallingService::executeUpdateRegistrar(const RegistrarUpdateParams &params) {
    Logger::logInfo("executeUpdateRegistrar", kTag);
    if (!m_isInitialized) {
        Logger::logError("executeUpdateRegistrar: CallCore Uninitialized", kTag);
        reportError("", SERVICE_NOT_INITIALIZED, SERVICE_NOT_INITIALIZED, "Attempted configuring without initializing");
        return;
    }
    // Outside Registered the update is dropped with a log line, and listeners get no error. A
    // client that isn't registered has to go through configureRegistrar.
    if (getState() != Registered) {
        Logger::logError("UpdateRegistrar called when registrar is not configured", kTag);
        return;
    }
    handleUpdateRegistrar(params);
}

void DeviceCallingService::handleUpdateRegistrar(const RegistrarUpdateParams &params) {
    Logger::logInfo("handleUpdateRegistrar", kTag);
    m_authTokenManager->setAuthTokenAlarm(params.authTokenIntervalInSecs);
    // A configuration that reaches here has an engine: configureRegistrar
    // made one, and updateRegistrar only runs while registered.
    bool sent = m_signalingInterface->updateRegistrar(params);
    // For an unforced update the send result is ignored and the registration status stays
    // untouched, as no new registration was asked for.
    if (!params.forceRegistration) {
        return;
    }
    if (sent) {
        m_registrationStatus = RegistrationStatus::Registering;
    } else {
        Logger::logError("handleUpdateRegistrar: forced registration attempt failed.", kTag);
    }
}

// True only if there are IPv6 name servers and no IPv4 ones. With both lists filled, or both
// empty, it returns false.
bool DeviceCallingService::isIpv6Used() const {
    return m_signalingParams.nameServers.ipv4NameServers.empty() &&
           !m_signalingParams.nameServers.ipv6NameServers.empty();
}

void DeviceCallingService::onRegistered() {
    Logger::logInfo("onRegistered", kTag);
    MetricsManagerWrapper::recordSipRegSummary(0, "", true, isIpv6Used());
    setState(Registered);
    m_registrationStatus = RegistrationStatus::Registered;
    // Removes the call token from the remembered configuration once it has served, so that a later
    // registration from that copy, after a network change for instance, doesn't send it again.
    CallTokenUtils::removeCallTokenHeaders(m_registrarConfiguration.headers);
    // A call that is reconnecting waits for this registration, so the moment is marked in its
    // trace; a call without a trace is skipped.
    if (m_activeCall && m_activeCall->getSpanTrace()) {
        m_activeCall->getSpanTrace()->mark(spanTrace::RECONNECT_INITIATOR_SIGNALING_REGISTERED);
    }
}

void DeviceCallingService::onRegistrationFailure(int code, const std::string &reason, bool newCredentialsRequired) {
    Logger::logError("onRegistrationFailure code: " + std::to_string(code) + ", onRegistrationFailure reason: " +
                         reason + ", newCredentialsRequired: " + (newCredentialsRequired ? "true" : "false"),
                     kTag);
    std::string errorReason;
    if (code == kSipServiceUnavailable) {
        // Just for 503 is the reason passed to the metric; other codes leave it empty. The text in
        // parentheses is preferred and spaces become underscores: "Unavailable (no route)" gives
        // "no_route", and "Try later" without parentheses gives "Try_later".
        errorReason = StringUtils::extract(reason, "(", ")");
        if (errorReason.empty()) {
            errorReason = reason;
        }
        StringUtils::replaceSubString(errorReason, " ", "_");
        Logger::logError("onRegistrationFailure: extracted errorReason: " + errorReason, kTag);
    }
    // The third argument is true for the first failure of an attempt and false for further
    // failures in a row. It reads the status from before this failure, so Failed must not be set
    // until the end of the method.
    MetricsManagerWrapper::recordSipRegSummary(code, errorReason, m_registrationStatus != RegistrationStatus::Failed,
                                               isIpv6Used());
    reportError("", REGISTRATION_FAILURE, code, "Failed to register, internalErrorCode: " + std::to_string(code));
    setState(Unregistered);
    if (newCredentialsRequired) {
        // Zero seconds left tells listeners that a new token is needed now. It is posted, so they
        // hear it from a separate task and not from within this report.
        onAuthTokenExpiry(0);
    }
    m_registrationStatus = RegistrationStatus::Failed;
}

void DeviceCallingService::onAuthTokenExpiry(long timeLeftInSecs) {
    Logger::logInfo("onAuthTokenExpiry:timeLeftInSecs " + std::to_string(timeLeftInSecs), kTag);
    // Moves the work to the executor, so whoever reports the expiry doesn't wait for the
    // listeners.
    post("onAuthTokenExpiry", &DeviceCallingService::executeOnAuthTokenExpiry, timeLeftInSecs);
}

void DeviceCallingService::executeOnAuthTokenExpiry(long timeLeftInSecs) {
    Logger::logInfo("executeOnAuthTokenExpiry", kTag);
    std::lock_guard<CommsMutex> lock(m_listenerLock);
    for (auto *listener : m_listeners) {
        listener->onAuthTokenExpiring(timeLeftInSecs);
    }
}

// The engine is told to exit before its reference is released. Without an engine the state is
// still set to Uninitialized and listeners are still notified.
void DeviceCallingService::performSignalingExit() {
    Logger::logInfo("performSignalingExit", kTag);
    if (m_signalingInterface) {
        m_signalingInterface->exit();
        m_signalingInterface = SharedPtr<SignalingInterface>();
    }
    setState(Uninitialized);
    m_registrationStatus = RegistrationStatus::None;
}

void DeviceCallingService::postCallPendingSignalingExit() {
    Logger::logInfo("postCallPendingSignalingExit", kTag);
    // Posted and not run directly, so the engine isn't torn down inside the report that a call has
    // ended.
    post("postCallPendingSignalingExit", &DeviceCallingService::executePendingSignalingExit);
}

// Finishes a teardown that processNetworkDisconnected put off. Say the network drops and returns
// during a call that can't reconnect: the drop sets the pending flag, the return leaves the old
// engine alone, and when the call ends this task replaces the engine. If the network is still down
// by then, the new engine waits for the next connected report.
void DeviceCallingService::executePendingSignalingExit() {
    // The count is read again here because the task runs some time after the call's end, and
    // another call may have been added.
    if (!m_isSignalingExitPending || callCount() != 0) {
        return;
    }
    Logger::logInfo("executePendingSignalingExit:Attempting pending close of transport and delete of pjsip account",
                    kTag);
    performSignalingExit();
    m_isSignalingExitPending = false;
    if (m_isNetworkConnected) {
        reinitAndConfigureSignaling();
    }
}

void DeviceCallingService::reinitAndConfigureSignaling() {
    Logger::logInfo("reinitAndConfigureSignaling:Making new endpoint, transport, and account", kTag);
    // Creates an engine only if none is left. Initialization sets the state to Unregistered, and
    // the registration below starts from there.
    if (!m_signalingInterface && !initSignalingInterface(m_signalingParams)) {
        Logger::logError("reinitAndConfigureSignaling:signalingInterface initialization failed", kTag);
        return;
    }
    // With a valid token the last configuration is used again without involving the client.
    // Otherwise the old alarm is cancelled and listeners are told that the token has run out, and
    // registration waits until a new configuration arrives.
    if (m_authTokenManager && m_authTokenManager->isAuthTokenValid()) {
        registerWithBackend(m_registrarConfiguration);
        return;
    }
    if (m_authTokenManager) {
        m_authTokenManager->cancelAuthTokenAlarm();
    }
    onAuthTokenExpiry(0);
}

// ---- connectivity

void DeviceCallingService::updateConnectivityState(const NetworkConnectivityParams &params) {
    Logger::logInfo("updateConnectivityState:isConnected - " + flag(params.isConnected), kTag);
    post("updateConnectivityState", &DeviceCallingService::executeUpdateConnectivityState, params);
}

void DeviceCallingService::executeUpdateConnectivityState(const NetworkConnectivityParams &params) {
    Logger::logInfo("executeUpdateConnectivityState:isConnected - " + flag(params.isConnected), kTag);
    // A repeated report ends here, before the name servers are taken over. They are replaced just
    // on the change from disconnected to connected.
    if (params.isConnected == m_isNetworkConnected) {
        Logger::logInfo("executeUpdateConnectivityState:NetworkStateCurrent;NothingToUpdate", kTag);
        return;
    }
    m_isNetworkConnected = params.isConnected;
    if (!params.isConnected) {
        processNetworkDisconnected();
        countConnectivityChange(false);
        return;
    }
    // Must come before processNetworkConnected, which may initialize a new engine from these
    // parameters.
    m_signalingParams.nameServers = params.nameServers;
    processNetworkConnected();
    countConnectivityChange(true);
}

// Despite its name this counts nothing itself: it tells each current call about the change. Both
// callers run it after the engine has been dealt with.
void DeviceCallingService::countConnectivityChange(bool isConnected) {
    for (SharedPtr<Call> &call : callsInMap()) {
        call->updateConnectivityState(isConnected);
    }
}

bool DeviceCallingService::activeCallShouldReconnect() { return m_activeCall && m_activeCall->shouldReconnect(); }

void DeviceCallingService::markActiveCall(spanTrace::Event event) {
    if (m_activeCall && m_activeCall->getSpanTrace()) {
        m_activeCall->getSpanTrace()->mark(event);
    }
}

void DeviceCallingService::processNetworkDisconnected() {
    // Decided once and kept, so the trace marks before and after the teardown are either both made
    // or both left out.
    bool reconnect = activeCallShouldReconnect();
    Logger::logInfo("processNetworkDisconnected:ConnectivityLost. ShouldReconnect: " + flag(reconnect), kTag);
    if (callCount() != 0 && !reconnect) {
        Logger::logInfo("processNetworkDisconnected:CallPresentAndNoReconnectShouldBeDone", kTag);
        // The engine stays because the call still uses it. The flag makes
        // executePendingSignalingExit do the teardown after the call has finished.
        m_isSignalingExitPending = true;
        return;
    }
    if (reconnect) markActiveCall(spanTrace::RECONNECT_INITIATOR_NETWORK_DOWN);
    Logger::logInfo("processNetworkDisconnected:Attempting close of transport and delete of pjsip account", kTag);
    performSignalingExit();
    if (reconnect) markActiveCall(spanTrace::RECONNECT_INITIATOR_SIGNALING_SHUTDOWN);
}

void DeviceCallingService::processNetworkConnected() {
    bool reconnect = activeCallShouldReconnect();
    Logger::logInfo("processNetworkConnected:ConnectivityRestored. ShouldReconnect: " + flag(reconnect), kTag);
    // A call that can't reconnect keeps the engine it started with, so nothing is rebuilt under
    // it. The pending exit set when the network went down takes care of it afterwards.
    if (callCount() != 0 && !reconnect) {
        Logger::logInfo("processNetworkConnected:CallPresentAndNoReconnectShouldBeDone", kTag);
        return;
    }
    if (reconnect) markActiveCall(spanTrace::RECONNECT_INITIATOR_NETWORK_UP);
    reinitAndConfigureSignaling();
    if (reconnect) markActiveCall(spanTrace::RECONNECT_INITIATOR_SIGNALING_INIT);
}

void DeviceCallingService::reconnectCall(const ReconnectParams &params) {
    Logger::logInfo("reconnectCall", kTag);
    post("reconnectCall", &DeviceCallingService::executeReconnectCall, params);
}

// The last step of a reconnection. The network loss has dropped the engine, its return has built a
// new one, and the new registration must be complete before the call can be taken up again.
void DeviceCallingService::executeReconnectCall(const ReconnectParams &params) {
    if (getState() != Registered) {
        Logger::logError("reconnectCall: reconnect attempted when SIP Client not registered", kTag);
        return;
    }
    if (!m_activeCall) {
        Logger::logError("reconnectCall: no active call", kTag);
        return;
    }
    if (!m_activeCall->shouldReconnect()) {
        Logger::logWarn("reconnectCall: not supported", kTag);
        return;
    }
    // The call is given the current engine, as the one it began with was released when the network
    // went down.
    m_activeCall->reconnect(m_signalingInterface, params.authenticationInfo, params.mediaRelayInfo);
}

// ---- admission and the call map

void DeviceCallingService::warmup(WarmupParams &params) {
    Logger::logInfo("warmup", kTag);
    if (m_executor == nullptr) {
        logExecutorIsNull("warmup");
        return;
    }
    constexpr uint32_t kShortestWarmupMs = 100;
    if (params.maxDurationMs < kShortestWarmupMs) {
        Logger::logWarn("warmup: maxDurationMs is too samll - " + std::to_string(params.maxDurationMs), kTag);
        // Written into the caller's own object, as the parameter is a non-const reference: a
        // caller passing 40 finds 100 there afterwards.
        params.maxDurationMs = kShortestWarmupMs;
    }
    post("warmup", &DeviceCallingService::executeWarmup, params);
}

void DeviceCallingService::executeWarmup(const WarmupParams &params) {
    if (!m_isInitialized) {
        Logger::logError("executeWarmup: Uninitialized", kTag);
        reportError(params.callId, SERVICE_NOT_INITIALIZED, SERVICE_NOT_INITIALIZED,
                    "Warmup attempted without initializing");
        return;
    }
    Logger::logInfo("executeWarmup: callId - " + params.callId + " maxDurationMs - " +
                        std::to_string(params.maxDurationMs),
                    kTag);
    // Indexed by the permission's value, so the names must stay in the enum's order with
    // Microphone as 0. A new permission needs both a name here and a wider range check below.
    static const char *const kPermissionNames[] = {"Microphone", "Camera", "LocalAreaNetwork"};
    for (SystemPermission permission : params.permissions) {
        // Keeps a value outside the known range from indexing past the array; it is logged with an
        // empty name.
        bool known = permission >= Microphone && permission <= LocalAreaNetwork;
        Logger::logInfo(std::string("executeWarmup: Found permission ") + (known ? kPermissionNames[permission] : ""),
                        kTag);
    }
    if (callCount() != 0) {
        Logger::logError("executeWarmup: already in a call, ignore warmup request", kTag);
        reportError(params.callId, ALREADY_IN_CALL, ALREADY_IN_CALL, "Warmup received when device is in a call");
        return;
    }
    if (m_mediaSessionManager) {
        updateMediaParams();
        m_mediaSessionManager->warmup(params, params.maxDurationMs, m_mediaParams);
    }
}

void DeviceCallingService::beginCall(const BeginCallParams &params) {
    Logger::logInfo("beginCall", kTag);
    post("beginCall", &DeviceCallingService::executeBeginCall, params);
}

void DeviceCallingService::executeBeginCall(const BeginCallParams &params) {
    const std::string callId = params.callId;
    Logger::logInfo("executeBeginCall, callId: " + callId, kTag);
    if (!m_isInitialized) {
        Logger::logError("executeBeginCall: Uninitialized", kTag);
        reportError(callId, SERVICE_NOT_INITIALIZED, SERVICE_NOT_INITIALIZED, "Call attempted without initializing");
        return;
    }
    // Checked before the call map, so an unregistered device reports NOT_REGISTERED even while
    // another call exists.
    if (getState() != Registered) {
        Logger::logError("executeBeginCall: call attempted when SIP Client not registered", kTag);
        reportError(callId, NOT_REGISTERED, NOT_REGISTERED, "Call attempted when device is not registered");
        return;
    }
    if (callCount() != 0) {
        Logger::logError("executeBeginCall: already in a call, ignore outbound call request", kTag);
        reportError(callId, ALREADY_IN_CALL, ALREADY_IN_CALL, "Call attempted when device is in another call");
        return;
    }
    Logger::logDebug("executeBeginCall: calleeUri: " + params.callee.uri + " callerUri: " + params.caller.uri, kTag);
    SharedPtr<Call> call = Call::beginCall(params, params.tracer, m_signalingInterface, this, *m_executor);
    if (!call) {
        Logger::logError("executeBeginCall: outgoing call object is null", kTag);
        reportError(callId, SERVICE_NOT_INITIALIZED, SERVICE_NOT_INITIALIZED, "Error while processing outgoing call");
        return;
    }
    // The call goes into the map before its INVITE is sent, so a report about it can already find
    // it by id. The empty description marks that there is no remote offer to answer.
    addCallInternal(callId, call, SharedPtr<Sdp>());
    // With a media session the INVITE waits for the session's offer.
    if (!m_mediaSessionManager) {
        call->makeCall();
    }
}

// Both callers have checked that the map is empty, so the entry doesn't replace another call. The
// steps are ordered: map first, then media, then listeners, so a listener told of the call can
// already look it up.
void DeviceCallingService::addCallInternal(const std::string &callId, SharedPtr<Call> call, SharedPtr<Sdp> sdp) {
    {
        std::lock_guard<CommsMutex> lock(m_callMapLock);
        m_callMap[callId] = call;
        m_activeCall = call;
    }
    if (m_mediaSessionManager) {
        updateMediaParams();
        // Started outside the map lock. For an incoming call sdp is the offer from its INVITE, if
        // there was one, and for an outgoing call it is empty.
        call->startMediaSession(m_mediaSessionManager.get(), sdp, m_mediaParams);
    }
    {
        std::lock_guard<CommsMutex> lock(m_listenerLock);
        for (auto *listener : m_listeners) {
            listener->onCallAdded(call);
        }
    }
    // Counted once per initialization, since executeInitialize and executeShutdown both reset the
    // flag.
    if (!m_isFirstCallReported) {
        MetricsManagerWrapper::recordCounter(kTag, "FirstCallAfterAppStartup", 1, kHighPriority);
        m_isFirstCallReported = true;
    }
}

void DeviceCallingService::onNewChannel(const std::string &callId, SharedPtr<SignalingChannelInterface> channel,
                                        SignalingMessage &message, SharedPtr<spanTrace::SpanTrace> tracer) {
    Logger::logInfo("onNewChannel: callId - " + callId, kTag);
    // The cast isn't checked at run time, so the engine must pass a CallMessage here.
    auto &invite = static_cast<CallMessage &>(message);
    SharedPtr<Call> existing = callInMap(callId);
    // An INVITE with the id of an active or drop-in call is that call coming back over a new
    // channel, so no call is created. The same id in any other state goes on to the admission
    // check, which refuses it as busy because the map isn't empty.
    if (existing && (existing->getState() == CallInterface::ACTIVE || existing->isDropIn())) {
        if (existing->getSpanTrace()) {
            existing->getSpanTrace()->mark(spanTrace::RECONNECT_RECEIVER_SIGNALING_OFFER);
        }
        existing->handleReconnect(invite.callInfo, channel, invite.sdp);
        return;
    }
    int errorCode = SERVICE_NOT_INITIALIZED;
    if (!shouldAllowIncomingCall(errorCode)) {
        Logger::logError("onNewChannel: incoming call is not allowed.", kTag);
        // There is no Call yet to hang up, so the refusal goes out directly on the channel. The
        // caller gets Busy, while listeners get the error code set by the admission check.
        hangupIncomingCall(channel, Busy);
        reportError(callId, static_cast<ErrorCode>(errorCode), errorCode, "incoming call is not allowed.");
        return;
    }
    // Copied before the Call is built, so the call info it receives already has the session name.
    // An INVITE without a description skips this.
    if (invite.sdp && invite.callInfo) {
        invite.callInfo->setRemoteSessionName(invite.sdp->getSessionName());
    }
    SharedPtr<Call> call = Call::handleIncomingCall(callId, invite.callInfo, channel, this, tracer, *m_executor);
    if (!call) {
        Logger::logError("onNewChannel: inbound call object is null", kTag);
        hangupIncomingCall(channel, Rejected);
        reportError(callId, SERVICE_NOT_INITIALIZED, SERVICE_NOT_INITIALIZED, "Error while processing incoming call");
        return;
    }
    addCallInternal(callId, call, invite.sdp);
}

// errorCode is written only on refusal; when the call is allowed the caller's initial value
// remains.
bool DeviceCallingService::shouldAllowIncomingCall(int &errorCode) {
    if (callCount() == 0) {
        return true;
    }
    Logger::logError("shouldAllowIncomingCall: already in a call, reject the inbound call.", kTag);
    errorCode = INCOMING_CALL_NOT_ALLOWED;
    return false;
}

void DeviceCallingService::hangupIncomingCall(SharedPtr<SignalingChannelInterface> channel, HangupReason reason) {
    HangupMessage hangup;
    hangup.reason = reason;
    channel->sendMessage(hangup);
}

size_t DeviceCallingService::callCount() {
    std::lock_guard<CommsMutex> lock(m_callMapLock);
    return m_callMap.size();
}

// The returned reference keeps the call alive even if it is erased from the map right afterwards.
// An unknown id gives an empty pointer, and the log line is written after the lock is released.
SharedPtr<Call> DeviceCallingService::callInMap(const std::string &callId) {
    {
        std::lock_guard<CommsMutex> lock(m_callMapLock);
        auto found = m_callMap.find(callId);
        if (found != m_callMap.end()) {
            return found->second;
        }
    }
    Logger::logInfo("getCallByCallId: not found, Call: " + callId, kTag);
    return SharedPtr<Call>();
}

// The same lookup as callInMap, returning the public interface type for callers outside the
// service.
SharedPtr<CallInterface> DeviceCallingService::getCallByCallId(const std::string &callId) {
    {
        std::lock_guard<CommsMutex> lock(m_callMapLock);
        auto found = m_callMap.find(callId);
        if (found != m_callMap.end()) {
            return found->second;
        }
    }
    Logger::logInfo("getCallByCallId: not found, Call: " + callId, kTag);
    return SharedPtr<CallInterface>();
}

// Returns a copy so that the caller can work on the calls without the lock. A call that ends
// during that work can then remove itself through onCallFinished, which needs the lock.
std::vector<SharedPtr<Call>> DeviceCallingService::callsInMap() {
    std::lock_guard<CommsMutex> lock(m_callMapLock);
    std::vector<SharedPtr<Call>> calls;
    for (auto &entry : m_callMap) {
        calls.push_back(entry.second);
    }
    return calls;
}

std::vector<SharedPtr<CallInterface>> DeviceCallingService::getCalls() {
    std::lock_guard<CommsMutex> lock(m_callMapLock);
    std::vector<SharedPtr<CallInterface>> calls;
    for (auto &entry : m_callMap) {
        calls.push_back(entry.second);
    }
    // One call at a time is the rule kept by the admission checks. Should the map hold two, this
    // throws instead of returning them, and the guard releases the lock on the way out.
    if (calls.size() > 1) {
        throw CommsException("Exception: CallMapHasMoreCallsThanSupported");
    }
    return calls;
}

void DeviceCallingService::hangupAllCalls() {
    Logger::logInfo("hangupAllCalls", kTag);
    CallInterface::HangupParams params;
    params.requestType = CallInterface::EVERYWHERE;
    params.reason = Local_Hangup;
    // hangup only queues the work: no call changes state under the lock.
    std::lock_guard<CommsMutex> lock(m_callMapLock);
    for (auto &entry : m_callMap) {
        entry.second->hangup(params);
    }
}

// Takes the call out of the map, then wakes shutdown, lets a postponed engine teardown proceed and
// tells listeners. A second report for the same id finds nothing and returns, so listeners hear of
// a removal once.
void DeviceCallingService::onCallFinished(const std::string &callId) {
    SharedPtr<Call> call;
    {
        std::lock_guard<CommsMutex> lock(m_callMapLock);
        auto found = m_callMap.find(callId);
        if (found == m_callMap.end()) {
            Logger::logWarn("onCallFinished: not found, Call: " + callId, kTag);
            return;
        }
        Logger::logInfo("onCallFinished: removing Call: " + callId, kTag);
        // This reference keeps the call alive after the erase, so listeners can still be given it.
        call = found->second;
        if (m_activeCall.get() == call.get()) {
            m_activeCall = SharedPtr<Call>();
        }
        m_callMap.erase(found);
    }
    // Wakes a shutdown that is waiting for the map to empty. The map lock has been released by
    // then, so the woken thread can take it and check.
    m_callMapCondition.notify_all();
    postCallPendingSignalingExit();
    // Taken after the map lock is released, so a listener may ask for the calls from its callback
    // and will no longer find this one.
    std::lock_guard<CommsMutex> lock(m_listenerLock);
    for (auto *listener : m_listeners) {
        listener->onCallRemoved(call);
    }
}

}  // namespace callCore
}  // namespace commsPackage
