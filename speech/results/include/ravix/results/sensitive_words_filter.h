// Drops from a result's n-best list every hypothesis the model's
// sensitive-words FST does not accept; kept hypotheses are left as they
// are. Each rejection is posted as a meta-data event and their number as a
// metric, and the list that remains as an n-best list event.
#pragma once

#include <fst/fst.h>

#include <memory>
#include <string>

#include "ravix/core/id2token_map.h"
#include "ravix/fstext/runtime_symbol_table.h"
#include "ravix/processing/processor.h"
#include "ravix/results/large_vocab_result_payload.h"
#include "ravix/results/meta_data_events.h"
#include "ravix_export.h"

namespace ravix {

// One hypothesis the filter rejected: its frames, utterance and result
// (low 32 bits each) and its n-best index.
struct RAVIX_API NBestHypothesisFilterEvent : public NBestHypothesisEvent {
  // An end frame before the start throws std::runtime_error.
  NBestHypothesisFilterEvent(int64_t start, int64_t end, uint64_t utterance, uint64_t result, int32_t nbest);
  void accept(MetaDataElementVisitor& visitor) const override { visitor.visit(*this); }
};

class RAVIX_API SensitiveWordsFilter : public Processor<LargeVocabResultPayloadPtr, LargeVocabResultPayloadPtr> {
 public:
  // The filter accepts the word sequences that may be shown; its input
  // symbols name its labels and may hold "<rho>", which matches any word
  // the state has no arc of its own for. The filter and the symbols are
  // required; the events go to `context`.
  SensitiveWordsFilter(std::shared_ptr<const fst::StdFst> sensitiveWordsFst,
                       std::shared_ptr<RuntimeSymbolTable> outputSymbolTable,
                       std::shared_ptr<RecognitionContext> context);

 protected:
  // Previews, and results without an n-best list, pass untouched.
  void process(LargeVocabResultPayloadPtr payload) override;

 private:
  bool accepts(const Hypothesis& hypothesis) const;
  void reportRejection(const LargeVocabResultPayload& result, const Hypothesis& hypothesis) const;

  std::shared_ptr<const fst::StdFst> mSensitiveWordsFst;
  std::shared_ptr<RuntimeSymbolTable> mOutputSymbolTable;
  std::shared_ptr<RecognitionContext> mRecognitionContext;
  std::shared_ptr<const ID2TokenMap> mTokens;
};

}  // namespace ravix
