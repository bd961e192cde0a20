#include "ravix/config/fe_config_provider.h"

#include <boost/make_shared.hpp>
#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "fe_value_conversions.h"
#include "ravix/primitives/frame_payload.h"
#include "ravix/system/json_files.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"
#include "ravix/util/small_utils.h"
#include "ravixconf/ConfigDataBuilder.h"

namespace ravix {
namespace {

using config::ConfigData;
using config::ConfigDataBuilder;
using P = JsonConfigParser;

std::unique_ptr<ConfigData> FloatArray(const std::vector<float>& values) {
  ConfigDataBuilder::ArrayBuilder array;
  for (float v : values) array.With(std::make_unique<ConfigData>(static_cast<double>(v), -1, -1));
  return array.Build();
}

}  // namespace

FrameExtractorConfig parseFrameExtractorConfig(const JsonPtr& json) {
  RAVIX_ASSERT(!!json);
  const Json& j = *json;
  const uint32_t rate = P::getOrDefault<uint32_t>(j, "fe.audio_analysis.samplerate", 16000u);
  const float shift = P::getOrDefault<float>(j, "fe.audio_analysis.frame_shift_milli", 10.0f);
  const float length = P::getOrDefault<float>(j, "fe.audio_analysis.frame_length_milli", 25.0f);
  const float preemphasis = P::getOrDefault<float>(j, "fe.audio_analysis.preemphasis_coeff", 0.96875f);
  const uint32_t removeDc = P::getOrDefault<uint32_t>(j, "fe.audio_analysis.remove_dc_offset", 1u);
  const std::string window = P::getOrDefault<std::string>(j, "fe.audio_analysis.window_type", "");
  const uint32_t round = P::getOrDefault<uint32_t>(j, "fe.audio_analysis.round_to_power_of_two", 0u);
  const uint32_t lfr = P::getOrDefault<uint32_t>(j, "fe.lfr_frame_count", 1u);
  const bool maxAbs = P::getOrDefault<bool>(j, "fe.use_max_abs_amplitude", false);
  const bool energy = P::getOrDefault<bool>(j, "fe.use_energy_feature", false);
  return FrameExtractorConfig(rate, shift, length, preemphasis, removeDc != 0, window, round != 0,
                              static_cast<int32_t>(lfr), maxAbs, energy);
}

kaldi::FrameExtractionOptions toFrameExtractionOptions(const FrameExtractorConfig& config) {
  kaldi::FrameExtractionOptions options;
  options.samp_freq = static_cast<float>(config.mSampleRate);
  options.frame_shift_ms = config.mFrameShiftMilli;
  options.frame_length_ms = config.mFrameLengthMilli;
  options.dither = 0.0f;
  options.preemph_coeff = config.mPreemphasisCoefficient;
  options.remove_dc_offset = config.mRemoveDcOffset;
  options.window_type = config.mWindowType;
  options.round_to_power_of_two = config.mRoundToPowerOfTwo;
  return options;
}

FeConfigProvider::FeConfigProvider(JsonPtr json, std::string directory)
    : mJson(std::move(json)), mConfigDir(std::move(directory)) {
  const std::string& configDir = mConfigDir;
  RAVIX_ASSERT(!configDir.empty());
}

JsonPtr FeConfigProvider::section(const char* name, const char* constant) const {
  if (!mJson->hasMember(name)) {
    RAVIX_THROW_AT(std::string("assertion \"mJson->hasObjectMember(AcousticConfigConstants::") + constant +
                   "())\" failed");
  }
  return mJson->getMember(name);
}

primitives::FeatureTypeT FeConfigProvider::readFeType() const {
  return primitives::parseFeatureType(section(AcousticConfigConstants::FeType(), "FeType")->getString());
}

FrameExtractorConfig FeConfigProvider::readAudioAnalysisConfig() const {
  return parseFrameExtractorConfig(section(AcousticConfigConstants::AudioAnalysisConfig(), "AudioAnalysisConfig"));
}

CepstralConfig FeConfigProvider::readCepConfig() const {
  const JsonPtr cep = section(AcousticConfigConstants::CepConfig(), "CepConfig");
  CepstralConfig record;
  record.mNumCepstrum = P::getOrDefault<uint32_t>(*cep, "fe.cep.num_cepstrum", 13u);
  record.mUseEnergy = P::getOrDefault<uint32_t>(*cep, "fe.cep.use_energy", 1u);
  record.mEnergyFloor = P::getOrDefault<float>(*cep, "fe.cep.energy_floor", 0.0f);
  record.mRawEnergy = P::getOrDefault<uint32_t>(*cep, "fe.cep.raw_energy", 1u);
  record.mCepstralLifter = P::getOrDefault<uint32_t>(*cep, "fe.cep.cepstral_lifter", 22u);
  return record;
}

WarpedMelConfig FeConfigProvider::readMelFbankConfig() const {
  const JsonPtr mel = section(AcousticConfigConstants::MelFbankConfig(), "MelFbankConfig");
  MelBanksConfig banks;
  banks.numBins = P::getOrDefault<uint32_t>(*mel, "fe.mel_fbank.num_bins", 25u);
  banks.lowFreq = P::getOrDefault<uint32_t>(*mel, "fe.mel_fbank.low_freq", 20u);
  banks.highFreq = P::getOrDefault<uint32_t>(*mel, "fe.mel_fbank.high_freq", 0u);
  const float warp = P::getOrDefault<float>(*mJson, "fe.mel_fbank.vtln_wrap", 1.0f);
  return WarpedMelConfig(banks, warp, readAudioAnalysisConfig(), readCepConfig());
}

ChannelNormSettings FeConfigProvider::readFeatConfig() const {
  const JsonPtr feat = section(AcousticConfigConstants::FeatConfig(), "FeatConfig");
  const Json& f = *feat;
  // Required here too, though this record does not keep it.
  (void)resolvePathRelativeTo(mConfigDir, P::getString(f, "fe.global_mean_var_norm_filepath"));
  ChannelNormSettings s;
  s.maxVariance = fe_values::varianceCeiling(P::getOrDefault<float>(f, "fe.feat.mean_and_var_max_variance", 32.0f));
  s.minVariance = P::getOrDefault<float>(f, "fe.feat.mean_and_var_min_variance", 1.0f);
  s.statisticsPath = P::getOrDefault<std::string>(f, "fe.feat.mean_and_var_stats_filepath", "");
  const std::string rangePath = P::getOrDefault<std::string>(f, "fe.feat.mean_and_var_range_filepath", "");
  s.doMeanNorm = P::getOrDefault<uint32_t>(f, "fe.feat.do_mean_norm", 1u) != 0;
  s.doVarianceNorm = P::getOrDefault<uint32_t>(f, "fe.feat.do_variance_norm", 1u) != 0;
  s.adaptNormStats = P::getOrDefault<uint32_t>(f, "fe.feat.adapt_norm_stats", 1u) != 0;
  s.normWindowSize = P::getOrDefault<int32_t>(f, "fe.feat.norm_window_size", 2147483647);
  s.minFrames = P::getOrDefault<uint32_t>(f, "fe.feat.min_frames_norm", 2u);
  s.statsTrimFrames = P::getOrDefault<float>(f, "fe.feat.stats_trim_frames", -1.0f);
  s.continuousNormEstimation = P::getOrDefault<uint32_t>(f, "fe.feat.continuous_norm_estimation", 1u) != 0;
  s.decayWeight = P::getOrDefault<float>(f, "fe.feat.current_frame_decay_weight", -1.0f);
  s.decayMinFrames = P::getOrDefault<float>(f, "fe.feat.current_frame_decay_min_frames", -1.0f);
  s.requireMinFramesToNorm = P::getOrDefault<uint32_t>(f, "fe.feat.require_min_frames_to_norm", 1u) != 0;
  s.featureDimension = static_cast<int32_t>(P::getOrDefault<uint32_t>(f, "fe.feat.dimensions", 0u));
  const uint32_t timeoutSeconds =
      fe_values::minutesToSeconds(P::getOrDefault<float>(f, "fe.feat.cms_out_of_bounds_timeout_mins", 0.0f));
  s.outOfBoundsTimeoutMins = static_cast<int32_t>(timeoutSeconds / 60u);
  s.dumpTransformedFeatures = P::getOrDefault<bool>(f, "fe.feat.dump_transformed_features", false);
  s.transformedFeaturesSaveDirectory =
      P::getOrDefault<std::string>(f, "fe.feat.transformed_features_save_directory", "");
  if (!rangePath.empty()) {
    try {
      s.cmsRanges = cmsRangesFromJson(*readJson(boost::filesystem::path(rangePath)));
    } catch (const std::exception&) {
      util::logMessage(util::LOG_ERROR, "Cannot load file as JSON: " + rangePath);
    }
  }
  return s;
}

GlobalMeanVarNormConfig FeConfigProvider::readGlobalMeanVarNormConfig() const {
  const JsonPtr feat = section(AcousticConfigConstants::FeatConfig(), "FeatConfig");
  GlobalMeanVarNormConfig record;
  record.statisticsPath = resolvePathRelativeTo(mConfigDir, P::getString(*feat, "fe.global_mean_var_norm_filepath"));
  record.minVariance = P::getOrDefault<float>(*feat, "fe.feat.global_mean_var_min_variance", 1.0f);
  record.maxVariance =
      fe_values::varianceCeiling(P::getOrDefault<float>(*feat, "fe.feat.global_mean_var_max_variance", 32.0f));
  record.featureDimension = static_cast<int32_t>(P::getOrDefault<uint32_t>(*feat, "fe.feat.dimensions", 0u));
  return record;
}

StftConfig FeConfigProvider::readStftConfig() const {
  const JsonPtr stft = section(AcousticConfigConstants::StftConfig(), "StftConfig");
  const Json& s = *stft;
  return StftConfig(readAudioAnalysisConfig(), P::getOrDefault<std::string>(s, "fe.stft.feature_type", "POWER"),
                    P::getOrDefault<bool>(s, "fe.stft.use_dc_bin", false),
                    P::getOrDefault<float>(s, "fe.stft.log_power_floor", 0.01f),
                    P::getOrDefault<bool>(s, "fe.stft.use_nyquist_bin", false), false, false);
}

FeConfigProviderPtr makeFeConfigProvider(const JsonPtr& json, const std::string& configDir) {
  if (!json) return FeConfigProviderPtr();
  return boost::make_shared<const FeConfigProvider>(json, configDir);
}

std::shared_ptr<const ConfigData> cmsRangesFromJson(const Json& json) {
  const JsonPtr ranges = json.getMember("out-of-bounds-cms-ranges");
  auto inner = ConfigDataBuilder::MakeObject("")
                   .WithMember("lower-cms-limit", FloatArray(P::getArray<float>(*ranges, "lower-cms-limit")))
                   .WithMember("upper-cms-limit", FloatArray(P::getArray<float>(*ranges, "upper-cms-limit")))
                   .Build();
  return ConfigDataBuilder::MakeObject("").WithMember("out-of-bounds-cms-ranges", std::move(inner)).Build();
}

FeConfigProviderPtr FeatureExtractionConfigProvider::getFeConfigProvider(const primitives::FeatureTypeT& type) const {
  const auto it = mMultiFeConfigProvider.find(type);
  RAVIX_ASSERT(it != mMultiFeConfigProvider.end());
  return it->second;
}

StftConfig::StftConfig(FrameExtractorConfig frames, const std::string& featureTypeName, bool useDc, float floor,
                       bool useNyquist, bool addDc, bool addNyquist)
    : frameExtractor(std::move(frames)),
      featureType(parseStftFeatureType(featureTypeName)),
      logPowerFloor(floor),
      useDcBin(useDc),
      useNyquistBin(useNyquist),
      addImaginaryDc(addDc),
      addImaginaryNyquist(addNyquist) {
  if (featureType == INVALID_STFT_FEATURE_TYPE) throw STFTFeatureTypeException(featureTypeName);
  if (!(logPowerFloor > 0.0f)) {
    std::ostringstream text;
    text << "Invalid log power floor value of: " << logPowerFloor << ". Value must be greater than zero.";
    throw std::invalid_argument(text.str());
  }
  if (featureType != REAL_AND_IMAGINARY) {
    if (addImaginaryDc) {
      throw std::invalid_argument(
          "Can only add the imaginary component for the DC bin when using the real and imaginary STFT feature type.");
    }
    if (addImaginaryNyquist) {
      throw std::invalid_argument(
          "Can only add the imaginary component for the Nyquist bin when using the real and imaginary STFT feature "
          "type.");
    }
    return;
  }
  if (addImaginaryDc && !useDcBin) {
    throw std::invalid_argument(
        "Request to add the imaginary component of the complex output for the DC bin, but the DC bin is not being "
        "used. Please add 'fe.stft.use_dc_bin = 1' to the configuration.");
  }
  if (addImaginaryNyquist && !useNyquistBin) {
    throw std::invalid_argument(
        "Request to add the imaginary component of the complex output for the Nyquist bin, but the Nyquist bin is "
        "not being used. Please add 'fe.stft.use_nyquist_bin = 1' to the configuration.");
  }
}

}  // namespace ravix
