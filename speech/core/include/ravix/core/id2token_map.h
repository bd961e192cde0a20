// How a recogniser turns the word ids of its results into token texts: a
// map that may carry the word symbol table; an id it cannot name has the
// empty text with token type 0.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "ravix_export.h"

namespace fst {
class SymbolTable;
}

namespace ravix {

class RAVIX_API ID2TokenMap {
 public:
  using Token = std::pair<std::string, int32_t>;  // text, token type

  explicit ID2TokenMap(std::shared_ptr<const fst::SymbolTable> symbols = nullptr);
  virtual ~ID2TokenMap();

  // From the symbol table (its token type when it is the recognition's
  // runtime table, else 0); without a table, the decimal id with type 0.
  virtual Token lookup(int32_t id) const;
  const std::shared_ptr<const fst::SymbolTable>& symbolTable() const { return symbols_; }

 private:
  std::shared_ptr<const fst::SymbolTable> symbols_;
};

}  // namespace ravix
