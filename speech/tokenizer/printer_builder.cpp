/*
 * Answers label lookups from a symbol table copied out of one named FST, or from a flat table that
 * must be there at construction.
 */
#include "ravix/tokenizer/printer_builder.h"

#include <stdexcept>

namespace zarn {

PrinterBuilder::~PrinterBuilder() = default;

int32_t SymbolTablePrinterBuilder::lookup(const std::string& text) const {
  if (!mTable) return -1;
  const int64_t key = mTable->Find(text);
  return key == fst::kNoSymbol ? -1 : static_cast<int32_t>(key);
}

void SymbolTablePrinterBuilder::consider(const std::string& key, const fst::StdFst& fst) {
  if (key != mFstName) return;
  // The input table is preferred, and the output table serves only when there is none.
  const fst::SymbolTable* symbols = fst.InputSymbols() ? fst.InputSymbols() : fst.OutputSymbols();
  if (!symbols) throw std::runtime_error("No symbol table found in FST " + key);
  // Copied because the FST, and its table with it, belongs to the caller.
  mTable.reset(symbols->Copy());
}

FlatSymbolTablePrinterBuilder::FlatSymbolTablePrinterBuilder(std::shared_ptr<const FlatSymbolTable> table)
    : mTable(std::move(table)) {
  if (!mTable) throw std::invalid_argument("FlatSymbolTablePrinterBuilder needs a table");
}

}  // namespace zarn
