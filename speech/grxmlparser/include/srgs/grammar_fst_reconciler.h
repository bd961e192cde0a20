// Puts the labels of one grammar FST (its parser's own keys) into the label
// space of the supplemental model under construction: words the static
// model knows take its labels, words with custom pronunciations and words
// it lacks take nonterminal labels that stand for pronunciation FSTs made
// on the way, the grammar's own nonterminals keep nonterminal labels. The
// output symbol tables of the compile are filled as it goes.
#pragma once

#include <fst/symbol-table.h>
#include <fst/vector-fst.h>

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <map>
#include <string>

#include "ravix/fstext/label_providers.h"
#include "ravix/fstext/nonterminal_keys.h"
#include "ravix/fstext/prons.h"
#include "ravix/fstext/prons_fst_creator.h"
#include "ravix/fstext/token_normalizer.h"
#include "ravix/oov_handling/token_to_fst.h"
#include "ravix_export.h"

namespace srgs {

// The five output symbol tables of a compile, owned by it.
struct CompileSymbolTables {
  fst::SymbolTable common;
  fst::SymbolTable inputSymbols;   // of the pronunciation FSTs
  fst::SymbolTable outputSymbols;  // of the pronunciation FSTs
  fst::SymbolTable phonemes;
  fst::SymbolTable graphemes;
};

struct ReconcilerParts {
  ravix::TokenNormalizer normalizer;
  // Shared by the whole compile: one entry (one label) per OOV word.
  ravix::PronsFstCache* oovFsts;
  const ravix::TokenToFst* converter;
  boost::shared_ptr<LabelProvider> labels;
  boost::shared_ptr<TokenChecker> checker;
  boost::shared_ptr<PronProvider> pronProvider;
  fst::NonterminalKeyAssigner* nonterminals;
  CompileSymbolTables* tables;
};

class RAVIX_API GrammarFstReconciler {
 public:
  explicit GrammarFstReconciler(ReconcilerParts parts) : parts_(std::move(parts)) {}

  // Relabels `fst` in place and detaches its tables; returns the custom
  // pronunciation FSTs made for it. A failure leaves the tables attached
  // and the labels as they were.
  ravix::PronsFstCache reconcile(fst::StdVectorFst& fst, const PronsDict* customProns, const std::string& name);

  // The most pronunciation FSTs one reconciled FST referenced.
  int64_t maxPronFstsReferenced() const { return maxReferenced_; }
  const std::map<std::string, int64_t>& metrics() const { return metrics_; }

 private:
  int64_t inputLabel(int64_t key, const std::string& word, const PronsDict* customProns, const std::string& name,
                     ravix::PronsFstCache& custom, int64_t& referenced);
  int64_t customPronLabel(int64_t key, const std::string& word, const std::string& spelling,
                          const std::vector<Pronunciation>& prons, const std::string& name,
                          ravix::PronsFstCache& custom);
  int64_t oovLabel(int64_t key, const std::string& word, const std::string& spelling);
  int64_t outputLabel(int64_t key, const std::string& word, const ravix::PronsFstCache& custom);
  std::string normalized(int64_t key, const std::string& word) const;
  void addMetric(const std::string& name, int64_t value) { metrics_[name] += value; }

  ReconcilerParts parts_;
  int64_t maxReferenced_ = 0;
  std::map<std::string, int64_t> metrics_;
};

}  // namespace srgs
