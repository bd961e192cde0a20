// Sits between the result outputs of the subunits decoding the same audio
// and their downstream observers. It holds every subunit's result until all
// subunits have delivered the same result (a datawave), reports the best
// subunit, narrows each subunit's lattice beam by how far its best cost
// lies above the best subunit's, and then lets the results go on. Previews
// pass straight through.
//
// Called from the subunits' worker threads: a thread serving several
// subunits passes the barrier once per datawave, with its last subunit's
// result, and then outputs all its subunits' results in order.
#pragma once

#include <boost/shared_ptr.hpp>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "ravix/feproc_framework/multi_threaded_observer.h"
#include "ravix/results/large_vocab_result_payload.h"
#include "ravix_export.h"

namespace ravix {

class RecognitionContext;

class RAVIX_API MultiTrellisBeamAdjuster : public MultiThreadedObserver<LargeVocabResultPayloadPtr> {
 public:
  using ObserverPtr = boost::shared_ptr<ProcessorObserver<LargeVocabResultPayloadPtr>>;

  // One downstream observer per subunit (index = subunit). Without a
  // timeout the barrier waits without limit; with one, a datawave still
  // incomplete at the deadline throws std::runtime_error on the waiting
  // thread.
  MultiTrellisBeamAdjuster(std::shared_ptr<RecognitionContext> context, std::vector<ObserverPtr> observers,
                           bool waitWithTimeout = false, int64_t timeoutMsec = 0);
  ~MultiTrellisBeamAdjuster() override;

  void receive(int subunit, LargeVocabResultPayloadPtr payload) override;
  void receiveEvent(int subunit, boost::any event) override;
  void receiveSessionEnd(int subunit) override;

 protected:
  void setupHook(int subunit) override;
  void shutdownHook(int subunit) override;

 private:
  struct Best {
    float cost;
    float secondCost;
    int subunit;
  };
  static const Best kNoBest;
  struct Entry {
    LargeVocabResultPayloadPtr payload;
    float cost;
    float secondCost;
    float costOffset;
  };
  struct Datawave {
    std::map<int, Entry> entries;
    size_t inserted = 0;
    size_t released = 0;
  };

  void checkSubunit(int subunit) const;
  void reportBest(uint64_t key, int subunit, int value) const;
  void waitForAll(std::unique_lock<std::mutex>* lock, const Datawave& wave, int subunit);
  void output(int subunit, const Entry& entry, const Best& best);

  std::shared_ptr<RecognitionContext> mContext;
  std::vector<ObserverPtr> mObservers;
  bool mWaitWithTimeout;
  int64_t mTimeoutMsec;
  std::vector<Best> mBest;
  std::map<uint64_t, Datawave> mDatawaves;
  std::mutex mBarrierMutex;
  std::condition_variable mBarrier;
};

}  // namespace ravix
