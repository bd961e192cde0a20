#include "ravix/models/model_loading.h"

#include <boost/functional/hash.hpp>
#include <boost/random/mersenne_twister.hpp>
#include <boost/random/uniform_int_distribution.hpp>
#include <algorithm>
#include <fstream>
#include <sstream>
#include <map>
#include <stdexcept>
#include <utility>

#include "ravix/system/json_files.h"
#include "ravix/util/clocks.h"
#include "ravix/util/engine_utils.h"
#include "ravix/util/json_object_type.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"

namespace ravix {

namespace {

struct EnrollmentConstants {
  static std::string runtimeIVectorConfigObjectType() { return "i_vector_runtime_config"; }
};

const char* const kComponents[kModelLoadingSteps] = {"decoder", "speaker id", "ivector", "initialization"};

boost::shared_ptr<Json> readJsonFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("Cannot open JSON file " + path);
  const auto json = readJson(in);
  if (!json) throw std::runtime_error("Cannot read JSON file " + path);
  return json;
}

// A string as it is, a number as an output stream writes a double.
std::string overrideText(const Json& value) {
  if (value.isString()) return value.getString();
  if (value.isNumber()) {
    std::ostringstream text;
    text << value.asDouble();
    return text.str();
  }
  throw std::logic_error("Can't get string value for non-Number or non-String Json " + value.toString());
}

ConfigOverrides membersAsOverrides(const Json& object) {
  ConfigOverrides overrides;
  for (const auto& member : object.members()) overrides[member.first] = overrideText(*member.second);
  return overrides;
}

// The backoff scorer keys of a version 1 run-time configuration.
const std::pair<const char*, const char*> kBackoffScorerKeys[] = {
    {"model_filetype", "scorer.model_filetype"},     {"model_filepath", "scorer.model_filepath"},
    {"acoustic_scale", "scorer.acoustic_scale"},     {"batch_size", "scorer.batch_size"},
    {"pdfcounts_filepath", "scorer.pdfcounts_filepath"}, {"global_mvn_filepath", "fe.global_mean_var_norm_filepath"},
};

}  // namespace

ModelLoadingOrder modelLoadingOrder(const std::string& modelName) {
  size_t seed = 0;
  for (const char c : modelName) boost::hash_combine(seed, c);
  boost::random::mt19937 generator(static_cast<uint32_t>(seed));
  ModelLoadingOrder order = {0, 1, 2, 3};
  for (int p = 0; p + 1 < kModelLoadingSteps; ++p) {
    const int left = kModelLoadingSteps - p;
    boost::random::uniform_int_distribution<int> pick(0, left - 1);
    std::swap(order[p], order[p + pick(generator)]);
  }
  return order;
}

std::string modelLoadingComponent(int step) {
  return step >= 0 && step < kModelLoadingSteps ? kComponents[step] : "";
}

void runModelLoadingSteps(const std::string& modelName, const ModelLoadingOrder& order,
                          const std::map<int, std::function<void()>>& steps) {
  for (const int step : order) {
    const std::string component = modelLoadingComponent(step);
    if (component.empty()) {
      const std::string message = "Model loading got unknown step [" + std::to_string(step) + "].";
      util::logMessage(util::LOG_ERROR, message);
      throw std::runtime_error(message);
    }
    util::Stopwatch watch(true);
    const auto found = steps.find(step);
    if (found != steps.end() && found->second) found->second();
    util::logMessageWithThreadId(util::LOG_INFO, "Loaded model " + modelName + "'s " + component + " component in " +
                                                     std::to_string(watch.elapsedMsec()) + " msec.");
  }
}

boost::shared_ptr<const fst::StdFst> loadSensitiveWordsFst(
    bool filterSensitiveWords, const std::string& path,
    const std::function<boost::shared_ptr<const fst::StdFst>(const std::string&)>& load) {
  if (!filterSensitiveWords) return nullptr;
  if (path.empty()) {
    throw std::runtime_error(
        "Error : Option search.filter_sensitive_words is true butsearch.sensitive_words_fst_filepath is empty.");
  }
  const struct {
    boost::shared_ptr<const fst::StdFst> fstPtr;
  } retrievedFstElement{load(path)};
  RAVIX_ASSERT(retrievedFstElement.fstPtr);
  const auto& fstPtr = retrievedFstElement.fstPtr;
  const bool sensitiveWordsVectorFst = fstPtr->Type() == "vector";
  RAVIX_ASSERT(sensitiveWordsVectorFst);
  if (!fstPtr->Properties(fst::kILabelSorted, true)) {
    throw std::runtime_error("sensitive words fst " + path + " must be arc sorted on Ilabel");
  }
  return fstPtr;
}

void checkStaticConfidenceTokenId(int64_t id, std::unordered_set<int64_t>& checked, const fst::SymbolTable& words,
                                  const std::function<std::string(const std::string&)>& runtimeTypeOf) {
  if (checked.count(id)) return;
  const std::string symbol = words.Find(id);
  if (symbol.empty()) {
    throw std::runtime_error("Token ID " + std::to_string(id) + " in static confidence data not found in symbol table (" +
                             words.Name() + ", plus OOV)");
  }
  const std::string type = runtimeTypeOf ? runtimeTypeOf(symbol) : std::string();
  if (!type.empty()) {
    throw std::runtime_error("Token ID " + std::to_string(id) + " in static confidence data was type " + type +
                             " which is not part of the static ASR model");
  }
  checked.insert(id);
}

std::shared_ptr<TensorDataStore> loadModelTensors(ModelElementCaches& caches,
                                                 const std::vector<TensorArtifactSpec>& artifacts,
                                                 const std::unordered_set<std::string>& optionalNames) {
  if (artifacts.empty()) return nullptr;
  auto store = caches.tensorDataStore([&artifacts]() {
    return std::make_shared<TensorDataStore>(artifacts, TensorDataStore::STATIC_CLASS, "");
  });
  for (const auto& artifact : artifacts) {
    if (optionalNames.count(artifact.name) || artifact.format == TensorArtifact::Format::DYNAMIC_TENSOR_MAP) continue;
    if (!store->loadTensorArtifact(artifact.name)) {
      throw std::runtime_error("Unable to add the tensor: " + artifact.name +
                               " to the Tensor Store because it cannot be found.");
    }
  }
  return store;
}

void checkLexiconSettings(const std::string& lexiconPath, bool hasPhoneSymbols, bool hasWordSymbols) {
  if (lexiconPath.empty() || (hasPhoneSymbols && hasWordSymbols)) return;
  throw std::runtime_error(
      "search.lexicon_filepath is given without required search.phone_syms_filepath or search.word_syms_filepath.");
}

void loadMuteSymbols(const std::string& path, std::unordered_set<std::string>& muteSet) {
  if (path.empty()) return;
  RAVIX_ASSERT(muteSet.empty());
  muteSet = loadTokenMuteSymbols(path);
  muteSet.max_load_factor(1.0f);
}

boost::shared_ptr<Json> readVadTimeoutConfig(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("Failed to open audio_neural_network_reset_config json file [" + path + "].");
  const auto json = readJson(in);
  if (!json || !json->isObject() || !json->hasMember("vad_timeout_config")) {
    RAVIX_THROW_AT("json [" + (json ? json->toString() : std::string()) + "] is missing object [vad_timeout_config].");
  }
  return json->getMember("vad_timeout_config");
}

std::map<std::string, std::string> collectIVectorOverrides(
    bool hasIVectorRuntimeConfig, const ScorerTypeConfig& scorerType,
    const std::function<std::map<std::string, std::string>()>& collect) {
  const bool iVectRuntimeConfig = hasIVectorRuntimeConfig;
  RAVIX_ASSERT(!(iVectRuntimeConfig && scorerType.getType() == ScorerTypeConfig::DNNRT_IVECTOR));
  if (!iVectRuntimeConfig && scorerType.getType() != ScorerTypeConfig::DNNRT_IVECTOR) return {};
  const std::map<std::string, std::string> overrideMap = collect();
  RAVIX_ASSERT(!overrideMap.empty());
  return overrideMap;
}

ScorerTypeConfig ScorerTypeConfig::parse(const std::string& value) {
  static const std::map<std::string, int> kinds{
      {"kgmm", KALDI_GMM},          {"kaldi-gmm", KALDI_GMM},
      {"gmm", RAVIX_GMM},           {"rgmm", RAVIX_GMM},
      {"ravix-gmm", RAVIX_GMM},     {"hgmm", HIERARCHICAL_GMM},
      {"hierarchical-gmm", HIERARCHICAL_GMM}, {"rhgmm", HIERARCHICAL_GMM},
      {"hierarchical-ravix-gmm", HIERARCHICAL_GMM}, {"qgmm", QUANTIZED_GMM},
      {"quantized-gmm", QUANTIZED_GMM}, {"kaldi-mlp", KALDI_MLP},
      {"mlp", KALDI_MLP},           {"dnnrt", DNNRT},
      {"dnnrt-ivector", DNNRT_IVECTOR}, {"tvm", TVM},
      {"tvm-cnn", TVM},             {"tensilrt-base", NEURAL_RUNTIME}};
  static const std::string kMapSuffix = "-map";
  ScorerTypeConfig config;
  std::string name = value;
  if (name.size() > kMapSuffix.size() && name.compare(name.size() - kMapSuffix.size(), kMapSuffix.size(), kMapSuffix) == 0) {
    name.erase(name.size() - kMapSuffix.size());
    config.memoryMap = true;
  }
  const auto found = kinds.find(name);
  if (found == kinds.end()) throw std::logic_error("unknown type: " + value);
  config.type = found->second;
  return config;
}

void checkIVectorMvnPath(const ScorerTypeConfig& scorerType, const std::string& mvnTransformPath) {
  if (scorerType.getType() == ScorerTypeConfig::DNNRT_IVECTOR && mvnTransformPath.empty()) {
    throw std::runtime_error("Can't use DNN-RT ivector scorer without ivector MVN transform path!");
  }
}

ConfigOverrides readIVectorRuntimeOverrides(const std::string& path) {
  const auto file = readJsonFile(path);
  verifyJsonObjectType(*file, "enrollment_model_runtime_config", 1);
  const auto runtime = file->getMember("i_vector_runtime_configuration");
  const std::string objectType = runtime->getMember("object_type_name")->asString();
  const int64_t objectVersion = runtime->getMember("object_type_version")->asInt();
  RAVIX_ASSERT(objectType == EnrollmentConstants::runtimeIVectorConfigObjectType());
  RAVIX_ASSERT(objectVersion <= 2);
  runtime->getMember("dnnrt_lfbe_stream_name")->asString();
  runtime->getMember("dnnrt_ivector_stream_name")->asString();
  if (objectVersion != 1) return membersAsOverrides(*runtime->getMember("backoff_model_overrides"));
  const auto backoff = runtime->getMember("backoff_scorer_config");
  ConfigOverrides overrides;
  for (const auto& key : kBackoffScorerKeys) {
    const auto value = backoff->getMember(key.first);
    overrides[key.second] = value->isNumber() && std::string(key.first) == "batch_size"
                                ? std::to_string(value->asInt64())
                                : overrideText(*value);
  }
  return overrides;
}

ConfigOverrides readBackoffScorerOverrides(const std::string& path) {
  if (path.empty()) return {};
  const auto file = readJsonFile(path);
  if (!file->isObject()) throw std::runtime_error("Backoff scorer overrides " + path + " are not a JSON object");
  return membersAsOverrides(*file);
}

void checkAedScorerTiming(const AedScorerTiming& timing) {
  if (timing.initializeFrameCount > timing.resetIntervalMsec) {
    RAVIX_THROW_AT(
        "Please make sure \"scorer.initialize.frame_count\" <= \"scorer.batch_scorer_reset_interval_msec\" in "
        "configuration");
  }
  if (!timing.scoreUpsampling) return;
  const int64_t step = timing.defaultSkipFrameCount + 1;
  if (timing.initializeFrameCount < step) {
    RAVIX_THROW_AT(
        "Please make sure \"scorer.initialize.frame_count\" >= (\"scorer.score_upsampling.default_skip_frame_count\" "
        "+ 1) in configuration");
  }
  if (timing.frameShiftMsec <= 0 ||
      (timing.resetIntervalMsec / timing.frameShiftMsec - timing.initializeFrameCount) % step != 0) {
    RAVIX_THROW_AT(
        "AED model scorer configuration for feature window doesn't match with "
        "scorer.batch_scorer_reset_interval_msec.");
  }
}

}  // namespace ravix
