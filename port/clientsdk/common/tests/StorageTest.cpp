/*
 * Runs the SQLite-backed settings and message stores against real database files, then reads those
 * files with the sqlite3 command-line tool so that the result does not rest on the stores' own
 * reads. The fixture prepares a data directory and the process-wide configuration that names both
 * databases. Each test passes the configuration root to a store's create, then has to open or
 * create the database before using it. Both tests close and reopen their store midway to show that
 * rows outlive the connection.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "clientsdk/Storage.h"
#include "port/testing/child.h"
#include "port/testing/temp_root.h"

using namespace orlinClientSDK::storage::sqliteStorage;
using orlinClientSDK::qvxCommon::utils::configuration::ConfigurationNode;
using port::testing::PortRootTest;
using port::testing::runProgram;
using Status = SQLiteDeviceSettingStorage::SettingStatus;

namespace {

class SdkStorageTest : public PortRootTest {
protected:
    void SetUp() override {
        PortRootTest::SetUp();
        ASSERT_EQ(system(("mkdir -p " + root_ + "/data").c_str()), 0);
        // The configured paths begin at /data, while cli looks under root_ + "/data": the stores
        // must resolve them below the test root for both to meet at the same file.
        ASSERT_TRUE(ConfigurationNode::initialize({std::make_shared<std::istringstream>(
            R"({"deviceSettings":{"databaseFilePath":"/data/settings.db"},)"
            R"("certifiedSender":{"databaseFilePath":"/data/messages.db"}})")}));
    }
    void TearDown() override {
        ConfigurationNode::uninitialize();
        PortRootTest::TearDown();
    }
    // Runs one statement on a database file outside the store. A failing exit code is recorded
    // without ending the test, and each row of the output ends in a newline.
    std::string cli(const std::string& file, const std::string& sql) {
        const auto result = runProgram("/usr/bin/sqlite3", {root_ + "/data/" + file, sql}, "", true);
        EXPECT_EQ(result.code, 0) << result.output;
        return result.output;
    }
};

TEST_F(SdkStorageTest, DeviceSettingsKeepValueAndStatusPerKey) {
    auto storage = SQLiteDeviceSettingStorage::create(ConfigurationNode::getRoot());
    ASSERT_TRUE(storage);
    EXPECT_EQ(storage->loadSetting("DoNotDisturb").first, Status::NOT_AVAILABLE);  // not open yet
    ASSERT_TRUE(storage->open());
    // Opening a store that is already open must succeed too.
    ASSERT_TRUE(storage->open());
    EXPECT_EQ(storage->loadSetting("DoNotDisturb"), std::make_pair(Status::NOT_AVAILABLE, std::string()));
    // A status update never creates the row: the key has to be stored first.
    EXPECT_FALSE(storage->updateSettingStatus("DoNotDisturb", Status::SYNCHRONIZED));
    ASSERT_TRUE(storage->storeSetting("DoNotDisturb", "false", Status::LOCAL_CHANGE_IN_PROGRESS));
    ASSERT_TRUE(storage->storeSetting("Locale", "[\"en-GB\"]", Status::SYNCHRONIZED));
    EXPECT_EQ(storage->loadSetting("DoNotDisturb"), std::make_pair(Status::LOCAL_CHANGE_IN_PROGRESS, std::string("false")));
    ASSERT_TRUE(storage->updateSettingStatus("DoNotDisturb", Status::QVX_CHANGE_IN_PROGRESS));
    EXPECT_EQ(storage->loadSetting("DoNotDisturb").first, Status::QVX_CHANGE_IN_PROGRESS);
    // 7 is outside the accepted statuses, so the whole store is refused; the dump below shows no
    // "Bad" row.
    EXPECT_FALSE(storage->storeSetting("Bad", "x", static_cast<Status>(7)));
    EXPECT_TRUE(storage->deleteSetting("Locale"));
    // Deleting an absent key counts as success.
    EXPECT_TRUE(storage->deleteSetting("Never"));
    storage->close();
    // Locale was deleted and Bad refused, leaving one row. The status column holds the enum's
    // number, here 2 for QVX_CHANGE_IN_PROGRESS.
    EXPECT_EQ(cli("settings.db", "SELECT key || '|' || value || '|' || status FROM deviceSettings"),
              "DoNotDisturb|false|2\n");
    ASSERT_TRUE(storage->open());  // the existing file
    EXPECT_EQ(storage->loadSetting("DoNotDisturb").second, "false");
    // TearDown uninitializes again after this, so a repeated call has to be harmless.
    ConfigurationNode::uninitialize();
    EXPECT_FALSE(SQLiteDeviceSettingStorage::create(ConfigurationNode::getRoot()));
}

TEST_F(SdkStorageTest, MessagesComeBackInStoreOrderUntilErased) {
    auto storage = SQLiteMessageStorage::create(ConfigurationNode::getRoot());
    ASSERT_TRUE(storage);
    // Unlike the settings store, open does not create a missing file; createDatabase must come
    // first.
    EXPECT_FALSE(storage->open());
    ASSERT_TRUE(storage->createDatabase());
    int first = 0, second = 0, third = 0;
    ASSERT_TRUE(storage->store(R"({"event":1})", &first));
    ASSERT_TRUE(storage->store(R"({"event":2})", "/v1/path", &second));
    ASSERT_TRUE(storage->store("three", &third));
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
    // The id pointer is mandatory, and the refused message leaves no row: three stored less one
    // erased gives the count of 2 below.
    EXPECT_FALSE(storage->store("x", nullptr));
    ASSERT_TRUE(storage->erase(first));
    storage->close();
    ASSERT_TRUE(storage->open());
    std::queue<SQLiteMessageStorage::StoredMessage> messages;
    ASSERT_TRUE(storage->load(&messages));
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages.front().id, second);
    EXPECT_EQ(messages.front().message, R"({"event":2})");
    EXPECT_EQ(messages.front().uriPathExtension, "/v1/path");
    EXPECT_EQ(messages.back().message, "three");
    EXPECT_EQ(cli("messages.db", "SELECT count(*) FROM messages"), "2\n");
    // Clearing removes the rows but keeps the database usable, so the next load succeeds with an
    // empty queue.
    ASSERT_TRUE(storage->clearDatabase());
    std::queue<SQLiteMessageStorage::StoredMessage> none;
    ASSERT_TRUE(storage->load(&none));
    EXPECT_TRUE(none.empty());
}

}  // namespace
