// The rescorer base and the default model selector.
#include "ravix/decoder/compact_lattice_lm_rescorer.h"

#include <utility>

#include "ravix/decoder/language_model.h"
#include "ravix/decoder/rescoring_model_selector.h"

namespace ravix {

CompactLatticeLmRescorer::~CompactLatticeLmRescorer() = default;

// Caps the average bucket load of the domain map at one entry before it grows.
RescoringModelSelector::RescoringModelSelector() { mModelsByDomain.max_load_factor(1.0f); }

RescoringModelSelector::~RescoringModelSelector() = default;

// No domain gives the default model, but an unlisted domain gives null rather than the default, so
// callers must handle null.
boost::shared_ptr<LanguageModel> RescoringModelSelector::modelForDomain(
    const boost::optional<std::string>& domain) const {
  if (!domain) return mDefaultModel;
  const auto found = mModelsByDomain.find(*domain);
  return found == mModelsByDomain.end() ? nullptr : found->second;
}

DefaultRescoringModelSelector::DefaultRescoringModelSelector(boost::shared_ptr<LanguageModel> model) {
  mDefaultModel = std::move(model);
}

// Ignores the lattice and the payload: each call returns the constructor's model, which is null if
// null was passed in.
boost::shared_ptr<LanguageModel> DefaultRescoringModelSelector::selectModel(
    const kaldi::CompactLattice&, const std::string&, const boost::shared_ptr<LargeVocabResultPayload>&) {
  return mDefaultModel;
}

}  // namespace ravix
