#include "AuthenticationConnectorImpl.h"

#include "DremlDGlobals.h"

namespace devicefw {
namespace dreml {

using namespace port::dreml;
using authentication::AuthCfg;
using authentication::AuthnCertificate;
using authentication::AuthnPrivateKey;
using AnswerCallback = port::dreml::authentication::MessageCallback;

namespace {

const DremlLogger& log() { return gAuthenticationConnectorImplLogger; }

constexpr int kInitialised = 1;
constexpr int kFailed = 2;
constexpr int32_t kLastEncoding = DREML_CERT_ENCODING_PKCS12;

StringList copyOf(const std::vector<std::string>& list) {
    return std::make_shared<std::vector<std::string>>(list);
}

template <typename Message>
void answerWith(const AnswerCallback& answer, const Message& message) {
    std::string bytes;
    if (message.serialize(bytes)) answer(bytes);
}

// The request's service name and encoding; false for bytes that are no
// request.
bool readRequest(const std::string& bytes, std::string& serviceName, DremlCertEncodingFormat& encoding) {
    AuthnRequest request("", DREML_CERT_ENCODING_PEM);
    if (!request.parse(bytes)) return false;
    serviceName = request.getServiceName();
    encoding = request.getCertEncodingFormat();
    return true;
}

}  // namespace

std::shared_ptr<AuthenticationConnectorImpl> AuthenticationConnectorImpl::create(
    std::shared_ptr<IAuthnModule> module) {
    std::shared_ptr<AuthenticationConnectorImpl> connector(new AuthenticationConnectorImpl(std::move(module)));
    std::weak_ptr<AuthenticationConnectorImpl> weak = connector;
    connector->mModule->getHandler()->post([weak] {
        if (auto self = weak.lock()) self->mModule->initialize(self, self, self);
    });
    return connector;
}

AuthenticationConnectorImpl::AuthenticationConnectorImpl(std::shared_ptr<IAuthnModule> module)
        : mModule(std::move(module)) {}

void AuthenticationConnectorImpl::post(std::function<void(AuthenticationConnectorImpl&)> work) {
    postForOwner<AuthenticationConnectorImpl>(*mModule->getHandler(), weak_from_this(), std::move(work));
}

DremlStatus AuthenticationConnectorImpl::notReady(int state) {
    return state == 0 ? DREML_STATUS_TRY_AGAIN : DREML_STATUS_EFATAL;
}

std::shared_ptr<AuthCfg> AuthenticationConnectorImpl::configuration(const AuthNPolicy& policy,
                                                                     DremlCertEncodingFormat encoding) {
    return std::make_shared<AuthCfg>(encoding, copyOf(policy.rootCAPublicKeys), DREML_TLS_1_2,
                                     copyOf(policy.supportedCiphers), copyOf(policy.certRevocationList),
                                     policy.authnEnablement);
}

// The service host's side: requests read, answers written as messages.

DremlStatus AuthenticationConnectorImpl::authnInit(uint16_t clientId, AnswerCallback answer) {
    return authnInit(clientId, [answer](DremlStatus status) { answerWith(answer, AuthNInitResponse(status)); });
}

DremlStatus AuthenticationConnectorImpl::getCertificate(uint16_t clientId, const std::string& request,
                                                        AnswerCallback answer) {
    std::string name;
    DremlCertEncodingFormat encoding;
    if (!readRequest(request, name, encoding)) {
        answerWith(answer, authentication::CertificateResponse(DREML_STATUS_EINVAL, nullptr, nullptr));
        return DREML_STATUS_EINVAL;
    }
    return getCertificate(name, clientId, encoding,
                          [answer](DremlStatus status, std::shared_ptr<AuthnCertificate> certificate,
                                   std::shared_ptr<AuthnPrivateKey> key) {
                              answerWith(answer, authentication::CertificateResponse(status, certificate, key));
                          });
}

DremlStatus AuthenticationConnectorImpl::getCertAsTZAlias(uint16_t clientId, const std::string& request,
                                                          AnswerCallback answer) {
    std::string name;
    DremlCertEncodingFormat encoding;
    if (!readRequest(request, name, encoding)) {
        answerWith(answer, authentication::TZAliasResponse(DREML_STATUS_EINVAL, ""));
        return DREML_STATUS_EINVAL;
    }
    return getCertAsTZAlias(name, clientId, encoding, [answer](DremlStatus status, const std::string& alias) {
        answerWith(answer, authentication::TZAliasResponse(status, alias));
    });
}

DremlStatus AuthenticationConnectorImpl::getPolicy(uint16_t clientId, const std::string& request,
                                                   AnswerCallback answer) {
    std::string name;
    DremlCertEncodingFormat encoding;
    if (!readRequest(request, name, encoding)) {
        answerWith(answer, authentication::AuthNPolicyResponse(DREML_STATUS_EINVAL, nullptr));
        return DREML_STATUS_EINVAL;
    }
    return getPolicy(name, clientId, encoding, [answer](DremlStatus status, std::shared_ptr<AuthCfg> config) {
        answerWith(answer, authentication::AuthNPolicyResponse(status, config));
    });
}

DremlStatus AuthenticationConnectorImpl::deregisterClientCallbacks(const std::string& request) {
    authentication::DeregisterCallbacksRequest message("");
    if (!message.parse(request)) return DREML_STATUS_EINVAL;
    return deregisterByName(message.getServiceName());
}

// The requests themselves, on the module's looper.

DremlStatus AuthenticationConnectorImpl::authnInit(uint16_t clientId, InitCallback callback) {
    post([clientId, callback](AuthenticationConnectorImpl& self) {
        const char* fn = "operator()";
        self.mModule->receivedClientRequest();
        const int state = self.mModule->getState();
        if (state != 0) {
            log().i("%s:authnInit: state=%d", fn, state);
            callback(state == kInitialised ? DREML_STATUS_OK : DREML_STATUS_EFATAL);
            return;
        }
        self.mInitCallbacks.emplace(clientId, callback);
        log().i("%s:authnInit: initializing, add callback.", fn);
    });
    return DREML_STATUS_OK;
}

DremlStatus AuthenticationConnectorImpl::getCertificate(const std::string& serviceName, uint16_t clientId,
                                                        DremlCertEncodingFormat encoding,
                                                        CertificateCallback callback) {
    post([serviceName, clientId, encoding, callback](AuthenticationConnectorImpl& self) {
        const char* fn = "operator()";
        if (encoding < 0 || encoding > kLastEncoding) {
            log().e("%s:msg=invalidCertificateFormat", fn);
            callback(DREML_STATUS_EINVAL, nullptr, nullptr);
            return;
        }
        const int state = self.mModule->getState();
        if (state != kInitialised) {
            log().e("%s:msg=getCertificateFailed, error=%d", fn, notReady(state));
            callback(notReady(state), nullptr, nullptr);
            return;
        }
        const auto manager = self.mModule->getCertificateManager();
        const std::string certificate = manager->getCertificate(encoding);
        if (certificate.empty()) {
            log().e("%s:msg=authnCertNotReady", fn);
            callback(DREML_STATUS_TRY_AGAIN, nullptr, nullptr);
            return;
        }
        self.mCertificateClients[serviceName] = clientId;
        self.mCertificateSubscriptions.emplace(clientId, std::make_pair(encoding, callback));
        const auto policy = self.mModule->getPolicy();
        if (!policy) {
            log().e("%s:msg=authnPolicyNotReady", fn);
            callback(DREML_STATUS_TRY_AGAIN, nullptr, nullptr);
            return;
        }
        if (policy->authnEnablement == DREML_AUTHN_DISABLED) {
            log().w("%s:msg=authnDisabled", fn);
            callback(DREML_STATUS_ENOTSUP, nullptr, nullptr);
            return;
        }
        log().d("%s:msg=sendCertToClient, certFormat=%d", fn, encoding);
        callback(DREML_STATUS_OK, std::make_shared<AuthnCertificate>(encoding, certificate),
                 std::make_shared<AuthnPrivateKey>(policy->keyAlgorithm, manager->getPrivateKey(encoding)));
    });
    return DREML_STATUS_OK;
}

DremlStatus AuthenticationConnectorImpl::getCertAsTZAlias(const std::string& serviceName, uint16_t clientId,
                                                          DremlCertEncodingFormat encoding, AliasCallback callback) {
    post([serviceName, clientId, encoding, callback](AuthenticationConnectorImpl& self) {
        const char* fn = "operator()";
        if (encoding < 0 || encoding > kLastEncoding) {
            log().e("%s:msg=invalidCertificateFormat", fn);
            callback(DREML_STATUS_EINVAL, "");
            return;
        }
        const int state = self.mModule->getState();
        if (state != kInitialised) {
            log().e("%s:msg=getCertAsTZAliasFailed, error=%d", fn, notReady(state));
            callback(notReady(state), "");
            return;
        }
        const std::string alias = self.mModule->getCertificateManager()->getCertAsTZAlias(encoding);
        if (alias.empty()) {
            log().e("%s:msg=authnCertNotReady", fn);
            callback(DREML_STATUS_TRY_AGAIN, "");
            return;
        }
        self.mTzAliasClients[serviceName] = clientId;
        self.mTzAliasSubscriptions.emplace(clientId, std::make_pair(encoding, callback));
        log().d("%s:msg=sendCertAsTZAliasToClient, certFormat=%d", fn, encoding);
        callback(DREML_STATUS_OK, alias);
    });
    return DREML_STATUS_OK;
}

DremlStatus AuthenticationConnectorImpl::getPolicy(const std::string& serviceName, uint16_t clientId,
                                                   DremlCertEncodingFormat encoding, PolicyCallback callback) {
    post([serviceName, clientId, encoding, callback](AuthenticationConnectorImpl& self) {
        const char* fn = "operator()";
        const int state = self.mModule->getState();
        if (state != kInitialised) {
            log().e("%s:msg=getPolicyFailed, error=%d", fn, notReady(state));
            callback(notReady(state), nullptr);
            return;
        }
        const auto policy = self.mModule->getPolicy();
        if (!policy) {
            log().e("%s:msg=authnPolicyNotReady", fn);
            callback(DREML_STATUS_TRY_AGAIN, nullptr);
            return;
        }
        self.mPolicyClients[serviceName] = clientId;
        self.mPolicySubscriptions.emplace(clientId, std::make_pair(encoding, callback));
        log().d("%s:msg=sendPolicyToClient, certFormat=%d", fn, encoding);
        callback(DREML_STATUS_OK, configuration(*policy, encoding));
    });
    return DREML_STATUS_OK;
}

DremlStatus AuthenticationConnectorImpl::deregisterByName(const std::string& serviceName) {
    post([serviceName](AuthenticationConnectorImpl& self) {
        const char* fn = "deregisterClientCallbacks";
        const auto drop = [&](Names& names, auto& subscriptions, const char* unknownName) {
            const auto found = names.find(serviceName);
            if (found == names.end()) {
                log().d(unknownName, fn);
                return;
            }
            if (subscriptions.erase(found->second) == 0) log().d("%s:msg=matchingRequestNotFoundToCleanUp", fn);
            names.erase(found);
        };
        drop(self.mPolicyClients, self.mPolicySubscriptions, "%s:msg=noPolicyRequestFoundToCleanUp");
        drop(self.mTzAliasClients, self.mTzAliasSubscriptions, "%s:msg=notzAliasRequestFoundToCleanUp");
        drop(self.mCertificateClients, self.mCertificateSubscriptions, "%s:msg=noCertRequestFoundToCleanUp");
        log().d("%s:msg=allFoundRequestsCleanedUpForClientId, client=%s", fn, serviceName.c_str());
    });
    return DREML_STATUS_OK;
}

void AuthenticationConnectorImpl::onClientDown(uint16_t clientId) {
    post([clientId](AuthenticationConnectorImpl& self) {
        self.mInitCallbacks.erase(clientId);
        self.mCertificateSubscriptions.erase(clientId);
        self.mPolicySubscriptions.erase(clientId);
        self.mTzAliasSubscriptions.erase(clientId);
        log().d("%s:msg=removeCallbacks, clientId=%d", "onClientDown", clientId);
    });
}

// The module's news, on its looper.

void AuthenticationConnectorImpl::onAuthnStateChange(int state) {
    if (state == 0) return;
    // Taken out first: a callback may lead to a new request.
    auto waiting = std::move(mInitCallbacks);
    mInitCallbacks.clear();
    for (auto& entry : waiting) entry.second(state == kFailed ? DREML_STATUS_EFATAL : DREML_STATUS_OK);
}

void AuthenticationConnectorImpl::onPolicyUpdate(std::shared_ptr<AuthNPolicy> policy) {
    if (!policy) {
        log().e("%s:msg=emptyPolicyUpdate", "onPolicyUpdate");
        return;
    }
    const auto subscribers = mPolicySubscriptions;
    for (const auto& entry : subscribers) {
        entry.second.second(DREML_STATUS_OK, configuration(*policy, entry.second.first));
    }
}

void AuthenticationConnectorImpl::onCertificateUpdate(int32_t format, const std::string& certificate,
                                                      const std::string& privateKey) {
    if (certificate.empty() || privateKey.empty()) {
        log().e("%s:msg=emptyCertificateUpdate", "onCertificateUpdate");
        return;
    }
    // The key's algorithm is the policy's: without one the renewal cannot
    // be described to the clients, who get it at their next request.
    const auto policy = mModule->getPolicy();
    if (!policy) {
        log().e("%s:msg=authnPolicyNotReady", "onCertificateUpdate");
        return;
    }
    const auto encoding = static_cast<DremlCertEncodingFormat>(format);
    const auto subscribers = mCertificateSubscriptions;
    for (const auto& entry : subscribers) {
        if (entry.second.first != encoding) continue;
        entry.second.second(DREML_STATUS_OK, std::make_shared<AuthnCertificate>(encoding, certificate),
                            std::make_shared<AuthnPrivateKey>(policy->keyAlgorithm, privateKey));
    }
}

void AuthenticationConnectorImpl::onTZAliasUpdate(int32_t format, const std::string& alias) {
    if (alias.empty()) {
        log().e("%s:msg=emptyCertificateUpdate", "onTZAliasUpdate");
        return;
    }
    const auto subscribers = mTzAliasSubscriptions;
    for (const auto& entry : subscribers) {
        if (entry.second.first == static_cast<DremlCertEncodingFormat>(format)) {
            entry.second.second(DREML_STATUS_OK, alias);
        }
    }
}

}  // namespace dreml
}  // namespace devicefw
