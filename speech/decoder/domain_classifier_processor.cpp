/*
 * A pipeline stage that classifies the lattice of each payload and passes the payload on with the
 * class posteriors and the chosen class filled in. A payload that is null or has no lattice is
 * published unchanged, so later stages still receive it.
 */
#include "ravix/results/domain_classifier_processor.h"

#include <utility>

#include "ravix/util/recognition_context.h"

namespace ravix {
namespace {

// Without a context the id is empty and record names begin with the suffix.
std::string recognitionIdOf(const std::shared_ptr<RecognitionContext>& context) {
  return context ? context->getRecognitionId(true) : std::string();
}

}  // namespace

DomainClassifierProcessor::DomainClassifierProcessor(
    std::shared_ptr<RecognitionContext> context, const ClassifierConfig& config,
    boost::shared_ptr<const fst::SymbolTable> runtimeSymbolTable,
    const boost::shared_ptr<SymbolTableElementsSource>& symbolTableSource,
    const boost::shared_ptr<DnnRtSource>& dnnRtSource, std::string outputDirectory)
    : Processor(kName, std::move(context)) {
  // The context was moved into the base class, so the id is read through getContext().
  mClassifier =
      std::make_unique<DomainClassifier>(config, std::move(runtimeSymbolTable), symbolTableSource, dnnRtSource,
                                         std::move(outputDirectory), recognitionIdOf(getContext()));
}

DomainClassifierProcessor::~DomainClassifierProcessor() = default;

void DomainClassifierProcessor::process(LargeVocabResultPayloadPtr payload) {
  if (!payload || !payload->lattice) {
    publish(std::move(payload));
    return;
  }
  // The id is part of the record's file name, so it is refreshed before each classification.
  mClassifier->setRecognitionId(recognitionIdOf(getContext()));
  // Held for the call: a later stage may replace the payload's lattice.
  const boost::shared_ptr<kaldi::CompactLattice> lattice = payload->lattice;
  DomainClassifierResult result =
      mClassifier->selectClass(*lattice, payload->mSubunitIndex, speculativeSuffix(*payload));
  payload->namedStrings = std::move(result.posteriors);
  payload->namedStringsText = std::move(result.chosenClass);
  publish(std::move(payload));
}

}  // namespace ravix
