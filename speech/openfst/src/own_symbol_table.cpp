/*
 * Serves custom tables to stock code by copying their symbols into an ordinary SymbolTable
 * whenever bytes or checksums are needed. A subclass supplies the name, the count and the lookups
 * that this copy reads.
 */
#include "fst/adapt/own_symbol_table.h"

#include <stdexcept>

namespace fst {

OwnSymbolTableImpl::~OwnSymbolTableImpl() = default;

void OwnSymbolTableImpl::Unimplemented(const char* operation) {
  throw std::logic_error(std::string(operation) + " unimplemented");
}

std::unique_ptr<SymbolTable> OwnSymbolTableImpl::ToStock() const {
  auto stock = std::make_unique<SymbolTable>(Name());
  const size_t count = NumSymbols();
  for (size_t pos = 0; pos < count; ++pos) {
    // Keys may have gaps: with keys 0, 5 and 9, positions 0 to 2 yield them, and each symbol is
    // added under its own key.
    const int64 key = GetNthKey(static_cast<ssize_t>(pos));
    stock->AddSymbol(Find(key), key);
  }
  return stock;
}

bool OwnSymbolTableImpl::Write(std::ostream& strm) const { return ToStock()->Write(strm); }

int64 OwnSymbolTableImpl::AddSymbol(SymbolType, int64) { Unimplemented("AddSymbol"); }
int64 OwnSymbolTableImpl::AddSymbol(SymbolType) { Unimplemented("AddSymbol"); }
void OwnSymbolTableImpl::RemoveSymbol(int64) { Unimplemented("RemoveSymbol"); }
void OwnSymbolTableImpl::AddTable(const SymbolTable&) { Unimplemented("AddTable"); }
void OwnSymbolTableImpl::SetName(const std::string&) { Unimplemented("SetName"); }

// Checksums describe the symbols at the first request; tables whose symbols
// change afterwards override both.
const std::string& OwnSymbolTableImpl::CheckSum() const {
  // One stock copy fills both strings; concurrent first callers wait here until they are set.
  std::call_once(checksumsOnce_, [this] {
    auto stock = ToStock();
    checksum_ = stock->CheckSum();
    labeledChecksum_ = stock->LabeledCheckSum();
  });
  return checksum_;
}

const std::string& OwnSymbolTableImpl::LabeledCheckSum() const {
  // Called for its side effect of filling labeledChecksum_, which stays empty until then.
  CheckSum();
  return labeledChecksum_;
}

OwnSymbolTable::OwnSymbolTable(std::shared_ptr<OwnSymbolTableImpl> impl) : SymbolTable(std::move(impl)) {}

OwnSymbolTable::~OwnSymbolTable() = default;

SymbolTable* OwnSymbolTable::Copy() const { return new OwnSymbolTable(*this); }

}  // namespace fst
