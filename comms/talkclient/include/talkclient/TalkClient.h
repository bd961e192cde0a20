// The communications client as talkd hosts it.
//
// STAND-IN: this is the least client talkd needs. It does no calling work:
// every operation is recorded as one line in the file
// "/data/talkclient/calls" (through port::path), and a test drives the
// observers by writing lines to the FIFO "/data/talkclient/drive" (see
// TalkClient.cpp for the commands). The communications client replaces the
// insides of this class.
#ifndef TALKCLIENT_TALK_CLIENT_H
#define TALKCLIENT_TALK_CLIENT_H

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "talkclient/SipUserAgentTypes.h"
#include "talkclient_export.h"
#include "talkutil/CommsMutex.h"
#include "talkutil/CommsPowerResourceManagerObserverInterface.h"

namespace commsPackage {

namespace talkClient {

class TALKCLIENT_EXPORT SipUserAgentContextObserverInterface {
public:
    virtual void onContextUpdated(const SipUserAgentStateContext &context) = 0;
    virtual ~SipUserAgentContextObserverInterface();
};

class TALKCLIENT_EXPORT TalkClientInterface {
public:
    // The process's client, created on first use; never null.
    static TalkClientInterface *getInstance();
    static void destroyInstance();

    virtual bool initialize(SipUserAgentInterfaceCreateParameters &parameters,
                            CommsPowerResourceManagerObserverInterface *powerObserver) = 0;
    virtual void shutdown() = 0;
    virtual void addSipUserAgentContextObserver(SipUserAgentContextObserverInterface *observer) = 0;
    virtual void removeSipUserAgentContextObserver(SipUserAgentContextObserverInterface *observer) = 0;
    virtual bool handleDirective(const char *name, const char *payload) = 0;
    virtual bool handleNetworkConnectivityEvent(bool connected) = 0;
    virtual bool handleQvxConnectivityEvent(bool connected) = 0;
    virtual bool handleRegistrationStatusChange(bool registered) = 0;
    virtual void muteOther() = 0;
    virtual void unmuteOther() = 0;
    virtual void muteSelf() = 0;
    virtual void unmuteSelf() = 0;
    virtual void acceptCall() = 0;
    virtual void hangupCall() = 0;
    virtual void enableVideo() = 0;
    virtual void disableVideo() = 0;
    virtual void sendDtmf(DTMFTone tone) = 0;
    virtual ~TalkClientInterface();
};

class TALKCLIENT_EXPORT TalkClient : public TalkClientInterface {
public:
    TalkClient();
    ~TalkClient() override;

    bool initialize(SipUserAgentInterfaceCreateParameters &parameters,
                    CommsPowerResourceManagerObserverInterface *powerObserver) override;
    void shutdown() override;
    void addSipUserAgentContextObserver(SipUserAgentContextObserverInterface *observer) override;
    void removeSipUserAgentContextObserver(SipUserAgentContextObserverInterface *observer) override;
    bool handleDirective(const char *name, const char *payload) override;
    bool handleNetworkConnectivityEvent(bool connected) override;
    bool handleQvxConnectivityEvent(bool connected) override;
    bool handleRegistrationStatusChange(bool registered) override;
    void muteOther() override;
    void unmuteOther() override;
    void muteSelf() override;
    void unmuteSelf() override;
    void acceptCall() override;
    void hangupCall() override;
    void enableVideo() override;
    void disableVideo() override;
    void sendDtmf(DTMFTone tone) override;

    // Runs one driving command (as read from the FIFO); false when it is
    // not understood.
    bool drive(const std::string &command);

private:
    void record(const std::string &line);
    void driveLoop(int fifo, int wake);
    void startDriver();
    void stopDriver();
    void notifyContext(const SipUserAgentStateContext &context);

    CommsMutex m_observerMutex;
    std::vector<SipUserAgentContextObserverInterface *> m_contextObservers;
    SipUserAgentInterfaceCreateParameters m_parameters{};
    CommsPowerResourceManagerObserverInterface *m_powerObserver = nullptr;
    std::thread m_driver;
    int m_wake[2] = {-1, -1};
};

}  // namespace talkClient
}  // namespace commsPackage

#endif
