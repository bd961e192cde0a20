#include "mesh_mgr_client_table.h"

namespace meshmgr {

void ClientTable::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_ = {};
}

ClientTable::Added ClientTable::add(uint8_t type, const void *callbacks, uint32_t *id) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (ClientEntry &e : entries_) {
        if (!e.in_use || e.type != type) continue;
        if (e.id == 0) return Added::ReplaceFailed;
        e.callbacks = callbacks;
        *id = e.id;
        return Added::Replaced;
    }
    for (uint32_t i = 0; i < kEntries; ++i) {
        ClientEntry &e = entries_[i];
        if (e.in_use) continue;
        e = ClientEntry{callbacks, type, i + 1, 1};
        *id = e.id;
        return Added::Registered;
    }
    return Added::Full;
}

bool ClientTable::remove(uint32_t id, uint8_t *type) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (ClientEntry &e : entries_) {
        if (!e.in_use || e.id != id) continue;
        if (type) *type = e.type;
        e = ClientEntry{};
        return true;
    }
    return false;
}

const void *ClientTable::callbacksOf(uint32_t id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const ClientEntry &e : entries_)
        if (e.in_use && e.id == id) return e.callbacks;
    return nullptr;
}

uint32_t ClientTable::idOf(uint8_t type) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const ClientEntry &e : entries_)
        if (e.in_use && e.type == type) return e.id;
    return 0;
}

bool ClientTable::replace(uint8_t type, const void *callbacks) {
    if (!callbacks) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    for (ClientEntry &e : entries_) {
        if (!e.in_use || e.type != type) continue;
        e.callbacks = callbacks;
        return true;
    }
    return false;
}

std::array<ClientEntry, ClientTable::kEntries> ClientTable::snapshot() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
}

}  // namespace meshmgr
