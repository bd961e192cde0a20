#include "ravix/node/mel_banks_ravix.h"

#include <stdexcept>
#include <string>

namespace ravix {
namespace node_feature_extractor {

MelBanksRavix::MelBanksRavix(const kaldi::MelBanksOptions& options, const kaldi::FrameExtractionOptions& frameOptions,
                             float vtlnWarpFactor)
    : kaldi::MelBanks(options, frameOptions, vtlnWarpFactor) {}

void MelBanksRavix::CheckSpectrum(const kaldi::VectorBase<float>& powerSpectrum) const {
  if (bins_.empty()) return;
  const auto& last = bins_.back();
  const int32_t needed = last.first + last.second.Dim();
  if (powerSpectrum.Dim() < needed) {
    throw std::runtime_error("powerSpectrum must be at least " + std::to_string(needed) +
                             " values, but is instead only " + std::to_string(powerSpectrum.Dim()));
  }
}

void MelBanksRavix::Energies(const kaldi::VectorBase<float>& powerSpectrum, kaldi::VectorBase<float>& out) const {
  const float* power = powerSpectrum.Data();
  for (size_t i = 0; i < bins_.size(); ++i) {
    const int32_t offset = bins_[i].first;
    const kaldi::Vector<float>& weights = bins_[i].second;
    const float* w = weights.Data();
    float energy = 0.0f;
    for (int32_t j = 0; j < weights.Dim(); ++j) energy += w[j] * power[offset + j];
    out(static_cast<int32_t>(i)) = floor_ < energy ? energy : floor_;
  }
}

void MelBanksRavix::Compute(const kaldi::VectorBase<float>& powerSpectrum, kaldi::Vector<float>* melEnergiesOut) const {
  if (melEnergiesOut == nullptr) throw std::runtime_error("melEnergiesOut argument is null");
  CheckSpectrum(powerSpectrum);
  if (melEnergiesOut->Dim() != NumBins()) melEnergiesOut->Resize(NumBins());
  Energies(powerSpectrum, *melEnergiesOut);
}

void MelBanksRavix::Compute(const kaldi::VectorBase<float>& powerSpectrum,
                            kaldi::VectorBase<float>* melEnergiesOut) const {
  if (melEnergiesOut == nullptr) throw std::runtime_error("melEnergiesOut argument is null");
  CheckSpectrum(powerSpectrum);
  if (melEnergiesOut->Dim() != NumBins()) {
    throw std::runtime_error("melEnergiesOut must have " + std::to_string(NumBins()) + " values, but has " +
                             std::to_string(melEnergiesOut->Dim()));
  }
  Energies(powerSpectrum, *melEnergiesOut);
}

}  // namespace node_feature_extractor
}  // namespace ravix
