// A byte-bounded cache of records read back from disk, least recently used
// first out; records larger than the item limit are not kept.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>
#include <utility>

#include "ravix/util/located_error.h"

namespace srgs {

template <typename V>
class LruCache {
 public:
  LruCache(uint64_t capacity, uint64_t maxItemSize) : mCapacity(capacity), mMaxItemSize(maxItemSize) {
    RAVIX_ASSERT(mMaxItemSize <= mCapacity);
  }

  // Replaces any entry of the key; evicts the oldest until `size` fits.
  void put(const std::string& key, V value, uint64_t size) {
    remove(key);
    if (size > mMaxItemSize) return;
    while (!order_.empty() && mSize + size > mCapacity) remove(order_.front());
    if (mSize + size > mCapacity) return;
    order_.push_back(key);
    entries_.emplace(key, Item{std::move(value), size, std::prev(order_.end())});
    mSize += size;
  }

  // The record, now the most recently used, or null.
  const V* get(const std::string& key) {
    auto found = entries_.find(key);
    if (found == entries_.end()) return nullptr;
    order_.splice(order_.end(), order_, found->second.position);
    return &found->second.value;
  }

  void remove(const std::string& key) {
    auto found = entries_.find(key);
    if (found == entries_.end()) return;
    mSize -= found->second.size;
    order_.erase(found->second.position);
    entries_.erase(found);
  }

  uint64_t size() const { return mSize; }
  size_t count() const { return entries_.size(); }

 private:
  struct Item {
    V value;
    uint64_t size;
    std::list<std::string>::iterator position;
  };
  uint64_t mCapacity;
  uint64_t mMaxItemSize;
  uint64_t mSize = 0;
  std::list<std::string> order_;  // least recently used first
  std::unordered_map<std::string, Item> entries_;
};

}  // namespace srgs
