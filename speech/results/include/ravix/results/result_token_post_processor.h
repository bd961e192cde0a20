// Rewrites the words of every n-best hypothesis through the model's text
// tokenizer: each output span of the tokenized hypothesis text becomes a
// token with the time span, scores and phonemes of the input words it
// covers, its boundaries marked exact or not, time shared within groups of
// outputs made from the same words. Hypotheses rewritten to nothing leave
// the list.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ravix/core/id2token_map.h"
#include "ravix/fstext/runtime_symbol_table.h"
#include "ravix/processing/processor.h"
#include "ravix/results/large_vocab_result_payload.h"
#include "ravix/tokenizer/tokenizer.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API ResultTokenPostProcessor
    : public Processor<LargeVocabResultPayloadPtr, LargeVocabResultPayloadPtr> {
 public:
  static constexpr const char* kName = "ResultTokenPostProcessor";

  // The output texts become symbols of `outputSymbolTable`. Null arguments
  // are refused (runtime error naming the source line).
  ResultTokenPostProcessor(std::shared_ptr<RuntimeSymbolTable> outputSymbolTable,
                           boost::shared_ptr<zarn::Tokenizer> tokenizer, std::shared_ptr<RecognitionContext> context);

 protected:
  void process(LargeVocabResultPayloadPtr payload) override;

 private:
  enum class Outcome { kUnchanged, kModified, kRemoved };
  Outcome rewrite(Hypothesis& hypothesis, uint64_t& inexact) const;

  std::shared_ptr<RuntimeSymbolTable> mOutputSymbolTable;
  boost::shared_ptr<zarn::Tokenizer> mTokenizer;
  std::shared_ptr<const ID2TokenMap> tokens_;
};

}  // namespace ravix
