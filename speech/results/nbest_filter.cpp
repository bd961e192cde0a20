/*
 * Two stages that work on a result's list of hypotheses: one drops those below a confidence
 * threshold, the other sorts them by falling confidence. Each changes the payload's list, posts an
 * n-best event from the new state and then publishes the payload. Payloads without a list are
 * published untouched.
 */
#include <algorithm>
#include <boost/make_shared.hpp>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "ravix/results/nbest_filter_processors.h"
#include "ravix/results/nbest_list_event.h"
#include "ravix/util/located_error.h"

namespace ravix {
namespace {

// The count limits an event built from a lattice only; both stages here have a list, which is
// reported in full.
constexpr int32_t kReportedHypotheses = 1;

// Estimators pass a score that is not a number unchanged; such a
// hypothesis sorts last (NaN compares false both ways, which std::sort
// does not allow).
float SortKey(const Hypothesis& hypothesis) {
  return std::isnan(hypothesis.confidence) ? -std::numeric_limits<float>::infinity() : hypothesis.confidence;
}

}  // namespace

boost::shared_ptr<NbestFilter> makeNbestFilter(float confidenceThreshold) {
  // Written as a negated range test so that NaN is refused as well. 0 is accepted and 1 is not.
  if (!(confidenceThreshold >= 0 && confidenceThreshold < 1))
    throw std::domain_error("Nbest filter confidence threshold must be in the range [0,1)");
  auto filter = boost::make_shared<NbestFilter>();
  filter->confidenceThreshold = confidenceThreshold;
  return filter;
}

NbestFilterProcessor::NbestFilterProcessor(std::shared_ptr<RecognitionContext> context,
                                           boost::shared_ptr<NbestFilter> filter, std::shared_ptr<ID2TokenMap> tokens)
    : Processor(kName, std::move(context)), mFilter(std::move(filter)), tokenMap(std::move(tokens)) {
  RAVIX_ASSERT(mFilter);
}

void NbestFilterProcessor::process(LargeVocabResultPayloadPtr payload) {
  // Previews go on unfiltered and post no event.
  if (payload->resultType == ASR_PREVIEW || !payload->nbest) {
    publish(payload);
    return;
  }
  auto kept = boost::make_shared<std::vector<Hypothesis>>();
  // A score equal to the threshold stays. NaN fails the comparison, so such a hypothesis is
  // dropped even at threshold 0.
  for (const Hypothesis& hypothesis : *payload->nbest)
    if (hypothesis.confidence >= mFilter->confidenceThreshold) kept->push_back(hypothesis);
  payload->nbest = kept;
  emitNbestListEvent(context_, payload, tokenMap, kName, kReportedHypotheses);
  publish(payload);
}

NbestSortingProcessor::NbestSortingProcessor(std::shared_ptr<RecognitionContext> context,
                                             std::shared_ptr<ID2TokenMap> tokens)
    : Processor(kName, std::move(context)), tokenMap(std::move(tokens)) {}

void NbestSortingProcessor::process(LargeVocabResultPayloadPtr payload) {
  if (!payload->nbest) {
    publish(payload);
    return;
  }
  // Sorts the payload's list in place: 0.2, NaN, 0.9 becomes 0.9, 0.2, NaN. Hypotheses of equal
  // score may change places, as std::sort is not stable.
  std::sort(payload->nbest->begin(), payload->nbest->end(),
            [](const Hypothesis& a, const Hypothesis& b) { return SortKey(a) > SortKey(b); });
  emitNbestListEvent(context_, payload, tokenMap, kName, kReportedHypotheses);
  publish(payload);
}

}  // namespace ravix
