// The discovery tables on a real file (checked with sqlite3): keys of
// capabilities and properties, payload and hash comparisons, listings, a
// restart that keeps what was stored, and clearing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "dreml/DremlDatabase.h"
#include "dreml/UUIDGenerator.h"
#include "port/testing/child.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"

namespace devicefw {
namespace dreml {
namespace {

class DremlDatabaseTest : public port::testing::PortRootTest {
protected:
    void SetUp() override {
        PortRootTest::SetUp();
        ASSERT_EQ(mkdir((root_ + "/data").c_str(), 0755), 0);
        db_ = std::make_unique<DremlDatabase>("Discovery");
        ASSERT_EQ(db_->initialize(), 0);
    }
    std::string sqlite(const std::string& sql) const {
        const auto result =
            port::testing::runProgram("/usr/bin/sqlite3", {root_ + "/data/dreml/Discovery", sql}, "", true);
        EXPECT_EQ(result.code, 0) << result.output;
        return result.output;
    }
    static std::vector<std::string> listed(const std::vector<CapabilityRecord>& records) {
        std::vector<std::string> texts;
        for (const auto& record : records) {
            texts.push_back(record.getCapabilityName() + "|" + record.getInstanceName() + "|" +
                            record.getDiscoveryPayload());
        }
        return texts;
    }

    std::unique_ptr<DremlDatabase> db_;  // made under the test's root
};

TEST_F(DremlDatabaseTest, CapabilitiesAreKeyedListedAndCompared) {
    EXPECT_EQ(sqlite(".schema"),
              "CREATE TABLE IF NOT EXISTS 'DiscoveredCapabilities' (CapabilityName TEXT PRIMARY KEY,DiscoveryPayload "
              "TEXT NOT NULL) WITHOUT ROWID;\n"
              "CREATE TABLE IF NOT EXISTS 'CapabilityPropertyValues' (CapabilityProperty TEXT PRIMARY "
              "KEY,PropertyValueHash TEXT NOT NULL) WITHOUT ROWID;\n"
              "CREATE TABLE IF NOT EXISTS 'EndpointInfo' (EndpointID TEXT PRIMARY KEY,EndpointData TEXT NOT NULL) "
              "WITHOUT ROWID;\n");
    EXPECT_EQ(db_->addOrUpdateCapability(CapabilityRecord("Cast", "tv-1", "{\"v\":1}")), 0);
    EXPECT_EQ(db_->addOrUpdateCapability(CapabilityRecord("Cast", "tv-1", "{\"v\":2}")), 0);
    EXPECT_EQ(db_->addOrUpdateCapability(CapabilityRecord("Alone", "{\"a\":1}")), 0);
    EXPECT_EQ(db_->addOrUpdateCapability(CapabilityRecord("Odd:name", "svc", "'quoted'")), 0);
    EXPECT_EQ(sqlite("SELECT CapabilityName, DiscoveryPayload FROM DiscoveredCapabilities;"),
              "Alone|{\"a\":1}\nCast:tv-1|{\"v\":2}\nOdd:name:svc|'quoted'\n");

    bool equal = true, exists = true;
    EXPECT_EQ(db_->hasCapability(CapabilityRecord("Cast", "tv-1", "{\"v\":1}"), equal, exists), 0);
    EXPECT_TRUE(exists);
    EXPECT_FALSE(equal);
    EXPECT_EQ(db_->hasCapability(CapabilityRecord("Cast", "tv-1", "{\"v\":2}"), equal, exists), 0);
    EXPECT_TRUE(equal);
    EXPECT_EQ(db_->hasCapability(CapabilityRecord("Cast", "tv-2", "{\"v\":2}"), equal, exists), 0);
    EXPECT_FALSE(exists);
    EXPECT_EQ(db_->hasCapability(CapabilityRecord("Cast", "tv-1", ""), equal, exists), 1);
    EXPECT_FALSE(exists || equal);
    EXPECT_EQ(db_->addOrUpdateCapability(CapabilityRecord("", "x", "p")), 1);

    std::vector<CapabilityRecord> records;
    EXPECT_EQ(db_->getAllCapabilities(records), 0);
    EXPECT_EQ(listed(records), (std::vector<std::string>{"Alone||{\"a\":1}", "Cast|tv-1|{\"v\":2}",
                                                         "Odd|name:svc|'quoted'"}));
    EXPECT_EQ(db_->getAllCapabilitiesExcept(CapabilityRecord("Cast", "tv-1", ""), records), 0);
    EXPECT_EQ(listed(records), (std::vector<std::string>{"Alone||{\"a\":1}", "Odd|name:svc|'quoted'"}));
    EXPECT_EQ(db_->getAllCapabilitiesExcept(CapabilityRecord("Absent", ""), records), 0);
    EXPECT_EQ(records.size(), 3u);

    EXPECT_EQ(db_->deleteCapability(CapabilityRecord("Cast", "tv-1", "")), 0);
    EXPECT_EQ(sqlite("SELECT count(*) FROM DiscoveredCapabilities;"), "2\n");

    // A restart: a new object on the same file sees what was stored.
    DremlDatabase again("Discovery");
    ASSERT_EQ(again.initialize(), 0);
    EXPECT_EQ(again.getDatabaseMgr(), db_->getDatabaseMgr());
    EXPECT_EQ(again.hasCapability(CapabilityRecord("Alone", "{\"a\":1}"), equal, exists), 0);
    EXPECT_TRUE(exists && equal);
}

TEST_F(DremlDatabaseTest, PropertyValuesAreKeptAsHashes) {
    EXPECT_EQ(db_->addOrUpdateCapabilityPropertyValue(CapPropertyValueRecord("Cast", "tv-1", "serviceData", "v1")), 0);
    EXPECT_EQ(db_->addOrUpdateCapabilityPropertyValue(CapPropertyValueRecord("Cast", "endpoints", "e1")), 0);
    EXPECT_EQ(sqlite("SELECT CapabilityProperty, PropertyValueHash FROM CapabilityPropertyValues;"),
              "Cast.endpoints|" + Uuid::nameUUIDFromString("e1") + "\nCast.serviceData:tv-1|" +
                  Uuid::nameUUIDFromString("v1") + "\n");
    bool equal = false;
    EXPECT_EQ(db_->hasCapabilityPropertyValue(CapPropertyValueRecord("Cast", "tv-1", "serviceData", "v1"), equal), 0);
    EXPECT_TRUE(equal);
    EXPECT_EQ(db_->hasCapabilityPropertyValue(CapPropertyValueRecord("Cast", "tv-1", "serviceData", "v2"), equal), 0);
    EXPECT_FALSE(equal);
    EXPECT_EQ(db_->hasCapabilityPropertyValue(CapPropertyValueRecord("Cast", "", "v1"), equal), 1);
    EXPECT_EQ(db_->addOrUpdateCapabilityPropertyValue(CapPropertyValueRecord("", "p", "v")), 1);
}

TEST_F(DremlDatabaseTest, EndpointsAndClearing) {
    EXPECT_EQ(db_->clearAllTables(), 0);  // empty tables
    EXPECT_EQ(db_->addOrUpdateEndpointInfo(EndpointInfoRecord("Dreml_Tv_1", "{\"ip\":\"10.0.0.7\"}")), 0);
    bool equal = false;
    EXPECT_EQ(db_->hasEndpointInfo(EndpointInfoRecord("Dreml_Tv_1", "{\"ip\":\"10.0.0.7\"}"), equal), 0);
    EXPECT_TRUE(equal);
    EXPECT_EQ(db_->hasEndpointInfo(EndpointInfoRecord("Dreml_Tv_1", "{\"ip\":\"10.0.0.8\"}"), equal), 0);
    EXPECT_FALSE(equal);
    EXPECT_EQ(db_->hasEndpointInfo(EndpointInfoRecord("Dreml_Tv_1", ""), equal), 1);
    EXPECT_EQ(db_->addOrUpdateEndpointInfo(EndpointInfoRecord("", "x")), 1);
    EXPECT_EQ(db_->addOrUpdateCapability(CapabilityRecord("Cast", "p")), 0);
    EXPECT_EQ(db_->addOrUpdateCapabilityPropertyValue(CapPropertyValueRecord("Cast", "p", "v")), 0);
    EXPECT_EQ(db_->clearAllTables(), 0);
    EXPECT_EQ(sqlite("SELECT (SELECT count(*) FROM DiscoveredCapabilities) + (SELECT count(*) FROM "
                     "CapabilityPropertyValues) + (SELECT count(*) FROM EndpointInfo);"),
              "0\n");
}

TEST(DremlDatabaseNoBaseTest, WithoutItsFileInitializeFails) {
    port::testing::TempRoot root("dremldb");  // no /data below it
    DremlDatabase db("Discovery");
    port::testing::LogCapture capture;
    EXPECT_EQ(db.initialize(), 6);
    EXPECT_TRUE(capture.contains("initialize:msg=failedToGetDatabaseMgrInstance")) << capture.dump();
    EXPECT_EQ(db.getDatabaseMgr(), nullptr);

    // Every later call fails instead of reaching for the missing file.
    bool same = true;
    bool exists = true;
    std::vector<CapabilityRecord> records;
    EXPECT_EQ(db.addOrUpdateCapability(CapabilityRecord("Orlin.LocalService", "p", "{}")), 6);
    EXPECT_EQ(db.hasCapability(CapabilityRecord("Orlin.LocalService", "p", "{}"), same, exists), 6);
    EXPECT_EQ(db.getAllCapabilities(records), 6);
    EXPECT_EQ(db.hasEndpointInfo(EndpointInfoRecord("a", "b"), same), 6);
    EXPECT_EQ(db.clearAllTables(), 6);
}

}  // namespace
}  // namespace dreml
}  // namespace devicefw
