// The result-chain stage that classifies a result's domain from its
// lattice. This build has the stage's interface only: a chain configured
// with it refuses every result it would classify.
#pragma once

#include <boost/shared_ptr.hpp>
#include <memory>
#include <string>

#include "ravix/decoder/lm_rescorer_factory.h"
#include "ravix/processing/processor.h"
#include "ravix/results/large_vocab_result_payload.h"
#include "ravix_export.h"

namespace fst {
class SymbolTable;
}

namespace ravix {

class DnnRtSource;
class DomainClassifierConfig;

class RAVIX_API DomainClassifierProcessor
    : public Processor<LargeVocabResultPayloadPtr, LargeVocabResultPayloadPtr> {
 public:
  static constexpr const char* kName = "DomainClassifierProcessor";

  DomainClassifierProcessor(std::shared_ptr<RecognitionContext> context,
                            boost::shared_ptr<const DomainClassifierConfig> config,
                            boost::shared_ptr<const fst::SymbolTable> wordSymbols,
                            boost::shared_ptr<DnnRtSource> networkSource,
                            boost::shared_ptr<KaldiVectorDataCache> vectors, std::string classifierOutputDirectory);
  ~DomainClassifierProcessor() override;

 protected:
  // std::logic_error: the classification is not part of this build.
  void process(LargeVocabResultPayloadPtr payload) override;

 private:
  boost::shared_ptr<const DomainClassifierConfig> mConfig;
  boost::shared_ptr<const fst::SymbolTable> mWordSymbols;
  boost::shared_ptr<DnnRtSource> mNetworkSource;
  boost::shared_ptr<KaldiVectorDataCache> mVectors;
  std::string mClassifierOutputDirectory;
};

}  // namespace ravix
