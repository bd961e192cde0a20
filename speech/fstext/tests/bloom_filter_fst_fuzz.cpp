// Bloom-filter FST files of any bytes: refused with an error or read, the
// filters asked about every arc's class and every state matched.
#include <cstdint>
#include <exception>
#include <memory>
#include <sstream>
#include <string>

#include "ravix/fstext/bloom_filter_fst.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  try {
    std::unique_ptr<fst::BloomFilterMatcherFst> bloom(fst::BloomFilterMatcherFst::Read(in, fst::FstReadOptions("fuzz")));
    const fst::BloomFilterData* filters = bloom->GetAddOn()->First();
    // A file can be read and still carry no filters; the run then ends here, before a matcher is
    // built.
    if (!filters) return 0;
    std::unique_ptr<fst::BloomFilterMatcher> matcher(bloom->InitMatcher(fst::MATCH_INPUT));
    auto words = std::make_shared<fst::SymbolTable>();
    words->AddSymbol("<eps>");
    // "w" becomes label 1, the one the search loop asks for, and both label tables start at 2,
    // just past it.
    words->AddSymbol("w");
    matcher->SetLabelTables(words, std::make_shared<fst::AppendableLabelTable>(words, 2),
                            std::make_shared<fst::AppendableLabelTable>(nullptr, 2));
    for (int s = 0; s < bloom->NumStates(); ++s) {
      matcher->SetState(s);
      // A runtime_error while matching gives up this state alone and the loop goes on; one thrown
      // by Read or SetState reaches the outer catch and ends the run.
      try {
        for (bool found = matcher->Find(1); found && !matcher->Done(); matcher->Next()) matcher->Value();
      } catch (const std::runtime_error&) {
      }
    }
  } catch (const std::exception&) {
  }
  return 0;
}
