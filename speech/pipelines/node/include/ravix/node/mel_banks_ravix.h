// Kaldi's mel banks with the engine's energy computation: every mel energy
// is at least the bank's floor (a NaN energy gives the floor).
#pragma once

#include "kaldi/feat/mel-computations.h"
#include "kaldi/matrix/kaldi-vector.h"
#include "ravix_export.h"

namespace ravix {
namespace node_feature_extractor {

class RAVIX_API MelBanksRavix : public kaldi::MelBanks {
 public:
  MelBanksRavix(const kaldi::MelBanksOptions& options, const kaldi::FrameExtractionOptions& frameOptions,
                float vtlnWarpFactor);

  float Floor() const { return floor_; }
  void SetFloor(float floor) { floor_ = floor; }

  // Fails "melEnergiesOut argument is null" and, for a spectrum shorter than
  // the last bin reaches, "powerSpectrum must be at least <n> values, but is
  // instead only <length>"; resizes the output to the bin count.
  void Compute(const kaldi::VectorBase<float>& powerSpectrum, kaldi::Vector<float>* melEnergiesOut) const;
  // The same into an output of the bin count's dimension.
  void Compute(const kaldi::VectorBase<float>& powerSpectrum, kaldi::VectorBase<float>* melEnergiesOut) const override;

 private:
  void CheckSpectrum(const kaldi::VectorBase<float>& powerSpectrum) const;
  void Energies(const kaldi::VectorBase<float>& powerSpectrum, kaldi::VectorBase<float>& out) const;

  float floor_ = 0.0f;
};

}  // namespace node_feature_extractor
}  // namespace ravix
