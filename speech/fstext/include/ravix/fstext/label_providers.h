// What the grammar compiler asks of each token: whether a model knows it
// (token checkers) and which label it gets (label providers), the label
// source that chooses a provider, the generator of self-made positive
// labels, and the printable names of the symbol types. None of them locks:
// a provider over a growing table relies on the table's own lock.
#pragma once

#include <fst/symbol-table.h>

#include <boost/shared_ptr.hpp>
#include <boost/variant.hpp>
#include <cstdint>
#include <string>
#include <unordered_set>

#include "ravix_export.h"

namespace fst {

// Labels handed out from `nextLabel` on, entered into `symbols`.
struct PositiveLabelGenerator {
  boost::shared_ptr<SymbolTable> symbols;
  int64_t nextLabel = 1;
  int64_t secondCounter = 1;
};

}  // namespace fst

namespace srgs {

class RAVIX_API LabelProvider {
 public:
  virtual ~LabelProvider();
  virtual int64_t getLabel(const std::string& symbol) = 0;
};

// The table's key, kNoSymbol when it lacks the symbol; the table never grows.
class RAVIX_API SymbolTableLabelProvider : public LabelProvider {
 public:
  explicit SymbolTableLabelProvider(const fst::SymbolTable* table) : table_(table) {}
  int64_t getLabel(const std::string& symbol) override { return table_->Find(symbol); }

 private:
  const fst::SymbolTable* table_;
};

// A growing table (an overlay): a symbol it lacks is added with a fresh key.
class RAVIX_API OverlaySymbolTableLabelProvider : public LabelProvider {
 public:
  explicit OverlaySymbolTableLabelProvider(boost::shared_ptr<fst::SymbolTable> table) : table_(std::move(table)) {}
  int64_t getLabel(const std::string& symbol) override { return table_->AddSymbol(symbol); }

 private:
  boost::shared_ptr<fst::SymbolTable> table_;
};

// Labels 1, 2, 3 ... in the order new symbols are first asked for; a key
// of the generator's range already taken in its table is refused.
class RAVIX_API PositiveLabelProvider : public LabelProvider {
 public:
  explicit PositiveLabelProvider(boost::shared_ptr<fst::PositiveLabelGenerator> generator);
  int64_t getLabel(const std::string& symbol) override;

 private:
  boost::shared_ptr<fst::PositiveLabelGenerator> generator_;
};

class RAVIX_API TokenChecker {
 public:
  virtual ~TokenChecker();
  virtual bool isValidToken(const std::string& symbol) = 0;
};

class RAVIX_API SymbolTableTokenChecker : public TokenChecker {
 public:
  explicit SymbolTableTokenChecker(const fst::SymbolTable* table) : table_(table) {}
  bool isValidToken(const std::string& symbol) override { return table_->Find(symbol) != fst::kNoSymbol; }

 private:
  const fst::SymbolTable* table_;
};

class RAVIX_API SymbolSetTokenChecker : public TokenChecker {
 public:
  explicit SymbolSetTokenChecker(boost::shared_ptr<const std::unordered_set<std::string>> symbols)
      : symbols_(std::move(symbols)) {}
  bool isValidToken(const std::string& symbol) override { return symbols_->count(symbol) != 0; }

 private:
  boost::shared_ptr<const std::unordered_set<std::string>> symbols_;
};

// Stands where no checker may be used: asking it throws.
class RAVIX_API InvalidTokenChecker : public TokenChecker {
 public:
  bool isValidToken(const std::string& symbol) override;
};

struct RAVIX_API LabelSource {
  enum Type : int { SYMBOL_TABLE_BASED = 0, SELF_GENERATED = 1 };

  // std::invalid_argument when the type's table or generator is missing,
  // or for an unknown type.
  LabelSource(int type, const fst::SymbolTable* table, boost::shared_ptr<fst::PositiveLabelGenerator> generator);

  int type;
  const fst::SymbolTable* table;
  boost::shared_ptr<fst::PositiveLabelGenerator> generator;
};

RAVIX_API boost::shared_ptr<LabelProvider> makeLabelProvider(const LabelSource& source);

// The label of a symbol the static model's output table must hold
// (std::runtime_error when it does not).
RAVIX_API int64_t requireStaticOutputLabel(LabelProvider& provider, const std::string& symbol);

enum SymbolType : int {
  NORMAL_TOKEN = 0,
  COMPLETE_OOV_TOKEN = 1,
  PARTIAL_OOV_TOKEN = 2,
  COMPLETE_WORD = 3,
  PARTIAL_WORD = 4,
  INTERNALLY_GENERATED_OOV_TOKEN = 5,
};

// "normal_token" ...; "Unknown symbol type" (logged) for any other value.
RAVIX_API std::string symbolTypeName(int type);

}  // namespace srgs

namespace ravix {

// A shared symbol table used read-only (alternative 0) or grown
// (alternative 1).
class RAVIX_API SymbolTableVariant {
 public:
  struct ReadOnly {
    boost::shared_ptr<fst::SymbolTable> table;
  };
  struct Growing {
    boost::shared_ptr<fst::SymbolTable> table;
  };

  explicit SymbolTableVariant(ReadOnly table) : table_(std::move(table)) {}
  explicit SymbolTableVariant(Growing table) : table_(std::move(table)) {}

  int which() const { return table_.which(); }
  const boost::shared_ptr<fst::SymbolTable>& table() const;
  // Find for a read-only table, AddSymbol for a growing one.
  int64_t labelOf(const std::string& symbol) const;
  // The same alternative over the same table; a null table of either
  // becomes a growing new empty table.
  static SymbolTableVariant fromShared(const SymbolTableVariant& variant);

 private:
  boost::variant<ReadOnly, Growing> table_;
};

}  // namespace ravix
