// The database manager on real files, checked with the sqlite3 program:
// shared managers, the data directory, page size, schema, rows that keep
// any text, walks, compaction after deletes and the size limit.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "dreml/DremlDbManager.h"
#include "port/testing/child.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"

namespace devicefw {
namespace dreml {
namespace {

using port::testing::LogCapture;

const ColumnSpecs kEndpointSpecs = {{"EndpointID", {"TEXT", "PRIMARY KEY"}},
                                    {"EndpointData", {"TEXT", "NOT NULL"}}};

class DremlDbManagerTest : public port::testing::PortRootTest {
protected:
    std::string file(const std::string& name) const { return root_ + "/data/dreml/" + name; }
    std::string sqlite(const std::string& name, const std::string& sql) const {
        const auto result = port::testing::runProgram("/usr/bin/sqlite3", {file(name), sql}, "", true);
        EXPECT_EQ(result.code, 0) << result.output;
        return result.output;
    }
    off_t size(const std::string& name) const {
        struct stat status;
        return stat(file(name).c_str(), &status) == 0 ? status.st_size : -1;
    }
    void SetUp() override {
        PortRootTest::SetUp();
        ASSERT_EQ(mkdir((root_ + "/data").c_str(), 0755), 0);
    }
};

TEST_F(DremlDbManagerTest, OneManagerPerFileAndTheDataDirectory) {
    const auto first = DremlDbManager::getInstance("Shared");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(DremlDbManager::getInstance(root_ + "/data", "Shared"), first);
    struct stat status;
    ASSERT_EQ(stat((root_ + "/data/dreml").c_str(), &status), 0);
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(status.st_mode & 0777, 0771u & ~mask);
    ASSERT_EQ(mkdir((root_ + "/other").c_str(), 0755), 0);
    EXPECT_NE(DremlDbManager::getInstance(root_ + "/other", "Shared"), first);

    LogCapture capture;
    EXPECT_EQ(DremlDbManager::getInstance(root_ + "/missing", "Shared"), nullptr);
    EXPECT_NE(stat((root_ + "/missing").c_str(), &status), 0);  // the base is never made
    EXPECT_EQ(DremlDbManager::getInstance(""), nullptr);
    EXPECT_TRUE(capture.contains("createDirectoriesAndGetDatabaseFilePath:msg=invalidDbName"));
    EXPECT_TRUE(capture.contains("msg=failedToCreateDirectoriesAndGetDatabaseFilePath"));
}

TEST_F(DremlDbManagerTest, TablesAreCreatedOnAFileOfSmallPages) {
    const auto db = DremlDbManager::getInstance("Tables");
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(db->createTableIfNotExists("EndpointInfo", kEndpointSpecs, false, ""), 0);
    EXPECT_EQ(db->createTableIfNotExists("EndpointInfo", kEndpointSpecs, false, ""), 0);  // again
    EXPECT_EQ(db->createTableIfNotExists("Counted", {{"Name", {"TEXT", "PRIMARY KEY"}}}, true, ""), 0);
    EXPECT_EQ(sqlite("Tables", "PRAGMA page_size;"), "1024\n");
    EXPECT_EQ(sqlite("Tables", "SELECT sql FROM sqlite_master WHERE name='EndpointInfo';"),
              "CREATE TABLE 'EndpointInfo' (EndpointID TEXT PRIMARY KEY,EndpointData TEXT NOT NULL) WITHOUT ROWID\n");
    EXPECT_EQ(sqlite("Tables", "SELECT sql FROM sqlite_master WHERE name='Counted';"),
              "CREATE TABLE 'Counted' (Name TEXT PRIMARY KEY)\n");
    EXPECT_TRUE(db->tableExists("EndpointInfo"));
    EXPECT_FALSE(db->tableExists("Nothing"));

    EXPECT_EQ(db->createTableIfNotExists("Bad", {{"Name", {"TEXT", ""}}}, false, ""), 1);
    EXPECT_EQ(db->createTableIfNotExists("", kEndpointSpecs, false, ""), 1);
    EXPECT_EQ(db->createTableIfNotExists("Empty", {}, true, ""), 6);
    EXPECT_FALSE(db->tableExists("Bad"));

    std::vector<std::string> names{"already"};
    EXPECT_EQ(db->getTableNames(names), 0);
    EXPECT_EQ(names, (std::vector<std::string>{"already", "EndpointInfo", "Counted"}));
    EXPECT_TRUE(db->databaseExists(root_ + "/data", "Tables"));
    LogCapture capture;
    EXPECT_FALSE(db->databaseExists(root_ + "/data", "Absent"));
    EXPECT_TRUE(capture.contains("databaseExists:DatabaseNotExist, fullpath=" + root_ + "/data/dreml/Absent"));
}

TEST_F(DremlDbManagerTest, RowsKeepAnyTextAndAreFoundAndWalked) {
    const auto db = DremlDbManager::getInstance("Rows");
    ASSERT_EQ(db->createTableIfNotExists("EndpointInfo", kEndpointSpecs, false, ""), 0);
    const std::string quoted = "it's \"quoted\"; DROP TABLE EndpointInfo; --";
    EXPECT_EQ(db->updateTableRecord("EndpointInfo", {{"EndpointID", "b"}, {"EndpointData", "first"}}), 0);
    EXPECT_EQ(db->updateTableRecord("EndpointInfo", {{"EndpointID", "b"}, {"EndpointData", quoted}}), 0);
    EXPECT_EQ(db->updateTableRecord("EndpointInfo", {{"EndpointID", "a"}, {"EndpointData", "A"}}), 0);
    EXPECT_EQ(db->updateTableRecord("EndpointInfo", {{"EndpointID", "c"}, {"EndpointData", "C"}}), 0);
    EXPECT_EQ(sqlite("Rows", "SELECT EndpointData FROM EndpointInfo WHERE EndpointID='b';"), quoted + "\n");
    EXPECT_EQ(sqlite("Rows", "SELECT count(*) FROM EndpointInfo;"), "3\n");
    EXPECT_EQ(db->updateTableRecord("Nothing", {{"EndpointID", "x"}}), 6);
    EXPECT_EQ(db->updateTableRecord("EndpointInfo", {{"", "x"}}), 1);
    EXPECT_EQ(db->updateTableRecord("", {{"EndpointID", "x"}}), 1);

    EXPECT_EQ(db->findColumnsForPrimaryKey("EndpointInfo", "EndpointID", "b", {"EndpointData"}),
              (TableRow{{"EndpointData", quoted}}));
    EXPECT_EQ(db->findColumnsForPrimaryKey("EndpointInfo", "EndpointID", "b", {"EndpointData", "EndpointID"}),
              (TableRow{{"EndpointData", quoted}, {"EndpointID", "b"}}));
    EXPECT_EQ(db->findColumnsForPrimaryKey("EndpointInfo", "EndpointID", "zz", {"EndpointData"}), TableRow{});
    EXPECT_EQ(db->findColumnsForPrimaryKey("EndpointInfo", "EndpointID", "", {"EndpointData"}), TableRow{});

    std::vector<std::string> walked;
    bool ascending = true;
    TableCursor cursor(0, 1);
    for (;;) {
        TableRow row;
        ASSERT_EQ(db->getNextRecordInTable("EndpointInfo", "EndpointID", ascending, cursor, row), 0);
        if (row.empty()) {
            break;
        }
        walked.push_back(row[0].second);
        cursor.setRowOffset(cursor.getRowOffset() + 1);
    }
    EXPECT_EQ(walked, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(cursor.getRowOffset(), 3);
    ascending = false;
    TableCursor first(0, 1);
    TableRow row;
    ASSERT_EQ(db->getNextRecordInTable("EndpointInfo", "EndpointID", ascending, first, row), 0);
    EXPECT_EQ(row, (TableRow{{"EndpointID", "c"}, {"EndpointData", "C"}}));
    TableCursor two(0, 2);
    EXPECT_EQ(db->getNextRecordInTable("EndpointInfo", "EndpointID", ascending, two, row), 1);

    // An empty value ends a walk as if the table ended there.
    EXPECT_EQ(db->updateTableRecord("EndpointInfo", {{"EndpointID", "0"}, {"EndpointData", ""}}), 0);
    ascending = true;
    TableCursor start(0, 1);
    ASSERT_EQ(db->getNextRecordInTable("EndpointInfo", "EndpointID", ascending, start, row), 0);
    EXPECT_TRUE(row.empty());
}

TEST_F(DremlDbManagerTest, DeletesShrinkTheFileAndTransactionsHoldWrites) {
    const auto db = DremlDbManager::getInstance("Deletes");
    ASSERT_EQ(db->createTableIfNotExists("EndpointInfo", kEndpointSpecs, false, ""), 0);
    const std::string bulky(900, 'x');
    ASSERT_EQ(db->beginTransaction(), 0);
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(db->updateTableRecord("EndpointInfo", {{"EndpointID", std::to_string(i)}, {"EndpointData", bulky}}),
                  0);
    }
    ASSERT_EQ(db->commit(), 0);
    const off_t full = size("Deletes");
    int32_t reported = 0;
    ASSERT_EQ(db->getDbSize(reported), 0);
    EXPECT_EQ(reported, full);
    for (int i = 0; i < 200; i += 2) {
        ASSERT_EQ(db->deleteTableRecord("EndpointInfo", {{"EndpointID", std::to_string(i)}}), 0);
    }
    EXPECT_LT(size("Deletes"), full * 3 / 4);  // rebuilt after each delete
    EXPECT_EQ(db->deleteTableRecord("EndpointInfo", {{"EndpointID", "none"}}), 0);
    EXPECT_EQ(db->deleteTableRecord("EndpointInfo", {}), 1);
    EXPECT_EQ(db->deleteTableRecord("Nothing", {{"EndpointID", "1"}}), 6);
    EXPECT_EQ(sqlite("Deletes", "SELECT count(*) FROM EndpointInfo;"), "100\n");

    ASSERT_EQ(db->beginTransaction(), 0);
    ASSERT_EQ(db->updateTableRecord("EndpointInfo", {{"EndpointID", "gone"}, {"EndpointData", "x"}}), 0);
    ASSERT_EQ(db->rollback(), 0);
    EXPECT_EQ(db->findColumnsForPrimaryKey("EndpointInfo", "EndpointID", "gone", {"EndpointData"}), TableRow{});

    EXPECT_EQ(db->deleteAllTableRecords("EndpointInfo"), 0);
    EXPECT_EQ(sqlite("Deletes", "SELECT count(*) FROM EndpointInfo;"), "0\n");
    EXPECT_EQ(db->dropTable("EndpointInfo"), 0);
    EXPECT_EQ(db->dropTable("EndpointInfo"), 0);  // a missing table is no error
    EXPECT_EQ(sqlite("Deletes", "SELECT count(*) FROM sqlite_master;"), "0\n");
    EXPECT_LE(size("Deletes"), 2 * 1024);
}

TEST_F(DremlDbManagerTest, TheSizeLimitMakesAFullDatabaseAnswerEight) {
    const auto db = DremlDbManager::getInstance("Limited");
    ASSERT_EQ(db->createTableIfNotExists("EndpointInfo", kEndpointSpecs, false, ""), 0);
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(db->updateTableRecord("EndpointInfo", {{"EndpointID", "k" + std::to_string(i)},
                                                         {"EndpointData", std::string(500, 'z')}}),
                  0);
    }
    int32_t current = 0;
    ASSERT_EQ(db->getDbSize(current), 0);
    ASSERT_GT(current, 4096);
    EXPECT_EQ(db->setDbSizeLimit(current - 2048), 6);  // smaller than the file
    EXPECT_EQ(db->setDbSizeLimit(0), 1);
    ASSERT_EQ(db->setDbSizeLimit(current + 8 * 1024), 0);
    const std::string bulky(700, 'y');
    int32_t status = 0;
    int written = 0;
    LogCapture capture;
    while (written < 100 && (status = db->updateTableRecord("EndpointInfo", {{"EndpointID", std::to_string(written)},
                                                                             {"EndpointData", bulky}})) == 0) {
        ++written;
    }
    EXPECT_EQ(status, 8);
    EXPECT_GT(written, 0);
    EXPECT_TRUE(capture.contains("updateTableRecord:msg=sqliteDBFull", 3)) << capture.dump();
    EXPECT_EQ(sqlite("Limited", "SELECT count(*) FROM EndpointInfo;"), std::to_string(written + 20) + "\n");
}

}  // namespace
}  // namespace dreml
}  // namespace devicefw
