// Interpolated grammar files of any bytes, read in both forms: refused
// with an error or read, mixed and walked whole.
#include <cstdint>
#include <exception>
#include <sstream>
#include <string>

#include "ravix/fstext/interpolated_fst.h"

namespace {

void readAndWalk(const std::string& type, const std::string& bytes) {
  std::istringstream in(bytes);
  try {
    const auto interpolated = ravix::InterpolatedFst::read(type, in, "fuzz");
    std::set<int64_t> labels;
    interpolated->collectNegativeOutputLabels(&labels);
    const auto mixed = interpolated->interpolate({0.25f, 0.75f});
    for (fst::StateIterator<fst::StdFst> s(*mixed); !s.Done(); s.Next()) {
      mixed->Final(s.Value());
      for (fst::ArcIterator<fst::StdFst> a(*mixed, s.Value()); !a.Done(); a.Next()) {
      }
    }
  } catch (const std::exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  readAndWalk("ravix-interpolated-g-fst", bytes);
  readAndWalk("ravix-dense-interpolated-g-fst", bytes);
  return 0;
}
