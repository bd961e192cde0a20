// Artifacts shared between supplemental models by reference count: two
// models storing the same key share one value, which goes with the last.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>

#include "ravix/util/located_error.h"

namespace srgs {

template <typename V>
class CountingMap {
 public:
  struct Entry {
    V value;
    uint64_t count;
  };

  // A new key counts 1; a known key gets the new value and one more count.
  void add(const std::string& key, V value) {
    auto found = entries_.find(key);
    if (found == entries_.end()) {
      entries_.emplace(key, Entry{std::move(value), 1});
      return;
    }
    found->second.value = std::move(value);
    ++found->second.count;
  }

  // The same model storing the key again: new value, same count.
  void replace(const std::string& key, V value) {
    auto found = entries_.find(key);
    if (found != entries_.end()) found->second.value = std::move(value);
  }

  // One holder fewer; the entry goes with its last holder. Returns true
  // when it went.
  bool release(const std::string& key) {
    auto found = entries_.find(key);
    if (found == entries_.end()) return false;
    if (found->second.count == 0) RAVIX_THROW_AT("Cannot have negative reference count.");
    if (--found->second.count != 0) return false;
    entries_.erase(found);
    return true;
  }

  const V* find(const std::string& key) const {
    const auto found = entries_.find(key);
    return found == entries_.end() ? nullptr : &found->second.value;
  }
  uint64_t count(const std::string& key) const {
    const auto found = entries_.find(key);
    return found == entries_.end() ? 0 : found->second.count;
  }
  size_t size() const { return entries_.size(); }

 private:
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace srgs
