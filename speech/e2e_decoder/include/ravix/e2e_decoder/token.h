// The end-to-end search's hypotheses: a tree of token records, each pointing
// to its parent, so a hypothesis is the path from a token back to the start
// token. The search that fills them lives with the end-to-end decoder; the
// record is declared here for the code that reads hypotheses.
#pragma once

#include <cstdint>

namespace ravix {
namespace e2e_decoder {

struct Token {
  int32_t frame = 0;               // trellis frame the token was created in
  uint16_t length = 1;             // 1 + non-blank subword labels on the path
  int32_t rescorerStateIn = 0;
  int32_t predictionStateIn = 0;
  int32_t label = 0;               // subword, blank, transition word or start symbol
  float cost = 0.0f;               // total path cost; lower is better
  float rescorerCost = 0.0f;
  uint16_t emittedInFrame = 0;
  uint8_t reachedFinalWord = 0;
  int32_t rescorerStateOut = 0;
  int32_t predictionStateOut = -1;
  Token* next = nullptr;           // frame list or the pool's free list
  Token* parent = nullptr;         // null for the start token
  int32_t hypothesisId = 0;
};

// A hypothesis that ended the utterance, with the cost of ending it there.
struct FinalToken {
  const Token* token = nullptr;
  float extraCost = 0.0f;
};

}  // namespace e2e_decoder
}  // namespace ravix
