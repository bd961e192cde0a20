// How the tokenizer finds labels for symbol texts and texts for labels:
// through a symbol table taken from one FST of the tokenizer FAR, or
// through a flat symbol table file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <fst/fst.h>
#include <fst/symbol-table.h>

#include "ravix/tokenizer/flat_symbol_table.h"
#include "ravix_export.h"

namespace zarn {

class RAVIX_API PrinterBuilder {
 public:
  virtual ~PrinterBuilder();
  // "SymbolTable" or "FlatSymbolTable".
  virtual std::string type() const = 0;
  // The label of `text`, -1 when absent.
  virtual int32_t lookup(const std::string& text) const = 0;
  // Offered every FST of the FAR with its key, before the layers take it.
  virtual void consider(const std::string& key, const fst::StdFst& fst) = 0;
};

class RAVIX_API SymbolTablePrinterBuilder : public PrinterBuilder {
 public:
  // Takes the symbol table of the FAR's FST named `fstName`.
  explicit SymbolTablePrinterBuilder(std::string fstName) : mFstName(std::move(fstName)) {}
  std::string type() const override { return "SymbolTable"; }
  int32_t lookup(const std::string& text) const override;
  void consider(const std::string& key, const fst::StdFst& fst) override;

  const std::string& fstName() const { return mFstName; }
  // Null until the named FST was considered.
  std::shared_ptr<const fst::SymbolTable> table() const { return mTable; }

 private:
  std::string mFstName;
  std::shared_ptr<fst::SymbolTable> mTable;
};

class RAVIX_API FlatSymbolTablePrinterBuilder : public PrinterBuilder {
 public:
  explicit FlatSymbolTablePrinterBuilder(std::shared_ptr<const FlatSymbolTable> table);
  std::string type() const override { return "FlatSymbolTable"; }
  int32_t lookup(const std::string& text) const override { return mTable->lookup(text); }
  void consider(const std::string&, const fst::StdFst&) override {}

  std::shared_ptr<const FlatSymbolTable> table() const { return mTable; }

 private:
  std::shared_ptr<const FlatSymbolTable> mTable;
};

}  // namespace zarn
