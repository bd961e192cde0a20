/* A hash map whose every insertion, lookup and removal holds its own mutex. */
#ifndef HEARTHBASE_SYNCHRONIZED_HASH_MAP_H
#define HEARTHBASE_SYNCHRONIZED_HASH_MAP_H

#include <cstddef>
#include <functional>
#include <mutex>
#include <unordered_map>

namespace smarthome {

template <typename Key, typename Value>
class SynchronizedHashMap {
public:
    // False (and no change) when the key is present.
    bool insert(const Key& key, const Value& value) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_map.emplace(key, value).second;
    }
    void insertOrAssign(const Key& key, const Value& value) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_map[key] = value;
    }
    // A copy of the value into `out`; false when absent.
    bool find(const Key& key, Value* out) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto entry = m_map.find(key);
        if (entry == m_map.end()) return false;
        if (out != nullptr) *out = entry->second;
        return true;
    }
    bool contains(const Key& key) const { return find(key, nullptr); }
    bool erase(const Key& key) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_map.erase(key) > 0;
    }
    void forEach(const std::function<void(const Key&, Value&)>& visit) {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& entry : m_map) visit(entry.first, entry.second);
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_map.clear();
    }
    size_t size() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_map.size();
    }

private:
    std::unordered_map<Key, Value> m_map;
    mutable std::mutex m_mutex;
};

}  // namespace smarthome

#endif
