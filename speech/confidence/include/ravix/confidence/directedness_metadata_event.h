// One evaluation of the device-directedness verifier, as it goes to the
// directedness meta-data stream: where in the utterance it was taken, the
// scores, the decision and the bounds the score was judged against.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "ravix/util/meta_data.h"
#include "ravix_export.h"

namespace ravix {

struct RAVIX_API DirectednessMetadataEvent
    : public stdutil::PortaTypedCastable<MetaDataElement, DirectednessMetadataEvent> {
  DirectednessMetadataEvent(int64_t utterance, int64_t frame, int64_t audioMsec, double confidence,
                            double confidenceStable, std::string decisionText, double lowerBound, double upperBound,
                            int64_t evaluation)
      : utteranceId(utterance),
        frameIndex(frame),
        audioLengthMsec(audioMsec),
        directednessConfidence(confidence),
        directednessConfidenceStable(confidenceStable),
        decision(std::move(decisionText)),
        scoreLowerBound(lowerBound),
        scoreUpperBound(upperBound),
        evaluationIndex(evaluation) {}
  ~DirectednessMetadataEvent() override;
  void accept(MetaDataElementVisitor& visitor) const override { visitor.visit(*this); }

  int64_t utteranceId;
  int64_t frameIndex;
  int64_t audioLengthMsec;
  double directednessConfidence;
  double directednessConfidenceStable;
  std::string decision;  // "ACCEPT", "DEFER" or "REJECT"
  double scoreLowerBound;
  double scoreUpperBound;
  int64_t evaluationIndex;  // earlier evaluations in the same utterance
};

}  // namespace ravix
