// Per-decoder scaling of the search beam: a decoder whose best cost stays
// far above the best cost of all decoders working on the same audio
// searches with a narrower beam until it catches up.
#pragma once

#include <string>
#include <utility>

#include "ravix_export.h"

namespace ravix {

class RAVIX_API BeamAdjuster {
 public:
  explicit BeamAdjuster(std::string name) : mName(std::move(name)) {}
  virtual ~BeamAdjuster();
  // The beam the decoder uses this frame.
  virtual float adjustBeam(float beam) = 0;
  // The best cost of all decoders and this decoder's own, for a frame.
  virtual void update(float referenceCost, float ownCost, int frame) = 0;
  virtual void reset() = 0;

  const std::string& name() const { return mName; }

 private:
  std::string mName;
};

// Never changes the beam.
class RAVIX_API TrivialBeamAdjuster : public BeamAdjuster {
 public:
  using BeamAdjuster::BeamAdjuster;
  float adjustBeam(float beam) override { return beam; }
  void update(float, float, int) override {}
  void reset() override {}
};

// Multiplies the beam factor by the decay factor on every frame the own
// cost lies more than the threshold above the reference, and restores the
// full beam on the first frame it does not.
class RAVIX_API DecayBeamAdjuster : public BeamAdjuster {
 public:
  // Throws std::invalid_argument for a negative decay factor.
  DecayBeamAdjuster(std::string name, float decayFactor, float threshold);
  float adjustBeam(float beam) override { return beam * mBeamFactor; }
  void update(float referenceCost, float ownCost, int frame) override;
  void reset() override { mBeamFactor = 1.0f; }

  float beamFactor() const { return mBeamFactor; }

 private:
  float mDecayFactor;
  float mThreshold;
  float mBeamFactor = 1.0f;
};

}  // namespace ravix
