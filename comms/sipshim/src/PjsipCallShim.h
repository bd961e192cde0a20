#ifndef SIPSHIM_PJSIP_CALL_SHIM_H
#define SIPSHIM_PJSIP_CALL_SHIM_H

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "JitterBufferAverage.h"
#include "PjsipAccountShim.h"
#include "sipshim/PjsipCallShimInterface.h"
#include "talkutil/CommsMutex.h"

namespace commsPackage {
namespace callCore {

class PjsipCallShim : public pj::Call, public PjsipCallShimInterface {
public:
    PjsipCallShim(PjsipAccountShim &account, SharedPtr<spanTrace::SpanTrace> tracer, Executor &executor,
                  int stackCallId, const std::string &callId);
    ~PjsipCallShim() override;

    void registerObserver(PjsipCallShimObserverInterface *observer) override;
    void unregisterObserver() override;
    int getCallId() override;
    pj::CallInfo getCallInfo() override;
    void setRemoteAudioState(bool audioEnabled) override;
    void answerCall(pj::CallOpParam prm) override;
    void hangupCall(pj::CallOpParam prm) override;
    void sendDTMF(int method, const std::string &digits, int durationMs) override;
    bool supportsDtmfOverMediaChannel() override;
    bool sendDtmfOverMediaChannel(const std::string &digits) override;
    bool sendMessage(SignalingMessage *message) override;
    void updateCallQualityMetrics(bool final) override;
    void handleSipClientFailure(const std::string &text, int sipCode, const std::string &reason) override;
    void sendInfo(int, const std::string &, const std::string &) override {}

    // The stack's callbacks, on its thread.
    void onCallState(pj::OnCallStateParam &prm) override;
    void onCallTsxState(pj::OnCallTsxStateParam &prm) override;
    void onCallMediaState(pj::OnCallMediaStateParam &prm) override;
    int onCallSipInfo(pj::OnCallSipInfoParam &prm) override;
    void onCallSipInfoResponse(pj::OnCallSipInfoResponseParam &prm) override;
    void onIceComplete(pj::OnIceCompleteParam &prm) override;

    void setCallMediaId(int id);
    // The active audio media's index, false while there is none.
    bool checkAndGetCallMediaId(int &out);
    void stopMedia();
    // The message a transaction event received; null without one.
    static pjsip_msg *getReceivedSipMessage(pj::OnCallTsxStateParam &prm);

    // The 30 s check that media still arrives (armed while confirmed).
    void initializeConnectionCheck();
    void handleConnectionCheckTimerExpiry(SharedPtr<PjsipCallShim> self);
    void executeConnectionCheckTimerExpiry(SharedPtr<PjsipCallShim> self);
    bool isConnected(int callMediaId);
    void shutdownConnectionCheck();

    static const std::string kTransportErrorText;  // "SIP Transport Error"
    static const std::string kDtlsKeying;          // "DTLS"

private:
    // Sets the observer; returns once no other thread still calls the old one.
    void replaceObserver(PjsipCallShimObserverInterface *observer);
    // Runs `call` with the observer, if one is registered.
    bool callObserver(const std::function<void(PjsipCallShimObserverInterface &)> &call);
    pj::AudioMedia *audioMedia(int index);
    bool placeCall(CallMessage &message);
    void addCandidateTypes(BaseQualityMetrics &record, int mediaIndex);

    int m_callMediaId = -1;
    std::string m_callId;
    PjsipAccountShim *m_account;
    // Guards the timer handle only; never held while the check runs.
    CommsMutex m_connectionCheckLock;
    void *m_connectionCheckTimer = nullptr;
    uint32_t m_previousRtp = 0;  // receive counters at the last check
    uint32_t m_previousRtcp = 0;
    JitterBufferAverage m_jitterBufferDepth;
    SharedPtr<spanTrace::SpanTrace> m_tracer;
    Executor &m_executor;
    // Guards the media index.
    CommsRecursiveMutex m_shimLock;
    // The observer and the threads calling it, under its own lock. Observer
    // calls run without any lock of the shim: an observer that makes a
    // stack call from a thread of its own would otherwise wait for the
    // stack's thread while that thread waits for the lock to call the
    // observer. Shared with each call in progress: an observer may let the
    // shim go from inside its call.
    struct Observers {
        std::mutex lock;
        std::condition_variable idle;
        std::multiset<std::thread::id> calls;
        PjsipCallShimObserverInterface *observer = nullptr;
    };
    std::shared_ptr<Observers> m_observers = std::make_shared<Observers>();
};

}  // namespace callCore
}  // namespace commsPackage

#endif
