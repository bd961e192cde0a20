/*
 * Renumbers an FST's labels from its own symbol tables to those of a model, matching symbols by
 * their text. Each input symbol must exist in the model, while an output symbol the model lacks is
 * given to the assigner, which hands out nonterminal keys counting downwards. The pairs of old and
 * new labels are collected first and then applied in one Relabel call.
 */
#include "ravix/fstext/nonterminal_keys.h"

#include <fst/relabel.h>

#include "ravix/util/logging.h"

namespace fst {

namespace {

// Every (key, text) entry of a table in its order.
template <class Visit>
void forEachEntry(const SymbolTable& table, Visit visit) {
  const size_t count = table.NumSymbols();
  for (size_t pos = 0; pos < count; ++pos) {
    // Walks by position because keys need not be contiguous.
    const int64_t key = table.GetNthKey(static_cast<ssize_t>(pos));
    visit(key, table.Find(key));
  }
}

}  // namespace

// A known symbol keeps its key. A new one takes the current value of the counter, which then goes
// down: at -5 the symbol gets -5 and the counter becomes -6.
int64_t NonterminalKeyAssigner::assignNonterminal(const std::string& symbol) {
  const int64_t known = symbols->Find(symbol);
  if (known != kNoSymbol) return known;
  const int64_t k = *nextNonterminal;
  if (k == kNoSymbol) {
    throw std::invalid_argument("Alleged nonterminal " + std::to_string(k) + " is fst::SymbolTable::kNoSymbol");
  }
  // Checked before anything changes, so a refusal leaves the counter and the table as they were.
  const std::string taken = symbols->Find(k);
  if (!taken.empty()) {
    throw std::invalid_argument("Nonterminal " + std::to_string(k) + " should be free, but it is assigned to symbol \"" +
                                taken + "\"");
  }
  *nextNonterminal = k - 1;
  symbols->AddSymbol(symbol, k);
  return k;
}

int64_t NonterminalKeyAssigner::CheckNonterminalKey(int64_t key, const std::string& symbol) {
  // Refuses negative keys above the nonterminal range: with a largest nonterminal of -10, key -3
  // throws, while -12 and 4 pass. The key is merely checked; the one returned comes from
  // assignNonterminal and may differ.
  if (key < 0 && key > largestNonterminal) {
    throw ReconcileSymbolsException("Key " + std::to_string(key) + " is greater than " +
                                        std::to_string(largestNonterminal) +
                                        ", which is the largest key considered nonterminal",
                                    key);
  }
  return assignNonterminal(symbol);
}

void CollectInputRelabelPairs(const SymbolTable& fstInputs, const SymbolTable& modelInputs, RelabelPairs* pairs) {
  forEachEntry(fstInputs, [&](int64_t key, const std::string& text) {
    const int64_t model = modelInputs.Find(text);
    if (model == kNoSymbol) {
      // The second text leaves out the symbol, for logs that must not show it.
      ravix::util::logRedactedMessage(ravix::util::LOG_INFO,
                                      "ReconcileSymbolsException due to out-of-table symbol : " + text,
                                      "ReconcileSymbolsException due to out-of-table symbol");
      throw ReconcileSymbolsException("Cannot relabel out-of-table symbol", key);
    }
    // Unchanged labels need no pair, since Relabel leaves labels without one alone. The comparison
    // uses the narrowed type that the pairs store.
    if (static_cast<StdArc::Label>(model) != static_cast<StdArc::Label>(key)) {
      pairs->emplace_back(static_cast<StdArc::Label>(key), static_cast<StdArc::Label>(model));
    }
  });
}

void ReconcileRelabel(MutableFst<StdArc>* fst, const SymbolTable* fstInputs, const SymbolTable* modelInputs,
                      const SymbolTable* fstOutputs, const SymbolTable* modelOutputs,
                      NonterminalKeyAssigner& assigner) {
  RelabelPairs inputs, outputs;
  if (fstInputs && modelInputs) CollectInputRelabelPairs(*fstInputs, *modelInputs, &inputs);
  if (fstOutputs && modelOutputs) {
    forEachEntry(*fstOutputs, [&](int64_t key, const std::string& text) {
      int64_t model = modelOutputs->Find(text);
      if (model == kNoSymbol) model = assigner.CheckNonterminalKey(key, text);
      if (model != key) outputs.emplace_back(static_cast<StdArc::Label>(key), static_cast<StdArc::Label>(model));
    });
  }
  // The old tables would give wrong texts for the new labels. They are dropped only now that the
  // pairs are complete, so a throw while collecting leaves the FST untouched.
  fst->SetInputSymbols(nullptr);
  fst->SetOutputSymbols(nullptr);
  Relabel(fst, inputs, outputs);
}

std::string SymbolOrEmpty(const SymbolTable* table, int64_t key) { return table ? table->Find(key) : std::string(); }

}  // namespace fst
