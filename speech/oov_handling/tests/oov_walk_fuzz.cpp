// OOV pronunciations read back from FST files of any bytes: the file is
// checked by the engine's FST reader first; the walk logs what it cannot
// read and never throws.
#include <cstdint>
#include <exception>
#include <sstream>
#include <string>

#include <fst/symbol-table.h>

#include "ravix/fstext/fst_loading.h"
#include "ravix/oov_handling/token_to_fst.h"

namespace {

struct Tables {
  Tables() {
    output.AddSymbol("<eps>", 0);
    output.AddSymbol("<oov>", 1);
    output.AddSymbol("</oov>", 2);
    for (int c = 'a'; c <= 'z'; ++c) output.AddSymbol(std::string(1, static_cast<char>(c)));
    phones.AddSymbol("<eps>", 0);
    input.AddSymbol("<eps>", 0);
    for (const char* phone : {"k", "ae", "t", "s"}) {
      phones.AddSymbol(phone);
      input.AddSymbol(std::string(phone) + "[monophone]");
    }
  }
  fst::SymbolTable output, input, phones;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Tables tables;
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  try {
    const auto graph = ravix::readFst(in, "fuzz");
    ravix::PronunciationMap map;
    ravix::readOovPronunciations(*graph, "fuzz", tables.phones, tables.input, tables.output, srgs::OovOptions(), map);
  } catch (const std::exception&) {
  }
  return 0;
}
