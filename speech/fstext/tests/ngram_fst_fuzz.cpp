// N-gram model files of any bytes: refused with an error or read, walked arc
// by arc and written back, never reading outside the mapping.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <sstream>
#include <string>

#include "ravix/fstext/ngram_fst.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Set once per process; the process id keeps runs side by side from writing over one another's
  // file.
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr ? dir : "/tmp") + "/ngram_fuzz." + std::to_string(getpid());
  }();
  if (FILE* out = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, out);
    std::fclose(out);
  } else {
    // An input that can't be written to disk is skipped, not counted as a failure.
    return 0;
  }
  try {
    std::unique_ptr<fst::RavixNgramFst> graph(fst::RavixNgramFst::Read(path));
    float sum = 0;
    for (fst::StateIterator<fst::RavixNgramFst> s(*graph); !s.Done(); s.Next()) {
      sum += graph->Final(s.Value()).Value();
      graph->NumInputEpsilons(s.Value());
      for (fst::ArcIterator<fst::RavixNgramFst> a(*graph, s.Value()); !a.Done(); a.Next()) sum += a.Value().ilabel;
      // The same arcs again through the base class, whose iterator the FST sets up in its virtual
      // InitArcIterator.
      for (fst::ArcIterator<fst::StdFst> a(*graph, s.Value()); !a.Done(); a.Next()) sum += a.Value().weight.Value();
    }
    fst::RavixNgramFstMatcher matcher(*graph, fst::MATCH_INPUT);
    for (fst::StateIterator<fst::RavixNgramFst> s(*graph); !s.Done(); s.Next()) {
      matcher.SetState(s.Value());
      // Starts at -1, OpenFst's kNoLabel, and takes in 0, the epsilon label.
      for (int label = -1; label < 8; ++label) {
        if (matcher.Find(label)) sum += matcher.Value().nextstate;
      }
    }
    std::ostringstream copy;
    graph->Write(copy, fst::FstWriteOptions());
    static_cast<void>(sum);
  } catch (const std::exception&) {
  }
  // Reached after a refusal too, since the catch above swallows the exception; the next input then
  // writes the same path afresh.
  std::remove(path.c_str());
  return 0;
}
