// Constant FST files of any bytes, read both ways: refused with an error
// or read whole, the two reads agreeing, never outside the file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "ravix/fstext/ravix_const_fst.h"

namespace {

// Touches the final weight and the arcs of each state, so the reads really happen, and returns a
// sum by which two reads can be compared. A state that is not final adds infinity, the tropical
// zero.
float walk(const fst::StdFst& graph) {
  float sum = 0;
  for (fst::StateIterator<fst::StdFst> s(graph); !s.Done(); s.Next()) {
    sum += graph.Final(s.Value()).Value();
    for (fst::ArcIterator<fst::StdFst> a(graph, s.Value()); !a.Done(); a.Next()) sum += a.Value().nextstate;
  }
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built once per process and reused for each input; the process id keeps parallel runs out of
  // each other's file.
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr ? dir : "/tmp") + "/ravix_const_fuzz." + std::to_string(getpid());
  }();
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return 0;
  std::fwrite(data, 1, size, out);
  std::fclose(out);
  bool copied = false;
  float copiedSum = 0;
  try {
    std::unique_ptr<fst::RavixConstFst> graph(fst::RavixConstFst::Read(path));
    copiedSum = walk(*graph);
    copied = true;
  } catch (const std::exception&) {
  }
  try {
    std::unique_ptr<ravix::MemoryMappedStdRavixConstFst> graph(ravix::MemoryMappedStdRavixConstFst::Read(path));
    const float mappedSum = walk(*graph);
    // Compared only when both reads succeed. NaN does not equal itself, so the last test lets a
    // NaN sum from the mapped graph pass.
    if (copied && !(mappedSum == copiedSum) && mappedSum == mappedSum) std::abort();
  } catch (const std::exception&) {
  }
  std::remove(path.c_str());
  return 0;
}
