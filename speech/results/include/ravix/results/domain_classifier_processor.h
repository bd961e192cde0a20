// The result-chain stage that classifies a result's domain from its
// lattice and leaves the posteriors and the chosen class in the payload's
// named values, for the lattice transformers and the rescoring model
// selectors after it.
#pragma once

#include <boost/shared_ptr.hpp>
#include <memory>
#include <string>

#include "ravix/config/rescorer_config.h"
#include "ravix/processing/processor.h"
#include "ravix/results/domain_classifier.h"
#include "ravix/results/large_vocab_result_payload.h"
#include "ravix_export.h"

namespace fst {
class SymbolTable;
}

namespace ravix {

class DnnRtSource;
class SymbolTableElementsSource;

class RAVIX_API DomainClassifierProcessor : public Processor<LargeVocabResultPayloadPtr, LargeVocabResultPayloadPtr> {
 public:
  static constexpr const char* kName = "DomainClassifierProcessor";

  // The classifier is built here (its construction errors propagate), named
  // by the context's recognition id (empty without a context).
  DomainClassifierProcessor(std::shared_ptr<RecognitionContext> context, const ClassifierConfig& config,
                            boost::shared_ptr<const fst::SymbolTable> runtimeSymbolTable,
                            const boost::shared_ptr<SymbolTableElementsSource>& symbolTableSource,
                            const boost::shared_ptr<DnnRtSource>& dnnRtSource, std::string outputDirectory);
  ~DomainClassifierProcessor() override;

 protected:
  // A payload without a lattice passes unclassified; one whose
  // classification fails is not published (the failure propagates).
  void process(LargeVocabResultPayloadPtr payload) override;

 private:
  std::unique_ptr<DomainClassifier> mClassifier;
};

}  // namespace ravix
