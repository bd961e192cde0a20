// A model trained on its own vocabulary, scoring the words of a search with
// another: each search label is converted to the model's label, scored
// there and reported under the search label; a word the model does not
// know is scored as its unknown word, corrected by the unknown-word model.
#pragma once

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <memory>
#include <vector>

#include "ravix/decoder/language_model.h"
#include "ravix/decoder/vocab_converter.h"
#include "ravix/pipelines/transition_describer.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API CustomVocabLm : public TransitionDescriber {
 public:
  CustomVocabLm(boost::shared_ptr<LanguageModel> nested, const VocabConverter& converter,
                std::shared_ptr<const fst::SymbolTable> words);
  ~CustomVocabLm() override;
  static const char* kindName() { return "Custom-vocab-lm"; }

  // From the nested model's current state, which stays current.
  rescore::Transition getTransition(int32_t label);
  BatchQueryResult batchQuery(const BatchQuery& batch);
  // Described by the nested model in its own vocabulary.
  void describeState(int32_t state, const fst::SymbolTable* symbols, fst::StateDescription* description,
                     bool knownFinal) override;
  void describeTransition(int32_t sourceState, const fst::StateDescription* sourceDescription, int32_t label,
                          int32_t targetState, std::vector<fst::StateDescription>* targetDescriptions,
                          const fst::SymbolTable* symbols) override;

  LanguageModel& nested() const { return *mNested; }

 private:
  float scored(int32_t modelLabel, float cost) const;

  boost::shared_ptr<LanguageModel> mNested;
  VocabConverter mConverter;
  std::shared_ptr<const fst::SymbolTable> mWords;
};

// The callback table of the custom-vocabulary model: start, final costs,
// states, the single-state answer and rescored results are the nested
// model's; transitions, batches and descriptions the wrapper's.
RAVIX_API boost::shared_ptr<LanguageModel> makeCustomVocabLanguageModel(std::unique_ptr<CustomVocabLm> model);

}  // namespace ravix
