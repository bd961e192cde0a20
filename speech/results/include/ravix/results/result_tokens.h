// The words of a recognition result: a token per word alternative with its
// phoneme sequences, and the n-best hypotheses made of tokens.
#pragma once

#include <boost/optional.hpp>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ravix_export.h"

namespace ravix {

class ConfusionNetworkArcEvent;

// Phones of one pronunciation: symbols and the parallel ids.
class RAVIX_API PhonemeResult {
 public:
  PhonemeResult() = default;
  explicit PhonemeResult(const std::vector<std::pair<std::string, int32_t>>& phones);
  virtual ~PhonemeResult();

  const std::vector<std::string>& symbols() const { return symbols_; }
  const std::vector<int32_t>& ids() const { return ids_; }

  // Appends the other's phones after these.
  virtual void append(const PhonemeResult& other);
  // One result per duration, each with a share of the phones in proportion
  // to it (the shares as the cumulative durations fall on the phones, the
  // last taking the rest); all-zero durations count as equal.
  virtual std::vector<PhonemeResult> split(const std::vector<uint32_t>& durations) const;

 private:
  std::vector<std::string> symbols_;
  std::vector<int32_t> ids_;
};

// One word alternative: of a confusion-network bin, of a bin's sorted best
// alternatives, or of a hypothesis.
struct RAVIX_API ResultToken {
  static constexpr uint64_t kUnassignedArcId = std::numeric_limits<uint64_t>::max();

  uint64_t arcId = kUnassignedArcId;
  int32_t tokenId = 0;  // 0: no word
  float negLogPosterior = 0.0f;
  float posterior = 0.0f;
  float startFrame = 0.0f;  // absolute frames
  float endFrame = 0.0f;
  std::vector<PhonemeResult> phonemes;
  float confidence = 0.0f;
  boost::optional<float> confidenceStable;
  boost::optional<float> confidenceV2;
  bool flagA = false;
  bool flagB = false;
  // The event describing the confusion-network arc the token stands for;
  // null for tokens made elsewhere.
  std::shared_ptr<ConfusionNetworkArcEvent> arcEvent;
};

// Within a bin: higher posterior (smaller negLogPosterior) first, then the
// smaller token id.
RAVIX_API bool tokenOrder(const ResultToken& a, const ResultToken& b);

// Score bins of a device-directedness decision.
struct RAVIX_API DirectednessBin {
  float lowerThreshold = 0.0f;
  float upperThreshold = 0.0f;
  float value = 0.0f;
  int32_t index = 0;
};

struct RAVIX_API DirectednessBinning {
  int32_t totalBins = 0;
  std::vector<DirectednessBin> bins;
};

// One n-best entry; created with its words and posterior, which is also
// its confidence until the confidence annotation replaces it.
struct RAVIX_API Hypothesis {
  Hypothesis(std::vector<ResultToken> words, float probability)
      : posterior(probability), tokens(std::move(words)), confidence(probability) {}
  float posterior;
  std::vector<ResultToken> tokens;
  float confidence;
  boost::optional<float> confidenceStable;
  boost::optional<float> confidenceV2;
  boost::optional<float> directedness;
  boost::optional<float> directednessStable;
  boost::optional<DirectednessBinning> directednessBinning;
  uint32_t index = 0;
};

}  // namespace ravix
