/*
 * Builds one small FST per destination name from the context attributes of a request. Attribute
 * pairs are matched by type and then value against the configured selectors, and the source names
 * of every match are gathered under their destination. Defaults then fill the destinations that no
 * attribute reached, and each group becomes a two-state FST that is stored in the output map and,
 * if a dump directory is set, written to disk.
 */
#include "ravix/decoder/context_literal_fsts.h"

#include <boost/filesystem/path.hpp>
#include <boost/make_shared.hpp>
#include <set>
#include <unordered_map>

#include "ravix/util/small_utils.h"

namespace ravix {

namespace {

using Groups = std::unordered_map<std::string, std::vector<std::string>>;

void merge(Groups& groups, const ContextAttributeSelections& selections) {
  for (const ContextAttributeSelection& selection : selections) {
    // Selections that share a destination add up, so the group is a union that may hold duplicates
    // until groupFst drops them.
    auto& values = groups[selection.destinationName];
    values.insert(values.end(), selection.sourceFstNames.begin(), selection.sourceFstNames.end());
  }
}

boost::shared_ptr<ContextFst> groupFst(const std::vector<std::string>& values, const fst::SymbolTable* words) {
  auto fst = boost::make_shared<ContextFst>();
  fst->AddState();
  fst->AddState();
  fst->SetStart(0);
  fst->SetFinal(1, fst::TropicalWeight::One());
  std::set<int64_t> added;
  for (const std::string& value : values) {
    const int64_t label = words ? words->Find(value) : fst::kNoSymbol;
    // Values without a symbol are skipped, and so are repeated labels, so parallel arcs never
    // carry the same word. With no symbol table the result has no arcs and accepts nothing.
    if (label == fst::kNoSymbol || !added.insert(label).second) continue;
    fst->AddArc(0, fst::StdArc(0, static_cast<int>(label), fst::TropicalWeight::One(), 1));
  }
  return fst;
}

}  // namespace

void buildContextLiteralFsts(ContextFstMap& generated, const std::vector<std::pair<std::string, std::string>>* entries,
                             const ContextAttributesInterpreter* configuration) {
  if (!entries || !configuration) return;
  Groups groups;
  for (const auto& entry : *entries) {
    const auto byKey = configuration->mSelectorsByType->find(entry.first);
    if (byKey == configuration->mSelectorsByType->end()) continue;
    const auto byValue = byKey->second.find(entry.second);
    if (byValue != byKey->second.end()) merge(groups, byValue->second);
  }
  for (const ContextAttributeSelection& selection : *configuration->mDefaultSelectors) {
    // A default applies only if no attribute filled the group; it replaces nothing and is not
    // merged in.
    if (!groups.count(selection.destinationName)) groups[selection.destinationName] = selection.sourceFstNames;
  }
  for (const auto& group : groups) {
    const auto fst = groupFst(group.second, configuration->mWordSymbolTable.get());
    generated.emplace(group.first, fst);
    if (configuration->mDumpDirectory.empty()) continue;
    const std::string path = configuration->mDumpDirectory + "/" + group.first;
    util::createDirectories(boost::filesystem::path(path).parent_path().string());
    fst->Write(path);
  }
}

}  // namespace ravix
