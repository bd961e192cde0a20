/*
 * Runs the SIP stack for the calling service: one endpoint with a TLS transport, one account and a
 * list of live calls. init brings up the endpoint and makes the account object, connect registers
 * it, updateRegistrar changes its headers, and exit takes it all down. Reports from the account
 * and the calls reach the listener through the executor, each task carrying a reference that keeps
 * this object alive until it has run. Incoming, outgoing and ended calls share the call list,
 * which m_callsLock guards.
 */
#include "PjsipSignaling.h"

#include <mutex>
#include <utility>

#include "PjsipCall.h"
#include "PjsipLogWriter.h"
#include "PjsipSignalingChannel.h"
#include "callcore/CallTokenUtils.h"
#include "callcore/CallingConstants.h"
#include "talkutil/Logger.h"
#include "talkutil/Platform.h"

namespace commsPackage {
namespace callCore {

SignalingListenerInterface::~SignalingListenerInterface() = default;
SignalingInterface::~SignalingInterface() = default;

namespace {

const std::string &kTag = PJSIP_SIGNALING_TAG;
constexpr unsigned kLogLevel = 6;
constexpr unsigned kLogDecor = PJ_LOG_HAS_SENDER | PJ_LOG_HAS_THREAD_SWC | PJ_LOG_HAS_INDENT;
constexpr unsigned kStackThreads = 1;
// Session timer limits in seconds; RFC 4028 allows no minimum below 90.
constexpr unsigned kTimerMinSessionExpiresSec = 100;
constexpr unsigned kTimerSessionExpiresSec = 1800;
// PJSIP shifts the retry interval at random by up to the second value either way, so repeated
// retries come 480 to 720 seconds apart and devices do not all return at once.
constexpr unsigned kRegistrationRetrySec = 600;
constexpr unsigned kRegistrationRandomRetrySec = 120;
// In PJSUA, 2 asks for signalling that is secure end to end (SIPS), where 1 would accept a secure
// first hop.
constexpr int kSrtpOnlyOverSecureSignaling = 2;
constexpr int kForbidden = 403;

std::vector<pj::SipHeader> toSipHeaders(const std::map<std::string, std::string> &headers) {
    std::vector<pj::SipHeader> sipHeaders;
    for (const auto &entry : headers) {
        pj::SipHeader header;
        header.hName = entry.first;
        header.hValue = entry.second;
        sipHeaders.push_back(header);
    }
    return sipHeaders;
}

}  // namespace

// The callbacks obtain a reference through SharedPtr::ifAlive(this), so the object is put into a
// SharedPtr from the start.
SharedPtr<SignalingInterface> SignalingInterface::create(SignalingListenerInterface &listener, Executor &executor) {
    return SharedPtr<SignalingInterface>(new PjsipSignaling(listener, executor));
}

PjsipSignaling::PjsipSignaling(SignalingListenerInterface &listener, Executor &executor)
    : m_listener(listener),
      m_callsLock(kTag + "CallsLock"),
      m_executor(executor),
      m_signalingShim(PjsipSignalingShimInterface::createInstance()) {
    Logger::logInfo("Constructor", kTag);
}

// Releases only the signalling shim. The calls, the account and the endpoint are released by exit,
// which has to come first.
PjsipSignaling::~PjsipSignaling() {
    Logger::logInfo("Destructor", kTag);
    delete m_signalingShim;
}

// Stores the parameters before anything else, since the endpoint, DNS and transport steps read
// them from the member. A failure runs exit, so a later init starts from a clean state. With an
// endpoint already open, the new parameters do not rebuild it or its transport.
bool PjsipSignaling::init(const DeviceCallingServiceInterface::SignalingParams &params) {
    Logger::logInfo("init", kTag);
    m_signalingParams = params;
    loadDeploymentSettings();
    if (!openEndpoint()) {
        Logger::logError("init: openEndpoint failed", kTag);
        exit();
        return false;
    }
    // Makes only the local object; the SIP account itself is created by the first successful
    // connect.
    makePjsipAccount();
    m_initialized = true;
    return true;
}

// Goes through create, init, transport and start, undoing on failure just what was reached: a
// failed libCreate needs only the delete, a later failure the destroy and then the delete. Both
// leave m_endpoint null, so the next attempt begins anew instead of returning true at the top.
bool PjsipSignaling::openEndpoint() {
    if (m_endpoint != nullptr) {
        return true;
    }
    // PJSUA2 allows one Endpoint instance at a time, so the old one has to be deleted before this
    // runs again.
    m_endpoint = new pj::Endpoint();
    try {
        m_endpoint->libCreate();
    } catch (const pj::Error &error) {
        deletePjsipEndpoint();
        Logger::logError("openEndpoint: exception while creating endpoint lib: " + error.info(false), kTag);
        return false;
    }
    try {
        // Building the configuration also decides on IPv6, which is why this has to precede
        // createTransport.
        m_endpoint->libInit(getEndpointConfig());
    } catch (const pj::Error &error) {
        destroyPjsipEndpoint();
        deletePjsipEndpoint();
        Logger::logError("openEndpoint: exception while initializing endpoint lib: " + error.info(false), kTag);
        return false;
    }
    if (!createTransport()) {
        destroyPjsipEndpoint();
        deletePjsipEndpoint();
        return false;
    }
    try {
        m_endpoint->libStart();
    } catch (const pj::Error &error) {
        Logger::logError("openEndpoint: exception while starting endpoint lib: " + error.info(false), kTag);
        destroyPjsipEndpoint();
        deletePjsipEndpoint();
        return false;
    }
    PjsipSignalingShimInterface::AudioDevices devices{
        m_signalingParams.playbackDevice.driverName, m_signalingParams.playbackDevice.deviceName,
        m_signalingParams.captureDevice.driverName, m_signalingParams.captureDevice.deviceName};
    // Media comes last, on a started endpoint, so no earlier failure has to undo it.
    m_signalingShim->configureMedia(*m_endpoint, devices);
    return true;
}

pj::EpConfig PjsipSignaling::getEndpointConfig() {
    pj::EpConfig config;
    // The endpoint takes over the writer and deletes it, so it must be on the heap and must not be
    // deleted here.
    config.logConfig.writer = new PjsipLogWriter();
    config.logConfig.level = kLogLevel;
    config.logConfig.consoleLevel = kLogLevel;
    config.logConfig.decor = kLogDecor;
    // With a single worker thread, a callback that blocks holds up the stack's event handling, so
    // longer work belongs on the executor.
    config.uaConfig.threadCnt = kStackThreads;
    m_signalingShim->setEndpointMediaConfig(config);
    populateDNSNameServerList(config.uaConfig);
    // A copy, so that m_signalingParams keeps the caller's text and a repeated init starts from it
    // again.
    std::string userAgent = m_signalingParams.userAgent;
    Platform::populateUserAgent(userAgent, m_endpoint->libVersion().full);
    config.uaConfig.userAgent = userAgent;
    Logger::logDebug("UserAgent: " + userAgent, kTag);
    return config;
}

// IPv4 servers win: if there are any, the IPv6 list is ignored. The fallback is added behind them
// unless it is already listed, so servers A and B with fallback C give A, B, C, and with fallback
// B just A, B. With no servers at all, the fallback stands alone.
void PjsipSignaling::populateDNSNameServerList(pj::UaConfig &uaConfig) {
    const DeviceCallingServiceInterface::NameServers &servers = m_signalingParams.nameServers;
    std::string fallback = fallbackDnsNameServer();
    if (!servers.ipv4NameServers.empty()) {
        Logger::logInfo("Found IPV4 nameservers, using them", kTag);
        bool hasFallback = false;
        for (const std::string &server : servers.ipv4NameServers) {
            uaConfig.nameserver.push_back(server);
            hasFallback = hasFallback || server == fallback;
        }
        if (!hasFallback) {
            uaConfig.nameserver.push_back(fallback);
        }
        return;
    }
    if (!servers.ipv6NameServers.empty()) {
        Logger::logInfo("Using IPV6 nameservers since no IPV4 servers were provided", kTag);
        for (const std::string &server : servers.ipv6NameServers) {
            uaConfig.nameserver.push_back(server);
        }
        // Read by createTransport for the transport type and by connect for the account. The IPv6
        // list gets no fallback server.
        m_useIpv6 = true;
        return;
    }
    Logger::logWarn("populateDNSNameServerList: using default DNS", kTag);
    uaConfig.nameserver.push_back(fallback);
}

bool PjsipSignaling::createTransport() {
    pj::TransportConfig config;
    config.port = kSipTlsPort;
    config.tlsConfig.CaListFile = m_signalingParams.rootCaCertFilePath;
    // Makes the TLS handshake check the server's certificate against the CA file set above;
    // without it PJSIP would accept a server it could not verify.
    config.tlsConfig.verifyServer = true;
    config.qosType = PJ_QOS_TYPE_VOICE;
    try {
        m_transportId = m_endpoint->transportCreate(m_useIpv6 ? PJSIP_TRANSPORT_TLS6 : PJSIP_TRANSPORT_TLS, config);
    } catch (const pj::Error &error) {
        Logger::logError("createTransport: exception while creating pjsip transport: " + error.info(false), kTag);
        return false;
    }
    return true;
}

// The id and the IPv6 flag are reset only after a successful close. A negative id means there is
// no transport, so a repeated call ends with a warning.
void PjsipSignaling::closeTransport() {
    if (m_endpoint == nullptr) {
        Logger::logWarn("closeTransport: no endpoint", kTag);
        return;
    }
    if (m_transportId < 0) {
        Logger::logWarn("closeTransport: no active transport", kTag);
        return;
    }
    try {
        m_endpoint->transportClose(m_transportId);
        m_transportId = -1;
        m_useIpv6 = false;
    } catch (const pj::Error &error) {
        Logger::logError("closeTransport: exception while closing pjsip transport: " + error.info(false), kTag);
    }
}

// Shuts the library down but leaves the object, which deletePjsipEndpoint has to free afterwards.
// An error is only logged, so that the caller can go on to the delete.
void PjsipSignaling::destroyPjsipEndpoint() {
    if (m_endpoint == nullptr) {
        Logger::logWarn("destroyPjsipEndpoint: no endpoint to destroy", kTag);
        return;
    }
    try {
        // Outgoing messages (the unregistration) still go; answers are not awaited.
        m_endpoint->libDestroy(PJSUA_DESTROY_NO_RX_MSG);
    } catch (const pj::Error &error) {
        Logger::logError("destroyPjsipEndpoint: exception while destroying endpoint lib: " + error.info(false), kTag);
    }
}

void PjsipSignaling::deletePjsipEndpoint() {
    delete m_endpoint;
    m_endpoint = nullptr;
}

PjsipAccount *PjsipSignaling::makePjsipAccount() {
    if (m_account == nullptr) {
        m_account = new PjsipAccount(*this, m_executor);
    }
    return m_account;
}

// Unlike exit, this does not catch a pj::Error from the shutdown; the error reaches the caller
// with m_account still set.
void PjsipSignaling::deletePjsipAccount() {
    if (m_account == nullptr) {
        return;
    }
    m_account->shutdownAccount();
    delete m_account;
    m_account = nullptr;
}

// Takes ownership of the given account. The old one is deleted without a shutdown, so passing the
// account already held would leave a dangling pointer.
void PjsipSignaling::setPjsipAccount(PjsipAccount *account) {
    Logger::logInfo("setPjsipAccount", kTag);
    delete m_account;
    m_account = account;
}

// Swaps the list out under the lock, so that exit can call into each call with the lock released
// and a second exit finds none.
std::vector<SharedPtr<PjsipCallInterface>> PjsipSignaling::takeCalls() {
    std::lock_guard<CommsMutex> lock(m_callsLock);
    std::vector<SharedPtr<PjsipCallInterface>> calls;
    calls.swap(m_calls);
    return calls;
}

size_t PjsipSignaling::callCount() {
    std::lock_guard<CommsMutex> lock(m_callsLock);
    return m_calls.size();
}

// Copes with a half-finished init: a missing account, transport or endpoint is passed over.
// Afterwards connect and updateRegistrar refuse until init has succeeded again and, for the
// latter, an account has been created.
void PjsipSignaling::exit() {
    Logger::logInfo("exit", kTag);
    for (SharedPtr<PjsipCallInterface> &call : takeCalls()) {
        // Unregistered before the close, which would otherwise report the disconnect back here and
        // queue a removal for a call already taken off the list.
        call->unregisterObserver(this);
        call->close();
    }
    // The account goes before the transport: its unregistration leaves
    // over the connection the transport holds, which closing it drops.
    if (m_account != nullptr) {
        try {
            m_account->shutdownAccount();
        } catch (const pj::Error &error) {
            // The account goes all the same: the endpoint is closed next.
            Logger::logError("exit: exception while shutting down pjsip account: " + error.info(false), kTag);
        }
        delete m_account;
        m_account = nullptr;
    }
    closeTransport();
    destroyPjsipEndpoint();
    deletePjsipEndpoint();
    m_initialized = false;
    m_accountCreated = false;
}

// Fills in an account configuration and creates the account, or modifies it if an earlier connect
// succeeded. True means only that the stack took the request; the registrar's answer comes later
// through onRegistered or onRegistrationFailure.
bool PjsipSignaling::connect(const DeviceCallingServiceInterface::RegistrarConfiguration &config) {
    if (!m_initialized) {
        Logger::logError("connect: connect request when signaling is not initialized", kTag);
        return false;
    }
    Logger::logInfo("connect", kTag);
    pj::AccountConfig account;
    account.callConfig.timerMinSESec = kTimerMinSessionExpiresSec;
    account.callConfig.timerSessExpiresSec = kTimerSessionExpiresSec;

    bool hasToken = !config.authToken.empty();
    if (hasToken) {
        account.regConfig.headers.push_back({AUTH_TOKEN_HEADER, config.authToken});
    }
    for (const auto &entry : config.headers) {
        // The separate token wins over a header of the same name, which would otherwise be sent
        // twice.
        if (hasToken && entry.first == AUTH_TOKEN_HEADER) {
            continue;
        }
        account.regConfig.headers.push_back({entry.first, entry.second});
    }
    // Kept for executeOnRegistered, and set before the account is touched because the
    // registration's answer arrives on another thread.
    m_registrationHeaders = config.headers;
    if (hasToken) {
        m_registrationHeaders[AUTH_TOKEN_HEADER] = config.authToken;
    }

    // Ready-made URIs are used only if both are given; otherwise both are built. Scheme "sips",
    // user "u1" and domain "d" give the identity "sips:u1@d" and the registrar "sips:d".
    if (!config.idUri.empty() && !config.requestUri.empty()) {
        account.idUri = config.idUri;
        account.regConfig.registrarUri = config.requestUri;
    } else {
        account.idUri = config.contactScheme + ":" + config.user + "@" + config.domain;
        account.regConfig.registrarUri = config.contactScheme + ":" + config.domain;
    }
    account.regConfig.retryIntervalSec = kRegistrationRetrySec;
    account.regConfig.randomRetryIntervalSec = kRegistrationRandomRetrySec;
    account.natConfig.sipOutboundInstanceId = config.instanceId;
    if (!config.proxyHost.empty()) {
        std::string proxy = config.proxyScheme + ":" + config.proxyHost;
        // A port of 0 means none was set: scheme "sips" and host "p" give "sips:p", and with port
        // 443 "sips:p:443".
        if (config.proxyPort != 0) {
            proxy += ":" + std::to_string(config.proxyPort);
        }
        Logger::logDebug("connect: proxyHostPort: " + proxy, kTag);
        account.sipConfig.proxies.push_back(proxy);
    }
    account.regConfig.timeoutSec = static_cast<unsigned>(config.expiresInSeconds);
    // Mandatory SRTP means that a call whose media cannot be encrypted fails instead of going on
    // in plain RTP.
    account.mediaConfig.srtpUse = PJMEDIA_SRTP_MANDATORY;
    account.mediaConfig.srtpSecureSignaling = kSrtpOnlyOverSecureSignaling;
    account.natConfig.iceEnabled = true;
    account.natConfig.sipStunUse = PJSUA_STUN_USE_DISABLED;
    account.natConfig.mediaStunUse = PJSUA_STUN_USE_DEFAULT;
    // After ICE has finished, a new offer goes out only if the default address changed, not after
    // each check.
    account.natConfig.iceAlwaysUpdate = false;

    if (m_accountCreated) {
        try {
            m_account->modifyAccount(account, m_useIpv6);
        } catch (const pj::Error &error) {
            Logger::logError("connect: exception while modifying pjsip account: " + error.info(false), kTag);
            return false;
        }
        return true;
    }
    try {
        m_account->createAccount(account, m_useIpv6);
    } catch (const pj::Error &error) {
        Logger::logError("connect: exception while creating pjsip account: " + error.info(false), kTag);
        return false;
    }
    // Set only on success, so a failed creation is tried again as a creation and not as a
    // modification of an account that does not exist.
    m_accountCreated = true;
    return true;
}

bool PjsipSignaling::updateRegistrar(const DeviceCallingServiceInterface::RegistrarUpdateParams &params) {
    if (!m_accountCreated) {
        Logger::logWarn("updateRegistrar:AccountNotCreated", kTag);
        return false;
    }
    Logger::logDebug("updateRegistrar:Updating Params in Register request", kTag);
    bool hasToken = !params.authToken.empty();
    std::map<std::string, std::string> registerHeaders;
    if (hasToken) {
        registerHeaders[AUTH_TOKEN_HEADER] = params.authToken;
    }
    for (const auto &entry : params.headers) {
        registerHeaders[entry.first] = entry.second;
    }
    // The stored set is replaced, not merged: a header given to connect but missing here is gone
    // afterwards.
    m_registrationHeaders = params.headers;
    if (hasToken) {
        m_registrationHeaders[AUTH_TOKEN_HEADER] = params.authToken;
    }
    try {
        m_account->updateRegistrationHeaders(toSipHeaders(registerHeaders));
        // Registers again at once with the new headers; without it no registration is started from
        // here.
        if (params.forceRegistration) {
            Logger::logInfo("updateRegistrar:ForcingRegistration", kTag);
            m_account->setAccountRegistration(true);
        }
    } catch (const pj::Error &error) {
        Logger::logError("updateRegistrar:ExceptionWhileUpdatingRegistrarParams:" + error.info(false), kTag);
        return false;
    }
    return true;
}

void PjsipSignaling::onRegistered() {
    Logger::logInfo("onRegistered", kTag);
    SharedPtr<SignalingInterface> self = SharedPtr<SignalingInterface>::ifAlive(this);
    if (!self) {
        return;
    }
    // The reference goes along as the task's argument, because the raw pointer next to it would
    // not keep the object alive.
    m_executor.submit("PjsipSignaling::onRegistered", this, &PjsipSignaling::executeOnRegistered, std::move(self));
}

void PjsipSignaling::executeOnRegistered(const SharedPtr<SignalingInterface> &) {
    // Once registered, the call token headers are taken out of the stored set and the account gets
    // the rest. The stored set itself is edited, so later reports find none to remove until
    // connect or updateRegistrar stores new ones.
    if (CallTokenUtils::hasCallTokenHeaders(m_registrationHeaders)) {
        Logger::logInfo("hasCallTokenHeaders:CallTokenHeadersReceived", kTag);
        CallTokenUtils::removeCallTokenHeaders(m_registrationHeaders);
        updateAccountHeaders(m_registrationHeaders);
    }
    m_listener.onRegistered();
}

void PjsipSignaling::updateAccountHeaders(const std::map<std::string, std::string> &headers) {
    // The task may run after exit has deleted the account.
    if (m_account == nullptr) {
        return;
    }
    try {
        m_account->updateRegistrationHeaders(toSipHeaders(headers));
    } catch (const pj::Error &error) {
        // The registration stands; only its refreshes keep the old headers.
        Logger::logError("executeOnRegistered: exception while updating registration headers: " + error.info(false),
                         kTag);
    }
}

void PjsipSignaling::onRegistrationFailure(int code, const std::string &reason) {
    Logger::logInfo("onRegistrationFailure code: " + std::to_string(code) + " reason: " + reason, kTag);
    SharedPtr<PjsipSignaling> self = SharedPtr<PjsipSignaling>::ifAlive(this);
    if (!self) {
        return;
    }
    RegistrationFailureParams params{std::move(self), code, reason};
    m_executor.submit("PjsipSignaling::onRegistrationFailure", this, &PjsipSignaling::executeOnRegistrationFailure,
                      std::move(params));
}

// The last argument singles out a 403: code 403 passes true, while 401 or 503 passes false.
void PjsipSignaling::executeOnRegistrationFailure(const RegistrationFailureParams &params) {
    m_listener.onRegistrationFailure(params.code, params.reason, params.code == kForbidden);
}

void PjsipSignaling::onIncomingCall(const std::string &callId, SharedPtr<PjsipCallInterface> call,
                                    SharedPtr<CallInfo> callInfo, SharedPtr<spanTrace::SpanTrace> tracer,
                                    SharedPtr<Sdp> sdp) {
    Logger::logInfo("onIncomingCall callId: " + callId, kTag);
    SharedPtr<PjsipSignaling> self = SharedPtr<PjsipSignaling>::ifAlive(this);
    if (!self) {
        return;
    }
    // Observed and listed before the channel exists, so a disconnect that comes early still finds
    // the call to remove.
    call->registerObserver(this);
    addPjsipCall(callId, call);
    auto *created = new PjsipSignalingChannel(callId, call, m_executor);
    // The channel gets its owner before activate runs. createChannel, by contrast, returns its
    // channel without activating it.
    SharedPtr<SignalingChannelInterface> channel(created);
    created->activate();
    IncomingCallParams params{callId, std::move(channel), callInfo, sdp, tracer, std::move(self)};
    m_executor.submit("PjsipSignaling::onIncomingCall", this, &PjsipSignaling::executeOnIncomingCall,
                      std::move(params));
}

void PjsipSignaling::executeOnIncomingCall(const IncomingCallParams &params) {
    Logger::logDebug("executeOnIncomingCall call id - " + params.callId, kTag);
    CallMessage message;
    message.callInfo = params.callInfo;
    message.sdp = params.sdp;
    m_listener.onNewChannel(params.callId, params.channel, message, params.tracer);
}

// Needs a successful init and a span trace, and otherwise returns an empty pointer. The invalid
// call id marks the call as outgoing; from there it is observed and listed like an incoming one,
// and so removed the same way.
SharedPtr<SignalingChannelInterface> PjsipSignaling::createChannel(const std::string &callId,
                                                                   SharedPtr<spanTrace::SpanTrace> tracer) {
    if (m_account == nullptr) {
        Logger::logError("createChannel: signaling is not initialized", kTag);
        return SharedPtr<SignalingChannelInterface>();
    }
    if (!tracer) {
        // The call shim cannot be made without one (it throws).
        Logger::logError("createChannel: no span trace", kTag);
        return SharedPtr<SignalingChannelInterface>();
    }
    SharedPtr<PjsipCallInterface> call(new PjsipCall(callId, *m_account, tracer, m_executor, PJSUA_INVALID_ID));
    call->registerObserver(this);
    addPjsipCall(callId, call);
    return SharedPtr<SignalingChannelInterface>(new PjsipSignalingChannel(callId, call, m_executor));
}

void PjsipSignaling::addPjsipCall(const std::string &callId, SharedPtr<PjsipCallInterface> call) {
    Logger::logInfo("addCall callId: " + callId, kTag);
    std::lock_guard<CommsMutex> lock(m_callsLock);
    m_calls.push_back(call);
}

// Finds the call by object identity, not by call id. A call no longer listed is ignored, which
// makes a repeated disconnect harmless. The observer is withdrawn after m_callsLock is released,
// so that lock is not held while waiting for the call's observer lock.
void PjsipSignaling::removePjsipCall(SharedPtr<PjsipCallInterface> call) {
    SharedPtr<PjsipCallInterface> removed;
    {
        std::lock_guard<CommsMutex> lock(m_callsLock);
        for (auto it = m_calls.begin(); it != m_calls.end(); ++it) {
            if (it->get() == call.get()) {
                removed = *it;
                m_calls.erase(it);
                break;
            }
        }
    }
    if (!removed) {
        return;
    }
    Logger::logInfo("removePjsipCall callId: " + removed->getOrlinCallId(), kTag);
    removed->unregisterObserver(this);
}

// Runs inside the call's notification round, with its observer lock held. Removing the call
// unregisters this observer and would need that lock and change the list being walked, so the
// removal is left to the executor.
void PjsipSignaling::onDisconnected(SharedPtr<PjsipCallInterface> call) {
    Logger::logInfo("onDisconnected callId: " + std::to_string(call->getCallId()), kTag);
    SharedPtr<PjsipSignaling> self = SharedPtr<PjsipSignaling>::ifAlive(this);
    if (!self) {
        return;
    }
    CallDisconnectedParams params{std::move(self), call};
    m_executor.submit("PjsipSignaling::onDisconnected", this, &PjsipSignaling::executeOnDisconnected,
                      std::move(params));
}

void PjsipSignaling::executeOnDisconnected(const CallDisconnectedParams &params) {
    Logger::logDebug("executeOnDisconnected", kTag);
    removePjsipCall(params.call);
}

}  // namespace callCore
}  // namespace commsPackage
