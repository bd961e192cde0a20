// The symbol tables of a supplemental model: its common, input-only and
// output-only tables merged into the model's input and output tables, and
// the namespace prefix a reconciled symbol gets.
#pragma once

#include <fst/symbol-table.h>

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ravix/sm_store/supplemental_model.h"
#include "ravix_export.h"

namespace ravix {

using SymbolTablePtr = std::unique_ptr<fst::SymbolTable>;

// The larger table keeps its keys (the first on a tie); the other's symbols
// are added by text, a new one at the next free key. Null when both are.
RAVIX_API SymbolTablePtr mergeSymbolTables(const fst::SymbolTable* first, const fst::SymbolTable* second);

// (input table, output table) from "common_symbols.txt", "isymbols.txt"
// and "osymbols.txt".
RAVIX_API std::pair<SymbolTablePtr, SymbolTablePtr> loadSupplementalSymbolTables(const SupplementalModel& model);

// One artifact of a model as its loaders list it: the artifact's type, then
// its name.
struct RAVIX_API ArtifactRecord {
  std::string type;
  std::string name;
};
using ArtifactRecordPtr = std::shared_ptr<const ArtifactRecord>;

// The records, in their order, whose name is exactly `name` (byte for byte).
RAVIX_API std::vector<ArtifactRecordPtr> selectArtifactsByName(const std::vector<ArtifactRecordPtr>& records,
                                                               const std::string& name);

struct RAVIX_API NamespacePrefixSettings {
  std::string otherPrefix;
  std::string listedPrefix;
  bool prefixAll = false;
  std::set<std::string> listedSymbols;
};

RAVIX_API const std::string& choosePrefix(const NamespacePrefixSettings& settings, const std::string& symbol);
RAVIX_API std::string prefixedSymbol(const std::string& prefix, const std::string& symbol);

}  // namespace ravix
