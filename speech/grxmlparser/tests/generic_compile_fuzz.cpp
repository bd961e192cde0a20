// The generic compile over bytes of any kind: the input is split at its
// first two NUL bytes into a grammar, a DFM and an external FST (named
// "ext.fst", which the grammar may refer to). Failures are exceptions;
// nothing else may happen.
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "srgs/generic_compile.h"

namespace {

std::vector<std::string> split(const uint8_t* data, size_t size) {
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0 && parts.size() < 3) {
      parts.emplace_back();
      continue;
    }
    parts.back().push_back(static_cast<char>(data[i]));
  }
  parts.resize(3);
  return parts;
}

SMC_Buffer bufferOf(std::string& text) { return {text.size(), reinterpret_cast<uint8_t*>(&text[0])}; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> parts = split(data, size);
  SMC_Grxml grammar{};
  grammar.grxml = bufferOf(parts[0]);
  grammar.fstName = "fuzz.fst";
  SMC_Dfm dfm{bufferOf(parts[1]), "fuzz.dfm"};
  SMC_ExternalFst external{"ext.fst", bufferOf(parts[2])};
  for (bool transducer : {false, true}) {
    srgs::Generic_SM_Compilation_Parameters p;
    p.grxmls = &grammar;
    p.grxmlsCount = 1;
    p.dfms = parts[1].empty() ? nullptr : &dfm;
    p.dfmsCount = parts[1].empty() ? 0 : 1;
    p.externalFsts = parts[2].empty() ? nullptr : &external;
    p.externalFstsCount = parts[2].empty() ? 0 : 1;
    p.transducer = transducer;
    std::vector<uint8_t> model;
    std::vector<srgs::CompileMetric> metrics;
    try {
      srgs::compileGenericSupplementalModel(p, model, metrics);
    } catch (const std::exception&) {
    }
  }
  return 0;
}
