/*
 * Moves a grammar FST from its own symbol numbering onto the static model's labels, supplying
 * pronunciations for words the model lacks or the caller overrides. reconcile settles the input
 * table first, where custom and out-of-vocabulary pronunciation FSTs are made, and then the output
 * table, where those results are looked up by word. The first pass must therefore be complete
 * before the second begins. The output pass also records labels in the shared compile tables.
 */
#include "srgs/grammar_fst_reconciler.h"

#include <fst/relabel.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "ravix/util/clocks.h"
#include "ravix/util/located_error.h"
#include "srgs/compiler_errors.h"
#include "srgs/generic_compile.h"

namespace srgs {

namespace {

constexpr const char* kGrammarFstReconcilerSource = "grxmlparser/grammar_fst_reconciler";
constexpr int kTableLine = 38;
constexpr int kOovLabelsLine = 107;

const fst::SymbolTable& requireTable(const fst::SymbolTable* table) {
  if (!table) ravix::throwRuntimeErrorAt("assertion \"oldTable\" failed", kGrammarFstReconcilerSource, kTableLine);
  return *table;
}

std::string customPronPath(const std::string& word, const std::string& fstName) {
  std::string flat = fstName;
  // Slashes would split the file name into directories: for "a/b.fst" the path ends in "_a_b.fst".
  std::replace(flat.begin(), flat.end(), '/', '_');
  return "custom_prons/" + ravix::toFileSafeName(word) + "_" + flat;
}

}  // namespace

std::string GrammarFstReconciler::normalized(int64_t key, const std::string& word) const {
  // Symbols with negative keys are nonterminal names and are compared as written.
  return key < 0 ? word : parts_.normalizer.normalize(word);
}

ravix::PronsFstCache GrammarFstReconciler::reconcile(fst::StdVectorFst& fst, const PronsDict* customProns,
                                                     const std::string& name) {
  ravix::PronsFstCache custom;
  int64_t referenced = 0;
  fst::RelabelPairs inputs;
  for (const auto& item : requireTable(fst.InputSymbols())) {
    const int64_t key = item.Label();
    const std::string word = item.Symbol();
    const int64_t label = inputLabel(key, word, customProns, name, custom, referenced);
    if (label != key) inputs.emplace_back(key, label);
  }
  fst::RelabelPairs outputs;
  for (const auto& item : requireTable(fst.OutputSymbols())) {
    const int64_t key = item.Label();
    const std::string word = item.Symbol();
    compileInterruptionPoint();
    const int64_t label = outputLabel(key, word, custom);
    if (label != key) outputs.emplace_back(key, label);
  }
  // The count covers this grammar alone; the member keeps the largest count over the calls.
  maxReferenced_ = std::max(maxReferenced_, referenced);
  fst.SetInputSymbols(nullptr);
  fst.SetOutputSymbols(nullptr);
  if (!inputs.empty() || !outputs.empty()) fst::Relabel(&fst, inputs, outputs);
  return custom;
}

int64_t GrammarFstReconciler::inputLabel(int64_t key, const std::string& word, const PronsDict* customProns,
                                         const std::string& name, ravix::PronsFstCache& custom,
                                         int64_t& referenced) {
  const std::string text = normalized(key, word);
  compileInterruptionPoint();
  std::vector<Pronunciation> prons;
  // Custom pronunciations are looked up by the word as written, not by its normalized text, and
  // come first, so they override even a word the model knows.
  if (customProns && customProns->getPronunciations(word, prons)) {
    ++referenced;
    return customPronLabel(key, word, text, prons, name, custom);
  }
  if (parts_.checker->isValidToken(text)) return parts_.labels->getLabel(text);
  // Key 0 is treated like a nonterminal, so an "<eps>" the model lacks is not sent off for a
  // pronunciation.
  if (key < 1) {
    addMetric("total_number_of_oov", 0);
    addMetric("total_number_of_oov_chars", 0);
    return parts_.nonterminals->CheckNonterminalKey(key, word);
  }
  ++referenced;
  return oovLabel(key, word, text);
}

int64_t GrammarFstReconciler::customPronLabel(int64_t key, const std::string& word, const std::string& spelling,
                                              const std::vector<Pronunciation>& prons, const std::string& name,
                                              ravix::PronsFstCache& custom) {
  try {
    compileInterruptionPoint();
    auto pronFst = std::make_shared<fst::StdVectorFst>();
    // The pronunciation is built before a key is requested, so a bad one leaves no nonterminal and
    // no cache entry behind.
    ravix::buildCustomPronFst(*parts_.converter, pronFst, spelling, prons);
    compileInterruptionPoint();
    const int64_t label = parts_.nonterminals->CheckNonterminalKey(key, word);
    fst::PronsFstInfo& entry = custom[word];
    entry.nonterminalLabel = label;
    entry.fst = std::move(pronFst);
    entry.path = customPronPath(word, name);
    return label;
  } catch (const std::invalid_argument& error) {
    // Bad pronunciations come from the caller's input, so they are reported as a user error. An
    // interruption is not caught here and travels on.
    throw UserErrorException(std::string("Invalid input when generating custom pron: ") + error.what());
  }
}

int64_t GrammarFstReconciler::oovLabel(int64_t key, const std::string& word, const std::string& spelling) {
  ravix::util::Stopwatch watch(true);
  std::vector<fst::PronsFstInfo*> entries;
  ravix::PronsFstNaming naming;
  // outputLabel later enters this path as the symbol for the word's label.
  naming.recordPath = true;
  ravix::createPronsFsts(entries, parts_.pronProvider, false, false, key, word, spelling, *parts_.converter,
                         *parts_.oovFsts, nullptr, *parts_.nonterminals, naming, false);
  // One word must give exactly one entry, since a single label is returned for it.
  if (entries.size() != 1) {
    ravix::throwRuntimeErrorAt("assertion \"labels.size() == 1\" failed", kGrammarFstReconcilerSource, kOovLabelsLine);
  }
  const auto elapsed = static_cast<int64_t>(watch.elapsedUsec());
  // The length is in bytes: "café" in UTF-8 counts as 5 and goes to "oov_length_5".
  const std::string length = std::to_string(word.size());
  addMetric("total_number_of_oov", 1);
  addMetric("total_number_of_oov_chars", static_cast<int64_t>(word.size()));
  addMetric("oov_length_" + length, 1);
  addMetric("oov_time_for_fst_microsec", elapsed);
  addMetric("oov_time_for_fst_microsec_for_word_length_" + length, elapsed);
  return entries.front()->nonterminalLabel;
}

int64_t GrammarFstReconciler::outputLabel(int64_t key, const std::string& word, const ravix::PronsFstCache& custom) {
  CompileSymbolTables& tables = *parts_.tables;
  // Custom entries are tried first, as on the input side, so that both sides of a word get the
  // same label.
  const auto customEntry = custom.find(word);
  if (customEntry != custom.end()) {
    tables.common.AddSymbol(customEntry->second.path, customEntry->second.nonterminalLabel);
    return customEntry->second.nonterminalLabel;
  }
  const auto oov = parts_.oovFsts->find(word);
  if (oov != parts_.oovFsts->end()) {
    const fst::PronsFstInfo& entry = oov->second;
    // A missing FST is not counted as an empty one.
    addMetric("num_of_empty_oov_fsts_generated", entry.fst && entry.fst->NumStates() == 0 ? 1 : 0);
    // One label gets two names: the word in the input table and the path of its FST in the output
    // table. The common table is left alone.
    tables.inputSymbols.AddSymbol(word, entry.nonterminalLabel);
    tables.outputSymbols.AddSymbol(entry.path, entry.nonterminalLabel);
    return entry.nonterminalLabel;
  }
  const std::string text = normalized(key, word);
  if (parts_.checker->isValidToken(text)) {
    const int64_t label = parts_.labels->getLabel(text);
    tables.common.AddSymbol(text, label);
    return label;
  }
  // Key 0 is the grammar's "<eps>", which the input side made a
  // nonterminal when the model lacks it; both sides must agree.
  if (key >= 1) {
    // Pronunciations are made on the input side alone, so a word that stands just in the output
    // table, is unknown to the model and was not cached by an earlier grammar ends here.
    throw std::runtime_error("Token - " + word +
                             " exists in static model input table and is not in oovs, this should not happen.");
  }
  const int64_t label = parts_.nonterminals->CheckNonterminalKey(key, word);
  tables.common.AddSymbol(word, label);
  return label;
}

}  // namespace srgs
