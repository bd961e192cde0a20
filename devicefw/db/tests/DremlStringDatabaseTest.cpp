// Fetched texts in one-table databases on a real file, checked with
// sqlite3: the schema, rows replaced whole, times kept to the second, two
// tables sharing one file, and the failures of create.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dreml/DremlStringDatabase.h"
#include "port/testing/child.h"
#include "port/testing/temp_root.h"
#include "ujo_metric_reader.h"

namespace devicefw {
namespace dreml {
namespace {

using TimePoint = DremlStringDatabase::TimePoint;
using std::chrono::microseconds;

class DremlStringDatabaseTest : public port::testing::PortRootTest {
protected:
    void SetUp() override {
        PortRootTest::SetUp();
        ASSERT_EQ(mkdir((root_ + "/data").c_str(), 0755), 0);
    }
    std::string sqlite(const std::string& file, const std::string& sql) const {
        const auto result = port::testing::runProgram("/usr/bin/sqlite3", {file, sql}, "", true);
        EXPECT_EQ(result.code, 0) << result.output;
        return result.output;
    }
    static bool counted(const std::string& name) {
        for (const auto& event : port::metrics::readQmetEvents()) {
            if (event.source == "Util" && event.counters.count(name) == 1) return true;
        }
        return false;
    }
};

TEST_F(DremlStringDatabaseTest, RowsAreReplacedWholeAndTimesKeptToTheSecond) {
    auto policy = DremlStringDatabase::create("", "DremlAuthz_a.b.db", "policy");
    ASSERT_TRUE(policy);
    const std::string file = root_ + "/data/dreml/DremlAuthz_a.b.db";
    // SQLite keeps the statement without its IF NOT EXISTS.
    EXPECT_EQ("CREATE TABLE 'policy' (ID TEXT PRIMARY KEY,Data TEXT NOT NULL,FetchTime TEXT NOT NULL,"
              "Version TEXT NOT NULL)\n",
              sqlite(file, "SELECT sql FROM sqlite_master WHERE name='policy';"));
    EXPECT_EQ("ID|TEXT|0|1\nData|TEXT|1|0\nFetchTime|TEXT|1|0\nVersion|TEXT|1|0\n",
              sqlite(file, "SELECT name, type, \"notnull\", pk FROM pragma_table_info('policy');"));

    const TimePoint fetched{microseconds(1798000000123456LL)};
    ASSERT_EQ(0, policy->addOrUpdate(fetched, "p1", "it's \"quoted\"", "v1"));
    EXPECT_EQ("it's \"quoted\"", policy->getData("p1"));
    EXPECT_EQ(TimePoint(std::chrono::seconds(1798000000)), policy->getFetchTime("p1"));
    EXPECT_EQ("v1", policy->getData("p1", "Version"));
    EXPECT_EQ("p1|it's \"quoted\"|1798000000|v1\n", sqlite(file, "SELECT * FROM policy;"));

    ASSERT_EQ(0, policy->addOrUpdate(TimePoint(std::chrono::seconds(5)), "p1", "new", "v2"));
    EXPECT_EQ("p1|new|5|v2\n", sqlite(file, "SELECT * FROM policy;"));

    EXPECT_EQ("", policy->getData("unknown"));
    EXPECT_EQ("", policy->getData(""));
    EXPECT_EQ(TimePoint(), policy->getFetchTime("unknown"));
    // A time that is no decimal number reads as the epoch.
    sqlite(file, "UPDATE policy SET FetchTime='12x' WHERE ID='p1';");
    EXPECT_EQ(TimePoint(), policy->getFetchTime("p1"));
    sqlite(file, "UPDATE policy SET FetchTime='99999999999999999999' WHERE ID='p1';");
    EXPECT_EQ(TimePoint(), policy->getFetchTime("p1"));
}

TEST_F(DremlStringDatabaseTest, TablesOfOneNameShareTheFile) {
    auto policy = DremlStringDatabase::create("", "DremlAuthz_c.db", "policy");
    auto token = DremlStringDatabase::create("", "DremlAuthz_c.db", "accesstoken");
    ASSERT_TRUE(policy && token);
    EXPECT_EQ(policy->getDatabaseMgr(), token->getDatabaseMgr());
    ASSERT_EQ(0, policy->addOrUpdate(TimePoint(), "a", "1", "v"));
    ASSERT_EQ(0, token->addOrUpdate(TimePoint(), "b", "2", "v"));
    ASSERT_EQ(0, token->deleteAll());
    EXPECT_EQ("1", policy->getData("a"));
    EXPECT_EQ("", token->getData("b"));
    EXPECT_EQ("accesstoken\npolicy\n",
              sqlite(root_ + "/data/dreml/DremlAuthz_c.db", "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name;"));
}

TEST_F(DremlStringDatabaseTest, CreateFailures) {
    EXPECT_FALSE(DremlStringDatabase::create("", "DremlAuthz_d.db", ""));
    EXPECT_FALSE(DremlStringDatabase::create("", "", "policy"));
    EXPECT_FALSE(counted("CreateStringDatabaseFailed"));
    EXPECT_FALSE(DremlStringDatabase::create(root_ + "/no/such/base", "DremlAuthz_d.db", "policy"));
    EXPECT_TRUE(counted("CreateStringDatabaseFailed"));
    auto elsewhere = DremlStringDatabase::create(root_ + "/data", "DremlAuthz_e.db", "policy");
    ASSERT_TRUE(elsewhere);
    EXPECT_EQ(0, ::access((root_ + "/data/dreml/DremlAuthz_e.db").c_str(), F_OK));
}

}  // namespace
}  // namespace dreml
}  // namespace devicefw
