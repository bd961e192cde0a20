#include "ravix/signalprocessing/femaker_plp.h"

#include <boost/make_shared.hpp>

#include "kaldi/feat/feature-functions.h"
#include "kaldi/matrix/matrix-functions.h"
#include "ravix/util/located_error.h"

namespace ravix {
namespace {

constexpr float kMelFloor = 1.0f;
constexpr float kVtlnLow = 400.0f;
constexpr float kVtlnHigh = -400.0f;

}  // namespace

FeatureMakerPlp::FeatureMakerPlp(ContextPtr context, const kaldi::PlpOptions& options, float vtlnWarp)
    : FeatureGeneratorProcessor("FeatureMakerPlp", std::move(context)),
      kaldi::Plp(options),
      vtlnWarp_(vtlnWarp),
      melEnergies_(options.mel_opts.num_bins),
      extended_(options.mel_opts.num_bins + 2),
      autocorrelation_(options.lpc_order + 1),
      lpc_(options.lpc_order),
      cepstrum_(options.lpc_order) {
  if (opts_.use_energy || !opts_.raw_energy) {
    RAVIX_THROW_AT(std::string("FeatureMakerPlp is configured with un-tested combination of parameters: use_energy = ") +
                   (opts_.use_energy ? "1" : "0") + " raw_energy = " + (opts_.raw_energy ? "1" : "0"));
  }
}

const kaldi::MelBanks& FeatureMakerPlp::melBanks(float warp) {
  auto iter = melBanks_.find(warp);
  if (iter == melBanks_.end()) {
    auto banks = std::make_unique<MelBanksRavix>(opts_.mel_opts, opts_.frame_opts, warp);
    banks->SetFloor(kMelFloor);
    iter = melBanks_.emplace(warp, std::move(banks)).first;
  }
  if (!dynamic_cast<MelBanksRavix*>(iter->second.get())) {
    RAVIX_THROW_AT("assertion \"dynamic_cast<MelBanksRavix*>(iter->second)\" failed");
  }
  return *iter->second;
}

const kaldi::Vector<float>& FeatureMakerPlp::equalLoudness(float warp) {
  std::unique_ptr<kaldi::Vector<float>>& weights = equalLoudness_[warp];
  if (!weights) {
    weights = std::make_unique<kaldi::Vector<float>>();
    kaldi::GetEqualLoudnessVector(melBanks(warp), weights.get());
  }
  return *weights;
}

void FeatureMakerPlp::powerSpectrum(const FramePayload& payload, int32_t channel, kaldi::Vector<float>* out) {
  payload.checkChannelIndex(channel);
  if (payload.hasChannelSpectrum(channel)) {
    const std::vector<float>& stored = *payload.channelSpectrum(channel);
    out->Resize(static_cast<kaldi::MatrixIndexT>(stored.size()));
    for (size_t i = 0; i < stored.size(); ++i) (*out)(static_cast<kaldi::MatrixIndexT>(i)) = stored[i];
    return;
  }
  const primitives::FeatureVector window = payload.channelFrameData(getFeatureType(), channel);
  if (!window) {
    RAVIX_THROW_AT("frame " + std::to_string(payload.frameIndex()) + " has neither a spectrum nor a window for channel " +
                   std::to_string(channel));
  }
  const int32_t padded = std::max(opts_.frame_opts.PaddedWindowSize(), window->Dim());
  out->Resize(padded);
  out->Range(0, window->Dim()).CopyFromVec(*window);
  if (srfft_ && srfft_->N() == padded) {
    srfft_->Compute(out->Data(), true);
  } else {
    kaldi::RealFft(out, true);
  }
  kaldi::ComputePowerSpectrum(out);
  out->Resize(padded / 2 + 1, kaldi::kCopyData);
}

void FeatureMakerPlp::processPayloadImpl(const FramePayloadPtr& payload) {
  const int32_t bins = opts_.mel_opts.num_bins;
  kaldi::Vector<float> spectrum;
  for (int32_t i = 0; i < payload->channelCount(); ++i) {
    powerSpectrum(*payload, i, &spectrum);
    const kaldi::MelBanks& banks = melBanks(vtlnWarp_);
    banks.Compute(spectrum, &melEnergies_);
    melEnergies_.MulElements(equalLoudness(vtlnWarp_));
    melEnergies_.ApplyPow(opts_.compress_factor);
    extended_(0) = melEnergies_(0);
    extended_.Range(1, bins).CopyFromVec(melEnergies_);
    extended_(bins + 1) = melEnergies_(bins - 1);
    autocorrelation_.AddMatVec(1.0f, idft_bases_, kaldi::kNoTrans, extended_, 0.0f);
    const float c0 = kaldi::ComputeLpc(autocorrelation_, &lpc_);
    kaldi::Lpc2Cepstrum(opts_.lpc_order, lpc_.Data(), cepstrum_.Data());
    auto features = boost::make_shared<kaldi::Vector<float>>(opts_.num_ceps);
    (*features)(0) = c0;
    for (int32_t c = 1; c < opts_.num_ceps; ++c) (*features)(c) = cepstrum_(c - 1);
    if (opts_.cepstral_lifter != 0.0f) features->MulElements(lifter_coeffs_);
    if (opts_.cepstral_scale != 1.0f) features->Scale(opts_.cepstral_scale);
    payload->setChannelFeature(features, getFeatureType(), i);
  }
  publish(payload);
}

boost::shared_ptr<FeatureMakerPlp> FeatureMakerPlpBuilder::build() const {
  kaldi::PlpOptions options;
  options.frame_opts = settings_.frameOptions;
  options.mel_opts.num_bins = settings_.numBins;
  options.mel_opts.low_freq = settings_.lowFreq;
  options.mel_opts.high_freq = settings_.highFreq;
  options.mel_opts.vtln_low = kVtlnLow;
  options.mel_opts.vtln_high = kVtlnHigh;
  options.mel_opts.htk_mode = false;
  options.lpc_order = settings_.lpcOrder;
  options.num_ceps = settings_.numCepstra;
  options.use_energy = settings_.useEnergy;
  options.energy_floor = settings_.energyFloor;
  options.raw_energy = settings_.rawEnergy;
  options.cepstral_lifter = settings_.cepstralLifter;
  options.compress_factor = settings_.compressFactor;
  options.cepstral_scale = settings_.cepstralScale;
  return boost::make_shared<FeatureMakerPlp>(settings_.context, options, settings_.vtlnWarp);
}

}  // namespace ravix
