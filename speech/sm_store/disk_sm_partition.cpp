/*
 * Keeps supplemental models in a partition whose FSTs live as files on disk, with a bounded memory
 * cache in front. Storing loads a blob, writes one file per FST key, and registers the file names
 * under the model's id; lookups go through that registry, then the cache, then the file. Several
 * models may share a key, so files are counted per holder and deleted with the last one. mutex_
 * guards the registry, the cache, the lookup history and the byte total, which must change
 * together.
 */
#include <sys/stat.h>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <fstream>
#include <iterator>
#include <sstream>

#include "ravix/sm_store/sm_partition.h"
#include "ravix/sm_store/stored_key_file_name.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"

namespace srgs {

namespace {

using ravix::util::logMessage;

constexpr uint64_t kDiskBytesPerKilobyte = 1024;
constexpr uint64_t kBlockBytes = 512;
constexpr uint64_t kPerMille = 1000;
// These words are part of the file format: writeRecord puts them in the file and readRecord
// compares against them, so changing one makes files already written unreadable or misread.
const std::string kEmptyModel = "empty_model";
const std::string kNonEmptyModel = "non_empty_model";
const std::string kEmptyVersion = "empty_version";

std::string quotedDiskText(const std::string& text) { return "\"" + text + "\""; }

// A limit of -1 means unlimited; any other negative limit acts as 0. With a limit of 100 and 70
// used, 30 more bytes fit and 31 do not.
bool fitsOnDisk(int64_t limit, uint64_t used, uint64_t size) {
  if (limit == -1) return true;
  const uint64_t cap = limit < 0 ? 0 : static_cast<uint64_t>(limit);
  // Compares against the remaining room instead of adding used and size, since that sum could
  // overflow.
  return size <= (used >= cap ? 0 : cap - used);
}

std::string readLine(std::istream& in, const std::string& source) {
  std::string line;
  if (!std::getline(in, line)) throw std::runtime_error("Truncated stored supplemental FST " + source);
  return line;
}

uint64_t readNumber(std::istream& in, const std::string& source) {
  const std::string line = readLine(in, source);
  size_t used = 0;
  // stoull would accept a minus sign and wrap the value, so such a line skips parsing, leaves used
  // at 0 and fails the length check below. That check also rejects trailing text: in "12a" only 2
  // of 3 characters are used.
  const unsigned long long value = line.empty() || line[0] == '-' ? 0 : std::stoull(line, &used);
  if (line.empty() || used != line.size()) throw std::runtime_error("Bad number in stored supplemental FST " + source);
  return value;
}

}  // namespace

boost::optional<uint64_t> allocatedFileSize(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    logMessage(ravix::util::LOG_WARN, "Unable to determine file size of " + path);
    return boost::none;
  }
  // st_blocks counts 512-byte units whatever the file system's own block size, so this is the
  // space occupied, not the file's length. 16 units give 8192 bytes.
  return static_cast<uint64_t>(status.st_blocks) * kBlockBytes;
}

// Order matters, since readRecord takes the parts in the same sequence: marker line, FST image if
// any, version, auxValue, sizeBytes, then the symbols as text. The symbols come last because only
// the end of the file shows whether they are present.
void DiskSmPartition::writeRecord(std::ostream& out, const ravix::SupplementalFstAndVersionTpl& record) {
  if (!record.model) {
    out << kEmptyModel << "\n";
  } else {
    // With its newline this marker is 16 bytes long, so the FST starts at offset 16 here but at 0
    // in the stream readRecord parses. OpenFst pads aligned data by stream position, and a marker
    // of another length could make the two disagree.
    out << kNonEmptyModel << "\n";
    fst::FstWriteOptions options("<unspecifed>");
    options.align = FLAGS_fst_align;
    record.model->Write(out, options);
  }
  // An empty version is stored as a placeholder word and turned back on reading, so a version
  // spelled exactly like the placeholder would come back empty.
  out << (record.version.empty() ? kEmptyVersion : record.version) << "\n";
  out << record.auxValue << "\n" << record.sizeBytes << "\n";
  if (record.symbols) record.symbols->WriteText(out, fst::SymbolTableTextOptions(true));
}

ravix::SupplementalFstAndVersionTpl DiskSmPartition::readRecord(std::istream& file, const std::string& source) {
  ravix::SupplementalFstAndVersionTpl record;
  const std::string marker = readLine(file, source);
  const std::string rest((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::istringstream in(rest);
  if (marker == kNonEmptyModel) {
    // The raw bytes are checked before the parser sees them. Failing that check leaves the model
    // null, which throws on the next line.
    if (ravix::plausibleStdFstBytes(rest.data(), rest.size())) record.model.reset(ravix::readCheckedStdFst(in, source));
    if (!record.model) throw std::runtime_error("Cannot read the FST of " + source);
  } else if (marker != kEmptyModel) {
    throw std::runtime_error("Not a stored supplemental FST: " + source);
  }
  record.version = readLine(in, source);
  if (record.version == kEmptyVersion) record.version.clear();
  record.auxValue = readNumber(in, source);
  record.sizeBytes = readNumber(in, source);
  // Nothing after the two numbers means the record was written without symbols, which is valid.
  if (in.peek() == std::char_traits<char>::eof()) return record;
  record.symbols.reset(fst::SymbolTable::ReadText(in, source, fst::SymbolTableTextOptions(true)));
  if (!record.symbols) throw std::runtime_error("Cannot read the symbols of " + source);
  return record;
}

DiskSmPartition::DiskSmPartition(boost::shared_ptr<SmLoader> loader, std::string partitionId, std::string directory,
                                 uint64_t cacheCapacity, uint64_t maxItemSize, int64_t diskLimitBytes)
    : mLoader(std::move(loader)),
      partitionId_(std::move(partitionId)),
      directory_(std::move(directory)),
      cache_(cacheCapacity, maxItemSize),
      lookups_(kLookupHistory),
      prons_(boost::make_shared<PronsDict>()),
      diskLimitBytes_(diskLimitBytes) {
  RAVIX_ASSERT(mLoader);
  if (partitionId_.empty()) RAVIX_THROW_AT("Sm store partition Id cannot be empty.");
  boost::system::error_code error;
  // A directory that already exists is not an error. Files found in it are not registered, so they
  // are not served until a model stores their keys.
  boost::filesystem::create_directories(directory_, error);
  if (error) {
    const std::string message =
        "Supplemental Store creation failed. Reason: " + error.message() + " for storing supplemental models.";
    logMessage(ravix::util::LOG_ERROR, message);
    throw std::runtime_error(message);
  }
}

std::string DiskSmPartition::pathOf(const std::string& fileName) const { return directory_ + "/" + fileName; }

void DiskSmPartition::storeSupplementalModel(const std::string& smId, const std::vector<unsigned char>& blob,
                                             const std::string& version) {
  // Loading happens before the lock is taken, so a slow load does not hold up lookups.
  const LoadedSupplementalModel loaded = mLoader->load(smId, blob, version);
  std::lock_guard<std::mutex> lock(mutex_);
  // Checked before anything is written or registered, so a full partition throws with its contents
  // unchanged.
  if (!fitsOnDisk(diskLimitBytes_, bytesUsed_, loaded.totalBytes)) {
    throw SupplementalPartitionFullException("SmStore's disk partition has exceeded the max disk limit of " +
                                             std::to_string(diskLimitBytes_) + " bytes.");
  }
  for (const auto& word : loaded.prons) prons_->addPronunciations(word.first, word.second);
  auto& fileNames = files_.keysByModel[smId];
  for (const auto& record : loaded.fsts) {
    const std::string fileName = encodeStoredKeyFileName(record.first);
    const std::string path = pathOf(fileName);
    if (boost::filesystem::exists(path)) {
      const auto previous = allocatedFileSize(path);
      // The old size must come off before the file is truncated, as it can't be measured
      // afterwards. The min keeps the unsigned total from wrapping below zero.
      bytesUsed_ -= std::min(bytesUsed_, previous.value_or(0));
    }
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      if (!out) throw std::runtime_error("Failed to write " + path + " when storing supplemental model");
      writeRecord(out, record.second);
      // Closed explicitly so that a failure while flushing, such as a full disk, shows up in the
      // stream state; the destructor would swallow it.
      out.close();
      if (!out) throw std::runtime_error("Failed to write " + path + " when storing supplemental model");
    }
    cache_.put(fileName, record.second, record.second.sizeBytes);
    if (!boost::filesystem::exists(path)) throw std::runtime_error("Failed to open " + path);
    bytesUsed_ += allocatedFileSize(path).value_or(0);
    // A model adds itself as a holder only the first time it stores a key. Storing the same model
    // again replaces the value, so one delete still balances it. The value 0 is a filler, since
    // the content is in the file.
    if (fileNames.insert(fileName).second) {
      files_.values.add(fileName, 0);
    } else {
      files_.values.replace(fileName, 0);
    }
  }
  auto& dfmKeys = dfms_.keysByModel[smId];
  for (const auto& dfm : loaded.dfms) {
    if (dfmKeys.insert(dfm.first).second) {
      dfms_.values.add(dfm.first, dfm.second);
    } else {
      dfms_.values.replace(dfm.first, dfm.second);
    }
  }
  tensors_.add(smId, loaded.tensors);
}

void DiskSmPartition::deleteSupplementalModel(const std::string& smId) {
  logMessage(ravix::util::LOG_DEBUG, "Delete supplemental model with smId=" + quotedDiskText(smId));
  std::lock_guard<std::mutex> lock(mutex_);
  const auto fileNames = files_.keysByModel.find(smId);
  if (fileNames != files_.keysByModel.end()) {
    for (const auto& fileName : fileNames->second) {
      // A count of 1 means this model is the last holder. If two models share a key, deleting the
      // first keeps the file and deleting the second removes it.
      if (files_.values.count(fileName) == 1) {
        const std::string path = pathOf(fileName);
        // Measured while the file still exists, so this has to precede the removal.
        bytesUsed_ -= std::min(bytesUsed_, allocatedFileSize(path).value_or(0));
        cache_.remove(fileName);
        try {
          boost::filesystem::remove(path);
        } catch (const std::exception& e) {
          // A failed removal is only logged, and the loop goes on to release the remaining keys.
          logMessage(ravix::util::LOG_ERROR, "Failed to delete " + path + " due to " + e.what());
        }
      }
      files_.values.release(fileName);
    }
    files_.keysByModel.erase(fileNames);
  }
  const auto dfmKeys = dfms_.keysByModel.find(smId);
  if (dfmKeys != dfms_.keysByModel.end()) {
    for (const auto& key : dfmKeys->second) dfms_.values.release(key);
    dfms_.keysByModel.erase(dfmKeys);
  }
  tensors_.release(smId);
}

boost::optional<ravix::SupplementalFstAndVersionTpl> DiskSmPartition::getSupplementalFst(const std::string& key) {
  const std::string fileName = encodeStoredKeyFileName(key);
  std::lock_guard<std::mutex> lock(mutex_);
  // An unregistered key returns before the lookup history is touched, so it does not count as a
  // cache miss.
  if (files_.values.count(fileName) == 0) return boost::none;
  if (const auto* cached = cache_.get(fileName)) {
    lookups_.push_back(1);
    // Copies the record while the lock is held; the cached pointer must not outlive it, because a
    // later put may evict the entry.
    return *cached;
  }
  lookups_.push_back(0);
  const std::string path = pathOf(fileName);
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    logMessage(ravix::util::LOG_ERROR, "Failed to open " + path);
    return boost::none;
  }
  try {
    ravix::SupplementalFstAndVersionTpl record = readRecord(in, path);
    cache_.put(fileName, record, record.sizeBytes);
    return record;
  } catch (const std::exception& e) {
    logMessage(ravix::util::LOG_ERROR, "Failed to read " + path + ": " + e.what());
    // A record that cannot be read is not cached, so the next request for the key tries the file
    // again.
    return boost::none;
  }
}

std::vector<Pronunciation> DiskSmPartition::getPronunciations(const std::string& word) {
  std::vector<Pronunciation> prons;
  prons_->getPronunciations(word, prons);
  return prons;
}

SmDfm DiskSmPartition::getDfm(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto* dfm = dfms_.values.find(key);
  return dfm ? *dfm : nullptr;
}

SmTensor DiskSmPartition::getSupplementalTensor(const std::string& key) { return tensors_.get(key); }

SmMetrics DiskSmPartition::getMetrics() {
  std::lock_guard<std::mutex> lock(mutex_);
  uint64_t misses = 0;
  for (uint8_t outcome : lookups_) misses += outcome == 0 ? 1 : 0;
  // Misses per thousand recorded lookups, rounded down: 3 misses in 8 lookups give 375. With no
  // lookups yet it is 0, which avoids dividing by zero.
  const uint64_t missRate = lookups_.empty() ? 0 : misses * kPerMille / lookups_.size();
  return {boost::make_shared<SmMetric>("stored_subfsts_size_KB", "kilobytes", bytesUsed_ / kDiskBytesPerKilobyte),
          boost::make_shared<SmMetric>("disk_partition_cache_utilization_KB", "kilobytes",
                                       cache_.size() / kDiskBytesPerKilobyte),
          boost::make_shared<SmMetric>("disk_partition_cache_miss_rate", "count", missRate),
          boost::make_shared<SmMetric>("stored_tensor_size_count", "count", tensors_.distinctCount())};
}

uint64_t DiskSmPartition::bytesUsed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bytesUsed_;
}

}  // namespace srgs
