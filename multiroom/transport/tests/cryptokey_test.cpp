#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "oxad/CryptoKeyUtil.h"
#include "port/testing/child.h"

namespace Oxad {
namespace {

// A self-signed certificate made here with OpenSSL.
std::shared_ptr<X509> makeCertificate() {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    std::shared_ptr<X509> cert(X509_new(), X509_free);
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 42);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
    X509_NAME *name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("speaker-1"), -1, -1,
                               0);
    X509_set_issuer_name(cert.get(), name);
    X509_set_pubkey(cert.get(), key.get());
    X509_sign(cert.get(), key.get(), EVP_sha256());
    return cert;
}

TEST(CryptoKeyUtilTest, PemTextRoundTripsAndOpensslReadsIt) {
    EXPECT_EQ(CryptoKeyUtil::x509ToPEMString(nullptr), "");
    std::shared_ptr<X509> cert = makeCertificate();
    std::string pem = CryptoKeyUtil::x509ToPEMString(cert);
    ASSERT_EQ(pem.rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u);
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), int(pem.size())), BIO_free);
    std::shared_ptr<X509> back(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
    ASSERT_TRUE(back);
    EXPECT_EQ(X509_cmp(cert.get(), back.get()), 0);
    auto result = port::testing::runProgram("/usr/bin/openssl", {"x509", "-noout", "-subject", "-serial"}, pem, true);
    EXPECT_EQ(result.code, 0) << result.output;
    EXPECT_NE(result.output.find("CN = speaker-1"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("serial=2A"), std::string::npos) << result.output;
}

TEST(CryptoKeyUtilTest, SerialNumberText) {
    EXPECT_EQ(CryptoKeyUtil::x509GetSerialNumber(makeCertificate()), "0x2a");
    EXPECT_EQ(CryptoKeyUtil::x509GetSerialNumber(std::shared_ptr<X509>()), "0x0");
    EXPECT_EQ(CryptoKeyUtil::x509GetSerialNumber(static_cast<X509 *>(nullptr)), "0x0");
}

}  // namespace
}  // namespace Oxad
