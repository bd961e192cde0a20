// One stored sub-grammar of a supplemental model as partitions keep it and
// the decoding graph fetches it.
#pragma once

#include <fst/fst.h>
#include <fst/symbol-table.h>

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <istream>
#include <string>

#include "ravix_export.h"

namespace ravix {

struct SupplementalFstAndVersionTpl {
  std::string version = "NO_VERSION";
  boost::shared_ptr<const fst::StdFst> model;
  uint64_t sizeBytes = 0;
  // Owned by the record; shared only between its copies.
  boost::shared_ptr<const fst::SymbolTable> symbols;
  uint64_t auxValue = 0;
};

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
