/*
 * Reads the whole file into memory, checks the header against the bytes that are there, then picks
 * a reader by the type name in the header. The FST that comes back replaces the caller's pointer
 * only if its input-label sorting is already recorded. The assignment to the caller's pointer
 * comes last, so an exception or a false result leaves the old model in place.
 */
#include "ravix/tokenizer/lm_fst_loader.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include <fst/const-fst.h>
#include <fst/register.h>
#include <fst/vector-fst.h>

#include "ravix/fstext/bloom_filter_fst.h"
#include "ravix/fstext/compact_slot_fst.h"
#include "ravix/fstext/fst_header_bounds.h"

namespace zarn {

namespace {

constexpr const char* kBloomFilterType = "bloom_filter";
constexpr const char* kCompactSlotType = "compact_slot";

// The stock types are read by name like any other: registered here (the
// library keeps its own registry) so that no shared object is looked for.
const fst::FstRegisterer<fst::StdConstFst> kConstFstRegisterer;
const fst::FstRegisterer<fst::StdVectorFst> kVectorFstRegisterer;

// The header's strings are sized from the file: they are checked against
// the bytes there are before the library reads them.
bool readHeader(const std::string& bytes, std::istream& in, const std::string& path, fst::FstHeader& header) {
  try {
    ravix::checkFstHeaderBounds(bytes.data(), bytes.size());
  } catch (const std::runtime_error&) {
    return false;
  }
  return header.Read(in, path);
}

std::unique_ptr<fst::StdFst> readByType(std::istream& in, const fst::FstHeader& header, const std::string& path) {
  // The options carry the header already taken from the stream, so each reader goes on with the
  // bytes after it and does not expect a second header.
  fst::FstReadOptions options(path, &header);
  if (header.FstType() == kBloomFilterType) {
    // Types the model cannot use are still read in full before they are refused, so a damaged file
    // is reported as a loading error and not as an incompatible one. The same holds for compact
    // slots below.
    std::unique_ptr<fst::BloomFilterMatcherFst> bloom(fst::BloomFilterMatcherFst::Read(in, options));
    if (!bloom) throw std::runtime_error("Error loading fst for a [" + path + "].");
    throw std::runtime_error("Current model is not compatible with bloom filters, cannot add FST from file [" + path +
                             "].");
  }
  if (header.FstType() == kCompactSlotType) {
    std::unique_ptr<fst::CompactSlotFst> slot(fst::CompactSlotFst::Read(in, options));
    if (!slot) throw std::runtime_error("Error loading fst for a [" + path + "].");
    throw std::runtime_error("Current model is not compatible with compact slots, cannot add FST from file: " + path);
  }
  std::unique_ptr<fst::StdFst> read(fst::StdFst::Read(in, options));
  if (!read) throw std::runtime_error("Error loading fst for a [" + path + "].");
  return read;
}

}  // namespace

bool loadLanguageModelFst(const std::string& path, std::shared_ptr<fst::StdFst>& target) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("Error accessing fst [" + path + "].");
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::istringstream in(bytes);
  fst::FstHeader header;
  if (!readHeader(bytes, in, path, header)) throw std::runtime_error("Error reading fst header from [" + path + "].");
  const std::unique_ptr<fst::StdFst> loaded = readByType(in, header, path);
  // With false as the second argument only properties already known are returned and nothing is
  // computed. An FST whose arcs happen to be in order but which does not carry the bit therefore
  // gives false too.
  if (loaded->Properties(fst::kILabelSorted, false) == 0) return false;
  if (!loaded->InputSymbols() && !loaded->OutputSymbols()) {
    target.reset(loaded->Copy());
    return true;
  }
  // Symbol tables can only be removed from a mutable FST, so a const FST that carries tables ends
  // up as a vector FST in the target.
  auto copy = std::make_shared<fst::StdVectorFst>(*loaded);
  copy->SetInputSymbols(nullptr);
  copy->SetOutputSymbols(nullptr);
  target = copy;
  return true;
}

}  // namespace zarn
