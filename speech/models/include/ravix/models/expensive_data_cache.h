// The generic cache behind every model element cache: each distinct file
// is read and built once, and the built object is shared by pointer for as
// long as some model holds it. The cache keeps weak pointers only, so it
// never keeps an element alive by itself.
#pragma once

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

#include "ravix/util/engine_utils.h"
#include "ravix_export.h"

namespace ravix {
namespace file_caching {

namespace types {
// The extra key of caches that need none.
struct Unit {};
}  // namespace types

class RAVIX_API AbstractCache {
 public:
  virtual ~AbstractCache();
  virtual bool isEmpty() const = 0;
  // Forgets the objects nobody references any more; entries stay.
  virtual void purgeUnused() = 0;
  // Byte total of the loaded entries not yet purged.
  virtual uint64_t getSizeBytes() const = 0;
};

template <typename T, typename E = types::Unit>
struct CacheEntry {
  explicit CacheEntry(std::string k) : key(std::move(k)) {}
  std::string key;
  boost::optional<boost::weak_ptr<T>> object;
  uint64_t sizeBytes = 0;
  E extra{};
  std::mutex mutex;
};

// Ordered map of entries, each with a mutex of its own so that loading one
// key does not block requests for others.
template <typename T, typename E = types::Unit>
class MapWithPerEntryMutex {
 public:
  using Entry = CacheEntry<T, E>;

  // Caller holds the map mutex.
  Entry& findOrInsert(const std::string& key) {
    auto& slot = entries_[key];
    if (!slot) slot = std::make_unique<Entry>(key);
    return *slot;
  }
  // Caller holds the map mutex; null when the key has no entry.
  Entry* find(const std::string& key) {
    const auto found = entries_.find(key);
    return found == entries_.end() ? nullptr : found->second.get();
  }
  bool empty() const { return entries_.empty(); }
  template <typename F>
  void forEach(F visit) {
    for (auto& item : entries_) visit(*item.second);
  }

 private:
  std::map<std::string, std::unique_ptr<Entry>> entries_;
};

template <typename T, typename E = types::Unit>
class ExpensiveDataCache : public AbstractCache {
 public:
  // A built object and its size in bytes.
  using Loaded = std::pair<boost::shared_ptr<T>, uint64_t>;
  using Reader = std::function<Loaded()>;

  bool isEmpty() const override {
    std::lock_guard<std::mutex> lock(mapMutex_);
    return map_.empty();
  }

  void purgeUnused() override {
    std::lock_guard<std::mutex> lock(mapMutex_);
    map_.forEach([this](typename MapWithPerEntryMutex<T, E>::Entry& entry) {
      std::lock_guard<std::mutex> entryLock(entry.mutex);
      if (!entry.object || !entry.object->expired()) return;
      entry.object.reset();
      sizeBytes_ -= entry.sizeBytes;
      entry.sizeBytes = 0;
    });
  }

  uint64_t getSizeBytes() const override {
    std::lock_guard<std::mutex> lock(mapMutex_);
    return sizeBytes_;
  }

  // The live object for `key`, or the one `reader` builds. Never null.
  boost::shared_ptr<T> getByKey(const std::string& key, const Reader& reader, const E& extra = E()) {
    return getWithExtra(key, [&reader, &extra](E* stored) {
             *stored = extra;
             return reader();
           }).first;
  }

  // The live object for `key` with the extra data stored beside it, or the
  // one `reader` builds; the reader sets the extra data of a new load.
  std::pair<boost::shared_ptr<T>, E> getWithExtra(const std::string& key, const std::function<Loaded(E*)>& reader) {
    typename MapWithPerEntryMutex<T, E>::Entry* entry;
    {
      std::lock_guard<std::mutex> lock(mapMutex_);
      entry = &map_.findOrInsert(key);
    }
    uint64_t added = 0;
    std::pair<boost::shared_ptr<T>, E> result;
    {
      std::lock_guard<std::mutex> entryLock(entry->mutex);
      if (entry->object) result.first = entry->object->lock();
      if (result.first) {
        result.second = entry->extra;
        return result;
      }
      E extra{};
      Loaded loaded = reader(&extra);
      if (!loaded.first) throw std::runtime_error("Value stored in cache was a nullptr.");
      if (entry->object) added -= entry->sizeBytes;  // an expired, not yet purged load
      entry->object = boost::weak_ptr<T>(loaded.first);
      entry->sizeBytes = loaded.second;
      entry->extra = extra;
      added += loaded.second;
      result = {loaded.first, std::move(extra)};
    }
    std::lock_guard<std::mutex> lock(mapMutex_);
    sizeBytes_ += added;
    return result;
  }

  // Runs `update` on the extra data of the key's entry under the entry's
  // lock; false when the key has no entry. Entries are never removed, so
  // the map lock is not held while `update` runs.
  bool updateExtra(const std::string& key, const std::function<void(E&)>& update) {
    typename MapWithPerEntryMutex<T, E>::Entry* entry;
    {
      std::lock_guard<std::mutex> lock(mapMutex_);
      entry = map_.find(key);
    }
    if (!entry) return false;
    std::lock_guard<std::mutex> entryLock(entry->mutex);
    update(entry->extra);
    return true;
  }

  FileNameToHashCache& fileKeys() { return fileKeys_; }

 private:
  mutable std::mutex mapMutex_;
  MapWithPerEntryMutex<T, E> map_;
  uint64_t sizeBytes_ = 0;
  FileNameToHashCache fileKeys_;
};

// A cache whose element belongs to another component: the request carries
// the path and the builder that component supplies.
template <typename T>
class FileKeyedCache : public ExpensiveDataCache<T> {
 public:
  using Builder = std::function<boost::shared_ptr<T>()>;
  // `qualifier` extends the file key (label sets, checksums).
  boost::shared_ptr<T> get(const std::string& path, const Builder& build, const std::string& qualifier = "") {
    return this->getByKey(this->fileKeys().getHash(path) + qualifier,
                          [&build]() { return typename ExpensiveDataCache<T>::Loaded(build(), 0); });
  }
};

}  // namespace file_caching
}  // namespace ravix
