// The result-chain stage that rewrites a result's lattice by the
// transformers configured for the result's class (the class the domain
// classifier chose, else the configured default), and reports the time it
// took per result.
#pragma once

#include <boost/shared_ptr.hpp>
#include <memory>
#include <string>
#include <vector>

#include "ravix/processing/processor.h"
#include "ravix/results/large_vocab_result_payload.h"
#include "ravix_export.h"

namespace fst {
class SymbolTable;
}

namespace ravix {

class LatticeTransformerConfig;
class LatticeTransformerBase;
class LatticeTransformerFactory;
class UniversalFstSource;
namespace inference {
struct Network;
}

class RAVIX_API LatticeTransformerProcessor
    : public Processor<LargeVocabResultPayloadPtr, LargeVocabResultPayloadPtr> {
 public:
  static constexpr const char* kName = "LatticeTransformerProcessor";

  LatticeTransformerProcessor(boost::shared_ptr<const LatticeTransformerConfig> config,
                              std::shared_ptr<RecognitionContext> context,
                              boost::shared_ptr<const fst::SymbolTable> wordSymbols, std::string latticeDumpDirectory);
  // With the FSTs augmenters look G2G FSTs up in and the attender's network
  // and vocabulary; each may be empty.
  LatticeTransformerProcessor(boost::shared_ptr<const LatticeTransformerConfig> config,
                              std::shared_ptr<RecognitionContext> context,
                              boost::shared_ptr<const fst::SymbolTable> wordSymbols, std::string latticeDumpDirectory,
                              boost::shared_ptr<const UniversalFstSource> fstSource,
                              boost::shared_ptr<const inference::Network> attentionNetwork,
                              std::shared_ptr<const fst::SymbolTable> attenderSymbolTable);
  ~LatticeTransformerProcessor() override;

  // The class whose transformers are built, and those transformers.
  const std::string& currentClass() const { return mCurrentClass; }
  const std::vector<boost::shared_ptr<LatticeTransformerBase>>& transformers() const { return mTransformers; }

 protected:
  void process(LargeVocabResultPayloadPtr payload) override;

 private:
  const std::vector<boost::shared_ptr<LatticeTransformerBase>>& transformersOf(const LargeVocabResultPayload& payload);
  void buildTransformers(const std::string& className);
  void transform(LargeVocabResultPayload& payload,
                 const std::vector<boost::shared_ptr<LatticeTransformerBase>>& transformers) const;
  void reportTime(const LargeVocabResultPayload& payload, int64_t elapsedMsec) const;
  void dump(const LargeVocabResultPayload& payload) const;

  boost::shared_ptr<const LatticeTransformerConfig> mConfig;
  std::string mLatticeDumpDirectory;
  boost::shared_ptr<LatticeTransformerFactory> mFactory;
  std::string mCurrentClass;
  std::vector<boost::shared_ptr<LatticeTransformerBase>> mTransformers;
};

}  // namespace ravix
