// Any bytes either read as a first-stage lattice, whose words then
// reconcile with a vocabulary, or fail with the acceptor's errors.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "ravix/results/stage1_result_acceptor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    const auto lattice = ravix::readStage1Lattice(std::vector<uint8_t>(data, data + size));
    fst::SymbolTable words("fuzz");
    words.AddSymbol("<eps>", 0);
    ravix::reconcileLatticeWords(*lattice, words);
  } catch (const std::runtime_error& e) {
    const std::string what = e.what();
    if (what.find("Failed to read lattice from Stage1Result") == std::string::npos &&
        what.find("latticeSymbolTable") == std::string::npos) {
      std::abort();
    }
  }
  return 0;
}
