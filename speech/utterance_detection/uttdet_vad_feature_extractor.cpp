/*
 * Stores per-frame speech decisions in two tables, one for frames inside an utterance and one for
 * frames outside, and answers whether enough speech or non-speech was seen at a given frame.
 * Events enter through add, which dispatches to the visit overload for their type, and store files
 * decisions by frame index under that side's mutex. The base class answers from the single
 * decision of the frame asked about, while the vote queue variant counts decisions over a window
 * ending there. Start and final end events can raise the lower limit of that window, which leaves
 * out votes from before the boundary.
 */
#include "ravix/utterance_detection/uttdet_vad_feature_extractor.h"

#include <boost/make_shared.hpp>
#include <limits>
#include <string>

#include "ravix/metrics/metrics_event_kinds.h"
#include "ravix/util/located_error.h"

namespace ravix {
namespace {

// The result kind of a finished (final) end of utterance.
constexpr int32_t kFinalResult = 2;

[[noreturn]] void notCollected(uint64_t frame) {
  RAVIX_THROW_AT("PerFrameVadEvent at frame '" + std::to_string(frame) + "' has not been collected.");
}

// A frame may be stored once per side; a second decision for it throws and leaves the first in
// place.
template <typename Event>
void store(UttdetVadFeatureExtractor::Side<Event>& side, const Event& event) {
  {
    std::lock_guard<std::mutex> lock(side.mutex);
    const uint64_t index = event.frameIndex;
    // A slot per frame up to the index: an index past 32 bits would ask
    // for more memory than any stream reaches.
    if (index > std::numeric_limits<uint32_t>::max())
      RAVIX_THROW_AT("PerFrameVadEvent at frame '" + std::to_string(index) + "' is out of range.");
    if (index >= side.table.size()) {
      // Frames may arrive out of order: with 3 slots, index 5 grows the table to 6 and leaves
      // slots 3 and 4 empty until their own events come.
      side.table.resize(static_cast<size_t>(index) + 1);
    } else if (side.table[static_cast<size_t>(index)]) {
      RAVIX_THROW_AT("PerFrameVadEvent at frame '" + std::to_string(index) + "' has already been collected.");
    }
    side.table[static_cast<size_t>(index)].emplace(event.frameIndex, event.isSpeech);
  }
  // The lock is released before the waiters are woken, so they do not wake just to block on the
  // mutex.
  side.stored.notify_all();
}

// A gap inside the table throws here just as a frame beyond its end does, because the answer rests
// on this one slot.
template <typename Event>
bool ownVerdict(const std::vector<boost::optional<Event>>& table, uint64_t frame) {
  if (frame >= table.size() || !table[static_cast<size_t>(frame)]) notCollected(frame);
  return table[static_cast<size_t>(frame)]->isSpeech;
}

}  // namespace

VoteFrameModel voteFrameModel(const RavixFrameModel& model) {
  VoteFrameModel v;
  v.useFullResolution = model.fullResolution();
  v.stride = model.lfrFrameCount();
  v.frameShiftUsec = model.frameShiftUsec();
  return v;
}

CountingQuery makeCountingQuery(bool isEnd, const VadQueueDetectionSpec& spec, bool strict, bool requireFullWindow,
                                const VoteFrameModel& frameModel) {
  CountingQuery query;
  query.isEnd = isEnd;
  query.strict = strict;
  query.requireFullWindow = requireFullWindow;
  query.window = spec.window;
  query.threshold = spec.count;
  if (spec.countsInMilliseconds) {
    // Milliseconds become numbers of votes, with the window rounded down and the threshold rounded
    // up. With stride 3 and a 10000 microsecond shift a vote covers 30 ms, so a 500 ms window
    // becomes 16 votes and a 400 ms count becomes 14.
    const uint64_t frameMs = static_cast<uint64_t>(frameModel.useFullResolution ? 1 : frameModel.stride) *
                             frameModel.frameShiftUsec / 1000;
    // A vote shorter than 1 ms would round to 0 and make the divisions below divide by zero.
    RAVIX_ASSERT(frameMs > 0);
    query.window = spec.window / frameMs;
    query.threshold = (spec.count + frameMs - 1) / frameMs;
  }
  query.lowerBound = 0;
  query.timeout = std::chrono::milliseconds(0);
  return query;
}

UttdetVadFeatureExtractor::UttdetVadFeatureExtractor() : shared_(std::make_shared<Shared>()) {}
UttdetVadFeatureExtractor::~UttdetVadFeatureExtractor() = default;

void UttdetVadFeatureExtractor::add(const boost::shared_ptr<const MetaDataElement>& event) {
  if (event) event->accept(*this);
}

void UttdetVadFeatureExtractor::add(const boost::shared_ptr<const MetricsEvent>& event) {
  if (event) event->accept(*this);
}

void UttdetVadFeatureExtractor::visit(const VadDecisionForInUttFrames& event) { store(shared_->inUtt, event); }
void UttdetVadFeatureExtractor::visit(const VadDecisionForOutUttFrames& event) { store(shared_->outUtt, event); }

UttdetVadFeatureExtractor::Count UttdetVadFeatureExtractor::countNonSpeech(uint64_t, uint64_t) {
  RAVIX_THROW_AT("countNonSpeech is not implemented in this base class");
}

// The query is ignored: the answer is true when this frame is speech, so one non-speech decision
// is enough to turn it false.
bool UttdetVadFeatureExtractor::isBelowNonSpeechThreshold(uint64_t frameIndex, const CountingQuery&) {
  return ownVerdict(shared_->inUtt.table, frameIndex);
}

bool UttdetVadFeatureExtractor::isAtSpeechThreshold(uint64_t frameIndex, const CountingQuery&) {
  return ownVerdict(shared_->outUtt.table, frameIndex);
}

void UttdetVoteQueueVadFeatureExtractor::visit(const StartOfUtteranceDiscoveryMetricsEvent& event) {
  // The start frame shares the in-utterance mutex with the table because countNonSpeech reads both
  // under that lock.
  std::lock_guard<std::mutex> lock(shared_->inUtt.mutex);
  lastStartOfUtteranceFrame_ = static_cast<uint64_t>(event.getSouFrame());
}

void UttdetVoteQueueVadFeatureExtractor::visit(const EndOfUtteranceDiscoveryFrameMetricsEvent& event) {
  // A speculative end leaves the limit alone, since the utterance may still go on after it.
  if (event.getEndpointKind() != kFinalResult) return;
  std::lock_guard<std::mutex> lock(shared_->outUtt.mutex);
  lastFinalEndOfUtteranceFrame_ = static_cast<uint64_t>(event.getEouFrame());
}

// Strict callers get an exception when the window reaches past the table, while for others the end
// of the window is pulled back to the newest slot. When a full window is required but does not
// fit, an untouched Count is returned instead of one taken over fewer frames.
template <typename Event, typename Predicate>
UttdetVadFeatureExtractor::Count UttdetVoteQueueVadFeatureExtractor::windowedCount(
    const std::vector<boost::optional<Event>>& table, uint64_t frame, uint64_t window, bool strict,
    bool requireFullWindow, uint64_t lowerBound, Predicate predicate) const {
  Count count;
  const uint64_t stride = frameModel_.stride == 0 ? 1 : frameModel_.stride;
  // At reduced rate the votes lie stride frames apart, so 4 votes at stride 3 span 10 frames, and
  // for frame 20 the loop visits 11, 14, 17 and 20. At full resolution each frame is a vote.
  const uint64_t span = frameModel_.useFullResolution ? window : (window == 0 ? 0 : (window - 1) * stride + 1);
  const uint64_t step = frameModel_.useFullResolution ? 1 : stride;
  uint64_t last = frame;
  if (!strict) {
    if (table.empty()) return Count{!requireFullWindow, 0, 0};
    last = std::min<uint64_t>(last, table.size() - 1);
  }
  uint64_t first = 0;
  if (last + 1 < span) {
    if (requireFullWindow) return count;
  } else {
    first = last + 1 - span;
  }
  if (first < lowerBound) {
    if (requireFullWindow) return count;
    // If the limit lies beyond the last index, the loop does not run and the result is valid with
    // a sum of 0.
    first = lowerBound;
  }
  for (uint64_t index = first; index <= last; index += step) {
    if (index >= table.size()) {
      if (strict) notCollected(index);
      break;
    }
    ++count.framesVisited;
    const auto& slot = table[static_cast<size_t>(index)];
    // An empty slot counts as visited but adds no vote, even in strict mode.
    if (slot && predicate(*slot)) ++count.sum;
  }
  count.valid = true;
  return count;
}

UttdetVadFeatureExtractor::Count UttdetVoteQueueVadFeatureExtractor::countNonSpeech(uint64_t window,
                                                                                    uint64_t frameIndex) {
  // The mutex is not recursive, so a caller must not already hold it.
  std::lock_guard<std::mutex> lock(shared_->inUtt.mutex);
  const Count nonSpeechCount =
      windowedCount(shared_->inUtt.table, frameIndex, window, true, false, lastStartOfUtteranceFrame_.value_or(0),
                    [](const VadDecisionForInUttFrames& e) { return !e.isSpeech; });
  // Partial windows are accepted here, so windowedCount either returns a valid count or throws.
  RAVIX_ASSERT(nonSpeechCount.valid);
  return nonSpeechCount;
}

bool UttdetVoteQueueVadFeatureExtractor::isBelowNonSpeechThreshold(uint64_t frameIndex, const CountingQuery& query) {
  uint64_t lowerBound = query.lowerBound;
  // The window may begin at the frame after the start frame at the earliest, so the start frame
  // itself has no vote.
  if (query.strict && lastStartOfUtteranceFrame_) lowerBound = std::max(lowerBound, *lastStartOfUtteranceFrame_ + 1);
  const Count count = windowedCount(shared_->inUtt.table, frameIndex, query.window, query.strict,
                                    query.requireFullWindow, lowerBound,
                                    [](const VadDecisionForInUttFrames& e) { return !e.isSpeech; });
  // A history too short for a full window is treated as not enough non-speech, whatever the
  // threshold.
  if (!count.valid) return true;
  return count.sum < query.threshold;
}

bool UttdetVoteQueueVadFeatureExtractor::isAtSpeechThreshold(uint64_t frameIndex, const CountingQuery& query) {
  uint64_t lowerBound = query.lowerBound;
  if (query.strict && lastFinalEndOfUtteranceFrame_) lowerBound = std::max(lowerBound, *lastFinalEndOfUtteranceFrame_);
  const Count count = windowedCount(shared_->outUtt.table, frameIndex, query.window, query.strict,
                                    query.requireFullWindow, lowerBound,
                                    [](const VadDecisionForOutUttFrames& e) { return e.isSpeech; });
  // A history too short for a full window cannot reach the speech threshold, even when the
  // threshold is 0.
  return count.valid && count.sum >= query.threshold;
}

boost::shared_ptr<UttdetVadFeatureExtractor> makeUttdetVadFeatureExtractor(bool useVoteQueue,
                                                                            const VoteFrameModel& frameModel) {
  if (useVoteQueue) return boost::make_shared<UttdetVoteQueueVadFeatureExtractor>(frameModel);
  return boost::make_shared<UttdetVadFeatureExtractor>();
}

}  // namespace ravix
