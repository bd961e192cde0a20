// The subword units of a transducer model: the text of every subword id
// without its word-delimiter prefix and whether the unit starts a word,
// plus one artificial delimiter after the model's own units.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "ravix_export.h"

namespace fst {
class SymbolTable;
}

namespace ravix {

class RAVIX_API SubwordSymbolTable {
 public:
  // The text of the entry after the model's own units.
  static const char* const kArtificialDelimiter;

  // From the model's raw table, whose symbol i is unit i: a symbol that is
  // the delimiter followed by more text starts a word and is kept without
  // the delimiter; any other symbol (the delimiter alone included) is kept
  // as it is. std::runtime_error (the engine assertion) without a table or
  // with an empty delimiter.
  SubwordSymbolTable(const fst::SymbolTable* rawTable, const std::string& wordDelimiter);

  size_t size() const { return mSymbols.size(); }
  bool empty() const { return mSymbols.empty(); }
  const std::string& symbol(size_t id) const { return mSymbols.at(id); }
  bool startsWord(size_t id) const { return mWordStart.at(id); }
  // The index of the artificial delimiter: the raw table's size.
  size_t artificialDelimiterIndex() const { return mSymbols.size() - 1; }

 private:
  std::vector<std::string> mSymbols;
  std::vector<bool> mWordStart;
};

// What the transducer's subword handling needs of a model: the word
// delimiter's id, the artificial delimiter's index and the table.
struct SubwordConfig {
  int32_t wordDelimiterId = -1;
  int32_t artificialDelimiterIndex = -1;
  boost::shared_ptr<const SubwordSymbolTable> symbols;
};

}  // namespace ravix
