// The elliptic-curve key is an EC_KEY, deprecated in OpenSSL 3.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <boost/algorithm/hex.hpp>
#include <ctime>
#include <memory>
#include <sstream>
#include <string>

#include "oxad/CryptoKeyUtil.h"
#include "port/testing/child.h"

namespace Oxad {
namespace {

// A self-signed certificate made here with OpenSSL.
std::shared_ptr<X509> makeCertificate() {
    // The certificate keeps its own hold on the public key, so the key pair may be freed on
    // return.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    std::shared_ptr<X509> cert(X509_new(), X509_free);
    // Versions count from zero, so 2 means X.509 v3.
    X509_set_version(cert.get(), 2);
    // 42 is 0x2a, the value the serial number checks expect.
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 42);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
    // This points into the certificate, so entries added to it change the subject directly and it
    // must not be freed.
    X509_NAME *name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("speaker-1"), -1, -1,
                               0);
    X509_set_issuer_name(cert.get(), name);
    X509_set_pubkey(cert.get(), key.get());
    // Signing comes last because the signature covers the fields set above.
    X509_sign(cert.get(), key.get(), EVP_sha256());
    return cert;
}

TEST(CryptoKeyUtilTest, PemTextRoundTripsAndOpensslReadsIt) {
    EXPECT_EQ(CryptoKeyUtil::x509ToPEMString(nullptr), "");
    std::shared_ptr<X509> cert = makeCertificate();
    std::string pem = CryptoKeyUtil::x509ToPEMString(cert);
    // rfind from position 0 can match only at the start, so this is a prefix test.
    ASSERT_EQ(pem.rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u);
    // The BIO reads pem's memory without copying, so pem has to outlive it.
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
    // Null in either pointer form reads as serial zero, not as an error.
    EXPECT_EQ(CryptoKeyUtil::x509GetSerialNumber(std::shared_ptr<X509>()), "0x0");
    EXPECT_EQ(CryptoKeyUtil::x509GetSerialNumber(static_cast<X509 *>(nullptr)), "0x0");
}

TEST(CryptoKeyUtilTest, StreamKeysAreFreshSixteenByteKeysAndIvs) {
    const CryptoKeyData none;
    // A default key carries the largest 32-bit value as its index, which keeps it apart from a
    // real key with index 0.
    EXPECT_EQ(none.index(), 4294967295u);
    EXPECT_TRUE(none.key().empty());
    EXPECT_TRUE(none.iv().empty());
    const CryptoKeyData a = CryptoKeyUtil::newCryptoKeyData(7);
    // The same index twice: it labels the key and does not determine its bytes.
    const CryptoKeyData b = CryptoKeyUtil::newCryptoKeyData(7);
    EXPECT_EQ(a.index(), 7u);
    EXPECT_EQ(a.key().size(), 16u);
    EXPECT_EQ(a.iv().size(), 16u);
    EXPECT_NE(a.key(), a.iv());
    EXPECT_NE(a.key(), b.key());
    EXPECT_EQ(CryptoKeyUtil::newSymmetricKey(20).size(), 20u);
}

TEST(CryptoKeyUtilTest, HexTextRoundTripsAndBadTextThrows) {
    // Output is upper case, while input may be in either case.
    EXPECT_EQ(CryptoKeyUtil::keyToHex({0x00, 0xAB, 0x10}), "00AB10");
    EXPECT_EQ(CryptoKeyUtil::hexToKey("00ab10"), (std::vector<unsigned char>{0x00, 0xAB, 0x10}));
    EXPECT_EQ(CryptoKeyUtil::hexToKey("00AB10"), (std::vector<unsigned char>{0x00, 0xAB, 0x10}));
    const CryptoKeyData key = CryptoKeyUtil::newCryptoKeyData(1);
    EXPECT_EQ(CryptoKeyUtil::hexToKey(CryptoKeyUtil::keyToHex(key.key())), key.key());
    // Three digits leave half a byte over, and g is not a hex digit. The two faults raise
    // different exception types.
    EXPECT_THROW(CryptoKeyUtil::hexToKey("00a"), boost::algorithm::not_enough_input);
    EXPECT_THROW(CryptoKeyUtil::hexToKey("0g"), boost::algorithm::non_hex_input);
    EXPECT_TRUE(CryptoKeyUtil::hexToKey("").empty());
}

// Days and seconds from one certificate time to another.
int validityDays(X509 *cert) {
    int days = 0;
    int seconds = 0;
    // What remains beyond whole days lands in seconds and is dropped.
    ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(cert), X509_get0_notAfter(cert));
    return days;
}

time_t notBefore(X509 *cert) {
    std::tm parts{};
    ASN1_TIME_to_tm(X509_get0_notBefore(cert), &parts);
    // timegm reads the parts as UTC, as certificate times are; mktime would shift them by the
    // local zone.
    return timegm(&parts);
}

std::string field(X509_NAME *name, int nid) {
    // Zeroed because the lookup leaves the buffer alone when the entry is missing; the result is
    // then an empty string, which the check of a certificate without an address relies on.
    char text[256] = {0};
    X509_NAME_get_text_by_NID(name, nid, text, sizeof text);
    return text;
}

TEST(CryptoKeyUtilTest, SelfSignedCertificateAsOpensslReadsIt) {
    std::shared_ptr<EVP_PKEY> key = CryptoKeyUtil::newRSAKey();
    ASSERT_TRUE(key);
    EXPECT_EQ(EVP_PKEY_get_bits(key.get()), 2048);
    // The clock is read on both sides of the call, so the start time can be checked within a range
    // even if a second passes in between.
    const time_t before = time(nullptr);
    std::shared_ptr<X509> cert = CryptoKeyUtil::newSelfSignedCert(key, "192.168.7.21", true);
    const time_t after = time(nullptr);
    ASSERT_TRUE(cert);
    EXPECT_EQ(X509_verify(cert.get(), key.get()), 1) << "signed with its own key";
    // The start lies a day (86400 s) back, so 91 days in total end 90 days from now.
    EXPECT_EQ(validityDays(cert.get()), 91);
    EXPECT_GE(notBefore(cert.get()), before - 86400);
    EXPECT_LE(notBefore(cert.get()), after - 86400);
    const std::string serial = CryptoKeyUtil::x509GetSerialNumber(cert);
    EXPECT_EQ(field(X509_get_subject_name(cert.get()), NID_organizationalUnitName), serial);
    EXPECT_EQ(field(X509_get_subject_name(cert.get()), NID_organizationName), "KELVORA");
    EXPECT_EQ(field(X509_get_subject_name(cert.get()), NID_commonName), "192.168.7.21");

    const std::string pem = CryptoKeyUtil::x509ToPEMString(cert);
    auto read = port::testing::runProgram(
        "/usr/bin/openssl", {"x509", "-noout", "-subject", "-issuer", "-serial", "-ext",
                             "basicConstraints,keyUsage,extendedKeyUsage", "-nameopt", "sep_comma_plus"},
        pem, true);
    ASSERT_EQ(read.code, 0) << read.output;
    std::ostringstream subject;
    subject << "subject=O=KELVORA,OU=" << serial << ",CN=192.168.7.21";
    EXPECT_NE(read.output.find(subject.str()), std::string::npos) << read.output;
    EXPECT_NE(read.output.find("issuer=O=KELVORA,OU=" + serial), std::string::npos) << "self-issued";
    // Brings the serial into the tool's form: no 0x, upper case, whole bytes. For example, 0xabc
    // becomes 0ABC.
    std::string hexSerial = serial.substr(2);
    for (char &c : hexSerial) c = char(std::toupper(c));
    if (hexSerial.size() % 2) hexSerial = "0" + hexSerial;
    EXPECT_NE(read.output.find("serial=" + hexSerial), std::string::npos) << read.output;
    EXPECT_NE(read.output.find("Basic Constraints: critical"), std::string::npos) << read.output;
    EXPECT_NE(read.output.find("CA:TRUE"), std::string::npos);
    EXPECT_NE(read.output.find("Key Usage: critical"), std::string::npos);
    EXPECT_NE(read.output.find("Digital Signature, Key Encipherment, Data Encipherment, Key Agreement, Certificate Sign"),
              std::string::npos)
        << read.output;
    EXPECT_NE(read.output.find("TLS Web Server Authentication, TLS Web Client Authentication"), std::string::npos);

    // Without an accurate clock: a year from the later of now and the build
    // date, which lies in the past here.
    std::shared_ptr<X509> inaccurate = CryptoKeyUtil::newSelfSignedCert(key, "", false);
    ASSERT_TRUE(inaccurate);
    // A year of 365 days ahead plus the one day back makes 366.
    EXPECT_EQ(validityDays(inaccurate.get()), 366);
    EXPECT_GE(notBefore(inaccurate.get()), before - 86400);
    EXPECT_EQ(field(X509_get_subject_name(inaccurate.get()), NID_commonName), "") << "no address, no CN";
}

TEST(CryptoKeyUtilTest, PemImportReadsExportsAndRefusesGarbage) {
    std::shared_ptr<X509> cert = makeCertificate();
    std::shared_ptr<X509> back = CryptoKeyUtil::PEMStringToX509(CryptoKeyUtil::x509ToPEMString(cert));
    ASSERT_TRUE(back);
    EXPECT_EQ(X509_cmp(cert.get(), back.get()), 0);
    // Empty and cut-off text give a null pointer, not an exception.
    EXPECT_FALSE(CryptoKeyUtil::PEMStringToX509(""));
    EXPECT_FALSE(CryptoKeyUtil::PEMStringToX509("-----BEGIN CERTIFICATE-----\nnot base64\n"));
}

// Moves the end of a fresh certificate, ignoring secondsFromNow when generalized is set. The
// certificate is not signed again afterwards, so it suits checks of the dates, not of the
// signature.
std::shared_ptr<X509> certificateEnding(long secondsFromNow, bool generalized) {
    std::shared_ptr<X509> cert = makeCertificate();
    if (generalized) {
        // The four-digit year makes this a GeneralizedTime; X.509 uses that form from 2050 on,
        // where UTCTime's two digits run out.
        ASN1_TIME_set_string(X509_getm_notAfter(cert.get()), "20510101000000Z");
    } else {
        X509_gmtime_adj(X509_getm_notAfter(cert.get()), secondsFromNow);
    }
    return cert;
}

TEST(CryptoKeyUtilTest, CertificatesEndingWithinFiveDaysCountAsExpired) {
    // Four and six days lie on either side of the limit.
    EXPECT_TRUE(CryptoKeyUtil::checkCertExpired(certificateEnding(4 * 86400, false)));
    EXPECT_FALSE(CryptoKeyUtil::checkCertExpired(certificateEnding(6 * 86400, false)));
    EXPECT_TRUE(CryptoKeyUtil::checkCertExpired(certificateEnding(-60, false)));
    // The end in 2051 is not near, yet the time's form alone makes it count as expired.
    EXPECT_TRUE(CryptoKeyUtil::checkCertExpired(certificateEnding(0, true))) << "not a UTC time";
    EXPECT_TRUE(CryptoKeyUtil::checkCertExpired(nullptr));
}

TEST(CryptoKeyUtilTest, OpensslTakesTheCipherListAndTheCurveKeyIsValid) {
    // The tool expands the list and exits with an error when no cipher matches, so code 0 shows
    // that it is usable.
    auto ciphers = port::testing::runProgram("/usr/bin/openssl", {"ciphers", "-v", CryptoKeyUtil::supportedCiphers()},
                                             "", true);
    ASSERT_EQ(ciphers.code, 0) << ciphers.output;
    for (const char *name : {"ECDHE-ECDSA-AES256-GCM-SHA384", "ECDHE-RSA-AES256-GCM-SHA384",
                             "ECDHE-ECDSA-AES128-GCM-SHA256", "ECDHE-RSA-AES128-GCM-SHA256"}) {
        EXPECT_NE(ciphers.output.find(name), std::string::npos) << name;
    }
    // A raw pointer that the caller owns, hence the free at the end.
    EC_KEY *key = CryptoKeyUtil::newECKey();
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(EC_GROUP_get_curve_name(EC_KEY_get0_group(key)), NID_X9_62_prime256v1);
    // Checks that the public point lies on the curve and fits the private key.
    EXPECT_EQ(EC_KEY_check_key(key), 1);
    EC_KEY_free(key);
}

}  // namespace
}  // namespace Oxad
