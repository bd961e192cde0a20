/*
 * Keeps model sets by id, hands out their models and describes a set as JSON. newModelSet drives
 * loading: it reserves the id with a null entry, builds the set without holding the lock and then
 * fills the entry, so a null pointer in the map means that the set is still loading. Lookups copy
 * the shared pointer under mutex_ and work on the copy, which keeps a set alive even if another
 * thread deletes it meanwhile.
 */
#include "ravix/models/model_set_manager.h"

#include <boost/make_shared.hpp>
#include <stdexcept>

#include "ravix/util/located_error.h"
#include "ravix/models/fst_symbol_caches.h"

namespace ravix {
namespace {

constexpr uint32_t kJsonTrue = 0;   // the engine's JSON stores true as word 0
constexpr uint32_t kJsonFalse = 1;
// The position is the mode number, so mode 2 is written as PROMPT. Reordering the names would
// change the output.
const char* const kTurnTakingModes[] = {"DISABLED", "CONVERSATION", "PROMPT", "VISUAL_ATTENTION"};

uint32_t word(bool value) { return value ? kJsonTrue : kJsonFalse; }

std::string mcid(const CompatibilityId& id) { return std::to_string(id.first) + "." + std::to_string(id.second); }

std::string overrideBehaviorTypeName(int type) {
  switch (type) {
    case 1:
      return "ENDPOINTING";
    case 2:
      return "STARTPOINTING";
    case 3:
      return "DECODING";
    default:
      return "";
  }
}

// One set flag is enough, either in mutableFlags or in any entry of multipleFrontEndFlags.
bool usesMutableModel(const ModelAttributesConfig& a) {
  if (a.mutableFlags.any()) return true;
  for (const auto& flags : a.multipleFrontEndFlags) {
    if (flags.any()) return true;
  }
  return false;
}

bool isOneOf(const std::string& value, std::initializer_list<const char*> options) {
  for (const char* option : options) {
    if (value == option) return true;
  }
  return false;
}

void appendStrings(Json& array, const std::vector<std::string>& values) {
  for (const auto& value : values) array.appendString(value);
}

void writeInformational(Json& model, const ModelAttributesConfig& a) {
  auto info = model.addObject("informational_attributes");
  info->addString("endpointing_mode", a.endpointingMode);
  info->addString("wakeword_mode", a.startSearchFrom);
  // Adding 0.5 before the truncating cast rounds a non-negative beam to the nearest integer: 12.5
  // becomes 13 and 12.4 becomes 12.
  info->addInt("beam_width", static_cast<int32_t>(a.beam + 0.5f));
  const bool keyPhrase = a.decoderType == "kaldi-key-phrase";
  info->addInt("max_result_depth", keyPhrase ? -1 : a.maxResultDepth);
  // One test decides both the n-best and the confusion network entry, so the two always agree.
  const bool nbest = isOneOf(a.decoderType, {"kaldi-lattice", "multi-lattice", "big-lm", "rnnt"});
  info->addBool("result_contains_nbest", word(nbest));
  info->addBool("result_contains_confusion_network", word(nbest));
  info->addBool("result_is_enumerated", word(keyPhrase));
  info->addBool("publishes_preview_results", word(a.publishPreviewResults));
}

void writeModel(Json& model, const std::string& name, const std::string& configFile, const ModelAttributesConfig& a) {
  const auto& list = a.supplementalModelList;
  model.addString("model_id", name);
  model.addString("model_config_file", configFile);
  model.addBool("use_supplemental_model", word(!list.empty()));
  model.addBool("use_mutable_model", word(usesMutableModel(a)));
  model.addBool("use_enrollment_profile",
                word(a.enrollmentOpMode == "use_profile" || a.enrollmentStatsWithDnnRtIVector));
  model.addBool("use_speaker_id_models", word(a.speakerIdEnabled));
  // Searches the same list that is written out next, so this flag and supplemental_model_list
  // cannot disagree.
  model.addBool("use_interaction_context_sdsm",
                word(std::find(list.begin(), list.end(), "interaction-context-sdsm") != list.end()));
  appendStrings(*model.addArray("supplemental_model_list"), list);
  model.addString("supplemental_model_mcid", mcid(a.versioning.supplementalModel));
  model.addString("mutable_model_mcid", mcid(a.versioning.mutableModel));
  model.addString("enrollment_profile_mcid", mcid(a.versioning.enrollmentProfile));
  model.addString("speaker_id_model_mcid", mcid(a.versioning.speakerIdModel));
  model.addString("interaction_context_sdsm_mcid", mcid(a.versioning.interactionContextSdsm));
  model.addInt("sample_rate_hz", a.sampleRateHz);
  model.addInt("num_channels", a.numChannels);
  // An unset optional attribute leaves no entry at all, rather than an empty one. The keyword,
  // acoustic event and turn-taking blocks below work the same way.
  if (a.phonemeType) {
    auto phoneme = model.addObject("phoneme_type");
    phoneme->addString("name", a.phonemeType->first);
    phoneme->addUInt("version", a.phonemeType->second);
  }
  if (a.keywords) appendStrings(*model.addObject("keyword")->addArray("supported-keyword-list"), *a.keywords);
  if (a.acousticEventMembers) {
    // These members go straight into the model object, beside the entries above, and not under a
    // key of their own.
    for (const auto& member : a.acousticEventMembers->members()) model.addMember(member.first, member.second);
  }
  if (a.turnTakingModes) {
    auto modes = model.addObject("ntt")->addArray("supported_modes");
    for (int mode : *a.turnTakingModes) {
      // The mode is used as an array index, so anything outside 0 to 3 has to be refused before
      // the lookup.
      if (mode < 0 || mode >= static_cast<int>(sizeof kTurnTakingModes / sizeof *kTurnTakingModes)) {
        throw std::runtime_error("Unknown turn-taking mode " + std::to_string(mode));
      }
      modes->appendString(kTurnTakingModes[mode]);
    }
  }
  model.addString("pipeline_type", a.pipelineType);
  auto overrides = model.addObject("override_behavior_list_by_type");
  for (const auto& item : a.overrideBehaviors) {
    appendStrings(*overrides->addArray(overrideBehaviorTypeName(item.first)), item.second);
  }
  if (!a.textTransformationModel.empty()) model.addString("dl_text_transformation_model", a.textTransformationModel);
  writeInformational(model, a);
}

}  // namespace

ModelSetManager::~ModelSetManager() = default;

ModelSetManagerImpl::ModelSetManagerImpl() : caches_(std::make_shared<ModelElementCaches>()) {}

void ModelSetManagerImpl::reserveModelSetId(const std::string& id) {
  std::lock_guard<std::mutex> lock(mutex_);
  // emplace leaves an existing entry alone and returns false, so an id counts as taken both while
  // its set is loading and afterwards.
  if (!modelSets_.emplace(id, nullptr).second) throw std::runtime_error("ModelSetId already in use: " + id);
}

void ModelSetManagerImpl::addModelSet(const std::string& id, const boost::shared_ptr<ModelSet>& modelSet) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Finds the reserved null entry or creates one, so a reservation is not required here. Only an
  // entry that already holds a set is refused.
  auto& slot = modelSets_[id];
  if (slot) throw std::runtime_error("Cannot overwrite model set '" + id + "'");
  slot = modelSet;
}

// Returns null for an id that is reserved but not filled yet, so callers have to test the result.
// An id that is not in the map throws.
boost::shared_ptr<ModelSet> ModelSetManagerImpl::getModelSet(const std::string& id) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = modelSets_.find(id);
  if (found == modelSets_.end()) throw std::runtime_error("Unable to find model set '" + id + "'");
  return found->second;
}

// An unknown model name is not an error: the default model is returned under its own name, so the
// caller can tell from the name which model it got. An unknown id or a set that is still loading
// throws.
NamedModel ModelSetManagerImpl::getNamedModel(const std::string& id, const std::string& modelName) {
  const auto modelSet = getModelSet(id);
  if (!modelSet) throw std::runtime_error("Model set '" + id + "' is still loading");
  if (auto model = modelSet->findModel(modelName)) return {modelName, model};
  return modelSet->getDefaultModel();
}

std::shared_ptr<Model> ModelSetManagerImpl::getModel(const std::string& id, const std::string& modelName) {
  return getNamedModel(id, modelName).model;
}

std::shared_ptr<Model> ModelSetManagerImpl::getDefaultModel(const std::string& id) {
  const auto modelSet = getModelSet(id);
  if (!modelSet) throw std::runtime_error("Model set '" + id + "' is still loading");
  return modelSet->getDefaultModel().model;
}

std::string ModelSetManagerImpl::getModelSetAttributes(const std::string& id) {
  const auto modelSet = getModelSet(id);
  if (!modelSet) throw std::runtime_error("Model set '" + id + "' is still loading");
  auto document = Json::newObject();
  Json::writeObjectType(*document, "ModelSetAttributes", 2);
  document->addString("model_set_id", id);
  document->addString("default_model_name", modelSet->getDefaultModel().name);
  auto models = document->addArray("model_attributes");
  for (const auto& name : modelSet->getModelNames()) {
    const auto currentModel = modelSet->findModel(name);
    // The name was just listed from the same map, so only a null model stored in the set can lead
    // here.
    if (currentModel.get() == nullptr) RAVIX_THROW_AT("assertion \"currentModel.get() != NULL\" failed");
    const ModelAttributesConfig attributes = currentModel->getAttributesConfig();
    writeModel(*models->appendObject(), name, modelSet->manifest()->getModelConfigFile(name), attributes);
  }
  document->addString("model_set_checksum", modelSet->manifest()->getChecksum());
  return document->toString();
}

// Takes the set out of the map under the lock and works on it afterwards, so the factory calls do
// not block other users of the manager. The set is destroyed when its last holder lets go, which
// may be after this call returns.
void ModelSetManagerImpl::deleteModelSet(const std::string& id) {
  boost::shared_ptr<ModelSet> modelSet;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = modelSets_.find(id);
    if (found == modelSets_.end()) throw std::runtime_error("Unable to find model set '" + id + "'");
    modelSet = found->second;
    modelSets_.erase(found);
  }
  // A reserved id without a set has nothing to serialize. newModelSet relies on this path to free
  // the id after a failed build.
  if (!modelSet) return;
  for (const auto& name : modelSet->getModelNames()) {
    const auto model = modelSet->findModel(name);
    if (model->decoderFactory()) model->decoderFactory()->serializePrecomputeData();
    const auto& secondary = model->secondaryIVectorModel();
    if (secondary && secondary->decoderFactory()) secondary->decoderFactory()->serializePrecomputeData();
  }
  // A second pass, so that no compose cache is dumped before all the factories above have
  // serialized their data.
  for (const auto& name : modelSet->getModelNames()) {
    const auto model = modelSet->findModel(name);
    if (model->decoderFactory()) model->decoderFactory()->dumpComposeCache();
  }
}

void ModelSetManagerImpl::deleteAllModelSets() {
  // Declared before the lock, and therefore destroyed after it: the sets are released once mutex_
  // is free again.
  std::map<std::string, boost::shared_ptr<ModelSet>> dropped;
  std::lock_guard<std::mutex> lock(mutex_);
  dropped.swap(modelSets_);
}

bool ModelSetManagerImpl::isEmpty() {
  std::lock_guard<std::mutex> lock(mutex_);
  return modelSets_.empty();
}

size_t ModelSetManagerImpl::getNumModelSets() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Reserved ids count too, so the number includes sets that are still loading.
  return modelSets_.size();
}

void ModelSetManagerImpl::turnOffSecureMode() { secureMode_ = false; }

bool ModelSetManagerImpl::isSecureMode() { return secureMode_; }

uint64_t ModelSetManagerImpl::getFstCacheSizeBytes() {
  std::lock_guard<std::mutex> lock(mutex_);
  return caches_->fsts->getSizeBytes();
}

std::shared_ptr<ModelElementCaches> ModelSetManagerImpl::getModelElementCaches() { return caches_; }

boost::shared_ptr<ModelSet> newModelSet(ModelSetManager& manager, const std::string& id,
                                        const boost::shared_ptr<const ModelSetManifest>& manifest,
                                        const ModelBuilder& build) {
  // Reserving first makes a second load of the same id fail before any model is built.
  manager.reserveModelSetId(id);
  boost::shared_ptr<ModelSet> modelSet;
  try {
    modelSet = buildModelSet(id, manifest, manager.getModelElementCaches(), build);
  } catch (...) {
    // Frees the reserved id so that it can be used again, then passes the build's own exception
    // on.
    manager.deleteModelSet(id);
    throw;
  }
  manager.addModelSet(id, modelSet);
  return manager.getModelSet(id);
}

}  // namespace ravix
