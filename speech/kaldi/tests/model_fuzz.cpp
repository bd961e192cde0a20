// Fuzz target: model files read from memory, the first byte picking the
// reader (transition model, acoustic GMMs, PLDA) and the header deciding
// binary or text. A read either succeeds or throws a Kaldi error.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>

#include "kaldi/base/io-funcs.h"
#include "kaldi/base/kaldi-error.h"
#include "kaldi/gmm/am-diag-gmm.h"
#include "kaldi/hmm/transition-model.h"
#include "kaldi/ivector/plda.h"

namespace {

void Quiet(const kaldi::LogEnvelope &, const std::string &) {}

template <class Model>
void ReadAndWriteBack(std::istream &is, bool binary) {
  Model model;
  model.Read(is, binary);
  std::ostringstream os;
  model.Write(os, binary);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  kaldi::SetLogHandler(Quiet);
  std::istringstream is(std::string(reinterpret_cast<const char *>(data) + 1, size - 1));
  try {
    bool binary = false;
    if (!kaldi::InitKaldiInputStream(is, &binary)) return 0;
    switch (data[0] % 3) {
      case 0: ReadAndWriteBack<kaldi::TransitionModel>(is, binary); break;
      case 1: ReadAndWriteBack<kaldi::AmDiagGmm>(is, binary); break;
      default: ReadAndWriteBack<kaldi::Plda>(is, binary); break;
    }
  } catch (const std::runtime_error &) {
  }
  return 0;
}
