// Fuzz target: wspecifier and rspecifier classification.
#include <cstddef>
#include <cstdint>
#include <string>

#include "kaldi/util/kaldi-table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string spec(reinterpret_cast<const char *>(data), size);
  std::string archive, script, rx;
  kaldi::WspecifierOptions wopts;
  kaldi::RspecifierOptions ropts;
  const kaldi::WspecifierType w = kaldi::ClassifyWspecifier(spec, &archive, &script, &wopts);
  // An archive wspecifier needs a colon between its options and the file name; the trap turns a
  // breach into a crash the fuzzer reports.
  if (w == kaldi::kArchiveWspecifier && spec.find(':') == std::string::npos) __builtin_trap();
  const kaldi::RspecifierType r = kaldi::ClassifyRspecifier(spec, &rx, &ropts);
  // The name is what remains after the prefix, so it must be shorter: "ark:x" leaves one character
  // of five.
  if (r != kaldi::kNoRspecifier && rx.size() >= spec.size()) __builtin_trap();
  return 0;
}
