// Attaches pronunciations to the words of a result's n-best list: from the
// word lexicon, else assembled from the word's subwords and the subword
// lexicon, else from the grapheme-to-phoneme provider; a final result
// reports the time taken, the share of lexicon hits and the G2P failures.
#pragma once

#include <fst/symbol-table.h>

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "ravix/fstext/prons.h"
#include "ravix/metrics/minimal_upl_metrics_processor.h"
#include "ravix/processing/processor.h"
#include "ravix/util/recognition_context.h"
#include "ravix_export.h"

namespace ravix {

struct RAVIX_API PronunciationSources {
  // Words with this id get none (the epsilon).
  int32_t skippedWordId = 0;
  boost::shared_ptr<srgs::PronProvider> g2pPronProvider;  // may be empty
  std::shared_ptr<const fst::SymbolTable> wordSymbols;
  boost::shared_ptr<const srgs::PronsDict> lexicon;  // required when processing
  // Subword id to its symbol.
  std::shared_ptr<const std::vector<std::string>> subwordSymbols;
  boost::shared_ptr<const srgs::PronsDict> subwordLexicon;              // may be empty
  std::shared_ptr<const std::unordered_set<std::string>> skippedWords;  // may be empty
};

class RAVIX_API PronunciationGenerationProcessor
    : public Processor<LargeVocabResultPayloadPtr, LargeVocabResultPayloadPtr> {
 public:
  // The metrics go to the context.
  PronunciationGenerationProcessor(std::shared_ptr<RecognitionContext> context, PronunciationSources sources);

 protected:
  void process(LargeVocabResultPayloadPtr payload) override;

 private:
  struct Counts {
    int64_t lexiconHits = 0;
    int64_t g2pUses = 0;
    int64_t g2pFailures = 0;
  };
  // False when no source could pronounce the word (processing stops).
  bool pronounce(const LargeVocabResultPayload& result, ResultToken& token, Counts& counts) const;
  bool fromSubwords(const LargeVocabResultPayload& result, int32_t wordId,
                    std::vector<srgs::Pronunciation>& prons) const;
  void reportMetrics(const LargeVocabResultPayload& result, int64_t cpuUsec, const Counts& counts) const;

  PronunciationSources sources_;
};

}  // namespace ravix
