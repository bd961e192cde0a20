// Partitions of the supplemental-model store: the models stored for one
// reconciliation model, kept in memory or with their sub-grammars on disk,
// within a size limit, artifacts shared between models by reference count.
#pragma once

#include <boost/circular_buffer.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "ravix/fstext/dynamic_fst_map.h"
#include "ravix/fstext/prons.h"
#include "ravix/fstext/supplemental_record.h"
#include "ravix/models/reconciliation_model.h"
#include "ravix/sm_store/counting_map.h"
#include "ravix/sm_store/lru_cache.h"
#include "ravix/sm_store/sm_loader.h"
#include "ravix/util/tensor_artifact.h"
#include "ravix_export.h"

namespace srgs {

// One named number for reports. The value is a bare uint64_t, so whoever fills it states the scale
// in `unit`, and fractions are lost before they get here.
struct RAVIX_API SmMetric {
  SmMetric(std::string name, std::string unit, uint64_t value)
      : name(std::move(name)), unit(std::move(unit)), value(value) {}
  std::string name;
  std::string unit;
  uint64_t value;
};
using SmMetrics = std::vector<boost::shared_ptr<SmMetric>>;

// A handler for this type also catches SupplementalPartitionFullException, so code that treats a
// full partition differently has to catch that one first.
class RAVIX_API SmStoreException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class RAVIX_API SupplementalPartitionFullException : public SmStoreException {
 public:
  explicit SupplementalPartitionFullException(const std::string& message);
};

// How a store keeps its partitions; limits in kilobytes, -1 unlimited.
struct RAVIX_API SmStoreConfig {
  // Defaults for the slow removal of an old store: 10 ms between files after a wait of 3600 s, one
  // hour. At that pace 1000 files take about 10 s of pauses on top of the hour.
  static constexpr uint64_t kDeleteSleepMsec = 10;
  static constexpr uint64_t kDeleteDelaySec = 3600;
  // Sets the kind, path and limits only. The two deletion settings keep their defaults until a
  // caller assigns the public fields.
  SmStoreConfig(std::string type, std::string diskPath, int64_t memLimit, int64_t diskLimit)
      : type(std::move(type)), diskPath(std::move(diskPath)), memLimit(memLimit), diskLimit(diskLimit) {}
  std::string type;
  std::string diskPath;
  // Kilobytes here, whereas the partition constructors take bytes. A conversion has to pass -1
  // through untouched, because a scaled value such as -1024 is no longer the mark for unlimited.
  int64_t memLimit;
  int64_t diskLimit;
  uint64_t deleteSleepMsec = kDeleteSleepMsec;
  uint64_t deleteDelaySec = kDeleteDelaySec;
};

using SmTensor = boost::shared_ptr<ravix::TensorArtifact::Data>;
using SmDfm = boost::shared_ptr<const ravix::DynamicFstMap>;

// The interface through which a store reaches a partition, whatever its storage. The getters are
// not const because a read may change state: in the disk partition a cache hit reorders the LRU
// list.
class RAVIX_API SmPartition {
 public:
  virtual void storeSupplementalModel(const std::string& smId, const std::vector<unsigned char>& blob,
                                      const std::string& version) = 0;
  virtual void deleteSupplementalModel(const std::string& smId) = 0;
  // Returned by value in an optional, so a miss can be told from a record and the result does not
  // point into the partition's maps.
  virtual boost::optional<ravix::SupplementalFstAndVersionTpl> getSupplementalFst(const std::string& key) = 0;
  virtual std::vector<Pronunciation> getPronunciations(const std::string& word) = 0;
  // The shared pointer keeps the map alive for its caller even if the model that brought it is
  // deleted meanwhile.
  virtual SmDfm getDfm(const std::string& key) = 0;
  virtual SmTensor getSupplementalTensor(const std::string& key) = 0;
  virtual SmMetrics getMetrics() = 0;
  virtual ~SmPartition();
};

// The tensors of one partition, shared between models by key.
class RAVIX_API TensorStore {
 public:
  void add(const std::string& smId, const std::map<std::string, SmTensor>& tensors);
  void release(const std::string& smId);
  SmTensor get(const std::string& key) const;
  uint64_t distinctCount() const;

 private:
  // Mutable so that the const readers get and distinctCount can lock it. It belongs to the tensors
  // alone and is separate from the mutex of the partition that owns this store.
  mutable std::mutex mutex_;
  std::map<std::string, std::set<std::string>> keysByModel_;
  CountingMap<SmTensor> tensors_;
};

// Key sets of the models and the artifacts they share.
template <typename V>
struct SharedArtifacts {
  // Tells which keys to release when a model goes. Being a set, it names a key once per model,
  // which matches the one count a model may hold on it.
  std::map<std::string, std::set<std::string>> keysByModel;
  // Use add for a key new to the model and replace for one it already holds. Adding twice for one
  // model gives count 2, and its single release then leaves 1, so the value would never go.
  CountingMap<V> values;
};

class RAVIX_API MemorySmPartition : public SmPartition {
 public:
  // `limitBytes` -1 is unlimited.
  MemorySmPartition(boost::shared_ptr<SmLoader> loader, int64_t limitBytes);
  void storeSupplementalModel(const std::string& smId, const std::vector<unsigned char>& blob,
                              const std::string& version) override;
  void deleteSupplementalModel(const std::string& smId) override;
  boost::optional<ravix::SupplementalFstAndVersionTpl> getSupplementalFst(const std::string& key) override;
  std::vector<Pronunciation> getPronunciations(const std::string& word) override;
  SmDfm getDfm(const std::string& key) override;
  SmTensor getSupplementalTensor(const std::string& key) override;
  SmMetrics getMetrics() override;
  uint64_t bytesUsed() const;

 private:
  boost::shared_ptr<SmLoader> mLoader;
  SharedArtifacts<ravix::SupplementalFstAndVersionTpl> fsts_;
  uint64_t bytesUsed_ = 0;
  SharedArtifacts<SmDfm> dfms_;
  boost::shared_ptr<PronsDict> prons_;
  mutable std::mutex mutex_;
  // Signed to hold -1, while bytesUsed_ is unsigned. In a direct comparison -1 converts to 2^64 -
  // 1, and any other negative limit becomes a huge number too.
  int64_t limitBytes_;
  TensorStore tensors_;
};

class RAVIX_API DiskSmPartition : public SmPartition {
 public:
  static constexpr size_t kLookupHistory = 5000;
  // Limits in bytes; `diskLimitBytes` -1 is unlimited.
  DiskSmPartition(boost::shared_ptr<SmLoader> loader, std::string partitionId, std::string directory,
                  uint64_t cacheCapacity, uint64_t maxItemSize, int64_t diskLimitBytes);
  void storeSupplementalModel(const std::string& smId, const std::vector<unsigned char>& blob,
                              const std::string& version) override;
  void deleteSupplementalModel(const std::string& smId) override;
  boost::optional<ravix::SupplementalFstAndVersionTpl> getSupplementalFst(const std::string& key) override;
  std::vector<Pronunciation> getPronunciations(const std::string& word) override;
  SmDfm getDfm(const std::string& key) override;
  SmTensor getSupplementalTensor(const std::string& key) override;
  SmMetrics getMetrics() override;
  uint64_t bytesUsed() const;
  const std::string& directory() const { return directory_; }

  // The stored-FST file form of a record.
  static void writeRecord(std::ostream& out, const ravix::SupplementalFstAndVersionTpl& record);
  // The counterpart of writeRecord: a change to the layout has to be made in both, or files
  // already written no longer read back. Both are static, so they work on the stream without a
  // partition.
  static ravix::SupplementalFstAndVersionTpl readRecord(std::istream& in, const std::string& source);

 private:
  std::string pathOf(const std::string& fileName) const;
  boost::shared_ptr<SmLoader> mLoader;
  std::string partitionId_;
  std::string directory_;
  // The char is only a filler, as the records themselves are on disk; what counts here are the key
  // sets and the reference counts.
  SharedArtifacts<char> files_;
  SharedArtifacts<SmDfm> dfms_;
  // Its constructor asserts that the item limit does not exceed the capacity. The pointer from get
  // is valid only until that entry is removed or evicted, so copy the record while still holding
  // the lock; get also reorders the list and needs the lock itself.
  LruCache<ravix::SupplementalFstAndVersionTpl> cache_;
  // A circular buffer drops its oldest element once full, so figures drawn from it describe recent
  // lookups, not the partition's whole life.
  boost::circular_buffer<uint8_t> lookups_;
  boost::shared_ptr<PronsDict> prons_;
  mutable std::mutex mutex_;
  int64_t diskLimitBytes_;
  uint64_t bytesUsed_ = 0;
  TensorStore tensors_;
};

// Lets SmStore make partitions without knowing whether they live in memory or on disk.
class RAVIX_API PartitionFactory {
 public:
  virtual ~PartitionFactory();
  virtual boost::shared_ptr<SmPartition> createPartition(
      const boost::shared_ptr<const ravix::ReconciliationModel>& reconciliationModel, const std::string& id) = 0;
};

class RAVIX_API ConfigPartitionFactory : public PartitionFactory {
 public:
  // A disk store moves the previous store aside and starts its slow deletion.
  explicit ConfigPartitionFactory(boost::shared_ptr<const SmStoreConfig> config);
  boost::shared_ptr<SmPartition> createPartition(
      const boost::shared_ptr<const ravix::ReconciliationModel>& reconciliationModel, const std::string& id) override;
  // Dereferences the pointer unchecked, so the factory needs a non-null configuration. The
  // reference is good while the factory or another owner keeps the configuration alive.
  const SmStoreConfig& config() const { return *config_; }

 private:
  boost::shared_ptr<const SmStoreConfig> config_;
};

// Deletes `directory` under `root` one file at a time, `pauseMsec` apart,
// after `delaySec`; runs on its own detached thread.
RAVIX_API void deleteOldSmStore(const std::string& root, const std::string& directory, uint64_t pauseMsec,
                                uint64_t delaySec);

// 512-byte blocks the file system gives the file, times 512; nullopt
// (logged) when unknown.
RAVIX_API boost::optional<uint64_t> allocatedFileSize(const std::string& path);

}  // namespace srgs
