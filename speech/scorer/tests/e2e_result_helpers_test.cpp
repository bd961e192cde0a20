// End-to-end result helpers: the words of a token chain and the best final
// hypothesis.
#include <gtest/gtest.h>

#include <deque>
#include <limits>
#include <stdexcept>

#include "ravix/scorer/e2e_result_helpers.h"

namespace ravix {
namespace e2e_decoder {
namespace {

// Checks two helpers that turn decoder tokens into a result: one joins the symbols along a chain
// of tokens into words, the other picks the final token of least total cost. The labels index
// kSymbols, so the numbers in a chain read as text pieces. Chain links the tokens the first helper
// follows, while the second gets unrelated tokens with a cost and an extra cost each.
constexpr int32_t kBlank = 0;
constexpr int32_t kBoundary = 1;
constexpr int32_t kStart = 6;
const std::vector<std::string> kSymbols = {"<b>", "|", "he", "llo", "wor", "ld", "<s>"};

// A chain of tokens in time order; the deque keeps their addresses.
class Chain {
 public:
  explicit Chain(const std::vector<int32_t>& labels) {
    Token* parent = nullptr;
    for (int32_t label : labels) {
      tokens_.emplace_back();
      tokens_.back().label = label;
      // The first token has no parent. A vector would move its tokens as it grew and leave these
      // pointers dangling.
      tokens_.back().parent = parent;
      parent = &tokens_.back();
    }
  }
  const Token* last() const { return tokens_.empty() ? nullptr : &tokens_.back(); }

 private:
  std::deque<Token> tokens_;
};

TEST(BuildWordSequence, WordsRunInTimeOrderBetweenBoundaries) {
  const WordSequenceLabels labels{kBlank, kStart, kBoundary};
  // In the first case 1 2 3 0 1 4 0 5 reads "|", "he", "llo", blank, "|", "wor", blank, "ld":
  // blanks fall out and each boundary opens a word, giving "hello" and "world".
  struct Case {
    const char* what;
    std::vector<int32_t> chain;
    std::vector<std::string> words;
  } cases[] = {
      {"two words, blanks inside", {kStart, 1, 2, 3, kBlank, 1, 4, kBlank, 5}, {"hello", "world"}},
      {"text before the first boundary is dropped", {kStart, 2, 1, 4, 5}, {"world"}},
      {"boundaries in a row give no empty word", {kStart, 1, 1, 2, 1}, {"he"}},
      {"blanks only", {kStart, kBlank, kBlank}, {}},
      {"no chain", {}, {}},
  };
  for (const Case& c : cases) {
    Chain chain(c.chain);
    OneBestWordResult result;
    // Old words are left in the result, so the cases that expect none also show that the helper
    // clears it.
    result.words = {"left", "over"};
    OneBestResultValues values;
    values.timeMs = 1230;
    values.finalResultCount = 2;
    values.resultSequence = 7;
    values.framesDecoded = 41;
    values.isFinal = 1;
    buildWordSequence(result, kSymbols, chain.last(), labels, values);
    EXPECT_EQ(result.words, c.words) << c.what;
    EXPECT_EQ(result.values.timeMs, 1230) << c.what;
    EXPECT_EQ(result.values.finalResultCount, 2) << c.what;
    EXPECT_EQ(result.values.resultSequence, 7) << c.what;
    EXPECT_EQ(result.values.framesDecoded, 41) << c.what;
    EXPECT_EQ(result.values.isFinal, 1) << c.what;
  }
}

TEST(BuildWordSequence, ALabelOutsideTheSymbolsIsRefused) {
  // Label 9 lies past the seven symbols, whose indices run from 0 to 6.
  Chain chain({kStart, 1, 9});
  OneBestWordResult result;
  EXPECT_THROW(buildWordSequence(result, kSymbols, chain.last(), {kBlank, kStart, kBoundary}, {}),
               std::runtime_error);
}

TEST(SelectBestHypothesis, LeastTotalCostLaterOnTiesFiniteOnly) {
  const float inf = std::numeric_limits<float>::infinity();
  const float big = std::numeric_limits<float>::max();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    std::vector<std::pair<float, float>> entries;  // token cost, extra cost
    int chosen;                                    // -1: none
  } cases[] = {
      {"empty", {}, -1},
      {"extra cost counts", {{3, 1}, {2, 1}, {5, -1}}, 1},
      {"later of equals", {{1, 2}, {2, 1}, {4, 4}}, 1},
      {"infinite passed over", {{inf, 0}, {7, 0}, {0, inf}}, 1},
      {"largest finite float may be chosen", {{big, 0}}, 0},
      {"a sum past it may not", {{big, big}, {-inf, 0}}, 1},
      {"nothing finite", {{inf, 0}, {nan, 0}}, -1},
      {"NaN passed over", {{nan, 0}, {9, 0}}, 1},
  };
  // The sum of both costs decides: 3+1, 2+1 and 5-1 give 4, 3 and 4, so entry 1 wins. Two largest
  // floats overflow to infinity and cannot be chosen, yet minus infinity can, as that same case
  // expects.
  for (const Case& c : cases) {
    std::deque<Token> tokens;
    std::vector<FinalToken> entries;
    for (const auto& costs : c.entries) {
      tokens.emplace_back();
      tokens.back().cost = costs.first;
      entries.push_back({&tokens.back(), costs.second});
    }
    const std::vector<FinalToken> best = selectBestHypothesis(entries);
    if (c.chosen < 0) {
      EXPECT_TRUE(best.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(best.size(), 1u) << c.what;
    EXPECT_EQ(best[0].token, entries[static_cast<size_t>(c.chosen)].token) << c.what;
    EXPECT_EQ(best[0].extraCost, entries[static_cast<size_t>(c.chosen)].extraCost) << c.what;
  }
}

}  // namespace
}  // namespace e2e_decoder
}  // namespace ravix
