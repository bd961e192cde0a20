/*
 * Splits a raw subword table into two parallel arrays indexed by symbol id, one with the text
 * stripped of its word delimiter and one telling whether that id begins a word.
 */
#include "ravix/decoder/subword_symbol_table.h"

#include "fst/adapt/openfst.h"
#include "ravix/util/located_error.h"

namespace ravix {

const char* const SubwordSymbolTable::kArtificialDelimiter = "<artifical_delimiter>";

SubwordSymbolTable::SubwordSymbolTable(const fst::SymbolTable* rawTable, const std::string& wordDelimiter) {
  const bool rawSubwordSymbolTable = rawTable != nullptr;
  RAVIX_ASSERT(rawSubwordSymbolTable);
  RAVIX_ASSERT(!wordDelimiter.empty());
  const auto count = static_cast<size_t>(rawTable->NumSymbols());
  mSymbols.reserve(count + 1);
  mWordStart.reserve(count + 1);
  for (size_t id = 0; id < count; ++id) {
    std::string text = rawTable->Find(static_cast<int64_t>(id));
    // A symbol that is nothing but the delimiter stays whole and unmarked. With delimiter "_",
    // "_ab" is stored as "ab" and marked, "_" as "_".
    const bool startsWord = text.size() > wordDelimiter.size() && text.compare(0, wordDelimiter.size(), wordDelimiter) == 0;
    if (startsWord) text.erase(0, wordDelimiter.size());
    mSymbols.push_back(std::move(text));
    mWordStart.push_back(startsWord);
  }
  mSymbols.emplace_back(kArtificialDelimiter);
  mWordStart.push_back(false);
}

}  // namespace ravix
