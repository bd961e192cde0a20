/*
 * Merges symbol tables for a supplemental model, filters artifact records by name and prefixes
 * symbols. The common table goes into both the input and the output table.
 */
#include "ravix/signalprocessing/supplemental_symbol_tables.h"

namespace ravix {
namespace {

size_t sizeOf(const fst::SymbolTable* table) { return table ? static_cast<size_t>(table->NumSymbols()) : 0; }

SymbolTablePtr copyOf(const fst::SymbolTable& table) { return SymbolTablePtr(table.Copy()); }

}  // namespace

// Returns a new table even when only one input has symbols, so the inputs are not handed out; the
// result is null only if both are null.
SymbolTablePtr mergeSymbolTables(const fst::SymbolTable* p, const fst::SymbolTable* q) {
  if (!p && !q) return nullptr;
  if (!q) return copyOf(*p);
  if (!p) return copyOf(*q);
  const size_t a = sizeOf(p);
  const size_t c = sizeOf(q);
  if (a == 0) return copyOf(*q);
  if (c == 0) return copyOf(*p);
  // The larger table keeps its labels, with p winning a tie; new symbols from the other get the
  // next free labels. Merging x=0, y=1, w=2 with x=0, z=1 gives z the label 3.
  const fst::SymbolTable& base = a < c ? *q : *p;
  const fst::SymbolTable& other = a < c ? *p : *q;
  SymbolTablePtr merged(new fst::SymbolTable("<unspecified>"));
  for (const auto& item : base) merged->AddSymbol(item.Symbol(), item.Label());
  for (const auto& item : other) merged->AddSymbol(item.Symbol());
  return merged;
}

std::pair<SymbolTablePtr, SymbolTablePtr> loadSupplementalSymbolTables(const SupplementalModel& model) {
  const SymbolTablePtr common = model.loadSymbolTable("common_symbols.txt");
  const SymbolTablePtr in = model.loadSymbolTable("isymbols.txt");
  const SymbolTablePtr out = model.loadSymbolTable("osymbols.txt");
  return {mergeSymbolTables(common.get(), in.get()), mergeSymbolTables(common.get(), out.get())};
}

std::vector<ArtifactRecordPtr> selectArtifactsByName(const std::vector<ArtifactRecordPtr>& records,
                                                     const std::string& name) {
  std::vector<ArtifactRecordPtr> selected;
  // Null records are skipped; order and duplicates are kept.
  for (const auto& record : records)
    if (record && record->name == name) selected.push_back(record);
  return selected;
}

// Returns a reference into settings, so settings must outlive it. An empty listedPrefix wins over
// otherPrefix, even for unlisted symbols.
const std::string& choosePrefix(const NamespacePrefixSettings& settings, const std::string& symbol) {
  if (settings.listedPrefix.empty() || settings.prefixAll) return settings.listedPrefix;
  return settings.listedSymbols.count(symbol) != 0 ? settings.listedPrefix : settings.otherPrefix;
}

std::string prefixedSymbol(const std::string& prefix, const std::string& symbol) {
  return prefix.empty() ? symbol : prefix + ":" + symbol;
}

}  // namespace ravix
