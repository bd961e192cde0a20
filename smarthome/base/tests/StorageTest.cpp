/*
 * Runs the file helpers and the SQLite layers against real files under the fixture's root_. The
 * sqlite3 command line tool reads, writes and locks the same database files, so the results are
 * judged by a second program. The tests climb from free functions on a raw handle over
 * SQLiteDatabase with its transaction objects to ThreadSafeSQLiteDatabase, which is shared per
 * path. A transaction has to be committed before the tool can see its rows, and locks held by one
 * connection decide what another may do.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>

#include "hearthbase/FileIO.h"
#include "hearthbase/SQLite.h"
#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/quiet.h"
#include "port/testing/temp_root.h"

namespace smarthome {
namespace {

using port::testing::LogCapture;
using port::testing::runProgram;

constexpr char SQLITE3[] = "/usr/bin/sqlite3";

// Runs one statement in a process of its own. The exit code is checked here, so callers can drop
// the result; the output keeps its final newline, hence the newline in the expectations.
std::string sqlite3Cli(const std::string& path, const std::string& sql) {
    auto result = runProgram(SQLITE3, {path, sql}, "", true);
    EXPECT_EQ(result.code, 0) << result.output;
    return result.output;
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class StorageTest : public port::testing::PortRootTest {
protected:
    std::string file(const std::string& name) const { return root_ + "/" + name; }
};

TEST_F(StorageTest, FileHelpers) {
    LogCapture capture;
    // One slash goes between the two parts without a look at those already there: /a/ and b give
    // /a//b.
    EXPECT_EQ(FileIO::joinPath("/a/", "b"), "/a//b");
    EXPECT_EQ(FileIO::joinPath("", "b"), "/b");
    const std::string source = file("src.bin");
    std::ofstream(source) << "short";
    EXPECT_TRUE(FileIO::doesDirectoryExist(source));
    EXPECT_FALSE(FileIO::doesDirectoryExist(file("missing")));
    EXPECT_EQ(capture.count("DirectoryDoesnotExist"), 1u);

    const std::string destination = file("dst.bin");
    std::ofstream(destination) << "a much longer existing content";
    // The destination comes first; the last argument allows overwriting, and without it an
    // existing file stays as it is.
    EXPECT_FALSE(FileIO::copyFile(destination, source, false));
    EXPECT_EQ(readAll(destination), "a much longer existing content");
    // The old content is longer than the new, so a copy that failed to truncate would leave its
    // tail behind.
    EXPECT_TRUE(FileIO::copyFile(destination, source, true));
    EXPECT_EQ(readAll(destination), "short");

    const std::string empty = file("empty");
    std::ofstream(empty).close();
    EXPECT_TRUE(FileIO::copyFile(file("empty.copy"), empty, false));
    std::vector<unsigned char> data{1, 2};
    EXPECT_TRUE(FileIO::readFile(file("empty.copy"), data));
    EXPECT_TRUE(data.empty());
    EXPECT_FALSE(FileIO::readFile(file("missing"), data));

    // Larger than one copy chunk, with every byte value.
    std::string big;
    // 10000 = 39 * 256 + 16, so each byte value occurs at least 39 times, including zero, which
    // text handling could stop at.
    for (int i = 0; i < 10000; ++i) big.push_back(static_cast<char>(i % 256));
    std::ofstream(file("big"), std::ios::binary) << big;
    EXPECT_TRUE(FileIO::copyFile(file("big.copy"), file("big"), false));
    EXPECT_TRUE(FileIO::readFile(file("big.copy"), data));
    EXPECT_EQ(std::string(data.begin(), data.end()), big);

    capture.clear();
    EXPECT_FALSE(FileIO::removeFile(file("missing")));
    EXPECT_TRUE(capture.contains("removeFile:removeFileFailed, reason=FileDoesNotExist.", 3));
    EXPECT_TRUE(FileIO::removeFile(source));
    EXPECT_FALSE(FileIO::fileExists(source));
}

TEST_F(StorageTest, CapabilityDatabasePath) {
    // The device has /data; the helper makes the levels below it.
    ASSERT_EQ(mkdir((root_ + "/data").c_str(), 0755), 0);
    // With a usual umask of 022 the folder's 0771 would come out as 0751. The mask belongs to the
    // whole process, so it is put back right after the call.
    const mode_t old = umask(0);
    const std::string path = DatabaseUtility::getCapInstanceDatabasePath("PROT_ZIGBEE");
    umask(old);
    EXPECT_EQ(path, root_ + "/data/securedStorageLocation/SmartHome/PROT_ZIGBEE/CapabilityInstanceDatabase.db");
    struct stat info {};
    ASSERT_EQ(stat((root_ + "/data/securedStorageLocation/SmartHome/PROT_ZIGBEE").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0771u);
    EXPECT_EQ(DatabaseUtility::getCapInstanceDatabasePath("PROT_ZIGBEE"), path);  // exists already

    // A root that cannot be made: a plain file stands where a folder should.
    std::ofstream(root_ + "/data/securedStorageLocation/SmartHome/PROT_BLE") << "x";
    LogCapture capture;
    // The empty string is the failure signal: no folder can be made below the plain file PROT_BLE.
    EXPECT_EQ(DatabaseUtility::getCapInstanceDatabasePath("PROT_BLE/x"), "");
    EXPECT_TRUE(capture.contains("cannotCreateDatabase"));
}

TEST_F(StorageTest, StatementsAndUtilitiesAgainstTheSqlite3Tool) {
    const std::string path = file("store.db");
    LogCapture capture;
    sqlite3* handle = createSQLiteDatabase(path);
    ASSERT_NE(handle, nullptr);
    // Creating refuses a file that exists and opening refuses one that does not, so a mistaken
    // path neither replaces nor makes a database.
    EXPECT_EQ(createSQLiteDatabase(path), nullptr);
    EXPECT_TRUE(capture.contains("FileAlreadyExists"));
    EXPECT_EQ(openSQLiteDatabase(file("none.db")), nullptr);
    EXPECT_TRUE(capture.contains("FileCouldn'tBeFound"));

    std::vector<std::string> names{"earlier"};
    EXPECT_TRUE(getTableNames(handle, names));
    EXPECT_EQ(names, std::vector<std::string>{"earlier"});
    ASSERT_TRUE(performQuery(handle, "CREATE TABLE devices(id INTEGER PRIMARY KEY, name TEXT, note TEXT);"));
    ASSERT_TRUE(performQuery(handle, "CREATE TABLE rules(n INTEGER);"));
    EXPECT_TRUE(getTableNames(handle, names));
    EXPECT_EQ(names, (std::vector<std::string>{"earlier", "devices", "rules"}));
    EXPECT_TRUE(tableExists(handle, "devices"));
    EXPECT_FALSE(tableExists(handle, "device"));
    EXPECT_TRUE(columnExists(handle, "devices", "name"));
    // The comparison is by exact case, although SQL itself would accept Name for this column.
    EXPECT_FALSE(columnExists(handle, "devices", "Name"));

    {
        SQLiteStatement insert(handle, "INSERT INTO devices(id, name, note) VALUES(?, ?, ?);");
        ASSERT_TRUE(insert.isValid());
        // Parameters count from 1, as in SQLite, while the columns further down count from 0.
        EXPECT_FALSE(insert.bindStringParameter(0, "x"));
        EXPECT_TRUE(capture.contains("bindStringParameterFailed, reason=invalidPosition"));
        EXPECT_TRUE(insert.bindInt64Parameter(1, 5000000000LL));
        // The argument is gone before step() runs, so the statement needs its own copy of the
        // text. The third parameter stays unbound and is stored as NULL.
        EXPECT_TRUE(insert.bindStringParameter(2, std::string("lamp ") + "'quoted'"));  // a temporary
        EXPECT_TRUE(insert.step());
        // 101 is SQLITE_DONE. step() returns true for a row and for the end alike, so a caller
        // that loops over rows has to look at this code.
        EXPECT_EQ(insert.getStepResult(), 101);
    }
    // What we wrote, read by the sqlite3 tool; what it writes, read by us.
    EXPECT_EQ(sqlite3Cli(path, "SELECT id, name, quote(note) FROM devices;"), "5000000000|lamp 'quoted'|NULL\n");
    sqlite3Cli(path, "INSERT INTO devices(id, name) VALUES(7, 'from cli');");
    {
        SQLiteStatement select(handle, "SELECT id, name, note FROM devices ORDER BY id;");
        ASSERT_TRUE(select.step());
        EXPECT_EQ(select.getColumnInt(0), 7);
        EXPECT_EQ(select.getColumnText(1), "from cli");
        EXPECT_EQ(select.getColumnText(2), "");  // NULL
        EXPECT_EQ(select.getColumnName(1), "name");
        EXPECT_EQ(select.getColumnName(9), "");
        ASSERT_TRUE(select.step());
        EXPECT_EQ(select.getColumnInt64(0), 5000000000LL);
        ASSERT_TRUE(select.step());
        EXPECT_EQ(select.getStepResult(), 101);
    }
    SQLiteStatement broken(handle, "SELEC nonsense");
    EXPECT_FALSE(broken.isValid());
    EXPECT_FALSE(broken.step());
    EXPECT_TRUE(capture.contains("step:error=StepInvalid"));

    EXPECT_TRUE(clearTable(handle, "devices"));
    EXPECT_TRUE(tableExists(handle, "devices"));
    EXPECT_EQ(sqlite3Cli(path, "SELECT count(*) FROM devices;"), "0\n");
    EXPECT_TRUE(dropTable(handle, "rules"));
    EXPECT_TRUE(dropTable(handle, "rules"));
    EXPECT_FALSE(tableExists(handle, "rules"));
    // broken is still alive here, but its text did not compile, so it holds no statement that
    // would keep SQLite from closing.
    EXPECT_TRUE(closeSQLiteDatabase(handle));
    EXPECT_FALSE(closeSQLiteDatabase(nullptr));
    EXPECT_EQ(sqlite3Cli(path, "PRAGMA integrity_check;"), "ok\n");
}

TEST_F(StorageTest, AFileThatIsNoDatabase) {
    const std::string path = file("junk.db");
    std::ofstream(path) << "this is certainly not an SQLite database file, only text that is long enough";
    auto database = std::make_shared<SQLiteDatabase>(path);
    EXPECT_FALSE(database->initialize());  // the file exists
    // Opening succeeds lazily; the first statement finds out.
    if (database->open()) {
        LogCapture capture;
        EXPECT_FALSE(database->performQuery("CREATE TABLE t(x);"));
        EXPECT_TRUE(capture.contains("file is not a database")) << capture.dump();
        EXPECT_FALSE(database->tableExists("t"));
        database->close();
    }
    EXPECT_EQ(readAll(path).rfind("this is certainly", 0), 0u);  // untouched
}

TEST_F(StorageTest, TransactionsRollBackUnlessCommitted) {
    const std::string path = file("tx.db");
    auto database = std::make_shared<SQLiteDatabase>(path);
    // open() needs the file to exist, initialize() needs it not to.
    EXPECT_FALSE(database->open());
    ASSERT_TRUE(database->initialize());
    EXPECT_FALSE(database->initialize());
    ASSERT_TRUE(database->performQuery("CREATE TABLE t(n INTEGER);"));
    {
        auto tx = database->beginTransaction();
        ASSERT_TRUE(tx);
        EXPECT_FALSE(database->beginTransaction());  // no nesting
        ASSERT_TRUE(database->performQuery("INSERT INTO t VALUES(1);"));
    }  // dropped: rolled back
    int rows = -1;
    EXPECT_TRUE(getNumberTableRows(database.get(), "t", &rows));
    EXPECT_EQ(rows, 0);
    int max = -1;
    EXPECT_TRUE(getTableMaxIntValue(database.get(), "t", "n", &max));
    // SQL's max over no rows is NULL, reported here as 0, so an empty table looks like one whose
    // largest value is 0.
    EXPECT_EQ(max, 0);
    {
        auto tx = database->beginTransaction();
        ASSERT_TRUE(database->performQuery("INSERT INTO t VALUES(4);"));
        ASSERT_TRUE(database->performQuery("INSERT INTO t VALUES(9);"));
        EXPECT_TRUE(tx->commit());
        LogCapture capture;
        EXPECT_FALSE(tx->commit());
        EXPECT_TRUE(capture.contains("commit:error=commitFailed, reason=TransactionAlreadyCompleted"));
    }
    EXPECT_TRUE(getTableMaxIntValue(database.get(), "t", "n", &max));
    EXPECT_EQ(max, 9);
    EXPECT_EQ(sqlite3Cli(path, "SELECT group_concat(n) FROM t;"), "4,9\n");

    // A transaction that outlives its database.
    auto tx = database->beginTransaction();
    ASSERT_TRUE(database->performQuery("INSERT INTO t VALUES(100);"));
    LogCapture capture;
    // The transaction does not keep the database alive: this destroys it, which logs, rolls back
    // the 100 and closes. tx stays usable and reports the loss instead of reaching for the closed
    // handle.
    database.reset();  // open, transaction in progress
    const auto texts = capture.texts();
    ASSERT_GE(texts.size(), 2u);
    EXPECT_NE(texts[0].find("DB wasn't closed before destruction"), std::string::npos);
    EXPECT_TRUE(capture.contains("IncompleteTransaction, action=RollBack."));
    EXPECT_FALSE(tx->commit());
    EXPECT_TRUE(capture.contains("commit:error=commitFailed, reason=DatabaseAlreadyFinalized"));
    EXPECT_EQ(sqlite3Cli(path, "SELECT group_concat(n) FROM t;"), "4,9\n");
    EXPECT_EQ(sqlite3Cli(path, "PRAGMA integrity_check;"), "ok\n");
}

TEST_F(StorageTest, ACommitRefusedAsBusyLeavesTheTransactionToEnd) {
    const std::string path = file("busy.db");
    auto database = std::make_shared<SQLiteDatabase>(path);
    ASSERT_TRUE(database->initialize());
    ASSERT_TRUE(database->performQuery("CREATE TABLE t(n INTEGER);"));
    // A second connection's read transaction keeps every commit from its lock.
    auto reader = std::make_shared<SQLiteDatabase>(path);
    ASSERT_TRUE(reader->open());
    auto reading = reader->beginTransaction();
    ASSERT_TRUE(reading);
    auto count = reader->createStatement("SELECT count(*) FROM t;");
    // The step matters: the SELECT is what takes the shared lock, and the open transaction keeps
    // it until reading ends.
    ASSERT_TRUE(count && count->step());
    // The first round ends the refused transaction with rollback(), the second leaves it to the
    // destructor at the end of the block.
    for (const bool endedByDestructor : {false, true}) {
        {
            auto tx = database->beginTransaction();
            ASSERT_TRUE(tx);
            // Writing still works beside a reader; it is the commit that needs the file to itself.
            ASSERT_TRUE(database->performQuery("INSERT INTO t VALUES(1);"));
            LogCapture capture;
            EXPECT_FALSE(tx->commit());
            EXPECT_TRUE(capture.contains("database is locked")) << capture.dump();
            // A refused commit does not end the transaction, and until it is ended no other can
            // begin on this database.
            EXPECT_TRUE(database->isTransactionInProgress());
            if (!endedByDestructor) {
                EXPECT_TRUE(tx->rollback());
                EXPECT_FALSE(database->isTransactionInProgress());
            }
        }
        EXPECT_FALSE(database->isTransactionInProgress()) << endedByDestructor;
        auto next = database->beginTransaction();  // the database takes a new one
        ASSERT_TRUE(next) << endedByDestructor;
        EXPECT_TRUE(next->rollback());
    }
    // The SELECT stopped on its row. Its statement goes first, so that no unfinished read holds
    // the lock beyond the commit.
    count.reset();
    ASSERT_TRUE(reading->commit());
    auto tx = database->beginTransaction();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(database->performQuery("INSERT INTO t VALUES(2);"));
    EXPECT_TRUE(tx->commit());
    reader->close();
    database->close();
    EXPECT_EQ(sqlite3Cli(path, "SELECT group_concat(n) FROM t;"), "2\n");  // nothing of the refused ones
}

TEST_F(StorageTest, AWriteLockHeldByTheSqlite3Tool) {
    const std::string path = file("locked.db");
    auto database = std::make_shared<SQLiteDatabase>(path);
    ASSERT_TRUE(database->initialize());
    ASSERT_TRUE(database->performQuery("CREATE TABLE t(n INTEGER);"));
    // The tool takes the write lock, says so, and holds it while it waits on
    // its input.
    int fds[2];
    // fds carries the script to the tool's input, said brings its output back.
    int said[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(pipe(said), 0);
    port::testing::Child holder([&] {
        dup2(fds[0], 0);
        dup2(said[1], 1);
        // The child would otherwise hold the writing end of its own input and never see it end.
        close(fds[1]);
        close(said[0]);
        execl(SQLITE3, "sqlite3", path.c_str(), nullptr);
        // Reached only if execl fails; the wait below then sees 127 instead of 0.
        return 127;
    });
    close(fds[0]);
    // Keeps the read below from blocking for good if the tool ends without a word: with its last
    // writer gone the pipe reports the end.
    close(said[1]);
    const std::string lock = ".timeout 5000\nBEGIN EXCLUSIVE; INSERT INTO t VALUES(1);\n.print locked\n";
    ASSERT_EQ(write(fds[1], lock.data(), lock.size()), static_cast<ssize_t>(lock.size()));
    char word[8] = {};
    // Blocks until the tool prints, which comes after its BEGIN and INSERT, so no sleep is needed.
    // The word and its newline are 7 bytes and fill the buffer up to the zero that ends it.
    ASSERT_GT(read(said[0], word, sizeof(word) - 1), 0);
    EXPECT_STREQ(word, "locked\n");
    LogCapture capture;
    EXPECT_FALSE(database->performQuery("INSERT INTO t VALUES(2);"));
    EXPECT_TRUE(capture.contains("database is locked")) << capture.dump();
    const std::string commit = "COMMIT;\n";
    ASSERT_EQ(write(fds[1], commit.data(), commit.size()), static_cast<ssize_t>(commit.size()));
    // End of input makes the tool exit, and the wait makes sure of that before the next write.
    close(fds[1]);
    EXPECT_EQ(holder.wait(), 0);
    close(said[0]);
    EXPECT_TRUE(database->performQuery("INSERT INTO t VALUES(3);"));
    int rows = 0;
    EXPECT_TRUE(getNumberTableRows(database.get(), "t", &rows));
    EXPECT_EQ(rows, 2);
    database->close();
    EXPECT_EQ(sqlite3Cli(path, "PRAGMA integrity_check;"), "ok\n");
}

TEST_F(StorageTest, OneSharedInstancePerPathUsedFromManyThreads) {
    const std::string path = file("shared.db");
    LogCapture capture;
    std::vector<std::shared_ptr<ThreadSafeSQLiteDatabase>> got(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < got.size(); ++i) {
        // i is captured by value since the loop moves on; each thread writes a slot of its own, so
        // got needs no lock.
        threads.emplace_back([&, i] { got[i] = ThreadSafeSQLiteDatabase::getInstance(path); });
    }
    for (auto& t : threads) t.join();
    for (const auto& instance : got) EXPECT_EQ(instance, got[0]);
    // One message for eight calls: a single thread created the instance and the others received
    // it.
    EXPECT_EQ(capture.count("InstanceNotFound"), 1u);
    EXPECT_NE(ThreadSafeSQLiteDatabase::getInstance("./" + path.substr(1)), got[0]);  // another spelling

    auto database = got[0];
    ASSERT_TRUE(database->isDatabaseReady() || database->open() || database->initialize());
    ASSERT_TRUE(database->performQuery("CREATE TABLE counter(n INTEGER);"));
    ASSERT_TRUE(database->performQuery("CREATE TABLE other(x TEXT);"));
    threads.clear();
    constexpr int kThreads = 4;
    constexpr int kRows = 50;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRows; ++i) {
                // The threads share one connection, which takes one transaction at a time. Without
                // the lock a second beginTransaction() could come back empty, and the commit below
                // would then go through a null pointer.
                database->lock();
                auto tx = database->beginTransaction();
                auto insert = database->createStatement("INSERT INTO counter VALUES(?);");
                insert->bindIntParameter(1, t * 1000 + i);
                insert->step();
                insert.reset();
                tx->commit();
                database->unlock();
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(sqlite3Cli(path, "SELECT count(*) FROM counter;"), std::to_string(kThreads * kRows) + "\n");

    // A second thread waits while the first holds the lock.
    database->lock();
    std::atomic<bool> answered{false};
    std::thread waiter([&] {
        database->tableExists("counter");
        answered = true;
    });
    // Every other thread of the test asleep: the waiter has reached the
    // lock (a thread not yet run is not asleep) and sleeps on it.
    EXPECT_TRUE(port::testing::waitQuiet({getpid()}));
    EXPECT_FALSE(answered.load());
    // Has to come before the join, or both threads would wait on each other.
    database->unlock();
    waiter.join();
    EXPECT_TRUE(answered.load());

    capture.clear();
    EXPECT_TRUE(database->clearAllTablesFromDb());
    EXPECT_TRUE(capture.contains("clearAllTablesFromDb:listOftables=[counter, other]"));
    EXPECT_TRUE(database->tableExists("counter"));
    EXPECT_EQ(sqlite3Cli(path, "SELECT count(*) FROM counter;"), "0\n");
    EXPECT_EQ(sqlite3Cli(path, "PRAGMA integrity_check;"), "ok\n");
    database->close();
    // A closed database cannot list its tables, and that failure is returned.
    EXPECT_FALSE(database->clearAllTablesFromDb());
    EXPECT_TRUE(capture.contains("GetTableNamesFailed"));
}

}  // namespace
}  // namespace smarthome
