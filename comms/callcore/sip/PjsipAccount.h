// The calling service's SIP account: forwards the engine's account
// operations to the account shim, reports registration results, and turns
// each incoming INVITE into a SIP call with its call information.
#ifndef CALLCORE_SIP_PJSIP_ACCOUNT_H
#define CALLCORE_SIP_PJSIP_ACCOUNT_H

#include <map>
#include <string>
#include <vector>

#include "callcommon/Sdp.h"
#include "callcore/PjsipAccountObserverInterface.h"
#include "callcore/PjsipCallInterface.h"
#include "sipshim/PjsipAccountShimInterface.h"
#include "sipshim/PjsipAccountShimObserverInterface.h"
#include "spantrace/SpanTrace.h"
#include "talkutil/Executor.h"

namespace commsPackage {
namespace callCore {

class PjsipAccount : public PjsipAccountShimObserverInterface {
public:
    PjsipAccount(PjsipAccountObserverInterface &observer, Executor &executor);
    ~PjsipAccount() override;
    PjsipAccount(const PjsipAccount &) = delete;
    PjsipAccount &operator=(const PjsipAccount &) = delete;

    // The shim's reports, on the SIP stack's thread.
    void onRegState(pj::OnRegStateParam &prm) override;
    void onIncomingCall(pj::OnIncomingCallParam &prm, SharedPtr<Sdp> sdp) override;

    // Forwarded unchanged; the shim's pj::Error reaches the caller.
    virtual void modifyAccount(pj::AccountConfig &config, bool useIpv6);
    virtual void createAccount(pj::AccountConfig &config, bool useIpv6);
    virtual void shutdownAccount();
    virtual void updateRegistrationHeaders(const std::vector<pj::SipHeader> &headers);
    virtual void setAccountRegistration(bool renew);

    PjsipAccountShimInterface *getPjAccount() { return m_accountShim; }
    // Replaces (and deletes) the shim without observing the new one.
    void setPjsipAccountShim(PjsipAccountShimInterface *shim);

    // The default provider (without regard to case) and an offer with
    // trickle ICE.
    static bool trickleIceEnabled(const std::string &provider, const SharedPtr<Sdp> &sdp);
    // Every header by name (a later one replaces an earlier value), and the
    // voice-processing switches among them in message order.
    static void parseInboundCallSIPHeaders(const pjsip_msg *msg, std::vector<DynamicAcousticParam> &params,
                                           std::map<std::string, std::string> &headers);
    // The second stage of an incoming call: its call information, to the
    // observer with the call.
    void onIncomingCall(std::map<std::string, std::string> &headers, const std::vector<DynamicAcousticParam> &params,
                        SharedPtr<spanTrace::SpanTrace> spanTrace, SharedPtr<PjsipCallInterface> call,
                        SharedPtr<Sdp> sdp);

private:
    PjsipAccountObserverInterface &m_observer;
    Executor &m_executor;
    PjsipAccountShimInterface *m_accountShim;
};

}  // namespace callCore
}  // namespace commsPackage

#endif
