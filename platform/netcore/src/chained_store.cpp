/*
 * Saves and loads a list of equal-sized records, one key each, with a one-byte mark in each record
 * telling whether another follows. save() erases the group before writing, and load() reads the
 * indexes upwards until a mark of 0. Both build their keys through key() and use the same record
 * size and chain offset, so changing any of these makes stored data unreadable.
 */
#include "chained_store.h"

#include "netsvc_internal.h"
#include "ujohal_kv_storage.h"

#include <cstdio>

namespace netcore {
namespace {

constexpr int kMissing = -8;

}  // namespace

// The three strings are kept as pointers and must outlive the object. The chain offset must lie
// below the record size, since it indexes into each record.
ChainedStore::ChainedStore(const char *module, const char *group, const char *keyBase, size_t recordSize,
                           size_t chainOffset, size_t maxRecords)
    : module_(module), group_(group), keyBase_(keyBase), size_(recordSize), chain_(chainOffset), max_(maxRecords) {}

std::string ChainedStore::key(size_t index) const {
    char text[48];
    std::snprintf(text, sizeof text, "%s_%d", keyBase_, static_cast<int>(index));
    return text;
}

int ChainedStore::save(std::vector<std::vector<uint8_t>> records) const {
    const int erased = ujoKeyValueDsHal_eraseGroup(group_);
    // A failed erase is only logged, as there may be nothing to erase yet.
    if (erased < 0) ujoLog_log(0, kLogWarn, kTag, "%s: Error removing config: %d, maybe first time saving", module_, erased);
    ujoLog_log(0, kLogInfo, kTag, "%s: Saving %d config...", module_, int(records.size()));
    for (size_t i = 0; i < records.size(); ++i) {
        std::vector<uint8_t> &r = records[i];
        // Pads short records with zeros and cuts long ones, so that load() finds the exact size it
        // requires.
        r.resize(size_);
        // Three records get the marks 1, 2 and 0. Zero can mean the end because no record is
        // followed by index 0.
        r[chain_] = static_cast<uint8_t>(i + 1 < records.size() ? i + 1 : 0);
        const int rc = ujoKeyValueDsHal_set(key(i).c_str(), r.data(), r.size());
        if (rc != 0) {
            ujoLog_log(0, kLogError, kTag, "%s: Error saving config: %d", module_, rc);
            return kFail;
        }
    }
    return kOk;
}

std::vector<std::vector<uint8_t>> ChainedStore::load() const {
    ujoLog_log(0, kLogInfo, kTag, "%s: Reading saved config...", module_);
    std::vector<std::vector<uint8_t>> records;
    for (size_t i = 0; i < max_; ++i) {
        std::vector<uint8_t> r(size_ + 1);  // one more: a longer value shows as such
        const std::string k = key(i);
        const int n = ujoKeyValueDsHal_get(k.c_str(), r.data(), r.size());
        // Only a missing first key means that nothing was saved; a gap further on is logged as an
        // error below.
        if (n == kMissing && i == 0) {
            ujoLog_log(0, kLogInfo, kTag, "%s: No saved configured networks.", module_);
            break;
        }
        // Covers failures and wrong lengths alike; the records read before it are still returned.
        if (n != static_cast<int>(size_)) {
            ujoLog_log(0, kLogError, kTag, "%s: Error reading config: %s, %d", module_, k.c_str(), n < 0 ? n : kFail);
            break;
        }
        r.resize(size_);
        const uint8_t next = r[chain_];
        records.push_back(std::move(r));
        // The mark is tested only for zero; the next key comes from the loop index, so a damaged
        // mark cannot cause an endless walk.
        if (next == 0) break;
    }
    ujoLog_log(0, kLogInfo, kTag, "%s: Successfully read %d config", module_, int(records.size()));
    return records;
}

}  // namespace netcore
