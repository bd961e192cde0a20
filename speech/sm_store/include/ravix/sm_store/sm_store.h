// The supplemental-model store exported to clients: partitions (one per
// base model set) hold the models, sessions read them and time the reads.
#pragma once

#include <boost/optional.hpp>
#include <boost/random/mersenne_twister.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/uuid/random_generator.hpp>
#include <cstdint>
#include <istream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ravix/sm_store/sm_partition.h"
#include "ravix_export.h"

namespace srgs {

// Ties one reader to one partition and collects the timings of its four kinds of fetch. It shares
// ownership, so the partition object lives at least as long as the session, even after the store
// has dropped it.
class RAVIX_API SmSession {
 public:
  // Fails "Partition can not be null" for a null partition.
  SmSession(std::string id, boost::shared_ptr<SmPartition> partition);

  // Durations of one kind of fetch, in microseconds.
  class RAVIX_API Recorder {
   public:
    // Takes microseconds, while the report is in milliseconds: fetches of 3000 and 1000 give a
    // count of 2, a total of 4 and a maximum of 3.
    void record(uint64_t usec);
    // Count, total and maximum (the last two in milliseconds).
    void appendMetrics(SmMetrics& out, const std::string& prefix) const;

   private:
    // Mutable so that the const appendMetrics can lock it. A mutex cannot be copied, so neither
    // can a recorder or a session, which is why sessions are handed around by shared pointer.
    mutable std::mutex mutex_;
    // Kept in microseconds so that short fetches still add up: three of 400 make 1200, over 1 ms,
    // whereas each cut to whole milliseconds first would count as 0.
    std::vector<uint64_t> durations_;
  };

  const std::string& id() const { return id_; }
  const boost::shared_ptr<SmPartition>& partition() const { return partition_; }
  Recorder subFsts;
  Recorder prons;
  Recorder dfms;
  Recorder tensors;

 private:
  std::string id_;
  boost::shared_ptr<SmPartition> partition_;
};

// Writing goes by partition id and reading by session id: create a partition, store models in it,
// open a session on it, then fetch through the session. Both ids are plain strings, so the
// compiler does not notice when they are swapped.
class RAVIX_API SmStoreBase {
 public:
  virtual ~SmStoreBase();
  virtual std::string createPartition(const boost::shared_ptr<const ravix::ReconciliationModel>& model) = 0;
  virtual void deletePartition(const std::string& partitionId) = 0;
  virtual std::string openSession(const std::string& partitionId, uint64_t unused) = 0;
  virtual void closeSession(const std::string& sessionId) = 0;
  virtual void storeSupplementalModel(const std::string& partitionId, const std::string& smId,
                                      const std::vector<unsigned char>& blob, const std::string& version) = 0;
  virtual void deleteSupplementalModel(const std::string& partitionId, const std::string& smId) = 0;
  virtual boost::optional<ravix::SupplementalFstAndVersionTpl> getSupplementalFst(const std::string& sessionId,
                                                                                 const std::string& key) = 0;
  virtual std::vector<Pronunciation> getPronunciations(const std::string& sessionId, const std::string& word) = 0;
  virtual SmDfm getDfm(const std::string& sessionId, const std::string& key) = 0;
  virtual SmTensor getSupplementalTensor(const std::string& sessionId, const std::string& key) = 0;
  virtual SmMetrics getSessionMetrics(const std::string& sessionId) = 0;
};

class RAVIX_API SmStore : public SmStoreBase {
 public:
  // An unlimited memory store.
  SmStore();
  explicit SmStore(boost::shared_ptr<PartitionFactory> factory);

  std::string createPartition(const boost::shared_ptr<const ravix::ReconciliationModel>& model) override;
  void deletePartition(const std::string& partitionId) override;
  std::string openSession(const std::string& partitionId, uint64_t unused) override;
  void closeSession(const std::string& sessionId) override;
  void storeSupplementalModel(const std::string& partitionId, const std::string& smId,
                              const std::vector<unsigned char>& blob, const std::string& version) override;
  void deleteSupplementalModel(const std::string& partitionId, const std::string& smId) override;
  boost::optional<ravix::SupplementalFstAndVersionTpl> getSupplementalFst(const std::string& sessionId,
                                                                         const std::string& key) override;
  std::vector<Pronunciation> getPronunciations(const std::string& sessionId, const std::string& word) override;
  SmDfm getDfm(const std::string& sessionId, const std::string& key) override;
  SmTensor getSupplementalTensor(const std::string& sessionId, const std::string& key) override;
  SmMetrics getSessionMetrics(const std::string& sessionId) override;

  // Hands out shared ownership, so the caller can go on using the session after another thread has
  // closed it.
  boost::shared_ptr<SmSession> getSession(const std::string& id) const;
  boost::shared_ptr<SmPartition> getPartition(const std::string& id) const;
  // Not const, since drawing an id advances the random engine. The engine is not thread-safe,
  // hence a mutex of its own for ids.
  std::string getId();

 private:
  void validateCtor() const;
  boost::shared_ptr<PartitionFactory> factory_;
  // Keep this above uuids_: members are built in declaration order and destroyed in reverse, and a
  // Boost generator made over an outside engine holds only a pointer to it.
  boost::random::mt19937 engine_;
  boost::uuids::basic_random_generator<boost::random::mt19937> uuids_;
  std::map<std::string, boost::shared_ptr<SmPartition>> partitions_;
  std::map<std::string, boost::shared_ptr<SmSession>> sessions_;
  std::mutex idMutex_;
  // Mutable, like the session mutex, so that the const lookups getPartition and getSession can
  // lock.
  mutable std::mutex partitionMutex_;
  mutable std::mutex sessionMutex_;
};

// Returns the interface only; getSession, getPartition and getId belong to SmStore and cannot be
// reached through it without a cast.
RAVIX_API boost::shared_ptr<SmStoreBase> CreateDefaultSmStoreBase();
// An empty path gives the default store.
RAVIX_API boost::shared_ptr<SmStoreBase> CreateSmStoreBaseFromConfigFile(const std::string& path);
// The configuration a file describes (used by the function above).
RAVIX_API SmStoreConfig readSmStoreConfig(const std::string& path);
// The same for the file's contents; `path` names it in messages.
RAVIX_API SmStoreConfig parseSmStoreConfig(std::istream& in, const std::string& path);

}  // namespace srgs
