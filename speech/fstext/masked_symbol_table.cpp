/*
 * Shows a packed symbol table as if it held only the symbols listed in a mask. Lookups need a
 * symbol to be in both, and adding one merely puts its text into the mask, under the key the
 * packed table already gives it. Copies duplicate the packed table but share the mask, so a symbol
 * added through one copy becomes visible in the others.
 */
#include "ravix/fstext/masked_symbol_table.h"

#include <stdexcept>

namespace fst {

namespace {

class MaskedImpl : public OwnSymbolTableImpl {
 public:
  MaskedImpl(std::shared_ptr<MaskedPackedSymbolTable::Mask> mask, std::unique_ptr<SymbolTable> packed)
      : mask_(std::move(mask)), packed_(std::move(packed)) {}

  std::unique_ptr<internal::SymbolTableImplBase> Copy() const override {
    return std::make_unique<MaskedImpl>(mask_, std::unique_ptr<SymbolTable>(packed_->Copy()));
  }

  int64 AddSymbol(SymbolType symbol, int64 key) override {
    // packedKey throws for a text the packed table lacks, and a differing key throws here, so in
    // both cases the mask stays unchanged.
    if (packedKey(symbol) != key) {
      throw std::logic_error("Symbol key is not the same in the underlying PackedSymbolTable, cannot add");
    }
    mask_->insert(std::string(symbol));
    return key;
  }
  int64 AddSymbol(SymbolType symbol) override {
    const int64 key = packedKey(symbol);
    mask_->insert(std::string(symbol));
    return key;
  }
  std::string Find(int64 key) const override {
    std::string symbol = packed_->Find(key);
    // A key that is unknown and a key whose symbol is masked out both give an empty text; the
    // caller can't tell them apart.
    return !symbol.empty() && mask_->count(symbol) ? symbol : std::string();
  }
  int64 Find(SymbolType symbol) const override {
    return mask_->count(std::string(symbol)) ? packed_->Find(symbol) : kNoSymbol;
  }
  int64 GetNthKey(ssize_t) const override { Unimplemented("GetNthKey"); }
  const std::string& Name() const override { return packed_->Name(); }
  // The method returns a reference, so the value is kept in a mutable member. It is the packed
  // table's checksum and doesn't change as the mask grows.
  const std::string& CheckSum() const override { return packedCheckSum_ = packed_->CheckSum(); }
  const std::string& LabeledCheckSum() const override { Unimplemented("LabeledCheckSum"); }
  bool Write(std::ostream&) const override { Unimplemented("Write"); }
  int64 AvailableKey() const override { return packed_->AvailableKey(); }
  // Counts the mask, not the packed table: 3 masked symbols out of 100 packed ones give 3.
  size_t NumSymbols() const override { return mask_->size(); }

 private:
  int64 packedKey(SymbolType symbol) const {
    const int64 key = packed_->Find(symbol);
    if (key == kNoSymbol) throw std::logic_error("Symbol is not in underlying PackedSymbolTable, cannot add");
    return key;
  }

  std::shared_ptr<MaskedPackedSymbolTable::Mask> mask_;
  std::unique_ptr<SymbolTable> packed_;
  mutable std::string packedCheckSum_;
};

}  // namespace

MaskedPackedSymbolTable::MaskedPackedSymbolTable(std::shared_ptr<Mask> mask,
                                                 std::unique_ptr<compact::fstext::PackedSymbolTable> packed)
    : OwnSymbolTable(std::make_shared<MaskedImpl>(std::move(mask), std::move(packed))) {}

SymbolTable* MaskedPackedSymbolTable::Copy() const {
  std::shared_ptr<internal::SymbolTableImplBase> copy = OwnImpl()->Copy();
  // The downcast holds because MaskedImpl::Copy makes another MaskedImpl, which derives from
  // OwnSymbolTableImpl. The caller owns the returned table.
  return new MaskedPackedSymbolTable(std::static_pointer_cast<OwnSymbolTableImpl>(copy));
}

bool MaskedPackedSymbolTable::WriteText(std::ostream&, const SymbolTableTextOptions&) const {
  throw std::logic_error("WriteText unimplemented");
}

bool MaskedPackedSymbolTable::WriteText(const std::string&) const { throw std::logic_error("WriteText unimplemented"); }

}  // namespace fst
