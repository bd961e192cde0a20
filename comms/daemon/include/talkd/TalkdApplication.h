// talkd's application: hosts the communications client while a proxy is
// connected, turns requests into client calls and client callbacks into
// events.
#ifndef TALKD_TALKD_APPLICATION_H
#define TALKD_TALKD_APPLICATION_H

#include <string>
#include <vector>

#include "spantrace/SpanTrace.h"
#include "statpush/MetricsManager.h"
#include "talkclient/TalkClient.h"
#include "talkd/CommsPowerResourceWrapper.h"
#include "talkd/CommsVipcServiceManager.h"
#include "talkutil/CommsMutex.h"
#include "talkutil/SharedPtr.h"

namespace commsPackage {
namespace TalkDaemon {

class TalkdApplication : public talkClient::SipUserAgentContextObserverInterface {
public:
    static TalkdApplication *getInstance();
    static void destroyInstance();

    bool initialize();
    void shutdown();
    void initTalkClient();
    void deinitTalkClient();

    bool handleDirective(const std::string &json);
    bool handleNetworkConnectivityEvent(bool isConnected);
    bool handleQvxConnectivityEvent(bool isConnected);
    bool handleRegistrationStatusChange(bool isRegistered);
    void muteOther();
    void unmuteOther();
    void muteSelf();
    void unmuteSelf();
    void acceptCall();
    void hangupCall();
    void sendDtmf(DTMFTone tone);
    void enableVideo();
    void disableVideo();

    void publishEvent(int eventId, const char *data, unsigned length);
    void acquireWakeLock(const std::string &component, unsigned timeoutMs);
    void onContextUpdated(const SipUserAgentStateContext &context) override;

    // The callbacks handed to the communications client.
    static void onSendEvent(const char *interfaceName, const char *eventName, const char *payload);
    static void onStateUpdated(SipUserAgentStateInfo state);
    static void onAcquireCommunicationsChannelFocus(int channel);
    static void onReleaseCommunicationsChannelFocus(int channel);
    static void onDtmfTonesSent(const char *tones);

private:
    TalkdApplication();
    ~TalkdApplication() override;

    // Runs `call` on the client under the client lock; logs the operation's
    // not-initialised warning and returns false without a client.
    template <typename Call>
    bool withClient(const char *operation, Call call);

    bool m_initialised = false;
    bool m_stopping = false;
    talkClient::TalkClientInterface *m_talkClient = nullptr;
    CommsMutex m_clientMutex;
    CommsPowerResourceWrapper *m_powerWrapper = nullptr;
    SharedPtr<CommsVipcServiceManager> m_serviceManager;
    spanTrace::SpanTraceFactory *m_spanTraceFactory = nullptr;
    std::vector<const qzmp::PublisherConfiguration *> m_configurations;
};

}  // namespace TalkDaemon
}  // namespace commsPackage

#endif
