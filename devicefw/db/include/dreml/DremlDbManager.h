/* The framework's SQLite databases: one manager per file base/dreml/name,
 * shared by everyone who asks for that file and kept until the process
 * ends. Rows and keys are texts, every value stored as SQLite text and
 * bound, never written into a statement. Status results are DremlStatus
 * values: 0 success, 1 invalid argument, 6 failure, 8 database full. */
#ifndef DREML_DREML_DB_MANAGER_H
#define DREML_DREML_DB_MANAGER_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dremldb_export.h"

namespace devicefw {
namespace dreml {

// Column name and (type, constraint), all non-empty.
using ColumnSpec = std::pair<std::string, std::pair<std::string, std::string>>;
using ColumnSpecs = std::vector<ColumnSpec>;
// (column, value) in column order.
using TableRow = std::vector<std::pair<std::string, std::string>>;
// Column to value, ordered by column.
using MatchSet = std::map<std::string, std::string>;

class DREMLDB_EXPORT TableCursor {
public:
    TableCursor(const int32_t& rowOffset, const int32_t& numRowsToFetch)
            : mRowOffset(rowOffset), mNumRowsToFetch(numRowsToFetch) {}
    void setRowOffset(int32_t rowOffset) { mRowOffset = rowOffset; }
    void setNumRowsToFetch(int32_t numRowsToFetch) { mNumRowsToFetch = numRowsToFetch; }
    int32_t getRowOffset() const { return mRowOffset; }
    int32_t getNumRowsToFetch() const { return mNumRowsToFetch; }

private:
    int32_t mRowOffset;
    int32_t mNumRowsToFetch;
};

class DREMLDB_EXPORT IDremlDbManager {
public:
    virtual ~IDremlDbManager() = default;
    virtual int32_t createTableIfNotExists(const std::string& table, const ColumnSpecs& specs, bool withRowId,
                                           const std::string& extra) = 0;
    // Insert or replace by primary key.
    virtual int32_t updateTableRecord(const std::string& table, const TableRow& row) = 0;
    // The rows equal to every value; the file is rebuilt after.
    virtual int32_t deleteTableRecord(const std::string& table, const MatchSet& match) = 0;
    virtual int32_t deleteAllTableRecords(const std::string& table) = 0;
    virtual int32_t dropTable(const std::string& table) = 0;
    virtual int32_t getDbSize(int32_t& size) = 0;
    virtual int32_t setDbSizeLimit(int32_t limit) = 0;
    // Appends; the list is not cleared first.
    virtual int32_t getTableNames(std::vector<std::string>& names) = 0;
    // The requested columns of the row with that key; empty when none.
    virtual TableRow findColumnsForPrimaryKey(const std::string& table, const std::string& keyColumn,
                                              const std::string& key, const std::vector<std::string>& columns) = 0;
    // The one row at the cursor's offset (the cursor fetches one row); an
    // empty row with 0 past the end.
    virtual int32_t getNextRecordInTable(const std::string& table, const std::string& orderColumn, bool& ascending,
                                         TableCursor& cursor, TableRow& row) = 0;
    virtual int32_t beginTransaction() = 0;
    virtual int32_t rollback() = 0;
    virtual int32_t commit() = 0;
    virtual bool tableExists(const std::string& table) = 0;
    // Only looks at the file system, for any database.
    virtual bool databaseExists(const std::string& base, const std::string& name) = 0;
    // Opens the file, or creates it, at first use.
    virtual bool databaseExistsOrCreateOne() = 0;
};

class DREMLDB_EXPORT DremlDbManager {
public:
    // The manager of base/dreml/name (the data directory made when
    // missing, the base never); empty on failure.
    static std::shared_ptr<IDremlDbManager> getInstance(const std::string& base, const std::string& name);
    // Under the device's "/data".
    static std::shared_ptr<IDremlDbManager> getInstance(const std::string& name);
    static std::string createDirectoriesAndGetDatabaseFilePath(const std::string& base, const std::string& name);
};

}  // namespace dreml
}  // namespace devicefw

#endif
