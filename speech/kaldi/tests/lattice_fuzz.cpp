// Fuzz target: compact-lattice archives read from memory, each lattice
// written back in both forms and converted to a lattice.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>

#include "kaldi/base/kaldi-error.h"
#include "kaldi/lat/kaldi-lattice.h"
#include "kaldi/lat/lattice-functions.h"

namespace {
void Quiet(const kaldi::LogEnvelope &, const std::string &) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  kaldi::SetLogHandler(Quiet);
  std::istringstream is(std::string(reinterpret_cast<const char *>(data), size));
  try {
    for (kaldi::SequentialCompactLatticeReader reader(is); !reader.Done(); reader.Next()) {
      const kaldi::CompactLattice &clat = reader.Value();
      std::ostringstream binary, text;
      kaldi::WriteCompactLattice(binary, true, clat);
      kaldi::WriteCompactLattice(text, false, clat);
      kaldi::Lattice lat;
      kaldi::ConvertLattice(clat, &lat);
    }
  } catch (const std::runtime_error &) {
  }
  return 0;
}
