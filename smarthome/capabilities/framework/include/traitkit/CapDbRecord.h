/* One row of a capability table: named columns, each with a field type and
 * an optional value. The set of columns is fixed when the record is made;
 * setters only fill columns that exist with the matching type. */
#ifndef TRAITKIT_CAP_DB_RECORD_H
#define TRAITKIT_CAP_DB_RECORD_H

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "traitkit_export.h"

namespace smarthome {

class TRAITKIT_EXPORT CapDbRecord {
public:
    enum FieldType : int32_t { TYPE_STRING = 0, TYPE_INT = 1, TYPE_INT64 = 2 };

    // What a getter answers for a missing, mistyped or unset column.
    static constexpr int32_t kUnsetInt = 2147483647;
    static constexpr int64_t kUnsetInt64 = 9223372036854775807LL;

    // The value points to a std::string, an int32_t or an int64_t, as the
    // type says, or is empty. Copies of a record share their values.
    using Field = std::pair<FieldType, std::shared_ptr<void>>;
    using Columns = std::unordered_map<std::string, Field>;

    CapDbRecord();
    explicit CapDbRecord(const Columns& columns);

    // The columns of both; where a name is in both, the second wins.
    static CapDbRecord merge(const CapDbRecord& first, const CapDbRecord& second);

    void clearAllFields();
    std::string getFieldStr(const std::string& column) const;
    int32_t getFieldInt(const std::string& column) const;
    int64_t getFieldInt64(const std::string& column) const;
    bool setFieldStr(const std::string& column, const std::string& value);
    bool setFieldInt(const std::string& column, int32_t value);
    bool setFieldInt64(const std::string& column, int64_t value);

    const Columns& getColumns() const { return mColumns; }
    // Whether the record has the column (with any type).
    bool hasColumn(const std::string& column) const { return mColumns.count(column) != 0; }
    // Drops the column's value; false for a column the record lacks.
    bool clearField(const std::string& column);

private:
    // The value of `column` when it has `type` and is set, else nullptr.
    const void* valueOf(const std::string& column, FieldType type) const;
    bool store(const std::string& column, FieldType type, std::shared_ptr<void> value);

    Columns mColumns;
};

}  // namespace smarthome

#endif
