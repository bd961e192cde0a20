// The communications client as seen from a process other than talkd: every
// operation becomes a request to the daemon, every event that comes back
// goes to the host's observers.
#ifndef TALKPROXY_TALK_PROXY_H
#define TALKPROXY_TALK_PROXY_H

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "talkclient/SipUserAgentTypes.h"
#include "talkproxy/CommsPowerResourceManagerMultiProcess.h"
#include "talkproxy/CommsVipcClientManager.h"
#include "talkproxy/MultiProcessClientJsonHelper.h"
#include "talkproxy_export.h"
#include "talkutil/CommsMutex.h"
#include "talkutil/SharedPtr.h"

namespace commsPackage {
namespace talkClientProxy {

class TALKPROXY_EXPORT TalkClientProxyInterface {
public:
    static TalkClientProxyInterface *getInstance();
    static void destroyInstance();

    virtual bool initialize(const SipUserAgentInterfaceCreateParameters &parameters) = 0;
    virtual void shutdown() = 0;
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
    virtual ~TalkClientProxyInterface();
};

class TALKPROXY_EXPORT TalkProxy : public TalkClientProxyInterface {
public:
    static TalkProxy *getInstance();
    static void destroyInstance();

    bool initialize(const SipUserAgentInterfaceCreateParameters &parameters) override;
    void shutdown() override;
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

    void acquireWakeLock(const std::string &component, unsigned int timeoutMs);

    // Entry points of the client IPC manager, on the IPC library's thread.
    void sendEvent(const std::string &json);
    void sendStateUpdate(const std::string &json);
    void updateContext(const std::string &json);
    void sendDtmfToneUpdate(const char *tones);
    void sendFocusUpdate(bool acquire);
    void onCommsServiceDown();
    void sendEvent(const char *interfaceName, const char *eventName, const char *payload);
    void sendStateUpdate(const SipUserAgentStateInfo &info);
    void updateActiveCallIdIfNeeded(const MultiProcessClientJsonHelper::SipUserAgentEvent &event);

    SipUserAgentState currentState();
    std::string activeCallId();

private:
    TalkProxy();
    ~TalkProxy() override;

    SharedPtr<CommsVipcClientManager> manager();
    // Sends one request; false (nothing sent) before initialize.
    bool send(CommsIpcMessageType id, unsigned char *data, unsigned int length);
    void sendFlag(CommsIpcMessageType id, bool flag);
    void sendEmptyStateUpdate(SipUserAgentState previous, SipUserAgentState current);

    static TalkProxy *m_instance;

    CommsMutex m_observerMutex;
    std::vector<SipUserAgentEventObserverInterface> m_eventObservers;
    std::vector<SipUserAgentStateObserverInterface> m_stateObservers;
    std::vector<SipUserAgentFocusManagerObserverInterface> m_focusObservers;
    std::vector<DtmfObserverInterface> m_dtmfObservers;
    std::string m_contextName;
    std::string m_contextPayload;
    std::string m_interfaceName;
    SipUserAgentState m_currentState = UNREGISTERED;
    std::string m_activeCallId;
    CommsMutex m_sipUserAgentMutex;
    std::mutex m_managerMutex;
    SharedPtr<CommsVipcClientManager> m_manager;
    std::unique_ptr<CommsPowerResourceManagerMultiProcess> m_powerResourceManager;
};

}  // namespace talkClientProxy
}  // namespace commsPackage

#endif
