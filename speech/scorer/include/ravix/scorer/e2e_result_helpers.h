// Result helpers of the end-to-end decoder: the word sequence of one
// hypothesis, and the best of the hypotheses that ended an utterance.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ravix/e2e_decoder/one_best_result.h"
#include "ravix/e2e_decoder/token.h"
#include "ravix_export.h"

namespace ravix {
namespace e2e_decoder {

// Labels with a meaning of their own in a hypothesis' token chain.
struct WordSequenceLabels {
  int32_t blank = 0;         // skipped
  int32_t start = -1;        // skipped
  int32_t wordBoundary = -1; // ends the word gathered so far
};

// Walks the chain from `last` back to its first token and fills `result`
// with its words in time order and the caller's values. Each word is the
// subword texts between two boundaries; text before the chain's first
// boundary is not kept. A label outside `symbols` is refused.
RAVIX_API void buildWordSequence(OneBestWordResult& result, const std::vector<std::string>& symbols,
                                 const Token* last, const WordSequenceLabels& labels,
                                 const OneBestResultValues& values);

// The one entry of least token cost plus extra cost (the later of equals),
// as a list; empty when no entry's total is at most the largest finite float.
RAVIX_API std::vector<FinalToken> selectBestHypothesis(const std::vector<FinalToken>& entries);

}  // namespace e2e_decoder
}  // namespace ravix
