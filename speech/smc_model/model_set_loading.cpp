// Loading a model set's compiler resources: its configuration limited to
// the compiler's keys, its vocabulary and output tables, its G2P engine and
// the checker of custom pronunciations' graphemes.
#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>

#include "ravix/config/config_set.h"
#include "ravix/fstext/label_providers.h"
#include "ravix/fstext/symbol_sources.h"
#include "ravix/g2p/phonetisaurus.h"
#include "ravix/models/model.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"
#include "srgs/smc_registry.h"
#include "srgs/smc_services.h"

namespace ravix {

// Reads the settings under one common prefix. allocateModelSet passes a configuration filtered by
// compilerKeySet(), so a key newly read here must be added to that set as well.
SupplementalModelCompilerConfig getSupplementalModelCompilerConfig(const ConfigSet& config) {
  const std::string prefix = "supplemental_model_compiler.";
  SupplementalModelCompilerConfig result;
  G2pConfig& g2p = result.g2p;
  g2p.type = config.getString(prefix + "g2p_type");
  g2p.modelPath = config.getFilePath(prefix + "g2p_model");
  g2p.readMode = config.getString(prefix + "g2p_model_read_mode");
  g2p.nbest = static_cast<int>(config.getUint(prefix + "g2p_nbest"));
  g2p.ambNbest = static_cast<int>(config.getUint(prefix + "g2p_ambNbest"));
  g2p.beam = config.getFloat(prefix + "g2p_beam");
  g2p.beamInc = config.getFloat(prefix + "g2p_beam_inc");
  g2p.beamMaxInc = config.getFloat(prefix + "g2p_beam_max_inc");
  // On/off settings are stored as unsigned numbers: 0 is off and any other value is on.
  g2p.autoAddWordBoundaryMarkers = config.getUint(prefix + "auto_add_word_boundary_markers") != 0;
  srgs::OovOptions& oov = result.oovOptions;
  oov.oovPhoneSuffix = config.getString(prefix + "oov_phone_suffix");
  oov.oovBoundaryBeginToken = config.getString(prefix + "oov_boundary_begin_token");
  oov.oovBoundaryEndToken = config.getString(prefix + "oov_boundary_end_token");
  oov.treatMultiPronsAsSeparateTokens = config.getUint(prefix + "treat_multi_prons_as_separate_tokens") != 0;
  oov.pronIdBeginToken = config.getString(prefix + "pron_id_begin_token");
  oov.pronIdEndToken = config.getString(prefix + "pron_id_end_token");
  return result;
}

// An empty path means the setting was left out and passes. The test is for presence alone; whether
// the content can be read shows up when the file is loaded.
void requireConfiguredFileExists(const std::string& path) {
  if (path.empty() || boost::filesystem::exists(path)) return;
  throw std::runtime_error("Config file defines the file path, but it does not exist in the model. The file path is: " +
                           path);
}

std::string getIdToWordMappingFileType(const ConfigSet& config) { return config.getString("id2word.mapping_filetype"); }

}  // namespace ravix

namespace srgs {

namespace {

using ravix::util::LOG_INFO;
using ravix::util::logMessage;

// Stands in for a table whose path isn't configured, so the model's table pointers can be used
// without a null check. A lookup in it finds nothing.
boost::shared_ptr<fst::SymbolTable> emptyTable() { return boost::make_shared<fst::SymbolTable>(); }

// Looks the id up in the manifest's list first, so that an unknown id gives an error naming both
// the id and the manifest.
boost::shared_ptr<const ravix::ConfigSet> readConfiguration(const std::string& modelId, const std::string& manifestPath) {
  const auto manifest = ravix::ModelSetManifest::readManifestFile(manifestPath);
  const auto models = manifest.getConfigKeyList();
  if (std::find(models.begin(), models.end(), modelId) == models.end()) {
    throw std::runtime_error("ModelId " + modelId + " not found in manifest " + manifestPath);
  }
  auto config = ravix::ConfigSet::forModel(manifest, modelId);
  // From here on the configuration is limited to the compiler's keys. Every later read in
  // allocateModelSet goes through this filter.
  config->setParamFilter(compilerKeySet());
  return config;
}

// The G2P engine, its provider and the checker of graphemes: over the G2P
// model's input symbols when the output table holds every one of them.
void loadG2p(SmcModel& model, const ravix::SupplementalModelCompilerConfig& settings, const std::string& id2wordPath) {
  // Needs model.outputTable to be set already: the grapheme check below searches it, and one of
  // the two checkers is built on it.
  auto& caches = compilerCaches();
  const std::string& g2pPath = settings.g2p.modelPath;
  const auto loaded =
      caches.fsts->loadByHeader(g2pPath, "no_precompute", "", fst::FstReadOptions::READ, false, false);
  // The cache reads FSTs without their symbol tables, which the G2P engine
  // needs: without them the engine reads its model file itself.
  const bool withTables = loaded.fst && loaded.fst->InputSymbols() && loaded.fst->OutputSymbols();
  // A null FST makes createG2P work from the settings, which hold the model path. nbest is given
  // to the provider too, besides being part of the settings.
  model.g2pPronProvider = boost::make_shared<G2pPronProvider>(
      ravix_g2p::createG2P(settings.g2p, withTables ? loaded.fst : nullptr), settings.g2p.nbest);
  // The input symbols come through the symbol set cache from the same G2P file, because the FST
  // loaded above may lack its tables.
  const auto graphemes = caches.symbolSets->get(ravix::SymbolSetFileConfig{g2pPath, ravix::SymbolSetFileConfig::kFst});
  RAVIX_ASSERT(graphemes);
  // One missing grapheme is enough to reject the G2P symbols. With graphemes {a, b} and an output
  // table holding only a, Find(b) gives kNoSymbol, allKnown is false and the checker falls back to
  // the output table. An empty set counts as known.
  const bool allKnown = std::all_of(graphemes->begin(), graphemes->end(), [&](const std::string& grapheme) {
    return model.outputTable->Find(grapheme) != fst::kNoSymbol;
  });
  if (!allKnown) {
    logMessage(LOG_INFO, "Initialize grapheme checker with static model output symbol: " + id2wordPath);
    // The checker is handed a bare pointer, while the model holds the shared one. Keep outputTable
    // in place for as long as the checker is used.
    model.graphemeTokenChecker = boost::make_shared<SymbolTableTokenChecker>(model.outputTable.get());
    return;
  }
  logMessage(LOG_INFO, "Initialize grapheme checker with G2P input symbols: " + g2pPath);
  // The symbols are copied into a set that the model holds and shares with the checker, so neither
  // relies on the cached set staying loaded.
  model.g2pInputSymbols = boost::make_shared<SmcModel::SymbolSet>(graphemes->begin(), graphemes->end());
  model.graphemeTokenChecker = boost::make_shared<SymbolSetTokenChecker>(model.g2pInputSymbols);
}

}  // namespace

// Everything is built in a local model and registered as the last step, so an exception on the way
// leaves the registry as it was. The price is that an id already in use is noticed only after the
// full load. For a generic id the call returns without registering, so it adds nothing for
// findModelSet to find.
void allocateModelSet(const std::string& modelSetId, const std::string& modelId, const std::string& manifestPath) {
  if (isGenericModelSet(modelSetId)) return;
  auto model = std::make_shared<SmcModel>();
  model->configSet = readConfiguration(modelId, manifestPath);
  const ravix::ConfigSet& config = *model->configSet;
  // The type is normalized before it is compared, and the check comes ahead of the table and G2P
  // loading, so a refused model costs little.
  if (ravix::normalizeDecoderType(config.getString("search.decoder_type")) == "rnnt") {
    throw std::runtime_error(
        "Trying to build supplemental models against an RNNT model. RNNT SMs for RNNT should be built generically, not "
        "for a specific model.");
  }
  const std::string vocabularyPath = config.getFilePath("search.vocabulary_filepath");
  const std::string corePath = config.getFilePath("search.core_vocabulary_filepath");
  const std::string id2wordPath = config.getFilePath("id2word.mapping_filepath");
  // Checked before any table is read, so a missing file is reported with its configured path and
  // not as a reader's error. Unconfigured paths are empty and pass.
  for (const auto* path : {&vocabularyPath, &corePath, &id2wordPath}) ravix::requireConfiguredFileExists(*path);
  const auto settings = ravix::getSupplementalModelCompilerConfig(config);
  // Separate tokens for multiple pronunciations are not supported for these model sets: a nonzero
  // setting ends the load here.
  if (settings.oovOptions.treatMultiPronsAsSeparateTokens) {
    RAVIX_THROW_AT("assertion \"!smcConfig.oovOptions.treatMultiPronsAsSeparateTokens\" failed");
  }

  auto& caches = compilerCaches();
  // Starts as an empty table and is replaced by the cached one if a path is configured, so it is
  // never null afterwards.
  model->vocabularyTable = emptyTable();
  if (!vocabularyPath.empty()) {
    logMessage(LOG_INFO, corePath.empty() ? "Read symbols from file: " + vocabularyPath
                                          : "Read symbols from file: " + vocabularyPath + " with mask file: " +
                                                corePath + " applied.");
    // corePath serves as the mask for the vocabulary. When it is empty, the vocabulary is read
    // without one, as the log line above also distinguishes.
    model->vocabularyTable = caches.symbolTables->get(vocabularyPath, corePath, false);
  }
  // Has to be settled before the checker is chosen below: both branches read this table or take
  // its address.
  model->outputTable = emptyTable();
  if (!id2wordPath.empty()) {
    logMessage(LOG_INFO, "Read symbols from file: " + id2wordPath);
    model->outputTable = caches.symbolTables->get(id2wordPath, "", true);
  }
  model->vocabularySymbols = boost::make_shared<SmcModel::SymbolSet>();
  // Without a G2P engine the custom pronunciations' graphemes are checked against the output
  // table, and this function sets no pronunciation provider. Any other type goes through loadG2p,
  // which may still end up with the same kind of checker.
  if (settings.g2p.type == "none") {
    logMessage(LOG_INFO, "g2p.fst is not required, initialize grapheme checker with static model output symbol: " +
                             id2wordPath + " for custom prons grapheme's validity check.");
    model->graphemeTokenChecker = boost::make_shared<SymbolTableTokenChecker>(model->outputTable.get());
  } else {
    loadG2p(*model, settings, id2wordPath);
  }
  // The model must be complete by now: it is registered as const and other threads can find it at
  // once. The local pointer is moved away, so don't use model after this line. If the id is taken
  // this throws, and the success message below is not logged.
  registerModelSet(modelSetId, std::move(model));
  logMessage(LOG_INFO, "Created model set " + modelSetId + " from " + manifestPath);
}

}  // namespace srgs
