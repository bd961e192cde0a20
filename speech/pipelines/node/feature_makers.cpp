#include <boost/make_shared.hpp>
#include <cmath>
#include <stdexcept>

#include "kaldi/feat/feature-functions.h"
#include "kaldi/matrix/matrix-functions.h"
#include "ravix/node/feature_extractor.h"

namespace ravix {
namespace node_feature_extractor {
namespace {

using primitives::FeatureKind;

constexpr int32_t kLookupBins = 20;
// Split radix needs at least this many points.
constexpr unsigned kSmallestSplitRadix = 4;

std::string TypeText(const FeatureTypeT& type) { return primitives::featureTypeToString(type); }

// The channel's samples: under the maker's storage type, its own kind, the
// type DEFAULT or the kind AUDIO, the first present.
primitives::FeatureVector FrameSamples(const FramePayload& frame, int32_t channel, const FeatureTypeT& storage,
                                       const FeatureTypeT& ownKind) {
  const FeatureTypeT order[] = {storage, ownKind, FeatureTypeT(FeatureKind::DEFAULT), FeatureTypeT(FeatureKind::AUDIO)};
  for (const FeatureTypeT& type : order) {
    if (primitives::FeatureVector samples = frame.channelFrame(type, channel)) return samples;
  }
  throw node::ComputeException("Could not retrieve audio samples associated with " + TypeText(storage) +
                               " from the input FramePayload, which says it is of type " +
                               TypeText(frame.currentFeatureType()) + ".");
}

// max(p, floor) takes p only when p exceeds the floor, so NaN gives the floor.
float LogFloored(float power, float floor) { return std::log(power > floor ? power : floor); }

}  // namespace

const std::unordered_map<std::string, STFTFeatureType>& StftFeatureTypeNames() {
  static const std::unordered_map<std::string, STFTFeatureType> names = {
      {"REAL_AND_IMAGINARY", REAL_AND_IMAGINARY}, {"POWER", POWER},
      {"LOG_POWER", LOG_POWER},                   {"MAGNITUDE", MAGNITUDE},
      {"MAGNITUDE_AND_PHASE", MAGNITUDE_AND_PHASE}};
  return names;
}

namespace {
// Filled when the library is loaded.
const auto& kStftNamesAtLoad = StftFeatureTypeNames();
}  // namespace

FFT::FFT(unsigned points) {
  if ((points & (points - 1)) == 0 && points >= kSmallestSplitRadix) {
    splitRadix_ = std::make_shared<kaldi::SplitRadixRealFft<float>>(static_cast<kaldi::MatrixIndexT>(points));
    auto splitRadix = splitRadix_;
    transform_ = [splitRadix](kaldi::VectorBase<float>* v, bool forward) { splitRadix->Compute(v->Data(), forward); };
  } else {
    transform_ = [](kaldi::VectorBase<float>* v, bool forward) { kaldi::RealFft(v, forward); };
  }
}

RealToSTFTFeatureType::RealToSTFTFeatureType(STFTFeatureType type, float floor) {
  switch (type) {
    case POWER: function_ = [](float x, float* out) { out[0] = x * x; }; break;
    case LOG_POWER: function_ = [floor](float x, float* out) { out[0] = LogFloored(x * x, floor); }; break;
    default: function_ = [](float x, float* out) { out[0] = x; }; break;
  }
}

ComplexToSTFTFeatureType::ComplexToSTFTFeatureType(STFTFeatureType type, float floor) {
  switch (type) {
    case REAL_AND_IMAGINARY:
      function_ = [](float re, float im, float* out) {
        out[0] = re;
        out[1] = im;
      };
      break;
    case POWER: function_ = [](float re, float im, float* out) { out[0] = re * re + im * im; }; break;
    case LOG_POWER:
      function_ = [floor](float re, float im, float* out) { out[0] = LogFloored(re * re + im * im, floor); };
      break;
    case MAGNITUDE: function_ = [](float re, float im, float* out) { out[0] = std::sqrt(re * re + im * im); }; break;
    default:
      function_ = [](float re, float im, float* out) {
        out[0] = std::sqrt(re * re + im * im);
        out[1] = std::atan2(im, re);
      };
      break;
  }
}

FeatureMaker::~FeatureMaker() = default;
FeatureMakerBuilder::~FeatureMakerBuilder() = default;

// ---- filter-bank energies ----

FeatureMakerBuilderFilterBankEnergy::FeatureMakerBuilderFilterBankEnergy(const kaldi::FbankOptions& options,
                                                                         const FeatureTypeT& storageType,
                                                                         float vtlnWarp, bool logarithm)
    : options_(options), storageType_(storageType), vtlnWarp_(vtlnWarp), logarithm_(logarithm) {}

std::unique_ptr<FeatureMaker> FeatureMakerBuilderFilterBankEnergy::BuildFeatureMaker() const {
  return std::make_unique<FeatureMakerFilterBankEnergy>(options_, storageType_, vtlnWarp_, logarithm_);
}

int FeatureMakerBuilderFilterBankEnergy::GetFeatureDimension() const {
  return (options_.use_energy ? 1 : 0) + options_.mel_opts.num_bins;
}

FeatureMakerFilterBankEnergy::FeatureMakerFilterBankEnergy(const kaldi::FbankOptions& options,
                                                           const FeatureTypeT& storageType, float vtlnWarp,
                                                           bool logarithm)
    : kaldi::Fbank(options),
      storageType_(storageType),
      vtlnWarp_(vtlnWarp),
      binCount_(options.mel_opts.num_bins),
      melEnergies_(options.mel_opts.num_bins),
      features_((options.use_energy ? 1 : 0) + options.mel_opts.num_bins),
      logarithm_(logarithm) {
  // Kaldi's computer checked the options with banks of its own kind; this
  // maker's banks are made on first use.
  mel_banks_.clear();
  const int32_t padded = options.frame_opts.PaddedWindowSize();
  if ((padded & (padded - 1)) == 0 && padded >= static_cast<int32_t>(kSmallestSplitRadix)) {
    splitRadix_ = std::make_unique<kaldi::SplitRadixRealFft<double>>(padded);
  }
}

const MelBanksRavix& FeatureMakerFilterBankEnergy::MelBanksFor(float warp) {
  auto found = mel_banks_.find(warp);
  if (found == mel_banks_.end()) {
    auto banks = std::make_unique<MelBanksRavix>(opts_.mel_opts, opts_.frame_opts, warp);
    banks->SetFloor(kMelFloor);
    found = mel_banks_.emplace(warp, std::move(banks)).first;
  }
  const auto* banks = dynamic_cast<const MelBanksRavix*>(found->second.get());
  if (banks == nullptr) throw node::ComputeException("Type error while trying to get MelBanks.");
  return *banks;
}

void FeatureMakerFilterBankEnergy::PowerSpectrum(const FramePayload& frame, int32_t channel,
                                                 kaldi::Vector<float>& power) {
  if (frame.hasChannelSpectrum(channel) && frame.currentFeatureType().kind() == FeatureKind::DEFAULT) {
    const std::vector<float>& spectrum = *frame.channelSpectrum(channel);
    const int32_t values = static_cast<int32_t>(spectrum.size()) / 2 + 1;
    power.Resize(values, kaldi::kUndefined);
    std::copy(spectrum.begin(), spectrum.begin() + values, power.Data());
    return;
  }
  const FeatureTypeT own = logarithm_ ? FeatureTypeT(FeatureKind::LFBE, kLookupBins, false)
                                      : FeatureTypeT(FeatureKind::FBE, kLookupBins);
  const kaldi::Vector<float>& samples = *FrameSamples(frame, channel, storageType_, own);
  const int32_t n = samples.Dim();
  transform_.Resize(n, kaldi::kUndefined);
  transform_.CopyFromVec(samples);
  // The split radix only serves the length it was planned for.
  if (splitRadix_ && splitRadix_->N() == n) {
    splitRadix_->Compute(transform_.Data(), true);
  } else {
    kaldi::RealFft(&transform_, true);
  }
  const int32_t half = n / 2;
  power.Resize(half + 1, kaldi::kUndefined);
  const double* x = transform_.Data();
  float* out = power.Data();
  out[0] = static_cast<float>(x[0] * x[0]);
  out[half] = static_cast<float>(x[1] * x[1]);
  for (int32_t k = 1; k < half; ++k) out[k] = static_cast<float>(x[2 * k] * x[2 * k] + x[2 * k + 1] * x[2 * k + 1]);
}

void FeatureMakerFilterBankEnergy::ProcessFrame(FramePayload& frame) {
  const int32_t channels = frame.channelCount();
  const int32_t energyOffset = opts_.use_energy ? 1 : 0;
  for (int32_t c = 0; c < channels; ++c) {
    PowerSpectrum(frame, c, power_);
    const float floor = logarithm_ ? log_energy_floor_ : opts_.energy_floor;
    float energy = frame.hasFftEnergies() ? frame.fftEnergy(c) : floor;
    MelBanksFor(vtlnWarp_).Compute(power_, &melEnergies_);
    if (logarithm_) melEnergies_.ApplyLog();
    features_.Range(energyOffset, binCount_).CopyFromVec(melEnergies_);
    if (opts_.use_energy) {
      if (floor != 0.0f && energy < floor) energy = floor;
      features_(0) = energy;
    }
    frame.setChannelFeature(boost::make_shared<kaldi::Vector<float>>(features_), storageType_, c);
  }
  frame.setFeatureDimension(energyOffset + binCount_);
  frame.setCurrentFeatureType(storageType_);
}

// ---- short-time Fourier transform ----

std::unique_ptr<FeatureMaker> FeatureMakerBuilderStft::BuildFeatureMaker() const {
  return std::make_unique<FeatureMakerStft>(settings_);
}

FeatureMakerStft::FeatureMakerStft(const STFTSettings& settings)
    : STFTSettings(settings),
      real_(settings.stftFeatureType, settings.logPowerFloor),
      complex_(settings.stftFeatureType, settings.logPowerFloor),
      valuesPerBin_(settings.stftFeatureType == REAL_AND_IMAGINARY || settings.stftFeatureType == MAGNITUDE_AND_PHASE
                        ? 2
                        : 1) {}

kaldi::Vector<float> FeatureMakerStft::TransformOutput(const FramePayload& frame, int32_t channel) const {
  if (primitives::FeatureVector transform = frame.channelTransform(storageType, channel)) return *transform;
  kaldi::Vector<float> samples(*FrameSamples(frame, channel, storageType, FeatureTypeT(FeatureKind::STFT, 0, false)));
  if (samples.Dim() >= 1 && transform && transform->Function()) transform->Function()(&samples, true);
  return samples;
}

void FeatureMakerStft::ProcessFrame(FramePayload& frame) {
  const int32_t channels = frame.channelCount();
  const int32_t n = static_cast<int32_t>(windowSize);
  for (int32_t c = 0; c < channels; ++c) {
    const kaldi::Vector<float> spectrum = TransformOutput(frame, c);
    if (spectrum.Dim() != n) {
      throw node::ComputeException("Window dimensions (" + std::to_string(spectrum.Dim()) +
                                   ") not equal to the expected number of samples (" + std::to_string(n) + ").");
    }
    auto output = boost::make_shared<kaldi::Vector<float>>(featureDimension);
    float* out = output->Data();
    int32_t p = 0;
    if (useDcBin) {
      real_(spectrum(0), out + p);
      p = addImaginaryDc ? 2 : 1;
    }
    for (int32_t k = 1; k < n / 2; ++k) {
      complex_(spectrum(2 * k), spectrum(2 * k + 1), out + p);
      p += valuesPerBin_;
    }
    if (useNyquistBin) real_(spectrum(1), out + p);
    frame.setChannelFeature(std::move(output), storageType, c);
  }
  frame.setFeatureDimension(featureDimension);
  frame.setCurrentFeatureType(storageType);
}

}  // namespace node_feature_extractor
}  // namespace ravix
