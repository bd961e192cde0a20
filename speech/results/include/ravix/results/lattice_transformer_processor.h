// The result-chain stage that rewrites a result's lattice by the
// configured transformers. This build has the stage's interface only: a
// chain configured with it refuses every result it would transform.
#pragma once

#include <boost/shared_ptr.hpp>
#include <memory>
#include <string>

#include "ravix/processing/processor.h"
#include "ravix/results/large_vocab_result_payload.h"
#include "ravix_export.h"

namespace fst {
class SymbolTable;
}

namespace ravix {

class LatticeTransformerConfig;

class RAVIX_API LatticeTransformerProcessor
    : public Processor<LargeVocabResultPayloadPtr, LargeVocabResultPayloadPtr> {
 public:
  static constexpr const char* kName = "LatticeTransformerProcessor";

  LatticeTransformerProcessor(boost::shared_ptr<const LatticeTransformerConfig> config,
                              std::shared_ptr<RecognitionContext> context,
                              boost::shared_ptr<const fst::SymbolTable> wordSymbols, std::string latticeDumpDirectory);
  ~LatticeTransformerProcessor() override;

 protected:
  // std::logic_error: the transformers are not part of this build.
  void process(LargeVocabResultPayloadPtr payload) override;

 private:
  boost::shared_ptr<const LatticeTransformerConfig> mConfig;
  boost::shared_ptr<const fst::SymbolTable> mWordSymbols;
  std::string mLatticeDumpDirectory;
};

}  // namespace ravix
