#include "ravix/config/fe_use_case_configs.h"

#include <boost/make_shared.hpp>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>

#include "ravix/system/json_files.h"
#include "ravix/system/kaldi_files.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"
#include "ravix/util/small_utils.h"

namespace ravix {
namespace {

using P = JsonConfigParser;
using primitives::FeatureKind;
using primitives::FeatureTypeT;

std::string Path(const Json& object, const std::string& key, const std::string& dir) {
  return resolvePathRelativeTo(dir, P::getString(object, key));
}

// Decimal text as atoi reads it.
int DecimalText(const Json& object, const std::string& key) { return std::atoi(P::getString(object, key).c_str()); }

// The JSON of the file a member names; "assertion \"<what>\" failed" without one.
JsonPtr RequiredFile(const JsonPtr& object, const std::string& key, const std::string& dir, const char* what) {
  JsonPtr file = readJsonFileNamedBy(object, key, dir);
  if (!file) RAVIX_THROW_AT(std::string("assertion \"") + what + "\" failed");
  return file;
}

// "major.minor", each an unsigned number with automatic base.
std::pair<uint64_t, uint64_t> ParseVersion(const std::string& text) {
  const size_t dot = text.find('.');
  if (dot == std::string::npos) throw std::runtime_error(text + " is not a valid version string: no dot separator.");
  const std::string major = text.substr(0, dot);
  const std::string minor = text.substr(dot + 1);
  if (major.empty()) throw std::runtime_error(text + " is not a valid version string: major version part is empty.");
  if (minor.empty()) throw std::runtime_error(text + " is not a valid version string: minor version part is empty.");
  const auto number = [&text](const std::string& part, const char* which) {
    char* end = nullptr;
    const unsigned long long value = std::strtoull(part.c_str(), &end, 0);
    if (*end != '\0' || part[0] == '-') {
      throw std::runtime_error(text + " is not a valid version string: " + which +
                               " version part contains invalid characters.");
    }
    return static_cast<uint64_t>(value);
  };
  return {number(major, "major"), number(minor, "minor")};
}

// The model file members every end-to-end model file shares.
void CheckNotEmpty(const std::string& value, const char* expression) {
  if (value.empty()) RAVIX_THROW_AT(std::string("assertion \"") + expression + "\" failed");
}

std::string Mcid(const Json& object) {
  const std::string mMcid = P::getString(object, "mcid");
  RAVIX_ASSERT(!mMcid.empty());
  RAVIX_ASSERT(mMcid.find_first_of(".") != std::string::npos);
  RAVIX_ASSERT(mMcid.find_first_of(".") == mMcid.find_last_of("."));
  return mMcid;
}

// A VAD scorer object's "vad_feature_stacker", else its "feature_stacker"
// (both contexts required), else none.
boost::shared_ptr<FrameStackerConfig> VadFeatureStacker(const Json& vad) {
  const char* key = vad.hasMember("vad_feature_stacker") ? "vad_feature_stacker" : "feature_stacker";
  if (!vad.hasMember(key)) return boost::shared_ptr<FrameStackerConfig>();
  const JsonPtr stacker = vad.getMember(key);
  return boost::make_shared<FrameStackerConfig>(
      makeFrameStackerRecord(P::getLong(*stacker, "fe.feat.stack_left"), P::getLong(*stacker, "fe.feat.stack_right")));
}

template <typename F>
auto Rewrapped(const std::string& prefix, F read) -> decltype(read()) {
  try {
    return read();
  } catch (const std::exception& e) {
    throw std::runtime_error(prefix + e.what());
  }
}

}  // namespace

// ---- i-vector extraction ----

IVectorExtractionConfig::IVectorExtractionConfig(int k, std::string model, std::string tMatrix, int left, int right,
                                                 boost::shared_ptr<LfbeToMfccConfig> transforms)
    : kind(k),
      modelFilePath(std::move(model)),
      tMatrixFilePath(std::move(tMatrix)),
      stackLeftContext(left),
      stackRightContext(right),
      lfbeToMfcc(transforms ? std::move(transforms) : boost::make_shared<LfbeToMfccConfig>()) {}

IVectorExtractionConfig::~IVectorExtractionConfig() = default;

UbmIVectorExtractionConfig::UbmIVectorExtractionConfig(std::string model, std::string tMatrix, int left, int right,
                                                       boost::shared_ptr<LfbeToMfccConfig> transforms, int order,
                                                       int window)
    : IVectorExtractionConfig(UBM_MFCC, std::move(model), std::move(tMatrix), left, right, std::move(transforms)),
      deltaFeaturesOrder(order),
      deltaFeaturesWindow(window) {}

UbmLfbeLdaIVectorExtractionConfig::UbmLfbeLdaIVectorExtractionConfig(std::string model, std::string tMatrix, int left,
                                                                     int right, std::string transformPath)
    : IVectorExtractionConfig(UBM_LFBE_LDA, std::move(model), std::move(tMatrix), left, right, nullptr),
      transformFilePath(std::move(transformPath)) {}

boost::shared_ptr<const LdaTransform> UbmLfbeLdaIVectorExtractionConfig::readLdaTransform(const std::string& path) {
  if (path.empty()) throw std::runtime_error("Invalid transform path!");
  auto transform = boost::make_shared<LdaTransform>();
  transform->matrix = readKaldiMatrixFile(path);
  transform->numCols = transform->matrix.NumCols();
  transform->numRows = transform->matrix.NumRows();
  if (transform->numCols == 0 || transform->numRows == 0) {
    throw std::invalid_argument("The transform data is an empty Matrix");
  }
  return transform;
}

GmmIVectorExtractionConfig::GmmIVectorExtractionConfig(std::string model, std::string tMatrix, int left, int right,
                                                       boost::shared_ptr<LfbeToMfccConfig> transforms)
    : IVectorExtractionConfig(GMM, std::move(model), std::move(tMatrix), left, right, std::move(transforms)) {}

boost::shared_ptr<GmmIVectorExtractionConfig> readGmmIVectorExtractionConfig(const JsonPtr& json,
                                                                            const std::string& dir) {
  const Json& j = *json;
  const std::string objectType = P::getString(j, "object_type_name");
  const int32_t enrollmentProfileECID = P::getLong(j, "object_type_version");
  RAVIX_ASSERT(objectType == "i_vector_build_config");
  RAVIX_ASSERT(enrollmentProfileECID <= 2);
  const std::string model = Path(j, "gmm_model_filepath", dir);
  const std::string modelType = P::getString(j, "gmm_model_type");
  const std::string transition = Path(j, "transition_filepath", dir);
  const std::string tMatrix = Path(j, "t_matrix_filepath", dir);
  auto transforms = boost::make_shared<LfbeToMfccConfig>();
  transforms->lfbeToMfccTransformFilePath = Path(j, "lfbe_to_mfcc_transform_filepath", dir);
  const int left = DecimalText(j, "stacker_left_context_length");
  const int right = DecimalText(j, "stacker_right_context_length");
  transforms->mfccTransformFilePath = Path(j, "mfcc_transform_filepath", dir);
  auto config = boost::make_shared<GmmIVectorExtractionConfig>(model, tMatrix, left, right, transforms);
  config->gmmModelType = modelType;
  config->transitionFilePath = transition;
  config->enrollmentProfileECID = enrollmentProfileECID;
  std::string decayFrequency = "utt";
  float decayWeight = 1.0f;
  if (enrollmentProfileECID == 2) {
    if (j.hasMember("ivector_mvn_transform_filepath")) {
      util::logMessage(util::LOG_WARN, "ivector_mvn_transform_filepath is no longer a valid key and will not be used.");
    }
    decayFrequency = P::getString(j, "decay_frequency");
    RAVIX_ASSERT(decayFrequency == "utt" || decayFrequency == "frame");
    decayWeight = P::getFloat(j, "decay_weight");
    RAVIX_ASSERT(decayWeight >= 0.0);
  } else if (enrollmentProfileECID == 1) {
    config->ivectorMvnTransformFilePath = Path(j, "ivector_mvn_transform_filepath", dir);
  }
  (decayFrequency == "utt" ? config->utteranceDecayWeight : config->frameDecayWeight) = decayWeight;
  config->decayFrequency = decayFrequency;
  return config;
}

boost::shared_ptr<IVectorExtractionConfig> readIVectorExtractionConfig(const JsonPtr& json, const std::string& dir) {
  const Json& j = *json;
  const std::string name = P::getString(j, "object_type_name");
  if (name == "i_vector_build_config") return readGmmIVectorExtractionConfig(json, dir);
  if (name != "i_vector_stats_from_mfcc_ubm_gmm_config") {
    throw std::logic_error("Unknown iVector extractor config type " + name);
  }
  verifyJsonObjectType(j, name, 1);
  const std::string model = Path(j, "ubm_gmm_model_filepath", dir);
  const std::string tMatrix = Path(j, "t_matrix_filepath", dir);
  (void)P::getString(j, "ubm_gmm_feature_type");
  if (j.hasMember("lfbe_to_mfcc_lda_features_extractor")) {
    const JsonPtr lda = j.getMember("lfbe_to_mfcc_lda_features_extractor");
    if (P::getBool(*lda, "transform_enabled")) {
      const std::string transform = Path(*lda, "transform_filepath", dir);
      const int left = P::getLong(*lda, "left_context_length");
      const int right = P::getLong(*lda, "right_context_length");
      return boost::make_shared<UbmLfbeLdaIVectorExtractionConfig>(model, tMatrix, left, right, transform);
    }
  }
  const int left = DecimalText(j, "stacker_left_context_length");
  const int right = DecimalText(j, "stacker_right_context_length");
  const int order = P::getLong(j, "delta_features_order");
  const int window = P::getLong(j, "delta_features_window");
  auto transforms = boost::make_shared<LfbeToMfccConfig>();
  transforms->mfccTransformFilePath = Path(j, "mfcc_transform_filepath", dir);
  transforms->lfbeToMfccTransformFilePath = Path(j, "lfbe_to_mfcc_transform_filepath", dir);
  return boost::make_shared<UbmIVectorExtractionConfig>(model, tMatrix, left, right, transforms, order, window);
}

boost::shared_ptr<GmmIVectorExtractionConfig> SpeakerIdIVectorExtractionConfigProvider::getGmmIVectorExtractionConfig()
    const {
  return boost::dynamic_pointer_cast<GmmIVectorExtractionConfig>(config_);
}

boost::shared_ptr<UbmIVectorExtractionConfig> SpeakerIdIVectorExtractionConfigProvider::getUbmIVectorExtractionConfig()
    const {
  return boost::dynamic_pointer_cast<UbmIVectorExtractionConfig>(config_);
}

boost::shared_ptr<UbmLfbeLdaIVectorExtractionConfig>
SpeakerIdIVectorExtractionConfigProvider::getUbmLfbeLdaIVectorExtractionConfig() const {
  return boost::dynamic_pointer_cast<UbmLfbeLdaIVectorExtractionConfig>(config_);
}

boost::shared_ptr<FrameStackerConfig> SpeakerIdIVectorExtractionConfigProvider::getFrameStackerConfig() const {
  int left = 0;
  int right = 0;
  if (const auto ubm = getUbmIVectorExtractionConfig()) {
    const int delta = ubm->deltaFeaturesOrder * ubm->deltaFeaturesWindow;
    left = std::max(ubm->stackLeftContext, delta);
    right = std::max(ubm->stackRightContext, delta);
  } else if (const auto lda = getUbmLfbeLdaIVectorExtractionConfig()) {
    left = lda->stackLeftContext;
    right = lda->stackRightContext;
  }
  auto config = boost::make_shared<FrameStackerConfig>(makeFrameStackerRecord(left, right, 0, 1));
  config->featureType = FeatureTypeT(FeatureKind::SPEAKER_ID, 0, false);
  return config;
}

// ---- enrolment and adaptation ----

AdaptationConfig::AdaptationConfig(bool on, std::string how, boost::optional<int64_t> topPosteriors,
                                   boost::shared_ptr<GmmIVectorExtractionConfig> stats)
    : enabled(on), frequency(std::move(how)), extraction(std::move(stats)) {
  if (frequency == "utt") {
    if (topPosteriors) RAVIX_THROW_AT("Can't specify number of top DNN posteriors to use without per-batch updates!");
    numTopPosteriors = 0;
  } else if (frequency == "batch+utt") {
    if (!topPosteriors) {
      numTopPosteriors = 1;
    } else if (*topPosteriors <= 0) {
      RAVIX_THROW_AT("Number of top DNN posteriors to use must be positive!");
    } else {
      numTopPosteriors = static_cast<uint32_t>(*topPosteriors);
    }
  } else {
    RAVIX_THROW_AT("Bad adaptation frequency \"" + frequency + "\"; expecting utt or batch+utt");
  }
}

// ---- speaker identification ----

SpeakerIdConfigType parseSpeakerIdConfigType(const std::string& name) {
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "buildtime") return SPEAKER_ID_BUILDTIME;
  if (lower == "runtime") return SPEAKER_ID_RUNTIME;
  if (lower == "all" || lower == "vultin") return SPEAKER_ID_ALL;
  return SPEAKER_ID_UNKNOWN;
}

bool SpeakerIdCommonConfigComponents::isComplete() const {
  const bool runtimeType = configType == SPEAKER_ID_RUNTIME || configType == SPEAKER_ID_ALL;
  return amFrameStackerConfig && vadFrameStackerConfig && iVectorExtractionConfig && ldaMatrixTransformConfig &&
         speakerIdScoringConfig && speakerIdConfidenceConfig && !feConfigProviders.empty() && runtimeType;
}

namespace {

// A run-time sub-object with its object type checked; null when absent.
JsonPtr RuntimeObject(const JsonPtr& runtime, const char* key, const char* objectType) {
  JsonPtr object = getMemberOrWarn(runtime, key);
  if (object) verifyJsonObjectType(*object, objectType, 1);
  return object;
}

boost::shared_ptr<SpeakerIdConfidenceConfig> ReadConfidenceConfig(const Json& json, const std::string& dir) {
  constexpr uint32_t kMaxModelVersion = 2;
  constexpr uint32_t kMaxLow = 999;
  constexpr uint32_t kMaxHigh = 1000;
  auto config = boost::make_shared<SpeakerIdConfidenceConfig>();
  config->confidenceDnnFilePath = Path(json, "confidence_dnn_filepath", dir);
  config->confidenceCmvnFilePath = Path(json, "confidence_cmvn_filepath", dir);
  config->confidenceModelVersion = P::getOrDefault<uint32_t>(json, "confidence_model_version", 1u);
  if (config->confidenceModelVersion > kMaxModelVersion) {
    throw std::runtime_error("Unsupported Speaker Id Confidence model version");
  }
  const uint32_t notSet = SpeakerIdConfidenceConfig::kThresholdNotSet;
  const uint32_t low = P::getOrDefault<uint32_t>(json, "confidence_threshold_low", notSet);
  const uint32_t high = P::getOrDefault<uint32_t>(json, "confidence_threshold_high", notSet);
  if (!(low == notSet && high == notSet) && (low > kMaxLow || high > kMaxHigh || high < low)) {
    util::logMessage(util::LOG_WARN, "Invalid Speaker ID binning thresholds");
  }
  config->confidenceThresholdLow = low;
  config->confidenceThresholdHigh = high;
  return config;
}

void ReadRuntimeSection(const JsonPtr& runtime, const std::string& dir, SpeakerIdCommonConfigComponents& components) {
  components.globalIvectorMeanFilePath =
      resolvePathRelativeTo(dir, P::getOrDefault<std::string>(*runtime, "global_ivector_mean_filepath", ""));
  if (const JsonPtr lda = RuntimeObject(runtime, "lda_matrix_transform_config", "lda_matrix_transform_config")) {
    components.ldaMatrixTransformConfig = boost::make_shared<LdaMatrixTransformConfig>();
    components.ldaMatrixTransformConfig->ldaTransformMatrixFilePath = Path(*lda, "lda_transform_matrix", dir);
  }
  if (const JsonPtr scoring = RuntimeObject(runtime, "scoring_config", "plda_scoring_config")) {
    components.speakerIdScoringConfig = boost::make_shared<SpeakerIdScoringConfig>();
    components.speakerIdScoringConfig->pldaFilePath = Path(*scoring, "plda_filepath", dir);
  }
  if (const JsonPtr confidence = RuntimeObject(runtime, "confidence_config", "speaker_id_confidence_config")) {
    components.speakerIdConfidenceConfig = ReadConfidenceConfig(*confidence, dir);
  }
  const bool all = components.ldaMatrixTransformConfig && components.speakerIdScoringConfig &&
                   components.speakerIdConfidenceConfig;
  if (!all) {
    RAVIX_THROW_AT("assertion \"ldaMatrixTransformConfig && speakerIdScoringConfig && speakerIdConfidenceConfig\" failed");
  }
}

}  // namespace

boost::shared_ptr<SpeakerIdCommonConfigComponents> readSpeakerIdCommonConfigComponents(const JsonPtr& json,
                                                                                      const std::string& dir) {
  RAVIX_ASSERT(json);
  verifyJsonObjectType(*json, "speaker_id_all_config", 1);
  auto components = boost::make_shared<SpeakerIdCommonConfigComponents>();
  const JsonPtr common = RequiredFile(json, "speaker_id_common_config_filepath", dir, "keyJson");
  verifyJsonObjectType(*common, "speaker_id_common_config", 1);
  const std::pair<const char*, FeatureTypeT> frontEnds[] = {
      {"am_fe_config_filepath", FeatureTypeT()},
      {"vad_fe_config_filepath", FeatureTypeT(FeatureKind::SPEAKER_ID, 0, true)},
      {"model_ivector_fe_config_filepath", FeatureTypeT(FeatureKind::SPEAKER_ID, 0, false)}};
  for (const auto& frontEnd : frontEnds) {
    const JsonPtr feJson = RequiredFile(common, frontEnd.first, dir, "keyJson");
    components->feConfigProviders.emplace(frontEnd.second, makeFeConfigProvider(feJson, dir));
  }
  if (const JsonPtr vad = readJsonFileNamedBy(common, "vad_config_filepath", dir)) {
    verifyJsonObjectType(*vad, "vad_scoring_config", 1);
    components->vadFrameStackerConfig = VadFeatureStacker(*vad);
    components->vadScoringJson = vad;
  }
  const JsonPtr acoustic = RequiredFile(common, "acoustic_scoring_filepath", dir, "keyJson");
  components->amFrameStackerConfig = makeFrameStackerConfig(acoustic);
  components->acousticScoringJson = acoustic;
  if (const JsonPtr extractor = readJsonFileNamedBy(common, "ivector_extractor_filepath", dir)) {
    components->iVectorExtractionConfig = readIVectorExtractionConfig(extractor, dir);
  }
  const bool vadScorerConfig = bool(components->vadFrameStackerConfig);
  const bool amScorerConfig = bool(components->amFrameStackerConfig);
  const bool iVectorExtractionConfig = bool(components->iVectorExtractionConfig);
  RAVIX_ASSERT(vadScorerConfig);
  RAVIX_ASSERT(amScorerConfig);
  RAVIX_ASSERT(iVectorExtractionConfig);
  const bool typeJson = json->hasMember("speaker_id_config_type");
  RAVIX_ASSERT(typeJson);
  components->configType = parseSpeakerIdConfigType(P::getString(*json, "speaker_id_config_type"));
  if (components->configType == SPEAKER_ID_RUNTIME || components->configType == SPEAKER_ID_ALL) {
    const bool runtimeJson = json->hasMember("runtime");
    RAVIX_ASSERT(runtimeJson);
    components->runtimeJson = json->getMember("runtime");
    ReadRuntimeSection(components->runtimeJson, dir, *components);
  }
  if (components->configType == SPEAKER_ID_BUILDTIME || components->configType == SPEAKER_ID_ALL) {
    const bool buildtimeJson = json->hasMember("buildtime");
    RAVIX_ASSERT(buildtimeJson);
    components->buildtimeJson = json->getMember("buildtime");
  }
  const std::string version = P::getOrDefault<std::string>(*json, "versioning.speaker_id_mm_mcid", "");
  if (version.empty()) {
    util::logMessage(util::LOG_DEBUG,
                     "No speaker id mutable model version is givenset versioning.speaker_id_mm_mcid to 0.0");
  } else {
    components->mutableModelVersion = ParseVersion(version);
  }
  return components;
}

// ---- end-to-end speaker identification ----

namespace e2e_speakerid {
namespace {

// A required integer's low 32 bits.
int LowWord(const Json& j, const char* key) { return static_cast<int>(static_cast<uint32_t>(j.getMember(key)->asInt64())); }

// "feature_stacker" of a model file; always a record.
boost::shared_ptr<FrameStackerConfig> ModelStacker(const JsonPtr& json) { return makeFrameStackerConfig(json); }

void ReadModelMembers(const Json& j, const std::string& dir, int& type, std::string& file, std::string& hash,
                      std::string& locale, std::string& input, std::string& output) {
  type = parseModelType(P::getString(j, "model_type"));
  const std::string mModelFilePath = Path(j, "model_filepath", dir);
  CheckNotEmpty(mModelFilePath, "!mModelFilePath.empty()");
  const std::string mModelHash = P::getString(j, "model_hash");
  CheckNotEmpty(mModelHash, "!mModelHash.empty()");
  const std::string mLocale = P::getString(j, "locale");
  CheckNotEmpty(mLocale, "!mLocale.empty()");
  const std::string mInputLayerName = P::getString(j, "input_layer_name");
  CheckNotEmpty(mInputLayerName, "!mInputLayerName.empty()");
  const std::string mOutputLayerName = P::getString(j, "output_layer_name");
  CheckNotEmpty(mOutputLayerName, "!mOutputLayerName.empty()");
  file = mModelFilePath;
  hash = mModelHash;
  locale = mLocale;
  input = mInputLayerName;
  output = mOutputLayerName;
}

boost::shared_ptr<WakewordConfig> ReadWakeword(const JsonPtr& json, const std::string& dir) {
  return Rewrapped("E2E SpeakerId wakeword config parsing error because of ", [&] {
    RAVIX_ASSERT(json);
    verifyJsonObjectType(*json, "wakeword_config", 1);
    auto c = boost::make_shared<WakewordConfig>();
    ReadModelMembers(*json, dir, c->mModelType, c->mModelFilePath, c->mModelHash, c->mLocale, c->mInputLayerName,
                     c->mOutputLayerName);
    c->mMcid = Mcid(*json);
    c->mLfrFrameCount = LowWord(*json, "lfr_frame_count");
    c->mWakewordSkipFrontFrame = LowWord(*json, "wakeword_skip_front_frame");
    c->mWakewordMaxFrameLength = LowWord(*json, "wakeword_max_frame_length");
    c->mFeatureStackerConfig = ModelStacker(json);
    return c;
  });
}

boost::shared_ptr<WakewordSplitModelConfig> ReadSplitWakeword(const JsonPtr& json, const std::string& dir) {
  return Rewrapped("E2E SpeakerId wakeword split model config parsing error because of ", [&] {
    RAVIX_ASSERT(json);
    verifyJsonObjectType(*json, "wakeword_split_model_config", 1);
    auto c = boost::make_shared<WakewordSplitModelConfig>();
    const bool modelsJson = json->hasMember("models") && json->getMember("models")->isArray();
    RAVIX_ASSERT(modelsJson);
    for (const JsonPtr& modelJson : json->getMember("models")->elements()) {
      RAVIX_ASSERT(modelJson);
      auto model = boost::make_shared<WakewordModel>();
      model->modelFilePath = Path(*modelJson, "model_filepath", dir);
      CheckNotEmpty(model->modelFilePath, "!modelFilePath.empty()");
      model->modelHash = P::getString(*modelJson, "model_hash");
      CheckNotEmpty(model->modelHash, "!modelHash.empty()");
      model->outputLayerName = P::getString(*modelJson, "output_layer_name");
      CheckNotEmpty(model->outputLayerName, "!outputLayerName.empty()");
      model->featureInputLayerName = P::getString(*modelJson, "feature_input_layer_name");
      CheckNotEmpty(model->featureInputLayerName, "!featureInputLayerName.empty()");
      model->weightInputLayerName = P::getOrDefault<std::string>(*modelJson, "weight_input_layer_name", "");
      c->mModels.push_back(model);
    }
    c->mModelType = parseModelType(P::getString(*json, "model_type"));
    c->mLocale = P::getString(*json, "locale");
    CheckNotEmpty(c->mLocale, "!mLocale.empty()");
    c->mMcid = Mcid(*json);
    c->mLfrFrameCount = LowWord(*json, "lfr_frame_count");
    c->mWakewordSkipFrontFrame = LowWord(*json, "wakeword_skip_front_frame");
    c->mWakewordMaxFrameLength = LowWord(*json, "wakeword_max_frame_length");
    if (json->hasMember("batch_size")) {
      c->mBatchSize = LowWord(*json, "batch_size");
      const int mBatchSize = c->mBatchSize;
      RAVIX_ASSERT(mBatchSize > 0);
    }
    c->mFeatureStackerConfig = ModelStacker(json);
    return c;
  });
}

std::vector<std::string> StateNames(const Json& j, const char* key, const char* expression) {
  std::vector<std::string> names;
  if (!j.hasMember(key)) return names;
  const JsonPtr member = j.getMember(key);
  if (!member || member->isNull()) RAVIX_THROW_AT(std::string("assertion \"") + expression + "\" failed");
  for (const JsonPtr& name : member->elements()) names.push_back(name->getString());
  return names;
}

boost::shared_ptr<TextIndependentConfig> ReadTextIndependent(const JsonPtr& json, const std::string& dir) {
  return Rewrapped("E2E SpeakerID Text independent config parsing error because of ", [&] {
    RAVIX_ASSERT(json);
    verifyJsonObjectType(*json, "text_independent_config", 1);
    auto c = boost::make_shared<TextIndependentConfig>();
    ReadModelMembers(*json, dir, c->mModelType, c->mModelFilePath, c->mModelHash, c->mLocale, c->mInputLayerName,
                     c->mOutputLayerName);
    c->mStateInputLayerNames = StateNames(*json, "recurrent_components_input", "stateInputsJson");
    c->mStateOutputLayerNames = StateNames(*json, "recurrent_components_output", "stateOutputsJson");
    const auto& mStateInputLayerNames = c->mStateInputLayerNames;
    const auto& mStateOutputLayerNames = c->mStateOutputLayerNames;
    RAVIX_ASSERT(mStateInputLayerNames.size() == mStateOutputLayerNames.size());
    c->mMcid = Mcid(*json);
    c->mLfrFrameCount = LowWord(*json, "lfr_frame_count");
    c->mBatchSize = LowWord(*json, "batch_size");
    c->mRequiredFrameNum = P::getOrDefault<int32_t>(*json, "required_frame_num", 0);
    c->mAsyncMode = P::getOrDefault<bool>(*json, "async_mode", false);
    c->mEouTimeoutMsec = P::getOrDefault<int32_t>(*json, "eou_timeout_msec", -1);
    c->mFeatureStackerConfig = ModelStacker(json);
    return c;
  });
}

}  // namespace

int parseModelType(const std::string& name) {
  static const std::unordered_map<std::string, int> table = {
      {"text_independent", 0},     {"wakeword", 1},
      {"fusion", 2},               {"text_independent_confidence", 3},
      {"wakeword_confidence", 4},  {"text_independent_scorer", 5},
      {"fusion_confidence", 6}};
  return table.at(name);
}

E2ESpeakerIdCommonConfigProvider::E2ESpeakerIdCommonConfigProvider(const JsonPtr& json, const std::string& dir) {
  RAVIX_ASSERT(json);
  verifyJsonObjectType(*json, "speakerid_common_config", 1);
  mWakewordFeConfigProvider =
      makeFeConfigProvider(RequiredFile(json, "wakeword_fe_config_filepath", dir, "wakewordFeJson"), dir);
  mTextIndependentFeConfigProvider =
      makeFeConfigProvider(RequiredFile(json, "text_independent_fe_config_filepath", dir, "tiFeJson"), dir);
  mVadFeConfigProvider = makeFeConfigProvider(RequiredFile(json, "vad_fe_config_filepath", dir, "vadFeJson"), dir);
  const JsonPtr vad = RequiredFile(json, "vad_config_filepath", dir, "vadScorerConfigJson");
  verifyJsonObjectType(*vad, "vad_config", 1);
  mVadScorerConfig = boost::make_shared<VadScorerConfig>();
  mVadScorerConfig->frameStacker = VadFeatureStacker(*vad);
  if (vad->hasMember("vad_config")) mVadScorerConfig->vadConfig = vad->getMember("vad_config");
  const char* normKey = vad->hasMember("fe.vad.global_mean_var_norm_filepath") ? "fe.vad.global_mean_var_norm_filepath"
                                                                                 : "fe.global_mean_var_norm_filepath";
  mVadScorerConfig->normalisationFilePath =
      resolvePathRelativeTo(dir, P::getOrDefault<std::string>(*vad, normKey, ""));
  mVadScorerConfig->mLfrFrameCount = LowWord(*vad, "lfr_frame_count");
  mVadScorerConfig->mMcid = P::getString(*vad, "mcid");
  const bool single = json->hasMember("wakeword_config_filepath");
  const bool split = json->hasMember("wakeword_split_model_config_filepath");
  if (!single && !split) {
    throw std::runtime_error(
        "Both wakeword and split model configs are missing. One set of wakeword config should exist in common config "
        "file. Either field with key: wakeword_config_filepathor field with key: "
        "wakeword_split_model_config_filepath");
  }
  if (single && split) {
    throw std::runtime_error(
        "Both wakeword and split model configs exist. Only one set of wakeword config is allowed in common config "
        "file. Either field with key: wakeword_config_filepathor field with key: "
        "wakeword_split_model_config_filepath");
  }
  if (single) {
    mWakewordConfig = ReadWakeword(RequiredFile(json, "wakeword_config_filepath", dir, "wakewordConfigJson"), dir);
  } else {
    mWakewordSplitModelConfig = ReadSplitWakeword(
        RequiredFile(json, "wakeword_split_model_config_filepath", dir, "wakewordSplitModelConfigJson"), dir);
  }
  mTextIndependentConfig = ReadTextIndependent(
      RequiredFile(json, "text_independent_config_filepath", dir, "textIndependentConfigJson"), dir);
}

}  // namespace e2e_speakerid

// ---- whisper ----

WhisperConfidenceConfig::WhisperConfidenceConfig(const Json& json) {
  const auto read = [&json](auto fallback, const char* key) {
    try {
      return P::getOrDefault(json, key, fallback);
    } catch (const std::exception& e) {
      throw std::logic_error(std::string("Conversion of value for key \"") + key + "\" failed: " + e.what());
    }
  };
  mUseEndOfSpeech = read(false, "use_end_of_speech");
  mConfidenceFrameWindowSize = read(0u, "confidence_frame_window_size");
  numberOfFramesDropped = read(0u, "number_of_frames_dropped");
  if (json.hasMember("whisper_confidence_thresholds")) {
    for (const auto& member : json.getMember("whisper_confidence_thresholds")->members()) {
      if (member.second->isObject()) {
        for (const auto& inner : member.second->members()) {
          mWhisperConfidenceThresholds[member.first][inner.first] = inner.second->asUnsigned();
        }
      } else {
        mWhisperConfidenceThresholds[member.first]["default"] = member.second->asUnsigned();
      }
    }
  } else {
    mWhisperConfidenceThresholds["default"]["default"] = read(0u, "whisper_confidence_threshold");
  }
  mObjectTypeName = read(std::string(), "object_type_name");
  objectTypeVersion = read(0u, "object_type_version");
  RAVIX_ASSERT(mObjectTypeName == std::string("whisper_confidence_config"));
  RAVIX_ASSERT(!mWhisperConfidenceThresholds.empty());
  RAVIX_ASSERT(mConfidenceFrameWindowSize > 0);
  if (objectTypeVersion == 1) {
    RAVIX_ASSERT(!mUseEndOfSpeech);
  } else if (objectTypeVersion == 2) {
    RAVIX_ASSERT(mUseEndOfSpeech);
  } else {
    throw std::invalid_argument("Invalid object type version");
  }
  valid = true;
}

uint32_t WhisperConfidenceConfig::getThreshold(const std::string& outer, const std::string& inner) const {
  const auto pick = [](const auto& table, const std::string& key) -> decltype(table.begin()) {
    auto it = table.find(key);
    if (it == table.end()) it = table.find("default");
    if (it == table.end()) throw std::invalid_argument("Invalid key to unordered_map with no default provided.");
    return it;
  };
  const auto row = pick(mWhisperConfidenceThresholds, outer);
  return pick(row->second, inner)->second;
}

// ---- device arbitration ----

DeviceArbitrationConfig readDeviceArbitrationConfig(const Json& json) {
  DeviceArbitrationConfig config;
  config.enabled = true;
  const std::string type = P::getString(json, "algorithm_type");
  if (type != "percentile") throw std::runtime_error("Unsupported device arbitration algoirthm detected: " + type + ".");
  config.algorithmType = 1;
  const JsonPtr percentiles = json.getMember("percentile_config");
  auto percentile = boost::make_shared<ArbitrationPercentileConfig>();
  percentile->audioLengthMsec = P::getOrDefault<uint64_t>(*percentiles, "audio_length_msec", 1265u);
  percentile->foregroundPercentile = P::getOrDefault<float>(*percentiles, "foreground_percentile", 0.9f);
  if (percentile->foregroundPercentile < 0.0f || percentile->foregroundPercentile > 1.0f) {
    throw std::runtime_error("Foreground percentile must be between 0 and 1");
  }
  percentile->backgroundPercentile = P::getOrDefault<float>(*percentiles, "background_percentile", 0.1f);
  if (percentile->backgroundPercentile < 0.0f || percentile->backgroundPercentile > 1.0f) {
    throw std::runtime_error("Background percentile must be between 0 and 1");
  }
  config.percentile = percentile;
  auto experimental = boost::make_shared<ArbitrationExperimentalFeaturesConfig>();
  if (json.hasMember("experimental_features")) {
    const uint32_t flag =
        P::getOrDefault<uint32_t>(*json.getMember("experimental_features"), "noise_cancelling_spectral_energies", 0u);
    if (flag > 1) throw std::runtime_error("noise_cancelling_spectral_energies must either be 0 or 1");
    experimental->noiseCancellingSpectralEnergies = flag == 1;
  }
  config.experimental = experimental;
  if (json.hasMember("frame_extraction_config")) {
    config.frameExtraction = toFrameExtractionOptions(parseFrameExtractorConfig(json.getMember("frame_extraction_config")));
  }
  return config;
}

}  // namespace ravix
