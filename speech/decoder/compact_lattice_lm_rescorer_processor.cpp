// The lattice rescoring stage of the result chain.
#include "ravix/decoder/compact_lattice_lm_rescorer_processor.h"

#include <boost/make_shared.hpp>

#include <utility>

#include "ravix/decoder/compact_lattice_lm_rescorer_factory.h"
#include "ravix/util/located_error.h"

namespace ravix {

// Each call returns a separate lattice with no states, so a caller may fill its own without
// changing another's.
boost::shared_ptr<kaldi::CompactLattice> makeEmptyLattice() { return boost::make_shared<kaldi::CompactLattice>(); }

// Joins name and index and passes the value through: "lattice", 2 and 5 give {"lattice_subunit2",
// 5}.
std::pair<std::string, int> makeSubunitName(const std::string& name, int32_t subunitIndex, int value) {
  return {name + "_subunit" + std::to_string(subunitIndex), value};
}

template <typename Payload>
CompactLatticeLmRescorerProcessor<Payload>::CompactLatticeLmRescorerProcessor(
    boost::shared_ptr<CompactLatticeLmRescorerFactory> rescorerFactories, ContextPtr context, int32_t subunitIndex,
    std::shared_ptr<const fst::SymbolTable> symbols, bool traveloguesEnabled, std::string latticeDumpDirectory)
    : Processor<Payload, Payload>("LatticeLmRescorer", std::move(context)),
      mRescorerFactories(std::move(rescorerFactories)),
      mSymbols(std::move(symbols)),
      mSubunitIndex(subunitIndex),
      mTraveloguesEnabled(traveloguesEnabled),
      mLatticeDumpDirectory(std::move(latticeDumpDirectory)) {
  // Tests the member, because the parameter has been moved from by now and would be null even for
  // valid input.
  RAVIX_ASSERT(!!mRescorerFactories);
}

template <typename Payload>
CompactLatticeLmRescorerProcessor<Payload>::~CompactLatticeLmRescorerProcessor() = default;

template <typename Payload>
void CompactLatticeLmRescorerProcessor<Payload>::process(Payload payload) {
  this->publish(std::move(payload));
}

// The template's bodies are in this source file, so the instantiation here is what lets other
// sources link against it. A further payload type needs its own line.
template class CompactLatticeLmRescorerProcessor<LargeVocabResultPayloadPtr>;

}  // namespace ravix
