// One SIP call as the signalling layer drives it, and what its observers
// (the signalling engine and the call's channel) hear of it.
#ifndef CALLCORE_PJSIP_CALL_INTERFACE_H
#define CALLCORE_PJSIP_CALL_INTERFACE_H

#include <string>
#include <vector>

#include "callcommon/CallQualityMetrics.h"
#include "callcore/CallCoreTypes.h"
#include "callcore/SignalingMessages.h"
#include "callcore_export.h"
#include "pjsua2.hpp"
#include "talkutil/SharedPtr.h"

namespace commsPackage {
namespace callCore {

class PjsipAccount;
class PjsipCallInterface;

// Called on the SIP stack's thread while the call holds its observer lock:
// an observer must not register, unregister or close the same call, nor
// ask for metrics, from inside a notification.
class CALLCORE_EXPORT PjsipCallObserverInterface {
public:
    // The message is valid during the call only.
    virtual void onMessageReceived(SignalingMessage &message) = 0;
    virtual void onMessageError(const SignalingMessageError &error) = 0;
    // The dialog ended, or the call was closed.
    virtual void onDisconnected(SharedPtr<PjsipCallInterface> call) = 0;
    virtual void onNetworkDisconnected() = 0;
    virtual void onCallQualityMetricsUpdated(const CallQualityMetrics &metrics) = 0;
    virtual ~PjsipCallObserverInterface();
};

class CALLCORE_EXPORT PjsipCallInterface : public RefCountedThreadSafe<PjsipCallInterface> {
public:
    ~PjsipCallInterface() override;
    // Null and duplicate observers are refused with a warning.
    virtual void registerObserver(PjsipCallObserverInterface *observer) = 0;
    virtual void unregisterObserver(PjsipCallObserverInterface *observer) = 0;
    // Tells every observer of the disconnection, then forgets them all.
    virtual void close() = 0;
    virtual PjsipAccount *getPjsipAccount() = 0;
    virtual const std::string &getOrlinCallId() = 0;
    // The operations below forward to the SIP stack; its pj::Error passes.
    virtual bool supportsDtmfOverMediaChannel() = 0;
    virtual bool sendDtmfOverMediaChannel(const std::string &digits) = 0;
    virtual void setRemoteAudioState(bool enabled) = 0;
    // Sends one voice-processing command per switch to the audio service.
    virtual void configureDynamicAcousticParams(const std::vector<DynamicAcousticParam> &params) = 0;
    // The stack's call id; -1 while there is no dialog.
    virtual int getCallId() = 0;
    virtual pj::CallInfo getCallInfo() = 0;
    virtual void answerCall(pj::CallOpParam prm) = 0;
    virtual void hangupCall(pj::CallOpParam prm, bool isReconnecting) = 0;
    virtual void sendDTMF(int callId, const std::string &signal, int durationInMilliseconds) = 0;
    virtual bool sendMessage(SignalingMessage *message) = 0;
    // The observers have the metrics before this returns.
    virtual void updateCallQualityMetrics(bool isEnding) = 0;
    virtual void sendInfo(int callId, const std::string &contentType, const std::string &body) = 0;
};

}  // namespace callCore
}  // namespace commsPackage

#endif
