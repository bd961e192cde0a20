// The entry point through which a host drives the device's calling stack:
// the class interface for code that links this library, and the exported C
// functions (SipUserAgentInterface_*) for hosts that load it.
#ifndef TALKADAPTER_SIP_USER_AGENT_INTERFACE_H
#define TALKADAPTER_SIP_USER_AGENT_INTERFACE_H

#include <string>

#include "talkadapter_export.h"
#include "talkclient/SipUserAgentTypes.h"
#include "talkproxy/TalkProxy.h"
#include "talkutil/CommsMutex.h"
#include "talkutil/Logger.h"

namespace commsPackage {
namespace commsInterface {

class TALKADAPTER_EXPORT SipUserAgentInterface {
public:
    static SipUserAgentInterface *getInstance();
    static void destroyInstance();

    virtual bool initialize(SipUserAgentInterfaceCreateParameters &parameters) = 0;
    virtual void shutdown() = 0;
    virtual bool isInitialized() = 0;
    virtual void addSipUserAgentEventObserver(SipUserAgentEventObserverInterface observer) = 0;
    virtual void removeSipUserAgentEventObserver(SipUserAgentEventObserverInterface observer) = 0;
    virtual void addSipUserAgentStateObserver(SipUserAgentStateObserverInterface observer) = 0;
    virtual void removeSipUserAgentStateObserver(SipUserAgentStateObserverInterface observer) = 0;
    virtual void addSipUserAgentFocusObserver(SipUserAgentFocusManagerObserverInterface observer) = 0;
    virtual void removeSipUserAgentFocusObserver(SipUserAgentFocusManagerObserverInterface observer) = 0;
    virtual void addDtmfObserver(DtmfObserverInterface observer) = 0;
    virtual void removeDtmfObserver(DtmfObserverInterface observer) = 0;
    virtual bool handleDirective(const std::string &name, const std::string &payload) = 0;
    virtual SipUserAgentStateContext getSipUserAgentStateContext() = 0;
    virtual bool handleNetworkConnectivityEvent(bool connected) = 0;
    virtual bool handleQvxConnectivityEvent(bool connected) = 0;
    virtual bool handleRegistrationStatusChange(bool registered) = 0;
    virtual void muteOther() = 0;
    virtual void unmuteOther() = 0;
    virtual void muteSelf() = 0;
    virtual void unmuteSelf() = 0;
    virtual void acceptCall() = 0;
    virtual void sendDtmf(DTMFTone tone) = 0;
    virtual void hangupCall() = 0;
    virtual void enableVideo() = 0;
    virtual void disableVideo() = 0;
    virtual void setMediaFrameworkConfig(const MediaFrameworkConfig &config) = 0;
    virtual void setDeviceVersion(const std::string &version, int32_t number) = 0;
    virtual void handleXQZMMetricsRegionChangeEvent(const std::string &region) = 0;
    virtual ~SipUserAgentInterface();
};

class TALKADAPTER_EXPORT TalkAdapter : public SipUserAgentInterface {
public:
    static TalkAdapter *createInstance();
    static void destroyInstance();

    bool initialize(SipUserAgentInterfaceCreateParameters &parameters) override;
    // `proxy` null: the multi-process proxy. The adapter does not own it.
    bool initialize(SipUserAgentInterfaceCreateParameters &parameters,
                    talkClientProxy::TalkClientProxyInterface *proxy);
    void shutdown() override;
    bool isInitialized() override;
    void addSipUserAgentEventObserver(SipUserAgentEventObserverInterface observer) override;
    void removeSipUserAgentEventObserver(SipUserAgentEventObserverInterface observer) override;
    void addSipUserAgentStateObserver(SipUserAgentStateObserverInterface observer) override;
    void removeSipUserAgentStateObserver(SipUserAgentStateObserverInterface observer) override;
    void addSipUserAgentFocusObserver(SipUserAgentFocusManagerObserverInterface observer) override;
    void removeSipUserAgentFocusObserver(SipUserAgentFocusManagerObserverInterface observer) override;
    void addDtmfObserver(DtmfObserverInterface observer) override;
    void removeDtmfObserver(DtmfObserverInterface observer) override;
    bool handleDirective(const std::string &name, const std::string &payload) override;
    SipUserAgentStateContext getSipUserAgentStateContext() override;
    bool handleNetworkConnectivityEvent(bool connected) override;
    bool handleQvxConnectivityEvent(bool connected) override;
    bool handleRegistrationStatusChange(bool registered) override;
    void muteOther() override;
    void unmuteOther() override;
    void muteSelf() override;
    void unmuteSelf() override;
    void acceptCall() override;
    void sendDtmf(DTMFTone tone) override;
    void hangupCall() override;
    void enableVideo() override;
    void disableVideo() override;
    void setMediaFrameworkConfig(const MediaFrameworkConfig &config) override;
    void setDeviceVersion(const std::string &version, int32_t number) override;
    void handleXQZMMetricsRegionChangeEvent(const std::string &region) override;
    void logBuildInfo();

private:
    TalkAdapter();
    ~TalkAdapter() override;

    // Runs `call` on the proxy while initialised (under the lock); otherwise
    // logs `warning` and returns false.
    template <typename Call>
    bool forward(const char *warning, Call call);

    bool m_initialized = false;
    CommsMutex m_initializedMutex;
    talkClientProxy::TalkClientProxyInterface *m_proxy = nullptr;
};

// Hands every log line of the process's communications libraries to the
// host's log function.
class TALKADAPTER_EXPORT LoggerSipUserAgentInterface : public LoggerInterface {
public:
    explicit LoggerSipUserAgentInterface(LogObserverInterface observer);
    ~LoggerSipUserAgentInterface() override;
    void log(LogLevel level, const std::string &message, const std::string &tag) override;

private:
    LogObserverInterface m_observer;
};

}  // namespace commsInterface
}  // namespace commsPackage

extern "C" {
TALKADAPTER_EXPORT int SipUserAgentInterface_create(SipUserAgentInterfaceCreateParameters parameters);
TALKADAPTER_EXPORT int SipUserAgentInterface_delete();
TALKADAPTER_EXPORT int SipUserAgentInterface_isInitialized();
TALKADAPTER_EXPORT int SipUserAgentInterface_addSipUserAgentEventObserver(SipUserAgentEventObserverInterface o);
TALKADAPTER_EXPORT int SipUserAgentInterface_removeSipUserAgentEventObserver(SipUserAgentEventObserverInterface o);
TALKADAPTER_EXPORT int SipUserAgentInterface_addSipUserAgentStateObserver(SipUserAgentStateObserverInterface o);
TALKADAPTER_EXPORT int SipUserAgentInterface_removeSipUserAgentStateObserver(SipUserAgentStateObserverInterface o);
TALKADAPTER_EXPORT int SipUserAgentInterface_addSipUserAgentFocusManagerObserver(
    SipUserAgentFocusManagerObserverInterface o);
TALKADAPTER_EXPORT int SipUserAgentInterface_removeSipUserAgentFocusManagerObserver(
    SipUserAgentFocusManagerObserverInterface o);
TALKADAPTER_EXPORT int SipUserAgentInterface_addDtmfObserver(DtmfObserverInterface o);
TALKADAPTER_EXPORT int SipUserAgentInterface_removeDtmfObserver(DtmfObserverInterface o);
TALKADAPTER_EXPORT int SipUserAgentInterface_handleDirective(const char *name, const char *payload);
TALKADAPTER_EXPORT SipUserAgentStateContext SipUserAgentInterface_getSipUserAgentStateContext();
TALKADAPTER_EXPORT int SipUserAgentInterface_handleNetworkConnectivityEvent(bool connected);
TALKADAPTER_EXPORT int SipUserAgentInterface_handleQvxConnectivityEvent(bool connected);
TALKADAPTER_EXPORT int SipUserAgentInterface_handleRegistrationStatusChange(bool registered);
TALKADAPTER_EXPORT int SipUserAgentInterface_acceptCall();
TALKADAPTER_EXPORT int SipUserAgentInterface_sendDTMF(DTMFTone tone);
TALKADAPTER_EXPORT int SipUserAgentInterface_stopCall();
TALKADAPTER_EXPORT int SipUserAgentInterface_muteOther();
TALKADAPTER_EXPORT int SipUserAgentInterface_unmuteOther();
TALKADAPTER_EXPORT int SipUserAgentInterface_muteSelf();
TALKADAPTER_EXPORT int SipUserAgentInterface_unmuteSelf();
TALKADAPTER_EXPORT int SipUserAgentInterface_enableVideo();
TALKADAPTER_EXPORT int SipUserAgentInterface_disableVideo();
TALKADAPTER_EXPORT int SipUserAgentInterface_setMediaFrameworkConfig(MediaFrameworkConfig config);
TALKADAPTER_EXPORT int SipUserAgentInterface_setDeviceVersion(const char *version, int number);
TALKADAPTER_EXPORT int SipUserAgentInterface_handleXQZMMetricsRegionChangeEvent(const char *region);
}

#endif
