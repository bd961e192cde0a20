/*
 * Compares the live bitmasks in the sink with reference fingerprints and attaches the best match
 * to each payload. For each frame a tracker starts coarse candidates at regular intervals, extends
 * the running ones by the newest bitmask, and starts fine candidates around a near miss. One
 * tracker serves the active references and one a random choice of shadow references, both reading
 * the same sink. The sink must already hold the frame's bitmask when the matcher runs. A mutex
 * guards swapping the database against matching.
 */
#include "ravix/fingerprinter/fingerprint_matcher.h"

#include <boost/make_shared.hpp>
#include <algorithm>
#include <numeric>
#include <random>

#include "ravix/util/located_error.h"

namespace ravix {

uint64_t BitErrorCalculator::count(const uint32_t* a, const uint32_t* b, size_t n) const {
  uint64_t errors = 0;
  // XOR leaves a 1 wherever the words differ: 1100 and 1010 give 0110, which is two errors.
  for (size_t i = 0; i < n; ++i) errors += static_cast<uint64_t>(__builtin_popcount(a[i] ^ b[i]));
  return errors;
}

FingerprintTracker::FingerprintTracker(boost::shared_ptr<FingerprintSink> sink, std::vector<ReferencePtr> references,
                                       boost::shared_ptr<const FingerprintDatabase> database,
                                       boost::shared_ptr<const BitErrorCalculator> calculator)
    : sink_(std::move(sink)),
      references_(std::move(references)),
      database_(std::move(database)),
      calculator_(std::move(calculator)) {
  const uint32_t h = database_->coarseMaxFrameOffset;
  const uint32_t coarseSlots = (2 * h) / database_->coarseFrameOffsetSubsampleCount;
  const uint32_t fineSlots = database_->fineFrameOffsetSubsampleCount == 0
                                 ? 0
                                 : (database_->fineMaxFrameOffset / database_->fineFrameOffsetSubsampleCount) *
                                       (coarseSlots + 2);
  // A coarse candidate ages from offset -h to h, with a new one at every subsample step. With h =
  // 20 and a step of 4 that is 10 slots, plus one because the oldest is removed only on the frame
  // after it reaches h.
  coarse_.assign(references_.size(), Queue(coarseSlots + 1));
  fine_.set_capacity(fineSlots);
}

// Replaces the best match if this candidate has a larger margin below its own threshold. With 32
// bits, 100 frames and 800 errors the rate is 0.25, so a threshold of 0.35 gives a margin of 0.10.
// Comparing margins lets references with different thresholds compete.
void FingerprintTracker::offer(const Candidate& c, bool coarse) {
  const float ber = static_cast<float>(c.bitErrors) /
                    static_cast<float>(static_cast<uint64_t>(sink_->bitsPerBitmask) * c.comparedFrames);
  const float delta = c.berThreshold - ber;
  // Written as a negated test so that NaN, from zero compared frames, is rejected too. On a tie
  // the earlier candidate stays.
  if (!(delta > best_->delta)) return;
  FingerprintBestMatch& b = *best_;
  b.found = true;
  b.fromCoarseSearch = coarse;
  b.uuid = c.uuid;
  b.offset = c.offset;
  b.ber = ber;
  b.delta = delta;
  b.comparedFrames = c.comparedFrames;
  b.initialFrames = c.initialFrames;
  b.startFrameIndex = c.startFrameIndex;
  b.referenceIndex = c.referenceIndex;
  b.databaseChecksum = c.databaseChecksum;
}

// Creates a candidate by comparing the first n reference bitmasks with the n live ones that end
// `live` frames before the newest. The caller must make sure that live + n does not exceed the
// number of live bitmasks.
void FingerprintTracker::start(uint32_t n, int32_t offset, uint64_t startFrame, uint32_t live, uint32_t referenceIndex,
                               bool fine) {
  const ReferenceFingerprint& reference = *references_[referenceIndex];
  const std::vector<uint32_t>& r = reference.bitmasks;
  Candidate c;
  c.bitErrors = static_cast<uint32_t>(calculator_->count(live_.data() + (live_.size() - live - n), r.data(), n));
  c.comparedFrames = c.initialFrames = n;
  c.uuid = reference.uuid;
  c.berThreshold = reference.berThreshold;
  c.databaseChecksum = database_->checksum;
  c.offset = offset;
  c.startFrameIndex = startFrame;
  c.referenceIndex = referenceIndex;
  // A coarse candidate is advanced later in the same frame although its count already includes the
  // newest bitmask, so it starts unarmed and sits that pass out. A fine one is created after the
  // advance step and must take part in the next.
  c.armed = fine;
  (fine ? fine_ : coarse_[referenceIndex]).push_back(c);
  const uint32_t h = database_->coarseMaxFrameOffset;
  if (n >= r.size() - h) offer(c, !fine);
}

// Moves each candidate on by one frame. A 100-frame reference starting at offset -20 has 80 frames
// compared; the next 20 calls compare indices 80 to 99. From offset 0 on it only ages, and is
// still offered with its final error rate until it expires.
void FingerprintTracker::advance(Queue& queue, bool fine, uint32_t x, const ReferenceFingerprint& reference) {
  const auto h = static_cast<int32_t>(database_->coarseMaxFrameOffset);
  const int32_t last = fine ? h + static_cast<int32_t>(database_->fineMaxFrameOffset) : h;
  // Start frames increase along the queue, so the front is the oldest and at most one candidate
  // expires per call.
  if (!queue.empty() && queue.front().offset == last) queue.pop_front();
  const auto size = static_cast<int64_t>(reference.bitmasks.size());
  for (Candidate& c : queue) {
    if (!c.armed) {
      c.armed = true;
      continue;
    }
    const int32_t o = c.offset;
    c.offset += 1;
    if (o < 0 && size + o >= 0) {
      c.bitErrors += static_cast<uint32_t>(__builtin_popcount(x ^ reference.bitmasks[static_cast<size_t>(size + o)]));
      c.comparedFrames += 1;
    }
    if (static_cast<int64_t>(c.comparedFrames) >= size - h) offer(c, !fine);
  }
}

// Looks between the coarse start positions when the best match narrowly misses its threshold. With
// a search threshold of -0.02, a margin of -0.01 triggers it, while -0.03 or a real match does
// not.
void FingerprintTracker::fineSearch() {
  const FingerprintDatabase& db = *database_;
  if (db.fineFrameOffsetSubsampleCount == 0 || fine_.capacity() == 0) return;
  // A copy, because start can offer a better candidate and overwrite *best_ while the loop still
  // depends on these values.
  const FingerprintBestMatch b = *best_;
  if (!(db.berSearchThreshold <= b.delta && b.delta < 0)) return;
  if (b.referenceIndex >= references_.size()) return;
  const ReferenceFingerprint& rb = *references_[b.referenceIndex];
  if (b.uuid != rb.uuid) return;
  // The fine queue holds candidates of one reference at a time, since bestMatch looks only at the
  // front to decide which reference advances it.
  if (!fine_.empty() && fine_.front().referenceIndex != b.referenceIndex) return;
  const auto g = static_cast<int64_t>(db.fineMaxFrameOffset);
  const auto first = static_cast<int64_t>(b.startFrameIndex);
  const auto l = static_cast<int64_t>(live_.size());
  for (int64_t hIdx = std::max<int64_t>(first - g, 0); hIdx <= first + g;
       hIdx += static_cast<int64_t>(db.fineFrameOffsetSubsampleCount)) {
    if (hIdx == first || hIdx < static_cast<int64_t>(b.initialFrames)) continue;
    // Keeps start frames strictly increasing, which avoids duplicates and preserves the expiry
    // order that advance needs.
    if (!fine_.empty() && hIdx <= static_cast<int64_t>(fine_.back().startFrameIndex)) continue;
    // Start frame plus offset is the same for all positions. From offset 5 and start 200, start
    // 198 gives k = 7: the whole reference, ending 7 frames before the newest. Start 207 gives k =
    // -2: all but its last 2 frames.
    const int64_t k = static_cast<int64_t>(b.offset) + first - hIdx;
    int64_t n = static_cast<int64_t>(rb.bitmasks.size());
    if (k < 0) n = std::max<int64_t>(n + k, 0);
    if (l >= n && l - n >= std::max<int64_t>(k, 0))
        start(static_cast<uint32_t>(n), static_cast<int32_t>(k), static_cast<uint64_t>(hIdx),
              static_cast<uint32_t>(std::max<int64_t>(k, 0)), b.referenceIndex, true);
  }
}

// Call it once for each new bitmask, as running candidates are extended only by the newest one.
// The result is a new object on each call and is not null.
boost::shared_ptr<FingerprintBestMatch> FingerprintTracker::bestMatch(uint64_t f) {
  // Copied out of the sink because the error count needs a contiguous array.
  live_.assign(sink_->bitmasks.begin(), sink_->bitmasks.end());
  best_ = boost::make_shared<FingerprintBestMatch>();
  const FingerprintDatabase& db = *database_;
  const auto h = static_cast<int64_t>(db.coarseMaxFrameOffset);
  const auto m = static_cast<int64_t>(sink_->mMaxBitmaskSize);
  for (uint32_t i = 0; i < references_.size(); ++i) {
    const ReferenceFingerprint& r = *references_[i];
    const int64_t n = std::min<int64_t>(static_cast<int64_t>(r.bitmasks.size()), m) - h;
    // Skips a reference until enough bitmasks are held. As n is positive past this point,
    // live_.back() below is valid.
    if (n <= 0 || static_cast<int64_t>(live_.size()) < n) continue;
    if (f % db.coarseFrameOffsetSubsampleCount == 0)
      start(static_cast<uint32_t>(n), static_cast<int32_t>(-h), f, 0, i, false);
    advance(coarse_[i], false, live_.back(), r);
    if (!fine_.empty() && fine_.front().referenceIndex == i) advance(fine_, true, live_.back(), r);
  }
  // Runs after the loop because it refines the best match over all references.
  fineSearch();
  return best_;
}

FingerprintMatcher::FingerprintMatcher(ContextPtr context, boost::shared_ptr<FingerprintSink> sink,
                                       int32_t shadowReferenceLimit)
    : FrontendProcessor("FingerprintMatcher", std::move(context)),
      sink_(std::move(sink)),
      calculator_(boost::make_shared<BitErrorCalculator>()),
      shadowReferenceLimit_(shadowReferenceLimit) {
  RAVIX_ASSERT(sink_);
}

std::string FingerprintMatcher::databaseChecksum() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return databaseChecksum_;
}

void FingerprintMatcher::loadDatabase(const std::string& path, const std::string& wwChecksum) {
  const auto db = loadFingerprintDatabase(path, *getContext(), wwChecksum);
  // Shuffles indices, not the shared read-only database, so each load picks a different random
  // subset of shadow references. A negative limit counts as zero.
  std::vector<size_t> order(db->shadowCandidates.size());
  std::iota(order.begin(), order.end(), 0);
  std::random_device device;
  std::mt19937 generator(device());
  std::shuffle(order.begin(), order.end(), generator);
  std::vector<ReferencePtr> shadows;
  const size_t limit = static_cast<size_t>(std::max(shadowReferenceLimit_, 0));
  for (size_t i = 0; i < std::min(order.size(), limit); ++i) shadows.push_back(db->shadowCandidates[order[i]]);
  std::unique_ptr<FingerprintTracker> active(new FingerprintTracker(sink_, db->activeReferences, db, calculator_));
  std::unique_ptr<FingerprintTracker> shadow(new FingerprintTracker(sink_, std::move(shadows), db, calculator_));
  // Loading and building happen before the lock is taken, so matching is not held up by file reads
  // and a failed load leaves the previous database in use. Replacing the trackers drops their
  // running candidates.
  std::lock_guard<std::mutex> lock(mutex_);
  trackers_[0] = std::move(active);
  trackers_[1] = std::move(shadow);
  databaseChecksum_ = db->checksum;
  sink_->databaseChecksum = db->checksum;
  sink_->frameDeltaTolerance = static_cast<int32_t>(db->coarseMaxFrameOffset / 2);
  database_ = db;
}

void FingerprintMatcher::processPayloadImpl(const FramePayloadPtr& payload) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (database_) {
      const auto f = static_cast<uint64_t>(payload->frameIndex());
      for (size_t slot = 0; slot < 2; ++slot)
        if (trackers_[slot] && !trackers_[slot]->empty())
          payload->setFingerprintBestMatch(slot, trackers_[slot]->bestMatch(f));
    }
  }
  // Published after the lock is released: the mutex is not recursive, so a later processor that
  // asked for the checksum on this thread would otherwise deadlock.
  publish(payload);
}

}  // namespace ravix
