// Meta-data elements: what the engine's stages hand to a recognition's
// meta-stream sink, each dispatched to its own visit operation of a
// visitor (default visits do nothing). Every element is a MetaDataElement;
// frame-level elements carry a frame, the result side's elements a frame
// span (ravix/results/meta_data_events.h).
#pragma once

#include <cstdint>
#include <vector>

#include "ravix/node/porta_castable.h"
#include "ravix_export.h"

namespace ravix {

// Declared ahead because accept() names the visitor, while the visitor in turn names the element
// types.
class MetaDataElementVisitor;

// The root of every meta-data element: its carried type's name (of the
// level it belongs to), the visitor dispatch and the decoder sub-unit it
// came from (0 unless the element says otherwise).
class RAVIX_API MetaDataElement : public stdutil::PortaCastable {
 public:
  ~MetaDataElement() override;
  // Each concrete element overrides this with visitor.visit(*this). The body cannot move up into a
  // shared base, because the overload is chosen from the static type of *this, which there would
  // be the base and match no visit operation.
  virtual void accept(MetaDataElementVisitor& visitor) const = 0;
  // An element that comes from another sub-unit overrides this; the two elements defined below
  // keep the 0.
  virtual int32_t subunitIndex() const { return 0; }
};

// Incomplete types are enough here, since the visitor takes them by reference and its default
// bodies never touch them. A new element type needs a declaration in this list and a visit
// overload below before its accept() can compile.
struct AcousticEmbeddingMetaDataEvent;
class ConfusionNetworkArcEvent;
struct PerFrameEnergy;
struct PerFrameDnnVadEvent;
struct VadDecisionForInUttFrames;
struct VadDecisionForOutUttFrames;
struct PerFrameCostEntropy;
struct PerFrameProcessEmittingData;
struct PerFrameProcessNonemittingData;
class NbestHypothesisGenerationEvent;
class TokenConfidenceEvent;
class HypothesisConfidenceEvent;
class UttConfidenceMetaDataEvent;
struct PerFramePruningThresholdData;
struct PerFrameEndPointingData;
struct PerFrameAdaptiveEndPointingMode;
struct PerFrameBestScoreData;
class TokenLatticeScoreEvent;
class NbestHypothesisLatticeScoreEvent;
struct NBestHypothesisFilterEvent;
struct PerFrameBestPathPhonesData;
struct PerFrameBestPathTransitionsData;
struct PerFrameDnnPosteriors;
struct FeatureOutOfBoundsEvent;
struct UtteranceDecoderScoreEvent;
struct UtteranceLatticeDecoderEvent;
struct UtteranceTravelogueEvent;
struct UtteranceSecondPassTravelogueEvent;
struct EndpointFeaturesEvent;
struct PartialDecoderFeatureEvent;
struct PartialDecoderFramePublishEvent;
struct ArbitrationEnergyEvent;
struct PerFrameEpDnnPosteriors;
struct LatticeSpeechPosteriorEvent;
struct ResultEndpointMetaDataEvent;
class NbestListEvent;
struct SessionEndDecoderEvent;
struct DirectednessMetadataEvent;
struct DirectednessFrameFeatureEvent;
struct PerFrameTimeAlignedScoresData;
struct PerFrameInstrumentationEvent;
struct AudioLevelMetaDataEvent;
struct PerFrameModelEmulatorEvent;
struct NbestOrderedHypothesisPosteriorEvent;
struct OverrideBehaviorEvent;
struct ProtoFrameEvent;
struct ProtoUttEvent;

class RAVIX_API MetaDataElementVisitor {
 public:
  virtual ~MetaDataElementVisitor();
  // The empty bodies let a visitor override only the elements it handles. Mark those overrides
  // with override: a parameter type that differs slightly declares a new function, and the empty
  // default would go on running unnoticed. Overriding one overload also hides the rest for calls
  // made directly on the derived type, though accept() is unaffected because it calls through the
  // base reference.
  virtual void visit(const AcousticEmbeddingMetaDataEvent&) {}
  virtual void visit(const ConfusionNetworkArcEvent&) {}
  virtual void visit(const PerFrameEnergy&) {}
  virtual void visit(const PerFrameDnnVadEvent&) {}
  virtual void visit(const VadDecisionForInUttFrames&) {}
  virtual void visit(const VadDecisionForOutUttFrames&) {}
  virtual void visit(const PerFrameCostEntropy&) {}
  virtual void visit(const PerFrameProcessEmittingData&) {}
  virtual void visit(const PerFrameProcessNonemittingData&) {}
  virtual void visit(const NbestHypothesisGenerationEvent&) {}
  virtual void visit(const TokenConfidenceEvent&) {}
  virtual void visit(const HypothesisConfidenceEvent&) {}
  virtual void visit(const UttConfidenceMetaDataEvent&) {}
  virtual void visit(const PerFramePruningThresholdData&) {}
  virtual void visit(const PerFrameEndPointingData&) {}
  virtual void visit(const PerFrameAdaptiveEndPointingMode&) {}
  virtual void visit(const PerFrameBestScoreData&) {}
  virtual void visit(const TokenLatticeScoreEvent&) {}
  virtual void visit(const NbestHypothesisLatticeScoreEvent&) {}
  virtual void visit(const NBestHypothesisFilterEvent&) {}
  virtual void visit(const PerFrameBestPathPhonesData&) {}
  virtual void visit(const PerFrameBestPathTransitionsData&) {}
  virtual void visit(const PerFrameDnnPosteriors&) {}
  virtual void visit(const FeatureOutOfBoundsEvent&) {}
  virtual void visit(const UtteranceDecoderScoreEvent&) {}
  virtual void visit(const UtteranceLatticeDecoderEvent&) {}
  virtual void visit(const UtteranceTravelogueEvent&) {}
  virtual void visit(const UtteranceSecondPassTravelogueEvent&) {}
  virtual void visit(const EndpointFeaturesEvent&) {}
  virtual void visit(const PartialDecoderFeatureEvent&) {}
  virtual void visit(const PartialDecoderFramePublishEvent&) {}
  virtual void visit(const ArbitrationEnergyEvent&) {}
  virtual void visit(const PerFrameEpDnnPosteriors&) {}
  virtual void visit(const LatticeSpeechPosteriorEvent&) {}
  virtual void visit(const ResultEndpointMetaDataEvent&) {}
  virtual void visit(const NbestListEvent&) {}
  virtual void visit(const SessionEndDecoderEvent&) {}
  virtual void visit(const DirectednessMetadataEvent&) {}
  virtual void visit(const DirectednessFrameFeatureEvent&) {}
  virtual void visit(const PerFrameTimeAlignedScoresData&) {}
  virtual void visit(const PerFrameInstrumentationEvent&) {}
  virtual void visit(const AudioLevelMetaDataEvent&) {}
  virtual void visit(const PerFrameModelEmulatorEvent&) {}
  virtual void visit(const NbestOrderedHypothesisPosteriorEvent&) {}
  virtual void visit(const OverrideBehaviorEvent&) {}
  virtual void visit(const ProtoFrameEvent&) {}
  virtual void visit(const ProtoUttEvent&) {}
};

// The base of the elements of one frame.
class RAVIX_API FrameLevelMetaDataEvent
    : public stdutil::PortaTypedCastable<MetaDataElement, FrameLevelMetaDataEvent> {
 public:
  // This level leaves accept() unimplemented, so it stays abstract and has no visit operation of
  // its own; visitors see only the concrete elements.
  ~FrameLevelMetaDataEvent() override;
};

// A frame's band-pass energy per channel.
struct RAVIX_API PerFrameEnergy : public FrameLevelMetaDataEvent {
  // The vector is taken by value and moved into place, so a caller that passes a temporary or
  // moves its own vector avoids copying the energies. Its length is not checked, and an empty one
  // is accepted.
  PerFrameEnergy(uint64_t index, std::vector<float> values) : frameIndex(index), energies(std::move(values)) {}
  // Here *this is a const PerFrameEnergy, which selects that overload exactly. The inline body
  // needs the complete visitor class, so the element has to be defined after it.
  void accept(MetaDataElementVisitor& visitor) const override { visitor.visit(*this); }

  uint64_t frameIndex;
  // Visitors receive the element by const reference, so one that needs the energies after its
  // visit returns should copy them.
  std::vector<float> energies;
};

// The energies of a device-arbitration report.
struct RAVIX_API ArbitrationEnergyEvent : public FrameLevelMetaDataEvent {
  // Noise comes first and voice second. Both are plain floats, so swapped arguments would compile
  // without complaint.
  ArbitrationEnergyEvent(float noise, float voice) : noiseEnergy(noise), voiceEnergy(voice) {}
  void accept(MetaDataElementVisitor& visitor) const override { visitor.visit(*this); }

  // Unlike PerFrameEnergy, this element stores no frame index although it shares the frame-level
  // base, so code handling that base cannot count on finding one.
  float noiseEnergy;
  float voiceEnergy;
};

}  // namespace ravix
