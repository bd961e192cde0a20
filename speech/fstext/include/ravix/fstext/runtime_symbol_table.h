// The per-recognition symbol table: the words of a model (an overlay over
// its read-only table, growing with new normal symbols) and typed
// out-of-vocabulary symbols, all with keys from one counter so no two
// symbols of either kind share a key.
//
// OpenFST's SymbolTable cannot be a virtual base (its operations go through
// one implementation object), so the runtime interface derives from the
// library's table itself: a RuntimeSymbolTable is used wherever a
// fst::SymbolTable is expected, and OOV symbols stay invisible to those
// users (Find of an OOV key is empty, as for any key the overlay lacks).
#pragma once

#include <boost/multi_index/composite_key.hpp>
#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index_container.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "ravix/fstext/overlay_symbol_table.h"

namespace ravix {

class RuntimeSymbolTable : public fst::OwnSymbolTable {
 public:
  struct Symbol {
    std::string text;
    uint8_t type = 0;
  };
  using OovVisitor = std::function<void(int64_t key, const std::string& text, uint8_t type)>;

  // Types are the token kinds of the label providers; 0 (normal) is refused.
  virtual int64_t addOovSymbol(const std::string& text, uint8_t type) = 0;
  // The OOV symbol of the key, else the table's text with type 0 (empty
  // when the key is unknown).
  virtual Symbol findSymbol(int64_t key) const = 0;
  virtual size_t numOovSymbols() const = 0;
  virtual std::optional<Symbol> findOovSymbol(int64_t key) const = 0;
  // Every OOV symbol in ascending key order; the visitor runs under the
  // table's lock and may call back into the table.
  virtual void forEachOovSymbol(const OovVisitor& visit) const = 0;

 protected:
  explicit RuntimeSymbolTable(std::shared_ptr<fst::OwnSymbolTableImpl> impl) : OwnSymbolTable(std::move(impl)) {}
};

namespace internal {

struct OovEntry {
  int64_t key;
  std::string text;
  uint8_t type;
};

struct ByKey {};
struct ByTextAndType {};

using OovEntries = boost::multi_index_container<
    OovEntry,
    boost::multi_index::indexed_by<
        boost::multi_index::ordered_unique<boost::multi_index::tag<ByKey>,
                                           boost::multi_index::member<OovEntry, int64_t, &OovEntry::key>>,
        boost::multi_index::ordered_unique<
            boost::multi_index::tag<ByTextAndType>,
            boost::multi_index::composite_key<OovEntry, boost::multi_index::member<OovEntry, std::string, &OovEntry::text>,
                                              boost::multi_index::member<OovEntry, uint8_t, &OovEntry::type>>>>>;

template <class Lock>
class RuntimeSymbolTableImpl : public fst::internal::OverlaySymbolTableImpl<Lock> {
  using Overlay = fst::internal::OverlaySymbolTableImpl<Lock>;

 public:
  using SymbolType = typename Overlay::SymbolType;

  RuntimeSymbolTableImpl(const fst::SymbolTable* source, const std::string& name) : Overlay(source, name) {
    nextKey_ = Overlay::AvailableKey();
    if (nextKey_ == 0) nextKey_ = 1;
  }
  RuntimeSymbolTableImpl(const RuntimeSymbolTableImpl& other) : Overlay(other) {
    std::lock_guard<Lock> lock(other.overlayLock());
    oov_ = other.oov_;
    nextKey_ = other.nextKey_;
  }

  std::unique_ptr<fst::internal::SymbolTableImplBase> Copy() const override {
    return std::unique_ptr<fst::internal::SymbolTableImplBase>(new RuntimeSymbolTableImpl(*this));
  }

  int64_t addOovSymbol(const std::string& text, uint8_t type) {
    if (type == 0) throw std::runtime_error("Normal symbol is added to OOV symbol table!");
    std::lock_guard<Lock> lock(this->overlayLock());
    auto& byText = oov_.template get<ByTextAndType>();
    const auto found = byText.find(boost::make_tuple(text, type));
    if (found != byText.end()) return found->key;
    const int64_t key = nextKey_++;
    oov_.insert(OovEntry{key, text, type});
    return key;
  }

  RuntimeSymbolTable::Symbol findSymbol(int64_t key) const {
    std::lock_guard<Lock> lock(this->overlayLock());
    if (auto oov = findOov(key)) return *oov;
    return RuntimeSymbolTable::Symbol{Overlay::Find(key), 0};
  }

  size_t numOovSymbols() const {
    std::lock_guard<Lock> lock(this->overlayLock());
    return oov_.size();
  }

  std::optional<RuntimeSymbolTable::Symbol> findOovSymbol(int64_t key) const {
    std::lock_guard<Lock> lock(this->overlayLock());
    return findOov(key);
  }

  void forEachOovSymbol(const RuntimeSymbolTable::OovVisitor& visit) const {
    std::lock_guard<Lock> lock(this->overlayLock());
    for (const auto& entry : oov_.template get<ByKey>()) visit(entry.key, entry.text, entry.type);
  }

  int64_t AvailableKey() const override {
    std::lock_guard<Lock> lock(this->overlayLock());
    return nextKey_;
  }

  // A key below the counter would collide with a symbol already handed
  // out, so it is raised to the counter.
  int64_t AddSymbol(SymbolType symbol, int64_t key) override {
    std::lock_guard<Lock> lock(this->overlayLock());
    const int64_t added = Overlay::AddSymbol(symbol, std::max(key, nextKey_));
    nextKey_ = std::max(nextKey_, Overlay::AvailableKey());
    return added;
  }
  int64_t AddSymbol(SymbolType symbol) override {
    std::lock_guard<Lock> lock(this->overlayLock());
    const int64_t added = Overlay::AddSymbol(symbol, nextKey_);
    nextKey_ = std::max(nextKey_, Overlay::AvailableKey());
    return added;
  }

  size_t NumSymbols() const override {
    std::lock_guard<Lock> lock(this->overlayLock());
    return Overlay::NumSymbols() + oov_.size();
  }

 private:
  // Called with the lock held.
  std::optional<RuntimeSymbolTable::Symbol> findOov(int64_t key) const {
    const auto& byKey = oov_.template get<ByKey>();
    const auto found = byKey.find(key);
    if (found == byKey.end()) return std::nullopt;
    return RuntimeSymbolTable::Symbol{found->text, found->type};
  }

  OovEntries oov_;
  int64_t nextKey_ = 1;
};

}  // namespace internal

// Lock is boost::recursive_mutex for a table shared between threads (every
// operation but the overlay's Find holds it; a visitor may re-enter), or
// NullMutex for a table that stays on one thread.
template <class Lock>
class LockableRuntimeSymbolTable : public RuntimeSymbolTable {
 public:
  using Impl = internal::RuntimeSymbolTableImpl<Lock>;

  // `source` (may be null) is copied and never changed; the table takes
  // its name, or "<unspecified>" without a source.
  explicit LockableRuntimeSymbolTable(const fst::SymbolTable* source)
      : RuntimeSymbolTable(std::make_shared<Impl>(source, source ? source->Name() : std::string("<unspecified>"))) {}

  // An independent table holding the same symbols and counter.
  fst::SymbolTable* Copy() const override {
    return new LockableRuntimeSymbolTable(
        std::shared_ptr<Impl>(static_cast<Impl*>(runtimeImpl()->Copy().release())));
  }

  int64_t addOovSymbol(const std::string& text, uint8_t type) override {
    return mutableImpl()->addOovSymbol(text, type);
  }
  Symbol findSymbol(int64_t key) const override { return runtimeImpl()->findSymbol(key); }
  size_t numOovSymbols() const override { return runtimeImpl()->numOovSymbols(); }
  std::optional<Symbol> findOovSymbol(int64_t key) const override { return runtimeImpl()->findOovSymbol(key); }
  void forEachOovSymbol(const OovVisitor& visit) const override { runtimeImpl()->forEachOovSymbol(visit); }

 private:
  explicit LockableRuntimeSymbolTable(std::shared_ptr<Impl> impl) : RuntimeSymbolTable(std::move(impl)) {}
  const Impl* runtimeImpl() const { return static_cast<const Impl*>(OwnImpl()); }
  // The table never copies on write (IsMutable is false), so the one
  // implementation is changed in place.
  Impl* mutableImpl() { return const_cast<Impl*>(runtimeImpl()); }
};

using SharedRuntimeSymbolTable = LockableRuntimeSymbolTable<boost::recursive_mutex>;
using SingleThreadRuntimeSymbolTable = LockableRuntimeSymbolTable<NullMutex>;

}  // namespace ravix
