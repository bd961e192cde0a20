/* The base of every backup/restore object: one row of one capability table
 * (keyed by the device's container label, and the instance name in a
 * multi-instance table) in the protocol's capability database, with the
 * generic table operations. Subclasses map their state and properties to
 * records and back. All database work of all backup objects of the process
 * is serialised by one mutex, inside which the database's own lock is
 * taken. */
#ifndef TRAITKIT_CAP_BKUP_RESTORE_H
#define TRAITKIT_CAP_BKUP_RESTORE_H

#include <memory>
#include <string>
#include <vector>

#include "hearthbase/SQLite.h"
#include "traitkit/CapDbRecord.h"
#include "traitkit/Capability.h"
#include "traitkit_export.h"

namespace smarthome {

class CapabilityInstanceDbHelper;

class TRAITKIT_EXPORT CapBkupRestore {
public:
    // restore() results.
    static constexpr int kRestoredAll = 0;
    static constexpr int kRestoredStateOnly = 3;
    static constexpr int kRestoredPropertyOnly = 4;
    static constexpr int kRestoredNothing = 5;

    // A table keyed by the label.
    CapBkupRestore(Capability::Protocol protocol, const std::string& label, const std::string& tableName,
                   const CapDbRecord& record);
    // A table keyed by label and instance; the record has the "instance" column.
    CapBkupRestore(Capability::Protocol protocol, const std::string& label, const std::string& instance,
                   const std::string& tableName, const CapDbRecord& record);
    // The whole table (no row of its own): reading all rows, dropping it.
    CapBkupRestore(Capability::Protocol protocol, const std::string& tableName, const CapDbRecord& record);
    // Nothing stored: backup and restore succeed without a database.
    explicit CapBkupRestore(const std::string& label);
    virtual ~CapBkupRestore();
    CapBkupRestore(const CapBkupRestore&) = delete;
    CapBkupRestore& operator=(const CapBkupRestore&) = delete;

    virtual bool restoreState();
    virtual bool backupState();
    virtual bool restoreProperty();
    virtual bool backupProperty();
    // The property, then (only when that succeeded) the state.
    virtual bool backup();
    // The state, then the property; kRestoredAll ... kRestoredNothing.
    virtual int restore();

    // Runs one statement on this object's table and returns it stepped once
    // (the caller reads further rows), or nullptr on any failure.
    std::unique_ptr<SQLiteStatement> executeSqlOnDb(const std::string& sql, bool skipTableCheck, bool bindKey) const;
    std::string createUpdateStatement(const CapDbRecord& record) const;
    std::string createReplaceStatement(const CapDbRecord& record) const;

    // Writes the record as this object's row (inserted or updated).
    bool updateOrInsertToDb(const CapDbRecord& record) const;
    // Fills the record's columns from this object's row.
    bool retrieveFromDb(CapDbRecord& record) const;
    // Every row of the table, each a copy of `columns` filled; empty when a
    // row has a column `columns` lacks.
    std::vector<CapDbRecord> retrieveRecordsFromDb(const CapDbRecord& columns) const;
    bool removeRecordFromDb() const;
    bool removeTableFromDb() const;

    const std::string& getLabel() const { return mLabel; }
    const std::string& getInstance() const { return mInstance; }
    const std::string& getTableName() const { return mTableName; }
    const std::string& getProtocolName() const { return mProtocolName; }
    const std::string& getCreateTableQuery() const { return mCreateTableQuery; }
    const std::string& getSelectQuery() const { return mSelectQuery; }

private:
    // Binds the label at `first` (and the instance after it); false on failure.
    bool bindKey(SQLiteStatement& statement, int first) const;
    // Binds the record's values from `position` on, advancing it; false on
    // failure.
    bool bindValues(SQLiteStatement& statement, const CapDbRecord& record, int& position,
                    const std::string& sql) const;
    enum class RowUpdate { UPDATED, NOT_THERE, FAILED };
    // One UPDATE of the row already there; NOT_THERE (nothing reported)
    // when the table or the row is not there, for the full write to follow.
    RowUpdate updateExistingRow(const CapDbRecord& record) const;

    std::string mLabel;
    std::string mInstance;
    std::string mTableName;
    std::shared_ptr<CapabilityInstanceDbHelper> mDatabase;
    std::string mCreateTableQuery;
    std::string mSelectQuery;
    std::string mProtocolName;
    bool mIsMultiInstance;
};

}  // namespace smarthome

#endif
