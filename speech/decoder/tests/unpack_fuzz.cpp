// Supplemental-model blobs as a client hands them over, through the
// unpacking of their symbol tables, FSTs, pronunciation lists and dynamic
// FST maps: refused cleanly, never a crash or an unbounded allocation.
#include <boost/make_shared.hpp>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ravix/decoder/supplemental_fst_unpacking.h"

namespace {

// Built on the first call and shared by later inputs, so its cost is paid once. It is handed out
// as const, because a change would carry over from one input to the next.
boost::shared_ptr<const fst::SymbolTable> modelInputs() {
  static const auto table = [] {
    auto t = boost::make_shared<fst::SymbolTable>("in");
    t->AddSymbol("<eps>", 0);
    t->AddSymbol("hello", 1);
    t->AddSymbol("k", 2);
    return t;
  }();
  return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<unsigned char> blob(data, data + size);
  // A std::exception counts as a refusal of the blob and ends this input normally. Anything else
  // that is thrown escapes and stops the fuzzer.
  try {
    const ravix::SupplementalModel model(blob);
    auto tables = ravix::readModelSymbolTables(model);
    const auto phonemes = model.loadSymbolTable("phonemes.txt");
    const auto graphemes = model.loadSymbolTable("graphemes.txt");
    const auto entries = ravix::collectSupplementalFstEntries(model, modelInputs(), "", nullptr);
    // A copy, since the unpacking takes this table by pointer and the shared one must stay as it
    // is.
    fst::SymbolTable runtime(*modelInputs());
    fst::SymbolTable nonterminals;
    int64_t next = -10;
    // These receive the results and live for one input, so no state builds up between runs.
    ravix::NamespacesByFst namespaces;
    ravix::PronsAliasMap aliases;
    ravix::SupplementalFstMap fetched;
    ravix::PronsFstMap prons;
    const std::map<std::string, int32_t> merges = {{"g.fst", -20}};
    // The tables are moved from here and are not used again afterwards.
    ravix::unpackSupplementalFsts(1, std::move(tables.first), std::move(tables.second),
                                  ravix::makeSupplementalNamespace("ns", true, merges), phonemes.get(),
                                  graphemes.get(), "fuzz", entries, *modelInputs(), &runtime,
                                  {&nonterminals, &next, &namespaces, &aliases, &fetched, &prons}, false);
  } catch (const std::exception&) {
  }
  return 0;
}
