/*
 * Holds back results from several subunits until each has delivered one, then narrows each
 * trellis' lattice beam by how far its best cost lies above the group's best. receive stores an
 * entry per subunit in a datawave, keyed by result index, and updates the shared best; a thread
 * waits at the barrier only with the last of its subunits. Once the wave is complete, each thread
 * takes its own entries out under mBarrierMutex and passes them to its observers after unlocking.
 * Previews, events and session ends go straight to the subunit's observer.
 */
#include "ravix/decoder/multi_trellis_beam_adjuster.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <chrono>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "ravix/decoder/online_determinizer.h"
#include "ravix/decoder/trellis.h"
#include "ravix/metrics/metrics_event_kinds.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"
#include "ravix/util/recognition_context.h"
#include "ravix/util/scoped_time_logger.h"

namespace ravix {
namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();
// Cost differences below this are rounding, not a subunit beating the best.
constexpr float kCostDeltaTolerance = -0.01f;
const char* const kBestSubunitKey = "best_decoder_subunit_";

// A result that did not reach a final state goes on with its best path only.
LargeVocabResultPayloadPtr bestPathCopy(const LargeVocabResultPayload& payload) {
  // The determinizer is rebuilt on the new trellis so that costs read from it later belong to the
  // best path. The caller's payload keeps its own trellis and determinizer.
  auto copy = boost::make_shared<LargeVocabResultPayload>(payload);
  copy->mTrellis = payload.mTrellis->MakeBestPathTrellis(false);
  copy->mOnlineDet = boost::make_shared<OnlineDeterminizer>(*payload.mOnlineDet, copy->mTrellis);
  return copy;
}

}  // namespace

// The base is initialized before the members, so observers.size() is read before the vector is
// moved from.
MultiTrellisBeamAdjuster::MultiTrellisBeamAdjuster(std::shared_ptr<RecognitionContext> context,
                                                   std::vector<ObserverPtr> observers, bool waitWithTimeout,
                                                   int64_t timeoutMsec)
    : MultiThreadedObserver<LargeVocabResultPayloadPtr>(observers.size()),
      mContext(std::move(context)),
      mObservers(std::move(observers)),
      mWaitWithTimeout(waitWithTimeout),
      mTimeoutMsec(timeoutMsec) {}

const MultiTrellisBeamAdjuster::Best MultiTrellisBeamAdjuster::kNoBest{kInfinity, kInfinity, -1};

MultiTrellisBeamAdjuster::~MultiTrellisBeamAdjuster() = default;

void MultiTrellisBeamAdjuster::checkSubunit(int subunit) const {
  RAVIX_ASSERT(subunit >= 0);
  if (static_cast<size_t>(subunit) >= mObservers.size()) {
    throwRuntimeErrorAt("assertion \"subunit < mObservers.size()\" failed", __FILE__, __LINE__);
  }
}

void MultiTrellisBeamAdjuster::receive(int subunit, LargeVocabResultPayloadPtr payload) {
  checkSubunit(subunit);
  RAVIX_ASSERT(payload != nullptr);
  RAVIX_ASSERT(subunit == payload->mSubunitIndex);
  // Previews neither wait nor take part in the comparison, and need no trellis or determinizer.
  if (payload->resultType == ASR_PREVIEW) {
    mObservers[subunit]->receive(std::move(payload));
    return;
  }
  RAVIX_ASSERT(payload->mTrellis != nullptr);
  RAVIX_ASSERT(payload->mOnlineDet != nullptr);
  if (!payload->resultFlag) {
    util::logMessage(util::LOG_INFO, "Trellis from subunit " + std::to_string(subunit) +
                                         " is non-final; replacing with best path trellis");
    payload = bestPathCopy(*payload);
  }
  const uint64_t key = payload->resultIndexValue();
  const std::pair<float, float> costs = payload->mOnlineDet->getBestCostsFinal();
  const float offset = payload->mTrellis->TotalCostOffset();
  // A thread that never set a subunit up still outputs the one it delivers.
  std::vector<int> mine = inputsOfCurrentThread();
  if (std::find(mine.begin(), mine.end(), subunit) == mine.end()) mine.push_back(subunit);

  std::unique_lock<std::mutex> lock(mBarrierMutex);
  const auto created = mDatawaves.emplace(key, Datawave());
  Datawave& wave = created.first->second;
  const bool inserted = wave.entries.emplace(subunit, Entry{payload, costs.first, costs.second, offset}).second;
  // A second result from the same subunit under the same key fails here.
  RAVIX_ASSERT(inserted);
  ++wave.inserted;
  util::logMessage(util::LOG_DEBUG, "Inserted payload from subunit " + std::to_string(subunit) +
                                        " into MultiTrellisBeamAdjuster datawave");

  const auto slot = static_cast<uint32_t>(key);
  // Slots skipped over are filled with kNoBest: slot 4 on an empty vector gives size 5. Adding 1
  // as size_t keeps the largest 32-bit slot from wrapping to 0.
  if (mBest.size() < static_cast<size_t>(slot) + 1) mBest.resize(static_cast<size_t>(slot) + 1, kNoBest);
  Best& best = mBest[slot];
  // Result indices start again with every utterance: a new datawave does
  // not inherit the best of an earlier one under the same index.
  if (created.second) best = kNoBest;
  const float cost = costs.first - offset;
  const float secondCost = costs.second - offset;
  // Equal costs are settled by the second cost: (10, 11) replaces (10, 12). When no subunit has a
  // finite first cost, this tie rule alone picks the best.
  if (cost < best.cost || (cost == best.cost && secondCost < best.secondCost)) best = Best{cost, secondCost, subunit};

  for (int own : mine) {
    // With subunits 0 and 1 on one thread, delivering 0 only stores it; delivering 1 goes on to
    // wait and outputs both. Waiting at 0 would block the thread that has to bring 1.
    if (wave.entries.count(own) == 0) return;  // this thread's last subunit passes the barrier
  }
  if (wave.inserted == mObservers.size()) {
    reportBest(key, best.subunit, 1);
    mBarrier.notify_all();
  }
  waitForAll(&lock, wave, subunit);
  // Looked up again and copied: while this thread waited, another may have resized mBest, which
  // leaves the earlier reference dangling.
  const Best waveBest = mBest[slot];
  if (subunit != waveBest.subunit) reportBest(key, subunit, 0);

  std::vector<std::pair<int, Entry>> outgoing;
  for (int own : mine) {
    Entry& entry = wave.entries.at(own);
    // Copied out first, because the last thread to release erases the whole datawave.
    outgoing.emplace_back(own, entry);
    entry.payload.reset();
  }
  wave.released += mine.size();
  if (wave.released == mObservers.size()) mDatawaves.erase(key);
  lock.unlock();
  // Observers run without the mutex, so slow work behind one does not hold up other threads.
  for (auto& item : outgoing) output(item.first, item.second, waveBest);
}

void MultiTrellisBeamAdjuster::waitForAll(std::unique_lock<std::mutex>* lock, const Datawave& wave, int subunit) {
  const std::string thread = threadIdText(pthread_self());
  const std::string who = "Thread " + thread + " (subunit " + std::to_string(subunit) + ")";
  util::ScopedTimeLogger timer(who + " waited %ld msec at the MultiTrellisBeamAdjuster barrier");
  // The datawave outlives the wait, as it is erased only after this thread has released its own
  // entries too. The thread that completes the wave finds this true and does not block.
  const auto complete = [this, &wave] { return wave.inserted == mObservers.size(); };
  if (!mWaitWithTimeout) {
    mBarrier.wait(*lock, complete);
    return;
  }
  // One fixed deadline, so spurious wakeups do not lengthen the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(mTimeoutMsec);
  if (!mBarrier.wait_until(*lock, deadline, complete)) {
    throw std::runtime_error(who + " timed out after " + std::to_string(mTimeoutMsec) +
                             " milliseconds waiting in MultiTrellisBeamAdjuster");
  }
}

void MultiTrellisBeamAdjuster::output(int subunit, const Entry& entry, const Best& best) {
  // Costs are compared without their offsets, as receive did. If no subunit had a finite first
  // cost, the second costs are compared instead.
  float bestCostDelta = best.cost == kInfinity ? (entry.secondCost - entry.costOffset) - best.secondCost
                                               : (entry.cost - entry.costOffset) - best.cost;
  if (bestCostDelta < 0) {
    RAVIX_ASSERT(bestCostDelta > kCostDeltaTolerance);
    bestCostDelta = 0;
  }
  kaldi::Trellis& trellis = *entry.payload->mTrellis;
  // A beam of 8 with a cost 3 above the best becomes 5. A subunit with an infinite cost beside a
  // finite best ends with beam 0.
  trellis.SetLatticeBeam(std::max(0.0f, trellis.LatticeBeam() - bestCostDelta));
  util::logMessage(util::LOG_DEBUG,
                   "Outputting payload for subunit " + std::to_string(subunit) + " from MultiTrellisBeamAdjuster");
  mObservers[subunit]->receive(entry.payload);
}

void MultiTrellisBeamAdjuster::reportBest(uint64_t key, int subunit, int value) const {
  if (mContext == nullptr) return;
  mContext->add(boost::make_shared<const KeyValueMetricsEvent<IntMetricValue>>(
      static_cast<int32_t>(static_cast<uint32_t>(key)), kBestSubunitKey + std::to_string(subunit), value));
}

void MultiTrellisBeamAdjuster::receiveEvent(int subunit, boost::any event) {
  checkSubunit(subunit);
  mObservers[subunit]->receiveEvent(std::move(event));
}

void MultiTrellisBeamAdjuster::receiveSessionEnd(int subunit) {
  checkSubunit(subunit);
  mObservers[subunit]->receiveSessionEnd();
}

void MultiTrellisBeamAdjuster::setupHook(int subunit) {
  if (subunit < 0 || subunit >= static_cast<int>(mObservers.size())) {
    throw std::runtime_error("setupComplete invoked on invalid subunit " + std::to_string(subunit));
  }
  mObservers[subunit]->setupComplete();
}

void MultiTrellisBeamAdjuster::shutdownHook(int subunit) {
  checkSubunit(subunit);
  mObservers[subunit]->signalShutdown();
}

}  // namespace ravix
