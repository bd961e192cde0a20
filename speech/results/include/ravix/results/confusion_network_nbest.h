// The n-best results drawn from a payload's confusion network: whole
// hypotheses in order of their cost (a lazy best-first walk over one
// choice per bin), or per bin its best alternatives.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "ravix/core/id2token_map.h"
#include "ravix/processing/processor.h"
#include "ravix/results/large_vocab_result_payload.h"
#include "ravix_export.h"

namespace ravix {

// One choice of alternative per bin, with the summed cost of the choice.
struct RAVIX_API NbestCandidate {
  float cost = 0.0f;
  std::vector<uint32_t> choice;
};

// Equal choices are one candidate; otherwise the cheaper first, on equal
// cost the lexicographically smaller choice.
struct RAVIX_API NbestCandidateOrder {
  bool operator()(const NbestCandidate& a, const NbestCandidate& b) const;
};

// The `maxCount` cheapest hypotheses of the bins, as (choice, cost) in
// order. Alternatives of a bin are expected best first.
RAVIX_API std::vector<NbestCandidate> enumerateBestChoices(const std::vector<std::vector<ResultToken>>& bins,
                                                           int32_t maxCount);

class RAVIX_API ConfusionNetwork2NBestWordIDVectorsProcessor
    : public Processor<LargeVocabResultPayloadPtr, LargeVocabResultPayloadPtr> {
 public:
  static constexpr const char* kName = "ConfusionNetwork2NBestWordIDVectors";
  ConfusionNetwork2NBestWordIDVectorsProcessor(int32_t maxCount, std::shared_ptr<RecognitionContext> context,
                                               std::shared_ptr<ID2TokenMap> tokenMap);

 protected:
  void process(LargeVocabResultPayloadPtr payload) override;

 private:
  int32_t maxCount_;
  std::shared_ptr<ID2TokenMap> tokenMap_;
};

class RAVIX_API ConfusionNetwork2NBestTokenListProcessor
    : public Processor<LargeVocabResultPayloadPtr, LargeVocabResultPayloadPtr> {
 public:
  static constexpr const char* kName = "ConfusionNetwork2NBestTokenList";
  ConfusionNetwork2NBestTokenListProcessor(int32_t maxCount, std::shared_ptr<RecognitionContext> context,
                                           std::shared_ptr<ID2TokenMap> tokenMap);

 protected:
  void process(LargeVocabResultPayloadPtr payload) override;

 private:
  int32_t maxCount_;
  std::shared_ptr<ID2TokenMap> tokenMap_;
};

}  // namespace ravix
