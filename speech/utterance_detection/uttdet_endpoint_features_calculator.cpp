/*
 * Merges the endpoint features reported by several subunits into one set of expected pause
 * durations, and picks the single best report on request. Each report is weighted by the
 * exponential of its distance from the best one, so the best weighs 1 and worse ones fade towards
 * 0. The main calculator divides by the sum of the weights, while the legacy one returns the plain
 * weighted sums. The factory at the end builds the main one, with or without the pseudo-final
 * rule.
 */
#include <boost/make_shared.hpp>
#include <cmath>

#include "ravix/util/located_error.h"
#include "ravix/utterance_detection/endpoint_features.h"

namespace ravix {
namespace {

// Ties keep the earliest report, because a later one must be strictly better to replace it.
template <typename Better>
size_t bestIndex(const SubunitReports& reports, Better better) {
  RAVIX_ASSERT(!reports.empty());
  size_t best = 0;
  for (size_t i = 1; i < reports.size(); ++i)
    if (better(*reports[i], *reports[best])) best = i;
  return best;
}

size_t lowestOneBestCost(const SubunitReports& reports) {
  return bestIndex(reports, [](const SubunitEndPointFeatures& a, const SubunitEndPointFeatures& b) {
    return a.oneBestCost < b.oneBestCost;
  });
}

// Sums stay float, each product is formed in double.
void accumulate(float& sum, double weight, float value) { sum = static_cast<float>(sum + weight * value); }

}  // namespace

EndPointFeaturesCalculator::~EndPointFeaturesCalculator() = default;

SubunitEndPointFeatures UttdetEndPointFeaturesCalculator::selectBest(const SubunitReports& reports) const {
  return *reports[lowestOneBestCost(reports)];
}

EndpointFeatures UttdetEndPointFeaturesCalculator::calculate(const SubunitReports& reports) const {
  RAVIX_ASSERT(!reports.empty());
  float minCost = reports[0]->totalCost;
  for (const auto& r : reports) minCost = std::min(minCost, r->totalCost);
  // Without the pseudo-final rule the index is one past the end, so no report in the loop below
  // can match it.
  const size_t best = usePseudoFinal_ ? lowestOneBestCost(reports) : reports.size();
  double normalizingProb = 0;
  EndpointFeatures sums;
  for (size_t i = 0; i < reports.size(); ++i) {
    const SubunitEndPointFeatures& r = *reports[i];
    // Subtracting from the lowest cost keeps the exponent at or below 0 and the best weight at 1,
    // however large the costs are. Costs 100 and 102 give weights 1 and about 0.135.
    const double w = std::exp(static_cast<double>(minCost) - static_cast<double>(r.totalCost));
    normalizingProb += w;
    accumulate(sums.expectedPauseDuration, w, r.expectedPauseDuration);
    accumulate(sums.expectedFinalPauseDuration, w, r.expectedFinalPauseDuration);
    // The report with the lowest oneBestCost may use its own best-token value once its non-speech
    // count reaches the threshold; the others contribute their ordinary final pause.
    const bool pseudoFinal =
        i == best && usePseudoFinal_ && pseudoFinalThreshold_ <= static_cast<float>(r.bestTokNonSpeechCount);
    accumulate(sums.expectedFinalPauseWithBestNSfinal, w,
               pseudoFinal ? r.expectedFinalPauseWithBestNSfinal : r.expectedFinalPauseDuration);
    accumulate(sums.expectedFinalPauseWithContext, w, r.expectedFinalPauseWithContext);
  }
  // The cheapest report alone adds exp(0) = 1, so this fails on a broken cost such as NaN and
  // rules out dividing by zero.
  RAVIX_ASSERT(normalizingProb >= 1);
  EndpointFeatures out;
  out.expectedPauseDuration = static_cast<float>(sums.expectedPauseDuration / normalizingProb);
  out.expectedFinalPauseDuration = static_cast<float>(sums.expectedFinalPauseDuration / normalizingProb);
  out.expectedFinalPauseWithBestNSfinal = static_cast<float>(sums.expectedFinalPauseWithBestNSfinal / normalizingProb);
  out.expectedFinalPauseWithContext = static_cast<float>(sums.expectedFinalPauseWithContext / normalizingProb);
  return out;
}

SubunitEndPointFeatures LegacyUttdetEndPointFeaturesCalculator::selectBest(const SubunitReports& reports) const {
  return *reports[bestIndex(reports, [](const SubunitEndPointFeatures& a, const SubunitEndPointFeatures& b) {
    return a.logTotalCostOffset > b.logTotalCostOffset;
  })];
}

EndpointFeatures LegacyUttdetEndPointFeaturesCalculator::calculate(const SubunitReports& reports) const {
  const SubunitEndPointFeatures best = selectBest(reports);
  float s0 = 0;
  float s1 = 0;
  for (const auto& r : reports) {
    // A larger offset is better here, the reverse of the costs above, so the best is subtracted
    // and the weights again stay at or below 1.
    const double w = std::exp(static_cast<double>(r->logTotalCostOffset) - best.logTotalCostOffset);
    accumulate(s0, w, r->expectedPauseDuration);
    accumulate(s1, w, r->expectedFinalPauseDuration);
  }
  return EndpointFeatures{s0, s1, s1, 0.0f};
}

boost::shared_ptr<EndPointFeaturesCalculator> makeEndPointFeaturesCalculator(
    const boost::optional<float>& pseudoFinalPauseThreshold) {
  if (pseudoFinalPauseThreshold)
    return boost::make_shared<UttdetEndPointFeaturesCalculator>(true, *pseudoFinalPauseThreshold);
  return boost::make_shared<UttdetEndPointFeaturesCalculator>(false, FLT_MAX);
}

}  // namespace ravix
