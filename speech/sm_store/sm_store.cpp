/*
 * Fronts the supplemental model store: callers create partitions, store models into them and read
 * through sessions, naming both by generated ids. A session is bound to one partition when it is
 * opened; a fetch finds the session, asks its partition and records the time taken. Partitions and
 * sessions sit in separate maps with separate locks, held just for the lookup or change, so slow
 * loading and fetching run outside them. The configuration reader picks the kind of partition and
 * its limits, falling back to unlimited memory when no path is given.
 */
#include "ravix/sm_store/sm_store.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>

#include "ravix/system/json_files.h"
#include "ravix/util/clocks.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"

namespace srgs {

namespace {

using ravix::util::logMessage;

constexpr uint64_t kUsecPerMsec = 1000;
const std::string kInMemoryMode = "IN_MEMORY";
const std::string kDiskReadMode = "DISK_READ";
const std::string kUnlimited = "unlimited";

std::string msecSince(ravix::util::Stopwatch& watch) { return std::to_string(watch.elapsedMsec()); }

// "unlimited" is -1; anything else a signed number in any base (empty: 0).
int64_t parseLimit(const std::string& text) {
  if (text == kUnlimited) return -1;
  if (text.empty()) return 0;
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so it is reset first. Base 0
  // goes by the prefix: 0x10 is 16 and 010 is 8. Trailing text, as in 10KB, is refused. A plain -1
  // means the same as "unlimited"; the factory later takes the value as kilobytes.
  errno = 0;
  const long long value = std::strtoll(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0') throw std::invalid_argument("Invalid store limit: " + text);
  return value;
}

template <typename Result, typename Fetch>
Result timedFetch(SmSession::Recorder& recorder, Fetch fetch) {
  ravix::util::Stopwatch watch(true);
  Result result = fetch();
  // A fetch that finds nothing is recorded like one that succeeds, while one that throws never
  // gets here and is not counted.
  recorder.record(watch.elapsedUsec());
  return result;
}

}  // namespace

SmSession::SmSession(std::string id, boost::shared_ptr<SmPartition> partition)
    : id_(std::move(id)), partition_(std::move(partition)) {
  // Checked once here, so the fetches can use the partition without testing it.
  if (!partition_) RAVIX_THROW_AT("Partition can not be null");
}

void SmSession::Recorder::record(uint64_t usec) {
  std::lock_guard<std::mutex> lock(mutex_);
  durations_.push_back(usec);
}

void SmSession::Recorder::appendMetrics(SmMetrics& out, const std::string& prefix) const {
  // The same session may be fetching on other threads while its metrics are read, so the list is
  // locked for the whole pass.
  std::lock_guard<std::mutex> lock(mutex_);
  uint64_t total = 0;
  uint64_t maximum = 0;
  for (uint64_t usec : durations_) {
    total += usec;
    maximum = std::max(maximum, usec);
  }
  out.push_back(boost::make_shared<SmMetric>(prefix + "_fetch_count", "count", durations_.size()));
  // Durations are summed in microseconds and divided at the end, so rounding down happens once:
  // three fetches of 700 usec give a total of 2 msec and a maximum of 0.
  out.push_back(boost::make_shared<SmMetric>(prefix + "_total_fetch_time_msec", "milliseconds", total / kUsecPerMsec));
  out.push_back(boost::make_shared<SmMetric>(prefix + "_max_fetch_time_msec", "milliseconds", maximum / kUsecPerMsec));
}

SmStoreBase::~SmStoreBase() = default;

// Both limits are -1, so the default store is unlimited. Delegating to the other constructor also
// brings its null check and the id generator.
SmStore::SmStore()
    : SmStore(boost::make_shared<ConfigPartitionFactory>(
          boost::make_shared<const SmStoreConfig>(kInMemoryMode, "", -1, -1))) {}

SmStore::SmStore(boost::shared_ptr<PartitionFactory> factory)
    : factory_(std::move(factory)), engine_(static_cast<uint32_t>(std::time(nullptr))), uuids_(&engine_) {
  validateCtor();
}

void SmStore::validateCtor() const {
  if (!factory_) RAVIX_THROW_AT("Factory can not be null");
}

std::string SmStore::getId() {
  // Partition and session ids come from one generator whose state changes with each draw, hence a
  // lock of its own.
  std::lock_guard<std::mutex> lock(idMutex_);
  return boost::uuids::to_string(uuids_());
}

std::string SmStore::createPartition(const boost::shared_ptr<const ravix::ReconciliationModel>& model) {
  ravix::util::Stopwatch watch(true);
  const std::string id = getId();
  // Built before the lock is taken, so other partitions stay reachable in the meantime, and this
  // one can be found only once it is complete.
  auto partition = factory_->createPartition(model, id);
  {
    std::lock_guard<std::mutex> lock(partitionMutex_);
    if (partitions_.count(id)) RAVIX_THROW_AT("UUID collision when creating a new partition with value " + id);
    partitions_.emplace(id, partition);
  }
  logMessage(ravix::util::LOG_INFO, "Created supplemental model partition '" + id + "' in " + msecSince(watch) + " msec");
  return id;
}

void SmStore::deletePartition(const std::string& partitionId) {
  ravix::util::Stopwatch watch(true);
  {
    std::lock_guard<std::mutex> lock(partitionMutex_);
    // This drops the store's own reference. Open sessions hold theirs, so they go on reading the
    // partition until they are closed, while opening a session or storing under this id now fails.
    if (partitions_.erase(partitionId) == 0) throw std::invalid_argument("Partition does not exist: " + partitionId);
  }
  logMessage(ravix::util::LOG_INFO,
             "Deleted supplemental model partition '" + partitionId + "' in " + msecSince(watch) + " msec");
}

std::string SmStore::openSession(const std::string& partitionId, uint64_t /*unused*/) {
  const std::string id = getId();
  // getPartition releases its lock before the session lock is taken, so the two are not held
  // together here. An unknown partition throws before a session is made.
  auto session = boost::make_shared<SmSession>(id, getPartition(partitionId));
  std::lock_guard<std::mutex> lock(sessionMutex_);
  if (sessions_.count(id)) RAVIX_THROW_AT("UUID collision when creating a new session with value " + id);
  sessions_.emplace(id, session);
  return id;
}

void SmStore::closeSession(const std::string& sessionId) {
  std::lock_guard<std::mutex> lock(sessionMutex_);
  // A fetch already under way has its own pointer to the session and can still finish.
  if (sessions_.erase(sessionId) == 0) throw std::invalid_argument("Session does not exist: " + sessionId);
}

void SmStore::storeSupplementalModel(const std::string& partitionId, const std::string& smId,
                                     const std::vector<unsigned char>& blob, const std::string& version) {
  ravix::util::Stopwatch watch(true);
  // The returned pointer keeps the partition alive for the whole call, even if it is deleted
  // meanwhile. A model that is refused or fails to load throws past the log line, so the message
  // is written on success only.
  getPartition(partitionId)->storeSupplementalModel(smId, blob, version);
  logMessage(ravix::util::LOG_INFO, "Stored supplemental model into partition '" + partitionId + "' with ID '" + smId +
                                        "' and version '" + version + "' in " + msecSince(watch) + " msec");
}

void SmStore::deleteSupplementalModel(const std::string& partitionId, const std::string& smId) {
  ravix::util::Stopwatch watch(true);
  getPartition(partitionId)->deleteSupplementalModel(smId);
  logMessage(ravix::util::LOG_INFO, "Deleted supplemental model from partition '" + partitionId + "' with ID '" +
                                        smId + "' in " + msecSince(watch) + " msec");
}

boost::optional<ravix::SupplementalFstAndVersionTpl> SmStore::getSupplementalFst(const std::string& sessionId,
                                                                                const std::string& key) {
  const auto session = getSession(sessionId);
  return timedFetch<boost::optional<ravix::SupplementalFstAndVersionTpl>>(
      session->subFsts, [&]() { return session->partition()->getSupplementalFst(key); });
}

std::vector<Pronunciation> SmStore::getPronunciations(const std::string& sessionId, const std::string& word) {
  const auto session = getSession(sessionId);
  return timedFetch<std::vector<Pronunciation>>(session->prons,
                                                [&]() { return session->partition()->getPronunciations(word); });
}

SmDfm SmStore::getDfm(const std::string& sessionId, const std::string& key) {
  const auto session = getSession(sessionId);
  return timedFetch<SmDfm>(session->dfms, [&]() { return session->partition()->getDfm(key); });
}

SmTensor SmStore::getSupplementalTensor(const std::string& sessionId, const std::string& key) {
  const auto session = getSession(sessionId);
  return timedFetch<SmTensor>(session->tensors, [&]() { return session->partition()->getSupplementalTensor(key); });
}

SmMetrics SmStore::getSessionMetrics(const std::string& sessionId) {
  const auto session = getSession(sessionId);
  SmMetrics metrics;
  session->subFsts.appendMetrics(metrics, "stored_subfst");
  session->prons.appendMetrics(metrics, "stored_pron");
  session->dfms.appendMetrics(metrics, "stored_dfm");
  session->tensors.appendMetrics(metrics, "stored_tensor");
  // These figures describe the whole partition, which other sessions may share, whereas the ones
  // above belong to this session.
  const SmMetrics own = session->partition()->getMetrics();
  metrics.insert(metrics.end(), own.begin(), own.end());
  return metrics;
}

boost::shared_ptr<SmSession> SmStore::getSession(const std::string& id) const {
  std::lock_guard<std::mutex> lock(sessionMutex_);
  const auto found = sessions_.find(id);
  if (found == sessions_.end()) throw std::invalid_argument("Session does not exist: " + id);
  // The shared pointer is copied under the lock, so a concurrent close cannot destroy the session
  // while the caller uses it.
  return found->second;
}

boost::shared_ptr<SmPartition> SmStore::getPartition(const std::string& id) const {
  std::lock_guard<std::mutex> lock(partitionMutex_);
  const auto found = partitions_.find(id);
  if (found == partitions_.end()) throw std::invalid_argument("Partition does not exist: " + id);
  return found->second;
}

SmStoreConfig readSmStoreConfig(const std::string& path) {
  if (path.empty()) return SmStoreConfig(kInMemoryMode, "", -1, -1);
  std::ifstream in(path);
  // A path that was given but cannot be opened is an error and does not fall back to the defaults,
  // so a mistyped path does not go unnoticed.
  if (!in) throw std::invalid_argument("No store config file is found in the path: " + path);
  return parseSmStoreConfig(in, path);
}

SmStoreConfig parseSmStoreConfig(std::istream& in, const std::string& path) {
  std::string type = kInMemoryMode;
  std::string diskPath;
  const auto json = ravix::readJson(in);
  ravix::ConfigParseException errors;
  // Without an object there is nothing more to read, so this error is thrown at once; the ones
  // below are collected and thrown together.
  if (!json || !json->isObject()) {
    errors.addError({{}, "type", "JSON key was not found."});
    throw errors;
  }
  if (!json->hasMember("type")) errors.addError({{}, "type", "JSON key was not found."});
  std::string memText;
  std::string diskText;
  ravix::getOptionalJsonString(json, "type", type, errors);
  ravix::getOptionalJsonString(json, "diskPath", diskPath, errors);
  ravix::getOptionalJsonString(json, "diskLimit", diskText, errors);
  ravix::getOptionalJsonString(json, "memLimit", memText, errors);
  // A malformed limit throws std::invalid_argument here, ahead of the errors collected so far.
  const int64_t memLimit = parseLimit(memText);
  const int64_t diskLimit = parseLimit(diskText);
  // If "type" is missing, the variable still holds the IN_MEMORY default and passes this check;
  // the missing key is then reported with the collected errors.
  if (type != kInMemoryMode && type != kDiskReadMode) {
    throw std::invalid_argument("Store Configuration Type should be either IN_MEMORY or DISK_READ");
  }
  if (type == kDiskReadMode && diskPath.empty()) {
    throw std::invalid_argument("Disk Path should be set in the config file: " + path);
  }
  if (!errors.errors().empty()) throw errors;
  return SmStoreConfig(type, diskPath, memLimit, diskLimit);
}

boost::shared_ptr<SmStoreBase> CreateDefaultSmStoreBase() { return boost::make_shared<SmStore>(); }

boost::shared_ptr<SmStoreBase> CreateSmStoreBaseFromConfigFile(const std::string& path) {
  auto config = boost::make_shared<const SmStoreConfig>(readSmStoreConfig(path));
  return boost::make_shared<SmStore>(boost::make_shared<ConfigPartitionFactory>(config));
}

}  // namespace srgs
