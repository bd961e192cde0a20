// PLP cepstra per frame and channel, with Kaldi's PLP steps and two
// choices of the engine's: a power spectrum an earlier stage stored is
// used as it is, and the mel banks floor every energy at 1.0, so silent
// frames give finite cepstra.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "kaldi/feat/feature-plp.h"
#include "ravix/node/mel_banks_ravix.h"
#include "ravix/signalprocessing/frontend_processor.h"
#include "ravix_export.h"

namespace ravix {

using MelBanksRavix = node_feature_extractor::MelBanksRavix;

struct RAVIX_API FeatureMakerPlpSettings {
  int32_t numBins = 23;
  float lowFreq = 20.0f;
  float highFreq = 0.0f;
  float vtlnWarp = 1.0f;
  kaldi::FrameExtractionOptions frameOptions;
  int32_t numCepstra = 13;
  bool useEnergy = false;
  float energyFloor = 0.0f;
  bool rawEnergy = true;
  float cepstralLifter = 22.0f;
  int32_t lpcOrder = 12;
  float compressFactor = 0.33333f;
  float cepstralScale = 1.0f;
  ContextPtr context;
};

class RAVIX_API FeatureMakerPlp : public FeatureGeneratorProcessor, private kaldi::Plp {
 public:
  // "FeatureMakerPlp is configured with un-tested combination of
  // parameters: use_energy = <0|1> raw_energy = <0|1>" unless use-energy is
  // off and raw-energy on.
  FeatureMakerPlp(ContextPtr context, const kaldi::PlpOptions& options, float vtlnWarp);
  int32_t getFeatureDimension() const override { return opts_.num_ceps; }

 protected:
  void processPayloadImpl(const FramePayloadPtr& payload) override;

 private:
  const kaldi::MelBanks& melBanks(float warp);
  const kaldi::Vector<float>& equalLoudness(float warp);
  void powerSpectrum(const FramePayload& payload, int32_t channel, kaldi::Vector<float>* out);

  float vtlnWarp_;
  std::map<float, std::unique_ptr<kaldi::MelBanks>> melBanks_;
  std::map<float, std::unique_ptr<kaldi::Vector<float>>> equalLoudness_;
  kaldi::Vector<float> melEnergies_;
  kaldi::Vector<float> extended_;
  kaldi::Vector<float> autocorrelation_;
  kaldi::Vector<float> lpc_;
  kaldi::Vector<float> cepstrum_;
};

class RAVIX_API FeatureMakerPlpBuilder {
 public:
  explicit FeatureMakerPlpBuilder(FeatureMakerPlpSettings settings) : settings_(std::move(settings)) {}
  boost::shared_ptr<FeatureMakerPlp> build() const;

 private:
  FeatureMakerPlpSettings settings_;
};

}  // namespace ravix
