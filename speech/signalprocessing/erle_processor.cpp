/*
 * Tracks when the ERLE flag carried in frame metadata switches on and off, and uses that history
 * to decide whether a wakeword detection should be suppressed. process appends a transition when
 * the flag changes and passes every payload on. getSuppressionDecision measures which share of the
 * wakeword span was flagged and compares it with a threshold. Both rely on history_, which holds
 * at least one entry from construction onwards and is put back to its start state at session end.
 */
#include "ravix/signalprocessing/erle_processor.h"

#include <boost/make_shared.hpp>
#include <algorithm>
#include <limits>
#include <string>

#include "ravix/signalprocessing/audio_metadata_decoder.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"

namespace ravix {

ProbabilisticLeaker::~ProbabilisticLeaker() = default;

bool ProbabilisticLeaker::draw(float probability) {
  // The two ends are settled without touching the generator, so 0 never fires and 1 always does.
  if (probability <= 0.0f) return false;
  if (probability >= 1.0f) return true;
  return std::bernoulli_distribution(probability)(generator_);
}

ErleProcessor::ErleProcessor(boost::shared_ptr<const ErleProcessorConfig> config, size_t historyCapacity,
                             boost::shared_ptr<ProbabilisticLeaker> leaker)
    : Processor<FramePayloadPtr, FramePayloadPtr>("noname", makeDefaultRecognitionContext()),
      mConfig(std::move(config)),
      mLeaker(std::move(leaker)) {
  RAVIX_ASSERT(mConfig);
  RAVIX_ASSERT(mConfig->suppressThreshold >= 0 && mConfig->suppressThreshold <= 1);
  // One slot is the minimum because process and getSuppressionDecision read back() and front()
  // without checking for an empty history. The (0, false) entry appended next fills it.
  history_.set_capacity(std::max<size_t>(historyCapacity, 1));
  append(0, false);
  if (!mLeaker) mLeaker = boost::make_shared<ProbabilisticLeaker>();
}

void ErleProcessor::append(uint64_t index, bool flag) {
  history_.push_back(boost::make_shared<ErleEventTransition>(index, flag));
}

void ErleProcessor::process(FramePayloadPtr payload) {
  const auto& records = payload->lsbMetadata();
  if (records.empty()) {
    // A payload without metadata counts as flag off, so a set flag is closed at the start sample
    // of this payload. Without original audio there is no position to record, and the flag stays
    // as it is.
    if (flag_ && payload->originalAudio()) {
      flag_ = false;
      append(static_cast<uint64_t>(payload->originalAudio()->getSampleRange().start()), false);
    }
  } else {
    for (const auto& record : records) {
      if (!record->erleFlag) {
        if (!warned_) {
          util::logMessage(util::LOG_WARN, "ERLE currently doesn't support AFE Metadata Version " +
                                               std::to_string(record->version) + ", so ERLE events will be skipped.");
          warned_ = true;
        }
        continue;
      }
      if (*record->erleFlag == flag_) continue;
      const uint64_t newest = history_.back()->sampleIndex;
      // An index equal to the newest one is accepted. A rejected record leaves flag_ unchanged, so
      // a later record with the same value can still register the change.
      if (record->sampleIndex < newest) {
        util::logMessage(util::LOG_WARN, "ERLE event transition received with a sample index of: " +
                                             std::to_string(record->sampleIndex) +
                                             ". Previous accepted ERLE event has a start sample indexof: " +
                                             std::to_string(newest) + ". Ignoring new event.");
        continue;
      }
      flag_ = *record->erleFlag;
      append(record->sampleIndex, flag_);
    }
  }
  publish(payload);
}

void ErleProcessor::processSessionEnd() {
  flag_ = false;
  // Clearing alone would leave front() and back() without an entry, so the start state is appended
  // again straight away.
  history_.clear();
  append(0, false);
}

std::pair<ErleSuppressionDecisionType, boost::shared_ptr<Json>> ErleProcessor::getSuppressionDecision(
    uint64_t wwStartSampleIdx, uint64_t wwEndSampleIdx) {
  // The disabled case returns null metrics, which the caller must be ready for.
  if (mConfig->enabled == 0) return {kErleNoSuppression, nullptr};
  auto metrics = Json::newObject();
  RAVIX_ASSERT(wwEndSampleIdx >= wwStartSampleIdx);
  const uint64_t s = wwStartSampleIdx;
  const uint64_t e = wwEndSampleIdx;
  float observed = 0.0f;
  std::vector<boost::shared_ptr<ErleEventTransition>> relevant;
  // An empty span would divide by zero, so observed stays 0 and no transitions are listed for it.
  if (s != e) {
    const uint64_t oldest = history_.front()->sampleIndex;
    if (s < oldest)
      util::logMessage(util::LOG_WARN, "Supplied Wakeword Start Index of " + std::to_string(s) + " is less than " +
                                           std::to_string(oldest) +
                                           ", the first sample index in the ErleSink. This could lead to some missing "
                                           "set Flag Span in the ERLE Calculation.");
    uint64_t flagged = 0;
    for (size_t i = 0; i < history_.size(); ++i) {
      const auto& t = history_[i];
      const uint64_t a = t->sampleIndex;
      // Each transition holds until the next one, and the last is open-ended. For a span of 100 to
      // 200 and the transitions (0, off) and (150, on), the overlaps are 100 to 150 and 150 to
      // 200, so flagged is 50 and observed is 0.5.
      const uint64_t b = i + 1 < history_.size() ? history_[i + 1]->sampleIndex : std::numeric_limits<uint64_t>::max();
      if (b < s) continue;
      if (a > e) break;
      const uint64_t startSampleSpanIdx = std::max(a, s);
      const uint64_t endSampleSpanIdx = std::min(b, e);
      RAVIX_ASSERT(startSampleSpanIdx <= endSampleSpanIdx);
      if (t->flag) flagged += endSampleSpanIdx - startSampleSpanIdx;
      relevant.push_back(t);
    }
    observed = static_cast<float>(flagged) / static_cast<float>(e - s);
  }
  const float threshold = mConfig->suppressThreshold;
  metrics->addDouble("threshold", threshold);
  metrics->addDouble("observed", observed);
  // Holds the result of the threshold test alone; the probability draw and the mode checks further
  // down do not alter it.
  metrics->addInt("suppress_ww", observed >= threshold ? 1 : 0);
  const auto transitions = metrics->addObject("transitions");
  if (!relevant.empty()) {
    transitions->addInt("first_transition_value", relevant.front()->flag ? 1 : 0);
    const auto indices = transitions->addArray("relative_transition_indices");
    // Signed, because the transition in force at the span start can lie before it: with a start of
    // 100, index 0 becomes -100 and index 150 becomes 50.
    for (const auto& t : relevant) indices->appendInt64(static_cast<int64_t>(t->sampleIndex) - static_cast<int64_t>(s));
  }
  if (observed < threshold) return {kErleNoSuppression, metrics};
  const float p = mConfig->suppressProbability;
  // The draw comes before the mode checks, so mode 2 goes through the same draw as mode 1 and
  // differs only in the decision it returns.
  if (!mLeaker->draw(p)) {
    util::logMessage(util::LOG_INFO,
                     "Found an ERLE should be suppressed but probabilistically not suppressing based on a probability "
                     "of " + std::to_string(1.0f - p));
    return {kErleSuppressionNotApplied, metrics};
  }
  if (mConfig->enabled == 2) {
    util::logMessage(util::LOG_INFO, "Detected ERLE suppression event, but are not suppressing because Shadow Mode is set");
    return {kErleSuppressionNotApplied, metrics};
  }
  if (mConfig->enabled == 1) {
    util::logMessage(util::LOG_INFO, "Suppressing detection event due to ERLE");
    return {kErleSuppress, metrics};
  }
  return {kErleNoSuppression, metrics};
}

}  // namespace ravix
