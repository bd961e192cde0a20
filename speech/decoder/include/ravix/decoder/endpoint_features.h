// What a decoder tells the endpointer about its search each frame: the
// statistics of its tokens (endpoint-feature type 1) and its best
// hypothesis (type 3), carried by one meta-data event per subunit and frame.
#pragma once

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <limits>
#include <vector>

#include "ravix/util/meta_data.h"
#include "ravix_export.h"

namespace ravix {

// Token statistics of one frame; the expectations are posterior-weighted
// trailing non-speech frame counts of the tokens' best paths.
struct SubunitEndPointFeatures {
  bool valid = false;
  int32_t bestTokNonSpeechCount = 0;
  bool reachedFinal = false;
  float logTotalCostOffset = 0.0f;
  // The best cost relative to the offset, and that less the log of the
  // tokens' weight sum.
  float oneBestCost = 0.0f;
  float totalCost = 0.0f;
  float expectedPauseDuration = 0.0f;
  // Over tokens with a final cost; then with the best token counted when a
  // phone look-ahead reaches a final state; then over tokens whose two path
  // flags are both set.
  float expectedFinalPauseDuration = 0.0f;
  float expectedFinalPauseWithBestNSfinal = 0.0f;
  float expectedFinalPauseWithContext = 0.0f;
};

struct OneBestInfo {
  std::vector<int32_t> words;
  bool isFinal = false;
  float cost = std::numeric_limits<float>::infinity();
};

struct RAVIX_API EndpointFeaturesEvent : public FrameLevelMetaDataEvent {
  EndpointFeaturesEvent(uint64_t utterance, uint64_t frame, int32_t subunit)
      : utteranceIndex(utterance), frameIndex(frame), subunitIndex(subunit) {}
  ~EndpointFeaturesEvent() override;
  void accept(MetaDataElementVisitor& visitor) const override { visitor.visit(*this); }

  uint64_t utteranceIndex;
  uint64_t frameIndex;
  int32_t subunitIndex;
  boost::shared_ptr<SubunitEndPointFeatures> features;
  boost::optional<bool> endpointSignal;
  boost::shared_ptr<OneBestInfo> oneBest;
};

}  // namespace ravix
