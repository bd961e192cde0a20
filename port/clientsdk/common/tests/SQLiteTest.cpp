/*
 * Tests the SQLite wrapper against the sqlite3 program: files written by one are read by the
 * other, so the check does not rest on the wrapper alone. Further tests cover files that cannot be
 * opened, transactions, statements that fail, the helpers for raw connections and the key-value
 * storage built on top. Databases are closed before sqlite3 looks at the files the wrapper wrote,
 * and statements are released before that.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sstream>
#include <string>
#include <vector>

#include "clientsdk/SQLite.h"
#include "port/testing/child.h"
#include "port/testing/temp_root.h"

using namespace orlinClientSDK::storage::sqliteStorage;
using orlinClientSDK::qvxCommon::sdkInterfaces::storage::MiscStorageInterface;
using orlinClientSDK::qvxCommon::utils::configuration::ConfigurationNode;
using port::testing::PortRootTest;
using port::testing::runProgram;

namespace {

class SdkSQLiteTest : public PortRootTest {
protected:
    std::string file(const std::string& name) { return root_ + "/" + name; }

    // What the sqlite3 program prints for `sql` on `path`.
    std::string cli(const std::string& path, const std::string& sql) {
        const auto result = runProgram("/usr/bin/sqlite3", {path, sql}, "", true);
        EXPECT_EQ(result.code, 0) << result.output;
        return result.output;
    }

    // Returns -1 when the statement cannot be prepared, which no real count can equal. The table
    // name is quoted into the text because SQLite cannot bind identifiers as parameters.
    int rowCount(SQLiteDatabase& database, const std::string& table) {
        auto statement = database.createStatement("SELECT count(*) FROM " + quoteIdentifier(table));
        EXPECT_TRUE(statement && statement->step());
        return statement ? statement->getColumnInt(0) : -1;
    }
};

TEST_F(SdkSQLiteTest, WrapperFilesReadBackBySqlite3) {
    const std::string path = file("made.db");
    SQLiteDatabase database(path);
    ASSERT_TRUE(database.initialize());
    ASSERT_TRUE(database.performQuery("CREATE TABLE alerts (id INTEGER PRIMARY KEY, token TEXT, at INTEGER, note)"));
    auto insert = database.createStatement("INSERT INTO alerts (id, token, at, note) VALUES (?, ?, ?, ?)");
    ASSERT_TRUE(insert);
    // The second token contains quotes and a whole SQL command. Bound as a parameter it must come
    // back as plain text, with the table intact.
    const std::vector<std::string> tokens = {"plain", "quote ' and \" and ; DROP TABLE alerts", "é"};
    for (size_t i = 0; i < tokens.size(); ++i) {
        // Parameters count from 1, unlike columns, which count from 0.
        ASSERT_TRUE(insert->bindIntParameter(1, static_cast<int32_t>(i + 1)));
        ASSERT_TRUE(insert->bindStringParameter(2, tokens[i]));
        // Above 2147483647, the largest signed 32-bit value, so the 64-bit bind is needed.
        ASSERT_TRUE(insert->bindInt64Parameter(3, 4102444800LL + static_cast<int64_t>(i)));
        ASSERT_TRUE(insert->bindNullParameter(4));
        ASSERT_TRUE(insert->step());
        // step() is true both for a row and for the end of the statement; getStepResult() tells
        // which it was.
        EXPECT_EQ(insert->getStepResult(), SQLITE_DONE);
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so the
        // next round depends on this.
        ASSERT_TRUE(insert->reset());
    }
    // The dot releases the statement object, while the arrow above merely rewinds it. It goes
    // before close(), because SQLite does not fully close a connection that still has prepared
    // statements.
    insert.reset();
    database.close();
    EXPECT_EQ(cli(path, "SELECT id, token, at, note IS NULL FROM alerts ORDER BY id"),
              "1|plain|4102444800|1\n2|quote ' and \" and ; DROP TABLE alerts|4102444801|1\n3|é|4102444802|1\n");
    // initialize() creates a new database and refuses an existing file; open() is the call for
    // those.
    EXPECT_FALSE(SQLiteDatabase(path).initialize());  // the file exists
}

TEST_F(SdkSQLiteTest, Sqlite3FilesReadByTheWrapper) {
    const std::string path = file("cli.db");
    cli(path, "CREATE TABLE devices (mac TEXT, name TEXT, seen INTEGER); "
              "INSERT INTO devices VALUES ('aa:bb', 'Speaker', 17), ('cc:dd', NULL, 9000000000);");
    SQLiteDatabase database(path);
    ASSERT_TRUE(database.open());
    EXPECT_TRUE(database.tableExists("devices"));
    EXPECT_FALSE(database.tableExists("absent"));
    auto select = database.createStatement("SELECT mac, name, seen FROM devices ORDER BY mac");
    ASSERT_TRUE(select);
    EXPECT_EQ(select->getColumnCount(), 3);
    EXPECT_EQ(select->getColumnName(1), "name");
    // Columns are 0 to 2 here; an index past the end gives an empty name instead of an error.
    EXPECT_EQ(select->getColumnName(3), "");
    EXPECT_EQ(select->getColumnText(0), "");  // no row yet
    ASSERT_TRUE(select->step());
    EXPECT_EQ(select->getStepResult(), SQLITE_ROW);
    EXPECT_EQ(select->getColumnText(0), "aa:bb");
    EXPECT_EQ(select->getColumnText(1), "Speaker");
    EXPECT_EQ(select->getColumnInt(2), 17);
    ASSERT_TRUE(select->step());
    // The name is NULL in this row and reads as empty text, the same as a real empty string.
    EXPECT_EQ(select->getColumnText(1), "");
    EXPECT_EQ(select->getColumnInt64(2), 9000000000LL);
    // There are two rows, yet the third step is still true. A loop over rows must therefore look
    // at getStepResult() and stop at SQLITE_DONE.
    ASSERT_TRUE(select->step());
    EXPECT_EQ(select->getStepResult(), SQLITE_DONE);
    EXPECT_EQ(select->getColumnText(0), "");
    int maxSeen = 0;
    select.reset();
    ASSERT_TRUE(database.performQuery("CREATE TABLE ids (id INTEGER)"));
    // An empty table has no maximum; the helper reports success with 0. A missing table, further
    // down, is a failure.
    EXPECT_TRUE(getTableMaxIntValue(&database, "ids", "id", &maxSeen));
    EXPECT_EQ(maxSeen, 0);
    ASSERT_TRUE(database.performQuery("INSERT INTO ids VALUES (4), (11), (7)"));
    EXPECT_TRUE(getTableMaxIntValue(&database, "ids", "id", &maxSeen));
    EXPECT_EQ(maxSeen, 11);
    EXPECT_FALSE(getTableMaxIntValue(&database, "absent", "id", &maxSeen));
    // Clearing removes the rows and keeps the table, while dropping removes the table as well.
    EXPECT_TRUE(database.clearTable("ids"));
    EXPECT_EQ(rowCount(database, "ids"), 0);
    EXPECT_TRUE(database.dropTable("ids"));
    EXPECT_FALSE(database.tableExists("ids"));
}

TEST_F(SdkSQLiteTest, MissingOrNonDatabaseFilesDoNotOpen) {
    // open() does not create the file.
    EXPECT_FALSE(SQLiteDatabase(file("missing.db")).open());
    const std::string text = file("text.db");
    FILE* f = fopen(text.c_str(), "w");
    ASSERT_TRUE(f);
    fputs("this is not a database file, only some text that is long enough to have a header\n", f);
    fclose(f);
    SQLiteDatabase database(text);
    // sqlite3_open by itself does not read the file's header, so refusing here means that open()
    // looked at the contents too.
    EXPECT_FALSE(database.open());
    EXPECT_FALSE(database.isDatabaseReady());
    EXPECT_FALSE(database.performQuery("CREATE TABLE t (a)"));
    // The file may be new, but its folder has to exist.
    EXPECT_FALSE(SQLiteDatabase(root_ + "/no/such/folder/x.db").initialize());
}

TEST_F(SdkSQLiteTest, TransactionsKeepNothingUnlessCommitted) {
    const std::string path = file("tx.db");
    SQLiteDatabase database(path);
    ASSERT_TRUE(database.initialize());
    ASSERT_TRUE(database.performQuery("CREATE TABLE t (v INTEGER)"));
    {
        // The returned object stands for the open transaction. Queries still go through the
        // database and belong to it until it is committed, rolled back or destroyed.
        auto transaction = database.beginTransaction();
        ASSERT_TRUE(transaction);
        // With one transaction open, a second request returns null and leaves the first in place.
        EXPECT_FALSE(database.beginTransaction());  // one at a time
        ASSERT_TRUE(database.performQuery("INSERT INTO t VALUES (1)"));
    }  // released without commit
    EXPECT_EQ(rowCount(database, "t"), 0);
    {
        auto transaction = database.beginTransaction();
        ASSERT_TRUE(transaction);
        ASSERT_TRUE(database.performQuery("INSERT INTO t VALUES (2)"));
        EXPECT_TRUE(transaction->rollback());
        // After a rollback the transaction is finished, so a commit answers false; the reverse
        // holds in the next block.
        EXPECT_FALSE(transaction->commit());
    }
    {
        auto transaction = database.beginTransaction();
        ASSERT_TRUE(database.performQuery("INSERT INTO t VALUES (3)"));
        EXPECT_TRUE(transaction->commit());
        EXPECT_FALSE(transaction->rollback());
    }
    database.close();
    // The values 1 and 2 were undone, by release and by rollback, so 3 stands alone.
    EXPECT_EQ(cli(path, "SELECT group_concat(v) FROM t"), "3\n");
}

TEST_F(SdkSQLiteTest, BadSqlBindsAndConstraintsFailWithTheirCodeAndWriteNothing) {
    const std::string path = file("bad.db");
    SQLiteDatabase database(path);
    ASSERT_TRUE(database.initialize());
    ASSERT_TRUE(database.performQuery("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE)"));
    ASSERT_TRUE(database.performQuery("INSERT INTO t VALUES (1, 'first')"));

    // The misspelt keyword already fails when the statement is prepared, which gives null.
    EXPECT_FALSE(database.createStatement("SELEC * FROM t"));
    EXPECT_FALSE(database.performQuery("INSERT INTO missing VALUES (1)"));
    // Text of two statements is refused as a whole.
    EXPECT_FALSE(database.performQuery("INSERT INTO t VALUES (2, 'x'); DROP TABLE t"));
    // A semicolon and blanks after the statement do not count as a second one.
    EXPECT_TRUE(database.createStatement("SELECT 1;  \n"));

    auto insert = database.createStatement("INSERT INTO t (id, name) VALUES (?, ?)");
    ASSERT_TRUE(insert);
    // The statement has two parameters, so 1 and 2 are valid and 0, 3 and -1 are refused.
    EXPECT_FALSE(insert->bindIntParameter(0, 5));
    EXPECT_FALSE(insert->bindStringParameter(3, "x"));
    EXPECT_FALSE(insert->bindInt64Parameter(-1, 5));
    struct Case {
        int id;
        const char* name;
    };
    // The first case repeats the name "first" against UNIQUE, the second repeats id 1 against the
    // primary key. Both prepare and bind well, and fail when stepped.
    for (const Case& c : {Case{2, "first"}, Case{1, "other"}}) {
        // The result is not checked: after a failed step, SQLite's reset reports that earlier
        // error again.
        insert->reset();
        ASSERT_TRUE(insert->bindIntParameter(1, c.id));
        ASSERT_TRUE(insert->bindStringParameter(2, c.name));
        EXPECT_FALSE(insert->step());
        EXPECT_EQ(insert->getStepResult(), SQLITE_CONSTRAINT);
    }
    insert->reset();
    ASSERT_TRUE(insert->bindIntParameter(1, 3));
    // Replaces the name left over from the loop with NULL, so NOT NULL is what fails this time.
    ASSERT_TRUE(insert->bindNullParameter(2));
    EXPECT_FALSE(insert->step());
    EXPECT_EQ(insert->getStepResult(), SQLITE_CONSTRAINT);
    insert.reset();
    database.close();
    // The single original row is left: none of the failed inserts wrote anything, and the refused
    // DROP did not run.
    EXPECT_EQ(cli(path, "SELECT id || ':' || name FROM t"), "1:first\n");
}

TEST_F(SdkSQLiteTest, RawConnectionHelpersRunEveryStatementAndClose) {
    sqlite3* connection = nullptr;
    ASSERT_EQ(sqlite3_open(file("raw.db").c_str(), &connection), SQLITE_OK);
    // On a raw connection the helper runs all statements in the text, unlike the performQuery() of
    // SQLiteDatabase, which refuses more than one.
    EXPECT_TRUE(performQuery(connection, "CREATE TABLE a (x); INSERT INTO a VALUES (1); INSERT INTO a VALUES (2);"));
    EXPECT_FALSE(performQuery(connection, "INSERT INTO nowhere VALUES (1)"));
    EXPECT_FALSE(performQuery(nullptr, "SELECT 1"));
    EXPECT_TRUE(closeSQLiteDatabase(connection));
    EXPECT_FALSE(closeSQLiteDatabase(nullptr));
    EXPECT_EQ(cli(file("raw.db"), "SELECT sum(x) FROM a"), "3\n");
}

TEST_F(SdkSQLiteTest, MiscStorageKeepsTextRecordsPerComponentTableReadableBySqlite3) {
    ASSERT_TRUE(ConfigurationNode::initialize(
        {std::make_shared<std::istringstream>(R"({"miscDatabase":{"databaseFilePath":"/data/misc.db"}})")}));
    // The path is taken from the configuration during create(), so the storage goes on working
    // after the configuration is gone. Without one, create() returns null, as the second call
    // shows.
    auto storage = SQLiteMiscStorage::create(ConfigurationNode::getRoot());
    ConfigurationNode::uninitialize();
    ASSERT_TRUE(storage);
    EXPECT_FALSE(SQLiteMiscStorage::create(ConfigurationNode::getRoot()));

    EXPECT_FALSE(storage->isOpened());
    // The database file does not exist yet, so it has to be made with createDatabase() first.
    EXPECT_FALSE(storage->open());
    // The device folder exists under the test root.
    ASSERT_EQ(system(("mkdir -p " + root_ + "/data").c_str()), 0);
    ASSERT_TRUE(storage->createDatabase());
    EXPECT_TRUE(storage->isOpened());

    // Starts as the opposite of the expected answer, so a call that succeeded without writing the
    // result would be noticed.
    bool exists = true;
    ASSERT_TRUE(storage->tableExists("qvxGatewayManager", "verificationState", &exists));
    EXPECT_FALSE(exists);
    using KeyType = MiscStorageInterface::KeyType;
    using ValueType = MiscStorageInterface::ValueType;
    ASSERT_TRUE(storage->createTable("qvxGatewayManager", "verificationState", KeyType::STRING_KEY,
                                     ValueType::STRING_VALUE));
    // Creating a table that already exists is an error, not a silent success.
    EXPECT_FALSE(storage->createTable("qvxGatewayManager", "verificationState", KeyType::STRING_KEY,
                                      ValueType::STRING_VALUE));
    EXPECT_FALSE(storage->createTable("c", "t", KeyType::UNKNOWN_KEY, ValueType::STRING_VALUE));
    ASSERT_TRUE(storage->tableExists("qvxGatewayManager", "verificationState", &exists));
    EXPECT_TRUE(exists);

    std::string value = "untouched";
    // A missing key counts as success and sets the value to empty, overwriting "untouched".
    // Callers cannot tell it from a stored empty string by this call.
    EXPECT_TRUE(storage->get("qvxGatewayManager", "verificationState", "state", &value));
    EXPECT_EQ(value, "");
    EXPECT_TRUE(storage->put("qvxGatewayManager", "verificationState", "state", R"({"gatewayURL":"a"})"));
    // A second put under the same key replaces the record and does not add another.
    EXPECT_TRUE(storage->put("qvxGatewayManager", "verificationState", "state", R"({"gatewayURL":"b"})"));
    EXPECT_TRUE(storage->get("qvxGatewayManager", "verificationState", "state", &value));
    EXPECT_EQ(value, R"({"gatewayURL":"b"})");
    // A missing table, unlike a missing key, makes the call fail.
    EXPECT_FALSE(storage->get("other", "table", "state", &value));
    EXPECT_FALSE(storage->put("other", "table", "k", "v"));

    // Names with quotes stay names.
    ASSERT_TRUE(storage->createTable("Odd\"Comp", "t'1", KeyType::STRING_KEY, ValueType::STRING_VALUE));
    EXPECT_TRUE(storage->put("Odd\"Comp", "t'1", "k", "v"));
    EXPECT_TRUE(storage->remove("Odd\"Comp", "t'1", "k"));
    EXPECT_TRUE(storage->get("Odd\"Comp", "t'1", "k", &value));
    EXPECT_EQ(value, "");
    EXPECT_TRUE(storage->deleteTable("Odd\"Comp", "t'1"));
    ASSERT_TRUE(storage->tableExists("Odd\"Comp", "t'1", &exists));
    EXPECT_FALSE(exists);

    storage->close();
    // Shows the layout in the file: component and table names are joined by an underscore, with
    // the columns `key` and `value`. The configured /data path lies below the test root.
    EXPECT_EQ(cli(root_ + "/data/misc.db", "SELECT key || '=' || value FROM qvxGatewayManager_verificationState"),
              "state={\"gatewayURL\":\"b\"}\n");
    // Now that the file exists, open() succeeds where it failed at the start.
    ASSERT_TRUE(storage->open());
    EXPECT_TRUE(storage->clearTable("qvxGatewayManager", "verificationState"));
    // Still true after clearing, because the table itself remains and merely has no record for the
    // key.
    EXPECT_TRUE(storage->get("qvxGatewayManager", "verificationState", "state", &value));
    EXPECT_EQ(value, "");
}

}  // namespace
