/*
 * Lets the search use its own word labels with a nested language model that has a different
 * vocabulary. Each search word is converted to a model label before the nested model is asked, and
 * the answer gets the search word back, with the cost passed through the unknown-word model if the
 * word fell on the unknown label. State numbers are those of the nested model and pass through
 * unchanged. The factory at the end exposes the wrapper as a LanguageModel whose callbacks receive
 * it as an untyped pointer.
 */
#include "ravix/decoder/custom_vocab_lm.h"

#include "ravix/decoder/lm_arc_types.h"
#include "ravix/util/located_error.h"

namespace ravix {

namespace {

const char* const kCustomVocabLmSource = "decoder/custom_vocab_lm";
constexpr int kPairCountLine = 66;
constexpr int kPairLabelLine = 73;

void copyCustomVocabResults(const fst::StateDescription& from, fst::StateDescription& to) {
  to.Weight() = from.Weight();
  to.FinalWeight() = from.FinalWeight();
}

}  // namespace

CustomVocabLm::CustomVocabLm(boost::shared_ptr<LanguageModel> nested, const VocabConverter& converter,
                             std::shared_ptr<const fst::SymbolTable> words)
    : mNested(std::move(nested)), mConverter(converter), mWords(std::move(words)) {}

CustomVocabLm::~CustomVocabLm() = default;

// Only the unknown label is repriced, from the cost the nested model gave it; other labels keep
// their cost.
float CustomVocabLm::scored(int32_t modelLabel, float cost) const {
  return modelLabel == mConverter.unkLabel() ? mConverter.unkModel().cost(cost) : cost;
}

rescore::Transition CustomVocabLm::getTransition(int32_t label) {
  const int32_t modelLabel = mConverter.convert(label, mWords.get());
  rescore::Transition t = mNested->transition(modelLabel);
  // The nested answer carries the model label, but the caller knows only the search word. Several
  // words can share the unknown label, so the word could not be recovered from it later.
  t.label = label;
  t.cost = scored(modelLabel, t.cost);
  return t;
}

BatchQueryResult CustomVocabLm::batchQuery(const BatchQuery& batch) {
  BatchQuery nested;
  // Flattens the words of all queries in request order, to be matched by position with the flat
  // result list. Queries of 2 and 3 words give 5 pairs, and result 2 belongs to the first word of
  // the second query.
  std::vector<std::pair<int32_t, int32_t>> pairs;  // (model label, search word)
  for (const TransitionQuery& query : batch.transitionQueries) {
    TransitionQuery converted{query.state, {}};
    for (const int32_t word : query.words) {
      const int32_t modelLabel = mConverter.convert(word, mWords.get());
      converted.words.push_back(modelLabel);
      pairs.emplace_back(modelLabel, word);
    }
    nested.transitionQueries.push_back(std::move(converted));
  }
  // Final costs depend only on states, so these queries need no label conversion.
  nested.finalCostQueries = batch.finalCostQueries;
  BatchQueryResult answer = mNested->query(nested);
  // The loop below indexes the results by pair position, so a differing count has to stop here.
  if (pairs.size() != answer.transitionResults.size()) {
    throwRuntimeErrorAt(
        "assertion \"staticModelCustomVocabWordPairs.size() == batchQueryResult.transitionResults.size()\" failed",
        kCustomVocabLmSource, kPairCountLine);
  }
  BatchQueryResult result;
  for (size_t i = 0; i < pairs.size(); ++i) {
    const rescore::Transition& t = answer.transitionResults[i];
    // An equal count does not prove equal order; the label check catches an answer that belongs to
    // another word.
    if (t.label != pairs[i].first) {
      throwRuntimeErrorAt("assertion \"transitionFromNestedLm.label == labelFromCustomVocab\" failed",
                          kCustomVocabLmSource, kPairLabelLine);
    }
    result.transitionResults.push_back({scored(pairs[i].first, t.cost), t.nextState, pairs[i].second});
  }
  result.finalCosts = std::move(answer.finalCosts);
  return result;
}

// Nests the wrapped model's description as a child and lifts its weights to this level. The symbol
// table passed in is ignored because the nested model works with model labels, which the
// converter's table names.
void CustomVocabLm::describeState(int32_t state, const fst::SymbolTable*, fst::StateDescription* description,
                                  bool knownFinal) {
  if (description == nullptr) return;
  fst::StateDescription& child = description->AddChild(CustomVocabLmSDAT::instance());
  mNested->describeState(state, mConverter.symbolTable().get(), &child, knownFinal);
  copyCustomVocabResults(child, *description);
}

// Appends exactly one description unless the output vector is null. The outer entry shows the
// repriced cost, while its child keeps what the nested model reported.
void CustomVocabLm::describeTransition(int32_t sourceState, const fst::StateDescription* sourceDescription,
                                       int32_t label, int32_t targetState,
                                       std::vector<fst::StateDescription>* targetDescriptions,
                                       const fst::SymbolTable*) {
  if (targetDescriptions == nullptr) return;
  const int32_t modelLabel = mConverter.convert(label, mWords.get());
  fst::StateDescription out;
  fst::StateDescription& child = out.AddChild(CustomVocabLmSDAT::instance());
  // Undoes the nesting that describeState and this method create: the nested model must get its
  // own earlier description, which is the first child. Without a source or a child it gets null.
  const fst::StateDescription* nestedSource =
      sourceDescription != nullptr && sourceDescription->NumChildren() > 0 ? sourceDescription->GetChild(0).node.get()
                                                                           : nullptr;
  std::vector<fst::StateDescription> described;
  mNested->describeTransition(sourceState, nestedSource, modelLabel, targetState, &described,
                              mConverter.symbolTable().get());
  // Only the first nested description is used; if there is none, the child stays as AddChild left
  // it.
  if (!described.empty()) child = std::move(described.front());
  copyCustomVocabResults(child, out);
  // Runs after the copy so that only the outer weight changes, and an unset weight stays unset.
  if (out.Weight().HasValue() && modelLabel == mConverter.unkLabel()) {
    out.Weight() = fst::OptionalWeight::Value(mConverter.unkModel().cost(out.Weight().value));
  }
  targetDescriptions->push_back(std::move(out));
}

namespace {

// Valid only for the pointer stored in userData below, because the cast has no type check.
CustomVocabLm& custom(void* model) { return *static_cast<CustomVocabLm*>(model); }

}  // namespace

// Takes over the model and returns a table of callbacks around it. Start, final cost and current
// state go straight to the nested model, since both levels share state numbers; transitions,
// batches and descriptions go through the wrapper, where labels are converted.
boost::shared_ptr<LanguageModel> makeCustomVocabLanguageModel(std::unique_ptr<CustomVocabLm> model) {
  auto lm = boost::shared_ptr<LanguageModel>(new LanguageModel());
  lm->getStart = [](void* m) { return custom(m).nested().start(); };
  lm->getFinal = [](void* m, int32_t s) { return custom(m).nested().finalCost(s); };
  lm->setState = [](void* m, int32_t s) { custom(m).nested().setCurrentState(s); };
  lm->getState = [](void* m) { return custom(m).nested().currentState(); };
  lm->getTransition = [](void* m, int32_t w) { return custom(m).getTransition(w); };
  lm->destroy = [](void* m) { delete static_cast<CustomVocabLm*>(m); };
  lm->getName = []() { return std::string(CustomVocabLm::kindName()); };
  lm->hasSingleState = [](void* m) { return custom(m).nested().singleState(); };
  lm->describeStateFn = [](void* m, int32_t s, const fst::SymbolTable* symbols, fst::StateDescription* d, bool known) {
    custom(m).describeState(s, symbols, d, known);
  };
  lm->describeTransitionFn = [](void* m, int32_t from, const fst::StateDescription* fromDescription, int32_t label,
                                int32_t to, std::vector<fst::StateDescription>* toDescriptions,
                                const fst::SymbolTable* symbols) {
    custom(m).describeTransition(from, fromDescription, label, to, toDescriptions, symbols);
  };
  // Does nothing, so the request to retain states is not forwarded to the nested model.
  lm->retainStates = [](void*, const std::set<int32_t>&) {};
  // Ownership leaves the unique_ptr here; from now on the destroy callback is what deletes the
  // model.
  lm->userData = model.release();
  lm->batchQuery = [](void* m, const BatchQuery& batch) { return custom(m).batchQuery(batch); };
  lm->setRescoredResult = [](void* m, const boost::shared_ptr<LargeVocabResultPayload>& result) {
    custom(m).nested().rescoredResult(result);
  };
  return lm;
}

}  // namespace ravix
