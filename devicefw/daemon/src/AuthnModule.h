/* What the authentication module offers the handler of its local clients,
 * and what it tells its listeners: state changes (1 initialised, 2 failed;
 * 0 is never told), stored policies and stored certificates. */
#ifndef DREMLD_AUTHN_MODULE_H
#define DREMLD_AUTHN_MODULE_H

#include <memory>

#include "AuthnCertificateManager.h"
#include "dreml/Handler.h"
#include "port/dreml/AuthnV3Helper.h"

namespace devicefw {
namespace dreml {

using port::dreml::DremlStatus;
using port::dreml::authentication::AuthNPolicy;

class IAuthnStateListener {
public:
    virtual ~IAuthnStateListener() = default;
    virtual void onAuthnStateChange(int state) = 0;
};

class IAuthnPolicyListener {
public:
    virtual ~IAuthnPolicyListener() = default;
    virtual void onPolicyUpdate(std::shared_ptr<AuthNPolicy> policy) = 0;
};

class IAuthnModule {
public:
    virtual ~IAuthnModule() = default;
    // Everything of the module and its clients' handler runs on this
    // handler's looper.
    virtual std::shared_ptr<Handler> getHandler() = 0;
    virtual int32_t initialize(std::shared_ptr<IAuthnStateListener> stateListener,
                               std::shared_ptr<IAuthnPolicyListener> policyListener,
                               std::shared_ptr<IAuthnCertificateListener> certificateListener) = 0;
    // 0 initialising, 1 initialised, 2 failed.
    virtual int getState() = 0;
    // A local client asked to take part.
    virtual void receivedClientRequest() = 0;
    // The stored policy; empty when none.
    virtual std::shared_ptr<AuthNPolicy> getPolicy() = 0;
    virtual std::shared_ptr<IAuthnCertificateManager> getCertificateManager() = 0;
};

}  // namespace dreml
}  // namespace devicefw

#endif
