// The second-pass stage of the large-vocabulary result chain: runs every
// speculative and finished result's lattice through the decoder's chain of
// lattice rescorers (made once per utterance), replaces the result's
// lattice by the rescored one, reports the rescoring's metrics and passes
// the result on. Previews pass untouched; a failing rescorer is skipped.
#pragma once

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kaldi/lat/kaldi-lattice.h"
#include "ravix/decoder/compact_lattice_lm_rescorer.h"
#include "ravix/processing/processor.h"
#include "ravix/results/large_vocab_result_payload.h"
#include "ravix_export.h"

namespace fst {
class SymbolTable;
}

namespace ravix {

class CompactLatticeLmRescorerFactory;

// A new lattice without states.
RAVIX_API boost::shared_ptr<kaldi::CompactLattice> makeEmptyLattice();
// (`name` + "_subunit" + n, value).
RAVIX_API std::pair<std::string, int> makeSubunitName(const std::string& name, int32_t subunitIndex, int value);

template <typename Payload>
class RAVIX_API CompactLatticeLmRescorerProcessor : public Processor<Payload, Payload> {
 public:
  using ContextPtr = typename Processor<Payload, Payload>::ContextPtr;

  // `symbols` is the grammar's output symbol table, needed only for
  // travelogues; an empty `dumpDirectory` writes no failure dumps.
  CompactLatticeLmRescorerProcessor(boost::shared_ptr<CompactLatticeLmRescorerFactory> rescorerFactories,
                                    ContextPtr context, int32_t subunitIndex,
                                    std::shared_ptr<const fst::SymbolTable> symbols, bool traveloguesEnabled,
                                    std::string latticeDumpDirectory);
  ~CompactLatticeLmRescorerProcessor() override;

 protected:
  void process(Payload payload) override;

 private:
  boost::shared_ptr<CompactLatticeLmRescorerFactory> mRescorerFactories;
  std::shared_ptr<const fst::SymbolTable> mSymbols;
  int32_t mSubunitIndex;
  std::vector<boost::shared_ptr<CompactLatticeLmRescorer>> mRescorers;
  bool mRescorersCreated = false;
  int mRescorersCreationTime = 0;
  bool mTraveloguesEnabled;
  std::string mLatticeDumpDirectory;
};

extern template class CompactLatticeLmRescorerProcessor<LargeVocabResultPayloadPtr>;

}  // namespace ravix
