// The words of a recognition result: a token per word alternative with its
// phoneme sequences, and the n-best hypotheses made of tokens.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "ravix_export.h"

namespace ravix {

// Phones of one pronunciation: symbols and the parallel ids.
class RAVIX_API PhonemeResult {
 public:
  PhonemeResult() = default;
  explicit PhonemeResult(const std::vector<std::pair<std::string, int32_t>>& phones);
  virtual ~PhonemeResult();

  const std::vector<std::string>& symbols() const { return symbols_; }
  const std::vector<int32_t>& ids() const { return ids_; }

 private:
  std::vector<std::string> symbols_;
  std::vector<int32_t> ids_;
};

struct RAVIX_API ResultToken {
  uint64_t arcId = std::numeric_limits<uint64_t>::max();
  int32_t tokenId = 0;  // 0: no word
  float negLogPosterior = 0.0f;
  float posterior = 0.0f;
  float startFrame = 0.0f;
  float endFrame = 0.0f;
  std::vector<PhonemeResult> phonemes;
  float confidence = 0.0f;
};

struct RAVIX_API Hypothesis {
  Hypothesis(std::vector<ResultToken> words, float probability)
      : posterior(probability), tokens(std::move(words)), confidence(probability) {}
  float posterior;
  std::vector<ResultToken> tokens;
  float confidence;
  uint32_t index = 0;
};

}  // namespace ravix
