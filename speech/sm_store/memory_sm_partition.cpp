/*
 * Keeps stored supplemental models in memory, with FSTs, DFMs and tensors looked up by key and
 * pronunciations by word. A store call loads the blob, compacts its FSTs, checks the byte limit
 * and then publishes the parts; a delete gives back what that model id had added. Several models
 * may hold the same key, so a set of keys per model id records what has to be released. The
 * partition lock guards the FST and DFM tables and the byte count, while tensors sit behind a lock
 * of their own.
 */
#include <boost/make_shared.hpp>

#include "ravix/sm_store/compact_g_fst.h"
#include "ravix/sm_store/sm_partition.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"

namespace srgs {

namespace {

constexpr uint64_t kBytesPerKilobyte = 1024;

std::string quotedName(const std::string& text) { return "\"" + text + "\""; }

// Converts every record with a model to the compact form; a record that
// does not convert stays as loaded.
void compact(std::map<std::string, ravix::SupplementalFstAndVersionTpl>& fsts) {
  using ravix::util::logMessage;
  for (auto& entry : fsts) {
    auto& record = entry.second;
    if (!record.model) continue;
    try {
      const fst::CompactGFst compacted = fst::CompactGFst::convert(*record.model);
      logMessage(ravix::util::LOG_DEBUG, "Compacted stored supplemental FST " + quotedName(entry.first) + ": " +
                                             std::to_string(record.sizeBytes) + "B => " +
                                             std::to_string(compacted.sizeBytes) + "B");
      // Model and size change together, since the partition's byte count is built from sizeBytes.
      // A conversion that throws skips both lines, so the record still describes the FST it holds.
      record.model = compacted.fst;
      record.sizeBytes = compacted.sizeBytes;
    } catch (const std::exception& e) {
      logMessage(ravix::util::LOG_WARN,
                 "Exception while compacting stored supplemental FST " + quotedName(entry.first) + ": " + e.what());
    } catch (...) {
      logMessage(ravix::util::LOG_WARN,
                 "Unknown exception while compacting stored supplemental FST " + quotedName(entry.first));
    }
  }
}

// Room left under a limit (-1 unlimited), never below 0.
bool fits(int64_t limit, uint64_t used, uint64_t size) {
  // -1 lifts the limit, and other negative limits count as 0. Usage at or above the cap leaves no
  // room instead of wrapping the unsigned subtraction. With a limit of 1000 and 900 used, the room
  // is 100: a size of 100 fits and 101 does not.
  if (limit == -1) return true;
  const uint64_t cap = limit < 0 ? 0 : static_cast<uint64_t>(limit);
  const uint64_t room = used >= cap ? 0 : cap - used;
  return size <= room;
}

}  // namespace

SupplementalPartitionFullException::SupplementalPartitionFullException(const std::string& message)
    : SmStoreException(message.empty() ? "SupplementalPartitionFullException"
                                       : "SupplementalPartitionFullException: " + message) {}

SmPartition::~SmPartition() = default;
PartitionFactory::~PartitionFactory() = default;

void TensorStore::add(const std::string& smId, const std::map<std::string, SmTensor>& tensors) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto& keys = keysByModel_[smId];
  for (const auto& tensor : tensors) {
    // A key new to this model id is added and one it already holds is replaced, so release, which
    // runs once per key in the set, balances the adds.
    if (keys.insert(tensor.first).second) {
      tensors_.add(tensor.first, tensor.second);
    } else {
      tensors_.replace(tensor.first, tensor.second);
    }
  }
}

void TensorStore::release(const std::string& smId) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = keysByModel_.find(smId);
  // An id that stored no tensors is not an error: there is nothing to give back.
  if (found == keysByModel_.end()) return;
  for (const auto& key : found->second) tensors_.release(key);
  keysByModel_.erase(found);
}

SmTensor TensorStore::get(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const SmTensor* tensor = tensors_.find(key);
  return tensor ? *tensor : nullptr;
}

uint64_t TensorStore::distinctCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return tensors_.size();
}

MemorySmPartition::MemorySmPartition(boost::shared_ptr<SmLoader> loader, int64_t limitBytes)
    : mLoader(std::move(loader)), prons_(boost::make_shared<PronsDict>()), limitBytes_(limitBytes) {
  RAVIX_ASSERT(mLoader);
}

void MemorySmPartition::storeSupplementalModel(const std::string& smId, const std::vector<unsigned char>& blob,
                                               const std::string& version) {
  // Loading and compacting run before the lock is taken, so readers are not held up by the
  // parsing. Sizes are summed after compaction, so the limit is measured on the FSTs as they will
  // be kept; DFMs, tensors and word pronunciations do not count.
  LoadedSupplementalModel loaded = mLoader->load(smId, blob, version);
  compact(loaded.fsts);
  uint64_t modelSize = 0;
  for (const auto& record : loaded.fsts) modelSize += record.second.sizeBytes;

  std::lock_guard<std::mutex> lock(mutex_);
  // The check and the update share one lock, so two stores cannot both claim the same room. The
  // exception is thrown before a table is changed.
  if (!fits(limitBytes_, bytesUsed_, modelSize)) {
    throw SupplementalPartitionFullException("SmStore's memory partition has exceeded the max memory limit of " +
                                             std::to_string(limitBytes_) + " bytes.");
  }
  for (const auto& word : loaded.prons) prons_->addPronunciations(word.first, word.second);
  auto& fstKeys = fsts_.keysByModel[smId];
  for (auto& record : loaded.fsts) {
    // The size of the record the key holds now, from this model or another, comes off before the
    // new one goes on: 500 used, 200 held and 300 new gives 600.
    if (const auto* previous = fsts_.values.find(record.first)) bytesUsed_ -= previous->sizeBytes;
    bytesUsed_ += record.second.sizeBytes;
    if (fstKeys.insert(record.first).second) {
      fsts_.values.add(record.first, record.second);
    } else {
      fsts_.values.replace(record.first, record.second);
    }
  }
  auto& dfmKeys = dfms_.keysByModel[smId];
  for (auto& dfm : loaded.dfms) {
    if (dfmKeys.insert(dfm.first).second) {
      dfms_.values.add(dfm.first, dfm.second);
    } else {
      dfms_.values.replace(dfm.first, dfm.second);
    }
  }
  tensors_.add(smId, loaded.tensors);
}

void MemorySmPartition::deleteSupplementalModel(const std::string& smId) {
  ravix::util::logMessage(ravix::util::LOG_DEBUG, "Delete supplemental model with smId=" + quotedName(smId));
  std::lock_guard<std::mutex> lock(mutex_);
  const auto fstKeys = fsts_.keysByModel.find(smId);
  if (fstKeys != fsts_.keysByModel.end()) {
    for (const auto& key : fstKeys->second) {
      const auto* record = fsts_.values.find(key);
      const uint64_t size = record ? record->sizeBytes : 0;
      // The size is read before the release, which may drop the record, and is deducted only when
      // release returns true.
      if (fsts_.values.release(key)) bytesUsed_ -= size;
    }
    fsts_.keysByModel.erase(fstKeys);
  }
  const auto dfmKeys = dfms_.keysByModel.find(smId);
  if (dfmKeys != dfms_.keysByModel.end()) {
    for (const auto& key : dfmKeys->second) dfms_.values.release(key);
    dfms_.keysByModel.erase(dfmKeys);
  }
  tensors_.release(smId);
}

boost::optional<ravix::SupplementalFstAndVersionTpl> MemorySmPartition::getSupplementalFst(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto* record = fsts_.values.find(key);
  if (!record) return boost::none;
  // The record is copied out under the lock, so the caller does not depend on an entry that a
  // later store or delete may change.
  return *record;
}

std::vector<Pronunciation> MemorySmPartition::getPronunciations(const std::string& word) {
  std::vector<Pronunciation> prons;
  prons_->getPronunciations(word, prons);
  return prons;
}

SmDfm MemorySmPartition::getDfm(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto* dfm = dfms_.values.find(key);
  return dfm ? *dfm : nullptr;
}

SmTensor MemorySmPartition::getSupplementalTensor(const std::string& key) { return tensors_.get(key); }

SmMetrics MemorySmPartition::getMetrics() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Whole kilobytes, rounded down: 2047 bytes report as 1. The tensor count takes the tensor lock
  // inside the partition lock, the same order as in store and delete.
  return {boost::make_shared<SmMetric>("stored_subfsts_size_KB", "kilobytes", bytesUsed_ / kBytesPerKilobyte),
          boost::make_shared<SmMetric>("stored_tensor_size_count", "count", tensors_.distinctCount())};
}

uint64_t MemorySmPartition::bytesUsed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bytesUsed_;
}

}  // namespace srgs
