/*
 * Names an id by three cases in order: no table gives the decimal id, a RuntimeSymbolTable gives
 * text and token type, and another table gives its text with type 0.
 */
#include "ravix/core/id2token_map.h"

#include <fst/symbol-table.h>

#include "ravix/fstext/runtime_symbol_table.h"

namespace ravix {

ID2TokenMap::ID2TokenMap(std::shared_ptr<const fst::SymbolTable> symbols) : symbols_(std::move(symbols)) {}

ID2TokenMap::~ID2TokenMap() = default;

ID2TokenMap::Token ID2TokenMap::lookup(int32_t id) const {
  if (!symbols_) return {std::to_string(id), 0};
  if (const auto* runtime = dynamic_cast<const RuntimeSymbolTable*>(symbols_.get())) {
    const auto symbol = runtime->findSymbol(id);
    return {symbol.text, symbol.type};
  }
  return {symbols_->Find(id), 0};
}

}  // namespace ravix
