// One SIP call as the calling service drives it: placed from a CallMessage,
// answered, hung up, DTMF both ways, the audio to the remote party muted.
// Reference counted: owned through SharedPtrs of this interface.
#ifndef SIPSHIM_PJSIP_CALL_SHIM_INTERFACE_H
#define SIPSHIM_PJSIP_CALL_SHIM_INTERFACE_H

#include <string>

#include "callcore/SignalingMessages.h"
#include "pjsua2.hpp"
#include "sipshim/PjsipAccountShimInterface.h"
#include "sipshim/PjsipCallShimObserverInterface.h"
#include "sipstockshim_export.h"
#include "spantrace/SpanTrace.h"
#include "talkutil/Executor.h"
#include "talkutil/SharedPtr.h"

namespace commsPackage {
namespace callCore {

class SIPSHIM_EXPORT PjsipCallShimInterface : public RefCountedThreadSafe<PjsipCallShimInterface> {
public:
    // A call on `account` (required): an existing stack call by its id, or
    // PJSUA_INVALID_ID for one sendMessage places. `tracer` is required.
    static SharedPtr<PjsipCallShimInterface> createInstance(PjsipAccountShimInterface *account,
                                                            SharedPtr<spanTrace::SpanTrace> tracer, Executor &executor,
                                                            int stackCallId, const std::string &callId);
    ~PjsipCallShimInterface() override;

    virtual void registerObserver(PjsipCallShimObserverInterface *observer) = 0;
    virtual void unregisterObserver() = 0;
    virtual int getCallId() = 0;
    virtual pj::CallInfo getCallInfo() = 0;
    virtual void setRemoteAudioState(bool audioEnabled) = 0;
    virtual void answerCall(pj::CallOpParam prm) = 0;
    virtual void hangupCall(pj::CallOpParam prm) = 0;
    virtual void sendDTMF(int method, const std::string &digits, int durationMs) = 0;
    virtual bool supportsDtmfOverMediaChannel() = 0;
    virtual bool sendDtmfOverMediaChannel(const std::string &digits) = 0;
    // Places the call of a CallMessage (false when that fails); accept and
    // SDP messages need nothing, others are logged.
    virtual bool sendMessage(SignalingMessage *message) = 0;
    // One call-quality report of the audio stream: periodic ones are
    // recorded at once, the final one (true) goes to the observer with the
    // ICE candidate types and is followed by the call's summary in the log.
    virtual void updateCallQualityMetrics(bool final) = 0;
    virtual void handleSipClientFailure(const std::string &text, int sipCode, const std::string &reason) = 0;
    virtual void sendInfo(int, const std::string &, const std::string &) = 0;
};

}  // namespace callCore
}  // namespace commsPackage

#endif
