// The entry of a recognition's second stage: each first-stage result
// becomes a large-vocabulary result payload whose lattice speaks this
// stage's word ids, with the result's metrics and its endpoint and
// embedding events reported.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ravix/fstext/runtime_symbol_table.h"
#include "ravix/processing/processor.h"
#include "ravix/results/large_vocab_result_payload.h"
#include "ravix/utterance_detection/stage1_result_sender.h"
#include "ravix_export.h"

namespace ravix {

// The first stage's lattice from its OpenFST binary bytes; throws
// std::runtime_error "Failed to read lattice from Stage1Result" when they
// are not one.
RAVIX_API std::unique_ptr<kaldi::CompactLattice> readStage1Lattice(const std::vector<uint8_t>& bytes);

// Relabels the lattice's words (both labels) to their ids in `words`,
// adding the words it lacks. The lattice must carry its output symbols.
RAVIX_API void reconcileLatticeWords(kaldi::CompactLattice& lattice, fst::SymbolTable& words);

class RAVIX_API Stage1ResultAcceptor
    : public Processor<std::shared_ptr<const datatypes::Stage1Result>, LargeVocabResultPayloadPtr> {
 public:
  static constexpr const char* kName = "Stage1Acceptor";

  Stage1ResultAcceptor(std::shared_ptr<RecognitionContext> context, std::shared_ptr<RuntimeSymbolTable> words);

 protected:
  void process(std::shared_ptr<const datatypes::Stage1Result> result) override;

 private:
  void reportEndpoint(const datatypes::Stage1Result& result, const LargeVocabResultPayload& payload) const;

  std::shared_ptr<RuntimeSymbolTable> mWordSymbolTable;
  uint64_t mPreviewCount = 0;
};

}  // namespace ravix
