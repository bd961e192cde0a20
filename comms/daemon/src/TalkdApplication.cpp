/*
 * Joins the IPC service to the communications client: requests become client calls, and client
 * callbacks become text published as events. The client exists only between initTalkClient() and
 * deinitTalkClient(), which the service calls as a proxy connects and leaves, and shutdown() also
 * removes it. m_clientMutex guards the client pointer and the stopping flag, and requests run
 * while holding it. Publishing does not take that mutex, so a callback raised during a client call
 * is not held up by it. The static callbacks find the object through getInstance().
 */
#include "talkd/TalkdApplication.h"

#include <cstring>
#include <mutex>

#include "talkclient/CommsIpcTypes.h"
#include "talkd/MultiProcessServiceJsonHelper.h"
#include "talkutil/Logger.h"

namespace commsPackage {
namespace TalkDaemon {
namespace {

constexpr char kTag[] = "TalkdApplication";
const unsigned kShutdownWakeLockMs = 15000;
// The Veinal publisher's settings: production endpoint, payload and flush.
const int32_t kVeinalEndpoint = 1;
const int32_t kVeinalMaxPayload = 1000000;
const uint32_t kVeinalFlushPeriodMs = 20000;

// Protects creation and deletion of the instance, not its use. getInstance() hands out a plain
// pointer, so all users must be finished before destroyInstance().
CommsMutex g_instanceMutex(std::string(kTag) + "InstanceMutex");
TalkdApplication *g_instance = nullptr;

std::string flagText(bool value) { return value ? "1" : "0"; }

// Whether a text of `length` characters fits one message with its NUL.
bool fits(size_t length) { return length + 1 <= kCommsMaxIpcPayload; }

// The length includes the terminating NUL that c_str() supplies: "5551" is sent as five bytes.
// Callers check fits() first.
void publishText(int eventId, const std::string &text) {
    TalkdApplication::getInstance()->publishEvent(eventId, text.c_str(), static_cast<unsigned>(text.size() + 1));
}

}  // namespace

TalkdApplication *TalkdApplication::getInstance() {
    std::lock_guard<CommsMutex> lock(g_instanceMutex);
    // Test and creation share one lock, so two first callers get the same object. An instance made
    // this way is not initialised: it has no service manager and drops the events given to it.
    if (g_instance == nullptr) {
        Logger::logInfo("Created new TalkdApplication", kTag);
        g_instance = new TalkdApplication();
    }
    return g_instance;
}

void TalkdApplication::destroyInstance() {
    std::lock_guard<CommsMutex> lock(g_instanceMutex);
    if (g_instance == nullptr) {
        Logger::logInfo("TalkdApplication already destroyed", kTag);
        return;
    }
    // The destructor only logs, so shutdown() has to run first for the client, service and metrics
    // to be taken down in order.
    delete g_instance;
    g_instance = nullptr;
}

TalkdApplication::TalkdApplication() : m_clientMutex(std::string(kTag) + "TalkClientMutex") { Logger::logInfo("Constructor", kTag); }

TalkdApplication::~TalkdApplication() { Logger::logInfo("Destructor", kTag); }

bool TalkdApplication::initialize() {
    Logger::logInfo("initialize", kTag);
    if (m_initialised) {
        Logger::logInfo("initialize: TalkdApplication already initialized", kTag);
        return true;
    }
    // The power wrapper exists before the service accepts a proxy, so the
    // first client gets its power observer.
    m_powerWrapper = new CommsPowerResourceWrapper();
    {
        // An earlier shutdown() leaves the flag set. It must be cleared before the service starts,
        // or the first proxy to connect would be refused a client.
        std::lock_guard<CommsMutex> lock(m_clientMutex);
        m_stopping = false;
    }
    m_serviceManager = new CommsVipcServiceManager();
    if (!m_serviceManager->initVipcService()) {
        Logger::logError("initialize: IPC service manager init failed. Exiting", kTag);
        // Only the wrapper and the service manager exist at this point. Dropping both and leaving
        // m_initialised false lets a later initialize() start afresh.
        m_serviceManager = nullptr;
        delete m_powerWrapper;
        m_powerWrapper = nullptr;
        return false;
    }
    qzmp::MetricsManagerInterface *manager = qzmp::MetricsManagerInterface::getInstance();
    if (manager != nullptr) {
        // The application owns these objects: the vector holds plain pointers that shutdown()
        // deletes once the manager is gone. Without a manager the vector stays empty, and the
        // factory below is given that empty list and a null manager.
        m_configurations.push_back(new qzmp::XQZMConfiguration());
        m_configurations.push_back(
            new qzmp::VeinalConfiguration(kVeinalEndpoint, kVeinalMaxPayload, kVeinalFlushPeriodMs));
        manager->init(m_configurations, nullptr);
    }
    m_spanTraceFactory = spanTrace::SpanTraceFactory::getSpanTraceFactory(m_configurations, manager);
    // The service is already running, so a connecting client's wake lock may have opened the
    // resource; that handle is then kept. A failure does not stop the start, because each
    // acquisition tries again when no handle is open.
    m_powerWrapper->createPowerResourceHandle();
    m_initialised = true;
    return true;
}

void TalkdApplication::shutdown() {
    Logger::logInfo("shutdown", kTag);
    // This also makes a second shutdown() harmless: the pointers used below are null once the
    // first has finished.
    if (!m_initialised) {
        Logger::logWarn("shutdown: TalkdApplication not initialized", kTag);
        return;
    }
    acquireWakeLock(kTag, kShutdownWakeLockMs);
    {
        // A proxy connecting from here on gets no client: nothing would
        // destroy it.
        std::lock_guard<CommsMutex> lock(m_clientMutex);
        m_stopping = true;
    }
    // Runs after the block above has ended, since it takes the same mutex. A client created before
    // the flag was set is removed here, and a later connection is refused in initTalkClient().
    deinitTalkClient();
    // Goes in the reverse order of initialize(): first the factory built on the manager and the
    // configurations, then the manager, and last the configurations it was given.
    delete m_spanTraceFactory;
    m_spanTraceFactory = nullptr;
    qzmp::MetricsManagerInterface *manager = qzmp::MetricsManagerInterface::getInstance();
    if (manager != nullptr) {
        manager->shutdown();
    }
    qzmp::MetricsManagerInterface::destroyInstance();
    for (const qzmp::PublisherConfiguration *configuration : m_configurations) {
        delete configuration;
    }
    m_configurations.clear();
    // The service outlasts the client, so events raised while the client shuts down can still be
    // published. Requests that arrive in between find no client and are turned away by
    // withClient().
    m_serviceManager->deinitVipcService();
    m_serviceManager = nullptr;
    // The wrapper goes last because both the service's connection handler and the client use it;
    // each has been stopped by now.
    m_powerWrapper->closePowerResourceHandle();
    delete m_powerWrapper;
    m_powerWrapper = nullptr;
    m_initialised = false;
}

void TalkdApplication::initTalkClient() {
    Logger::logInfo("initTalkClient", kTag);
    std::unique_lock<CommsMutex> lock(m_clientMutex);
    if (m_stopping) {
        lock.unlock();
        Logger::logWarn("initTalkClient: TalkdApplication is shutting down", kTag);
        return;
    }
    // One client serves every connection: a further connect event finds it present and changes
    // nothing.
    if (m_talkClient != nullptr) {
        lock.unlock();
        Logger::logWarn("initTalkClient: TalkClient is already initialized", kTag);
        return;
    }
    m_talkClient = talkClient::TalkClientInterface::getInstance();
    // Registered before initialize(), so context updates raised during initialisation already have
    // a receiver.
    m_talkClient->addSipUserAgentContextObserver(this);
    SipUserAgentInterfaceCreateParameters parameters;
    // Any callback not assigned below is null rather than indeterminate.
    std::memset(&parameters, 0, sizeof parameters);
    parameters.eventObserver.onEvent = &TalkdApplication::onSendEvent;
    parameters.stateObserver.onStateChanged = &TalkdApplication::onStateUpdated;
    parameters.focusObserver.acquire = &TalkdApplication::onAcquireCommunicationsChannelFocus;
    parameters.focusObserver.release = &TalkdApplication::onReleaseCommunicationsChannelFocus;
    parameters.dtmfObserver.onDtmfTones = &TalkdApplication::onDtmfTonesSent;
    // The wrapper is only lent to the client and has to outlive it, which is why shutdown()
    // removes the client before deleting the wrapper.
    m_talkClient->initialize(parameters, m_powerWrapper);
}

void TalkdApplication::deinitTalkClient() {
    Logger::logInfo("deinitTalkClient", kTag);
    std::unique_lock<CommsMutex> lock(m_clientMutex);
    if (m_talkClient == nullptr) {
        lock.unlock();
        Logger::logWarn("deinitTalkClient: TalkClientNotInitialized", kTag);
        return;
    }
    // The observer stays registered until the client has shut down, so late context updates still
    // arrive. The mutex is held to the end; requests waiting on it then see the null pointer
    // instead of a destroyed client.
    m_talkClient->shutdown();
    m_talkClient->removeSipUserAgentContextObserver(this);
    talkClient::TalkClientInterface::destroyInstance();
    m_talkClient = nullptr;
}

template <typename Call>
bool TalkdApplication::withClient(const char *operation, Call call) {
    // The lock is kept while the call runs, so deinitTalkClient() cannot destroy the client under
    // it. In turn, a slow call delays other requests and the disconnect.
    std::unique_lock<CommsMutex> lock(m_clientMutex);
    if (m_talkClient == nullptr) {
        lock.unlock();
        Logger::logWarn(std::string(operation) + ": TalkClientNotInitialized", kTag);
        return false;
    }
    return call(m_talkClient);
}

bool TalkdApplication::handleDirective(const std::string &json) {
    Logger::logInfo("handleDirective", kTag);
    std::string name, payload;
    // Decoding happens before the client lock is taken. A false result may mean undecodable text,
    // no client or a refusal by the client; the log tells the first two apart.
    if (!MultiProcessServiceJsonHelper::deserializeDirective(json, name, payload)) {
        Logger::logError("handleDirective: directive deserialization failed.", kTag);
        return false;
    }
    return withClient("handleDirective", [&](talkClient::TalkClientInterface *client) {
        // Both pointers refer to local strings and are valid only for the duration of this call.
        return client->handleDirective(name.c_str(), payload.c_str());
    });
}

bool TalkdApplication::handleNetworkConnectivityEvent(bool isConnected) {
    Logger::logInfo("handleNetworkConnectivityEvent isConnected - " + flagText(isConnected), kTag);
    return withClient("handleNetworkConnectivityEvent", [&](talkClient::TalkClientInterface *client) {
        return client->handleNetworkConnectivityEvent(isConnected);
    });
}

bool TalkdApplication::handleQvxConnectivityEvent(bool isConnected) {
    Logger::logInfo("handleQvxConnectivityEvent isConnected - " + flagText(isConnected), kTag);
    return withClient("handleQvxConnectivityEvent", [&](talkClient::TalkClientInterface *client) {
        return client->handleQvxConnectivityEvent(isConnected);
    });
}

bool TalkdApplication::handleRegistrationStatusChange(bool isRegistered) {
    Logger::logInfo("handleRegistrationStatusChange isRegistered - " + flagText(isRegistered), kTag);
    return withClient("handleRegistrationStatusChange", [&](talkClient::TalkClientInterface *client) {
        return client->handleRegistrationStatusChange(isRegistered);
    });
}

// Defines a method that forwards to the client method of the same name.
// TALKD_PLAIN_OPERATION(muteSelf) logs "muteSelf", calls client->muteSelf() under the lock and
// uses the same text in the warning when there is no client. The lambda returns true only because
// withClient() expects a bool; the result is dropped.
#define TALKD_PLAIN_OPERATION(name)                                                        \
    void TalkdApplication::name() {                                                        \
        Logger::logInfo(#name, kTag);                                                      \
        withClient(#name, [](talkClient::TalkClientInterface *client) {                   \
            client->name();                                                                \
            return true;                                                                   \
        });                                                                                \
    }

TALKD_PLAIN_OPERATION(muteOther)
TALKD_PLAIN_OPERATION(unmuteOther)
TALKD_PLAIN_OPERATION(muteSelf)
TALKD_PLAIN_OPERATION(unmuteSelf)
TALKD_PLAIN_OPERATION(acceptCall)
TALKD_PLAIN_OPERATION(hangupCall)
TALKD_PLAIN_OPERATION(enableVideo)
TALKD_PLAIN_OPERATION(disableVideo)

#undef TALKD_PLAIN_OPERATION

void TalkdApplication::sendDtmf(DTMFTone tone) {
    Logger::logInfo("sendDtmf", kTag);
    withClient("sendDtmf", [tone](talkClient::TalkClientInterface *client) {
        client->sendDtmf(tone);
        return true;
    });
}

void TalkdApplication::publishEvent(int eventId, const char *data, unsigned length) {
    Logger::logDebug("publishEvent - event: " + std::to_string(eventId), kTag);
    // The copy holds its own reference, which keeps the manager alive until the publish returns.
    // Before initialize() and after shutdown() it is empty, and the event is dropped with only the
    // debug line above.
    SharedPtr<CommsVipcServiceManager> manager = m_serviceManager;
    if (manager) {
        manager->publishEvent(eventId, data, length);
    }
}

void TalkdApplication::acquireWakeLock(const std::string &component, unsigned timeoutMs) {
    // The wrapper exists only from initialize() to shutdown(); outside that span a request is
    // logged and no lock is taken.
    if (m_powerWrapper == nullptr) {
        Logger::logWarn("acquireWakeLock: CommsPowerResourceWrapper not initialized", kTag);
        return;
    }
    m_powerWrapper->acquireWakeLock(component, timeoutMs);
}

void TalkdApplication::onSendEvent(const char *interfaceName, const char *eventName, const char *payload) {
    // Null arguments become empty strings, so the event is still published, with empty members in
    // their place.
    std::string name = eventName != nullptr ? eventName : "";
    Logger::logInfo("onSendEvent: eventName - " + name, kTag);
    std::string json = MultiProcessServiceJsonHelper::serializeSipUserAgentEvent(
        interfaceName != nullptr ? interfaceName : "", name, payload != nullptr ? payload : "");
    // Empty can only mean failure, as even a document without members has its braces.
    if (json.empty()) {
        Logger::logError("onSendEvent: " + name + " event serialization failed.", kTag);
        return;
    }
    // The NUL needs room too: a text of kCommsMaxIpcPayload characters is refused, while one
    // character fewer is sent. Oversized messages are dropped whole, never cut, since a shortened
    // document would not parse.
    if (!fits(json.size())) {
        Logger::logError("onSendEvent: failed to send event " + name +
                             " as message exceeds maximum allowed over IPC, length - " + std::to_string(json.size()),
                         kTag);
        return;
    }
    publishText(COMMS_IPC_SEND_EVENT, json);
}

void TalkdApplication::onStateUpdated(SipUserAgentStateInfo state) {
    Logger::logInfo("onStateUpdated", kTag);
    // The state is turned into text before the callback returns, so nothing of it is kept for
    // later.
    std::string json = MultiProcessServiceJsonHelper::serializeSipUserAgentState(state);
    if (json.empty()) {
        Logger::logError("onStateUpdated: SipUserAgent state serialization failed.", kTag);
        return;
    }
    if (!fits(json.size())) {
        Logger::logError("onStateUpdated: State update failed as message exceeds maximum allowed over IPC, length - " +
                             std::to_string(json.size()),
                         kTag);
        return;
    }
    publishText(COMMS_IPC_UPDATE_STATE, json);
}

void TalkdApplication::onAcquireCommunicationsChannelFocus(int) {
    Logger::logInfo("onAcquireCommunicationsChannelFocus", kTag);
    // The event id is the whole message: the channel number is ignored and no data goes with it.
    getInstance()->publishEvent(COMMS_IPC_ACQUIRE_FOCUS, nullptr, 0);
}

void TalkdApplication::onReleaseCommunicationsChannelFocus(int) {
    Logger::logInfo("onReleaseCommunicationsChannelFocus", kTag);
    getInstance()->publishEvent(COMMS_IPC_RELEASE_FOCUS, nullptr, 0);
}

// An instance method, unlike the other callbacks, because it arrives through the observer
// interface registered in initTalkClient(). Its text still leaves by the same publishText() path.
void TalkdApplication::onContextUpdated(const SipUserAgentStateContext &context) {
    Logger::logInfo("onContextUpdated", kTag);
    std::string json = MultiProcessServiceJsonHelper::serializeSipUserAgentStateContext(context);
    if (json.empty()) {
        Logger::logError("onContextUpdated: SipUserAgent state context serialization failed.", kTag);
        return;
    }
    if (!fits(json.size())) {
        Logger::logError("onContextUpdated: context update failed as message exceeds maximum allowed over IPC, "
                         "length - " +
                             std::to_string(json.size()),
                         kTag);
        return;
    }
    publishText(COMMS_IPC_UPDATE_CONTEXT, json);
}

void TalkdApplication::onDtmfTonesSent(const char *tones) {
    // A null here is an error and publishes nothing, whereas an empty string is passed on as a
    // single NUL byte.
    if (tones == nullptr) {
        Logger::logError("onDtmfTonesSent: dtmfTones is Null.", kTag);
        return;
    }
    std::string text = tones;
    Logger::logInfo("onDtmfTonesSent: dtmfTones - " + text, kTag);
    if (!fits(text.size())) {
        Logger::logError("onDtmfTonesSent: Sending DTMF update failed as length of dtmfTones exceeds maximum allowed "
                         "over IPC, length - " +
                             std::to_string(text.size()),
                         kTag);
        return;
    }
    // The tones travel as plain text, not JSON: "12#" goes out as four bytes including the NUL.
    publishText(COMMS_IPC_UPDATE_DTMF_TONES, text);
}

}  // namespace TalkDaemon
}  // namespace commsPackage
