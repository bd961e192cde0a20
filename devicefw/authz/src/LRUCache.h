/* A small least-recently-used cache: pairs most recently used first, an
 * index from key to pair, at most `capacity` pairs and at most
 * `maxInstancesPerKey` pairs of one key. Not locked: its owner guards it.
 * Its debug lines give values and sizes, never keys (they may be tokens). */
#ifndef DEVICEFW_AUTHZ_LRU_CACHE_H
#define DEVICEFW_AUTHZ_LRU_CACHE_H

#include <iterator>
#include <list>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>

#include "dreml/DremlLogger.h"

namespace devicefw {
namespace dreml {

template <typename Key, typename Value>
class LRUCache {
public:
    using Pair = std::pair<Key, Value>;

    LRUCache(unsigned capacity, unsigned maxInstancesPerKey)
            : m_capacity(capacity), m_maxInstancesPerKey(maxInstancesPerKey) {}

    // Puts (key, value) first; returns the pair it displaced: an instance
    // of the key (replaced, or the key's last allowed instance), else the
    // least recently used pair when the cache was full.
    std::optional<Pair> use(const Key& key, const Value& value, bool replace) {
        const char* fn = "use";
        const size_t count = m_map.count(key);
        if (count > 1 && replace) log().e("%s:msg=singleKeyWithMultipleInstances, keyCount=%zu", fn, count);
        std::optional<Pair> displaced;
        if (count == 1 && (replace || count >= m_maxInstancesPerKey)) {
            // The key's one pair moves to the front in place: the same
            // outcome as removing it and putting the new pair first.
            const Position position = m_map.find(key)->second;
            displaced = *position;
            position->second = value;
            m_list.splice(m_list.begin(), m_list, position);
        } else if (count > 0 && (replace || count >= m_maxInstancesPerKey)) {
            displaced = removeOne(key);
            insertFirst(key, value);
        } else {
            displaced = cleanASlot();
            insertFirst(key, value);
        }
        log().d("%s:value=%s, listSize=%zu, mapSize=%zu", fn, text(value).c_str(), m_list.size(), m_map.size());
        return displaced;
    }

    // Removes one instance of the key; its value, or a default one (false)
    // when the key is absent.
    Value evict(const Key& key) {
        auto removed = removeOne(key);
        log().d("%s:value=%s, listSize=%zu, mapSize=%zu", "evict", removed ? text(removed->second).c_str() : "none",
                m_list.size(), m_map.size());
        return removed ? removed->second : Value();
    }

    // Pops the least recently used pair when the cache is full.
    std::optional<Pair> cleanASlot() {
        const char* fn = "cleanASlot";
        if (m_list.size() < m_capacity) {
            log().d("%s:Cache still has space", fn);
            return std::nullopt;
        }
        if (m_list.empty()) return std::nullopt;
        auto last = std::prev(m_list.end());
        auto range = m_map.equal_range(last->first);
        for (auto it = range.first; it != range.second; ++it) {
            if (it->second == last) {
                m_map.erase(it);
                break;
            }
        }
        Pair popped = *last;
        m_list.erase(last);
        log().d("%s:value=%s, listSize=%zu, mapSize=%zu", fn, text(popped.second).c_str(), m_list.size(),
                m_map.size());
        return popped;
    }

    // Whether a pair (key, value) is held; the order is left as it is.
    bool holds(const Key& key, const Value& value) const {
        auto range = m_map.equal_range(key);
        for (auto it = range.first; it != range.second; ++it) {
            if (it->second->second == value) return true;
        }
        return false;
    }

    size_t size() const { return m_list.size(); }

private:
    using Position = typename std::list<Pair>::iterator;

    static const DremlLogger& log() {
        static const DremlLogger logger("LRUCache");
        return logger;
    }
    static std::string text(const Value& value) {
        if constexpr (std::is_same_v<Value, bool>) return value ? "true" : "false";
        std::ostringstream out;
        out << std::boolalpha << value;
        return out.str();
    }

    void insertFirst(const Key& key, const Value& value) {
        m_list.emplace_front(key, value);
        m_map.emplace(key, m_list.begin());
    }

    std::optional<Pair> removeOne(const Key& key) {
        auto found = m_map.find(key);
        if (found == m_map.end()) return std::nullopt;
        Pair removed = *found->second;
        m_list.erase(found->second);
        m_map.erase(found);
        return removed;
    }

    const unsigned m_capacity;
    const unsigned m_maxInstancesPerKey;
    std::list<Pair> m_list;
    std::multimap<Key, Position> m_map;
};

}  // namespace dreml
}  // namespace devicefw

#endif
