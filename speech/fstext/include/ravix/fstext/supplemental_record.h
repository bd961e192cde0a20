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

// A binary OpenFST FST of type "vector" or "const"; null when the stream
// holds neither (the library's generic reader needs a registry that a
// library with hidden symbols does not share).
RAVIX_API fst::StdFst* readStdFst(std::istream& in, const std::string& source);

}  // namespace ravix
