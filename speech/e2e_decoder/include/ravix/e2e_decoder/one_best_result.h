// The end-to-end search's one-best word result: the words of its best
// hypothesis in time order and the values the caller states with them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ravix {
namespace e2e_decoder {

struct OneBestResultValues {
  int64_t timeMs = 0;            // audio time the result stands for
  int32_t finalResultCount = 0;  // final results given so far
  int32_t resultSequence = 0;    // sequence number of this result
  int32_t framesDecoded = 0;     // frames decoded in the utterance
  uint8_t isFinal = 0;
};

struct OneBestWordResult {
  std::vector<std::string> words;
  OneBestResultValues values;
};

}  // namespace e2e_decoder
}  // namespace ravix
