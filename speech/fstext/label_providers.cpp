/*
 * Turns symbol texts into integer labels, either by handing out fresh ones from a shared generator
 * or by asking a given symbol table. A LabelSource checks on construction that it carries what its
 * type needs, makeLabelProvider builds the matching provider from it, and callers then ask that
 * provider for labels. SymbolTableVariant makes a similar choice for a shared table: one
 * alternative only looks symbols up, the other adds what it lacks.
 */
#include "ravix/fstext/label_providers.h"

#include <boost/make_shared.hpp>
#include <stdexcept>

#include "ravix/util/logging.h"

namespace srgs {

LabelProvider::~LabelProvider() = default;
TokenChecker::~TokenChecker() = default;

PositiveLabelProvider::PositiveLabelProvider(boost::shared_ptr<fst::PositiveLabelGenerator> generator)
    : generator_(std::move(generator)) {
  if (!generator_) throw std::invalid_argument("positive label generator can not be null");
}

// A symbol already in the table keeps its label, so repeated calls agree. Otherwise the
// generator's next label is used: with nextLabel at 7 and 7 free, the symbol gets 7 and the
// counter moves to 8.
int64_t PositiveLabelProvider::getLabel(const std::string& symbol) {
  fst::SymbolTable& table = *generator_->symbols;
  const int64_t known = table.Find(symbol);
  if (known != fst::kNoSymbol) return known;
  const int64_t label = generator_->nextLabel;
  // Find returns kNoSymbol for a missing symbol, so a symbol stored under that value would look
  // absent.
  if (label == fst::kNoSymbol) {
    throw std::invalid_argument("Alleged positive label: " + std::to_string(label) + " is fst::SymbolTable::kNoSymbol");
  }
  // An empty text means the label is free. The test comes before the counter moves, so a refused
  // call leaves generator and table as they were.
  const std::string taken = table.Find(label);
  if (!taken.empty()) {
    throw std::invalid_argument("The positive label: " + std::to_string(label) +
                                " should be free, but it is assigned to symbol: " + taken);
  }
  ++generator_->nextLabel;
  return table.AddSymbol(symbol, label);
}

// Throws instead of returning false, so a caller that should not be checking tokens at all is not
// misled into treating the token as bad.
bool InvalidTokenChecker::isValidToken(const std::string&) {
  throw std::runtime_error("Attempted to use an InvalidTokenChecker");
}

LabelSource::LabelSource(int sourceType, const fst::SymbolTable* sourceTable,
                         boost::shared_ptr<fst::PositiveLabelGenerator> sourceGenerator)
    : type(sourceType), table(sourceTable), generator(std::move(sourceGenerator)) {
  // Just the pointer that the chosen type uses must be set; the other one may be null.
  if (type == SELF_GENERATED) {
    if (!generator) {
      throw std::invalid_argument("Label generator cannot be null if you set source to be self generated based.");
    }
  } else if (type == SYMBOL_TABLE_BASED) {
    if (!table) throw std::invalid_argument("Symbol table cannot be null if you set source to be symbol table based.");
  } else {
    throw std::invalid_argument("Unexpected source value: " + std::to_string(type));
  }
}

boost::shared_ptr<LabelProvider> makeLabelProvider(const LabelSource& source) {
  if (source.type == LabelSource::SELF_GENERATED) return boost::make_shared<PositiveLabelProvider>(source.generator);
  if (source.type == LabelSource::SYMBOL_TABLE_BASED) return boost::make_shared<SymbolTableLabelProvider>(source.table);
  throw std::invalid_argument("Unexpected source value: " + std::to_string(source.type));
}

// Turns a kNoSymbol answer into an exception, so callers can use the result as a real label
// without testing it.
int64_t requireStaticOutputLabel(LabelProvider& provider, const std::string& symbol) {
  const int64_t label = provider.getLabel(symbol);
  if (label == fst::kNoSymbol) {
    throw std::runtime_error("Symbol \"" + symbol +
                             "\" is present in static model input symbol table but is missing in static model output "
                             "symbol table.");
  }
  return label;
}

std::string symbolTypeName(int type) {
  switch (type) {
    case NORMAL_TOKEN:
      return "normal_token";
    case COMPLETE_OOV_TOKEN:
      return "complete_oov_token";
    case PARTIAL_OOV_TOKEN:
      return "partial_oov_token";
    case COMPLETE_WORD:
      return "complete_word";
    case PARTIAL_WORD:
      return "partial_word";
    case INTERNALLY_GENERATED_OOV_TOKEN:
      return "internally_generated_oov_token";
    default:
      // An unknown type is logged but still yields a text, so code composing a message from it can
      // go on.
      ravix::util::logMessage(ravix::util::LOG_ERROR, "Unknown symbol type.");
      return "Unknown symbol type";
  }
}

}  // namespace srgs

namespace ravix {

const boost::shared_ptr<fst::SymbolTable>& SymbolTableVariant::table() const {
  // The pointer form of boost::get gives null when another alternative is held, where the
  // reference form below would throw.
  if (const auto* readOnly = boost::get<ReadOnly>(&table_)) return readOnly->table;
  return boost::get<Growing>(table_).table;
}

int64_t SymbolTableVariant::labelOf(const std::string& symbol) const {
  // A read-only table answers kNoSymbol for an unknown text; a growing one adds the text and
  // returns its new label.
  if (which() == 0) return table()->Find(symbol);
  return table()->AddSymbol(symbol);
}

// The result shares the same table object, so symbols added through a growing variant show up in
// both. A null table is replaced by a new, empty, growing one, even if the variant was read-only.
SymbolTableVariant SymbolTableVariant::fromShared(const SymbolTableVariant& variant) {
  if (!variant.table()) return SymbolTableVariant(Growing{boost::make_shared<fst::SymbolTable>()});
  if (variant.which() == 0) return SymbolTableVariant(ReadOnly{variant.table()});
  return SymbolTableVariant(Growing{variant.table()});
}

}  // namespace ravix
