#include "dreml/AuthnMessages.h"

#include "AuthCfg.pb.h"
#include "AuthNInitResponse.pb.h"
#include "AuthNPolicyResponse.pb.h"
#include "AuthnCertificate.pb.h"
#include "AuthnDeregisterCallbacksRequest.pb.h"
#include "AuthnPrivateKey.pb.h"
#include "AuthnRequest.pb.h"
#include "CertificateResponse.pb.h"
#include "TZAliasResponse.pb.h"

namespace devicefw {
namespace dreml {

namespace pb = types::protobuf;

namespace {

template <typename Message>
std::unique_ptr<Message> decode(const std::string& in) {
    auto message = std::make_unique<Message>();
    return message->ParseFromString(in) ? std::move(message) : nullptr;
}

pb::CertEnc toMessage(DremlCertEncodingFormat encoding) {
    return encoding == ::port::dreml::DREML_CERT_ENCODING_PEM ? pb::PEM : pb::PKCS_12;
}

DremlCertEncodingFormat fromMessage(pb::CertEnc encoding) {
    return encoding == pb::PEM ? ::port::dreml::DREML_CERT_ENCODING_PEM : ::port::dreml::DREML_CERT_ENCODING_PKCS12;
}

pb::AuthnPrivateKey_AuthnKeyType toMessage(DremlEncryptionAlgorithm keyType) {
    return keyType == ::port::dreml::DREML_ENCRYPTION_ECC ? pb::AuthnPrivateKey_AuthnKeyType_ECC
                                                          : pb::AuthnPrivateKey_AuthnKeyType_RSA;
}

DremlEncryptionAlgorithm fromMessage(pb::AuthnPrivateKey_AuthnKeyType keyType) {
    return keyType == pb::AuthnPrivateKey_AuthnKeyType_ECC ? ::port::dreml::DREML_ENCRYPTION_ECC
                                                           : ::port::dreml::DREML_ENCRYPTION_RSA;
}

StringList listOf(const google::protobuf::RepeatedPtrField<std::string>& values) {
    return std::make_shared<std::vector<std::string>>(values.begin(), values.end());
}

void fill(google::protobuf::RepeatedPtrField<std::string>* target, const StringList& values) {
    if (values) {
        for (const auto& value : *values) {
            target->Add()->assign(value);
        }
    }
}

DremlStatus statusOf(int32_t number) { return static_cast<DremlStatus>(number); }

}  // namespace

namespace authentication {

AuthCfg::AuthCfg(DremlCertEncodingFormat encoding, StringList rootCAPublicKeys, DremlTLSVersion tlsVersion,
                 StringList supportedCiphers, StringList certRevocationList, DremlAuthnEnablement enablement)
        : mRootCAPublicKeys(std::move(rootCAPublicKeys)),
          mEncoding(encoding),
          mTlsVersion(tlsVersion),
          mSupportedCiphers(std::move(supportedCiphers)),
          mCertRevocationList(std::move(certRevocationList)),
          mEnablement(enablement) {}

AuthCfg::AuthCfg(const pb::AuthCfg& message)
        : mRootCAPublicKeys(listOf(message.rootcapublickeys())),
          mEncoding(fromMessage(message.certencodingformat())),
          // Any other version is kept as the one version there is.
          mTlsVersion(::port::dreml::DREML_TLS_1_2),
          mSupportedCiphers(listOf(message.supportedciphers())),
          mCertRevocationList(listOf(message.certrevocationlist())),
          mEnablement(message.authnenablement() == pb::AuthCfg_AuthnEnablement_ENABLE
                          ? ::port::dreml::DREML_AUTHN_ENABLED
                          : ::port::dreml::DREML_AUTHN_DISABLED) {}

std::unique_ptr<pb::AuthCfg> AuthCfg::newProtobuf() const {
    auto message = std::make_unique<pb::AuthCfg>();
    message->set_certencodingformat(toMessage(mEncoding));
    fill(message->mutable_rootcapublickeys(), mRootCAPublicKeys);
    message->set_version(pb::AuthCfg_TLSVersion_TLS_1_2);
    fill(message->mutable_supportedciphers(), mSupportedCiphers);
    fill(message->mutable_certrevocationlist(), mCertRevocationList);
    message->set_authnenablement(mEnablement == ::port::dreml::DREML_AUTHN_ENABLED
                                     ? pb::AuthCfg_AuthnEnablement_ENABLE
                                     : pb::AuthCfg_AuthnEnablement_DISABLE);
    return message;
}

bool AuthCfg::serialize(std::string& out) const { return newProtobuf()->SerializeToString(&out); }

bool AuthCfg::parse(const std::string& in) {
    auto message = decode<pb::AuthCfg>(in);
    if (!message) {
        return false;
    }
    mEncoding = fromMessage(message->certencodingformat());
    mRootCAPublicKeys = listOf(message->rootcapublickeys());
    if (message->version() != pb::AuthCfg_TLSVersion_TLS_1_2) {
        return false;
    }
    mTlsVersion = ::port::dreml::DREML_TLS_1_2;
    mSupportedCiphers = listOf(message->supportedciphers());
    mCertRevocationList = listOf(message->certrevocationlist());
    mEnablement = message->authnenablement() == pb::AuthCfg_AuthnEnablement_ENABLE
                      ? ::port::dreml::DREML_AUTHN_ENABLED
                      : ::port::dreml::DREML_AUTHN_DISABLED;
    return true;
}

AuthNPolicyResponse::AuthNPolicyResponse(DremlStatus status, std::shared_ptr<AuthCfg> config)
        : mStatus(status), mConfig(std::move(config)) {}

std::unique_ptr<pb::AuthNPolicyResponse> AuthNPolicyResponse::newProtobuf() const {
    auto message = std::make_unique<pb::AuthNPolicyResponse>();
    message->set_status(mStatus);
    if (mConfig) {
        message->set_allocated_authcfg(mConfig->newProtobuf().release());
    }
    return message;
}

bool AuthNPolicyResponse::serialize(std::string& out) const { return newProtobuf()->SerializeToString(&out); }

bool AuthNPolicyResponse::parse(const std::string& in) {
    auto message = decode<pb::AuthNPolicyResponse>(in);
    if (!message) {
        return false;
    }
    mStatus = statusOf(message->status());
    mConfig = std::make_shared<AuthCfg>(message->authcfg());  // the defaults when absent
    return true;
}

AuthnCertificate::AuthnCertificate(DremlCertEncodingFormat encoding, std::string certificate)
        : mEncoding(encoding), mCertificate(std::move(certificate)) {}

AuthnCertificate::AuthnCertificate(const pb::AuthnCertificate& message)
        : mEncoding(fromMessage(message.certencodingformat())), mCertificate(message.certificate()) {}

std::unique_ptr<pb::AuthnCertificate> AuthnCertificate::newProtobuf() const {
    auto message = std::make_unique<pb::AuthnCertificate>();
    message->set_certencodingformat(toMessage(mEncoding));
    message->set_certificate(mCertificate);
    return message;
}

bool AuthnCertificate::serialize(std::string& out) const { return newProtobuf()->SerializeToString(&out); }

bool AuthnCertificate::parse(const std::string& in) {
    auto message = decode<pb::AuthnCertificate>(in);
    if (!message) {
        return false;
    }
    *this = AuthnCertificate(*message);
    return true;
}

AuthnPrivateKey::AuthnPrivateKey(DremlEncryptionAlgorithm keyType, std::string key)
        : mKeyType(keyType), mKey(std::move(key)) {}

AuthnPrivateKey::AuthnPrivateKey(const pb::AuthnPrivateKey& message)
        : mKeyType(fromMessage(message.keytype())), mKey(message.privatekey()) {}

std::unique_ptr<pb::AuthnPrivateKey> AuthnPrivateKey::newProtobuf() const {
    auto message = std::make_unique<pb::AuthnPrivateKey>();
    message->set_privatekey(mKey);
    message->set_keytype(toMessage(mKeyType));
    return message;
}

bool AuthnPrivateKey::serialize(std::string& out) const { return newProtobuf()->SerializeToString(&out); }

bool AuthnPrivateKey::parse(const std::string& in) {
    auto message = decode<pb::AuthnPrivateKey>(in);
    if (!message) {
        return false;
    }
    *this = AuthnPrivateKey(*message);
    return true;
}

CertificateResponse::CertificateResponse(DremlStatus status, std::shared_ptr<AuthnCertificate> certificate,
                                         std::shared_ptr<AuthnPrivateKey> privateKey)
        : mStatus(status), mCertificate(std::move(certificate)), mPrivateKey(std::move(privateKey)) {}

std::unique_ptr<pb::CertificateResponse> CertificateResponse::newProtobuf() const {
    auto message = std::make_unique<pb::CertificateResponse>();
    message->set_status(mStatus);
    if (mCertificate) {
        message->set_allocated_authncertificate(mCertificate->newProtobuf().release());
    }
    if (mPrivateKey) {
        message->set_allocated_authnprivatekey(mPrivateKey->newProtobuf().release());
    }
    return message;
}

bool CertificateResponse::serialize(std::string& out) const { return newProtobuf()->SerializeToString(&out); }

bool CertificateResponse::parse(const std::string& in) {
    auto message = decode<pb::CertificateResponse>(in);
    if (!message) {
        return false;
    }
    mStatus = statusOf(message->status());
    mCertificate = std::make_shared<AuthnCertificate>(message->authncertificate());
    mPrivateKey = std::make_shared<AuthnPrivateKey>(message->authnprivatekey());
    return true;
}

DeregisterCallbacksRequest::DeregisterCallbacksRequest(std::string serviceName)
        : mServiceName(std::move(serviceName)) {}

bool DeregisterCallbacksRequest::serialize(std::string& out) const {
    pb::AuthnDeregisterCallbacksRequest message;
    message.set_servicename(mServiceName);
    return message.SerializeToString(&out);
}

bool DeregisterCallbacksRequest::parse(const std::string& in) {
    auto message = decode<pb::AuthnDeregisterCallbacksRequest>(in);
    if (!message) {
        return false;
    }
    mServiceName = message->servicename();
    return true;
}

TZAliasResponse::TZAliasResponse(DremlStatus status, std::string alias) : mStatus(status), mAlias(std::move(alias)) {}

bool TZAliasResponse::serialize(std::string& out) const {
    pb::TZAliasResponse message;
    message.set_status(mStatus);
    message.set_tzalias(mAlias);
    return message.SerializeToString(&out);
}

bool TZAliasResponse::parse(const std::string& in) {
    auto message = decode<pb::TZAliasResponse>(in);
    if (!message) {
        return false;
    }
    mStatus = statusOf(message->status());
    mAlias = message->tzalias();
    return true;
}

}  // namespace authentication

AuthNInitResponse::AuthNInitResponse(DremlStatus status) : mStatus(status) {}

bool AuthNInitResponse::serialize(std::string& out) const {
    pb::AuthNInitResponse message;
    message.set_status(mStatus);
    return message.SerializeToString(&out);
}

bool AuthNInitResponse::parse(const std::string& in) {
    auto message = decode<pb::AuthNInitResponse>(in);
    if (!message) {
        return false;
    }
    mStatus = statusOf(message->status());
    return true;
}

AuthnRequest::AuthnRequest(std::string serviceName, DremlCertEncodingFormat encoding)
        : mServiceName(std::move(serviceName)), mEncoding(encoding) {}

bool AuthnRequest::serialize(std::string& out) const {
    pb::AuthnRequest message;
    message.set_servicename(mServiceName);
    message.set_certencodingformat(toMessage(mEncoding));
    return message.SerializeToString(&out);
}

bool AuthnRequest::parse(const std::string& in) {
    auto message = decode<pb::AuthnRequest>(in);
    if (!message) {
        return false;
    }
    mServiceName = message->servicename();
    mEncoding = fromMessage(message->certencodingformat());
    return true;
}

}  // namespace dreml
}  // namespace devicefw
