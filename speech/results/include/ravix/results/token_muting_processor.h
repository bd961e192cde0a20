// Removes the model's muted words (fillers, noise marks) from a result:
// their lattice arcs become epsilon arcs and their tokens leave the one
// n-best hypothesis, whose list is then reported.
#pragma once

#include <memory>
#include <string>
#include <unordered_set>

#include "ravix/core/id2token_map.h"
#include "ravix/fstext/runtime_symbol_table.h"
#include "ravix/processing/processor.h"
#include "ravix/results/large_vocab_result_payload.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API TokenMutingProcessor : public Processor<LargeVocabResultPayloadPtr, LargeVocabResultPayloadPtr> {
 public:
  static constexpr const char* kName = "token_muter";

  // With `mutePreviewsOnly`, speculative and finished results pass as they are.
  TokenMutingProcessor(std::shared_ptr<RecognitionContext> context,
                       std::shared_ptr<const std::unordered_set<std::string>> mutedWords,
                       std::shared_ptr<const RuntimeSymbolTable> vocabulary, bool mutePreviewsOnly);

 protected:
  void process(LargeVocabResultPayloadPtr payload) override;

 private:
  bool muted(int64_t wordId) const;

  std::shared_ptr<const std::unordered_set<std::string>> mMutedWords;
  std::shared_ptr<const RuntimeSymbolTable> mVocabulary;
  bool mMutePreviewsOnly;
  std::shared_ptr<const ID2TokenMap> tokens_;
};

}  // namespace ravix
