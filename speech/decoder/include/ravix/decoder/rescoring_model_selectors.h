// The rescoring model selectors that choose by domain: by a classifier of
// their own, by the classifier results a result already carries, or by
// whether the result's one-best holds anything but ignorable words.
#pragma once

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>

#include "ravix/config/rescorer_config.h"
#include "ravix/decoder/rescoring_model_selector.h"
#include "ravix/results/domain_classifier.h"
#include "ravix_export.h"

namespace fst {
class SymbolTable;
}

namespace ravix {

class LmRescorerFactory;
class RecognitionContext;

// Keeps the model of every class of its configuration; the default model
// is the default domain's (none for "no_rescore").
class RAVIX_API DomainAwareRescoringModelSelector : public RescoringModelSelector {
 public:
  DomainAwareRescoringModelSelector(const RescorerModelSelectorConfig& config, LmRescorerFactory& factory,
                                    const boost::shared_ptr<RecognitionContext>& context,
                                    const std::string& defaultDomain);
  ~DomainAwareRescoringModelSelector() override;
};

// Classifies every result with its own classifier.
class RAVIX_API ModelSelectorContainingClassifier : public DomainAwareRescoringModelSelector {
 public:
  // The default domain is the classifier configuration's default class.
  ModelSelectorContainingClassifier(const ClassifierModelSelectorConfig& config, LmRescorerFactory& factory,
                                    const boost::shared_ptr<RecognitionContext>& context,
                                    std::unique_ptr<DomainClassifier> classifier, int32_t subunitIndex);
  ~ModelSelectorContainingClassifier() override;

  boost::shared_ptr<LanguageModel> selectModel(const kaldi::CompactLattice& lattice, const std::string& resultSuffix,
                                               const boost::shared_ptr<LargeVocabResultPayload>& payload) override;
  // The previous classifier is destroyed.
  virtual void replaceClassifier(std::unique_ptr<DomainClassifier> classifier);

 private:
  std::unique_ptr<DomainClassifier> mClassifier;
  int32_t mSubunitIndex;
};

// The class a domain classifier earlier in the chain left in the result;
// the default model without one.
class RAVIX_API ModelSelectorUsingClassifierResults : public DomainAwareRescoringModelSelector {
 public:
  ModelSelectorUsingClassifierResults(const ClassifierModelSelectorConfig& config, LmRescorerFactory& factory,
                                      const boost::shared_ptr<RecognitionContext>& context);
  boost::shared_ptr<LanguageModel> selectModel(const kaldi::CompactLattice& lattice, const std::string& resultSuffix,
                                               const boost::shared_ptr<LargeVocabResultPayload>& payload) override;
};

// The default model for a result whose one-best holds only ignorable words
// (or none); the other results go to the inner selector, or to the model
// for a non-empty one-best. With an output directory, each choice made here
// is written as a classifier output file named by the recognition id, the
// result suffix and the subunit.
class RAVIX_API EmptyOneBestModelSelector : public DefaultRescoringModelSelector {
 public:
  struct Output {
    std::string directory;  // empty: nothing is written
    int32_t subunitIndex = 0;
    std::string fileNamePrefix;
  };

  // The other class's label is "MODEL_SELECTOR".
  EmptyOneBestModelSelector(boost::shared_ptr<LanguageModel> emptyModel, std::unique_ptr<RescoringModelSelector> inner,
                            boost::shared_ptr<const fst::SymbolTable> words,
                            std::unordered_set<std::string> ignorableWords, std::string emptyLabel, Output output);
  EmptyOneBestModelSelector(boost::shared_ptr<LanguageModel> emptyModel, boost::shared_ptr<LanguageModel> nonEmptyModel,
                            boost::shared_ptr<const fst::SymbolTable> words,
                            std::unordered_set<std::string> ignorableWords, std::string emptyLabel,
                            std::string nonEmptyLabel, Output output);
  ~EmptyOneBestModelSelector() override;

  boost::shared_ptr<LanguageModel> selectModel(const kaldi::CompactLattice& lattice, const std::string& resultSuffix,
                                               const boost::shared_ptr<LargeVocabResultPayload>& payload) override;

 private:
  void writeClassifierOutput(bool empty, const std::vector<int32_t>& words, const std::string& resultSuffix) const;

  std::unique_ptr<RescoringModelSelector> mInner;
  boost::shared_ptr<LanguageModel> mNonEmptyModel;
  boost::shared_ptr<const fst::SymbolTable> mWords;
  std::unordered_set<std::string> mIgnorableWords;
  std::string mEmptyLabel;
  std::string mNonEmptyLabel;
  bool mUsesInner;
  Output mOutput;
};

}  // namespace ravix
