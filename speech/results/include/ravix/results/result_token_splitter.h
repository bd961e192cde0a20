// Splits the tokens of every n-best hypothesis whose text holds a delimiter
// into one token per piece (a compound entry new_york becomes new and
// york). The pieces share the token's time span by their share of its
// characters, keep its scores, and are added to the vocabulary so later
// stages can look them up; a token made only of delimiters is removed.
#pragma once

#include <memory>
#include <string>

#include "ravix/fstext/runtime_symbol_table.h"
#include "ravix/processing/processor.h"
#include "ravix/results/large_vocab_result_payload.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API ResultTokenSplitter : public Processor<LargeVocabResultPayloadPtr, LargeVocabResultPayloadPtr> {
 public:
  // An empty delimiter fails the construction.
  ResultTokenSplitter(std::shared_ptr<RuntimeSymbolTable> vocabulary, std::string delimiter);

 protected:
  // A result without an n-best list passes unchanged, with its counts of
  // nothing split.
  void process(LargeVocabResultPayloadPtr payload) override;

 private:
  struct Counts {
    int32_t split = 0;
    int32_t removed = 0;
  };
  void splitHypothesis(Hypothesis& hypothesis, Counts& counts) const;
  void reportMetrics(const LargeVocabResultPayload& result, const Counts& counts) const;

  std::shared_ptr<RuntimeSymbolTable> mVocabulary;
  std::string mDelimiter;
};

// The number of characters of UTF-8 text: its bytes that do not continue
// a character.
RAVIX_API size_t utf8CharacterCount(const std::string& text);

}  // namespace ravix
