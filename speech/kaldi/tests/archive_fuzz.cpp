// Fuzz target: archives read from memory by the sequential readers of
// float matrices, vectors and scalars (the first byte picks one), both
// strict and permissive.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>

#include "kaldi/base/kaldi-error.h"
#include "kaldi/util/table-types.h"

namespace {

void Quiet(const kaldi::LogEnvelope &, const std::string &) {}

template <class Reader>
void ReadAll(const std::string &archive) {
  std::istringstream is(archive);
  try {
    for (Reader reader(is); !reader.Done(); reader.Next()) {
      if (reader.Key().empty()) __builtin_trap();
    }
  } catch (const std::runtime_error &) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  kaldi::SetLogHandler(Quiet);
  if (size == 0) return 0;
  const std::string archive(reinterpret_cast<const char *>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: ReadAll<kaldi::SequentialFloatMatrixReader>(archive); break;
    case 1: ReadAll<kaldi::SequentialFloatVectorReader>(archive); break;
    default: ReadAll<kaldi::SequentialFloatReader>(archive); break;
  }
  return 0;
}
