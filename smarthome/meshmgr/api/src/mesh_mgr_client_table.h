// One family's client table: three entries, a client id being the entry's
// position (1-3). Registrations change it on the manager thread while the
// host's threads call the look-ups, so every access holds the table's lock;
// callbacks are called after the lock is let go, with the block read under it.
#ifndef MESHMGR_MESH_MGR_CLIENT_TABLE_H
#define MESHMGR_MESH_MGR_CLIENT_TABLE_H

#include <stdint.h>

#include <array>
#include <mutex>

namespace meshmgr {

struct ClientEntry {
    const void *callbacks = nullptr;
    uint8_t type = 0;
    uint32_t id = 0;
    uint8_t in_use = 0;
};

class ClientTable {
public:
    static constexpr uint32_t kEntries = 3;
    enum class Added { Registered, Replaced, ReplaceFailed, Full };

    void clear();
    // Registers `type`, or replaces the block of the entry that has it.
    Added add(uint8_t type, const void *callbacks, uint32_t *id);
    // Clears the in-use entry with `id`; false when there is none.
    bool remove(uint32_t id, uint8_t *type = nullptr);
    const void *callbacksOf(uint32_t id) const;
    uint32_t idOf(uint8_t type) const;
    bool replace(uint8_t type, const void *callbacks);
    std::array<ClientEntry, kEntries> snapshot() const;

private:
    mutable std::mutex mutex_;
    std::array<ClientEntry, kEntries> entries_{};
};

}  // namespace meshmgr

#endif
