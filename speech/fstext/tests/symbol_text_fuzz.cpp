// Symbol text tables and core-vocabulary lists of any bytes: read, or
// refused with an error naming the line.
#include <cstdint>
#include <exception>
#include <sstream>
#include <string>

#include <fst/symbol-table.h>

#include "ravix/fstext/symbol_sources.h"

// Runs the same bytes through three readers, each call on a new stream because reading uses the
// stream up. A std::exception counts as a proper refusal; a crash or any other exception type ends
// the run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  // Stays empty when the reader throws, so the filtered read below runs with or without a usable
  // vocabulary.
  ravix::CoreVocabulary vocabulary;
  try {
    std::istringstream in(bytes);
    vocabulary = ravix::readCoreVocabulary(in, "fuzz");
  } catch (const std::exception&) {
  }
  for (const bool allowNegative : {false, true}) {
    try {
      std::istringstream in(bytes);
      ravix::readTextSymbolTable(in, "fuzz", {}, allowNegative);
    } catch (const std::exception&) {
    }
  }
  try {
    std::istringstream in(bytes);
    ravix::readTextSymbolTable(in, "fuzz", vocabulary, false);
  } catch (const std::exception&) {
  }
  try {
    std::istringstream in(bytes);
    ravix::readVocabularySymbols(in, "fuzz");
  } catch (const std::exception&) {
  }
  return 0;
}
