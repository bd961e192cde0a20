// The front-end operations of the configuration set: each reads its keys
// with the typed reads and fills one record; the use-case operations read
// the JSON files their keys name.
#include <sys/stat.h>

#include <boost/make_shared.hpp>
#include <cmath>
#include <fstream>
#include <iostream>
#include <limits>
#include <regex>
#include <stdexcept>

#include "fe_value_conversions.h"
#include "ravix/config/config_set.h"
#include "ravix/models/model.h"
#include "ravix/system/json_files.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"
#include "ravix/util/small_utils.h"

namespace ravix {
namespace {

using P = JsonConfigParser;
using primitives::FeatureKind;
using primitives::FeatureTypeT;

// The starting file has depth 0, so 64 levels of includes may stand below it. The limit also ends
// a file that includes itself, which would otherwise keep opening streams.
constexpr int kMaxIncludeDepth = 64;

// Any successful stat counts, so a directory passes too; a path that cannot be examined is
// reported as absent.
bool FileExists(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

// The front-end file named by "am_fe_config_filepath", else "fe_config_filepath".
JsonPtr FrontEndJson(const JsonPtr& json, const std::string& dir) {
  // The second key is tried only when the first yields null, so "am_fe_config_filepath" wins when
  // both name a file.
  JsonPtr keyJson = readJsonFileNamedBy(json, "am_fe_config_filepath", dir);
  if (!keyJson) keyJson = readJsonFileNamedBy(json, "fe_config_filepath", dir);
  RAVIX_ASSERT(keyJson);
  return keyJson;
}

// For keys that must name a file: a null result trips the assertion here, whereas callers with
// optional files use readJsonFileNamedBy directly and test for null.
JsonPtr RequiredNamedFile(const JsonPtr& json, const std::string& key, const std::string& dir) {
  JsonPtr keyJson = readJsonFileNamedBy(json, key, dir);
  RAVIX_ASSERT(keyJson);
  return keyJson;
}

JsonPtr ReadTopLevel(const std::string& path) {
  JsonPtr json = readJson(boost::filesystem::path(path));
  RAVIX_ASSERT(json);
  return json;
}

}  // namespace

// ---- configuration files ----

void ConfigSet::readConfigFile(const std::string& path) {
  // Matched against the untrimmed line, so INCLUDE must start in the first column. An indented one
  // falls through to the setting pattern instead.
  static const std::regex include("^INCLUDE\\s+\"([^\"]+)\"");
  // Group 1 is the key, group 3 the optional situation and group 4 the value. Only the first
  // equals sign separates, so "a=b=c" gives key "a" and value "b=c", and "a=x#y" keeps "x#y" as
  // its value. "a#s=1" gives situation "s". The value may be empty, the key may not.
  static const std::regex setting("^([^#=]+)(#([^#=]+))?=(.*)$");
  struct Frame {
    std::string path;
    int depth;
  };
  std::vector<Frame> pending{{path, 0}};
  // Included files are read where their line stands: a stack of open files.
  std::vector<std::pair<std::unique_ptr<std::ifstream>, Frame>> open;
  // Checks the depth before opening, and adds the stream to the stack only once it has opened, so
  // every entry on the stack was opened successfully.
  const auto push = [&open](const Frame& frame) {
    if (frame.depth > kMaxIncludeDepth) {
      throw std::runtime_error("Config file includes nest deeper than " + std::to_string(kMaxIncludeDepth) + ": " +
                               frame.path);
    }
    auto in = std::make_unique<std::ifstream>(frame.path);
    if (!*in) throw std::runtime_error("Could not open config file: " + frame.path);
    open.emplace_back(std::move(in), frame);
  };
  push(pending.front());
  std::string line;
  while (!open.empty()) {
    auto& top = open.back();
    // A failed read is taken as the end of this file. The includer's stream stayed open at the
    // line after its INCLUDE, so reading resumes there.
    if (!std::getline(*top.first, line)) {
      open.pop_back();
      continue;
    }
    // A copy, because push may reallocate the vector and leave the reference "top" dangling.
    const Frame current = top.second;
    // Relative paths are taken from the directory of the file that holds the line, not from that
    // of the starting file. With "a/main" including "sub/x", an include inside x starts from
    // "a/sub".
    const std::string directory = util::parentDirectory(current.path);
    std::smatch match;
    if (std::regex_search(line, match, include)) {
      push({resolvePathRelativeTo(directory, match[1].str()), current.depth + 1});
      continue;
    }
    const std::string trimmed = util::trimWhitespace(line);
    // A hash starts a comment only at the beginning of the trimmed line; after a value it belongs
    // to the value.
    if (trimmed.empty() || trimmed[0] == '#') continue;
    if (!std::regex_match(trimmed, match, setting)) {
      throw std::logic_error("Invalid line in config file. Needs key=value OR key#situation=value: " + trimmed);
    }
    // No situation is enabled: situation lines are known but not applied.
    if (match[3].matched) continue;
    std::string key = util::trimWhitespace(match[1].str());
    std::string value = util::trimWhitespace(match[4].str());
    // The key is a local, non-const string because setParamFromText may replace it with its new
    // name. The result is not used: a key rejected by the filter is passed over and reading goes
    // on.
    setParamFromText(key, value, false, directory);
  }
}

boost::shared_ptr<ConfigSet> ConfigSet::forModel(const ModelSetManifest& manifest, const std::string& key) {
  const std::string file = manifest.getModelConfigFile(key);
  auto set = boost::make_shared<ConfigSet>(util::parentDirectory(file));
  // The schema has to be registered before the file is read, since setParamFromText can only set
  // parameters that are already declared.
  set->registerSchema();
  set->readConfigFile(file);
  return set;
}

// ---- the records of the fe. keys ----

FrameExtractorConfig ConfigSet::getFrameExtractorConfig() const {
  const uint32_t rate = getUint("fe.audio_analysis.samplerate");
  const float shift = getFloat("fe.audio_analysis.frame_shift_milli");
  const float length = getFloat("fe.audio_analysis.frame_length_milli");
  const float preemphasis = getFloat("fe.audio_analysis.preemphasis_coeff");
  const uint32_t removeDc = getUint("fe.audio_analysis.remove_dc_offset");
  const std::string window = getString("fe.audio_analysis.window_type");
  const uint32_t round = getUint("fe.audio_analysis.round_to_power_of_two");
  // Taken from a scorer key although it ends up in the frame extractor record; the Whisper path
  // reads its own count from its front-end JSON instead.
  const uint32_t lfr = getUint("scorer.lfr_frame_count");
  const bool maxAbs = getUint("fe.use_max_abs_amplitude") != 0;
  const bool energy = getUint("fe.use_energy_feature") != 0;
  // Flags are read as unsigned numbers and any nonzero value turns them on. The arguments are
  // positional, and bools and numbers convert to each other implicitly, so two swapped ones could
  // still compile.
  return FrameExtractorConfig(rate, shift, length, preemphasis, removeDc != 0, window, round != 0,
                              static_cast<int32_t>(lfr), maxAbs, energy);
}

CepstralConfig ConfigSet::getCepstralConfig() const {
  CepstralConfig config;
  config.mNumCepstrum = getUint("fe.cep.num_cepstrum");
  config.mUseEnergy = getUint("fe.cep.use_energy");
  config.mEnergyFloor = getFloat("fe.cep.energy_floor");
  config.mRawEnergy = getUint("fe.cep.raw_energy");
  config.mCepstralLifter = getUint("fe.cep.cepstral_lifter");
  return config;
}

// Base of a chain: getWarpedMelConfig starts from this record and getPlpConfig from the warped
// one. A change to how the mel, frame or cepstral keys are read here therefore reaches all three.
MfccConfig ConfigSet::getMfccConfig() const {
  MelBanksConfig mel;
  mel.numBins = getUint("fe.mel_fbank.num_bins");
  mel.lowFreq = getUint("fe.mel_fbank.low_freq");
  mel.highFreq = getUint("fe.mel_fbank.high_freq");
  FrameExtractorConfig frames = getFrameExtractorConfig();
  return MfccConfig(mel, std::move(frames), getCepstralConfig());
}

WarpedMelConfig ConfigSet::getWarpedMelConfig() const {
  const MfccConfig mfcc = getMfccConfig();
  // Only the warp factor is read anew; the other parts are copied from the MFCC record so that
  // both describe the same frames and mel bins.
  return WarpedMelConfig(mfcc.melBanks, getFloat("fe.mel_fbank.vtln_warp"), mfcc.frameExtractor, mfcc.cepstral);
}

PlpConfig ConfigSet::getPlpConfig() const {
  const WarpedMelConfig warped = getWarpedMelConfig();
  return PlpConfig(warped.melBanks, warped.vtlnWarp, warped.frameExtractor, warped.cepstral,
                   getUint("fe.plp.lpc_order"), getFloat("fe.plp.compress_factor"), getFloat("fe.plp.cepstral_scale"));
}

StftConfig ConfigSet::getStftConfig() const {
  FrameExtractorConfig frames = getFrameExtractorConfig();
  const std::string type = getString("fe.stft.feature_type");
  const bool useDc = getUint("fe.stft.use_dc_bin") != 0;
  const bool useNyquist = getUint("fe.stft.use_nyquist_bin") != 0;
  const float floor = getFloat("fe.stft.log_power_floor");
  const bool addDc = getUint("fe.stft.add_imaginary_dc") != 0;
  const bool addNyquist = getUint("fe.stft.add_imaginary_nyquist") != 0;
  // The floor goes between the DC and Nyquist flags, which differs from the order in which the
  // keys are read above. Keep this order when adding a value, as a float and a bool convert
  // silently.
  return StftConfig(std::move(frames), type, useDc, floor, useNyquist, addDc, addNyquist);
}

EnergyVadConfig ConfigSet::getEnergyVadConfig() const {
  EnergyVadConfig config;
  config.minHunt = getFloat("fe.energy_vad.min_hunt");
  config.maxHunt = getFloat("fe.energy_vad.max_hunt");
  config.minHysteresis = getUint("fe.energy_vad.min_hysteresis");
  config.maxHysteresis = getUint("fe.energy_vad.max_hysteresis");
  config.minRange = getFloat("fe.energy_vad.min_range");
  config.lowPerMil = getFloat("fe.energy_vad.low_per_mil");
  config.highPerMil = getFloat("fe.energy_vad.high_per_mil");
  return config;
}

// The parsed type supplies the kind, but for FBE, and for LFBE without vad, the type is rebuilt
// with the bin count from "fe.mel_fbank.num_bins". With 64 bins configured, a plain LFBE type
// becomes LFBE of 64. Every other type is returned as parsed and the bin count is ignored.
FeatureTypeT ConfigSet::getFeatureType() const {
  FeatureTypeT type = primitives::parseFeatureType(getString("fe.type"));
  const int32_t bins = static_cast<int32_t>(getUint("fe.mel_fbank.num_bins"));
  if (type.kind() == FeatureKind::FBE) return FeatureTypeT(FeatureKind::FBE, bins);
  if (type.kind() == FeatureKind::LFBE && !type.vad()) return FeatureTypeT(FeatureKind::LFBE, bins, false);
  return type;
}

boost::shared_ptr<const ChannelNormSettings> ConfigSet::getChannelNormConfig() const {
  auto s = boost::make_shared<ChannelNormSettings>();
  // The upper limit goes through varianceCeiling, while the lower one on the next line is stored
  // as read. getGlobalMeanVarNormConfig treats its two limits the same way.
  s->maxVariance = fe_values::varianceCeiling(getFloat("fe.feat.mean_and_var_max_variance"));
  s->minVariance = getFloat("fe.feat.mean_and_var_min_variance");
  s->statisticsPath = getFilePath("fe.feat.mean_and_var_stats_file_path");
  const std::string rangePath = getFilePath("fe.feat.mean_and_var_range_file_path");
  s->doMeanNorm = getUint("fe.feat.do_mean_norm") != 0;
  s->doVarianceNorm = getUint("fe.feat.do_variance_norm") != 0;
  s->adaptNormStats = getUint("fe.feat.adapt_norm_stats") != 0;
  s->normWindowSize = getInt("fe.feat.norm_window_size");
  s->minFrames = getUint("fe.feat.min_frames_norm");
  s->statsTrimFrames = getFloat("fe.feat.stats_trim_frames");
  s->continuousNormEstimation = getUint("fe.feat.continuous_norm_estimation") != 0;
  s->decayWeight = getFloat("fe.feat.current_frame_decay_weight");
  s->decayMinFrames = getFloat("fe.feat.current_frame_decay_min_frames");
  s->requireMinFramesToNorm = getUint("fe.feat.require_min_frames_to_norm") != 0;
  s->featureDimension = static_cast<int32_t>(getUint("fe.feat.dimensions"));
  // This record keeps whole minutes: dividing the seconds by 60 and casting drops the remainder,
  // so 90 seconds become 1. getLfbeRangeConfig keeps the seconds themselves, so the two timeouts
  // are not in the same unit.
  s->outOfBoundsTimeoutMins =
      static_cast<int32_t>(fe_values::minutesToSeconds(getFloat("fe.feat.cms_out_of_bounds_timeout_mins")) / 60u);
  s->dumpTransformedFeatures = getUint("fe.feat.dump_transformed_features") != 0;
  s->transformedFeaturesSaveDirectory = getFilePath("fe.feat.transformed_features_save_directory");
  s->dynamicCmvnResetEnabled = getUint("fe.feat.dynamic_cmvn_reset.enable") != 0;
  // The range file is optional; with an empty path cmsRanges keeps its default and nothing is
  // read.
  if (!rangePath.empty()) s->cmsRanges = cmsRangesFromJson(*readJson(boost::filesystem::path(rangePath)));
  return s;
}

GlobalMeanVarNormConfig ConfigSet::getGlobalMeanVarNormConfig() const {
  GlobalMeanVarNormConfig config;
  config.statisticsPath = getFilePath("fe.global_mean_var_norm_filepath");
  config.minVariance = getFloat("fe.feat.global_mean_var_min_variance");
  config.maxVariance = fe_values::varianceCeiling(getFloat("fe.feat.global_mean_var_max_variance"));
  config.featureDimension = static_cast<int32_t>(getUint("fe.feat.dimensions"));
  return config;
}

FrameStackerConfig ConfigSet::getFrameStackerConfig() const {
  // Positional arguments of the same type: left context, right context, then dimension. The
  // compiler would not notice a swap.
  return makeFrameStackerRecord(static_cast<int32_t>(getUint("fe.feat.stack_left")),
                                static_cast<int32_t>(getUint("fe.feat.stack_right")),
                                static_cast<int32_t>(getUint("fe.feat.dimensions")));
}

std::string ConfigSet::getFeatureTransformPath() const { return getFilePath("fe.feat.transform_filepath"); }
std::string ConfigSet::getAffineTransformPath() const { return getFilePath("fe.feat.affine_transform_filepath"); }

LfbeRangeConfig ConfigSet::getLfbeRangeConfig() const {
  LfbeRangeConfig config;
  config.rangeFilePath = getFilePath("fe.lfbe_range.lfbe_range_file_path");
  config.outOfBoundsTimeoutSeconds =
      fe_values::minutesToSeconds(getFloat("fe.lfbe_range.lfbe_out_of_bounds_timeout_mins"));
  return config;
}

MlpConfig ConfigSet::getMlpConfig() const {
  MlpConfig config;
  config.mlpFilePath = getFilePath("fe.mlp.filepath");
  config.notKeyPhraseOrEventDecoder = isGeneralDecoder();
  return config;
}

// ---- enrolment, adaptation and speaker identification ----

EnrollmentConfig ConfigSet::getEnrollmentConfig() const {
  EnrollmentConfig config;
  // Just the exact text "IVECTOR" selects 0; anything else, including another letter case, gives
  // 1.
  config.strategy = getString("enrollment.strategy") == "IVECTOR" ? 0 : 1;
  const std::string mode = getString("enrollment.op_mode");
  // An unrecognised mode does not fail: it turns enrolment off, just as an explicit off value
  // would.
  config.opMode = mode == "build_profile" ? EnrollmentConfig::BUILD_PROFILE
                  : mode == "use_profile" ? EnrollmentConfig::USE_PROFILE
                                          : EnrollmentConfig::ENROLLMENT_OFF;
  config.runtimeConfigurationFile = getFilePath("enrollment.runtime_configuration_file");
  config.buildTimeConfigurationFile = getFilePath("enrollment.build_time_configuration_file");
  // Passes on the set's own directory, which is a constructor argument and not a parameter.
  config.modelDirectory = mConfigDir;
  return config;
}

AdaptationConfig ConfigSet::getAdaptationConfig() const {
  // Both conditions are needed: adaptation of a type other than "ivector" counts as not selected.
  const bool selected = getUint("adaptation.perform_adaptation") != 0 && getString("adaptation.type") == "ivector";
  const std::string file = selected ? getFilePath("adaptation.config_filepath") : std::string();
  // Reached in two cases: adaptation is not selected, or it is selected without a file. The first
  // element of the record tells them apart, and in both there is no extraction config, so users of
  // the record must expect a null pointer.
  if (file.empty()) return AdaptationConfig(selected, "utt", boost::none, nullptr);
  const JsonPtr json = readJson(boost::filesystem::path(file));
  const Json& j = *json;
  verifyJsonObjectType(j, "RavixIVectorAdaptationConfig", 1);
  boost::optional<int64_t> topPosteriors;
  // Left unset when the member is absent, so a missing limit stays distinct from a limit of 0.
  if (j.hasMember("num_top_posteriors")) topPosteriors = j.getMember("num_top_posteriors")->asInt64();
  const bool latticeStats = P::getOrDefault<bool>(j, "use_lattice_based_stats_acc", false);
  const std::string frequency = P::getString(j, "adaptation_frequency");
  // Paths inside the JSON are resolved against the set's directory, not against the directory of
  // the JSON file that holds them.
  const auto path = [this, &j](const char* key) { return resolvePathRelativeTo(mConfigDir, P::getString(j, key)); };
  const std::string gmm = path("gmm_model_filepath");
  const std::string gmmType = P::getString(j, "gmm_model_type");
  const std::string transition = path("transition_filepath");
  const std::string tMatrix = path("t_matrix_filepath");
  auto transforms = boost::make_shared<LfbeToMfccConfig>();
  transforms->lfbeToMfccTransformFilePath = path("lfbe_to_mfcc_transform_filepath");
  const int left = static_cast<int>(j.getMember("stacker_left_context_length")->asInt64());
  const int right = static_cast<int>(j.getMember("stacker_right_context_length")->asInt64());
  transforms->mfccTransformFilePath = path("mfcc_transform_filepath");
  const std::string decay = P::getString(j, "decay_frequency");
  const float weight = P::getFloat(j, "exponential_decay_weight");
  auto extraction = boost::make_shared<GmmIVectorExtractionConfig>(gmm, tMatrix, left, right, transforms);
  extraction->gmmModelType = gmmType;
  extraction->transitionFilePath = transition;
  extraction->decayFrequency = decay;
  extraction->exponentialDecayWeight = weight;
  extraction->reserved = 2;
  extraction->useLatticeBasedStatsAcc = latticeStats;
  return AdaptationConfig(selected, frequency, topPosteriors, extraction);
}

SpeakerIdCommonConfig ConfigSet::getSpeakerIdCommonConfig() const {
  SpeakerIdCommonConfig config;
  config.path = getFilePath("speaker_id.common_config");
  // An empty path is a valid setting and returns a record holding no components; a path that is
  // set but cannot be found is an error.
  if (config.path.empty()) return config;
  if (!FileExists(config.path)) {
    const std::string text = "Speaker common config file name is not empty but can't be found at [" + config.path + "].";
    util::logMessage(util::LOG_ERROR, text);
    throw std::runtime_error(text);
  }
  try {
    config.common = readSpeakerIdCommonConfigComponents(readJson(boost::filesystem::path(config.path)), mConfigDir);
  } catch (const std::exception&) {
    util::logMessage(util::LOG_ERROR, "Speaker common config parsing error");
    throw std::runtime_error("Speaker common config parsing error");
  }
  return config;
}

// ---- JSON runtime configurations ----

WhisperConfig ConfigSet::getWhisperConfig() const {
  // A built config is returned without looking at the parameters again, so later changes to the
  // whisper keys have no effect on this set.
  if (mWhisperConfig && mWhisperConfig->built) return *mWhisperConfig;
  const std::string path = getFilePath("whisper.runtime_config");
  // The disabled result is not stored, so a later call checks the flag again and can still build
  // the config.
  if (getUint("whisper.enabled") == 0) return WhisperConfig();
  if (!FileExists(path)) {
    const std::string text = "Whisper config does not exist [" + path + "].";
    util::logMessage(util::LOG_ERROR, text);
    throw std::runtime_error(text);
  }
  WhisperConfig config;
  config.enabled = true;
  const JsonPtr json = ReadTopLevel(path);
  const JsonPtr frontEnd = FrontEndJson(json, mConfigDir);
  config.feConfigProvider = makeFeConfigProvider(frontEnd, mConfigDir);
  config.acousticScoringJson = RequiredNamedFile(json, "acoustic_scoring_filepath", mConfigDir);
  config.frameStackerConfig = makeFrameStackerConfig(config.acousticScoringJson);
  // The key is looked up in the front-end JSON, not in the top-level one; without it the count is
  // 1.
  config.lfrFrameCount = P::getOrDefault<uint32_t>(*frontEnd, "fe.lfr_frame_count", 1u);
  // The vad and confidence files are optional here and leave null pointers when not named, unlike
  // the scoring file above.
  config.vadJson = readJsonFileNamedBy(json, "vad_config_filepath", mConfigDir);
  if (const JsonPtr confidence = readJsonFileNamedBy(json, "confidence_config_filepath", mConfigDir)) {
    config.confidence = boost::make_shared<WhisperConfidenceConfig>(*confidence);
  }
  // Marked and stored only after each read has succeeded. If one throws, the member stays as it
  // was and the next call starts over.
  config.built = true;
  mWhisperConfig = config;
  return config;
}

// Nothing is kept between calls: each call with the feature enabled reads the JSON files again.
// Unlike for Whisper, the confidence file is required.
LanguageIdConfig ConfigSet::getLanguageIdConfig() const {
  LanguageIdConfig config;
  config.enabled = getUint("language_id.enabled") != 0;
  const std::string path = getFilePath("language_id.runtime_config");
  if (!config.enabled) return config;
  if (!FileExists(path)) {
    const std::string text = "LanguageId config does not exist [" + path + "].";
    util::logMessage(util::LOG_ERROR, text);
    throw std::runtime_error(text);
  }
  const JsonPtr json = ReadTopLevel(path);
  config.feConfigProvider = makeFeConfigProvider(FrontEndJson(json, mConfigDir), mConfigDir);
  config.acousticScoringJson = RequiredNamedFile(json, "acoustic_scoring_filepath", mConfigDir);
  config.frameStackerConfig = makeFrameStackerConfig(config.acousticScoringJson);
  config.confidenceJson = RequiredNamedFile(json, "confidence_config_filepath", mConfigDir);
  return config;
}

FeatureExtractionConfig ConfigSet::getFeatureExtractionConfig() const {
  FeatureExtractionConfig config;
  const std::string path = getFilePath("feature_extraction.runtime_config");
  // There is no separate switch; naming a runtime config is what enables the feature.
  config.enabled = !path.empty();
  if (!config.enabled) return config;
  try {
    const JsonPtr json = ReadTopLevel(path);
    // Only this key is accepted; there is no fall back to "fe_config_filepath" as in FrontEndJson.
    const JsonPtr keyJson = readJsonFileNamedBy(json, "am_fe_config_filepath", mConfigDir);
    RAVIX_ASSERT(keyJson);
    config.providers = FeatureExtractionConfigProvider({{FeatureTypeT(), makeFeConfigProvider(keyJson, mConfigDir)}});
  } catch (const std::exception& e) {
    // A std::exception raised while reading disables the feature and prints the reason instead of
    // reaching the caller, so callers have to test "enabled" to learn whether the providers are
    // usable.
    config.enabled = false;
    std::cout << e.what() << std::endl;
  } catch (...) {
    config.enabled = false;
    std::cout << "parse feature extraction config provider has an error" << std::endl;
  }
  return config;
}

E2ESpeakerIdConfig ConfigSet::getE2ESpeakerIdConfig() const {
  // Kept after the first successful call, including the case of an empty path. A call that throws
  // stores nothing, so the next one tries again.
  if (mE2ESpeakerIdConfig) return *mE2ESpeakerIdConfig;
  E2ESpeakerIdConfig config;
  config.path = getFilePath("ravix_speakerid.e2e_config");
  if (config.path.empty()) {
    mE2ESpeakerIdConfig = config;
    return config;
  }
  if (!FileExists(config.path)) {
    throw std::runtime_error("E2E Speaker id config file name is not empty but can't be found at [" + config.path +
                             "].");
  }
  // Outside the try block, so an exception raised while reading the top file passes through
  // without the wording added below.
  const JsonPtr json = ReadTopLevel(config.path);
  try {
    verifyJsonObjectType(*json, "speakerid_all_config", 1);
    const bool typeJson = json->hasMember("config_type");
    RAVIX_ASSERT(typeJson);
    config.configType = parseSpeakerIdConfigType(P::getString(*json, "config_type"));
    const JsonPtr commonConfigJson = readJsonFileNamedBy(json, "common_config_filepath", mConfigDir);
    RAVIX_ASSERT(commonConfigJson);
    try {
      config.common = boost::make_shared<e2e_speakerid::E2ESpeakerIdCommonConfigProvider>(commonConfigJson, mConfigDir);
    } catch (const std::exception& e) {
      // The outer handler recognises this message by its opening words, so the two texts must be
      // changed together.
      throw std::runtime_error(std::string("E2E speakerid common config parsing error because of ") + e.what() + ".");
    }
    if (json->hasMember("runtime")) config.runtimeJson = json->getMember("runtime");
    if (json->hasMember("buildtime")) {
      const JsonPtr buildtime = json->getMember("buildtime");
      const bool buildtimeJson = buildtime->isObject();
      RAVIX_ASSERT(buildtimeJson);
      if (buildtime->hasMember("profile_properties")) {
        const JsonPtr properties = buildtime->getMember("profile_properties");
        config.hasProfileProperties = true;
        // Read without a default, in contrast to min_utterance_count, which becomes 1 when absent.
        config.reuseCmvnStats = properties->getMember("reuse_cmvn_stats")->asInt64() != 0;
        config.minUtteranceCount = P::getOrDefault<uint32_t>(*properties, "min_utterance_count", 1u);
      }
    }
  } catch (const std::runtime_error& e) {
    const std::string text = e.what();
    // Comparing at position 0 makes rfind a test for a prefix. A common config failure "x" already
    // reads "E2E speakerid common config parsing error because of x." and is rethrown untouched;
    // another runtime_error "y" becomes "E2E Speaker id config parsing error because of y."
    // Without the test the first kind would be wrapped twice.
    if (text.rfind("E2E speakerid common config parsing error", 0) == 0) throw;
    throw std::runtime_error("E2E Speaker id config parsing error because of " + text + ".");
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("E2E Speaker id config parsing error because of ") + e.what() + ".");
  }
  mE2ESpeakerIdConfig = config;
  return config;
}

// ---- device arbitration and the recogniser ----

DeviceArbitrationConfig ConfigSet::getDeviceArbitrationConfig() const {
  if (mDeviceArbitrationConfig) return *mDeviceArbitrationConfig;
  DeviceArbitrationConfig config;
  if (getUint("arbitration.enabled") != 0) {
    const std::string path = getFilePath("arbitration.filepath");
    if (!FileExists(path)) {
      throw std::runtime_error("Device Arbitration enabled, but the configuration file can't be found at [" + path +
                               "].");
    }
    config = readDeviceArbitrationConfig(*readJson(boost::filesystem::path(path)));
  }
  // The disabled default is stored too, so the value of "arbitration.enabled" at the first
  // successful call stays in force for this set. A missing file throws before this point and
  // stores nothing.
  mDeviceArbitrationConfig = config;
  return config;
}

RecognizerConfig ConfigSet::getRecognizerConfig() const {
  RecognizerConfig config;
  config.minDigitalSilenceFramePercent = getUint("recognizer.min_digital_silence_frame_percent");
  config.acousticEventDetectionConfigFilepath = getFilePath("recognizer.acoustic_event_detection.config_filepath");
  config.muteStateClientPropertyName = getString("recognizer.mute_state.client_property_name");
  config.muteStateDigitalSilenceBufferNumFrames = getUint("recognizer.mute_state.digital_silence_buffer_num_frames");
  // Read as signed, unlike the frame counts around it, and from a scorer key.
  config.batchScorerResetIntervalMsec = getInt("scorer.batch_scorer_reset_interval_msec");
  config.contextInterpreterJsonFilename = getFilePath("recognizer.context_interpreter.json_filename");
  // Read as plain text, while the JSON file name above goes through getFilePath.
  config.contextInterpreterSaveDirectory = getString("recognizer.context_interpreter.save_directory");
  return config;
}

}  // namespace ravix
