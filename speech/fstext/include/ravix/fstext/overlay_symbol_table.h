// A symbol table that grows over a read-only base: every base symbol keeps
// its key, symbols the base lacks go into an overlay with keys above every
// key in use. OpenFST code sees one ordinary table (written as one, under
// the library's default name). Lock is ravix::NullMutex for one thread at
// a time, or boost::recursive_mutex for tables shared between threads:
// Find (by text or by key) never locks, as decoder threads call it for
// every word (the base never changes, the overlay's symbols are also kept
// in an index readable beside its one writer); growth and the overlay's
// other reads hold the lock.
#pragma once

#include <fst/adapt/own_symbol_table.h>
#include <fst/symbol-table.h>

#include <boost/thread/mutex.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <memory>
#include <mutex>
#include <string>

#include "ravix/fstext/text_key_index.h"
#include "ravix/scorer/feature_stream.h"

namespace fst {

namespace internal {

template <class Lock>
class OverlaySymbolTableImpl : public OwnSymbolTableImpl {
 public:
  OverlaySymbolTableImpl(const SymbolTable* base, const std::string& name)
      : base_(base ? base->Copy() : new SymbolTable()), overlay_(name) {}
  // The other table may be growing meanwhile: its overlay is copied under
  // its lock.
  OverlaySymbolTableImpl(const OverlaySymbolTableImpl& other) : base_(other.base_->Copy()) {
    {
      std::lock_guard<Lock> lock(other.lock_);
      overlay_ = other.overlay_;
      overlayKeys_ = other.overlayKeys_;
    }
    std::lock_guard<boost::mutex> lock(other.checksumLock_);
    cachedOverlaySize_ = other.cachedOverlaySize_;
    cachedMerged_ = other.cachedMerged_;
  }

  std::unique_ptr<SymbolTableImplBase> Copy() const override {
    return std::unique_ptr<SymbolTableImplBase>(new OverlaySymbolTableImpl(*this));
  }

  int64 AddSymbol(SymbolType symbol, int64 key) override {
    if (symbol.empty()) return kNoSymbol;
    const int64 known = base_->Find(symbol);
    if (known != kNoSymbol) return known;
    std::lock_guard<Lock> lock(lock_);
    const int64 existing = overlayKeys_.find(symbol);
    if (existing != kNoSymbol) return existing;
    return addToOverlay(symbol, key);
  }
  int64 AddSymbol(SymbolType symbol) override {
    if (symbol.empty()) return kNoSymbol;
    const int64 known = base_->Find(symbol);
    if (known != kNoSymbol) return known;
    std::lock_guard<Lock> lock(lock_);
    const int64 existing = overlayKeys_.find(symbol);
    if (existing != kNoSymbol) return existing;
    return addToOverlay(symbol, std::max(base_->AvailableKey(), overlay_.AvailableKey()));
  }
  // Keys of `table` are not kept: its symbols are added in its order.
  void AddTable(const SymbolTable& table) override {
    const size_t count = table.NumSymbols();
    for (size_t pos = 0; pos < count; ++pos) AddSymbol(table.Find(table.GetNthKey(static_cast<ssize_t>(pos))));
  }

  std::string Find(int64 key) const override {
    std::string symbol = base_->Find(key);
    if (!symbol.empty()) return symbol;
    const std::string* added = overlayKeys_.text(key);
    return added ? *added : std::string();
  }
  int64 Find(SymbolType symbol) const override {
    const int64 key = base_->Find(symbol);
    if (key != kNoSymbol) return key;
    return overlayKeys_.find(symbol);
  }
  int64 AvailableKey() const override {
    std::lock_guard<Lock> lock(lock_);
    return std::max(base_->AvailableKey(), overlay_.AvailableKey());
  }
  size_t NumSymbols() const override {
    std::lock_guard<Lock> lock(lock_);
    return base_->NumSymbols() + overlay_.NumSymbols();
  }
  // Base symbols in base order, then overlay symbols in overlay order.
  int64 GetNthKey(ssize_t pos) const override {
    const size_t inBase = base_->NumSymbols();
    if (static_cast<size_t>(pos) < inBase) return base_->GetNthKey(pos);
    std::lock_guard<Lock> lock(lock_);
    return overlay_.GetNthKey(static_cast<ssize_t>(static_cast<size_t>(pos) - inBase));
  }

  const std::string& Name() const override { return overlay_.Name(); }
  void SetName(const std::string& name) override { overlay_.SetName(name); }

  // The merged table's checksum, recomputed only after the overlay changed.
  // The overlay only grows (removal is refused), so its size tells whether
  // it changed; the merged table is built under one hold of the lock, never
  // one lock per symbol, so threads adding meanwhile do not convoy on it.
  const std::string& LabeledCheckSum() const override {
    std::lock_guard<boost::mutex> lock(checksumLock_);
    size_t overlaySize;
    {
      std::lock_guard<Lock> overlayLock(lock_);
      overlaySize = overlay_.NumSymbols();
    }
    if (cachedMerged_.empty() || cachedOverlaySize_ != overlaySize) {
      const auto table = merged(&overlaySize);
      cachedOverlaySize_ = overlaySize;
      cachedMerged_ = table->LabeledCheckSum();
      ++mergedBuilds_;
    }
    return cachedMerged_;
  }
  const std::string& CheckSum() const override { return LabeledCheckSum(); }

  bool Write(std::ostream& out) const override { return merged()->Write(out); }

  // Times the merged checksum was computed.
  int mergedBuilds() const {
    std::lock_guard<boost::mutex> lock(checksumLock_);
    return mergedBuilds_;
  }

 protected:
  // The overlay's lock, for tables that keep more state under it.
  Lock& overlayLock() const { return lock_; }

 private:
  // Called with the lock held, for a symbol the overlay lacks. The index
  // answers as the overlay does: a key given twice keeps, in the library's
  // dense key range, its first text, so the index is bound to whatever
  // text the overlay now reports for the key.
  int64 addToOverlay(SymbolType symbol, int64 key) {
    const int64 added = overlay_.AddSymbol(symbol, key);
    if (added == kNoSymbol) return added;
    overlayKeys_.insert(symbol, added);
    const std::string reported = overlay_.Find(added);
    if (reported != symbol) overlayKeys_.bind(added, reported);
    return added;
  }

  // A plain table (the library's default name) with every key kept; the
  // overlay's size at the copy goes to `overlaySize` when asked.
  std::unique_ptr<SymbolTable> merged(size_t* overlaySize = nullptr) const {
    auto table = std::make_unique<SymbolTable>();
    for (size_t pos = 0; pos < base_->NumSymbols(); ++pos) {
      const int64 key = base_->GetNthKey(static_cast<ssize_t>(pos));
      table->AddSymbol(base_->Find(key), key);
    }
    std::lock_guard<Lock> lock(lock_);
    const size_t count = overlay_.NumSymbols();
    for (size_t pos = 0; pos < count; ++pos) {
      const int64 key = overlay_.GetNthKey(static_cast<ssize_t>(pos));
      table->AddSymbol(overlay_.Find(key), key);
    }
    if (overlaySize) *overlaySize = count;
    return table;
  }

  mutable Lock lock_;
  const std::unique_ptr<const SymbolTable> base_;
  SymbolTable overlay_;
  // The overlay's symbols again, both ways, for the lookups that take no
  // lock: the words the base lacks pay a second lookup, which this index
  // mostly ends in its few cached bytes of hash bits for a word it lacks
  // too, and keeps to one cache line for a short word it holds. Changed
  // only under the lock.
  ravix::TextKeyIndex overlayKeys_;
  mutable size_t cachedOverlaySize_ = 0;
  mutable std::string cachedMerged_;
  mutable int mergedBuilds_ = 0;
  mutable boost::mutex checksumLock_;
};

}  // namespace internal

template <class Lock>
class LockableOverlaySymbolTable : public OwnSymbolTable {
 public:
  using Impl = internal::OverlaySymbolTableImpl<Lock>;

  // `base` (may be null) is copied; the copy is never changed.
  explicit LockableOverlaySymbolTable(const SymbolTable* base, const std::string& name = "")
      : OwnSymbolTable(std::make_shared<Impl>(base, name)) {}

  // An independent table: the overlay copied, the base shared as the
  // library shares copies.
  SymbolTable* Copy() const override {
    return new LockableOverlaySymbolTable(std::shared_ptr<Impl>(static_cast<Impl*>(OverlayImpl()->Copy().release())));
  }
  int mergedChecksumBuilds() const { return OverlayImpl()->mergedBuilds(); }

 private:
  explicit LockableOverlaySymbolTable(std::shared_ptr<Impl> impl) : OwnSymbolTable(std::move(impl)) {}
  const Impl* OverlayImpl() const { return static_cast<const Impl*>(OwnImpl()); }
};

using OverlaySymbolTable = LockableOverlaySymbolTable<ravix::NullMutex>;
using SharedOverlaySymbolTable = LockableOverlaySymbolTable<boost::recursive_mutex>;

}  // namespace fst
