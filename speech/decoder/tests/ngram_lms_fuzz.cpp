// N-gram LM files of any bytes walked by the LMs: the first byte picks the
// kind (even: n-gram FST, odd: hash-quantised table), the rest is the file.
// A file is refused or read; every transition and final cost either answers
// or is refused with an error, never reading outside the model.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "ravix/decoder/ngram_lms.h"

namespace {

constexpr int32_t kStates = 12;
constexpr int32_t kLowestLabel = -2;
constexpr int32_t kHighestLabel = 40;

void walk(ravix::TrivialTransitionDescriber& lm) {
  float sum = 0;
  for (int32_t s = -1; s < kStates; ++s) {
    for (int32_t label = kLowestLabel; label <= kHighestLabel; ++label) {
      try {
        const ravix::LmTransition t = ravix::transitionFrom(lm, s, label);
        sum += t.cost + static_cast<float>(t.nextState);
      } catch (const std::exception&) {
      }
    }
    try {
      sum += lm.finalCost(s);
    } catch (const std::exception&) {
    }
  }
  static_cast<void>(sum);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr ? dir : "/tmp") + "/ngram_lms_fuzz." + std::to_string(getpid());
  }();
  if (FILE* out = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data + 1, 1, size - 1, out);
    std::fclose(out);
  } else {
    return 0;
  }
  try {
    if (data[0] % 2 == 0) {
      std::shared_ptr<const fst::RavixNgramFst> fst(fst::RavixNgramFst::Read(path));
      if (fst) {
        ravix::RavixNgramLm lm("fuzz", fst);
        walk(lm);
      }
    } else {
      ravix::RavixHashQuantLm lm("fuzz", ravix::HashNgramQuantLmReader(path)().first);
      walk(lm);
    }
  } catch (const std::exception&) {
  }
  std::remove(path.c_str());
  return 0;
}
