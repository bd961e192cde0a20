/* The smart-home storage: prepared statements, database utilities, one
 * database file as an object with scoped transactions, and the shared,
 * lockable database per file. Failures are false or null results plus one
 * log line; nothing throws. Table and column names are the stores' own
 * fixed identifiers and are written into the statement text as given. */
#ifndef HEARTHBASE_SQLITE_H
#define HEARTHBASE_SQLITE_H

#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "hearthbase_export.h"

struct sqlite3;
struct sqlite3_stmt;

namespace smarthome {

// How long a statement on a connection opened here waits for a lock another
// connection to the same file holds, before it fails as busy.
constexpr int kSQLiteBusyTimeoutMs = 2000;

class HEARTHBASE_EXPORT SQLiteStatement {
public:
    // A statement that may rightly fail (its table may be gone), for a
    // caller with another way: it compiles, steps and ends without an error
    // report, the caller reading getStepResult().
    struct Quiet {};

    SQLiteStatement(sqlite3* handle, const std::string& sql);
    SQLiteStatement(sqlite3* handle, const std::string& sql, Quiet);
    ~SQLiteStatement();
    SQLiteStatement(const SQLiteStatement&) = delete;
    SQLiteStatement& operator=(const SQLiteStatement&) = delete;

    bool isValid() const { return m_statement != nullptr; }
    // True for a row or completion.
    bool step();
    bool reset();
    int getStepResult() const { return m_stepResult; }
    // Rows the last completed INSERT, UPDATE or DELETE on the statement's
    // connection changed.
    int changedRows() const;
    // Positions are 1-based.
    bool bindIntParameter(int position, int value);
    bool bindInt64Parameter(int position, long long value);
    bool bindStringParameter(int position, const std::string& value);
    // Indexes are 0-based.
    int getColumnCount() const;
    std::string getColumnName(int index) const;
    std::string getColumnText(int index) const;
    int getColumnInt(int index) const;
    long long getColumnInt64(int index) const;
    void finalize();

private:
    sqlite3_stmt* m_statement = nullptr;
    int m_stepResult = 0;
    std::list<std::string> m_boundTexts;  // SQLite points into these
    bool m_quiet = false;
};

HEARTHBASE_EXPORT sqlite3* createSQLiteDatabase(const std::string& path);
HEARTHBASE_EXPORT sqlite3* openSQLiteDatabase(const std::string& path);
HEARTHBASE_EXPORT bool closeSQLiteDatabase(sqlite3* handle);
HEARTHBASE_EXPORT bool performQuery(sqlite3* handle, const std::string& sql);
HEARTHBASE_EXPORT bool getTableNames(sqlite3* handle, std::vector<std::string>& names);
HEARTHBASE_EXPORT bool tableExists(sqlite3* handle, const std::string& table);
HEARTHBASE_EXPORT bool columnExists(sqlite3* handle, const std::string& table, const std::string& column);
HEARTHBASE_EXPORT bool clearTable(sqlite3* handle, const std::string& table);
HEARTHBASE_EXPORT bool dropTable(sqlite3* handle, const std::string& table);

class HEARTHBASE_EXPORT SQLiteDatabase : public std::enable_shared_from_this<SQLiteDatabase> {
public:
    // Rolls back on destruction unless committed or rolled back.
    class HEARTHBASE_EXPORT Transaction {
    public:
        explicit Transaction(std::weak_ptr<SQLiteDatabase> database);
        ~Transaction();
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;
        bool commit();
        bool rollback();

    private:
        std::weak_ptr<SQLiteDatabase> m_database;
        bool m_completed = false;
    };

    explicit SQLiteDatabase(const std::string& path);
    ~SQLiteDatabase();
    SQLiteDatabase(const SQLiteDatabase&) = delete;
    SQLiteDatabase& operator=(const SQLiteDatabase&) = delete;

    // Creates a new file; false when one exists.
    bool initialize();
    // Opens an existing file; false when none exists.
    bool open();
    void close();
    bool isDatabaseReady() const { return m_handle != nullptr; }
    bool performQuery(const std::string& sql);
    bool getTableNames(std::vector<std::string>& names);
    bool tableExists(const std::string& table);
    bool columnExists(const std::string& table, const std::string& column);
    bool clearTable(const std::string& table);
    std::unique_ptr<SQLiteStatement> createStatement(const std::string& sql);
    // Null, without an error report, when the statement does not compile.
    std::unique_ptr<SQLiteStatement> tryCreateStatement(const std::string& sql);
    std::unique_ptr<Transaction> beginTransaction();
    bool commitTransaction();
    bool rollbackTransaction();
    // Whether a transaction begun here is still open in SQLite.
    bool isTransactionInProgress() const { return m_transactionInProgress; }

private:
    std::string m_path;
    bool m_transactionInProgress = false;
    sqlite3* m_handle = nullptr;
};

HEARTHBASE_EXPORT bool getNumberTableRows(SQLiteDatabase* database, const std::string& table, int* rows);
HEARTHBASE_EXPORT bool getTableMaxIntValue(SQLiteDatabase* database, const std::string& table,
                                           const std::string& column, int* maxValue);

// One shared, lockable database per file path in a process.
class HEARTHBASE_EXPORT ThreadSafeSQLiteDatabase {
public:
    static std::shared_ptr<ThreadSafeSQLiteDatabase> getInstance(const std::string& storageFilePath);

    explicit ThreadSafeSQLiteDatabase(const std::string& path);
    ~ThreadSafeSQLiteDatabase();
    ThreadSafeSQLiteDatabase(const ThreadSafeSQLiteDatabase&) = delete;
    ThreadSafeSQLiteDatabase& operator=(const ThreadSafeSQLiteDatabase&) = delete;

    bool initialize();
    bool open();
    bool isDatabaseReady();
    bool performQuery(const std::string& sql);
    bool getTableNames(std::vector<std::string>& names);
    bool tableExists(const std::string& table);
    bool columnExists(const std::string& table, const std::string& column);
    bool clearTable(const std::string& table);
    void close();
    // Empties every table; the tables stay.
    bool clearAllTablesFromDb();
    // Unlocked: callers sharing the database bracket these with lock()/unlock().
    std::unique_ptr<SQLiteStatement> createStatement(const std::string& sql);
    std::unique_ptr<SQLiteStatement> tryCreateStatement(const std::string& sql);
    std::unique_ptr<SQLiteDatabase::Transaction> beginTransaction();
    void lock();
    void unlock();

private:
    std::shared_ptr<SQLiteDatabase> m_database;
    std::mutex m_mutex;
};

}  // namespace smarthome

#endif
