/*
 * Declares the account shim, which is both the stack's account object and the application's
 * interface to it. Calls come in through the interface, the stack's events come in through the
 * overridden callbacks, and both meet at a single observer pointer.
 */
#ifndef SIPSHIM_PJSIP_ACCOUNT_SHIM_H
#define SIPSHIM_PJSIP_ACCOUNT_SHIM_H

#include <string>
#include <vector>

#include "pjsua2.hpp"
#include "sipshim/PjsipAccountShimInterface.h"
#include "talkutil/CommsMutex.h"

namespace commsPackage {
namespace callCore {

class PjsipAccountShim : public pj::Account, public PjsipAccountShimInterface {
public:
    PjsipAccountShim();
    ~PjsipAccountShim() override;

    void registerObserver(PjsipAccountShimObserverInterface *observer) override;
    void unregisterObserver() override;
    int getAccountId() override;
    void modifyAccount(pj::AccountConfig &config, bool makeDefault) override;
    void createAccount(pj::AccountConfig &config, bool makeDefault) override;
    void shutdownAccount() override;
    void updateRegistrationHeaders(const std::vector<pj::SipHeader> &headers) override;
    void setAccountRegistration(bool renew) override;

    // The stack's callbacks, on its thread.
    void onRegState(pj::OnRegStateParam &prm) override;
    void onIncomingCall(pj::OnIncomingCallParam &prm) override;

private:
    // Held while the observer runs: it must not (un)register itself there.
    CommsMutex m_observerLock;
    // Not owned, and null while nobody listens, in which case events are only logged. Read and
    // written under m_observerLock.
    PjsipAccountShimObserverInterface *m_observer = nullptr;
};

}  // namespace callCore
}  // namespace commsPackage

#endif
