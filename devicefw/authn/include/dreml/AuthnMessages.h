/* The authentication service's messages with its local clients: the
 * policy (TLS settings), certificates and private keys, requests and
 * answers, as value objects that encode and decode themselves. */
#ifndef DREML_AUTHN_MESSAGES_H
#define DREML_AUTHN_MESSAGES_H

#include <memory>
#include <string>
#include <vector>

#include "dreml/Serializable.h"
#include "dremlauthn_export.h"
#include "port/dreml/DremlTypes.h"

namespace devicefw {
namespace dreml {

namespace types {
namespace protobuf {
class AuthCfg;
class AuthnCertificate;
class AuthnPrivateKey;
class AuthNPolicyResponse;
class CertificateResponse;
}  // namespace protobuf
}  // namespace types

using ::port::dreml::DremlAuthnEnablement;
using ::port::dreml::DremlCertEncodingFormat;
using ::port::dreml::DremlEncryptionAlgorithm;
using ::port::dreml::DremlStatus;
using ::port::dreml::DremlTLSVersion;

using StringList = std::shared_ptr<std::vector<std::string>>;

namespace authentication {

class DREMLAUTHN_EXPORT AuthCfg : public Serializable {
public:
    AuthCfg(DremlCertEncodingFormat encoding, StringList rootCAPublicKeys, DremlTLSVersion tlsVersion,
            StringList supportedCiphers, StringList certRevocationList, DremlAuthnEnablement enablement);
    explicit AuthCfg(const types::protobuf::AuthCfg& message);
    bool serialize(std::string& out) const override;
    // Fails also for a TLS version other than 1.2, with the encoding and the
    // root keys already taken over.
    bool parse(const std::string& in) override;
    std::unique_ptr<types::protobuf::AuthCfg> newProtobuf() const;

    DremlCertEncodingFormat getCertEncodingFormat() const { return mEncoding; }
    StringList getRootCAPublicKeys() const { return mRootCAPublicKeys; }
    DremlTLSVersion getTlsVersion() const { return mTlsVersion; }
    StringList getSupportedCiphers() const { return mSupportedCiphers; }
    StringList getCertRevocationList() const { return mCertRevocationList; }
    DremlAuthnEnablement getAuthnEnablement() const { return mEnablement; }

private:
    StringList mRootCAPublicKeys;
    DremlCertEncodingFormat mEncoding;
    DremlTLSVersion mTlsVersion;
    StringList mSupportedCiphers;
    StringList mCertRevocationList;
    DremlAuthnEnablement mEnablement;
};

class DREMLAUTHN_EXPORT AuthNPolicyResponse : public Serializable {
public:
    AuthNPolicyResponse(DremlStatus status, std::shared_ptr<AuthCfg> config);
    bool serialize(std::string& out) const override;
    bool parse(const std::string& in) override;
    std::unique_ptr<types::protobuf::AuthNPolicyResponse> newProtobuf() const;
    DremlStatus getStatus() const { return mStatus; }
    std::shared_ptr<AuthCfg> getAuthCfg() const { return mConfig; }

private:
    DremlStatus mStatus;
    std::shared_ptr<AuthCfg> mConfig;
};

class DREMLAUTHN_EXPORT AuthnCertificate : public Serializable {
public:
    AuthnCertificate(DremlCertEncodingFormat encoding, std::string certificate);
    explicit AuthnCertificate(const types::protobuf::AuthnCertificate& message);
    bool serialize(std::string& out) const override;
    bool parse(const std::string& in) override;
    std::unique_ptr<types::protobuf::AuthnCertificate> newProtobuf() const;
    DremlCertEncodingFormat getCertEncodingFormat() const { return mEncoding; }
    std::string getCertificate() const { return mCertificate; }

private:
    DremlCertEncodingFormat mEncoding;
    std::string mCertificate;
};

class DREMLAUTHN_EXPORT AuthnPrivateKey : public Serializable {
public:
    AuthnPrivateKey(DremlEncryptionAlgorithm keyType, std::string key);
    explicit AuthnPrivateKey(const types::protobuf::AuthnPrivateKey& message);
    bool serialize(std::string& out) const override;
    bool parse(const std::string& in) override;
    std::unique_ptr<types::protobuf::AuthnPrivateKey> newProtobuf() const;
    DremlEncryptionAlgorithm getKeyType() const { return mKeyType; }
    std::string getKey() const { return mKey; }

private:
    DremlEncryptionAlgorithm mKeyType;
    std::string mKey;
};

class DREMLAUTHN_EXPORT CertificateResponse : public Serializable {
public:
    CertificateResponse(DremlStatus status, std::shared_ptr<AuthnCertificate> certificate,
                        std::shared_ptr<AuthnPrivateKey> privateKey);
    bool serialize(std::string& out) const override;
    bool parse(const std::string& in) override;
    std::unique_ptr<types::protobuf::CertificateResponse> newProtobuf() const;
    DremlStatus getStatus() const { return mStatus; }
    std::shared_ptr<AuthnCertificate> getCertificate() const { return mCertificate; }
    std::shared_ptr<AuthnPrivateKey> getPrivateKey() const { return mPrivateKey; }

private:
    DremlStatus mStatus;
    std::shared_ptr<AuthnCertificate> mCertificate;
    std::shared_ptr<AuthnPrivateKey> mPrivateKey;
};

class DREMLAUTHN_EXPORT DeregisterCallbacksRequest : public Serializable {
public:
    explicit DeregisterCallbacksRequest(std::string serviceName);
    bool serialize(std::string& out) const override;
    bool parse(const std::string& in) override;
    std::string getServiceName() const { return mServiceName; }

private:
    std::string mServiceName;
};

class DREMLAUTHN_EXPORT TZAliasResponse : public Serializable {
public:
    TZAliasResponse(DremlStatus status, std::string alias);
    bool serialize(std::string& out) const override;
    bool parse(const std::string& in) override;
    DremlStatus getStatus() const { return mStatus; }
    std::string getCertAsTZAlias() const { return mAlias; }

private:
    DremlStatus mStatus;
    std::string mAlias;
};

}  // namespace authentication

class DREMLAUTHN_EXPORT AuthNInitResponse : public Serializable {
public:
    explicit AuthNInitResponse(DremlStatus status);
    bool serialize(std::string& out) const override;
    bool parse(const std::string& in) override;
    DremlStatus getStatus() const { return mStatus; }

private:
    DremlStatus mStatus;
};

class DREMLAUTHN_EXPORT AuthnRequest : public Serializable {
public:
    AuthnRequest(std::string serviceName, DremlCertEncodingFormat encoding);
    bool serialize(std::string& out) const override;
    bool parse(const std::string& in) override;
    std::string getServiceName() const { return mServiceName; }
    DremlCertEncodingFormat getCertEncodingFormat() const { return mEncoding; }

private:
    std::string mServiceName;
    DremlCertEncodingFormat mEncoding;
};

}  // namespace dreml
}  // namespace devicefw

#endif
