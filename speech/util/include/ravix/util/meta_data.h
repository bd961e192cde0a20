// Meta-data elements: what the engine's stages hand to a recognition's
// meta-stream sink, each dispatched to its own visit operation of a
// visitor (default visits do nothing). Element kinds join the visitor as
// the stages that make them are built.
#pragma once

#include <cstdint>
#include <vector>

#include "ravix_export.h"

namespace ravix {

struct FeatureOutOfBoundsEvent;
struct PerFrameEnergy;
struct ArbitrationEnergyEvent;
struct PerFrameTimeAlignedScoresData;
struct PerFrameDnnPosteriors;
struct PerFrameDnnVadEvent;
struct VadDecisionForInUttFrames;
struct VadDecisionForOutUttFrames;
struct EndpointFeaturesEvent;
struct PerFrameEpDnnPosteriors;
struct PerFrameAdaptiveEndPointingMode;
struct ResultEndpointMetaDataEvent;
struct AcousticEmbeddingMetaDataEvent;

class RAVIX_API MetaDataElementVisitor {
 public:
  virtual ~MetaDataElementVisitor();
  virtual void visit(const FeatureOutOfBoundsEvent&) {}
  virtual void visit(const PerFrameEnergy&) {}
  virtual void visit(const ArbitrationEnergyEvent&) {}
  virtual void visit(const PerFrameTimeAlignedScoresData&) {}
  virtual void visit(const PerFrameDnnPosteriors&) {}
  virtual void visit(const PerFrameDnnVadEvent&) {}
  virtual void visit(const VadDecisionForInUttFrames&) {}
  virtual void visit(const VadDecisionForOutUttFrames&) {}
  virtual void visit(const EndpointFeaturesEvent&) {}
  virtual void visit(const PerFrameEpDnnPosteriors&) {}
  virtual void visit(const PerFrameAdaptiveEndPointingMode&) {}
  virtual void visit(const ResultEndpointMetaDataEvent&) {}
  virtual void visit(const AcousticEmbeddingMetaDataEvent&) {}
};

class RAVIX_API FrameLevelMetaDataEvent {
 public:
  virtual ~FrameLevelMetaDataEvent();
  virtual void accept(MetaDataElementVisitor& visitor) const = 0;
};

// A frame's band-pass energy per channel.
struct RAVIX_API PerFrameEnergy : public FrameLevelMetaDataEvent {
  PerFrameEnergy(uint64_t index, std::vector<float> values) : frameIndex(index), energies(std::move(values)) {}
  void accept(MetaDataElementVisitor& visitor) const override { visitor.visit(*this); }

  uint64_t frameIndex;
  std::vector<float> energies;
};

// The energies of a device-arbitration report.
struct RAVIX_API ArbitrationEnergyEvent : public FrameLevelMetaDataEvent {
  ArbitrationEnergyEvent(float noise, float voice) : noiseEnergy(noise), voiceEnergy(voice) {}
  void accept(MetaDataElementVisitor& visitor) const override { visitor.visit(*this); }

  float noiseEnergy;
  float voiceEnergy;
};

}  // namespace ravix
