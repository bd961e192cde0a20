// Fixed-size records kept in the key-value store as a chain: one key per
// record, "<base>_<index>" with dense indexes from 0, each record holding
// the index of the next one at its chain offset (0 for the last). A save
// replaces the whole group.
#ifndef NETCORE_CHAINED_STORE_H
#define NETCORE_CHAINED_STORE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace netcore {

class ChainedStore {
public:
    ChainedStore(const char *module, const char *group, const char *keyBase, size_t recordSize, size_t chainOffset,
                 size_t maxRecords);

    // Erases the group, then stores `records` in order with their chain
    // marks set. 0, or -1 at the first failed write (earlier ones stay).
    int save(std::vector<std::vector<uint8_t>> records) const;
    // The records up to the end of the chain, the first unreadable one or
    // the maximum.
    std::vector<std::vector<uint8_t>> load() const;
    std::string key(size_t index) const;

private:
    const char *module_;
    const char *group_;
    const char *keyBase_;
    size_t size_;
    size_t chain_;
    size_t max_;
};

}  // namespace netcore

#endif
