// Two stages over the n-best list after confidence annotation: the filter
// drops hypotheses whose confidence is below a threshold (previews pass as
// they are), the sorter orders them by decreasing confidence. Both report
// the resulting list.
#pragma once

#include <boost/shared_ptr.hpp>
#include <memory>

#include "ravix/core/id2token_map.h"
#include "ravix/processing/processor.h"
#include "ravix/results/large_vocab_result_payload.h"
#include "ravix_export.h"

namespace ravix {

struct RAVIX_API NbestFilter {
  float confidenceThreshold = 0;
};

// A filter of the configured threshold; outside [0, 1) fails with
// std::domain_error "Nbest filter confidence threshold must be in the range
// [0,1)".
RAVIX_API boost::shared_ptr<NbestFilter> makeNbestFilter(float confidenceThreshold);

class RAVIX_API NbestFilterProcessor : public Processor<LargeVocabResultPayloadPtr, LargeVocabResultPayloadPtr> {
 public:
  static constexpr const char* kName = "NbestFilter";

  // "assertion \"mFilter\" failed" without a filter.
  NbestFilterProcessor(std::shared_ptr<RecognitionContext> context, boost::shared_ptr<NbestFilter> filter,
                       std::shared_ptr<ID2TokenMap> tokenMap);

 protected:
  // Keeps, in order, the hypotheses at or above the threshold in a new
  // list (earlier holders keep the old one). A payload without a list
  // passes as it is.
  void process(LargeVocabResultPayloadPtr payload) override;

 private:
  boost::shared_ptr<NbestFilter> mFilter;
  std::shared_ptr<ID2TokenMap> tokenMap;
};

class RAVIX_API NbestSortingProcessor : public Processor<LargeVocabResultPayloadPtr, LargeVocabResultPayloadPtr> {
 public:
  static constexpr const char* kName = "NbestSorter";

  NbestSortingProcessor(std::shared_ptr<RecognitionContext> context, std::shared_ptr<ID2TokenMap> tokenMap);

 protected:
  // Sorts the list in place by decreasing confidence; the order of equal
  // confidences is not kept. A payload without a list passes as it is.
  void process(LargeVocabResultPayloadPtr payload) override;

 private:
  std::shared_ptr<ID2TokenMap> tokenMap;
};

}  // namespace ravix
