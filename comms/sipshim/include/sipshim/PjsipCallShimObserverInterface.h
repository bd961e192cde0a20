// What the calling service learns of one SIP call, called on the stack's
// thread (a network disconnect on the service's executor, a client failure
// on its caller's thread) with no lock of the shim held: the observer may
// call back into the shim from here, hang-up included. Once the shim's
// unregisterObserver returns, no other thread is still inside the observer.
#ifndef SIPSHIM_PJSIP_CALL_SHIM_OBSERVER_INTERFACE_H
#define SIPSHIM_PJSIP_CALL_SHIM_OBSERVER_INTERFACE_H

#include <map>
#include <string>

#include "callcommon/CallQualityMetrics.h"
#include "callcore/CallCoreTypes.h"
#include "callcore/SignalingMessages.h"
#include "pjsua2.hpp"
#include "sipstockshim_export.h"

namespace commsPackage {
namespace callCore {

class SIPSHIM_EXPORT PjsipCallShimObserverInterface {
public:
    virtual void onCallState(pj::OnCallStateParam &prm) = 0;
    // A received message of a transaction: its status (200 for a request),
    // reason, CSeq method and method name, and headers.
    virtual void onCallTsxState(int statusCode, std::string reason, pjsip_method_e method,
                                const std::string &methodName, const std::map<std::string, std::string> &headers) = 0;
    // A sent message of a transaction (the service keeps its INFO CSeqs).
    virtual void onCacheCseqNumOfSipInfo(pj::OnCallTsxStateParam &prm) = 0;
    // The answer to a received INFO: non-zero 200, zero 400.
    virtual int onCallSipInfo(pj::OnCallSipInfoParam &prm) = 0;
    virtual void onCallSipInfoResponse(pj::OnCallSipInfoResponseParam &prm) = 0;
    // The accept of an outgoing call and early media; valid during the call.
    virtual void onNewMessage(SignalingMessage &message) = 0;
    virtual void onError(ErrorCode code, int internalCode, std::string text) = 0;
    virtual void onNetworkDisconnect() = 0;
    virtual void onCallQualityMetricsUpdated(const CallQualityMetrics &metrics) = 0;
    virtual ~PjsipCallShimObserverInterface();
};

}  // namespace callCore
}  // namespace commsPackage

#endif
