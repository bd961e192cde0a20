#pragma once
// Base for symbol tables that keep their symbols in their own storage (packed
// files, overlays, masks) yet are used through `fst::SymbolTable&` by stock
// OpenFST code. The installed SymbolTable routes every operation through its
// implementation object, so a custom table is a SymbolTable constructed over
// an OwnSymbolTableImpl subclass.
//
// Defaults of the implementation base:
//   - operations a table does not provide throw std::logic_error
//     "<Operation> unimplemented";
//   - Write, CheckSum and LabeledCheckSum go through a stock copy of the
//     symbols, so FST files carrying the table are ordinary OpenFST files;
//   - IsMutable is false: the table is shared, never copied on write.
// Keys have no symbol when they equal fst::kNoSymbol (-1).
#include "fst/adapt/openfst.h"

#include <memory>
#include <mutex>
#include <string>

#include "fstadapt_export.h"

namespace fst {

class FSTADAPT_EXPORT OwnSymbolTableImpl : public internal::SymbolTableImplBase {
 public:
  using SymbolType = internal::SymbolTableImplBase::SymbolType;

  ~OwnSymbolTableImpl() override;

  bool Write(std::ostream& strm) const override;
  int64 AddSymbol(SymbolType symbol, int64 key) override;
  int64 AddSymbol(SymbolType symbol) override;
  void RemoveSymbol(int64 key) override;
  void AddTable(const SymbolTable& table) override;
  void SetName(const std::string& new_name) override;
  const std::string& CheckSum() const override;
  const std::string& LabeledCheckSum() const override;
  bool IsMutable() const override { return false; }

  // An ordinary table holding the same symbols with the same keys, in order.
  std::unique_ptr<SymbolTable> ToStock() const;

 protected:
  [[noreturn]] static void Unimplemented(const char* operation);

 private:
  mutable std::once_flag checksumsOnce_;
  mutable std::string checksum_;
  mutable std::string labeledChecksum_;
};

// Public face of a custom table: a SymbolTable over its own implementation.
class FSTADAPT_EXPORT OwnSymbolTable : public SymbolTable {
 public:
  explicit OwnSymbolTable(std::shared_ptr<OwnSymbolTableImpl> impl);
  ~OwnSymbolTable() override;

  // A table sharing this one's implementation.
  SymbolTable* Copy() const override;

 protected:
  const OwnSymbolTableImpl* OwnImpl() const { return Impl<OwnSymbolTableImpl>(); }
};

}  // namespace fst
