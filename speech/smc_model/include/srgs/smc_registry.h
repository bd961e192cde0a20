// The compiler's registered resources: statistical LM sets by id (loaded
// from an SLM manifest), and the three caches that every model set and
// compile share. Registered objects are shared, so a compile that found
// one keeps it through a concurrent deallocation.
#pragma once

#include <fst/symbol-table.h>
#include <fst/vector-fst.h>

#include <cstdint>
#include <map>
#include <set>
#include <memory>
#include <string>

#include "ravix/models/fst_symbol_caches.h"
#include "ravix/models/reconciliation_model.h"
#include "ravix/oov_handling/token_to_fst.h"
#include "ravix_export.h"

namespace srgs {

struct StatisticalLM {
  std::shared_ptr<fst::StdVectorFst> fst;  // without symbol tables
  std::shared_ptr<fst::SymbolTable> symbols;
  // Nonterminal keys of a composition start here: below -3 and below
  // every key of the table.
  int64_t nonterminalStart = -4;
};

struct CompilerCaches {
  std::shared_ptr<ravix::SymbolTableCache> symbolTables = std::make_shared<ravix::SymbolTableCache>();
  std::shared_ptr<ravix::SymbolSetCache> symbolSets = std::make_shared<ravix::SymbolSetCache>();
  std::shared_ptr<ravix::FstCache> fsts = std::make_shared<ravix::FstCache>();
};

RAVIX_API CompilerCaches& compilerCaches();

// Reads the SLM manifest and registers its LMs under the id; throws on
// any failure, registering nothing.
RAVIX_API void allocateSlmModelSet(const std::string& slmModelSetId, const std::string& manifestPath);
// Unregisters the id (an unknown id is no error).
RAVIX_API void deallocateSlmModelSet(const std::string& slmModelSetId);
// `slmModelSetId` may be null.
RAVIX_API std::shared_ptr<const StatisticalLM> findStatisticalLM(const char* slmModelSetId,
                                                                 const std::string& modelName);

}  // namespace srgs

namespace srgs {

struct SmcModel;

// The configuration keys the compiler reads, in ascending order.
RAVIX_API const std::set<std::string>& compilerKeySet();

// Registers a loaded model set; "ModelSetId already in use: <id>" when the
// id is taken (the registered one stays).
RAVIX_API void registerModelSet(const std::string& modelSetId, std::shared_ptr<const SmcModel> model);
// "Modelset not found <id>" for an id that is not registered.
RAVIX_API std::shared_ptr<const SmcModel> findModelSet(const std::string& modelSetId);
// Unregisters the id (an unknown one is only logged) and lets the shared
// caches drop what nothing uses any more.
RAVIX_API void deallocateModelSet(const std::string& modelSetId);

}  // namespace srgs

namespace ravix {

class ConfigSet;

// The compiler's settings of a model's configuration: the G2P part and the
// OOV markers. Every key must be in the configuration (and its filter).
struct SupplementalModelCompilerConfig {
  G2pConfig g2p;
  srgs::OovOptions oovOptions;
  bool leftUnconfigured = false;
};
RAVIX_API SupplementalModelCompilerConfig getSupplementalModelCompilerConfig(const ConfigSet& config);

// A configured (non-empty) path must name an existing file.
RAVIX_API void requireConfiguredFileExists(const std::string& path);
RAVIX_API std::string getIdToWordMappingFileType(const ConfigSet& config);

}  // namespace ravix

namespace srgs {

// Loads the compiler resources of `modelId` of the manifest and registers
// them under the id; the generic ids load nothing. Throws on any failure,
// registering nothing.
RAVIX_API void allocateModelSet(const std::string& modelSetId, const std::string& modelId,
                                const std::string& manifestPath);

}  // namespace srgs
