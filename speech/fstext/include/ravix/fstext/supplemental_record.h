// One stored sub-grammar of a supplemental model as partitions keep it and
// the decoding graph fetches it.
#pragma once

#include <fst/fst.h>
#include <fst/symbol-table.h>

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <istream>
#include <memory>
#include <string>

#include "ravix_export.h"

namespace srgs {
class PronsDict;
}

namespace ravix {

// A symbol table owned by one holder: copying the holder copies the table,
// so no two records ever share one that a later change could alter.
class OwnedSymbolTable {
 public:
  OwnedSymbolTable() = default;
  OwnedSymbolTable(const OwnedSymbolTable& other) : table_(copyOf(other.get())) {}
  OwnedSymbolTable(OwnedSymbolTable&&) noexcept = default;
  OwnedSymbolTable& operator=(const OwnedSymbolTable& other) {
    if (this != &other) table_.reset(copyOf(other.get()));
    return *this;
  }
  OwnedSymbolTable& operator=(OwnedSymbolTable&&) noexcept = default;

  // Takes ownership of `table` (may be null).
  void reset(fst::SymbolTable* table = nullptr) { table_.reset(table); }
  fst::SymbolTable* get() const { return table_.get(); }
  fst::SymbolTable* operator->() const { return table_.get(); }
  fst::SymbolTable& operator*() const { return *table_; }
  explicit operator bool() const { return table_ != nullptr; }

 private:
  static fst::SymbolTable* copyOf(const fst::SymbolTable* table) { return table ? table->Copy() : nullptr; }

  std::unique_ptr<fst::SymbolTable> table_;
};

// One supplemental sub-grammar: as partitions keep it, as the decoding
// graph fetches it and as the reconciler files it. A value type.
struct SupplementalFstAndVersionTpl {
  std::string version = "NO_VERSION";
  // The FST; empty when there is none.
  boost::shared_ptr<const fst::StdFst> model;
  // The bytes a partition accounts for the FST.
  uint64_t sizeBytes = 0;
  // Names of the nonterminal labels (keys of -3 and below) in the FST.
  OwnedSymbolTable symbols;
  // Version number of the supplemental model that provided the FST.
  uint64_t auxValue = 0;
  // Custom pronunciations stored beside the FST in the same model.
  boost::shared_ptr<const srgs::PronsDict> customProns;
  // Set when the providing model carried its own symbol tables.
  bool rnnt = false;
};

// A sub-FST of the static model under its name; `FstPtr` is the handle
// that holds it.
template <class FstPtr>
struct StaticSubfstInfoTpl {
  std::string name;
  FstPtr fst;
};

using StaticSubfstInfo = StaticSubfstInfoTpl<boost::shared_ptr<const fst::StdFst>>;

}  // namespace ravix

namespace ravix {

// A binary OpenFST FST of type "vector" or "const" read from the rest of
// the stream; null when the stream holds neither or its counts do not fit
// its length. (The library's generic reader needs a type registry that a
// library with hidden symbols does not share.)
RAVIX_API fst::StdFst* readStdFst(std::istream& in, const std::string& source);
// The same for a stream that holds more after the FST; the caller vouches
// for the counts.
RAVIX_API fst::StdFst* readCheckedStdFst(std::istream& in, const std::string& source);
// Whether the bytes hold an FST whose counts fit their length.
RAVIX_API bool plausibleStdFstBytes(const char* data, size_t size);
// The same for an FST starting `offset` bytes into a file (alignment is
// counted from the file's start).
RAVIX_API bool plausibleStdFstBytesAt(const char* file, size_t size, size_t offset);

// Whether an FST read from a file has its start among its states (or no
// states) and the properties it claims hold for its arcs: the library
// asserts both when it tests properties.
RAVIX_API bool storedPropertiesHold(const fst::StdFst& fst);

// How the weights of an FST file are laid out.
enum class FstWeightLayout { kFloat, kSparsePower, kDensePower };
// The same check for a "vector" FST of any of these weights ("const"
// files are refused but for float weights).
RAVIX_API bool plausibleVectorFstBytes(const char* data, size_t size, FstWeightLayout weights);

}  // namespace ravix
