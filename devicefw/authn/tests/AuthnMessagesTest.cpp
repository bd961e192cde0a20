// The authentication messages against Debian's protoc reading our schema
// files: what we write it decodes, what it encodes we read; the exact
// bytes, the defaults and the conversions of the enumerations.
#include "dreml/AuthnMessages.h"

#include <gtest/gtest.h>

#include "port/testing/child.h"

namespace devicefw {
namespace dreml {
namespace {

using namespace authentication;
using ::port::dreml::DREML_AUTHN_DISABLED;
using ::port::dreml::DREML_AUTHN_ENABLED;
using ::port::dreml::DREML_CERT_ENCODING_PEM;
using ::port::dreml::DREML_CERT_ENCODING_PKCS12;
using ::port::dreml::DREML_ENCRYPTION_ECC;
using ::port::dreml::DREML_ENCRYPTION_RSA;
using ::port::dreml::DREML_STATUS_OK;
using ::port::dreml::DREML_TLS_1_2;

std::string protoc(const std::string& mode, const std::string& message, const std::string& input) {
    const auto result = port::testing::runProgram(
        "/usr/bin/protoc", {"--proto_path=" DREML_AUTHN_PROTO_DIR, "--" + mode + "=dreml.types.protobuf." + message,
                            std::string(DREML_AUTHN_PROTO_DIR) + "/" + message + ".proto"},
        input, false);
    EXPECT_EQ(0, result.code) << message;
    return result.output;
}

StringList list(std::vector<std::string> values) { return std::make_shared<std::vector<std::string>>(values); }

TEST(AuthnMessagesTest, ExactBytes) {
    std::string bytes;
    ASSERT_TRUE(AuthnRequest("a", DREML_CERT_ENCODING_PKCS12).serialize(bytes));
    EXPECT_EQ(std::string("\x0a\x01\x61\x10\x01", 5), bytes);
    ASSERT_TRUE(AuthnRequest("a", DREML_CERT_ENCODING_PEM).serialize(bytes));
    EXPECT_EQ(std::string("\x0a\x01\x61", 3), bytes);
    // Defaults are not written; an enabled policy is (ENABLE is 1).
    ASSERT_TRUE(AuthNInitResponse(DREML_STATUS_OK).serialize(bytes));
    EXPECT_EQ("", bytes);
    ASSERT_TRUE(CertificateResponse(DREML_STATUS_OK, nullptr, nullptr).serialize(bytes));
    EXPECT_EQ("", bytes);
    ASSERT_TRUE(AuthCfg(DREML_CERT_ENCODING_PEM, list({}), DREML_TLS_1_2, list({}), list({}), DREML_AUTHN_ENABLED)
                    .serialize(bytes));
    EXPECT_EQ(std::string("\x30\x01", 2), bytes);
}

TEST(AuthnMessagesTest, WhatWeWriteProtocReads) {
    auto config = std::make_shared<AuthCfg>(DREML_CERT_ENCODING_PKCS12, list({"root-1", "root-2"}), DREML_TLS_1_2,
                                            list({"TLS_AES_256_GCM_SHA384"}), list({"crl"}), DREML_AUTHN_ENABLED);
    std::string bytes;
    ASSERT_TRUE(AuthNPolicyResponse(static_cast<DremlStatus>(12), config).serialize(bytes));
    EXPECT_EQ("status: 12\nauthCfg {\n  CertEncodingFormat: PKCS_12\n  RootCAPublicKeys: \"root-1\"\n"
              "  RootCAPublicKeys: \"root-2\"\n  SupportedCiphers: \"TLS_AES_256_GCM_SHA384\"\n"
              "  CertRevocationList: \"crl\"\n  authnEnablement: ENABLE\n}\n",
              protoc("decode", "AuthNPolicyResponse", bytes));

    CertificateResponse response(DREML_STATUS_OK, std::make_shared<AuthnCertificate>(DREML_CERT_ENCODING_PEM, "cert"),
                                 std::make_shared<AuthnPrivateKey>(DREML_ENCRYPTION_RSA, "key"));
    ASSERT_TRUE(response.serialize(bytes));
    EXPECT_EQ("authnCertificate {\n  Certificate: \"cert\"\n}\nauthnPrivateKey {\n  PrivateKey: \"key\"\n"
              "  KeyType: RSA\n}\n",
              protoc("decode", "CertificateResponse", bytes));
}

TEST(AuthnMessagesTest, WhatProtocWritesWeRead) {
    AuthNPolicyResponse policy(DREML_STATUS_OK, nullptr);
    ASSERT_TRUE(policy.parse(protoc("encode", "AuthNPolicyResponse",
                                    "status: 5 authCfg { CertEncodingFormat: PEM RootCAPublicKeys: \"b\" "
                                    "RootCAPublicKeys: \"a\" authnEnablement: DISABLE }")));
    EXPECT_EQ(5, policy.getStatus());
    ASSERT_TRUE(policy.getAuthCfg());
    EXPECT_EQ((std::vector<std::string>{"b", "a"}), *policy.getAuthCfg()->getRootCAPublicKeys());
    EXPECT_EQ(DREML_AUTHN_DISABLED, policy.getAuthCfg()->getAuthnEnablement());

    // Encoding 7 reads as PKCS#12 and is written back as PKCS_12.
    AuthnCertificate certificate(DREML_CERT_ENCODING_PEM, "");
    ASSERT_TRUE(certificate.parse(protoc("encode", "AuthnCertificate", "CertEncodingFormat: 7 Certificate: \"c\"")));
    EXPECT_EQ(DREML_CERT_ENCODING_PKCS12, certificate.getCertEncodingFormat());
    std::string bytes;
    ASSERT_TRUE(certificate.serialize(bytes));
    EXPECT_EQ("CertEncodingFormat: PKCS_12\nCertificate: \"c\"\n", protoc("decode", "AuthnCertificate", bytes));

    // The authorization request of the same shape as a deregistration.
    DeregisterCallbacksRequest request("");
    ASSERT_TRUE(request.parse(protoc("encode", "AuthnDeregisterCallbacksRequest", "serviceName: \"svc\"")));
    EXPECT_EQ("svc", request.getServiceName());
}

TEST(AuthnMessagesTest, DefaultsOfAbsentParts) {
    AuthNPolicyResponse policy(static_cast<DremlStatus>(3), nullptr);
    ASSERT_TRUE(policy.parse(""));
    EXPECT_EQ(DREML_STATUS_OK, policy.getStatus());
    ASSERT_TRUE(policy.getAuthCfg());
    EXPECT_EQ(DREML_CERT_ENCODING_PEM, policy.getAuthCfg()->getCertEncodingFormat());
    EXPECT_TRUE(policy.getAuthCfg()->getRootCAPublicKeys()->empty());
    EXPECT_EQ(DREML_TLS_1_2, policy.getAuthCfg()->getTlsVersion());
    EXPECT_EQ(DREML_AUTHN_DISABLED, policy.getAuthCfg()->getAuthnEnablement());

    CertificateResponse response(static_cast<DremlStatus>(6), nullptr, nullptr);
    ASSERT_TRUE(response.parse(protoc("encode", "CertificateResponse", "status: 0")));
    ASSERT_TRUE(response.getCertificate() && response.getPrivateKey());
    EXPECT_EQ("", response.getCertificate()->getCertificate());
    EXPECT_EQ(DREML_ENCRYPTION_ECC, response.getPrivateKey()->getKeyType());
}

TEST(AuthnMessagesTest, RefusedInput) {
    AuthCfg config(DREML_CERT_ENCODING_PKCS12, list({"old"}), DREML_TLS_1_2, list({"cipher"}), list({}),
                   DREML_AUTHN_ENABLED);
    // A TLS version other than 1.2: refused after the encoding and keys.
    EXPECT_FALSE(config.parse(protoc("encode", "AuthCfg", "CertEncodingFormat: PEM RootCAPublicKeys: \"new\" version: 1")));
    EXPECT_EQ(DREML_CERT_ENCODING_PEM, config.getCertEncodingFormat());
    EXPECT_EQ(std::vector<std::string>{"new"}, *config.getRootCAPublicKeys());
    EXPECT_EQ(std::vector<std::string>{"cipher"}, *config.getSupportedCiphers());

    AuthnRequest request("kept", DREML_CERT_ENCODING_PKCS12);
    const std::string cases[] = {
        std::string("\x0a\x05\x61", 3),          // shorter than its length
        std::string("\x0a\x02\xc3\x28", 4),      // not UTF-8
        std::string("\x0f", 1),                  // field 1 with a group start
        std::string("\x10\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 12),  // a varint of eleven bytes
    };
    for (const auto& bytes : cases) {
        EXPECT_FALSE(request.parse(bytes)) << bytes.size();
        EXPECT_EQ("kept", request.getServiceName());
        EXPECT_EQ(DREML_CERT_ENCODING_PKCS12, request.getCertEncodingFormat());
    }
}

}  // namespace
}  // namespace dreml
}  // namespace devicefw
