/*
 * Turns the end state of a token search into results: one function picks the cheapest final token,
 * the other follows a token's parent links back to the start and spells out the words.
 */
#include "ravix/scorer/e2e_result_helpers.h"

#include <algorithm>
#include <limits>

#include "ravix/util/located_error.h"

namespace ravix {
namespace e2e_decoder {

void buildWordSequence(OneBestWordResult& result, const std::vector<std::string>& symbols, const Token* last,
                       const WordSequenceLabels& labels, const OneBestResultValues& values) {
  result = OneBestWordResult();
  result.values = values;
  std::string word;
  for (const Token* token = last; token != nullptr; token = token->parent) {
    const int32_t label = token->label;
    if (label == labels.blank || label == labels.start) continue;
    // The walk runs backwards in time, so a boundary closes the word whose symbols follow it. The
    // labels boundary, a, b, boundary, c give "c" first and then "ab"; the reverse at the end
    // restores the spoken order.
    if (label == labels.wordBoundary) {
      if (!word.empty()) result.words.push_back(std::move(word));
      word.clear();
      continue;
    }
    // The special labels were handled above, so they may lie outside the symbol table; any other
    // label must index it.
    RAVIX_ASSERT(label >= 0 && static_cast<size_t>(label) < symbols.size());
    word.insert(0, symbols[static_cast<size_t>(label)]);
  }
  std::reverse(result.words.begin(), result.words.end());
}

std::vector<FinalToken> selectBestHypothesis(const std::vector<FinalToken>& entries) {
  const FinalToken* best = nullptr;
  float bestTotal = std::numeric_limits<float>::max();
  for (const FinalToken& entry : entries) {
    RAVIX_ASSERT(entry.token != nullptr);
    const float total = entry.token->cost + entry.extraCost;
    // NaN and totals past the largest finite float fail this test.
    if (total <= bestTotal) {
      // An equal total also gets here, so a tie goes to the later entry: totals 3.0, 2.5 and 2.5
      // select the third.
      best = &entry;
      bestTotal = total;
    }
  }
  if (best == nullptr) return {};
  return {*best};
}

}  // namespace e2e_decoder
}  // namespace ravix
