/*
 * Builds the partitions of the store from its configuration, either held in memory or backed by a
 * folder on disk. For the disk type, construction moves the folder left by an earlier run aside
 * and makes an empty one, then a detached thread deletes the old content slowly in the background.
 * Each partition gets its own loader and, on disk, a subfolder named by its id. An unsupported
 * type is refused when a partition is requested, not at construction.
 */
#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <thread>

#include "ravix/sm_store/sm_partition.h"
#include "ravix/util/logging.h"

namespace srgs {

namespace fs = boost::filesystem;

namespace {

using ravix::util::logMessage;

const std::string kLiveFolder = "sm_store";
const std::string kOldFolder = "to_be_deleted_sm_store";
const std::string kInMemory = "IN_MEMORY";
const std::string kDiskRead = "DISK_READ";
constexpr int64_t kBytesPerKilobyte = 1024;

[[noreturn]] void creationFailed(const std::string& reason, const std::string& purpose) {
  const std::string message = "Supplemental Store creation failed. Reason: " + reason + " for " + purpose + ".";
  logMessage(ravix::util::LOG_ERROR, message);
  throw std::runtime_error(message);
}

void createFolder(const fs::path& path, const std::string& purpose) {
  boost::system::error_code error;
  fs::create_directories(path, error);
  if (error) creationFailed(error.message(), purpose);
}

// Kilobytes to bytes; -1 stays unlimited, larger values saturate.
int64_t limitBytes(int64_t kilobytes) {
  // -1 is tested first, as a later line would turn it into 0. The upper bound is compared before
  // multiplying, because signed overflow is undefined: 2 becomes 2048, while 9007199254740992
  // would reach 2^63 and saturates instead.
  if (kilobytes == -1) return -1;
  if (kilobytes > std::numeric_limits<int64_t>::max() / kBytesPerKilobyte) return std::numeric_limits<int64_t>::max();
  if (kilobytes < 0) return 0;
  return kilobytes * kBytesPerKilobyte;
}

void pause(uint64_t msec) {
  std::mutex mutex;
  std::condition_variable wake;
  std::unique_lock<std::mutex> lock(mutex);
  // The predicate stays false, so a spurious wakeup does not cut the wait short.
  wake.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::milliseconds(msec), [] { return false; });
}

void deleteWalk(const fs::path& root, const fs::path& directory, uint64_t pauseMsec) {
  for (fs::directory_iterator it(directory), end; it != end; ++it) {
    // symlink_status does not follow links, so a link to a folder is removed as an entry and its
    // target left alone.
    if (fs::is_directory(it->symlink_status())) {
      deleteWalk(root, it->path(), pauseMsec);
      // The nested call finishes the rest of the tree itself by climbing back through parent_path,
      // so this iterator must not go on. For old/a/f the walk enters a, removes f, then a, and
      // restarts at old.
      return;
    }
    fs::remove(it->path());
    pause(pauseMsec);
  }
  if (fs::equivalent(directory, root)) {
    fs::remove(directory);
    logMessage(ravix::util::LOG_INFO, "Sm store has finished deleting the old sm store");
    return;
  }
  fs::remove(directory);
  deleteWalk(root, directory.parent_path(), pauseMsec);
}

}  // namespace

void deleteOldSmStore(const std::string& root, const std::string& directory, uint64_t pauseMsec, uint64_t delaySec) {
  // This runs on a detached thread, where an escaping exception would end the process. A failure
  // is logged and the remaining entries stay on disk.
  try {
    if (delaySec != 0) {
      logMessage(ravix::util::LOG_INFO,
                 "Sm store has deferred the deletion of old sm store by " + std::to_string(delaySec) + " seconds.");
      std::this_thread::sleep_for(std::chrono::seconds(delaySec));
      logMessage(ravix::util::LOG_INFO, "Sm store is starting to delete the old sm store while sleeping for " +
                                            std::to_string(pauseMsec) + " milliseconds between each file delete.");
    }
    deleteWalk(root, directory, pauseMsec);
  } catch (const std::exception& e) {
    logMessage(ravix::util::LOG_ERROR, std::string("Old sm store deletion has been interrupted due to ") + e.what());
  } catch (...) {
    logMessage(ravix::util::LOG_ERROR, "Old sm store deletion has been interrupted due to unknown reason.");
  }
}

ConfigPartitionFactory::ConfigPartitionFactory(boost::shared_ptr<const SmStoreConfig> config)
    : config_(std::move(config)) {
  if (!config_) throw std::invalid_argument("Sm store configuration can not be null");
  if (config_->type != kDiskRead) return;
  const fs::path live = fs::path(config_->diskPath) / kLiveFolder;
  const fs::path old = fs::path(config_->diskPath) / kOldFolder;
  if (fs::exists(live)) {
    createFolder(old, "deleting old supplemental models");
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    // Renaming within diskPath avoids waiting for the deletion. It must come before the live
    // folder is created again, so that the new store starts empty.
    fs::rename(live, old / std::to_string(seconds));
  }
  createFolder(live, "storing supplemental models");
  // Started even if nothing was moved, so that remains of an interrupted deletion are picked up.
  // std::thread copies its arguments, so the thread does not depend on this object.
  std::thread(deleteOldSmStore, old.string(), old.string(), config_->deleteSleepMsec, config_->deleteDelaySec)
      .detach();
}

boost::shared_ptr<SmPartition> ConfigPartitionFactory::createPartition(
    const boost::shared_ptr<const ravix::ReconciliationModel>& reconciliationModel, const std::string& id) {
  if (config_->type != kInMemory && config_->type != kDiskRead) {
    throw std::invalid_argument("Store Configuration Type should be either IN_MEMORY or DISK_READ");
  }
  auto loader = boost::make_shared<SmLoader>(reconciliationModel);
  if (config_->type == kInMemory) return boost::make_shared<MemorySmPartition>(loader, limitBytes(config_->memLimit));
  int64_t cache = limitBytes(config_->memLimit);
  // The cache size is passed unsigned, so the unlimited marker first becomes the largest signed
  // value; the disk limit stays signed and keeps -1.
  if (cache == -1) cache = std::numeric_limits<int64_t>::max();
  const std::string directory = (fs::path(config_->diskPath) / kLiveFolder / id).string();
  return boost::make_shared<DiskSmPartition>(loader, id, directory, static_cast<uint64_t>(cache),
                                             static_cast<uint64_t>(cache), limitBytes(config_->diskLimit));
}

}  // namespace srgs
