#include "ravix/models/configured_model.h"

#include <kaldi/matrix/kaldi-matrix.h>

#include <boost/make_shared.hpp>
#include <boost/filesystem.hpp>
#include <fstream>
#include <stdexcept>

#include "ravix/fstext/supplemental_record.h"
#include "ravix/models/model_loading.h"
#include "ravix/system/json_files.h"
#include "ravix/util/clocks.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"

namespace ravix {

namespace {

const std::string kNone = "none";
const std::string kAed = "aed";

// Settings the model reads besides those of model_loading.h.
const std::string kDecoderType = "search.decoder_type";
const std::string kRecognizerType = "recognizer.type";
const std::string kChannelArrangements = "fe.audio_analysis.channel_arrangements";
const std::string kVadNetwork = "vad.network_filepath";
const std::string kVadInputComponent = "vad.input_component";
const std::string kScorerType = "scorer.type";
const std::string kScorerNetwork = "scorer.network_filepath";
const std::string kIVectorRuntimeConfig = "ivector.runtime_config_filepath";
const std::string kIVectorMvn = "scorer.ivector_mvn_transform_filepath";
const std::string kModelNetwork = "model.network_filepath";
const std::string kEndpointNetwork = "endpoint.model_filepath";
const std::string kMutableModel = "adaptation.default_mutable_model.config_filepath";
const std::string kFilterSensitiveWords = "search.filter_sensitive_words";
const std::string kSensitiveWordsFst = "search.sensitive_words_fst_filepath";
const std::string kLexicon = "search.lexicon_filepath";
const std::string kPhoneSymbols = "search.phone_syms_filepath";
const std::string kMuteSymbols = "result.mute.symbols.filepath";
const std::string kNetworkReset = "audio_neural_network_reset_config";
const std::string kTensorArtifacts = "search.tensor_artifacts";
const std::string kRedactedFilenames = "redacted_filename_patterns_filepath";
const std::string kRedactedChoices = "redacted_context_choice_name_patterns_filepath";

std::string channelKey(int channel, const std::string& key) {
  return "fe.channel." + std::to_string(channel) + "." + key;
}

// A channel's own setting, else the default channel's.
std::string channelSetting(const ReconciliationConfig& config, int channel, const std::string& key) {
  if (channel >= 0 && config.has(channelKey(channel, key))) return config.text(channelKey(channel, key));
  return config.text(key);
}

int channelArrangementCount(const ReconciliationConfig& config) {
  if (!config.has(kChannelArrangements)) return 0;
  const auto list = Json::parse(config.text(kChannelArrangements));
  if (!list || !list->isArray()) throw std::runtime_error(kChannelArrangements + " must be a list");
  return static_cast<int>(list->size());
}

boost::shared_ptr<const fst::StdFst> readFst(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("Cannot open FST " + path);
  std::unique_ptr<fst::StdFst> read(readStdFst(in, path));
  if (!read) throw std::runtime_error("Cannot read FST " + path);
  return boost::shared_ptr<const fst::StdFst>(read.release());
}

std::vector<int32_t> shapeOf(const Json& entry) {
  std::vector<int32_t> shape;
  if (!entry.hasMember("shape")) return shape;
  for (const auto& dim : entry.getMember("shape")->elements()) shape.push_back(dim->asInt());
  return shape;
}

boost::optional<std::string> optionalText(const Json& entry, const std::string& key) {
  if (!entry.hasMember(key)) return boost::none;
  return entry.getMember(key)->asString();
}

// The tensor list: a JSON array of {"name", "format", "protocol",
// "location", "shape", "default_file", "default_behavior", "optional"}.
void readTensorArtifacts(const std::string& text, std::vector<TensorArtifactSpec>& specs,
                         std::unordered_set<std::string>& optionalNames) {
  const auto list = Json::parse(text);
  if (!list || !list->isArray()) throw std::runtime_error(kTensorArtifacts + " must be a list");
  for (const auto& entry : list->elements()) {
    if (!entry->isObject() || !entry->hasMember("name")) {
      throw std::runtime_error(kTensorArtifacts + " entries must be objects with a name");
    }
    const std::string name = entry->getMember("name")->asString();
    const std::string protocol = entry->hasMember("protocol") ? entry->getMember("protocol")->asString() : "static";
    const std::string defaultFile =
        entry->hasMember("default_file") ? entry->getMember("default_file")->asString() : "";
    specs.push_back(TensorDataStore::parseTensorArtifactConfig(name, optionalText(*entry, "location"),
                                                               optionalText(*entry, "format"), protocol,
                                                               shapeOf(*entry), defaultFile,
                                                               optionalText(*entry, "default_behavior")));
    if (entry->hasMember("optional") && entry->getMember("optional")->asBool()) optionalNames.insert(name);
  }
}

ModelAttributesConfig attributesOf(const ReconciliationConfig& config) {
  ModelAttributesConfig attributes;
  attributes.decoderType = config.has(kDecoderType) ? config.text(kDecoderType) : kNone;
  if (config.text(kRecognizerType) == kAed) attributes.acousticEventMembers = Json::newObject();
  return attributes;
}

}  // namespace

VadElementsSource::~VadElementsSource() = default;
DnnRtSource::~DnnRtSource() = default;

ConfiguredModel::ConfiguredModel(const ModelSetManifest& manifest, const std::string& modelName,
                                 const std::shared_ptr<ModelElementCaches>& caches, const std::string& modelSetId,
                                 const ModelComponentBuilders& builders)
    : ConfiguredModel(ReconciliationConfig::read(manifest, modelName), modelName, caches, modelSetId, builders) {}

ConfiguredModel::ConfiguredModel(boost::shared_ptr<const ReconciliationConfig> config, const std::string& modelName,
                                 const std::shared_ptr<ModelElementCaches>& caches, const std::string& modelSetId,
                                 const ModelComponentBuilders& builders)
    : Model(modelName, modelSetId, attributesOf(*config), caches),
      ReconciliationModel(config, caches->symbolTables, builders.g2p),
      decoderType_(getAttributesConfig().decoderType) {
  phoneSymbols_ = readSymbolTable(caches->symbolTables, configSet->text(kPhoneSymbols), false);
  enrollment_ = decoderType_ == "ravix-enrollment";
  whisper_ = decoderType_ == "ravix-whisper";
  languageId_ = decoderType_ == "ravix-language-id";
  featureExtraction_ = decoderType_ == "ravix-feature-extraction";
  e2eSpeakerId_ = decoderType_ == "ravix-e2e-speakerid";
  const std::map<int, std::function<void()>> steps = {
      {0, [this, &builders]() { loadDecoder(builders); }},
      {1, []() {}},
      {2, [this]() { loadIVector(); }},
      {3, [this]() { initialize(); }},
  };
  const ModelLoadingOrder order = modelLoadingOrder(modelName);
  runModelLoadingSteps(modelName, order, steps);
  loadedSteps_.assign(order.begin(), order.end());
}

ConfiguredModel::~ConfiguredModel() = default;

void ConfiguredModel::loadDecoder(const ModelComponentBuilders& builders) {
  if (decoderType_ == kNone) return;
  if (!builders.decoderFactory) throw std::runtime_error("No decoder factory for decoder type " + decoderType_);
  decoderFactory_ = builders.decoderFactory(*configSet);
}

int ConfiguredModel::defaultScorerType() const { return static_cast<int>(configSet->integer(kScorerType)); }

void ConfiguredModel::loadIVector() {
  const ScorerTypeConfig scorerType{defaultScorerType()};
  const std::string runtimeConfig = configSet->text(kIVectorRuntimeConfig);
  const std::string mvnPath = configSet->text(kIVectorMvn);
  std::map<std::string, std::string> overrides;
  if (!runtimeConfig.empty()) overrides[kIVectorRuntimeConfig] = runtimeConfig;
  if (scorerType.getType() == ScorerTypeConfig::DNNRT_IVECTOR) overrides[kScorerType] = std::to_string(scorerType.type);
  checkIVectorSources(!runtimeConfig.empty(), scorerType, overrides, mvnPath);
  if (scorerType.getType() == ScorerTypeConfig::DNNRT_IVECTOR) {
    iVectorMvn_ = caches()->kaldiMatrices->getIVectorMvnTransform(mvnPath);
  }
}

void ConfiguredModel::initialize() {
  if (configSet->has(kMutableModel)) {
    const std::string path = configSet->text(kMutableModel);
    util::Stopwatch watch(true);
    mutableModel_ = caches()->mutableModels->get(path);
    util::logMessage(util::LOG_DEBUG, "Built default mutable model from " + path + " in " +
                                          std::to_string(watch.elapsedMsec()) + " msec");
  }
  sensitiveWords_ = loadSensitiveWordsFst(configSet->flag(kFilterSensitiveWords), configSet->text(kSensitiveWordsFst),
                                          readFst);
  checkLexiconSettings(configSet->text(kLexicon), phoneSymbols_ && phoneSymbols_->NumSymbols() > 0,
                       outputSymbols && outputSymbols->NumSymbols() > 0);
  loadVadElements();
  if (configSet->has(kModelNetwork)) modelNetwork_ = boost::make_shared<DnnRtElement>(configSet->text(kModelNetwork));
  if (configSet->has(kEndpointNetwork)) endpointNetwork_ = getDnnRt(configSet->text(kEndpointNetwork));
  loadScorerNetworks();
  loadMuteSymbols(configSet->text(kMuteSymbols), muteSet_);
  if (configSet->has(kNetworkReset)) vadTimeoutConfig_ = readVadTimeoutConfig(configSet->text(kNetworkReset));
  if (configSet->has(kTensorArtifacts)) {
    std::vector<TensorArtifactSpec> specs;
    std::unordered_set<std::string> optionalNames;
    readTensorArtifacts(configSet->text(kTensorArtifacts), specs, optionalNames);
    tensors_ = loadModelTensors(*caches(), specs, optionalNames);
  }
  redactor_ = std::make_shared<SimpleMetadataRedactor>(*caches()->regexes, configSet->text(kRedactedFilenames),
                                                       configSet->text(kRedactedChoices));
}

void ConfiguredModel::loadVadElements() {
  const int channels = channelArrangementCount(*configSet);
  for (int channel = -1; channel < channels; ++channel) {
    VadElements elements;
    const std::string network = channelSetting(*configSet, channel, kVadNetwork);
    if (!network.empty()) {
      elements.network = getDnnRt(network);
      const std::string input = channelSetting(*configSet, channel, kVadInputComponent);
      if (!input.empty()) elements.inputDim = elements.network->network().InputDim(input);
    }
    vadElements_.push_back(std::move(elements));
  }
}

void ConfiguredModel::loadScorerNetworks() {
  if (defaultScorerType() != ScorerTypeConfig::NEURAL_RUNTIME) return;
  getDnnRt(configSet->text(kScorerNetwork));
  if (configSet->text(kRecognizerType) != kAed) return;
  AedScorerTiming timing;
  timing.initializeFrameCount = configSet->integer("scorer.initialize.frame_count");
  timing.resetIntervalMsec = configSet->integer("scorer.batch_scorer_reset_interval_msec");
  timing.scoreUpsampling = configSet->flag("scorer.score_upsampling.enabled");
  timing.defaultSkipFrameCount = configSet->integer("scorer.score_upsampling.default_skip_frame_count");
  timing.frameShiftMsec = configSet->integer("fe.frame_shift_msec", timing.frameShiftMsec);
  checkAedScorerTiming(timing);
}

const VadElements& ConfiguredModel::getVadElements(int channelIndex) const {
  const size_t position = static_cast<size_t>(channelIndex + 1);
  if (channelIndex < -1 || position >= vadElements_.size()) {
    throw std::out_of_range("No voice-activity elements for channel " + std::to_string(channelIndex));
  }
  return vadElements_[position];
}

boost::shared_ptr<const DnnRtElement> ConfiguredModel::getDnnRt(const std::string& path) {
  if (path.empty()) throw std::invalid_argument("No network file named");
  boost::shared_ptr<const DnnRtElement> network =
      caches()->dnnRt->get(path, [&path]() { return boost::make_shared<DnnRtElement>(path); });
  std::lock_guard<std::mutex> lock(mutex_);
  dnnRts_.emplace(path, network);
  return network;
}

void ConfiguredModel::setAedPersonalizedArtifact(const std::string& path) {
  if (!path.empty() && !boost::filesystem::is_regular_file(path)) {
    throw std::logic_error("AED personalized artifact " + path + " is empty or does not exist");
  }
  if (!getAttributesConfig().acousticEventMembers) {
    RAVIX_THROW_AT("Model " + name() + " in ModelSet " + modelSetId() + " is not an AED model");
  }
  if (!path.empty()) {
    boost::shared_ptr<Json> artifact;
    try {
      artifact = readJson(boost::filesystem::path(path));
    } catch (const std::exception&) {
      artifact.reset();
    }
    if (!artifact || !artifact->isObject()) RAVIX_THROW_AT("AED personalized artifact " + path + " is not valid");
  }
  if (defaultScorerType() != ScorerTypeConfig::NEURAL_RUNTIME) {
    throw std::logic_error("Model " + name() + " in ModelSet " + modelSetId() + " does not support Custom Sound.");
  }
  getDnnRt(configSet->text(kScorerNetwork));
  std::lock_guard<std::mutex> lock(mutex_);
  if (!aedArtifactPath_.empty()) {
    util::logMessage(util::LOG_INFO, "Switch AED personalized artifact from \"" + aedArtifactPath_ + "\" to \"" +
                                         path + "\". Please create a new decoder to pick up the new artifact.");
  }
  aedArtifactPath_ = path;
}

std::string ConfiguredModel::aedPersonalizedArtifact() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return aedArtifactPath_;
}

}  // namespace ravix
