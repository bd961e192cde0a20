// The calling service's SIP account: created, modified, registered and shut
// down through the stack's pjsua2 account. The configuration, registration
// and shutdown operations let the stack's pj::Error through to the caller.
#ifndef SIPSHIM_PJSIP_ACCOUNT_SHIM_INTERFACE_H
#define SIPSHIM_PJSIP_ACCOUNT_SHIM_INTERFACE_H

#include <vector>

#include "pjsua2.hpp"
#include "sipshim/PjsipAccountShimObserverInterface.h"
#include "sipstockshim_export.h"

namespace commsPackage {
namespace callCore {

class SIPSHIM_EXPORT PjsipAccountShimInterface {
public:
    // A new account shim; the caller owns it and deletes it through this
    // interface.
    static PjsipAccountShimInterface *createInstance();

    virtual void registerObserver(PjsipAccountShimObserverInterface *observer) = 0;
    virtual void unregisterObserver() = 0;
    virtual int getAccountId() = 0;
    // Both turn RTCP multiplexing on in `config` (the caller sees it set).
    // The flag is not used: the account never becomes the stack's default.
    virtual void modifyAccount(pj::AccountConfig &config, bool makeDefault) = 0;
    virtual void createAccount(pj::AccountConfig &config, bool makeDefault) = 0;
    virtual void shutdownAccount() = 0;
    virtual void updateRegistrationHeaders(const std::vector<pj::SipHeader> &headers) = 0;
    virtual void setAccountRegistration(bool renew) = 0;
    virtual ~PjsipAccountShimInterface();
};

}  // namespace callCore
}  // namespace commsPackage

#endif
