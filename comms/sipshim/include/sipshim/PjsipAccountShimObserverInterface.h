// What the calling service learns of its SIP account: registration state
// changes and incoming calls, called on the stack's thread under the account
// shim's observer lock.
#ifndef SIPSHIM_PJSIP_ACCOUNT_SHIM_OBSERVER_INTERFACE_H
#define SIPSHIM_PJSIP_ACCOUNT_SHIM_OBSERVER_INTERFACE_H

#include "callcommon/Sdp.h"
#include "pjsua2.hpp"
#include "sipstockshim_export.h"
#include "talkutil/SharedPtr.h"

namespace commsPackage {
namespace callCore {

class SIPSHIM_EXPORT PjsipAccountShimObserverInterface {
public:
    virtual void onRegState(pj::OnRegStateParam &prm) = 0;
    // The stack's parameter (the new call's id and the received message)
    // and an empty offer: the shim does not parse it.
    virtual void onIncomingCall(pj::OnIncomingCallParam &prm, SharedPtr<Sdp> offer) = 0;
    virtual ~PjsipAccountShimObserverInterface();
};

}  // namespace callCore
}  // namespace commsPackage

#endif
