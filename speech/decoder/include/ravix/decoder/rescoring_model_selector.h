// Chooses, per result, the language model a lattice rescorer applies: the
// rescorer asks its selector for every lattice it rescores, so that a stage
// can switch models by domain, by classifier output or not rescore at all
// without knowing how the choice is made.
#pragma once

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>

#include <string>
#include <unordered_map>

#include "kaldi/lat/kaldi-lattice.h"
#include "ravix_export.h"

namespace ravix {

class LanguageModel;
struct LargeVocabResultPayload;

class RAVIX_API RescoringModelSelector {
 public:
  RescoringModelSelector();
  RescoringModelSelector(const RescoringModelSelector&) = delete;
  RescoringModelSelector& operator=(const RescoringModelSelector&) = delete;
  virtual ~RescoringModelSelector();

  // The model for the result `payload` (may be empty) with `lattice`;
  // `resultSuffix` is the result's speculative suffix (empty for a final
  // result). An empty model means: do not rescore.
  virtual boost::shared_ptr<LanguageModel> selectModel(const kaldi::CompactLattice& lattice,
                                                       const std::string& resultSuffix,
                                                       const boost::shared_ptr<LargeVocabResultPayload>& payload) = 0;

  // The default model without a domain, else the domain's (empty when the
  // domain has none).
  boost::shared_ptr<LanguageModel> modelForDomain(const boost::optional<std::string>& domain) const;

 protected:
  boost::shared_ptr<LanguageModel> mDefaultModel;
  std::unordered_map<std::string, boost::shared_ptr<LanguageModel>> mModelsByDomain;
};

// The same model for every result.
class RAVIX_API DefaultRescoringModelSelector : public RescoringModelSelector {
 public:
  explicit DefaultRescoringModelSelector(boost::shared_ptr<LanguageModel> model);
  boost::shared_ptr<LanguageModel> selectModel(const kaldi::CompactLattice& lattice, const std::string& resultSuffix,
                                               const boost::shared_ptr<LargeVocabResultPayload>& payload) override;
};

}  // namespace ravix
