// The n-best list of a finished result as a stage left it, posted as a
// meta-data element after every stage that changes the list, so that
// diagnostics can show how the list evolved.
#pragma once

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ravix/core/id2token_map.h"
#include "ravix/results/large_vocab_result_payload.h"
#include "ravix/results/meta_data_events.h"
#include "ravix_export.h"

namespace ravix {

class RecognitionContext;

// A word of a hypothesis; words read from a lattice carry the costs since
// the word before.
struct RAVIX_API NbestListWord {
  std::string text;
  boost::optional<float> graphCost;
  boost::optional<float> acousticCost;
};

class RAVIX_API NbestListEvent : public UttLevelMetaDataEvent {
 public:
  using Words = std::vector<NbestListWord>;
  NbestListEvent(uint64_t utterance, uint64_t result, int32_t subunit, std::string name)
      : UttLevelMetaDataEvent(0, 0, utterance, result), subunit_(subunit), name_(std::move(name)) {}
  void accept(MetaDataElementVisitor& visitor) const override { visitor.visit(*this); }
  int32_t subunitIndex() const override { return subunit_; }
  // The stage that posted the list.
  const std::string& name() const { return name_; }
  const std::vector<Words>& hypotheses() const { return hypotheses_; }
  // While the event is built, before it is posted.
  std::vector<Words>& mutableHypotheses() { return hypotheses_; }

 private:
  int32_t subunit_;
  std::string name_;
  std::vector<Words> hypotheses_;
};

// Posts the payload's n-best list, or the `nbestCount` best distinct word
// sequences of its lattice when it has no list, to the context's meta-data
// stream; only for finished results. Missing arguments are logged at ERROR
// ("Invalid input of emitNbestListEvent() function.") and post nothing.
RAVIX_API void emitNbestListEvent(const std::shared_ptr<RecognitionContext>& context,
                                  const boost::shared_ptr<LargeVocabResultPayload>& payload,
                                  const std::shared_ptr<const ID2TokenMap>& tokens, const std::string& stageName,
                                  int32_t nbestCount);

}  // namespace ravix
