/*
 * A domain classifier stage that can be set up but handles no payload: the constructor takes over
 * its inputs and process() throws.
 */
#include <stdexcept>

#include "ravix/results/domain_classifier_processor.h"

namespace ravix {

// Stores the arguments without checking them, so a pipeline that names this stage fails at its
// first payload and not in this constructor's body.
DomainClassifierProcessor::DomainClassifierProcessor(std::shared_ptr<RecognitionContext> context,
                                                     boost::shared_ptr<const DomainClassifierConfig> config,
                                                     boost::shared_ptr<const fst::SymbolTable> wordSymbols,
                                                     boost::shared_ptr<DnnRtSource> networkSource,
                                                     boost::shared_ptr<KaldiVectorDataCache> vectors,
                                                     std::string classifierOutputDirectory)
    : Processor(kName, std::move(context)),
      mConfig(std::move(config)),
      mWordSymbols(std::move(wordSymbols)),
      mNetworkSource(std::move(networkSource)),
      mVectors(std::move(vectors)),
      mClassifierOutputDirectory(std::move(classifierOutputDirectory)) {}

DomainClassifierProcessor::~DomainClassifierProcessor() = default;

// Throws before anything is published, so the payload does not reach a later stage from here.
void DomainClassifierProcessor::process(LargeVocabResultPayloadPtr) {
  throw std::logic_error("The configured domain classifier (DomainClassifierProcessor) is not part of this build");
}

}  // namespace ravix
