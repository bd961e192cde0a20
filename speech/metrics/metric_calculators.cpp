/*
 * Computes separate recognition metrics from visited events: expected backporch, preview latency
 * and stability, decoder activity, acoustic event time and per-consumer frame counts. The
 * calculators share no state; each one filters or accumulates events in its visit or count methods
 * and is queried afterwards. The preview calculator depends most on order, since the finished
 * result's tokens must come after those of the previews.
 */
#include "ravix/metrics/metric_calculators.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <cmath>

#include "ravix/util/logging.h"

namespace ravix {
namespace {


}  // namespace

void EstimatedBackporchMetricsCalculator::visit(const EndOfUtteranceDiscoveryFrameMetricsEvent& e) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A later event for the same result overwrites the earlier value.
  backporches_[e.getResultIndex()] = e.getExpectedEndpointerBackporchFrameCount();
}

boost::optional<float> EstimatedBackporchMetricsCalculator::backporch(uint64_t result) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = backporches_.find(result);
  if (found == backporches_.end()) return boost::none;
  return found->second;
}

void ExpectedBackporchMetricsCalculator::visit(const EndOfUtteranceDiscoveryFrameMetricsEvent& e) {
  if (e.getResultIndex() == result_) event_ = e;
}

PreviewResultsMetricsCalculator::PreviewResultsMetricsCalculator(uint64_t utterance,
                                                                 const RavixRecognitionFrameModel& model,
                                                                 bool checkTimeOrder)
    : utterance_(utterance),
      frameShiftUsec_(model.frameShiftUsec()),
      frameLengthUsec_(model.frameLengthUsec()),
      samplesPerMsec_(model.modelSamplesPerMsec()),
      checkTimeOrder_(checkTimeOrder) {}

// Building fills the first time of a preview's pair and delivery the second, so the two events may
// come in either order. A time still at zero marks an event that was not received.
void PreviewResultsMetricsCalculator::visit(const ResultBuildingMetricsEvent& e) {
  if (e.getUtteranceIndex() != utterance_ || e.getFinality() != 0) return;
  previews_[e.getPreviewIndex()].first = e.timestampNs();
}

void PreviewResultsMetricsCalculator::visit(const RecognitionDeliveryMetricsEvent& e) {
  if (e.getUtteranceIndex() != utterance_ || e.getFinality() != 0) return;
  previews_[e.getPreviewIndex()].second = e.timestampNs();
}

void PreviewResultsMetricsCalculator::visit(const RecognitionTokensMetricsEvent& e) {
  if (e.getUtteranceIndex() != utterance_) return;
  const std::string u = std::to_string(utterance_);
  // The finished result closes the utterance: later token events are dropped and clear
  // consistent_.
  if (finishedSeen_) {
    util::logMessage(util::LOG_ERROR,
                     e.isPreview() ? "Preview result RecognitionTokensMetricsEvent received after the finished result "
                                     "for utterance " +
                                         u
                                   : "More than one RecognitionTokensMetricsEvent sent for the finished result for "
                                     "utterance " +
                                         u);
    consistent_ = false;
    return;
  }
  // Set before the time check, so a finished result rejected there still closes the utterance.
  finishedSeen_ = !e.isPreview();
  if (checkTimeOrder_) {
    // Equal timestamps pass; only a strictly earlier one is rejected.
    if (!tokenTimes_.empty() && e.timestampNs() < tokenTimes_.back()) {
      util::logMessage(util::LOG_ERROR, "RecognitionTokensMetricsEvent received out of time order for utterance " + u);
      consistent_ = false;
      return;
    }
    tokenTimes_.push_back(e.timestampNs());
  }
  Tokens words;
  for (const auto& token : e.getTokens()) {
    // Tokens with word id 0 are left out, so they count neither as content nor as edits.
    if (token.wordId != 0) words.push_back(token);
  }
  sequences_.push_back(std::move(words));
  // Empty sequences are stored too, so this index is a position in sequences_ and stays -1 until
  // one has a word.
  if (firstNonEmpty_ == -1 && !sequences_.back().empty()) firstNonEmpty_ = static_cast<int32_t>(sequences_.size() - 1);
}

// Averages only previews with both times and logs the others. Latencies of 2500 and 3500 usec sum
// to 6000, which gives 6000 / 1000 / 2 = 3 ms; fractions are dropped.
boost::optional<int64_t> PreviewResultsMetricsCalculator::averagePreviewLatencyMsec() const {
  int64_t sumUsec = 0, counted = 0;
  const std::string u = std::to_string(utterance_);
  for (const auto& item : previews_) {
    const std::string k = std::to_string(item.first);
    if (item.second.first == 0) {
      util::logMessage(util::LOG_ERROR,
                       "ResultBuildingMetricsEvent not received for utterance " + u + ", preview index " + k);
    } else if (item.second.second == 0) {
      util::logMessage(util::LOG_ERROR,
                       "RecognitionDeliveryMetricsEvent not received for utterance " + u + ", preview index " + k);
    } else {
      sumUsec += durationUsec(item.second.first, item.second.second);
      ++counted;
    }
  }
  // Also keeps the division below from dividing by zero.
  if (counted == 0) return boost::none;
  return sumUsec / 1000 / counted;
}

// Rounds to the nearest frame and takes the sample at its end: frame 2 with a length of 25000
// usec, a shift of 10000 and 16 samples per millisecond gives 45000 * 16 / 1000 = 720. The result
// is negative if time precedes the estimate.
int64_t PreviewResultsMetricsCalculator::frameLatencyUsec(double frame, SampleSpokenTimeEstimator& estimator,
                                                          int64_t time) const {
  const int64_t k = std::llround(frame);
  const auto sample = static_cast<uint64_t>(
      (static_cast<double>(frameLengthUsec_) + static_cast<double>(frameShiftUsec_) * k) * samplesPerMsec_ / 1000.0);
  return (time - estimator.estimate(sample)) / 1000;
}

// Counts the insertions, deletions and substitutions between two word sequences, comparing word
// ids only. Two rows suffice because a cell needs just its left, upper and upper-left neighbours.
// Ids {5, 7} against {5, 9, 7} give 1.
size_t PreviewResultsMetricsCalculator::editDistance(const Tokens& a, const Tokens& b) {
  std::vector<size_t> previous(b.size() + 1), current(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) previous[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t substitution = previous[j - 1] + (a[i - 1].wordId == b[j - 1].wordId ? 0 : 1);
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
    }
    std::swap(previous, current);
  }
  // The swap leaves the last finished row in previous; with an empty a it is still the initial
  // row, giving b.size().
  return previous[b.size()];
}

void MaxActiveMetricsCalculator::visit(const LatticeDecoderPerUtteranceMetricsEvent& e) {
  // Stores a copy, so the event outlives the visit.
  if (e.getUtteranceIndex() == utterance_) events_.push_back(boost::make_shared<LatticeDecoderPerUtteranceMetricsEvent>(e));
}

void AcousticEventDetectionMetricsCalculator::visit(const AcousticEventDetectedMetricsEvent&) { ++detections_; }

void AcousticEventDetectionMetricsCalculator::visit(const AcousticEventToggledMetricsEvent& e) {
  const int64_t elapsed = e.getToggleTime() - lastToggle_;
  lastToggle_ = e.getToggleTime();
  // The elapsed time belongs to the state before this toggle, so on_ must be read before it is
  // updated. On at 100 and off at 250 adds 150 to both totals.
  if (on_) onTimeNs_ += elapsed;
  on_ = e.getNewState();
  totalTimeNs_ += elapsed;
}


// Every consumer has its own counter, so one taking its count does not affect the others.
void PeculiarAudioFrameMetricCalculator::count() {
  for (int32_t counter = 0; counter < kConsumers; ++counter) ++counters_[counter];
}

// Returns the count since this consumer's last call and resets it: after three counts, consumer 0
// gets 3 and then 0, while consumer 1 can still take 3.
uint64_t PeculiarAudioFrameMetricCalculator::takeCount(int32_t counter) {
  uint64_t& value = counters_.at(counter);
  const uint64_t taken = value;
  value = 0;
  return taken;
}

}  // namespace ravix
