/* The daemon's side of the authentication service: local clients' requests
 * (their messages' bytes from the service host) answered from the
 * authentication module, and every client that received a certificate, an
 * alias or a policy kept subscribed, so that renewals reach it unasked.
 * Every request and every listener call runs on the module's looper. */
#ifndef DREMLD_AUTHENTICATION_CONNECTOR_IMPL_H
#define DREMLD_AUTHENTICATION_CONNECTOR_IMPL_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "AuthnModule.h"
#include "dreml/AuthnMessages.h"
#include "port/dreml/AuthnConnectors.h"

namespace devicefw {
namespace dreml {

class AuthenticationConnectorImpl : public port::dreml::authentication::IAuthnServiceHandler,
                                    public IAuthnStateListener,
                                    public IAuthnPolicyListener,
                                    public IAuthnCertificateListener,
                                    public std::enable_shared_from_this<AuthenticationConnectorImpl> {
public:
    using InitCallback = std::function<void(DremlStatus)>;
    using CertificateCallback = std::function<void(DremlStatus, std::shared_ptr<authentication::AuthnCertificate>,
                                                   std::shared_ptr<authentication::AuthnPrivateKey>)>;
    using AliasCallback = std::function<void(DremlStatus, const std::string&)>;
    using PolicyCallback = std::function<void(DremlStatus, std::shared_ptr<authentication::AuthCfg>)>;

    // Posts the module's initialisation with this handler's listener faces.
    static std::shared_ptr<AuthenticationConnectorImpl> create(std::shared_ptr<IAuthnModule> module);

    // The service host's operations: messages' bytes in and out.
    DremlStatus authnInit(uint16_t clientId, port::dreml::authentication::MessageCallback answer) override;
    DremlStatus getCertificate(uint16_t clientId, const std::string& request,
                               port::dreml::authentication::MessageCallback answer) override;
    DremlStatus getCertAsTZAlias(uint16_t clientId, const std::string& request,
                                 port::dreml::authentication::MessageCallback answer) override;
    DremlStatus getPolicy(uint16_t clientId, const std::string& request,
                          port::dreml::authentication::MessageCallback answer) override;
    DremlStatus deregisterClientCallbacks(const std::string& request) override;
    void onClientDown(uint16_t clientId) override;

    // The same with the values themselves.
    DremlStatus authnInit(uint16_t clientId, InitCallback callback);
    DremlStatus getCertificate(const std::string& serviceName, uint16_t clientId, DremlCertEncodingFormat encoding,
                               CertificateCallback callback);
    DremlStatus getCertAsTZAlias(const std::string& serviceName, uint16_t clientId, DremlCertEncodingFormat encoding,
                                 AliasCallback callback);
    DremlStatus getPolicy(const std::string& serviceName, uint16_t clientId, DremlCertEncodingFormat encoding,
                          PolicyCallback callback);
    DremlStatus deregisterByName(const std::string& serviceName);

    void onAuthnStateChange(int state) override;
    void onPolicyUpdate(std::shared_ptr<AuthNPolicy> policy) override;
    void onCertificateUpdate(int32_t format, const std::string& certificate, const std::string& privateKey) override;
    void onTZAliasUpdate(int32_t format, const std::string& alias) override;

private:
    template <typename Callback>
    using Subscriptions = std::unordered_map<uint16_t, std::pair<DremlCertEncodingFormat, Callback>>;
    using Names = std::unordered_map<std::string, uint16_t>;

    explicit AuthenticationConnectorImpl(std::shared_ptr<IAuthnModule> module);
    void post(std::function<void(AuthenticationConnectorImpl&)> work);
    static DremlStatus notReady(int state);
    static std::shared_ptr<authentication::AuthCfg> configuration(const AuthNPolicy& policy,
                                                                   DremlCertEncodingFormat encoding);

    const std::shared_ptr<IAuthnModule> mModule;
    std::unordered_map<uint16_t, InitCallback> mInitCallbacks;
    Subscriptions<CertificateCallback> mCertificateSubscriptions;
    Subscriptions<PolicyCallback> mPolicySubscriptions;
    Subscriptions<AliasCallback> mTzAliasSubscriptions;
    Names mPolicyClients;
    Names mCertificateClients;
    Names mTzAliasClients;
};

}  // namespace dreml
}  // namespace devicefw

#endif
