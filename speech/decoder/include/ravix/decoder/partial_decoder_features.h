// A summary of a multi-decoder's best hypothesis so far, published during
// and at the end of an utterance and handed to the client as JSON.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "ravix/util/json.h"
#include "ravix/util/meta_data.h"
#include "ravix_export.h"

namespace ravix {

struct RAVIX_API PartialDecoderFeatures {
  // Entropy of the last frame's token posteriors.
  float entropy = 0.0f;
  float oneBestAcousticCost = 0.0f;
  float oneBestGraphCost = 0.0f;
  float oneBestLogPosterior = 0.0f;
  // Best-path frames whose phone counts as non-speech, and the others.
  float oneBestNonSpeechFrameCount = 0.0f;
  float oneBestSpeechFrameCount = 0.0f;
  int32_t numFramesInUtterance = 0;
  int32_t numWordsInBestPath = 0;
  // -1 when no foreign-word boundary is set.
  int32_t numForeignWordsInBestPath = 0;
  int32_t utteranceIndex = 0;
  // End time of the last frame.
  int64_t frameInMsec = 0;
  bool partial = true;
  // The best path's words in time order.
  std::vector<std::string> partialHypothesis;
  std::string objectTypeName;
  std::string objectTypeVersion = "1.0";

  // The client's form; "is_aggregated" holds whether the record is final.
  boost::shared_ptr<Json> toJson() const;
};

struct RAVIX_API PartialDecoderFeatureEvent : public FrameLevelMetaDataEvent {
  PartialDecoderFeatureEvent(uint64_t lastFrame, PartialDecoderFeatures values, int32_t utterance, bool isFinal)
      : lastFrameIndex(lastFrame), features(std::move(values)), utteranceIndex(utterance), final(isFinal) {}
  void accept(MetaDataElementVisitor& visitor) const override { visitor.visit(*this); }

  uint64_t lastFrameIndex;
  PartialDecoderFeatures features;
  int32_t utteranceIndex;
  bool final;
};

}  // namespace ravix
