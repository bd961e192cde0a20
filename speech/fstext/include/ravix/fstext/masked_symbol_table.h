// A chosen subset (the mask) of a read-only packed symbol table, seen by
// OpenFST code as an ordinary table. Adding a symbol only makes a symbol
// of the packed table visible; it never creates one. Copies share the
// mask: adding through one must not run beside any use of another.
#pragma once

#include <fst/adapt/own_symbol_table.h>

#include <memory>
#include <string>
#include <unordered_set>

#include "compact/fstext/packed_symbol_table.h"
#include "ravix_export.h"

namespace fst {

class RAVIX_API MaskedPackedSymbolTable : public OwnSymbolTable {
 public:
  using Mask = std::unordered_set<std::string>;

  MaskedPackedSymbolTable(std::shared_ptr<Mask> mask, std::unique_ptr<compact::fstext::PackedSymbolTable> packed);

  SymbolTable* Copy() const override;
  // Not provided: the mask has no order of its own.
  bool WriteText(std::ostream& out, const SymbolTableTextOptions& options = SymbolTableTextOptions()) const;
  bool WriteText(const std::string& path) const;

 private:
  explicit MaskedPackedSymbolTable(std::shared_ptr<OwnSymbolTableImpl> impl) : OwnSymbolTable(std::move(impl)) {}
};

}  // namespace fst
