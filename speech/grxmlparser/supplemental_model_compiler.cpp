/*
 * Turns FSTs, symbol tables and DFMs into named byte blobs of one supplemental model and sums the
 * compile's metrics. Artifacts are serialised in memory first and stored only when that succeeded,
 * so a failed write throws and leaves no partial blob. Splicing pronunciations reads an FST back
 * from the model, so it must have been added before. Processing a DFM also extends the caller's
 * symbol table, which should therefore be written afterwards.
 */
#include "srgs/supplemental_model_compiler.h"

#include <boost/shared_ptr.hpp>
#include <boost/throw_exception.hpp>
#include <sstream>

#include "ravix/fstext/dynamic_fst_map.h"
#include "ravix/util/clocks.h"
#include "ravix/util/located_error.h"

namespace srgs {

namespace {
constexpr const char* kWriteSource = "<unspecifed>";
constexpr const char* kSerializeMetric = "time_to_serialize_msec";
}  // namespace

void SupplementalModelCompiler::store(const std::string& name, const std::string& bytes) {
  model_.setBlob(name, std::vector<unsigned char>(bytes.begin(), bytes.end()));
}

void SupplementalModelCompiler::addFstArtifact(const fst::StdFst& fst, const std::string& name) {
  ravix::util::Stopwatch watch(true);
  std::ostringstream out;
  fst::FstWriteOptions options(kWriteSource);
  options.align = FLAGS_fst_align;
  if (!fst.Write(out, options)) throw std::runtime_error("Could not write FST " + name);
  store(name, out.str());
  addMetric(kSerializeMetric, static_cast<int64_t>(watch.elapsedMsec()));
}

void SupplementalModelCompiler::addSymbolTableArtifact(const fst::SymbolTable& table, const std::string& name) {
  if (table.NumSymbols() == 0) return;
  ravix::util::Stopwatch watch(true);
  std::ostringstream out;
  // The option permits negative labels, which the common table needs: the static compile starts
  // its nonterminal counter at -4.
  if (!table.WriteText(out, fst::SymbolTableTextOptions(true))) {
    throw std::runtime_error("Could not write symbol table " + name);
  }
  store(name, out.str());
  addMetric(kSerializeMetric, static_cast<int64_t>(watch.elapsedMsec()));
}

void SupplementalModelCompiler::addPronFstArtifacts(const std::unordered_map<std::string, fst::PronsFstInfo>& prons) {
  for (const auto& entry : prons) {
    if (!entry.second.fst) RAVIX_THROW_AT("assertion \"fstInfo.fst\" failed");
    // The artifact is named by the entry's path, not by its key in the map.
    addFstArtifact(*entry.second.fst, entry.second.path);
  }
}

// Works on a changeable copy of the stored FST and writes the result under the same name, which
// also adds a second write to the serialisation metric.
void SupplementalModelCompiler::replaceProns(const std::string& name, PronReplacements replacements) {
  const std::unique_ptr<fst::StdFst> stored = model_.loadFst(name);
  auto grammar = std::make_shared<fst::StdVectorFst>(*stored);
  const auto replaced = replacePronsInFst(grammar, std::move(replacements));
  addFstArtifact(*replaced, name);
}

void SupplementalModelCompiler::processDfm(const std::string& name, const std::vector<unsigned char>& bytes,
                                           fst::SymbolTable& symbols, fst::NonterminalKeyAssigner& nonterminals) {
  boost::shared_ptr<ravix::DynamicFstMap> map;
  try {
    map = ravix::DynamicFstMap::read(bytes);
  } catch (const std::exception&) {
    map.reset();
  }
  if (!map) boost::throw_exception(UserErrorException("Couldn't process DFM '" + name + "'!"));
  for (const auto& target : map->targets()) {
    // A target that already has a key keeps it, so two DFMs naming the same target share one
    // label.
    if (target.empty() || symbols.Find(target) != fst::kNoSymbol) continue;
    // The generator may keep its labels in a table of its own: the target
    // goes into the caller's table in any case.
    symbols.AddSymbol(target, nonterminals.assignNonterminal(target));
  }
  // Stored last and byte for byte, so a DFM that could not be read leaves neither symbols nor a
  // blob.
  model_.setBlob(name, bytes);
}

void SupplementalModelCompiler::addMetric(const std::string& name, int64_t value) {
  auto found = metrics_.find(name);
  if (found == metrics_.end()) {
    metrics_.emplace(name, value);
    return;
  }
  // Added as unsigned because signed overflow is undefined in C++; the largest int64_t plus 1
  // wraps round to the smallest.
  found->second = static_cast<int64_t>(static_cast<uint64_t>(found->second) + static_cast<uint64_t>(value));
}

}  // namespace srgs
