/*
 * Collects energies and spectra from the first frames of an utterance and sends one JSON report
 * for device arbitration. Each payload passes through processPayloadImpl, which adds to the energy
 * list, the band spectrograms and, depending on experiments, the log mel buffer and the centroids.
 * The spectrograms also record which frames overlap the wake word, so frames before it can serve
 * as the noise estimate. Once the frame index reaches reportFrame_, report sends the results and
 * done_ is set; from then on payloads are only passed along.
 */
#include "ravix/signalprocessing/device_arbitration_processor.h"

#include <boost/make_shared.hpp>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "kaldi/feat/feature-functions.h"
#include "kaldi/matrix/matrix-functions.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"
#include "ravix/util/meta_data.h"

namespace ravix {
namespace {

constexpr float kSnrLimit = 1.5f;
constexpr float kSubtraction = 0.707f;
constexpr int32_t kGainBins = 256;
constexpr double kGainStep = 0.00390625;
constexpr int32_t kGainOffset = 24;
constexpr double kPiApprox = 3.14159;
constexpr float kRampFrames = 25.0f;
constexpr float kNoiseGain = 4.0f;
constexpr float kCentroidEpsilon = 1.0e-8f;
constexpr float kNoiseKeep = 0.95f;
constexpr int32_t kLfbeBins = 64;
constexpr float kLfbeFloor = 1.0e-8f;
constexpr int kReportVersion = 2;
constexpr const char* kLfbeExperiment = "ESP_LFBE_GENERATION_476834";
constexpr const char* kDynamicNoiseExperiment = "ESP_DYNAMIC_NOISE_EXP_SE_353350";
constexpr const char* kCentroidExperiment = "ESP_RAVIX_SC_REMOVAL_341292";

int32_t NextPowerOfTwo(int32_t n) {
  int32_t p = 1;
  while (p < n) p <<= 1;
  return p;
}

// The frame length of the recognition's frames in samples.
int32_t FrameSamples(const RavixFrameModel& model) {
  // The product is formed in 64 bits before the division: 25000 microseconds at 16 samples per
  // millisecond give 400000 / 1000 = 400 samples.
  return static_cast<int32_t>(static_cast<uint64_t>(model.frameLengthUsec()) * model.modelSamplesPerMsec() / 1000u);
}

void AppendArray(Json& object, const std::string& key, const std::vector<float>& values) {
  const Json::Ptr array = object.addArray(key);
  for (float v : values) array->appendDouble(static_cast<double>(v));
}

// Energies sorted, taken at min(floor(p n), n - 1).
float Percentile(std::vector<float> energies, float p) {
  if (energies.empty()) return 0.0f;
  std::sort(energies.begin(), energies.end());
  const size_t n = energies.size();
  // The cap matters for p = 1: with 10 energies the floor gives 10, and index 9 is used.
  const size_t index = std::min(static_cast<size_t>(std::floor(p * static_cast<float>(n))), n - 1);
  return energies[index];
}

}  // namespace

// ---- band spectrograms ----

BandSpectrogram::BandSpectrogram(int32_t spectrumLength) {
  const int32_t half = NextPowerOfTwo(spectrumLength) / 2;
  if (half % kBands != 0) {
    RAVIX_THROW_AT("Spectrogram size " + std::to_string(half) + " is not divisible by the number of frequency bands " +
                   std::to_string(kBands));
  }
}

BandSpectrogram::~BandSpectrogram() = default;

// Sums neighbouring bins into kBands bands. Bins left over by the division go to the last band,
// and bins beyond the end of weights count unweighted. The result has kBands entries even for an
// empty spectrum.
std::vector<float> BandSpectrogram::bands(const std::vector<float>& spectrum, const std::vector<float>* weights) const {
  std::vector<float> out(kBands, 0.0f);
  const size_t n = spectrum.size();
  const size_t perBand = std::max<size_t>(n / kBands, 1);
  for (size_t i = 0; i < n; ++i) {
    const size_t band = std::min<size_t>(i / perBand, kBands - 1);
    float value = spectrum[i];
    if (weights && i < weights->size()) value *= (*weights)[i];
    out[band] += value;
  }
  return out;
}

bool BandSpectrogram::add(const std::vector<float>& spectrum) {
  frames_.push_back(bands(spectrum, nullptr));
  return true;
}

// Frames are kept up to the end of the wake word; later ones are dropped unless always is set.
// With five frames before the wake word and five in it, start_ is 5, end_ is 9 and the next frame
// is not stored.
void BandSpectrogram::markAndAdd(const std::vector<float>& spectrum, bool wakewordFrame, bool always) {
  if (wakewordFrame) {
    // The index the frame is about to get, so it must be read before add.
    end_ = static_cast<int32_t>(frames_.size());
    if (start_ == -1) start_ = end_;
  }
  if (always || wakewordFrame || end_ == -1) add(spectrum);
}

// First and last stored frame of the wake word, both included. Without a wake word it is the whole
// recording. If nothing was stored, the last index is -1 and lies before the first, which callers
// test as e < s.
std::pair<int32_t, int32_t> BandSpectrogram::span() const {
  const int32_t last = static_cast<int32_t>(frames_.size()) - 1;
  if (start_ == -1) return {0, last};
  return {start_, std::min(end_, last)};
}

// Mean of the frames before start, per band. With a start of 0 there is nothing to measure and the
// noise is zero, so the callers subtract nothing.
std::vector<float> BandSpectrogram::noise(int32_t start) const {
  std::vector<float> mean(kBands, 0.0f);
  if (start <= 0) return mean;
  for (int32_t f = 0; f < start && f < static_cast<int32_t>(frames_.size()); ++f) {
    for (int32_t b = 0; b < kBands; ++b) mean[b] += frames_[static_cast<size_t>(f)][b];
  }
  for (float& v : mean) v /= static_cast<float>(start);
  return mean;
}

// Averages the span after lowering only the bands close to the noise. With noise 10, a value of 14
// has a ratio of 1.4 and becomes 14 - 7.07 = 6.93, a value of 20 stays whole, and a value of 5
// falls below zero and counts as 0.
std::vector<float> BandSpectrogram::noiseReducedMean() const {
  const auto [s, e] = span();
  const std::vector<float> n = noise(s);
  std::vector<float> mean(kBands, 0.0f);
  if (e < s) return mean;
  for (int32_t f = s; f <= e; ++f) {
    for (int32_t b = 0; b < kBands; ++b) {
      float v = frames_[static_cast<size_t>(f)][b];
      // Zero noise would make the division fail; using v instead is harmless, as the amount
      // subtracted is then zero as well.
      const float ratio = n[b] != 0.0f ? v / n[b] : v;
      if (ratio <= kSnrLimit) v -= kSubtraction * n[b];
      mean[b] += std::max(v, 0.0f);
    }
  }
  for (float& v : mean) v /= static_cast<float>(e - s + 1);
  return mean;
}

// Like noiseReducedMean, but with a weight that falls along the span and no clamp at zero.
std::vector<float> BandSpectrogram::dynamicNoiseMean() const {
  const auto [s, e] = span();
  const std::vector<float> n = noise(s);
  std::vector<float> mean(kBands, 0.0f);
  if (e < s) return mean;
  const float floorWeight = 1.0f / kNoiseGain;
  for (int32_t f = s; f <= e; ++f) {
    const float offset = static_cast<float>(f - s);
    // The weight falls in a straight line from 1 at the first frame to 0.25 at frame 25 and stays
    // there; at offset 10 it is 0.7.
    const float w = offset < kRampFrames ? 1.0f + offset * (floorWeight - 1.0f) / kRampFrames : floorWeight;
    for (int32_t b = 0; b < kBands; ++b) {
      const float v = frames_[static_cast<size_t>(f)][b];
      // The weight scales both the noise and the result. With v = 20 and noise 10, the first frame
      // gives (20 - 10) * 1 * 4 = 40, and frame 25 gives (20 - 2.5) * 0.25 * 4 = 17.5. Values at
      // or below the noise keep only a twentieth before weighting.
      mean[b] += v <= n[b] ? (v - kNoiseKeep * v) * w * kNoiseGain : (v - n[b] * w) * w * kNoiseGain;
    }
  }
  for (float& v : mean) v /= static_cast<float>(e - s + 1);
  return mean;
}

double DeemphasizedBandSpectrogram::gain(int32_t bin) {
  // The measured gains at the two lowest bins, then a geometric fall to
  // 1.00608 at the top bin.
  constexpr double kFirst = 3.84815;
  constexpr double kSecond = 8.46243;
  constexpr double kLast = 1.00608;
  if (bin <= 0) return kFirst;
  if (bin == 1) return kSecond;
  // t runs from 0 at bin 1 to 1 at bin 255, so the curve meets kSecond and kLast exactly at its
  // ends.
  const double t = static_cast<double>(bin - 1) / static_cast<double>(kGainBins - 2);
  return kSecond * std::pow(kLast / kSecond, t);
}

// Precomputes one weight per bin: the gain divided by the magnitude of exp(i * theta) + c. With a
// coefficient of 0.97, bin 0 gets about 13.2 and bin 255 about 0.52. A coefficient of zero leaves
// weights_ empty, which add takes as the sign that there is nothing to undo.
DeemphasizedBandSpectrogram::DeemphasizedBandSpectrogram(float coefficient, int32_t spectrumLength,
                                                         bool plainWithoutCoefficient)
    : BandSpectrogram(spectrumLength), coefficient_(coefficient), plainWithoutCoefficient_(plainWithoutCoefficient) {
  if (coefficient_ == 0.0f) return;
  const double c = coefficient_;
  for (int32_t i = 0; i < kGainBins; ++i) {
    const double theta = ((i + kGainOffset) * kGainStep - 1.0) * kPiApprox;
    weights_.push_back(static_cast<float>(gain(i) / std::sqrt(std::pow(std::cos(theta) + c, 2.0) +
                                                              std::pow(std::sin(theta), 2.0))));
  }
}

// Without weights the frame is stored plainly or not at all, depending on
// plainWithoutCoefficient_; false means it was not stored. markAndAdd may then still set the span,
// which is why span caps its end at the last stored frame.
bool DeemphasizedBandSpectrogram::add(const std::vector<float>& spectrum) {
  if (weights_.empty()) return plainWithoutCoefficient_ && BandSpectrogram::add(spectrum);
  frames_.push_back(bands(spectrum, &weights_));
  return true;
}

// ---- the processor ----

DeviceArbitrationProcessor::DeviceArbitrationProcessor(const DeviceArbitrationConfig& config, ContextPtr context)
    : FrontendProcessor("DeviceArbitration", std::move(context)),
      config_(config),
      esp_(bool(config.frameExtraction)),
      reportFrame_(0),
      foreground_(config.percentile ? config.percentile->foregroundPercentile : 0.9f),
      background_(config.percentile ? config.percentile->backgroundPercentile : 0.1f),
      coefficient_(esp_ ? config.frameExtraction->preemph_coeff : getContext()->getFrameModel().preemphasisCoefficient()),
      plain_(FrameSamples(getContext()->getFrameModel())),
      dynamicNoise_(coefficient_, FrameSamples(getContext()->getFrameModel()), true),
      deemphasized_(coefficient_, FrameSamples(getContext()->getFrameModel())),
      aggregation_(boost::make_shared<const MaxEnergyAggregationStrategy>()) {
  if (esp_) {
    util::logMessage(util::LOG_INFO, "Evaluate device arbitration features using config from ESP frontend");
    espWindow_ = std::make_unique<kaldi::FeatureWindowFunction>(*config.frameExtraction);
  }
  const RavixFrameModel& model = getContext()->getFrameModel();
  const uint64_t audioMsec = config.percentile ? config.percentile->audioLengthMsec : 1265u;
  const uint64_t lengthMsec = model.frameLengthUsec() / 1000u;
  // At least 1, because the next line divides by it.
  const uint64_t shiftMsec = std::max<uint64_t>(model.frameShiftUsec() / 1000u, 1u);
  // The first frame whose end reaches the audio length, rounded up: 1265 ms with frames of 25 ms
  // every 10 ms gives (1240 + 9) / 10 = 124. Audio no longer than one frame gives 0.
  reportFrame_ = audioMsec > lengthMsec ? (audioMsec - lengthMsec + shiftMsec - 1) / shiftMsec : 0;
  const ChannelTypeList& channels = getContext()->getChannelTypeList();
  for (size_t i = 0; i < channels.types.size(); ++i) {
    if (channels.types[i].type != 0) continue;
    // The first beamformed channel is used. If there is none the index stays -1, and no log mel
    // features are buffered.
    if (beamformed_ == -1) {
      beamformed_ = static_cast<int32_t>(i);
    } else {
      util::logMessage(util::LOG_WARN,
                       std::string("DeviceArbitrationProcessor: ") + "more than one beamformed channels exist.");
    }
  }
  lfbeFrames_.samp_freq = 16000.0f;
  lfbeFrames_.frame_shift_ms = 10.0f;
  lfbeFrames_.frame_length_ms = 25.0f;
  lfbeFrames_.window_type = "povey";
  // Kaldi's dither adds random noise; zero keeps the features repeatable.
  lfbeFrames_.dither = 0.0f;
  lfbeFrames_.round_to_power_of_two = true;
  lfbeWindow_ = std::make_unique<kaldi::FeatureWindowFunction>(lfbeFrames_);
  kaldi::MelBanksOptions mel(kLfbeBins);
  mel.low_freq = 0.0f;
  mel.high_freq = 8000.0f;
  mel.vtln_low = 100.0f;
  mel.vtln_high = -500.0f;
  lfbeBanks_ = std::make_unique<node_feature_extractor::MelBanksRavix>(mel, lfbeFrames_, 1.0f);
  lfbeBanks_->SetFloor(kLfbeFloor);
  // Room for frames 0 to reportFrame_: with 124 that is 125 * 64 = 8000 floats.
  lfbeCapacity_ = static_cast<size_t>(reportFrame_ + 1) * kLfbeBins;
}

// Asked anew at each call, so an answer may change between frames; report goes by the flags set
// for the latest frame.
bool DeviceArbitrationProcessor::experiment(const char* name, const char* treatment) const {
  return getContext()->makeGetSplitbenchValueCallback(name) == treatment;
}

// Windows the first count samples, pads them with zeros and returns padded values. Kaldi writes
// the power to the first padded / 2 + 1 entries; what follows is left over from the transform, so
// callers must use the front part only.
std::vector<float> DeviceArbitrationProcessor::espPowerSpectrum(const std::vector<int16_t>& samples, int32_t count) {
  kaldi::Vector<float> window(count);
  for (int32_t i = 0; i < count; ++i) window(i) = static_cast<float>(samples[static_cast<size_t>(i)]);
  kaldi::ProcessWindow(*config_.frameExtraction, *espWindow_, &window);
  const int32_t padded = config_.frameExtraction->round_to_power_of_two ? NextPowerOfTwo(count) : count;
  kaldi::Vector<float> spectrum(padded);
  spectrum.Range(0, count).CopyFromVec(window);
  // The split-radix transform needs a power of two. Its tables are kept in ffts_ by length and
  // shared with bufferLfbe; other lengths take the general transform.
  if ((padded & (padded - 1)) == 0 && padded >= 2) {
    auto& fft = ffts_[padded];
    if (!fft) fft = std::make_unique<kaldi::SplitRadixRealFft<float>>(padded);
    fft->Compute(spectrum.Data(), true);
  } else {
    kaldi::RealFft(&spectrum, true);
  }
  kaldi::ComputePowerSpectrum(&spectrum);
  return std::vector<float>(spectrum.Data(), spectrum.Data() + padded);
}

// Prefers a spectrum computed from the original audio with the ESP settings. If the audio is
// absent or shorter than that frame, the payload's own spectrum is used, and having neither
// throws.
std::vector<float> DeviceArbitrationProcessor::channelHalfSpectrum(const FramePayload& payload, int32_t channel) {
  std::vector<float> power;
  if (esp_) {
    const int32_t m = static_cast<int32_t>(config_.frameExtraction->frame_length_ms * 0.001 *
                                           config_.frameExtraction->samp_freq);
    const auto& audio = payload.originalAudio();
    if (audio && audio->size() >= m) {
      power = espPowerSpectrum(audio->getChannel(channel), m);
    } else {
      util::logMessage(util::LOG_ERROR, "Frame length from ESP frontend config is larger than that from default ASR config");
    }
  }
  if (power.empty()) {
    if (!payload.hasChannelSpectrum(channel)) {
      RAVIX_THROW_AT("frame " + std::to_string(payload.frameIndex()) + " has no power spectrum for channel " +
                     std::to_string(channel));
    }
    power = *payload.channelSpectrum(channel);
  }
  // Keeps the lower half, so 512 values give bins 0 to 255 without the one at half the sample
  // rate.
  std::vector<float> half(power.begin(), power.begin() + static_cast<std::ptrdiff_t>(power.size() / 2));
  for (float& v : half) v *= 0.5f;
  return half;
}

// Adds one row of 64 log mel energies for the beamformed channel. Frames without enough audio add
// nothing, so rows are not tied to frame indices.
void DeviceArbitrationProcessor::bufferLfbe(const FramePayload& payload) {
  const auto& audio = payload.originalAudio();
  const int32_t length = lfbeFrames_.WindowSize();
  if (!audio || audio->size() < length) return;
  if (lfbeBuffer_.size() >= lfbeCapacity_) {
    util::logMessage(util::LOG_WARN, "Attempting to buffer more than " + std::to_string(lfbeCapacity_ / kLfbeBins) +
                                         " frames (or " + std::to_string(lfbeCapacity_ * sizeof(float)) +
                                         " bytes worth). No more buffering will occur");
    return;
  }
  if (lfbeBuffer_.size() + kLfbeBins > lfbeCapacity_) {
    util::logMessage(util::LOG_WARN, "Attempting to copy beyond buffer boundary");
    return;
  }
  // Requires a valid beamformed_; processPayloadImpl checks that before the call.
  const AudioPayload::Channel& samples = audio->getChannel(beamformed_);
  kaldi::Vector<float> window(length);
  for (int32_t i = 0; i < length; ++i) window(i) = static_cast<float>(samples[static_cast<size_t>(i)]);
  kaldi::ProcessWindow(lfbeFrames_, *lfbeWindow_, &window);
  const int32_t padded = lfbeFrames_.PaddedWindowSize();
  kaldi::Vector<float> spectrum(padded);
  spectrum.Range(0, length).CopyFromVec(window);
  auto& fft = ffts_[padded];
  if (!fft) fft = std::make_unique<kaldi::SplitRadixRealFft<float>>(padded);
  fft->Compute(spectrum.Data(), true);
  kaldi::ComputePowerSpectrum(&spectrum);
  kaldi::Vector<float> mel(kLfbeBins);
  // The bank takes padded / 2 + 1 power values, here 257 for a padded window of 512.
  lfbeBanks_->Compute(kaldi::SubVector<float>(spectrum, 0, padded / 2 + 1), &mel);
  for (int32_t b = 0; b < kLfbeBins; ++b) lfbeBuffer_.push_back(std::log(mel(b)));
}

void DeviceArbitrationProcessor::processPayloadImpl(const FramePayloadPtr& payload) {
  if (done_) {
    publish(payload);
    return;
  }
  energies_.push_back(aggregation_->aggregate(payload->energyFromBandPassFilter()));
  const int32_t channelCount = payload->channelCount();
  RAVIX_ASSERT(channelCount > 0);
  halfSpectra_.resize(static_cast<size_t>(channelCount));
  for (int32_t c = 0; c < channelCount; ++c) halfSpectra_[static_cast<size_t>(c)] = channelHalfSpectrum(*payload, c);
  lfbeOn_ = experiment(kLfbeExperiment, "T2");
  if (lfbeOn_ && beamformed_ >= 0) bufferLfbe(*payload);
  const std::vector<float> spectrum = aggregation_->aggregateVectors(halfSpectra_);
  // Without audio the range is empty at 0, so the overlap test below fails and the frame is not
  // counted as part of the wake word.
  const Range range = payload->originalAudio() ? payload->getSampleRange() : Range(0, 0);
  // Both ranges exclude their end. With a wake word from 16000 to 24000, a frame from 15900 to
  // 16300 overlaps, while one ending at 16000 does not.
  const bool wakewordFrame = static_cast<uint64_t>(range.start()) < wakeword_.second &&
                             wakeword_.first < static_cast<uint64_t>(range.end());
  if (!spectrum.empty()) {
    plain_.markAndAdd(spectrum, wakewordFrame, false);
    deemphasized_.markAndAdd(spectrum, wakewordFrame, false);
    dynamicNoiseOn_ = config_.experimental && config_.experimental->noiseCancellingSpectralEnergies &&
                      experiment(kDynamicNoiseExperiment, "T1");
    // Stores every frame, unlike the two above, so its indices keep step with the frames even
    // after the wake word.
    if (dynamicNoiseOn_) dynamicNoise_.markAndAdd(spectrum, wakewordFrame, true);
  }
  centroidsOn_ = experiment(kCentroidExperiment, "C");
  if (centroidsOn_) {
    if (spectrum.empty()) RAVIX_THROW_AT("Spectrogram is empty. Cannot calculate spectral centroid.");
    double weighted = 0.0;
    double total = 0.0;
    for (size_t k = 0; k < spectrum.size(); ++k) {
      weighted += static_cast<double>(k) * spectrum[k];
      total += spectrum[k];
    }
    // Centre of the spectrum as a fraction of its length: the values 0, 0, 1, 1 give 5 / (4 * 2) =
    // 0.625. The epsilon turns an all-zero spectrum into 0 instead of a division by zero.
    centroids_.push_back(static_cast<float>(weighted / (kCentroidEpsilon + static_cast<double>(spectrum.size()) * total)));
  }
  // The report goes out before this frame is published, and done_ keeps it from being sent twice.
  // An utterance that ends before this frame sends none from here.
  if (static_cast<uint64_t>(payload->frameIndex()) >= reportFrame_) {
    report();
    done_ = true;
    halfSpectra_.clear();
  }
  publish(payload);
}

// Works from the state gathered so far and changes none of it. The two strengths appear at the top
// level and again under features as voice and noise energy.
void DeviceArbitrationProcessor::report() {
  const float fg = Percentile(energies_, foreground_);
  const float bg = Percentile(energies_, background_);
  auto json = Json::newObject();
  json->addDouble("foreground_strength", fg);
  json->addDouble("background_strength", bg);
  json->addInt("version", kReportVersion);
  const Json::Ptr info = json->addObject("audio_signal_info");
  info->addInt("version", kReportVersion);
  const Json::Ptr features = info->addObject("features");
  features->addDouble("voice_energy", fg);
  features->addDouble("noise_energy", bg);
  features->addInt("frame_ww_start_index", plain_.startFrame());
  features->addInt("frame_ww_end_index", plain_.endFrame());
  AppendArray(*features, "spectral_energy_list", plain_.noiseReducedMean());
  if (dynamicNoiseOn_) AppendArray(*features, "dynamic_noise_spectral_energy_list", dynamicNoise_.dynamicNoiseMean());
  // With a coefficient of zero there is no pre-emphasis to undo, so the key is present with an
  // empty list.
  AppendArray(*features, "deemphasized_spectral_energy_list",
              coefficient_ == 0.0f ? std::vector<float>() : deemphasized_.noiseReducedMean());
  features->addDouble("preemphasis_coefficient", coefficient_);
  AppendArray(*features, "frame_energy_list", energies_);
  if (centroidsOn_) AppendArray(*features, "frame_centroid_list", centroids_);
  getContext()->makeArbitrationJsonCallback(json);
  // The event takes the background value first, then the foreground one.
  getContext()->add(boost::shared_ptr<const FrameLevelMetaDataEvent>(boost::make_shared<const ArbitrationEnergyEvent>(bg, fg)));
  if (lfbeOn_) {
    auto lfbe = Json::newObject();
    if (beamformed_ >= 0) {
      std::vector<uint8_t> bytes(lfbeBuffer_.size() * sizeof(float));
      for (size_t i = 0; i < lfbeBuffer_.size(); ++i) {
        uint32_t word = 0;
        std::memcpy(&word, &lfbeBuffer_[i], sizeof(word));
        // Written low byte first whatever the host's byte order: 1.0f, with the bits 3F800000,
        // becomes 00 00 80 3F.
        for (size_t b = 0; b < sizeof(word); ++b) bytes[i * sizeof(word) + b] = static_cast<uint8_t>(word >> (8 * b));
      }
      lfbe->addString("lfbe_list", base64WithoutPadding(bytes.data(), bytes.size()));
    }
    // Sent even without a beamformed channel; the object then has no lfbe_list.
    getContext()->makeJsondataCallback("esp_lfbe_features_from_ravix", lfbe, false, false);
  }
}

// Three bytes become four characters. A remainder of one byte gives two characters and of two
// bytes three, with no '=' added: the single byte 'M' gives "TQ". No input gives an empty string.
std::string base64WithoutPadding(const uint8_t* data, size_t size) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  for (size_t i = 0; i < size; i += 3) {
    const uint32_t a = data[i];
    const uint32_t b = i + 1 < size ? data[i + 1] : 0;
    const uint32_t c = i + 2 < size ? data[i + 2] : 0;
    const uint32_t triple = (a << 16) | (b << 8) | c;
    out.push_back(kAlphabet[(triple >> 18) & 63]);
    out.push_back(kAlphabet[(triple >> 12) & 63]);
    if (i + 1 < size) out.push_back(kAlphabet[(triple >> 6) & 63]);
    if (i + 2 < size) out.push_back(kAlphabet[triple & 63]);
  }
  return out;
}

}  // namespace ravix
