// The authentication database on a real file, checked with sqlite3: its
// three tables, one row each, the private key sealed at rest, payloads read
// again through the message helper, and no secret in any log line.
#include "dreml/DremlAuthnDatabase.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "port/testing/child.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"

namespace devicefw {
namespace dreml {
namespace {

using ::port::dreml::DREML_CERT_ENCODING_PEM;
using ::port::dreml::DREML_CERT_ENCODING_PKCS12;

constexpr char kKey[] = "-----BEGIN EC PRIVATE KEY-----MHcCAQEEIBsecretbits-----END EC PRIVATE KEY-----";
constexpr char kCertificate[] = "-----BEGIN CERTIFICATE-----MIIBcertbits-----END CERTIFICATE-----";

std::string certificatePayload(const char* format) {
    return std::string(R"({"directive":{"header":{"name":"SetCertificate"},"payload":{"format":")") + format +
           R"(","certificate":")" + kCertificate + R"("}}})";
}

class DremlAuthnDatabaseTest : public port::testing::PortRootTest {
protected:
    void SetUp() override {
        PortRootTest::SetUp();
        ASSERT_EQ(mkdir((root_ + "/data").c_str(), 0755), 0);
    }
    std::string sqlite(const std::string& sql) const {
        const auto result =
            port::testing::runProgram("/usr/bin/sqlite3", {root_ + "/data/dreml/AuthnDatabase", sql}, "", true);
        EXPECT_EQ(result.code, 0) << result.output;
        return result.output;
    }
};

TEST_F(DremlAuthnDatabaseTest, CertificateAndSealedKeyInOneRowEach) {
    port::testing::LogCapture log(0);
    auto db = DremlAuthnDatabase::createAuthnDatabase();
    ASSERT_TRUE(db);
    EXPECT_EQ(db, DremlAuthnDatabase::createAuthnDatabase());
    EXPECT_NE(std::string::npos,
              sqlite("SELECT sql FROM sqlite_master WHERE name='CertificateTable';")
                  .find("FOREIGN KEY (KeyID) REFERENCES PrivateKeyTable (ID) ON UPDATE CASCADE ON DELETE CASCADE, "
                        "FOREIGN KEY (PolicyID) REFERENCES PolicyTable (ID) ON UPDATE CASCADE ON DELETE CASCADE, "
                        "PRIMARY KEY (KeyID, PolicyID)"));

    ASSERT_EQ(0, db->addOrUpdateCertificateAndPrivateKey(certificatePayload("PEM"), "old key", DREML_CERT_ENCODING_PEM,
                                                         "1"));
    ASSERT_EQ(0, db->addOrUpdateCertificateAndPrivateKey(certificatePayload("PEM"), kKey, DREML_CERT_ENCODING_PEM, "2"));
    EXPECT_EQ("1|1\n", sqlite("SELECT (SELECT COUNT(*) FROM PrivateKeyTable), (SELECT COUNT(*) FROM CertificateTable);"));
    EXPECT_EQ(kCertificate, db->getCertificate(DREML_CERT_ENCODING_PEM));
    EXPECT_EQ(kKey, db->getPrivateKey(DREML_CERT_ENCODING_PEM));
    EXPECT_EQ("", db->getCertificate(DREML_CERT_ENCODING_PKCS12));
    EXPECT_EQ(0, db->getCertificateFetchTime(DREML_CERT_ENCODING_PKCS12));
    EXPECT_GT(db->getCertificateFetchTime(DREML_CERT_ENCODING_PEM), 1700000000);
    EXPECT_EQ("PEM|2\n", sqlite("SELECT Format, PayloadVersion FROM CertificateTable;"));

    // At rest the key is sealed, nowhere in the clear.
    const std::string stored = sqlite("SELECT Key FROM PrivateKeyTable;");
    EXPECT_EQ(0u, stored.find("sealed1:"));
    EXPECT_EQ("0\n", sqlite("SELECT COUNT(*) FROM PrivateKeyTable WHERE Key LIKE '%PRIVATE%';"));
    const auto dump = port::testing::runProgram("/usr/bin/sqlite3", {root_ + "/data/dreml/AuthnDatabase", ".dump"}, "", true);
    EXPECT_EQ(std::string::npos, dump.output.find("secretbits"));

    // A key stored before sealing is still read.
    sqlite("UPDATE PrivateKeyTable SET Key='legacy key';");
    EXPECT_EQ("legacy key", db->getPrivateKey(DREML_CERT_ENCODING_PEM));

    EXPECT_EQ(2, db->addOrUpdateTZAlias("alias", DREML_CERT_ENCODING_PEM));
    EXPECT_EQ(2, db->deleteTZAlias());
    EXPECT_EQ(0, db->getTZAliasFetchTime(DREML_CERT_ENCODING_PEM));

    ASSERT_EQ(0, db->deleteCertificateAndPrivateKey());
    EXPECT_EQ("", db->getPrivateKey(DREML_CERT_ENCODING_PEM));
    EXPECT_EQ("0|0\n", sqlite("SELECT (SELECT COUNT(*) FROM PrivateKeyTable), (SELECT COUNT(*) FROM CertificateTable);"));

    for (const auto& line : log.texts()) {
        EXPECT_EQ(std::string::npos, line.find("secretbits")) << line;
        EXPECT_EQ(std::string::npos, line.find("certbits")) << line;
    }
}

TEST_F(DremlAuthnDatabaseTest, PolicyIsReadAgainFromItsPayload) {
    port::testing::LogCapture log(0);
    auto db = DremlAuthnDatabase::createAuthnDatabase();
    ASSERT_TRUE(db);
    EXPECT_FALSE(db->getPolicy());
    EXPECT_EQ(0, db->getPolicyFetchTime());
    const std::string payload =
        R"({"payload":{"versionCounter1":7,"localDeviceId":"device-secret-id","keyAlgorithm":"RSA","keySize":2048}})";
    ASSERT_EQ(0, db->addOrUpdatePolicy(payload, "3"));
    ASSERT_EQ(0, db->addOrUpdatePolicy(payload, "4"));
    EXPECT_EQ("1|4\n", sqlite("SELECT ID, PayloadVersion FROM PolicyTable;"));
    auto policy = db->getPolicy();
    ASSERT_TRUE(policy);
    EXPECT_EQ(7, policy->versionCounter1);
    EXPECT_EQ(2048, policy->keySize);
    EXPECT_GT(db->getPolicyFetchTime(), 1700000000);

    // A stored payload that no longer reads gives no policy; the row stays.
    sqlite("UPDATE PolicyTable SET Policy='not json';");
    EXPECT_FALSE(db->getPolicy());
    EXPECT_EQ("1\n", sqlite("SELECT COUNT(*) FROM PolicyTable;"));
    ASSERT_EQ(0, db->deletePolicy());
    EXPECT_EQ("0\n", sqlite("SELECT COUNT(*) FROM PolicyTable;"));
    for (const auto& line : log.texts()) {
        EXPECT_EQ(std::string::npos, line.find("device-secret-id")) << line;
    }
}

TEST(DremlAuthnDatabaseNoBaseTest, WithoutItsFolderThereIsNoDatabaseUntilItCanBeMade) {
    port::testing::TempRoot root("authndb");  // no /data below it
    EXPECT_FALSE(DremlAuthnDatabase::createAuthnDatabase());
    ASSERT_EQ(0, mkdir((root.path() + "/data").c_str(), 0755));
    EXPECT_TRUE(DremlAuthnDatabase::createAuthnDatabase());
}

}  // namespace
}  // namespace dreml
}  // namespace devicefw
