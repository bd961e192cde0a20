/*
 * Checks that a token ID resolves to a normal token in the given symbol table, throwing if it does
 * not and remembering the IDs that pass.
 */
#include "ravix/confidence/token_id_validation.h"

#include <stdexcept>
#include <string>

#include "ravix/fstext/label_providers.h"
#include "ravix/fstext/runtime_symbol_table.h"

namespace ravix {

void validateTokenId(int64_t id, boost::unordered_set<int64_t>& validatedIds, const RuntimeSymbolTable& symbolTable) {
  // The set is keyed by ID alone, so sharing it between two symbol tables would let an ID passed
  // by one skip the check against the other.
  if (validatedIds.count(id)) return;
  const RuntimeSymbolTable::Symbol symbol = symbolTable.findSymbol(id);
  if (symbol.text.empty())
    throw std::runtime_error("Token ID " + std::to_string(id) + " in static confidence data not found in symbol table (" +
                             symbolTable.Name() + ", plus OOV)");
  if (symbol.type != srgs::NORMAL_TOKEN)
    throw std::runtime_error("Token ID " + std::to_string(id) + " in static confidence data was type " +
                             srgs::symbolTypeName(symbol.type) + " which is not part of the static ASR model");
  validatedIds.insert(id);
}

}  // namespace ravix
