// The key space of supplemental FSTs put in terms of a model: words the
// model knows keep its key; names it does not know become nonterminals,
// negative keys handed out downwards from a counter and kept in a
// nonterminal table. Keys -1 (no symbol) and -2 are never nonterminals;
// a label is a nonterminal when it is below -2.
#pragma once

#include <fst/mutable-fst.h>
#include <fst/symbol-table.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ravix_export.h"

namespace fst {

// A sub-FST symbol that cannot be put in terms of the model, with the key
// that caused it.
class RAVIX_API ReconcileSymbolsException : public std::runtime_error {
 public:
  ReconcileSymbolsException(const std::string& message, int64_t symbolKey)
      : std::runtime_error(message), key(symbolKey) {}
  int64_t key;
};

constexpr int64_t kLargestNonterminalKey = -3;

// Finds or hands out nonterminal keys; one assigner must not be used by
// two threads at once.
struct RAVIX_API NonterminalKeyAssigner {
  SymbolTable* symbols;
  int64_t* nextNonterminal;
  int64_t largestNonterminal = kLargestNonterminalKey;

  // The key of `symbol` in the nonterminal table, or the next free key
  // (std::invalid_argument when that is -1 or already taken).
  int64_t assignNonterminal(const std::string& symbol);
  // assignNonterminal, after refusing a negative `key` above the bound
  // (ReconcileSymbolsException).
  int64_t CheckNonterminalKey(int64_t key, const std::string& symbol);
};

using RelabelPairs = std::vector<std::pair<StdArc::Label, StdArc::Label>>;

// (old, new) input labels for the FST's input symbols that the model keys
// differently; ReconcileSymbolsException (logged without the symbol's text)
// for a symbol the model lacks.
RAVIX_API void CollectInputRelabelPairs(const SymbolTable& fstInputs, const SymbolTable& modelInputs,
                                        RelabelPairs* pairs);

// Rewrites `fst` onto the model's tables (input side when both input
// tables are given, output side when both output tables are, unknown output
// names becoming nonterminals) and detaches its tables. Nothing changes
// when a symbol is refused.
RAVIX_API void ReconcileRelabel(MutableFst<StdArc>* fst, const SymbolTable* fstInputs, const SymbolTable* modelInputs,
                                const SymbolTable* fstOutputs, const SymbolTable* modelOutputs,
                                NonterminalKeyAssigner& assigner);

// The text of `key`, or an empty string for a null table or a key without
// text (the library's tables answer by value).
RAVIX_API std::string SymbolOrEmpty(const SymbolTable* table, int64_t key);

}  // namespace fst
