/*
 * Checks that the helper builds the payloads of outgoing events and reads incoming directives into
 * plain values. A builder hands back both a rapidjson document and the correlation token it put
 * inside, so the caller can match a later answer. A parser returns a status and fills its outputs
 * only on success, which the tests prove by reusing outputs from an earlier good parse. The
 * endpoint name is read from a device file under a temporary root.
 */
#include "port/dreml/AuthnV3Helper.h"

#include <gtest/gtest.h>

#include <fstream>

#include "port/testing/temp_root.h"

namespace port {
namespace dreml {
namespace {

TEST(AuthnV3HelperTest, EventPayloadsCarryAFreshTokenEachTime) {
    rapidjson::Document document;
    std::string first, second;
    ASSERT_EQ(DREML_STATUS_OK, AuthnV3Helper::createRefreshPolicyPayload("DREML", first, document));
    EXPECT_STREQ("DREML", document["clientName"].GetString());
    EXPECT_EQ(first, document["correlationToken"].GetString());
    // The same document is handed in again, so a builder must cope with one that still holds the
    // previous event.
    ASSERT_EQ(DREML_STATUS_OK, AuthnV3Helper::createSignCertificatePayload("DREML", second, "PEM", "-----CSR-----",
                                                                          document));
    EXPECT_NE(first, second);
    EXPECT_EQ(36u, second.size());
    EXPECT_STREQ("-----CSR-----", document["csr"].GetString());
    EXPECT_STREQ("PEM", document["csrEncoding"].GetString());
    EXPECT_EQ(DREML_STATUS_EINVAL, AuthnV3Helper::createSignCertificatePayload("DREML", second, "PEM", "", document));
}

TEST(AuthnV3HelperTest, SetPolicyReadsIntoThePolicy) {
    authentication::AuthNPolicy policy;
    ASSERT_EQ(DREML_STATUS_OK,
              AuthnV3Helper::parseSetPolicyDirective(
                  R"({"directive":{"header":{"name":"SetPolicy"},"payload":{"versionCounter1":3,"versionCounter2":4,)"
                  R"("authnEnablement":"DISABLED","localDeviceId":"ld-1","subjectNames":["cn","org"],)"
                  R"("keyAlgorithm":"RSA","keySize":2048,"rootCAPublicKeys":["k1","k2"],)"
                  R"("certRefreshFrequencyInSeconds":86400,"policyRefreshFrequencyInSeconds":3600}}})",
                  policy));
    EXPECT_EQ(3, policy.versionCounter1);
    EXPECT_EQ(DREML_AUTHN_DISABLED, policy.authnEnablement);
    EXPECT_EQ(DREML_ENCRYPTION_RSA, policy.keyAlgorithm);
    EXPECT_EQ((std::vector<std::string>{"cn", "org"}), policy.subjectNames);
    EXPECT_EQ(86400, policy.certRefreshFrequencyInSeconds);
    // The policy's printable summary gives only the number of root keys, here 2, and must not
    // contain the key text.
    EXPECT_EQ(std::string::npos, policy.getPolicyInformation().find("k1"));
    EXPECT_NE(std::string::npos, policy.getPolicyInformation().find("rootCAPublicKeys=2"));

    // Each text has one defect, such as a number given as a string, an unlisted algorithm or a
    // negative interval. The counter stays 3 from the good parse, so a refused directive must
    // leave the policy in force.
    const char* refused[] = {
        "{", "[1]", R"({"directive":{"payload":[]}})", R"({"payload":{"keySize":"2048"}})",
        R"({"payload":{"keyAlgorithm":"DSA"}})", R"({"payload":{"subjectNames":["a",1]}})",
        R"({"payload":{"certRefreshFrequencyInSeconds":-5}})",
    };
    for (const char* text : refused) {
        EXPECT_EQ(DREML_STATUS_EBADDATA, AuthnV3Helper::parseSetPolicyDirective(text, policy)) << text;
        EXPECT_EQ(3, policy.versionCounter1) << text;
    }
    // Nesting this deep would exhaust the stack of a parser that recurses once per bracket, so it
    // has to end in an error status.
    EXPECT_EQ(DREML_STATUS_EBADDATA, AuthnV3Helper::parseSetPolicyDirective(std::string(100000, '['), policy));
}

TEST(AuthnV3HelperTest, SetCertificateGivesItsFormatAndText) {
    std::string format = "kept", certificate = "kept";
    ASSERT_EQ(DREML_STATUS_OK, AuthnV3Helper::parseSetCertificateDirective(
                                   R"({"payload":{"format":"PEM","certificate":"-----BEGIN-----"}})", format,
                                   certificate));
    EXPECT_EQ("PEM", format);
    EXPECT_EQ("-----BEGIN-----", certificate);
    // Both fields must be present and not empty. The last good certificate survives the refusals.
    for (const char* text : {R"({"payload":{"format":"","certificate":"x"}})", R"({"payload":{"format":"PEM"}})",
                             R"({"payload":{"format":"PEM","certificate":""}})", "nothing"}) {
        EXPECT_EQ(DREML_STATUS_EBADDATA, AuthnV3Helper::parseSetCertificateDirective(text, format, certificate));
        EXPECT_EQ("-----BEGIN-----", certificate);
    }
}

TEST(AuthnV3HelperTest, TheEndpointIsNamedByTheSerialNumber) {
    port::testing::TempRoot root("authnv3");
    // Without the device file the name is empty. That result must not be cached, because the next
    // call has to find the file just written.
    EXPECT_EQ("", AuthnV3Helper::getEndpointId());
    root.writeFile("/devinfo.json", R"({"10":"G0912"})");
    EXPECT_EQ("Authn_G0912", AuthnV3Helper::getEndpointId());
}

}  // namespace
}  // namespace dreml
}  // namespace port
