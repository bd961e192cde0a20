// The SIP side of one call: owns the call shim, turns what it reports into
// signalling messages and errors for the call's observers, forwards the
// channel's operations to it and marks the SIP milestones in the span trace.
#ifndef CALLCORE_SIP_PJSIP_CALL_H
#define CALLCORE_SIP_PJSIP_CALL_H

#include <map>
#include <string>
#include <vector>

#include "callcore/PjsipCallInterface.h"
#include "sipshim/PjsipCallShimInterface.h"
#include "sipshim/PjsipCallShimObserverInterface.h"
#include "spantrace/SpanTrace.h"
#include "talkutil/CommsMutex.h"
#include "talkutil/Executor.h"

namespace commsPackage {
namespace callCore {

class PjsipAccount;

class PjsipCall : public PjsipCallInterface, public PjsipCallShimObserverInterface {
public:
    // `pjsipCallId` -1 for an outgoing call, else the INVITE's stack call id.
    PjsipCall(const std::string &orlinCallId, PjsipAccount &account, SharedPtr<spanTrace::SpanTrace> spanTrace,
              Executor &executor, int pjsipCallId);
    // The same over a given shim (tests drive the shim's reports directly).
    PjsipCall(const std::string &orlinCallId, PjsipAccount &account, SharedPtr<spanTrace::SpanTrace> spanTrace,
              Executor &executor, SharedPtr<PjsipCallShimInterface> shim);
    ~PjsipCall() override;

    // PjsipCallInterface.
    void registerObserver(PjsipCallObserverInterface *observer) override;
    void unregisterObserver(PjsipCallObserverInterface *observer) override;
    void close() override;
    PjsipAccount *getPjsipAccount() override { return m_account; }
    const std::string &getOrlinCallId() override { return m_orlinCallId; }
    bool supportsDtmfOverMediaChannel() override;
    bool sendDtmfOverMediaChannel(const std::string &digits) override;
    void setRemoteAudioState(bool enabled) override;
    void configureDynamicAcousticParams(const std::vector<DynamicAcousticParam> &params) override;
    int getCallId() override;
    pj::CallInfo getCallInfo() override;
    void answerCall(pj::CallOpParam prm) override;
    void hangupCall(pj::CallOpParam prm, bool isReconnecting) override;
    void sendDTMF(int callId, const std::string &signal, int durationInMilliseconds) override;
    bool sendMessage(SignalingMessage *message) override;
    void updateCallQualityMetrics(bool isEnding) override;
    void sendInfo(int callId, const std::string &contentType, const std::string &body) override;

    // PjsipCallShimObserverInterface (the SIP stack's thread).
    void onCallState(pj::OnCallStateParam &prm) override;
    void onCallTsxState(int statusCode, std::string reason, pjsip_method_e method, const std::string &methodName,
                        const std::map<std::string, std::string> &headers) override;
    void onCacheCseqNumOfSipInfo(pj::OnCallTsxStateParam &prm) override;
    int onCallSipInfo(pj::OnCallSipInfoParam &prm) override;
    void onCallSipInfoResponse(pj::OnCallSipInfoResponseParam &prm) override;
    void onNewMessage(SignalingMessage &message) override;
    void onError(ErrorCode errorCode, int internalErrorCode, std::string errorMessage) override;
    void onNetworkDisconnect() override;
    void onCallQualityMetricsUpdated(const CallQualityMetrics &metrics) override;

    // Not a shim report: a media transport state of the stack's own media.
    void onCallMediaTransportState(pj::OnCallMediaTransportStateParam &prm);

    void notifyObserversOnDisconnect();
    // Drops, on the executor, the reference the disconnect report took.
    void releaseAfterDisconnect(const SharedPtr<PjsipCallInterface> &call);
    void notifyObserversOnNewMessage(SignalingMessage &message);
    void notifyObserversOnError(ErrorCode errorCode, int internalErrorCode, const std::string &errorMessage);
    void notifyObserversOnNetworkDisconnect();
    void notifyObserversOnCallQualityMetricsUpdated(const CallQualityMetrics &metrics);

    // The value under exactly `key`; empty when absent (or either is empty).
    static std::string getHeaderValue(const std::map<std::string, std::string> &headers, const std::string &key);
    // The value of the ";"-separated parameter `attribute` (its name matched
    // without regard to case, blanks trimmed); empty when there is none.
    static std::string parseHeaderValueAttribute(const std::string &headerValue, const std::string &attribute);
    static pjsip_msg *getTransmittedSipMessage(pj::OnCallTsxStateParam &prm);
    static std::string getTransmittedContentType(pjsip_msg *msg);

private:
    template <typename Notify>
    void forEachObserver(Notify notify);
    void markEvent(spanTrace::Event event);
    void handleHangup(int statusCode, std::string reason, pjsip_method_e method,
                      const std::map<std::string, std::string> &headers);
    bool processCallerIdReceivedMessage(pj::OnCallSipInfoParam &prm);
    bool processTrickleIceMessage(pj::OnCallSipInfoParam &prm);

    std::string m_orlinCallId;
    std::vector<PjsipCallObserverInterface *> m_observers;
    PjsipAccount *m_account;
    CommsMutex m_observerLock;
    CommsMutex m_callInfoLock;
    int32_t m_dtmfInfoCseq = 0;
    SharedPtr<spanTrace::SpanTrace> m_spanTrace;
    Executor &m_executor;
    SharedPtr<PjsipCallShimInterface> m_callShim;
    bool m_isReconnecting = false;
};

}  // namespace callCore
}  // namespace commsPackage

#endif
