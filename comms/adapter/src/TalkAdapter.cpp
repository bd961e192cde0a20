#include <ctime>
#include <mutex>

#include "talkadapter/SipUserAgentInterface.h"

namespace commsPackage {
namespace commsInterface {
namespace {

constexpr char kTag[] = "TalkAdapter";
const char kInterfaceName[] = "SipUserAgent";
const char kEmpty[] = "";

CommsMutex g_instanceMutex(std::string(kTag) + "InstanceMutex");
TalkAdapter *g_instance = nullptr;

std::string flagText(bool value) { return value ? "1" : "0"; }

}  // namespace

SipUserAgentInterface::~SipUserAgentInterface() = default;

SipUserAgentInterface *SipUserAgentInterface::getInstance() { return TalkAdapter::createInstance(); }
void SipUserAgentInterface::destroyInstance() { TalkAdapter::destroyInstance(); }

TalkAdapter *TalkAdapter::createInstance() {
    std::lock_guard<CommsMutex> lock(g_instanceMutex);
    if (g_instance == nullptr) {
        Logger::setLogger(LoggerProvider::getLogger());
        Logger::logInfo("CreatedNewTalkAdapter", kTag);
        g_instance = new TalkAdapter();
    }
    return g_instance;
}

void TalkAdapter::destroyInstance() {
    {
        std::lock_guard<CommsMutex> lock(g_instanceMutex);
        if (g_instance == nullptr) {
            Logger::logWarn("TalkAdapter already destroyed", kTag);
            return;
        }
        delete g_instance;
        g_instance = nullptr;
    }
    Logger::shutdownLogger();
}

TalkAdapter::TalkAdapter() : m_initializedMutex(std::string(kTag) + "InitializedMutex") { Logger::logInfo("Constructor", kTag); }
TalkAdapter::~TalkAdapter() { Logger::logInfo("Destructor", kTag); }

bool TalkAdapter::initialize(SipUserAgentInterfaceCreateParameters &parameters) {
    return initialize(parameters, nullptr);
}

bool TalkAdapter::initialize(SipUserAgentInterfaceCreateParameters &parameters,
                             talkClientProxy::TalkClientProxyInterface *proxy) {
    Logger::logInfo("initialize", kTag);
    std::unique_lock<CommsMutex> lock(m_initializedMutex);
    if (m_initialized) {
        lock.unlock();
        Logger::logWarn("initialize:TalkAdapterInitializedAlready", kTag);
        return false;
    }
    if (parameters.logObserver.onLog != nullptr) {
        Logger::setLogger(new LoggerSipUserAgentInterface(parameters.logObserver));
    }
    m_proxy = proxy != nullptr ? proxy : talkClientProxy::TalkClientProxyInterface::getInstance();
    if (m_proxy->initialize(parameters)) {
        m_initialized = true;
        return true;
    }
    Logger::logError("initialize:TalkClientProxy initialize failed", kTag);
    m_proxy->shutdown();
    return false;
}

void TalkAdapter::shutdown() {
    Logger::logInfo("shutdown", kTag);
    std::unique_lock<CommsMutex> lock(m_initializedMutex);
    if (!m_initialized) {
        lock.unlock();
        Logger::logWarn("shutdown:TalkAdapterNotInitialized", kTag);
        return;
    }
    m_proxy->shutdown();
    talkClientProxy::TalkClientProxyInterface::destroyInstance();
    m_initialized = false;
}

bool TalkAdapter::isInitialized() {
    std::lock_guard<CommsMutex> lock(m_initializedMutex);
    return m_initialized;
}

template <typename Call>
bool TalkAdapter::forward(const char *warning, Call call) {
    std::unique_lock<CommsMutex> lock(m_initializedMutex);
    if (!m_initialized) {
        lock.unlock();
        Logger::logWarn(warning, kTag);
        return false;
    }
    return call(m_proxy);
}

// An operation without a result, forwarded unchanged.
#define TALKADAPTER_FORWARD(operation, argument, line, warning)                   \
    Logger::logInfo(line, kTag);                                                  \
    forward(warning, [&](talkClientProxy::TalkClientProxyInterface *proxy) {      \
        proxy->operation(argument);                                               \
        return true;                                                              \
    })

void TalkAdapter::addSipUserAgentEventObserver(SipUserAgentEventObserverInterface observer) {
    TALKADAPTER_FORWARD(addSipUserAgentEventObserver, observer, "addSipUserAgentEventObserver:AddObserver",
                        "addSipUserAgentEventObserver:TalkAdapterNotInitialized");
}
void TalkAdapter::removeSipUserAgentEventObserver(SipUserAgentEventObserverInterface observer) {
    TALKADAPTER_FORWARD(removeSipUserAgentEventObserver, observer, "removeSipUserAgentEventObserver:removeObserver",
                        "removeSipUserAgentEventObserver:TalkAdapterNotInitialized");
}
void TalkAdapter::addSipUserAgentStateObserver(SipUserAgentStateObserverInterface observer) {
    TALKADAPTER_FORWARD(addSipUserAgentStateObserver, observer, "addSipUserAgentStateObserver:AddObserver",
                        "addSipUserAgentStateObserver:TalkAdapterNotInitialized");
}
void TalkAdapter::removeSipUserAgentStateObserver(SipUserAgentStateObserverInterface observer) {
    TALKADAPTER_FORWARD(removeSipUserAgentStateObserver, observer, "removeSipUserAgentStateObserver:RemoveObserver",
                        "removeSipUserAgentStateObserver:TalkAdapterNotInitialized");
}
void TalkAdapter::addSipUserAgentFocusObserver(SipUserAgentFocusManagerObserverInterface observer) {
    TALKADAPTER_FORWARD(addSipUserAgentFocusObserver, observer, "addSipUserAgentFocusObserver:AddObserver",
                        "addSipUserAgentFocusObserver:TalkAdapterNotInitialized");
}
void TalkAdapter::removeSipUserAgentFocusObserver(SipUserAgentFocusManagerObserverInterface observer) {
    TALKADAPTER_FORWARD(removeSipUserAgentFocusObserver, observer, "removeSipUserAgentFocusObserver:RemoveObserver",
                        "removeSipUserAgentFocusObserver:TalkAdapterNotInitialized");
}
void TalkAdapter::addDtmfObserver(DtmfObserverInterface observer) {
    TALKADAPTER_FORWARD(addDtmfObserver, observer, "addDtmfObserver:AddObserver",
                        "addDtmfObserver:TalkAdapterNotInitialized");
}
void TalkAdapter::removeDtmfObserver(DtmfObserverInterface observer) {
    TALKADAPTER_FORWARD(removeDtmfObserver, observer, "removeDtmfObserver:RemoveObserver",
                        "removeDtmfObserver:TalkAdapterNotInitialized");
}
void TalkAdapter::muteOther() {
    TALKADAPTER_FORWARD(muteOther, , "muteOther", "muteOther:TalkAdapterNotInitialized");
}
void TalkAdapter::unmuteOther() {
    TALKADAPTER_FORWARD(unmuteOther, , "unmuteOther", "unmuteOther:TalkAdapterNotInitialized");
}
void TalkAdapter::muteSelf() { TALKADAPTER_FORWARD(muteSelf, , "muteSelf", "muteSelf:TalkAdapterNotInitialized"); }
void TalkAdapter::unmuteSelf() {
    TALKADAPTER_FORWARD(unmuteSelf, , "unmuteSelf", "unmuteSelf:TalkAdapterNotInitialized");
}
void TalkAdapter::acceptCall() {
    TALKADAPTER_FORWARD(acceptCall, , "acceptCall", "acceptCall:TalkAdapterNotInitialized");
}
void TalkAdapter::sendDtmf(DTMFTone tone) {
    TALKADAPTER_FORWARD(sendDtmf, tone, "sendDtmfTones", "sendDtmf:TalkAdapterNotInitialized");
}
void TalkAdapter::hangupCall() {
    TALKADAPTER_FORWARD(hangupCall, , "hangupCall", "hangupCall:TalkAdapterNotInitialized");
}
void TalkAdapter::enableVideo() {
    TALKADAPTER_FORWARD(enableVideo, , "enableVideo", "enableVideo:TalkAdapterNotInitialized");
}
void TalkAdapter::disableVideo() {
    TALKADAPTER_FORWARD(disableVideo, , "disableVideo", "disableVideo:TalkAdapterNotInitialized");
}
void TalkAdapter::setMediaFrameworkConfig(const MediaFrameworkConfig &config) {
    TALKADAPTER_FORWARD(setMediaFrameworkConfig, config, "setMediaFrameworkConfig",
                        "setMediaFrameworkConfig:TalkAdapterNotInitialized");
}

#undef TALKADAPTER_FORWARD

bool TalkAdapter::handleDirective(const std::string &name, const std::string &payload) {
    Logger::logInfo("handleDirective name - " + name, kTag);
    return forward("handleDirective:TalkAdapterNotInitialized",
                   [&](talkClientProxy::TalkClientProxyInterface *proxy) { return proxy->handleDirective(name, payload); });
}

SipUserAgentStateContext TalkAdapter::getSipUserAgentStateContext() {
    Logger::logInfo("getSipUserAgentStateContext", kTag);
    SipUserAgentStateContext context{kInterfaceName, kEmpty, kEmpty};
    forward("getSipUserAgentStateContext:TalkAdapterNotInitialized",
            [&](talkClientProxy::TalkClientProxyInterface *proxy) {
                context = proxy->getSipUserAgentStateContext();
                return true;
            });
    return context;
}

bool TalkAdapter::handleNetworkConnectivityEvent(bool connected) {
    Logger::logInfo("handleNetworkConnectivityEvent isConnected - " + flagText(connected), kTag);
    return forward("handleNetworkConnectivityEvent:TalkAdapterNotInitialized",
                   [&](talkClientProxy::TalkClientProxyInterface *proxy) {
                       return proxy->handleNetworkConnectivityEvent(connected);
                   });
}

bool TalkAdapter::handleQvxConnectivityEvent(bool connected) {
    Logger::logInfo("handleQvxConnectivityEvent isConnected - " + flagText(connected), kTag);
    return forward(
        "handleQvxConnectivityEvent:TalkAdapterNotInitialized",
        [&](talkClientProxy::TalkClientProxyInterface *proxy) { return proxy->handleQvxConnectivityEvent(connected); });
}

bool TalkAdapter::handleRegistrationStatusChange(bool registered) {
    Logger::logInfo("handleRegistrationStatusChange isRegistered - " + flagText(registered), kTag);
    return forward("handleRegistrationStatusChange:TalkAdapterNotInitialized",
                   [&](talkClientProxy::TalkClientProxyInterface *proxy) {
                       return proxy->handleRegistrationStatusChange(registered);
                   });
}

void TalkAdapter::setDeviceVersion(const std::string &, int32_t) {}
void TalkAdapter::handleXQZMMetricsRegionChangeEvent(const std::string &) {}
void TalkAdapter::logBuildInfo() {}

LoggerSipUserAgentInterface::LoggerSipUserAgentInterface(LogObserverInterface observer) : m_observer(observer) {}
LoggerSipUserAgentInterface::~LoggerSipUserAgentInterface() = default;

void LoggerSipUserAgentInterface::log(LogLevel level, const std::string &message, const std::string &tag) {
    if (m_observer.onLog == nullptr) {
        return;
    }
    int hostLevel;
    switch (level) {
    case LOG_LEVEL_DEBUG: hostLevel = 4; break;
    case LOG_LEVEL_INFO: hostLevel = 3; break;
    case LOG_LEVEL_WARN: hostLevel = 2; break;
    case LOG_LEVEL_ERROR: hostLevel = 1; break;
    default: hostLevel = 3; break;
    }
    char when[100];
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    if (strftime(when, sizeof when, "%c", &local) == 0) {
        return;
    }
    std::string line = std::string(when) + ":" + tag + ":" + message + "\n";
    m_observer.onLog(hostLevel, line.c_str());
}

}  // namespace commsInterface
}  // namespace commsPackage
