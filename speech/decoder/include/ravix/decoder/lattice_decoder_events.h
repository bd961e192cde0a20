// The meta-data elements the lattice decoder and its lattice constructor
// post besides the search's per-frame counts: a frame's token entropy, the
// end of a session's held-back frames, and per utterance the rescoring
// work and the best path's costs.
#pragma once

#include <cstdint>

#include "ravix/results/decoder_frame_events.h"
#include "ravix/results/meta_data_events.h"
#include "ravix_export.h"

namespace ravix {

// The entropy in nats of the posterior distribution of one frame's tokens.
struct RAVIX_API PerFrameCostEntropy : public DecoderFrameMetaDataEvent {
  PerFrameCostEntropy(uint64_t frame, int32_t subunit, float value, uint32_t sessionEndFrames)
      : DecoderFrameMetaDataEvent(frame, subunit), entropy(value), sessionEndFrameCount(sessionEndFrames) {}
  void accept(MetaDataElementVisitor& visitor) const override { visitor.visit(*this); }
  double entropyAsDouble() const { return entropy; }
  bool finalPush() const { return sessionEndFrameCount != 0; }

  float entropy;
  uint32_t sessionEndFrameCount;
};

// The scorer's held-back frames of a session end are decoded.
struct RAVIX_API SessionEndDecoderEvent
    : public stdutil::PortaTypedCastable<MetaDataElement, SessionEndDecoderEvent> {
  SessionEndDecoderEvent(int32_t subunit, uint32_t sessionEndFrames)
      : subunit_(subunit), sessionEndFrameCount(sessionEndFrames) {}
  void accept(MetaDataElementVisitor& visitor) const override { visitor.visit(*this); }
  int32_t subunitIndex() const override { return subunit_; }

 private:
  int32_t subunit_;

 public:
  uint32_t sessionEndFrameCount;
};

// The language-model work of one utterance: lookups of the emitting and of
// the non-emitting passes, each per decoded frame.
struct RAVIX_API UtteranceLatticeDecoderEvent : public UttLevelMetaDataEvent {
  UtteranceLatticeDecoderEvent(uint64_t start, uint64_t end, uint64_t utterance, uint64_t result, int32_t subunit,
                               double emittingPerFrame, double nonemittingPerFrame)
      : UttLevelMetaDataEvent(start, end, utterance, result),
        subunit_(subunit),
        emittingRescoresPerFrame_(emittingPerFrame),
        nonemittingRescoresPerFrame_(nonemittingPerFrame) {}
  void accept(MetaDataElementVisitor& visitor) const override { visitor.visit(*this); }
  int32_t subunitIndex() const override { return subunit_; }
  double emittingRescoresPerFrame() const { return emittingRescoresPerFrame_; }
  double nonemittingRescoresPerFrame() const { return nonemittingRescoresPerFrame_; }

 private:
  int32_t subunit_;
  double emittingRescoresPerFrame_;
  double nonemittingRescoresPerFrame_;
};

// The costs of a result's best path: graph and language model, acoustic.
struct RAVIX_API UtteranceDecoderScoreEvent : public UttLevelMetaDataEvent {
  UtteranceDecoderScoreEvent(uint64_t start, uint64_t end, uint64_t utterance, uint64_t result, int32_t subunit,
                             float graphAndLmCost, float acousticCost, bool reachedFinal)
      : UttLevelMetaDataEvent(start, end, utterance, result),
        subunit_(subunit),
        graphAndLmCost_(graphAndLmCost),
        acousticCost_(acousticCost),
        reachedFinal_(reachedFinal) {}
  void accept(MetaDataElementVisitor& visitor) const override { visitor.visit(*this); }
  int32_t subunitIndex() const override { return subunit_; }
  double getGraphAndLmCostAsDouble() const { return graphAndLmCost_; }
  double getAcousticCostAsDouble() const { return acousticCost_; }
  bool reachedFinal() const { return reachedFinal_; }

 private:
  int32_t subunit_;
  float graphAndLmCost_;
  float acousticCost_;
  bool reachedFinal_;
};

}  // namespace ravix
