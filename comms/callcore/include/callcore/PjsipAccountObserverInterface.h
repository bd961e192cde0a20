// What the SIP account reports to the signalling engine, on the SIP
// stack's thread.
#ifndef CALLCORE_PJSIP_ACCOUNT_OBSERVER_INTERFACE_H
#define CALLCORE_PJSIP_ACCOUNT_OBSERVER_INTERFACE_H

#include <string>

#include "callcommon/CallInfo.h"
#include "callcommon/Sdp.h"
#include "callcore/PjsipCallInterface.h"
#include "callcore_export.h"
#include "spantrace/SpanTrace.h"
#include "talkutil/SharedPtr.h"

namespace commsPackage {
namespace callCore {

class CALLCORE_EXPORT PjsipAccountObserverInterface {
public:
    virtual void onRegistered() = 0;
    virtual void onRegistrationFailure(int code, const std::string &reason) = 0;
    // `callId` is the service call id the INVITE carried.
    virtual void onIncomingCall(const std::string &callId, SharedPtr<PjsipCallInterface> call,
                                SharedPtr<CallInfo> callInfo, SharedPtr<spanTrace::SpanTrace> tracer,
                                SharedPtr<Sdp> sdp) = 0;
    virtual ~PjsipAccountObserverInterface();
};

}  // namespace callCore
}  // namespace commsPackage

#endif
