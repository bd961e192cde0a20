// The figures devices compare when several hear one wake word: over the
// first stretch of a recognition (1265 ms by default) the frame energies,
// band spectrograms (plain, de-emphasised, noise-cancelled) and spectral
// centroids are collected, and one report goes to the client as JSON with
// an energy event on the meta stream. After the report frames only pass.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "kaldi/feat/feature-window.h"
#include "kaldi/matrix/srfft.h"
#include "ravix/config/fe_use_case_configs.h"
#include "ravix/node/mel_banks_ravix.h"
#include "ravix/signalprocessing/energy_aggregation_strategies.h"
#include "ravix/signalprocessing/frontend_processor.h"
#include "ravix/util/json.h"
#include "ravix_export.h"

namespace ravix {

// 32 band energies per frame, with the wake-word frames marked.
class RAVIX_API BandSpectrogram {
 public:
  static constexpr int32_t kBands = 32;
  // "Spectrogram size <L/2> is not divisible by the number of frequency
  // bands 32", L raised to a power of two first.
  explicit BandSpectrogram(int32_t spectrumLength);
  virtual ~BandSpectrogram();

  // A wake-word frame moves the end (and a first one the start) to the
  // current frame count; the spectrum is taken when the frame is one or the
  // end is still -1 (or, with `always`, on every frame).
  void markAndAdd(const std::vector<float>& spectrum, bool wakewordFrame, bool always);
  // The mean over the wake word (all frames without one) after noise
  // reduction against the mean of the frames before it.
  std::vector<float> noiseReducedMean() const;
  // The dynamic-noise form of the same mean.
  std::vector<float> dynamicNoiseMean() const;

  int32_t startFrame() const { return start_; }
  int32_t endFrame() const { return end_; }
  size_t frameCount() const { return frames_.size(); }

 protected:
  virtual bool add(const std::vector<float>& spectrum);
  std::vector<float> bands(const std::vector<float>& spectrum, const std::vector<float>* weights) const;
  std::vector<std::vector<float>> frames_;

 private:
  std::vector<float> noise(int32_t start) const;
  std::pair<int32_t, int32_t> span() const;

  int32_t start_ = -1;
  int32_t end_ = -1;
};

// Bins weighted by the de-emphasis of pre-emphasis coefficient c times a
// fixed gain table before they are summed; when c is 0 nothing is added, or
// the spectrum plainly with `plainWithoutCoefficient`.
class RAVIX_API DeemphasizedBandSpectrogram : public BandSpectrogram {
 public:
  DeemphasizedBandSpectrogram(float coefficient, int32_t spectrumLength, bool plainWithoutCoefficient = false);
  const std::vector<float>& weights() const { return weights_; }
  // The fixed gain of spectrum bin i (256 entries).
  static double gain(int32_t bin);

 protected:
  bool add(const std::vector<float>& spectrum) override;

 private:
  float coefficient_;
  bool plainWithoutCoefficient_;
  std::vector<float> weights_;
};

class RAVIX_API DeviceArbitrationProcessor : public FrontendProcessor {
 public:
  DeviceArbitrationProcessor(const DeviceArbitrationConfig& config, ContextPtr context);

  uint64_t reportFrameCount() const { return reportFrame_; }
  bool done() const { return done_; }
  // Frames overlapping [start, end) count as wake-word frames.
  void setWakewordSampleRange(uint64_t start, uint64_t end) { wakeword_ = {start, end}; }
  int32_t beamformedChannel() const { return beamformed_; }
  const std::vector<float>& frameEnergies() const { return energies_; }
  size_t bufferedLfbeValues() const { return lfbeBuffer_.size(); }

 protected:
  void processPayloadImpl(const FramePayloadPtr& payload) override;

 private:
  std::vector<float> channelHalfSpectrum(const FramePayload& payload, int32_t channel);
  std::vector<float> espPowerSpectrum(const std::vector<int16_t>& samples, int32_t count);
  void bufferLfbe(const FramePayload& payload);
  void report();
  bool experiment(const char* name, const char* treatment) const;

  DeviceArbitrationConfig config_;
  bool esp_;
  std::unique_ptr<kaldi::FeatureWindowFunction> espWindow_;
  std::map<int32_t, std::unique_ptr<kaldi::SplitRadixRealFft<float>>> ffts_;
  std::vector<float> energies_;
  uint64_t reportFrame_;
  float foreground_;
  float background_;
  bool done_ = false;
  float coefficient_;
  BandSpectrogram plain_;
  DeemphasizedBandSpectrogram dynamicNoise_;
  DeemphasizedBandSpectrogram deemphasized_;
  std::vector<float> centroids_;
  boost::shared_ptr<const EnergyAggregationStrategy> aggregation_;
  std::pair<uint64_t, uint64_t> wakeword_{0, 0};
  std::vector<std::vector<float>> halfSpectra_;
  kaldi::FrameExtractionOptions lfbeFrames_;
  std::unique_ptr<kaldi::FeatureWindowFunction> lfbeWindow_;
  std::unique_ptr<node_feature_extractor::MelBanksRavix> lfbeBanks_;
  std::vector<float> lfbeBuffer_;
  size_t lfbeCapacity_;
  int32_t beamformed_ = -1;
  bool dynamicNoiseOn_ = false;
  bool centroidsOn_ = false;
  bool lfbeOn_ = false;
};

// The standard base64 alphabet without "=" fill.
RAVIX_API std::string base64WithoutPadding(const uint8_t* data, size_t size);

}  // namespace ravix
