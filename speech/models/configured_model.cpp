/*
 * Builds a recognition model from its reconciled settings and keeps the elements it needs at run
 * time. The constructor derives the attributes, loads symbols and then runs the decoder,
 * speaker-id, i-vector and initialization steps in the order chosen for the model's name. Heavy
 * elements mostly come from caches shared between models, while injected builders create the parts
 * this code doesn't construct itself. The i-vector step may build a second model of the same class
 * from overridden settings, and that one skips the i-vector step, which ends the recursion. A
 * mutex guards the maps and the artifact path that can still change after loading.
 */
#include "ravix/models/configured_model.h"

#include <kaldi/matrix/kaldi-matrix.h>

#include <algorithm>
#include <boost/make_shared.hpp>
#include <boost/filesystem.hpp>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include "ravix/confidence/token_static_data.h"
#include "ravix/fstext/supplemental_record.h"
#include "ravix/input_context/input_context_interpreter.h"
#include "ravix/models/model_config_set.h"
#include "ravix/models/model_loading.h"
#include "ravix/system/json_files.h"
#include "ravix/util/clocks.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"
#include "ravix/util/small_utils.h"

namespace ravix {

namespace {

const std::string kNone = "none";
const std::string kMultiLattice = "multi-lattice";
// A primary model with one of these decoder types gets rescorer configurations before its loading
// steps run.
const std::set<std::string> kRescoringDecoderTypes = {"kaldi-faster", "kaldi-lattice", "multi-lattice", "big-lm",
                                                      "rnnt"};
// Stands in for a real recognition when a compact-lattice rescorer is created once during loading.
const std::string kDummyRecognitionId = "dummy_recognition_id";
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
const std::string kIVectorMvn = "scorer.dnnrt_ivector.ivector_mvn_transform_filepath";
const std::string kBackoffScorerOverrides = "scorer.dnnrt_ivector.backoff_scorer_overrides";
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
const std::string kPhoneClass = "phone_class.filepath";
const std::string kId2phoneMode = "search.id2phone_mode";
const std::string kAdaptationConfig = "adaptation.config_filepath";
const std::string kConfidenceData = "recognizer.confidence_data_filepath";
const std::string kSubwordLexicon = "search.subword_lexicon_filepath";
const std::string kAedConfig = "recognizer.acoustic_event_detection.config_filepath";
const std::string kAedCompatibility = "model_compatibility_version";
const std::string kInputContext = "recognizer.context_interpreter.json_filename";
const std::string kFederatedEnabled = "federated_learning.enabled";
const std::string kFederatedConfig = "federated_learning.config_filepath";
const std::string kTokenizer = "search.tokenizer_filepath";
const std::string kForcedAlignment = "search.forced_alignment.config_filepath";
const std::string kPhonemeModel = "phoneme_model_filepath";
// Only an i-vector extraction of this kind makes loadSpeakerId fetch a feature transform.
const int kFeatureTransformExtraction = IVectorExtractionConfig::UBM_MFCC;

// Builds the name of a per-channel override: channel 1 and "scorer.type" give
// "fe.channel.1.scorer.type".
std::string channelKey(int channel, const std::string& key) {
  return "fe.channel." + std::to_string(channel) + "." + key;
}

// A channel's own setting, else the default channel's.
std::string channelSetting(const ReconciliationConfig& config, int channel, const std::string& key) {
  // Channel -1 stands for the default channel, so it goes straight to the plain key.
  if (channel >= 0 && config.has(channelKey(channel, key))) return config.text(channelKey(channel, key));
  return config.text(key);
}

// Integer counterpart of channelSetting, with the same fallback to the default channel.
int64_t channelInteger(const ReconciliationConfig& config, int channel, const std::string& key) {
  if (channel >= 0 && config.has(channelKey(channel, key))) return config.integer(channelKey(channel, key));
  return config.integer(key);
}

// A missing setting counts as 0 channels. The loops over channels start at -1, so they still run
// once for the default channel.
int channelArrangementCount(const ReconciliationConfig& config) {
  if (!config.has(kChannelArrangements)) return 0;
  const auto list = Json::parse(config.text(kChannelArrangements));
  if (!list || !list->isArray()) throw std::runtime_error(kChannelArrangements + " must be a list");
  return static_cast<int>(list->size());
}

// Throws when the file can't be opened or parsed, so callers never receive a null pointer. The
// unique_ptr owns the transducer until the shared pointer takes it over.
boost::shared_ptr<const fst::StdFst> readFst(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("Cannot open FST " + path);
  std::unique_ptr<fst::StdFst> read(readStdFst(in, path));
  if (!read) throw std::runtime_error("Cannot read FST " + path);
  return boost::shared_ptr<const fst::StdFst>(read.release());
}

// An entry without a shape gives an empty vector, the same result as an explicitly empty list.
std::vector<int32_t> shapeOf(const Json& entry) {
  std::vector<int32_t> shape;
  if (!entry.hasMember("shape")) return shape;
  for (const auto& dim : entry.getMember("shape")->elements()) shape.push_back(dim->asInt());
  return shape;
}

// Keeps an absent member (none) distinct from one that is present but empty, so the parser of the
// tensor entry can tell them apart.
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
    // The name is the one mandatory member. The others fall back to a default, an empty value or
    // none.
    if (!entry->isObject() || !entry->hasMember("name")) {
      throw std::runtime_error(kTensorArtifacts + " entries must be objects with a name");
    }
    const std::string name = entry->getMember("name")->asString();
    // An entry that names no protocol is treated as "static".
    const std::string protocol = entry->hasMember("protocol") ? entry->getMember("protocol")->asString() : "static";
    const std::string defaultFile =
        entry->hasMember("default_file") ? entry->getMember("default_file")->asString() : "";
    specs.push_back(TensorDataStore::parseTensorArtifactConfig(name, optionalText(*entry, "location"),
                                                               optionalText(*entry, "format"), protocol,
                                                               shapeOf(*entry), defaultFile,
                                                               optionalText(*entry, "default_behavior")));
    // Optional tensors are gathered by name in a separate set, because the flag isn't among the
    // values passed to the parser above.
    if (entry->hasMember("optional") && entry->getMember("optional")->asBool()) optionalNames.insert(name);
  }
}

struct RuntimeDecoderTypes {
  static constexpr const char* ENROLLMENT = "ravix-enrollment";
};

// Turns an unset builder into an error that names the component, instead of a failed call later.
// The result refers to the argument itself, so the argument must outlive it; callers pass members
// of the builders object.
template <typename T>
const T& required(const T& builder, const std::string& component) {
  if (!builder) throw std::runtime_error("No builder for the " + component);
  return builder;
}

// Copies the keys, so the file-list accessors can return them after the mutex is released. The
// order is whatever the map iterates in.
template <typename Map>
std::vector<std::string> keysOf(const Map& map) {
  std::vector<std::string> keys;
  for (const auto& entry : map) keys.push_back(entry.first);
  return keys;
}

// The compatibility version of the acoustic-event configuration file; ""
// when the file leaves it out.
std::string compatibilityVersionOf(const Json& config) {
  // A document that isn't an object also yields "", so two sides that both lack a version compare
  // as equal in setAedPersonalizedArtifact.
  return config.isObject() && config.hasMember(kAedCompatibility) ? config.getMember(kAedCompatibility)->asString()
                                                                   : std::string();
}

// The score output components an acoustic-event configuration names.
std::vector<std::string> scoreOutputComponentsOf(const Json& config) {
  std::vector<std::string> names;
  if (!config.hasMember("configuration")) return names;
  const auto inner = config.getMember("configuration");
  // Each level is optional: a configuration without the nested event list yields no names, and
  // events that name no component are skipped.
  if (!inner->isObject() || !inner->hasMember("acoustic_event")) return names;
  for (const auto& event : inner->getMember("acoustic_event")->elements()) {
    if (event->isObject() && event->hasMember("score_output_component")) {
      names.push_back(event->getMember("score_output_component")->asString());
    }
  }
  return names;
}

// A compatibility identifier "<major>.<minor>" of the versioning settings.
CompatibilityId compatibilityIdOf(const ReconciliationConfig& config, const std::string& key,
                                  const std::string& fallback) {
  // Both halves must be numbers consumed to their end. For "2.1" the dot is at 1, the major parse
  // stops at 1 and the minor parse at 3 - 1 - 1 = 1, giving {2, 1}. For "2.1.3" the minor parse
  // stops at 1 where 3 is needed, so the text is rejected.
  const std::string text = config.has(key) ? config.text(key) : fallback;
  const size_t dot = text.find('.');
  try {
    size_t majorEnd = 0, minorEnd = 0;
    if (dot == std::string::npos || dot == 0 || dot + 1 == text.size()) throw std::invalid_argument(text);
    const long long major = std::stoll(text.substr(0, dot), &majorEnd);
    const long long minor = std::stoll(text.substr(dot + 1), &minorEnd);
    if (majorEnd != dot || minorEnd != text.size() - dot - 1) throw std::invalid_argument(text);
    return {major, minor};
  } catch (const std::logic_error&) {
    // The catch covers std::invalid_argument and std::out_of_range, both logic errors, so
    // malformed and oversized numbers end in the same message with the key and text.
    throw std::runtime_error("Value of " + key + " is not a compatibility id: " + text);
  }
}

// Trims each item and drops empty ones: " a, ,b" gives "a" and "b", and an empty text gives an
// empty list.
std::vector<std::string> commaSeparated(const std::string& text) {
  std::vector<std::string> items;
  std::istringstream in(text);
  for (std::string item; std::getline(in, item, ',');) {
    item = util::trimWhitespace(item);
    if (!item.empty()) items.push_back(item);
  }
  return items;
}

// The attribute settings the model-set attributes document reports.
ModelAttributesConfig attributesOf(const ReconciliationConfig& config) {
  // Runs in the constructor's initializer list, before any member of the model exists, and
  // therefore works from the configuration alone.
  ModelAttributesConfig attributes;
  attributes.decoderType = config.has(kDecoderType) ? config.text(kDecoderType) : kNone;
  // The mere presence of this object marks the model as an acoustic-event model;
  // setAedPersonalizedArtifact tests for it.
  if (config.text(kRecognizerType) == kAed) attributes.acousticEventMembers = Json::newObject();
  attributes.supplementalModelList = commaSeparated(config.text("search.supplemental_model_list"));
  // Sorting makes the reported list independent of the order in which the setting names the
  // models.
  std::sort(attributes.supplementalModelList.begin(), attributes.supplementalModelList.end());
  attributes.mutableFlags.performAdaptation = config.flag("adaptation.perform_adaptation");
  attributes.mutableFlags.doMeanNorm = config.flag("fe.feat.do_mean_norm");
  attributes.mutableFlags.doVarianceNorm = config.flag("fe.feat.do_variance_norm");
  // The online-stats and enrollment-stats flags count only with this scorer type; with another one
  // both are reported as false whatever the settings say.
  const bool dnnRtIVectorScorer = config.integer(kScorerType) == ScorerTypeConfig::DNNRT_IVECTOR;
  attributes.mutableFlags.onlineIVectorWithDnnRtScorer =
      dnnRtIVectorScorer && config.flag("scorer.dnnrt_ivector.use_online_stats");
  attributes.enrollmentStatsWithDnnRtIVector =
      dnnRtIVectorScorer && config.flag("scorer.dnnrt_ivector.use_enrollment_stats");
  attributes.enrollmentOpMode = config.text("enrollment.op_mode");
  attributes.speakerIdEnabled = config.flag("speaker_id.enabled");
  VersioningInfo& versioning = attributes.versioning;
  versioning.mutableModel = compatibilityIdOf(config, "versioning.mm-mcid", "1.1");
  versioning.supplementalModel = compatibilityIdOf(config, "versioning.sm-mcid", "2.1");
  versioning.interactionContextSdsm = compatibilityIdOf(config, "versioning.interaction-context-sdsm-mcid", "1.1");
  versioning.enrollmentProfile = compatibilityIdOf(config, "versioning.ep-mcid", "0.0");
  versioning.speakerIdModel = compatibilityIdOf(config, "versioning.speaker-id-mcid", "0.0");
  // The defaults already held by the attributes structure are passed as fallbacks, so leaving out
  // the sample rate or the channel count keeps them.
  attributes.sampleRateHz =
      static_cast<int32_t>(config.integer("fe.audio_analysis.samplerate", attributes.sampleRateHz));
  attributes.numChannels =
      static_cast<int32_t>(config.integer("fe.audio_analysis.numchannels", attributes.numChannels));
  const std::string phonemeType = config.text("search.phoneme_type");
  // The version is read only when a phoneme type is named; otherwise the pair stays unset.
  if (!phonemeType.empty()) {
    const auto version = static_cast<uint32_t>(config.integer("search.phoneme_version"));
    attributes.phonemeType = std::make_pair(phonemeType, version);
  }
  // A multi-decoder has no single beam.
  const auto beam = static_cast<float>(config.number("search.beam_width", -1));
  // For example, a configured width of 13 is reported as 13 for a single decoder and as -1 for a
  // multi-lattice one.
  attributes.beam = attributes.decoderType == kMultiLattice ? -1.0f : beam;
  attributes.maxResultDepth = static_cast<int32_t>(config.integer("search.num_best", -1));
  attributes.textTransformationModel = config.text("lid.dl_text_transformation_model_path");
  attributes.pipelineType = config.text("recognizer.pipeline_type");
  attributes.startSearchFrom = config.text("search.start_search_from");
  attributes.publishPreviewResults = config.flag("recognizer.publish_preview_results");
  return attributes;
}

}  // namespace

VadElementsSource::~VadElementsSource() = default;
RescoringBuilder::~RescoringBuilder() = default;

namespace {

// Walks the tree depth first and appends the leaves in configuration order: a multi-lattice node
// holding A and a nested node with B and C yields A, B, C. A single decoder without a leaf
// configuration is skipped, whereas a multi-lattice node must have its list of sub-decoders.
void collectLeaves(const DecoderConfigTree& tree, std::vector<boost::shared_ptr<SingleDecoderConfig>>& leaves) {
  if (tree.decoderType != kMultiLattice) {
    if (tree.leaf) leaves.push_back(tree.leaf);
    return;
  }
  const auto& multiDecoderConfig = tree.multiDecoderConfig;
  RAVIX_ASSERT(multiDecoderConfig);
  for (const auto& sub : *multiDecoderConfig) collectLeaves(sub, leaves);
}

}  // namespace

std::vector<boost::shared_ptr<SingleDecoderConfig>> decoderConfigLeaves(const DecoderConfigTree& tree) {
  std::vector<boost::shared_ptr<SingleDecoderConfig>> leaves;
  collectLeaves(tree, leaves);
  return leaves;
}

boost::shared_ptr<InputContextInterpreter> loadInputContextInterpreter(const ConfiguredModel& model,
                                                                       const std::string& path) {
  return boost::make_shared<InputContextInterpreter>(model, path);
}

// Shorthand for a model with debugging left enabled and no situations.
ConfiguredModel::ConfiguredModel(const ModelSetManifest& manifest, const std::string& modelName,
                                 const std::shared_ptr<ModelElementCaches>& caches, const std::string& modelSetId,
                                 const ModelComponentBuilders& builders)
    : ConfiguredModel(manifest, modelName, false, {}, caches, modelSetId, builders) {}

// The options are passed on as well as the configuration read with them, because the i-vector step
// reads the settings a second time with the same options plus overrides.
ConfiguredModel::ConfiguredModel(const ModelSetManifest& manifest, const std::string& modelName, bool debugDisabled,
                                 const std::set<std::string>& situations,
                                 const std::shared_ptr<ModelElementCaches>& caches, const std::string& modelSetId,
                                 const ModelComponentBuilders& builders)
    : ConfiguredModel(manifest, {{}, situations, debugDisabled},
                      ReconciliationConfig::read(manifest, modelName, {{}, situations, debugDisabled}), modelName,
                      caches, modelSetId, builders, Role::PRIMARY) {}

// Common to primary and secondary models; the role decides which steps run. The configuration must
// not be null, since the attributes are derived from it before anything else. The Model base is
// built first, which lets the decoder type be taken from its attributes in the initializer list.
ConfiguredModel::ConfiguredModel(const ModelSetManifest& manifest, const ReconciliationConfig::Options& options,
                                 boost::shared_ptr<const ReconciliationConfig> config, const std::string& modelName,
                                 const std::shared_ptr<ModelElementCaches>& caches, const std::string& modelSetId,
                                 const ModelComponentBuilders& builders, Role role,
                                 boost::shared_ptr<RescorerConfigs> rescorerConfigs)
    : Model(modelName, modelSetId, attributesOf(*config), caches),
      ReconciliationModel(config, caches->symbolTables, builders.g2p),
      manifest_(manifest),
      readOptions_(options),
      rescorerConfigs_(std::move(rescorerConfigs)),
      decoderType_(getAttributesConfig().decoderType) {
  const std::string configDirectory = util::parentDirectory(manifest.getModelConfigFile(modelName));
  configSet_ = modelConfigSet(*config, configDirectory);
  pronProvider_ = pronProvider;
  wordSymbolTable_ = outputSymbols;
  // A manifest without a directory of its own falls back to the directory of the model's
  // configuration file.
  modelSetDirectory_ = manifest.getManifestDirectory().empty() ? configDirectory : manifest.getManifestDirectory();
  // The phone symbols must be in place before the steps run, because loadLexiconsInfo tests and
  // dereferences them.
  phoneSymbols_ = readSymbolTable(caches->symbolTables, configSet->text(kPhoneSymbols), false);
  id2phone_ = makeId2phone(configSet->text(kPhoneSymbols), configSet->text(kPhoneClass),
                           static_cast<int>(configSet->integer(kId2phoneMode)));
  if (configSet->text(kRecognizerType) == kAed && configSet->has(kAedConfig)) {
    // Kept for comparison with a personalized artifact later on. It stays empty when the model
    // isn't an acoustic-event one or names no such configuration.
    aedCompatibilityVersion_ = compatibilityVersionOf(*readJson(boost::filesystem::path(configSet->text(kAedConfig))));
  }
  whisper_ = decoderType_ == "ravix-whisper";
  languageId_ = decoderType_ == "ravix-language-id";
  featureExtraction_ = decoderType_ == "ravix-feature-extraction";
  e2eSpeakerId_ = decoderType_ == "ravix-e2e-speakerid";
  // A secondary model doesn't build these: it receives the primary's through the constructor, so
  // both work with the same object.
  if (role == Role::PRIMARY && kRescoringDecoderTypes.count(decoderType_)) {
    rescorerConfigs_ = required(builders.rescorerConfigs, "rescorer configurations")(
        getAttributesConfig().versioning, *caches);
  }
  if (role == Role::SECONDARY_IVECTOR) {
    // Built in place, without a secondary model of its own; its speaker-id
    // and adaptation elements come from the same caches as the primary's.
    const std::string& decoderType = decoderType_;
    // A secondary model exists only to serve i-vectors, so the enrollment branch of loadDecoder
    // must not be reached from here.
    RAVIX_ASSERT(decoderType != RuntimeDecoderTypes::ENROLLMENT);
    // loadIVector is left out on purpose: calling it here could create yet another secondary
    // model. The early return also means that loadedSteps_ stays empty for this role.
    loadDecoder(builders);
    loadSpeakerId(builders);
    initialize(builders);
    return;
  }
  // The keys are the step numbers that the loading order refers to. The lambdas capture the
  // builders by reference, which holds because they run before this constructor returns.
  const std::map<int, std::function<void()>> steps = {
      {0, [this, &builders]() { loadDecoder(builders); }},
      {1, [this, &builders]() { loadSpeakerId(builders); }},
      {2, [this, &builders]() { loadIVector(builders); }},
      {3, [this, &builders]() { initialize(builders); }},
  };
  // The order depends on the model name, so a step must not assume that another one has already
  // run. Only what the constructor has set up above is available to all of them.
  const ModelLoadingOrder order = modelLoadingOrder(modelName);
  runModelLoadingSteps(modelName, order, steps);
  loadedSteps_.assign(order.begin(), order.end());
}

ConfiguredModel::~ConfiguredModel() = default;

// Decoder type "none" is legal and leaves the model without a factory. An enrollment model
// additionally needs a build-time factory, unless the settings yield a speaker-id configuration,
// in which case enrollment_ isn't set here either.
void ConfiguredModel::loadDecoder(const ModelComponentBuilders& builders) {
  if (decoderType_ != kNone) {
    if (!builders.decoderFactory) throw std::runtime_error("No decoder factory for decoder type " + decoderType_);
    decoderFactory_ = builders.decoderFactory(*configSet, rescorerConfigs_);
  }
  if (decoderType_ != RuntimeDecoderTypes::ENROLLMENT) return;
  if (builders.speakerIdConfig && builders.speakerIdConfig(*configSet)) return;
  enrollment_ = true;
  enrollmentBuildtimeFactory_ =
      required(builders.enrollmentBuildtimeFactory, "enrollment build-time factory")(*configSet);
}

// The factory exists only for enrollment models without a speaker-id configuration; calling this
// on another model trips the assertion.
const boost::shared_ptr<EnrollmentBuildtimeFactory>& ConfiguredModel::enrollmentBuildtimeFactory() const {
  const auto& mEnrollmentBuildtimeFactory = enrollmentBuildtimeFactory_;
  RAVIX_ASSERT(mEnrollmentBuildtimeFactory);
  return mEnrollmentBuildtimeFactory;
}

// Adaptation and speaker identification are independent here. A configured adaptation file demands
// its builder and throws without it, while a missing speaker-id builder or configuration just ends
// the step.
void ConfiguredModel::loadSpeakerId(const ModelComponentBuilders& builders) {
  if (configSet->has(kAdaptationConfig)) {
    util::Stopwatch watch(true);
    const auto& build = required(builders.gmmIVectorAdaptation, "GMM i-vector adaptation elements");
    // The configuration path is the cache key, and the callback does the building for the cache.
    // The logged time therefore covers the whole look-up, not only a build.
    gmmIVector_ = caches()->gmmIVectorElements->get(configSet->text(kAdaptationConfig),
                                                    [this, &build]() { return build(*configSet); });
    util::logMessage(util::LOG_DEBUG,
                     "Built GmmIVectorAdaptationElements in " + std::to_string(watch.elapsedMsec()) + " msec");
  }
  if (!builders.speakerIdConfig) return;
  const boost::optional<SpeakerIdCommonConfig> speakerId = builders.speakerIdConfig(*configSet);
  if (!speakerId) return;
  speakerId_ = getSpeakerIdElements(*caches()->speakerIdStats, *speakerId, builders.speakerIdServices);
  const auto& components = speakerId->getComponents();
  // From here on only the feature transform is concerned, so each missing piece is a normal way
  // out and leaves the speaker-id elements in place.
  if (!components) return;
  const auto& extraction = components->iVectorExtractionConfig;
  if (!extraction || extraction->kind != kFeatureTransformExtraction) return;
  // An extraction of this kind without a transform file trips the assertion, because it couldn't
  // compute its features.
  const std::string filename = extraction->lfbeToMfcc ? extraction->lfbeToMfcc->lfbeToMfccTransformFilePath : "";
  RAVIX_ASSERT(!filename.empty());
  auto transformer = caches()->featureLinearTransformers->get(filename);
  // The lock is taken after the cache look-up, so loading a file doesn't block readers of the map.
  // A file already listed keeps its first entry.
  std::lock_guard<std::mutex> lock(mutex_);
  featureTransformers_.emplace(filename, std::move(transformer));
}

// Reads the default channel's scorer type; per-channel overrides are considered only in
// loadScorers.
int ConfiguredModel::defaultScorerType() const { return static_cast<int>(configSet->integer(kScorerType)); }

// Creates the secondary i-vector model when the settings call for one. A configured default
// mutable model rules it out, and so does an empty set of overrides.
void ConfiguredModel::loadIVector(const ModelComponentBuilders& builders) {
  if (configSet->has(kMutableModel)) return;
  const ScorerTypeConfig scorerType{defaultScorerType()};
  // The overrides are read through a callback, which leaves it to the collecting function whether
  // any file has to be read for this scorer type.
  const auto overrides = collectIVectorOverrides(configSet->has(kIVectorRuntimeConfig), scorerType,
                                                 [this, &scorerType]() { return readIVectorOverrides(scorerType); });
  if (overrides.empty()) return;
  // Starting from the primary's own options keeps its situations and debug choice, so the two
  // models differ only by the overrides.
  ReconciliationConfig::Options options = readOptions_;
  options.overrides = overrides;
  // The secondary has the same name, model set and caches as the primary, and shares its rescorer
  // configurations, which are null when the primary's decoder type doesn't rescore.
  secondaryIVectorModel_ = std::shared_ptr<ConfiguredModel>(
      new ConfiguredModel(manifest_, options, ReconciliationConfig::read(manifest_, name(), options), name(), caches(),
                          modelSetId(), builders, Role::SECONDARY_IVECTOR, rescorerConfigs_));
  // The mean and variance transform is needed only when the primary itself scores with i-vectors.
  // Its path is checked before the matrix is fetched.
  if (scorerType.getType() != ScorerTypeConfig::DNNRT_IVECTOR) return;
  const std::string mvnPath = configSet->text(kIVectorMvn);
  checkIVectorMvnPath(scorerType, mvnPath);
  iVectorMvn_ = caches()->kaldiMatrices->getIVectorMvnTransform(mvnPath);
}

// The source of the overrides depends on the primary's scorer: an i-vector scorer names them as
// back-off overrides, and another type reads them from the i-vector run-time configuration.
std::map<std::string, std::string> ConfiguredModel::readIVectorOverrides(const ScorerTypeConfig& scorerType) const {
  if (scorerType.getType() == ScorerTypeConfig::DNNRT_IVECTOR) {
    return readBackoffScorerOverrides(configSet->text(kBackoffScorerOverrides));
  }
  return readIVectorRuntimeOverrides(configSet->text(kIVectorRuntimeConfig));
}

// Loads everything that isn't decoder, speaker-id or i-vector data. Most parts are optional and
// skipped when their setting is absent; a part that is configured but has no builder mostly ends
// in an exception, which abandons the construction.
void ConfiguredModel::initialize(const ModelComponentBuilders& builders) {
  loadStaticConfidenceData(builders);
  loadDefaultMutableModel(builders);
  sensitiveWords_ = loadSensitiveWordsFst(configSet->flag(kFilterSensitiveWords), configSet->text(kSensitiveWordsFst),
                                          readFst);
  loadLexiconsInfo(builders);
  loadVadElements();
  // The model network is built for this model alone, whereas the endpoint network goes through the
  // shared cache.
  if (configSet->has(kModelNetwork)) modelNetwork_ = boost::make_shared<DnnRtElement>(configSet->text(kModelNetwork));
  if (configSet->has(kEndpointNetwork)) endpointNetwork_ = getDnnRt(configSet->text(kEndpointNetwork));
  loadScorers(builders);
  if (configSet->has(kInputContext)) {
    // The interpreter receives this model while it is still being built. Lexicons and scorers are
    // ready at this point, but mute symbols, rescorers, tensors and the tokenizer are not.
    inputContext_ = required(builders.inputContextInterpreter, "input-context interpreter")(
        *this, configSet->text(kInputContext));
  }
  loadMuteSymbols(configSet->text(kMuteSymbols), muteSet_);
  if (configSet->has(kNetworkReset)) vadTimeoutConfig_ = readVadTimeoutConfig(configSet->text(kNetworkReset));
  // Without a rescoring builder the model simply has no rescorers; this isn't treated as an error.
  if (builders.rescoring) loadRescorers(*builders.rescoring);
  if (configSet->has(kTensorArtifacts)) {
    std::vector<TensorArtifactSpec> specs;
    std::unordered_set<std::string> optionalNames;
    readTensorArtifacts(configSet->text(kTensorArtifacts), specs, optionalNames);
    tensors_ = loadModelTensors(*caches(), specs, optionalNames);
  }
  redactor_ = std::make_shared<SimpleMetadataRedactor>(*caches()->regexes, configSet->text(kRedactedFilenames),
                                                       configSet->text(kRedactedChoices));
  if (configSet->flag(kFederatedEnabled)) {
    federated_ = required(builders.federatedLearning, "federated-learning toolkit")(configSet->text(kFederatedConfig));
  }
  // A tokenizer that is already set is kept rather than replaced.
  if (configSet->has(kTokenizer) && !tokenizer_) {
    tokenizer_ = zarn::createModelTokenizer(required(builders.tokenizer, "tokenizer factory"),
                                            configSet->text(kTokenizer));
  }
  loadForcedAlignment();
}

// Fetches the per-token confidence statistics and checks every token id in them against the
// model's word symbols before keeping them.
void ConfiguredModel::loadStaticConfidenceData(const ModelComponentBuilders& builders) {
  if (!configSet->has(kConfidenceData)) return;
  const std::string path = configSet->text(kConfidenceData);
  const auto& read = builders.readStaticConfidenceData;
  // The injected reader is optional, and readTokenStaticData takes its place when none is given.
  auto data = caches()->confidenceData->get(path, [&read, &path]() {
    return read ? read(path) : readTokenStaticData(path);
  });
  if (!data) throw std::runtime_error("No static confidence data in " + path);
  // The model's words are all static: a lookup through a run-time table
  // layered over them finds no run-time symbol type.
  const fst::SymbolTable noWords;
  // A model without output symbols is checked against an empty table, so the check always has a
  // table to refer to.
  const fst::SymbolTable& words = outputSymbols ? *outputSymbols : noWords;
  // One set serves all the maps below, which lets the check remember ids across them: the same
  // token usually has several statistics.
  std::unordered_set<int64_t> checked;
  const auto check = [&checked, &words](int64_t id) { checkStaticConfidenceTokenId(id, checked, words, nullptr); };
  for (const auto& entry : data->mPhonemeCount) check(entry.first);
  for (const auto& entry : data->mWordErrRate) check(entry.first);
  for (const auto& entry : data->mWordErrFreq) check(entry.first);
  for (const auto& entry : data->mPercentCorrect) check(entry.first);
  // Stored only after the checks, so an exception from one of them leaves the member unset.
  confidenceData_ = std::move(data);
}

// A configured file is read through the shared cache, keyed by its path. Without one, the model is
// built in memory from the versioning data and belongs to this instance alone; if that builder is
// missing too, there is no default mutable model.
void ConfiguredModel::loadDefaultMutableModel(const ModelComponentBuilders& builders) {
  if (configSet->has(kMutableModel)) {
    const std::string path = configSet->text(kMutableModel);
    const auto& read = required(builders.readDefaultMutableModel, "default mutable model reader");
    util::Stopwatch watch(true);
    mutableModel_ = caches()->mutableModels->get(
        path, [this, &read, &path]() { return read(path, *configSet, getAttributesConfig().versioning); });
    util::logMessage(util::LOG_DEBUG, "Built default mutable model from " + path + " in " +
                                          std::to_string(watch.elapsedMsec()) + " msec");
    return;
  }
  if (!builders.buildDefaultMutableModel) return;
  mutableModel_ = boost::make_shared<const std::vector<char>>(
      builders.buildDefaultMutableModel(getAttributesConfig().versioning));
}

void ConfiguredModel::loadLexiconsInfo(const ModelComponentBuilders& builders) {
  const std::string lexicon = configSet->text(kLexicon);
  // The check comes before the early return so that it also sees the case without a lexicon. It is
  // told whether phones and words are available, and a table without symbols counts as
  // unavailable.
  checkLexiconSettings(lexicon, phoneSymbols_ && phoneSymbols_->NumSymbols() > 0,
                       outputSymbols && outputSymbols->NumSymbols() > 0);
  if (lexicon.empty()) return;
  const std::string subword = configSet->text(kSubwordLexicon);
  const auto& build = required(builders.buildLexiconsInfo, "lexicon information");
  // Lexicon and subword lexicon together form the cache key, so models that share one but not the
  // other don't share an entry.
  lexiconsInfo_ = caches()->lexiconsInfo->get(lexicon, subword, [this, &build, &lexicon, &subword]() {
    return build(lexicon, subword, *phoneSymbols_);
  });
}

// Makes several passes over the same leaves: first the language-model rescorers, then the networks
// with their symbol tables, then the lattice transformers and finally the compact-lattice
// factories. Rescorers are therefore stored in the order of the leaves.
void ConfiguredModel::loadRescorers(RescoringBuilder& rescoring) {
  const auto leaves = decoderConfigLeaves(rescoring.decoderConfig(*configSet));
  for (const auto& leaf : leaves) rescorers_.push_back(rescoring.createLmRescorer(*leaf, *this));
  for (const auto& leaf : leaves) {
    const auto setting = rescoring.networkWithSymbols(*leaf);
    if (!setting) continue;
    // The return value isn't needed here, because getDnnRt also records the network in dnnRts_,
    // which keeps it loaded as long as the model lives.
    getDnnRt(setting->networkPath);
    auto table = readSymbolTable(caches()->symbolTables, setting->symbolTablePath, false);
    // Keyed by the table, so the path it was read from can be found from the table itself. Leaves
    // without a table add nothing.
    if (table) leafSymbolTables_.emplace(std::move(table), setting->symbolTablePath);
  }
  // One transformer factory serves all leaves, so it is created before the pass that adds their
  // configurations.
  latticeTransformerFactory_ = rescoring.createLatticeTransformerFactory(*this);
  for (const auto& leaf : leaves) {
    for (const auto& named : rescoring.latticeTransformerConfigs(*leaf)) {
      for (const auto& config : named.second) rescoring.addLatticeTransformerConfig(*latticeTransformerFactory_, *config);
    }
  }
  for (const auto& leaf : leaves) {
    if (!rescoring.hasCompactLatticeRescoring(*leaf)) continue;
    auto factory = rescoring.createCompactLatticeRescorerFactory(*leaf, *this);
    // The rescorer is created once and dropped. If its creation throws, loading fails here instead
    // of during the first recognition.
    rescoring.createCompactLatticeRescorer(*factory, kDummyRecognitionId);
    compactLatticeFactories_.push_back(std::move(factory));
  }
}

// Reads the forced-alignment settings and the phoneme model they point to; a model without this
// setting has no alignment elements.
void ConfiguredModel::loadForcedAlignment() {
  if (!configSet->has(kForcedAlignment)) return;
  const boost::filesystem::path file(configSet->text(kForcedAlignment));
  const auto settings = readJson(file);
  if (!settings || !settings->isObject() || !settings->hasMember(kPhonemeModel)) {
    throw std::runtime_error("Forced-alignment configuration " + file.string() + " names no " + kPhonemeModel);
  }
  boost::filesystem::path model(settings->getMember(kPhonemeModel)->asString());
  // A relative path is taken from the directory of the configuration file, not the working
  // directory: "phones.fst" named in /models/align.json becomes /models/phones.fst.
  if (model.is_relative()) model = file.parent_path() / model;
  const struct {
    boost::shared_ptr<const fst::StdFst> fstPtr;
  } retrievedFstElement{readFst(model.string())};
  RAVIX_ASSERT(retrievedFstElement.fstPtr);
  forcedAlignment_ = ForcedAlignmentElements{settings, retrievedFstElement.fstPtr};
}

// Fills one entry per channel, with the default channel first. Two arrangements give entries for
// channels -1, 0 and 1 at positions 0, 1 and 2, which is the layout getVadElements relies on.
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
    // A channel without a network still gets its empty entry; skipping it would shift the
    // positions of the channels after it.
    vadElements_.push_back(std::move(elements));
  }
}

// Loads what each channel's scorer type needs, starting with the default channel. Channels that
// name the same file lead to a single map entry, since emplace leaves an existing key alone.
void ConfiguredModel::loadScorers(const ModelComponentBuilders& builders) {
  const int channels = channelArrangementCount(*configSet);
  for (int channel = -1; channel < channels; ++channel) {
    const std::string network = channelSetting(*configSet, channel, kScorerNetwork);
    switch (channelInteger(*configSet, channel, kScorerType)) {
      case ScorerTypeConfig::DNNRT:
      case ScorerTypeConfig::DNNRT_IVECTOR:
        loadScorerElements(network, builders);
        // These scorer types also need the endpoint network as scorer elements, in addition to the
        // form that initialize loads through getDnnRt.
        if (configSet->has(kEndpointNetwork)) loadScorerElements(configSet->text(kEndpointNetwork), builders);
        break;
      case ScorerTypeConfig::TVM: {
        const auto& build = required(builders.buildTvmPool, "compiled-network pool");
        auto pool = caches()->tvmScorers->get(network, [&build, &network]() { return build(network); });
        // Only the insertion is locked; the pool has already been fetched or built by then.
        std::lock_guard<std::mutex> lock(mutex_);
        tvmPools_.emplace(network, std::move(pool));
        break;
      }
      case ScorerTypeConfig::NEURAL_RUNTIME:
        getDnnRt(network);
        // The timing settings are read without a channel prefix, so the check gives the same
        // answer for every channel that reaches it.
        if (configSet->text(kRecognizerType) == kAed) checkAedTiming();
        break;
      default:
        // Other scorer types need no element loaded at this point and aren't an error.
        break;
    }
  }
}

// An empty path is refused, so a channel with one of the network scorer types must name a file,
// either itself or through the default channel. The elements come from the shared cache, and the
// map keeps this model's reference to them.
void ConfiguredModel::loadScorerElements(const std::string& path, const ModelComponentBuilders& builders) {
  if (path.empty()) throw std::runtime_error("No scorer file named");
  const auto& read = required(builders.readScorerFile, "scorer file reader");
  auto elements = caches()->scorers->get(path, [&read, &path]() { return read(path); });
  std::lock_guard<std::mutex> lock(mutex_);
  scorerElements_.emplace(path, std::move(elements));
}

// Collects the settings that have to agree with each other and leaves the verdict to
// checkAedScorerTiming. A missing frame shift keeps the default of the timing structure.
void ConfiguredModel::checkAedTiming() const {
  AedScorerTiming timing;
  timing.initializeFrameCount = configSet->integer("scorer.initialize.frame_count");
  timing.resetIntervalMsec = configSet->integer("scorer.batch_scorer_reset_interval_msec");
  timing.scoreUpsampling = configSet->flag("scorer.score_upsampling.enabled");
  timing.defaultSkipFrameCount = configSet->integer("scorer.score_upsampling.default_skip_frame_count");
  timing.frameShiftMsec = configSet->integer("fe.frame_shift_msec", timing.frameShiftMsec);
  checkAedScorerTiming(timing);
}

// This and the two accessors below return copies made under the lock, so a caller can use the list
// while the maps change.
std::vector<std::string> ConfiguredModel::scorerElementFiles() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return keysOf(scorerElements_);
}

std::vector<std::string> ConfiguredModel::tvmPoolFiles() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return keysOf(tvmPools_);
}

std::vector<std::string> ConfiguredModel::featureTransformFiles() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return keysOf(featureTransformers_);
}

// Channel -1 is the default channel at position 0, and channel n sits at n + 1. The reference
// points into the model's own vector and is valid only as long as the model.
const VadElements& ConfiguredModel::getVadElements(int channelIndex) const {
  const size_t position = static_cast<size_t>(channelIndex + 1);
  if (channelIndex < -1 || position >= vadElements_.size()) {
    throw std::out_of_range("No voice-activity elements for channel " + std::to_string(channelIndex));
  }
  return vadElements_[position];
}

// Fetches the network from the shared cache and notes it in dnnRts_, so that the model itself
// holds on to it. The lock is taken only after the look-up, which keeps a slow load from blocking
// other users of the mutex.
boost::shared_ptr<const DnnRtElement> ConfiguredModel::getDnnRt(const std::string& path) {
  if (path.empty()) throw std::invalid_argument("No network file named");
  boost::shared_ptr<const DnnRtElement> network =
      caches()->dnnRt->get(path, [&path]() { return boost::make_shared<DnnRtElement>(path); });
  std::lock_guard<std::mutex> lock(mutex_);
  dnnRts_.emplace(path, network);
  return network;
}

// Unlike getDnnRt, this reads from disk and remembers the result for this model only, without the
// shared caches.
boost::shared_ptr<inference::Network> ConfiguredModel::load(const std::string& path) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto known = networks_.find(path);
    if (known != networks_.end()) return known->second;
  }
  auto network = DnnRtDiskSource().load(path);
  std::lock_guard<std::mutex> lock(mutex_);
  // The lock isn't held during the load, so two threads may read the same file. The first one to
  // insert wins, and emplace hands the other that same network, so all callers share one object
  // per path.
  return networks_.emplace(path, std::move(network)).first->second;
}

// Selects the personalized acoustic-event configuration for decoders created later, with an empty
// path clearing it. All checks come before the assignment, so a rejected artifact leaves the
// previous choice in force. Only the path is stored; the parsed document serves just for the
// checks.
void ConfiguredModel::setAedPersonalizedArtifact(const std::string& path) {
  if (!path.empty() && !boost::filesystem::is_regular_file(path)) {
    throw std::logic_error("AED personalized artifact " + path + " is empty or does not exist");
  }
  if (!getAttributesConfig().acousticEventMembers) {
    RAVIX_THROW_AT("Model " + name() + " in ModelSet " + modelSetId() + " is not an AED model");
  }
  boost::shared_ptr<Json> artifact;
  if (!path.empty()) {
    try {
      artifact = readJson(boost::filesystem::path(path));
    } catch (const std::exception&) {
      // A read failure is turned into a null document, so unreadable files and files that hold no
      // JSON object get the same message below.
      artifact.reset();
    }
    if (!artifact || !artifact->isObject()) RAVIX_THROW_AT("AED personalized artifact " + path + " is not valid");
    const std::string version = compatibilityVersionOf(*artifact);
    // The versions must match exactly as text: "1.0" and "1.00" are different.
    if (version != aedCompatibilityVersion_) {
      throw std::logic_error("Personalized artifact AED \"model_compatibility_version\" " + version +
                             " dose not match with \"model_compatibility_version\" " + aedCompatibilityVersion_ +
                             " in the model");
    }
  }
  // This check applies to an empty path as well, so even clearing the artifact needs a model with
  // this scorer type.
  if (defaultScorerType() != ScorerTypeConfig::NEURAL_RUNTIME) {
    throw std::logic_error("Model " + name() + " in ModelSet " + modelSetId() + " does not support Custom Sound.");
  }
  const auto network = getDnnRt(configSet->text(kScorerNetwork));
  const std::set<std::string> outputs = network->network().GetOutputNames();
  // A network that lists no output names can't be compared with, so the component check is skipped
  // for it.
  if (artifact && !outputs.empty()) {
    for (const auto& component : scoreOutputComponentsOf(*artifact)) {
      // Events with an empty component name are let through; any other name must be one of the
      // network's outputs.
      if (component.empty() || outputs.count(component)) continue;
      RAVIX_THROW_AT("\"score_output_component\": " + component +
                     " in AED configuration doesn't match with the network output components.");
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Logged only when an earlier artifact is being replaced or cleared, not on the first selection.
  if (!aedArtifactPath_.empty()) {
    util::logMessage(util::LOG_INFO, "Switch AED personalized artifact from \"" + aedArtifactPath_ + "\" to \"" +
                                         path + "\". Please create a new decoder to pick up the new artifact.");
  }
  aedArtifactPath_ = path;
}

// Returns a copy made under the lock, because another thread may be assigning a new path.
std::string ConfiguredModel::aedPersonalizedArtifact() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return aedArtifactPath_;
}

}  // namespace ravix
