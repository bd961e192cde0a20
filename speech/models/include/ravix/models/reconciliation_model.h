// What supplemental models must agree with in a base model set: its
// symbol tables and, when a G2P model is configured, a provider of
// pronunciations for words the base lexicon does not know.
#pragma once

#include <fst/symbol-table.h>

#include <boost/shared_ptr.hpp>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ravix/fstext/dynamic_fst_map.h"
#include "ravix/fstext/interpolated_fst.h"
#include "ravix/fstext/prons.h"
#include "ravix/fstext/supplemental_record.h"
#include "ravix/models/model.h"
#include "ravix/models/model_element_caches.h"
#include "ravix_export.h"
#include "srgs/dynamic_ruleref.h"

namespace ravix_g2p {

// A grapheme-to-phoneme engine.
class RAVIX_API G2PBase {
 public:
  virtual ~G2PBase();
  virtual std::vector<srgs::Pronunciation> generate(const std::string& word, int nbest) = 0;
  // The word's pronunciations, best first, as phones separated by single
  // blanks; by default the phone texts of generate's.
  virtual std::vector<std::string> phoneticize(const std::string& word);
};

}  // namespace ravix_g2p

namespace ravix {
class ConfigSet;
struct ReconciliationConfig;
}  // namespace ravix

namespace srgs {

class RAVIX_API G2pPronProvider : public PronProvider {
 public:
  G2pPronProvider(boost::shared_ptr<ravix_g2p::G2PBase> g2p, int nbest);
  std::vector<Pronunciation> getPronunciations(const std::string& word) override;
  // The engine's first nbest pronunciations.
  std::vector<std::string> provide(const std::string& token) override;

 private:
  boost::shared_ptr<ravix_g2p::G2PBase> g2p_;
  int nbest_;
};

// Loads its whole map on the first question, then answers from it. The
// loader runs at most once: the provider counts as loaded before it runs,
// so when it fails, the first caller gets its error and every later
// question is answered from the empty map. Threads may share one provider.
class RAVIX_API LazyBatchPronProvider : public PronProvider {
 public:
  using Map = std::unordered_map<std::string, std::vector<Pronunciation>>;
  explicit LazyBatchPronProvider(std::function<Map()> loader) : loader_(std::move(loader)) {}
  std::vector<Pronunciation> getPronunciations(const std::string& word) override;

 private:
  std::function<Map()> loader_;
  std::mutex lock_;
  bool fetched_ = false;
  Map map_;
};

class TokenChecker;

// The compiler resources of one registered model set, filled by the
// supplemental-model compiler and read-only afterwards. Members are
// released in reverse order of declaration.
struct SmcModel {
  using SymbolSet = std::unordered_set<std::string>;
  // The model's configuration, limited to the keys the compiler reads.
  boost::shared_ptr<const ravix::ConfigSet> configSet;
  boost::shared_ptr<SymbolSet> vocabularySymbols;
  boost::shared_ptr<fst::SymbolTable> vocabularyTable;
  boost::shared_ptr<fst::SymbolTable> outputTable;
  boost::shared_ptr<G2pPronProvider> g2pPronProvider;
  boost::shared_ptr<SymbolSet> g2pInputSymbols;
  boost::shared_ptr<TokenChecker> graphemeTokenChecker;
};

// The G2P symbols of a word: its UTF-8 characters, or its parts between
// `separator` when that is not empty. Malformed input gives no symbols and
// a log line; nothing is thrown.
RAVIX_API void splitSymbolsSafely(const std::string& word, const std::string& separator,
                                  std::vector<std::string>& out);

}  // namespace srgs

namespace ravix {

// The model-set settings a reconciliation model reads: the search's three
// symbol-table paths and the G2P keys by their configuration names.
struct RAVIX_API ReconciliationConfig {
  std::string inputSymbolsPath;
  std::string outputSymbolsPath;
  std::string pronsSymbolsPath;
  std::map<std::string, std::string> settings;

  // The configuration file the manifest names for `modelName`: a JSON
  // object whose nested objects are joined into dotted keys; texts are
  // kept, numbers and booleans written out, arrays kept as JSON text.
  // Relative file names ("...filepath" keys, the G2P models and
  // "audio_neural_network_reset_config") are taken from the file's folder. The
  // symbol tables are "search.input_syms_filepath",
  // "search.word_syms_filepath" (output) and "search.prons_syms_filepath".
  static boost::shared_ptr<const ReconciliationConfig> read(const ModelSetManifest& manifest,
                                                            const std::string& modelName);
  // How the file is read: `overrides` (key to text) replace its values,
  // relative file names among them taken from the same folder; a member
  // named "<key>#<situation>" applies only when the situation is enabled,
  // and then wins over the plain key; with `debugDisabled` every debugging
  // and dump setting is forced off.
  struct Options {
    std::map<std::string, std::string> overrides;
    std::set<std::string> situations;
    bool debugDisabled = false;
  };
  static boost::shared_ptr<const ReconciliationConfig> read(const ModelSetManifest& manifest,
                                                            const std::string& modelName, const Options& options);

  bool has(const std::string& key) const { return settings.count(key) != 0; }
  std::string text(const std::string& key) const;
  // "true"/"false" or an integer (true when not 0).
  bool flag(const std::string& key) const;
  int64_t integer(const std::string& key, int64_t fallback = 0) const;
  double number(const std::string& key, double fallback = 0) const;
};

// The G2P settings handed to the G2P factory.
struct RAVIX_API G2pConfig {
  std::string type;
  std::string modelPath;
  std::string readMode;
  int nbest = 1;
  int ambNbest = 1;
  double beam = 0;
  bool autoAddWordBoundaryMarkers = false;
  double beamInc = 0;
  double beamMaxInc = 0;
};

// Makes the G2P engine of a configuration (the G2P component's factory).
using G2pFactory = std::function<boost::shared_ptr<ravix_g2p::G2PBase>(const G2pConfig&)>;

// A rule reference of the static grammar: its kind and the parsed
// reference; listed ones also carry their name.
struct RuleReferenceInfo {
  int32_t kind = 0;
  srgs::DynamicRuleref reference;
};
struct ListedRuleReference {
  std::string name;
  int32_t kind = 0;
  srgs::DynamicRuleref reference;
};

// One entry of the static model's replace list: a nonterminal label and
// the FST that replaces it.
struct StaticReplaceEntry {
  int32_t label = 0;
  boost::shared_ptr<fst::StdFst> fst;
};

class RAVIX_API ReconciliationModel {
 public:
  ReconciliationModel(const ModelSetManifest& manifest, const std::string& modelName, bool debugDisabled,
                      const std::set<std::string>& situations, const boost::shared_ptr<SymbolTableCache>& symbolTables,
                      const G2pFactory& createG2p);
  ReconciliationModel(const ModelSetManifest& manifest, const std::string& modelName,
                      const boost::shared_ptr<SymbolTableCache>& symbolTables, const G2pFactory& createG2p);
  ReconciliationModel(boost::shared_ptr<const ReconciliationConfig> config,
                      const boost::shared_ptr<SymbolTableCache>& symbolTables, const G2pFactory& createG2p);
  virtual ~ReconciliationModel();

  // The text symbol table at `path` from the cache (null for ""); output
  // tables are cached apart from the others.
  static boost::shared_ptr<const fst::SymbolTable> readSymbolTable(const boost::shared_ptr<SymbolTableCache>& cache,
                                                                   const std::string& path, bool output);

  // The G2P settings as model loading reads them (engine choice resolved).
  static G2pConfig readG2pConfig(const ReconciliationConfig& config);

  boost::shared_ptr<const fst::SymbolTable> pronsSymbols;
  boost::shared_ptr<srgs::PronProvider> pronProvider;
  boost::shared_ptr<const ReconciliationConfig> configSet;
  boost::shared_ptr<const fst::SymbolTable> inputSymbols;
  boost::shared_ptr<const fst::SymbolTable> outputSymbols;

  // What supplemental models are reconciled against; read only while
  // recognitions run.
  std::vector<std::string> modelIds;
  // Supplemental models whose FSTs all live in their namespace.
  std::set<std::string> alwaysNamespacedModelIds;
  std::unordered_map<std::string, SupplementalFstAndVersionTpl> staticFsts;
  std::map<int32_t, ListedRuleReference> listedRuleReferences;
  std::map<std::string, StaticSubfstInfoTpl<std::shared_ptr<const InterpolatedFst>>> interpolatedSubfsts;
  // FSTs that models of different namespaces merge into, by label.
  std::map<std::string, int32_t> namespaceMergeFstNames;
  std::map<std::string, StaticSubfstInfo> staticSubfsts;
  std::map<std::string, RuleReferenceInfo> dynamicRuleReferences;
  std::set<std::string> labelledNames;
  // Rule references that are always kept as references, never replaced
  // by their FST inline.
  std::unordered_set<std::string> neverInlinedNames;
  // The lowest label the static grammar uses: new nonterminal keys start
  // below it.
  int64_t lowestLabel = 0;
  std::vector<StaticReplaceEntry> staticReplaceList;
  // The static model's own dynamic FST maps by name: asked before the
  // recognition's stored maps when a map name is resolved.
  std::map<std::string, boost::shared_ptr<const DynamicFstMap>> staticDfms;

 private:
  void initialize(const boost::shared_ptr<SymbolTableCache>& symbolTables, const G2pFactory& createG2p);
};

}  // namespace ravix
