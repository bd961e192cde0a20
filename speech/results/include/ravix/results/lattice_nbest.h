// The n-best list from the lattice's best distinct word sequences, each
// mapped onto the confusion network by an alignment of its words with the
// bins, so that every word carries its bin token's posterior, times and
// arc; words the network lacks may be inserted at a fixed small posterior.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <memory>

#include "ravix/core/id2token_map.h"
#include "ravix/processing/processor.h"
#include "ravix/results/large_vocab_result_payload.h"
#include "ravix/results/lattice_to_confusion_network.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API Lattice2NBest : public Processor<LargeVocabResultPayloadPtr, LargeVocabResultPayloadPtr> {
 public:
  static constexpr const char* kName = "Lattice2NBestWordIDVectors";
  static constexpr double kMissingWordPosterior = 1e-6;
  static const double kMissingWordCost;  // -ln(kMissingWordPosterior)

  Lattice2NBest(int32_t maxCount, std::shared_ptr<RecognitionContext> context, std::shared_ptr<ID2TokenMap> tokenMap,
                bool allowInsertions, boost::shared_ptr<const TransitionPhoneMap> transitionPhoneMap,
                boost::shared_ptr<const fst::SymbolTable> phoneTable, bool generatePhonemes);

 protected:
  void process(LargeVocabResultPayloadPtr payload) override;

 private:
  int32_t maxCount_;
  std::shared_ptr<ID2TokenMap> tokenMap_;
  bool allowInsertions_;
  boost::shared_ptr<const TransitionPhoneMap> transitionPhoneMap_;
  boost::shared_ptr<const fst::SymbolTable> phoneTable_;
  bool generatePhonemes_;
};

}  // namespace ravix
