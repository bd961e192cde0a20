/*
 * Keeps the loaded model sets by id in one map for the whole process, guarded by the registry lock
 * of smcSettings(). Registering refuses an id that is taken, finding hands out a shared pointer,
 * and deallocating removes the map's reference and then purges the shared caches. A compile that
 * holds a model set can therefore finish with it after its id is gone. The key set defined here is
 * the filter that model set loading puts on a configuration.
 */
#include <mutex>
#include <stdexcept>

#include "ravix/models/reconciliation_model.h"
#include "ravix/util/logging.h"
#include "srgs/smc_registry.h"
#include "srgs/smc_services.h"

namespace srgs {

namespace {

// Created on first use. The map does no locking of its own, so hold registryLock around each
// access, including the use of an iterator.
std::map<std::string, std::shared_ptr<const SmcModel>>& modelSets() {
  static std::map<std::string, std::shared_ptr<const SmcModel>> registry;
  return registry;
}

}  // namespace

// Built once and returned by reference, valid until the program ends. std::set keeps the keys
// sorted whatever order they are written in.
const std::set<std::string>& compilerKeySet() {
  static const std::set<std::string> keys = {
      "id2word.mapping_filepath",
      "id2word.mapping_filetype",
      "search.core_vocabulary_filepath",
      "search.decoder_type",
      "search.vocabulary_filepath",
      "supplemental_model_compiler.auto_add_word_boundary_markers",
      "supplemental_model_compiler.g2p_ambNbest",
      "supplemental_model_compiler.g2p_beam",
      "supplemental_model_compiler.g2p_beam_inc",
      "supplemental_model_compiler.g2p_beam_max_inc",
      "supplemental_model_compiler.g2p_model",
      "supplemental_model_compiler.g2p_model_read_mode",
      "supplemental_model_compiler.g2p_nbest",
      "supplemental_model_compiler.g2p_type",
      "supplemental_model_compiler.oov_boundary_begin_token",
      "supplemental_model_compiler.oov_boundary_end_token",
      "supplemental_model_compiler.oov_phone_suffix",
      "supplemental_model_compiler.pron_id_begin_token",
      "supplemental_model_compiler.pron_id_end_token",
      "supplemental_model_compiler.treat_multi_prons_as_separate_tokens",
      "token_normalization.output_tokens.casing_removal",
      "token_normalization.output_tokens.diacritics_removal.unicode_normalization_form",
      "versioning.ep-mcid",
      "versioning.interaction-context-sdsm-mcid",
      "versioning.mm-mcid",
      "versioning.sm-mcid",
      "versioning.speaker-id-mcid",
  };
  return keys;
}

void registerModelSet(const std::string& modelSetId, std::shared_ptr<const SmcModel> model) {
  std::lock_guard<std::mutex> hold(smcSettings().registryLock);
  // emplace never overwrites, so checking and inserting are one step under the lock: of two
  // threads registering the same id, one succeeds and the other throws.
  if (!modelSets().emplace(modelSetId, std::move(model)).second) {
    throw std::runtime_error("ModelSetId already in use: " + modelSetId);
  }
}

std::shared_ptr<const SmcModel> findModelSet(const std::string& modelSetId) {
  std::lock_guard<std::mutex> hold(smcSettings().registryLock);
  const auto found = modelSets().find(modelSetId);
  if (found == modelSets().end()) throw std::runtime_error("Modelset not found " + modelSetId);
  // The shared pointer is copied while the lock is still held, so a concurrent deallocation can't
  // destroy the model between the lookup and the return.
  return found->second;
}

void deallocateModelSet(const std::string& modelSetId) {
  bool removed = false;
  {
    // The lock covers just the erase; logging and purging run after it is released.
    std::lock_guard<std::mutex> hold(smcSettings().registryLock);
    removed = modelSets().erase(modelSetId) > 0;
  }
  if (removed) {
    ravix::util::logMessage(ravix::util::LOG_INFO, "Deleted model set " + modelSetId);
  } else {
    ravix::util::logMessage(ravix::util::LOG_WARN, "ModelSetId " + modelSetId + " not in use, deleteModelSet() is no-op");
  }
  // Purging must follow the erase, as the registered model would otherwise still keep its tables
  // in use. It also runs for an unknown id.
  auto& caches = compilerCaches();
  caches.symbolTables->purgeUnused();
  caches.symbolSets->purgeUnused();
  caches.fsts->purgeUnused();
}

}  // namespace srgs
