// Key pairs and CSRs checked by Debian's openssl; certificates stored with
// the key of the latest CSR; expiry read in UTC whatever the time zone.
#include "AuthnCertificateManager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <fstream>

#include "CsrRequest.h"
#include "port/testing/child.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"

namespace devicefw {
namespace dreml {
namespace {

// Checks key pairs, CSRs and stored certificates against OpenSSL. The fixture builds a manager on
// a database under a temporary root, and Listener records the certificate updates it reports.
// Tests hand generated CSRs to the openssl program, or wrap a certificate in the JSON message that
// saveCertificate takes and compare what is stored with what the listener heard. A CSR has to be
// generated before a certificate is saved if a key is to be stored with it.
struct Listener : IAuthnCertificateListener {
    void onCertificateUpdate(int32_t format, const std::string& certificate, const std::string& key) override {
        updates.push_back({format, certificate, key});
    }
    // Ignored, so the list counts certificate updates alone.
    void onTZAliasUpdate(int32_t, const std::string&) override {}
    struct Update {
        int32_t format;
        std::string certificate;
        std::string key;
    };
    std::vector<Update> updates;
};

// The public key of a PEM private key or of a PEM CSR, as PEM.
std::string publicKeyOf(const std::string& pem, bool isRequest) {
    BIO* in = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* key = nullptr;
    if (isRequest) {
        X509_REQ* request = PEM_read_bio_X509_REQ(in, nullptr, nullptr, nullptr);
        // X509_REQ_get_pubkey returns a reference of its own, so the request can be freed while
        // the key stays usable. PEM that cannot be read leaves the key null and the result empty.
        key = request ? X509_REQ_get_pubkey(request) : nullptr;
        X509_REQ_free(request);
    } else {
        key = PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr);
    }
    BIO_free(in);
    std::string out;
    BIO* bio = BIO_new(BIO_s_mem());
    if (key && PEM_write_bio_PUBKEY(bio, key) == 1) {
        char* data = nullptr;
        // Yields a pointer into the BIO's own buffer, without a terminator. The text is therefore
        // copied by length, and before the BIO is freed.
        const long size = BIO_get_mem_data(bio, &data);
        out.assign(data, static_cast<size_t>(size));
    }
    BIO_free(bio);
    EVP_PKEY_free(key);
    return out;
}

// A self-signed certificate that ends at `notAfter` (YYYYMMDDhhmmssZ).
std::string certificateUntil(const char* notAfter) {
    auto key = std::make_shared<KeyContext>();
    // Algorithm 0 is elliptic curve, and a size of 0 is accepted for it. This key belongs to no
    // CSR, so tests that store the certificate show that the manager pairs it with the latest
    // request's key without comparing the two.
    EXPECT_EQ(0, generateKeyPair(0, 0, key));
    X509* certificate = X509_new();
    // The version field counts from zero, so 2 means X.509 version 3.
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
    ASN1_TIME_set_string(X509_getm_notAfter(certificate), notAfter);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("test"), -1, -1, 0);
    // Issuer equal to subject is what makes the certificate self-signed.
    X509_set_issuer_name(certificate, name);
    X509_set_pubkey(certificate, key->key);
    // Signing comes last because the signature covers the fields set above; changing one
    // afterwards would invalidate it.
    X509_sign(certificate, key->key, EVP_sha256());
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, certificate);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<size_t>(size));
    BIO_free(bio);
    X509_free(certificate);
    return out;
}

// A JSON string cannot hold a raw line break, so each one in the PEM text becomes a backslash and
// an "n". Nothing else is escaped, which is enough for PEM, as it has no quotes or backslashes.
// The format goes in unchecked, so a test can send "pem" as well as "PEM".
std::string setCertificate(const std::string& format, const std::string& certificate) {
    std::string escaped;
    for (char c : certificate) {
        if (c == '\n') {
            escaped += "\\n";
        } else {
            escaped += c;
        }
    }
    return R"({"payload":{"format":")" + format + R"(","certificate":")" + escaped + R"("}})";
}

class AuthnCertificateManagerTest : public port::testing::PortRootTest {
protected:
    void SetUp() override {
        // The base class comes first because root_ is used on the next line, and the manager last
        // because it takes the finished database.
        PortRootTest::SetUp();
        ASSERT_EQ(0, mkdir((root_ + "/data").c_str(), 0755));
        db = DremlAuthnDatabase::createAuthnDatabase();
        ASSERT_TRUE(db);
        manager = std::make_unique<AuthnCertificateManagerImpl>(db, listener);
    }
    std::string openssl(const std::vector<std::string>& args, const std::string& input) {
        // The arguments name no input file, so openssl reads the PEM from standard input.
        const auto result = port::testing::runProgram("/usr/bin/openssl", args, input, true);
        EXPECT_EQ(0, result.code) << result.output;
        return result.output;
    }

    std::shared_ptr<DremlAuthnDatabase> db;
    std::shared_ptr<Listener> listener = std::make_shared<Listener>();
    std::unique_ptr<AuthnCertificateManagerImpl> manager;
};

TEST_F(AuthnCertificateManagerTest, RsaAndEcRequestsVerifyWithTheirSubjectInOrder) {
    port::testing::LogCapture log(0);
    for (int32_t algorithm : {0, 1}) {
        std::string csr;
        // The size of 2048 is passed for both algorithms but matters for RSA alone: the
        // elliptic-curve request still comes out on P-256.
        ASSERT_EQ(0, manager->generateCsrRequest("device-7", algorithm, 0, 2048, csr));
        openssl({"req", "-verify", "-noout"}, csr);
        // Compares the whole line, so a subject entry that is missing, added or out of order fails
        // the test.
        EXPECT_EQ("subject=CN = device-7, O = Corvane Devices, OU = Connected Devices, L = Seattle, ST = Washington, "
                  "C = US\n",
                  openssl({"req", "-noout", "-subject"}, csr));
        const std::string text = openssl({"req", "-noout", "-text"}, csr);
        EXPECT_NE(std::string::npos, text.find(algorithm == 1 ? "Public-Key: (2048 bit)" : "NIST CURVE: P-256"))
            << text;
        EXPECT_NE(std::string::npos, text.find(algorithm == 1 ? "sha256WithRSAEncryption" : "ecdsa-with-SHA256"));
    }
    // The marker is part of the header of any PEM private key, so this catches a key logged while
    // either request was made.
    for (const auto& line : log.texts()) {
        EXPECT_EQ(std::string::npos, line.find("PRIVATE KEY")) << line;
    }
}

TEST_F(AuthnCertificateManagerTest, RefusedRequests) {
    auto key = std::make_shared<KeyContext>();
    // A negative size is refused and leaves the context without a key, whereas 0, a few lines
    // down, is accepted.
    EXPECT_EQ(-1, generateKeyPair(0, -1, key));
    EXPECT_EQ(nullptr, key->key);
    // The size is ordinary here, so the refusal is for algorithm 2, which is beyond the two known
    // ones.
    EXPECT_EQ(-1, generateKeyPair(2, 256, key));
    // A real key from here on, so the refusals that follow are not caused by a missing one.
    ASSERT_EQ(0, generateKeyPair(0, 0, key));

    port::testing::LogCapture log;
    CsrSubject noCountry = makerSubject();
    noCountry.country.clear();
    auto request = std::make_shared<CsrRequest>(::port::dreml::DREML_ENCRYPTION_ECC,
                                                ::port::dreml::DREML_CERT_ENCODING_PEM, key, noCountry);
    auto writer = std::make_shared<CsrWriter>();
    EXPECT_EQ(-1, generateCsr("device-7", request, writer));
    EXPECT_TRUE(log.contains("validate:msg=validateFailed, null country"));
    // An RSA request holding an elliptic-curve key.
    auto mismatched = std::make_shared<CsrRequest>(::port::dreml::DREML_ENCRYPTION_RSA,
                                                   ::port::dreml::DREML_CERT_ENCODING_PEM, key);
    // The key held must fit the algorithm asked for. A mismatch shows as 1 from validate, while
    // generateCsr reports its refusal as -1.
    EXPECT_EQ(1, mismatched->validate());
    // An empty country drops its whole "C=" part instead of leaving an empty value, and the common
    // name is the argument passed in.
    EXPECT_EQ("CN=x,O=Corvane Devices,OU=Connected Devices,L=Seattle,ST=Washington",
              request->subjectText("x"));
}

TEST_F(AuthnCertificateManagerTest, TheCertificateIsStoredWithTheKeyOfTheLatestRequest) {
    // Before any request: stored with an empty key.
    const std::string certificate = certificateUntil("20300101000000Z");
    ASSERT_EQ(0, manager->saveCertificate(setCertificate("PEM", certificate), "1"));
    ASSERT_EQ(1u, listener->updates.size());
    EXPECT_EQ("", listener->updates[0].key);

    std::string first, second;
    ASSERT_EQ(0, manager->generateCsrRequest("device-7", 0, 0, 0, first));
    // Makes a fresh key pair that supersedes the first, so from here a saved certificate must go
    // with the second request's key.
    ASSERT_EQ(0, manager->generateCsrRequest("device-7", 0, 0, 0, second));
    ASSERT_EQ(0, manager->saveCertificate(setCertificate("PEM", certificate), "2"));
    const std::string key = manager->getPrivateKey(0);
    // A CSR holds only the public half, so both sides are reduced to public keys before they are
    // compared.
    EXPECT_EQ(publicKeyOf(second, true), publicKeyOf(key, false));
    EXPECT_NE(publicKeyOf(first, true), publicKeyOf(key, false));
    ASSERT_EQ(2u, listener->updates.size());
    EXPECT_EQ(key, listener->updates[1].key);
    // Equality here also shows that the line breaks escaped for the message were restored.
    EXPECT_EQ(certificate, listener->updates[1].certificate);
    EXPECT_EQ(0, listener->updates[1].format);

    // The expiry in UTC, whatever the zone.
    setenv("TZ", "Pacific/Auckland", 1);
    tzset();
    // 1893456000 is 2030-01-01 00:00:00 UTC in seconds since 1970: 21915 days of 86400 seconds.
    EXPECT_EQ(1893456000u, manager->getCertificateExpiryTime(0));
    unsetenv("TZ");
    tzset();

    // Any encoding name but "PEM" counts as the other encoding.
    ASSERT_EQ(0, manager->saveCertificate(setCertificate("pem", certificate), "3"));
    // Saving under the other encoding also empties the PEM slot, so a certificate is held in one
    // encoding at a time.
    EXPECT_EQ("", manager->getCertificate(0));
    EXPECT_EQ(certificate, manager->getCertificate(1));
    EXPECT_EQ(1, listener->updates.back().format);
    // An encoding beyond the two gives an empty string, the same as a slot with nothing stored.
    EXPECT_EQ("", manager->getCertificate(2));
    EXPECT_EQ(::port::dreml::DREML_STATUS_EFATAL, manager->saveCertificate("{}", "4"));

    // The text is not checked when it is saved, so this succeeds. The expiry is worked out from
    // the stored text, and 0 stands for one that cannot be read.
    ASSERT_EQ(0, manager->saveCertificate(setCertificate("PEM", "not a certificate"), "5"));
    EXPECT_EQ(0u, manager->getCertificateExpiryTime(0));
}

}  // namespace
}  // namespace dreml
}  // namespace devicefw
