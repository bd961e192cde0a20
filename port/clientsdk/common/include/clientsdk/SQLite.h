/* The SDK's SQLite storage: a database file, prepared statements, scoped
 * transactions, and the misc key/value store built on them. Failures answer
 * false or empty and are logged; nothing throws. */
#ifndef CLIENTSDK_SQLITE_H
#define CLIENTSDK_SQLITE_H

#include <cstdint>
#include <memory>
#include <string>

#include "clientsdk/Configuration.h"
#include "clientsdk_common_export.h"

struct sqlite3;
struct sqlite3_stmt;

namespace orlinClientSDK {
namespace storage {
namespace sqliteStorage {

/* One prepared statement. Parameter indexes count from 1, column indexes
 * from 0. Column reads answer empty (or 0) when there is no current row. */
class CLIENTSDK_EXPORT SQLiteStatement {
public:
    SQLiteStatement(sqlite3* database, sqlite3_stmt* statement);
    ~SQLiteStatement();
    SQLiteStatement(const SQLiteStatement&) = delete;
    SQLiteStatement& operator=(const SQLiteStatement&) = delete;

    bool bindStringParameter(int index, const std::string& value);
    bool bindIntParameter(int index, int32_t value);
    bool bindInt64Parameter(int index, int64_t value);
    bool bindNullParameter(int index);

    // True for a row (100) or the end (101); false on any error.
    bool step();
    // The SQLite result code of the last step (0 before the first).
    int getStepResult() const { return m_stepResult; }
    // Makes the statement runnable again; the bindings stay.
    bool reset();

    int getColumnCount() const;
    std::string getColumnName(int index) const;
    std::string getColumnText(int index) const;
    int32_t getColumnInt(int index) const;
    int64_t getColumnInt64(int index) const;

private:
    bool hasRow(int index) const;
    bool checkBind(int rc, int index);

    sqlite3* m_database;
    sqlite3_stmt* m_statement;
    int m_stepResult = 0;
};

class SQLiteDatabase;

// A transaction; released without commit or rollback it rolls back.
class CLIENTSDK_EXPORT SQLiteTransaction {
public:
    ~SQLiteTransaction();
    SQLiteTransaction(const SQLiteTransaction&) = delete;
    SQLiteTransaction& operator=(const SQLiteTransaction&) = delete;
    bool commit();
    bool rollback();

private:
    friend class SQLiteDatabase;
    explicit SQLiteTransaction(SQLiteDatabase* database) : m_database(database) {}
    SQLiteDatabase* m_database;
    bool m_finished = false;
};

class CLIENTSDK_EXPORT SQLiteDatabase {
public:
    explicit SQLiteDatabase(const std::string& filePath);
    ~SQLiteDatabase();
    SQLiteDatabase(const SQLiteDatabase&) = delete;
    SQLiteDatabase& operator=(const SQLiteDatabase&) = delete;

    // Creates a new database file and opens it; false when the file exists
    // or cannot be made.
    bool initialize();
    // Opens an existing database file; false when it is missing or not a
    // database.
    bool open();
    bool isDatabaseReady() const { return m_database != nullptr; }
    void close();

    bool tableExists(const std::string& tableName);
    // Runs one statement to completion; text holding more than one
    // statement is refused.
    bool performQuery(const std::string& sql);
    std::unique_ptr<SQLiteStatement> createStatement(const std::string& sql);
    bool clearTable(const std::string& tableName);
    bool dropTable(const std::string& tableName);
    // None while another transaction of this database is open.
    std::unique_ptr<SQLiteTransaction> beginTransaction();

    // The raw connection, for the free helpers below.
    sqlite3* connection() const { return m_database; }

private:
    friend class SQLiteTransaction;
    bool openWithFlags(int flags);
    void endTransaction() { m_transactionOpen = false; }

    std::string m_filePath;
    sqlite3* m_database = nullptr;
    bool m_transactionOpen = false;
};

// The largest integer of `column` in `table` (0 for an empty table).
CLIENTSDK_EXPORT bool getTableMaxIntValue(SQLiteDatabase* database, const std::string& table,
                                          const std::string& column, int* out);
// Runs every statement of `sql` on a raw connection.
CLIENTSDK_EXPORT bool performQuery(sqlite3* connection, const std::string& sql);
// Closes a raw connection; false when it stays open (unfinished statements).
CLIENTSDK_EXPORT bool closeSQLiteDatabase(sqlite3* connection);
// `name` as a quoted SQL identifier.
CLIENTSDK_EXPORT std::string quoteIdentifier(const std::string& name);

}  // namespace sqliteStorage
}  // namespace storage

namespace qvxCommon {
namespace sdkInterfaces {
namespace storage {

/* Tables of text keys and values, named by a component and a table name. */
class MiscStorageInterface {
public:
    enum class KeyType { UNKNOWN_KEY = 0, STRING_KEY = 1 };
    enum class ValueType { UNKNOWN_VALUE = 0, STRING_VALUE = 1 };

    virtual ~MiscStorageInterface() = default;
    virtual bool createDatabase() = 0;
    virtual bool open() = 0;
    virtual bool isOpened() = 0;
    virtual void close() = 0;
    // False when the query fails; `exists` tells the answer.
    virtual bool tableExists(const std::string& component, const std::string& table, bool* exists) = 0;
    virtual bool createTable(const std::string& component, const std::string& table, KeyType keyType,
                             ValueType valueType) = 0;
    virtual bool clearTable(const std::string& component, const std::string& table) = 0;
    virtual bool deleteTable(const std::string& component, const std::string& table) = 0;
    // A missing key gives true with an empty value.
    virtual bool get(const std::string& component, const std::string& table, const std::string& key,
                     std::string* value) = 0;
    // Inserts or replaces.
    virtual bool put(const std::string& component, const std::string& table, const std::string& key,
                     const std::string& value) = 0;
    virtual bool remove(const std::string& component, const std::string& table, const std::string& key) = 0;
};

}  // namespace storage
}  // namespace sdkInterfaces
}  // namespace qvxCommon

namespace storage {
namespace sqliteStorage {

/* The misc store in one SQLite file: the configuration's
 * "miscDatabase"."databaseFilePath" (a device path). Table names are the
 * component and the table joined by a blank-free separator. */
class CLIENTSDK_EXPORT SQLiteMiscStorage : public qvxCommon::sdkInterfaces::storage::MiscStorageInterface {
public:
    static std::unique_ptr<SQLiteMiscStorage> create(
        const qvxCommon::utils::configuration::ConfigurationNode& configurationRoot);
    explicit SQLiteMiscStorage(const std::string& filePath) : m_database(filePath) {}

    bool createDatabase() override;
    bool open() override;
    bool isOpened() override;
    void close() override;
    bool tableExists(const std::string& component, const std::string& table, bool* exists) override;
    bool createTable(const std::string& component, const std::string& table, KeyType keyType,
                     ValueType valueType) override;
    bool clearTable(const std::string& component, const std::string& table) override;
    bool deleteTable(const std::string& component, const std::string& table) override;
    bool get(const std::string& component, const std::string& table, const std::string& key,
             std::string* value) override;
    bool put(const std::string& component, const std::string& table, const std::string& key,
             const std::string& value) override;
    bool remove(const std::string& component, const std::string& table, const std::string& key) override;

private:
    SQLiteDatabase m_database;
};

}  // namespace sqliteStorage
}  // namespace storage
}  // namespace orlinClientSDK

#endif
