// The capabilities storage on a real SQLite file, read back by the sqlite3
// program.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "port/testing/log_capture.h"
#include "port/testing/process.h"
#include "port/testing/temp_root.h"
#include "vantor/core/SQLiteCapabilitiesDelegateStorage.h"

namespace {

using orlinClientSDK::capabilitiesDelegate::storage::SQLiteCapabilitiesDelegateStorage;
using orlinClientSDK::qvxCommon::utils::configuration::ConfigurationNode;
using port::testing::LogCapture;
using Table = SQLiteCapabilitiesDelegateStorage::ConfigurationTable;

// Every test starts with a storage object but no database file: SetUp makes only the directory and
// the object, and a test calls createDatabase() itself when it wants a table.
class CapabilitiesStorageTest : public port::testing::PortRootTest {
protected:
    void SetUp() override {
        PortRootTest::SetUp();
        std::filesystem::create_directories(root_ + "/data");
        path_ = root_ + "/data/capabilities.db";
        // The configured path carries no root_, while the tests read the same file through path_,
        // which does. The two spellings must keep naming one file, so change them together.
        configure(R"({"capabilitiesDelegate":{"databaseFilePath":"/data/capabilities.db"}})");
        storage_ = SQLiteCapabilitiesDelegateStorage::create(ConfigurationNode::getRoot());
        // A fatal failure in SetUp makes gtest skip the test body, so the tests may use storage_
        // without a null check.
        ASSERT_TRUE(storage_);
    }
    void TearDown() override {
        // The storage goes before the configuration it was created from and before the base class
        // clears up.
        storage_.reset();
        ConfigurationNode::uninitialize();
        PortRootTest::TearDown();
    }
    static void configure(const std::string& json) {
        // The configuration is global, so the previous one is dropped first. That lets a test
        // configure again, as the last one does for each row.
        ConfigurationNode::uninitialize();
        ASSERT_TRUE(ConfigurationNode::initialize({std::make_shared<std::istringstream>(json)}));
    }
    // What sqlite3 prints for one command on the file.
    std::string sqlite(const std::string& command) {
        port::testing::Process tool({"/usr/bin/sqlite3", path_, command});
        std::string all;
        // Each line gets a newline added back, so expected texts end in one, and a command that
        // prints nothing yields an empty string.
        std::string line;
        while (tool.readLine(line)) all += line + "\n";
        // Output is read to its end before the wait, so the tool cannot block on a full pipe.
        // EXPECT is used because ASSERT cannot return from a function that has a value.
        EXPECT_EQ(tool.wait(std::chrono::milliseconds(5000)), 0);
        return all;
    }

    std::string path_;
    std::unique_ptr<SQLiteCapabilitiesDelegateStorage> storage_;
};

TEST_F(CapabilitiesStorageTest, TheTableIsMadeExactlyAndAReplacedRowStaysOne) {
    ASSERT_TRUE(storage_->createDatabase());
    // SQLite keeps the text of the CREATE statement, so even a changed space or column order in it
    // fails this comparison.
    EXPECT_EQ(sqlite(".schema"),
              "CREATE TABLE endpointConfigTable (endpointId TEXT NOT NULL UNIQUE,endpointConfig TEXT NOT NULL);\n");
    ASSERT_TRUE(storage_->store("speaker", R"({"v":1})"));
    // The same key again must replace the row; under the UNIQUE column a plain insert would be
    // refused.
    ASSERT_TRUE(storage_->store("speaker", R"({"v":2})"));
    // Storing a table adds to what is there: the speaker row survives beside lamp and plug.
    ASSERT_TRUE(storage_->store(Table{{"lamp", "{}"}, {"plug", "[]"}}));
    EXPECT_EQ(sqlite("SELECT endpointId, endpointConfig FROM endpointConfigTable ORDER BY endpointId;"),
              "lamp|{}\nplug|[]\nspeaker|{\"v\":2}\n");

    Table loaded;
    ASSERT_TRUE(storage_->load(&loaded));
    EXPECT_EQ(loaded, (Table{{"lamp", "{}"}, {"plug", "[]"}, {"speaker", R"({"v":2})"}}));
    std::string one = "unchanged";
    ASSERT_TRUE(storage_->load("speaker", &one));
    EXPECT_EQ(one, R"({"v":2})");
    one = "unchanged";
    // A missing key counts as success and leaves the output alone, so the return value does not
    // tell a caller whether a row was found.
    EXPECT_TRUE(storage_->load("absent", &one));
    EXPECT_EQ(one, "unchanged");

    EXPECT_TRUE(storage_->erase("absent"));
    EXPECT_TRUE(storage_->erase("lamp"));
    // Erasing by table goes by key alone: the value given here is empty while the stored one is
    // "[]", and the row still goes.
    EXPECT_TRUE(storage_->erase(Table{{"plug", ""}}));
    EXPECT_EQ(sqlite("SELECT endpointId FROM endpointConfigTable;"), "speaker\n");
    EXPECT_TRUE(storage_->clearDatabase());
    // The count succeeds only because clearing removes the rows and keeps the table.
    EXPECT_EQ(sqlite("SELECT count(*) FROM endpointConfigTable;"), "0\n");
}

TEST_F(CapabilitiesStorageTest, LoadRefusesABusyTableAndOpenRemakesADroppedTable) {
    ASSERT_TRUE(storage_->createDatabase());
    ASSERT_TRUE(storage_->store("speaker", "{}"));
    LogCapture capture;
    Table busy{{"x", "y"}};
    EXPECT_FALSE(storage_->load(&busy));
    // The refused map keeps its entry, so a failed load neither clears nor merges into it.
    EXPECT_EQ(busy, (Table{{"x", "y"}}));
    EXPECT_TRUE(capture.containsAll({"SQLiteCapabilitiesDelegateStorage", "loadFailed", "Invalid endpointConfigMap"}));
    EXPECT_FALSE(storage_->load("speaker", nullptr));
    EXPECT_TRUE(capture.containsAll({"loadFailed", "Invalid endpointConfig"}));
    storage_->close();

    sqlite("DROP TABLE endpointConfigTable;");
    // Only the table is dropped. The file has to stay, because open() fails when there is none.
    EXPECT_EQ(sqlite(".tables"), "");
    ASSERT_TRUE(storage_->open());
    EXPECT_TRUE(capture.containsAll({"open", "Endpoint Config Table not found. Creating..."}));
    EXPECT_EQ(sqlite(".tables"), "endpointConfigTable\n");
    Table loaded;
    EXPECT_TRUE(storage_->load(&loaded));
    EXPECT_TRUE(loaded.empty());
}

TEST_F(CapabilitiesStorageTest, OpenFailsWithoutAFileAndStoresSurviveANewStorage) {
    LogCapture capture;
    EXPECT_FALSE(storage_->open());
    EXPECT_TRUE(capture.containsAll({"openFailed", "failed to open database"}));
    ASSERT_TRUE(storage_->createDatabase());
    ASSERT_TRUE(storage_->store("speaker", "{}"));
    // The first object is gone before the second opens the file, so the row read below can only
    // come from disk.
    storage_.reset();
    auto again = SQLiteCapabilitiesDelegateStorage::create(ConfigurationNode::getRoot());
    ASSERT_TRUE(again);
    ASSERT_TRUE(again->open());
    std::string config;
    ASSERT_TRUE(again->load("speaker", &config));
    EXPECT_EQ(config, "{}");
}

TEST_F(CapabilitiesStorageTest, ConfigurationWithoutTheNodeOrThePathGivesNoStorage) {
    LogCapture capture;
    EXPECT_FALSE(SQLiteCapabilitiesDelegateStorage::createCapabilitiesDelegateStorageInterface(nullptr));
    EXPECT_TRUE(capture.containsAll({"createCapabilitiesDelegateStorageInterfaceFailed", "nullConfigurationRoot"}));
    const struct {
        const char* json;
        const char* reason;
    } cases[] = {
        {R"({"other":{}})", "Could not load capabilitiesDelegate root"},
        {R"({"capabilitiesDelegate":{}})", "Could not load database file path"},
        {R"({"capabilitiesDelegate":{"databaseFilePath":""}})", "Could not load database file path"},
    };
    // The rows stand for a missing node, a node without the path and an empty path; the last two
    // must give the same reason.
    for (const auto& row : cases) {
        configure(row.json);
        EXPECT_FALSE(SQLiteCapabilitiesDelegateStorage::createCapabilitiesDelegateStorageInterface(
            std::make_shared<ConfigurationNode>(ConfigurationNode::getRoot())))
            << row.json;
        EXPECT_TRUE(capture.containsAll({"createFailed", row.reason})) << row.json;
    }
}

}  // namespace
