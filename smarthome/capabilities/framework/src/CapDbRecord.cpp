/*
 * Holds one database row as a map from column name to a type tag and a type-erased value. The
 * setters and getters go through store and valueOf, which compare the tag first, so a value is
 * cast back only to the type it was stored as. The setters fill existing columns and do not create
 * new ones.
 */
#include "traitkit/CapDbRecord.h"

namespace smarthome {

CapDbRecord::CapDbRecord() {
    mColumns.max_load_factor(1.0f);
}

CapDbRecord::CapDbRecord(const Columns& columns) : mColumns(columns) {}

CapDbRecord CapDbRecord::merge(const CapDbRecord& first, const CapDbRecord& second) {
    // Starts from a copy of the first record, so on a column both have, the second record's type
    // and value win.
    CapDbRecord merged(first.mColumns);
    for (const auto& column : second.mColumns) {
        merged.mColumns[column.first] = column.second;
    }
    return merged;
}

void CapDbRecord::clearAllFields() {
    for (auto& column : mColumns) {
        // The column and its type tag stay, so the field can be set again.
        column.second.second.reset();
    }
}

bool CapDbRecord::clearField(const std::string& column) {
    const auto found = mColumns.find(column);
    if (found == mColumns.end()) {
        return false;
    }
    found->second.second.reset();
    return true;
}

const void* CapDbRecord::valueOf(const std::string& column, FieldType type) const {
    const auto found = mColumns.find(column);
    // An unknown column, a wrong type and an unset value all come back as null, which the getters
    // turn into their unset result.
    if (found == mColumns.end() || found->second.first != type) {
        return nullptr;
    }
    return found->second.second.get();
}

bool CapDbRecord::store(const std::string& column, FieldType type, std::shared_ptr<void> value) {
    const auto found = mColumns.find(column);
    if (found == mColumns.end() || found->second.first != type) {
        return false;
    }
    // Replaces the pointer and does not write through it, so a copied record sharing the old value
    // keeps it.
    found->second.second = std::move(value);
    return true;
}

std::string CapDbRecord::getFieldStr(const std::string& column) const {
    const void* value = valueOf(column, TYPE_STRING);
    return value != nullptr ? *static_cast<const std::string*>(value) : std::string();
}

int32_t CapDbRecord::getFieldInt(const std::string& column) const {
    const void* value = valueOf(column, TYPE_INT);
    return value != nullptr ? *static_cast<const int32_t*>(value) : kUnsetInt;
}

int64_t CapDbRecord::getFieldInt64(const std::string& column) const {
    const void* value = valueOf(column, TYPE_INT64);
    return value != nullptr ? *static_cast<const int64_t*>(value) : kUnsetInt64;
}

bool CapDbRecord::setFieldStr(const std::string& column, const std::string& value) {
    return store(column, TYPE_STRING, std::make_shared<std::string>(value));
}

bool CapDbRecord::setFieldInt(const std::string& column, int32_t value) {
    return store(column, TYPE_INT, std::make_shared<int32_t>(value));
}

bool CapDbRecord::setFieldInt64(const std::string& column, int64_t value) {
    return store(column, TYPE_INT64, std::make_shared<int64_t>(value));
}

}  // namespace smarthome
