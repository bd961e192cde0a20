/*
 * Wraps a nested language model so that marker tokens in the word stream switch its scoring on,
 * off or to ignored. The current region and whether the utterance has ended are kept as mask bits
 * on top of the nested state id, so a state is still one integer. dispatch looks up handlers by
 * region and token type; they reach the nested model through mProxy alone. Swapping that proxy
 * lets the same handlers ask the model directly, record their questions, or read back prepared
 * answers, which is how batchQuery and the describe methods work.
 */
#include "ravix/decoder/special_tokens_handling_lm.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <limits>
#include <stdexcept>

#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"

namespace ravix {

namespace {

using Transition = rescore::Transition;

// Both arrays are indexed by the value regionOf returns, so their order has to follow
// RescorerState.
constexpr const char* kRegionTexts[] = {"no_rescore", "ignore_score", "rescore"};
constexpr const char* kRegionLabels[] = {"OFF:", "IGNORED:", "ON:"};

// The line is passed in, since __LINE__ used here would name this helper and not the failed check.
void checkSpecialTokensLm(bool ok, const char* expression, int line) {
  if (!ok) throwRuntimeErrorAt(std::string("assertion \"") + expression + "\" failed", __FILE__, line);
}

class RescorerStateSDAT : public fst::SDArcType {
 public:
  static const RescorerStateSDAT& instance() {
    static const RescorerStateSDAT* const type = new RescorerStateSDAT();
    return *type;
  }
  const std::string& name() const override { return mName; }
  const std::string& separator() const override { return mTag; }

 private:
  std::string mName = "SpecialTokensHandlingLmRescorerState";
  std::string mTag = "|--";
};

}  // namespace

SpecialTokensHandlingLm::NestedLmProxy::~NestedLmProxy() = default;

// Asks the nested model.
class SpecialTokensHandlingLm::NestedLmQuerier : public NestedLmProxy {
 public:
  explicit NestedLmQuerier(boost::shared_ptr<LanguageModel> nested) : mNested(std::move(nested)) {}
  float finalCost(int32_t s) override { return mNested->finalCost(s); }
  Transition transition(int32_t s, int32_t label) override {
    // The nested model answers for its current state, so it is moved to s before the question;
    // whatever state it held is overwritten.
    mNested->setCurrentState(s);
    return mNested->transition(label);
  }

 private:
  boost::shared_ptr<LanguageModel> mNested;
};

// Records the questions and answers with placeholders.
class SpecialTokensHandlingLm::Writer : public NestedLmProxy {
 public:
  float finalCost(int32_t s) override {
    finals.push_back(s);
    return kPlaceholderCost;
  }
  Transition transition(int32_t s, int32_t label) override {
    transitions[s].push_back(label);
    // Gives back the state it was asked about, so the checks that transforms make on the next
    // state see a real nested id and not an invented number.
    return {kPlaceholderCost, s, label};
  }
  BatchQuery query() const {
    BatchQuery batch;
    // The map groups labels by ascending state, so the batch does not keep the order in which
    // questions came. Answers therefore have to be matched by state and label, as Reader does.
    for (const auto& entry : transitions) batch.transitionQueries.push_back({entry.first, entry.second});
    batch.finalCostQueries = finals;
    return batch;
  }

  std::map<int32_t, std::vector<int32_t>> transitions;
  std::vector<int32_t> finals;
};

// Answers from one nested batch and its result.
class SpecialTokensHandlingLm::Reader : public NestedLmProxy {
 public:
  Reader(const BatchQuery& batch, const BatchQueryResult& result) {
    size_t at = 0;
    // Transition results are one flat list in the order of the batch's words. For state 3 with
    // words 7 and 9 and state 5 with word 7, results 0, 1 and 2 belong to (3, 7), (3, 9) and (5,
    // 7). at advances even when a result is missing, and the gap shows up as an error on lookup.
    // Sorting by label is what lower_bound needs later.
    for (const TransitionQuery& query : batch.transitionQueries) {
      auto& list = mTransitions[query.state];
      for (int32_t label : query.words) {
        if (at < result.transitionResults.size()) list.emplace_back(label, result.transitionResults[at]);
        ++at;
      }
      std::stable_sort(list.begin(), list.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    for (size_t i = 0; i < batch.finalCostQueries.size() && i < result.finalCosts.size(); ++i) {
      mFinals.emplace_back(batch.finalCostQueries[i], result.finalCosts[i]);
    }
    std::stable_sort(mFinals.begin(), mFinals.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  }

  float finalCost(int32_t s) override {
    const auto it = std::lower_bound(mFinals.begin(), mFinals.end(), s,
                                     [](const auto& entry, int32_t state) { return entry.first < state; });
    if (it == mFinals.end() || it->first != s) {
      util::logMessage(util::LOG_ERROR,
                       "SpecialTokensHandlingLm::NestedLmResultReader: Couldn't find state in final queries: " +
                           std::to_string(s));
      return kPlaceholderCost;
    }
    return it->second;
  }

  Transition transition(int32_t s, int32_t label) override {
    const auto list = mTransitions.find(s);
    if (list != mTransitions.end()) {
      const auto it = std::lower_bound(list->second.begin(), list->second.end(), label,
                                       [](const auto& entry, int32_t l) { return entry.first < l; });
      if (it != list->second.end() && it->first == label) return it->second;
    }
    util::logMessage(util::LOG_ERROR, "SpecialTokensHandlingLm::NestedLmResultReader: Couldn't find word " +
                                          std::to_string(label) + " in transition query for state " +
                                          std::to_string(s));
    return {kPlaceholderCost, s, label};
  }

 private:
  std::map<int32_t, std::vector<std::pair<int32_t, Transition>>> mTransitions;
  std::vector<std::pair<int32_t, float>> mFinals;
};

// Puts a proxy in place for a scope; the querier comes back afterwards.
class SpecialTokensHandlingLm::ProxySwap {
 public:
  ProxySwap(SpecialTokensHandlingLm& model, boost::shared_ptr<NestedLmProxy> proxy) : mModel(model) {
    mModel.mProxy = std::move(proxy);
  }
  // Runs on exceptions too, so a proxy for one pass does not stay behind. It puts back the querier
  // and not the proxy found before, so swaps must not be nested.
  ~ProxySwap() { mModel.mProxy = mModel.mQuerier; }
  ProxySwap(const ProxySwap&) = delete;
  ProxySwap& operator=(const ProxySwap&) = delete;

 private:
  SpecialTokensHandlingLm& mModel;
};

// ---- construction

SpecialTokensHandlingLm::SpecialTokensHandlingLm(boost::shared_ptr<LanguageModel> nested,
                                                 const std::array<std::vector<int32_t>, kTokenTypes - 1>& wordIds,
                                                 bool onByDefault, int32_t modelVersion)
    : mNestedLm(std::move(nested)), rescoringOnByDefault(onByDefault), version(modelVersion) {
  constexpr size_t kInitialBuckets = 32;
  mWordIdToSpecialTokenTypeMap = google::dense_hash_map<int32_t, int32_t>(kInitialBuckets);
  // -1 marks empty slots and so cannot be stored or looked up as a word id;
  // createSpecialTokensHandlingLm drops such ids beforehand.
  mWordIdToSpecialTokenTypeMap.set_empty_key(-1);
  mWordIdToSpecialTokenTypeMap.max_load_factor(0.5f);
  mWordIdToSpecialTokenTypeMap.min_load_factor(0.2f);
  for (int32_t type = 0; type < kTokenTypes - 1; ++type) {
    for (int32_t wordId : wordIds[static_cast<size_t>(type)]) {
      // A word may have one role: listing an id twice, even under the same type, makes
      // construction fail. The position of a list in wordIds is its token type.
      checkSpecialTokensLm(mWordIdToSpecialTokenTypeMap.find(wordId) == mWordIdToSpecialTokenTypeMap.end(),
                           "mWordIdToSpecialTokenTypeMap.find(wordId) == mWordIdToSpecialTokenTypeMap.end()", __LINE__);
      mWordIdToSpecialTokenTypeMap[wordId] = type;
    }
  }
  mHasUtteranceEndWords = !wordIds[UTTERANCE_END_TOKEN].empty();
  mQuerier = boost::make_shared<NestedLmQuerier>(mNestedLm);
  mProxy = mQuerier;
  fillTables();
  // The transition on an utterance end token settles the final cost, so a state with the final bit
  // costs 0 here and is not charged twice. From version 2 on, ending outside a rescore region is
  // free as well. Before that, a model with utterance end words gives infinite cost to stopping
  // without one, and a model without such words leaves the question to the nested model.
  if (version >= 2) {
    mFinalCost = [this](int32_t s) {
      if ((s & FINAL_MASK) != 0 || regionOf(s) != RESCORE) return 0.0f;
      return mProxy->finalCost(nestedState(s));
    };
  } else if (mHasUtteranceEndWords) {
    mFinalCost = [](int32_t s) { return (s & FINAL_MASK) != 0 ? 0.0f : std::numeric_limits<float>::infinity(); };
  } else {
    mFinalCost = [this](int32_t s) { return mProxy->finalCost(nestedState(s)); };
  }
}

SpecialTokensHandlingLm::~SpecialTokensHandlingLm() = default;

void SpecialTokensHandlingLm::logUnexpected(int32_t state, int32_t label, const std::string& ending) const {
  util::logMessage(util::LOG_ERROR, "The token " + std::to_string(label) + " should not be seen when we are within a " +
                                        kRegionTexts[regionOf(state)] + " region" + ending);
}

// Fills three tables indexed by region and token type: the step itself, an optional log call and
// an optional transform of the step's result. The lambdas keep this and read mProxy when called,
// not when stored. That is what makes swapping the proxy work, and it ties the tables to this
// object's address.
void SpecialTokensHandlingLm::fillTables() {
  const TransitionFunction fromNested = [this](int32_t s, int32_t label) {
    return mProxy->transition(nestedState(s), label);
  };
  const LoggingFunction unexpected = [this](int32_t s, int32_t label) { logUnexpected(s, label, "."); };
  const LoggingFunction unexpectedIfOn = [this](int32_t s, int32_t label) {
    if (rescoringOnByDefault) logUnexpected(s, label, " when rescoring_on_by_default is set to true.");
  };
  const LoggingFunction unexpectedIfOff = [this](int32_t s, int32_t label) {
    if (!rescoringOnByDefault) logUnexpected(s, label, " when rescoring_on_by_default is set to false.");
  };
  // Just reports a misplaced token; the step for utterance start leaves the state as it is.
  const LoggingFunction utteranceStart = [this](int32_t s, int32_t) {
    if (nestedState(s) != mNestedLm->start()) {
      util::logMessage(util::LOG_ERROR, "Utterance start was found at a state which is not the start state!");
    }
  };
  auto withNext = [](Transition t, int32_t next) {
    t.nextState = next;
    return t;
  };
  // With rescoring on by default the no_rescore tokens open and close a gap; with it off the
  // rescore tokens open and close a scored stretch. The IfOn and IfOff variants make a table entry
  // act in one of these modes and pass the transition on unchanged in the other.
  const TransitionTransform offNoRescoreIfOn = [this, withNext](const Transition& t, int32_t) {
    return rescoringOnByDefault ? withNext(t, t.nextState & ~NO_RESCORE_MASK) : t;
  };
  const TransitionTransform offNoRescoreIfOff = [this, withNext](const Transition& t, int32_t) {
    return !rescoringOnByDefault ? withNext(t, t.nextState & ~NO_RESCORE_MASK) : t;
  };
  const TransitionTransform noRescoreIfOn = [this, withNext](const Transition& t, int32_t c) {
    return rescoringOnByDefault ? withNext(t, t.nextState | NO_RESCORE_MASK | (c & FINAL_MASK)) : t;
  };
  const TransitionTransform noRescoreIfOff = [this, withNext](const Transition& t, int32_t c) {
    return !rescoringOnByDefault ? withNext(t, t.nextState | NO_RESCORE_MASK | (c & FINAL_MASK)) : t;
  };
  const TransitionTransform ignoreScore = [withNext](const Transition& t, int32_t c) {
    return withNext(t, t.nextState | IGNORE_SCORE_MASK | (c & FINAL_MASK));
  };
  const TransitionTransform offIgnoreScore = [withNext](const Transition& t, int32_t) {
    return withNext(t, t.nextState & ~IGNORE_SCORE_MASK);
  };
  // Nested results carry no mask bits, so the final bit of the source state must be copied over or
  // it would be lost at the next word. The check ensures that nested ids do not run into the mask
  // bits.
  const TransitionTransform copyFinal = [withNext](const Transition& trans, int32_t c) {
    checkSpecialTokensLm(!(trans.nextState & ALL_MASKS), "!(trans.nextState & ALL_MASKS)", __LINE__);
    return withNext(trans, trans.nextState | (c & FINAL_MASK));
  };
  // Inside an ignored region the nested model still moves on with each regular word, so its
  // context is right when scoring resumes; only the cost is set to 0. The region bit has to be
  // added again because the nested state comes without it.
  const TransitionTransform zeroAndIgnore = [withNext](const Transition& trans, int32_t c) {
    checkSpecialTokensLm(!(trans.nextState & ALL_MASKS), "!(trans.nextState & ALL_MASKS)", __LINE__);
    Transition t = withNext(trans, trans.nextState | (c & FINAL_MASK) | IGNORE_SCORE_MASK);
    t.cost = 0.0f;
    return t;
  };
  const TransitionTransform finalWeightAndMask = [this, withNext](const Transition& t, int32_t c) {
    const TokenType tokenType = tokenTypeOf(t.label);
    checkSpecialTokensLm(tokenType == SpecialTokensHandlingLm::TokenType::UTTERANCE_END_TOKEN,
                         "tokenType == SpecialTokensHandlingLm::TokenType::UTTERANCE_END_TOKEN", __LINE__);
    const RescorerState region = regionOf(c);
    checkSpecialTokensLm(region == NO_RESCORE || region == IGNORE_SCORE,
                         "rescorerState == RescorerState::NO_RESCORE || rescorerState == RescorerState::IGNORE_SCORE",
                         __LINE__);
    Transition out = withNext(t, t.nextState | FINAL_MASK);
    // Before version 2 the nested final cost is charged even when the utterance ends outside a
    // rescore region; later versions charge nothing.
    out.cost = version < 2 ? mProxy->finalCost(nestedState(c & ~FINAL_MASK)) : 0.0f;
    return out;
  };
  const TransitionTransform queryFinalAndMask = [this, withNext](const Transition& transition, int32_t c) {
    // Tested ahead of the mask check, because -1 has all bits set and would fail there with a less
    // helpful message.
    if (transition.nextState < 0) {
      throwRuntimeErrorAt("assertion \"transition.nextState >= 0\" failed: rescoring language model state IDs must "
                          "be nonnegative. A negative state id has usually been seen when the rescoring fst lacks "
                          "backoff arcs.",
                          __FILE__, __LINE__);
    }
    checkSpecialTokensLm(!(transition.nextState & ALL_MASKS), "!(transition.nextState & ALL_MASKS)", __LINE__);
    Transition out = withNext(transition, transition.nextState | FINAL_MASK);
    // In a rescore region the nested final cost is charged on the end token whatever the version;
    // mFinalCost then adds 0 for the state reached.
    out.cost = mProxy->finalCost(nestedState(c & ~FINAL_MASK));
    return out;
  };

  const TransitionFunction stay = [](int32_t s, int32_t label) { return Transition{0.0f, s, label}; };
  // The default for pairs not set below: cost 0 and the state unchanged, mask bits included.
  // Regular words in a no_rescore region use it, so there the nested state stands still, unlike in
  // an ignored region. Token types without an entry are likewise passed over without cost.
  for (auto& row : mTransitionFunctionLookupTable) row.fill(stay);
  auto set = [this](RescorerState r, TokenType t, const TransitionFunction& transition, const LoggingFunction& log,
                    const TransitionTransform& transform) {
    // A null step leaves the default in place, while a null log or transform is stored and means
    // nothing to do.
    if (transition) mTransitionFunctionLookupTable[r][t] = transition;
    mLoggingFunctionLookupTable[r][t] = log;
    mTransitionTransformLookupTable[r][t] = transform;
  };
  set(NO_RESCORE, UTTERANCE_START_TOKEN, nullptr, utteranceStart, nullptr);
  set(NO_RESCORE, UTTERANCE_END_TOKEN, nullptr, nullptr, finalWeightAndMask);
  set(NO_RESCORE, NO_RESCORE_START_TOKEN, nullptr, unexpected, nullptr);
  set(NO_RESCORE, NO_RESCORE_END_TOKEN, nullptr, unexpectedIfOff, offNoRescoreIfOn);
  set(NO_RESCORE, IGNORE_SCORE_START_TOKEN, nullptr, unexpected, nullptr);
  set(NO_RESCORE, IGNORE_SCORE_END_TOKEN, nullptr, unexpected, nullptr);
  set(NO_RESCORE, RESCORE_START_TOKEN, nullptr, unexpectedIfOn, offNoRescoreIfOff);
  set(NO_RESCORE, RESCORE_END_TOKEN, nullptr, unexpected, nullptr);
  set(IGNORE_SCORE, UTTERANCE_START_TOKEN, nullptr, utteranceStart, nullptr);
  set(IGNORE_SCORE, UTTERANCE_END_TOKEN, nullptr, nullptr, finalWeightAndMask);
  set(IGNORE_SCORE, IGNORE_SCORE_START_TOKEN, nullptr, unexpected, nullptr);
  set(IGNORE_SCORE, IGNORE_SCORE_END_TOKEN, nullptr, nullptr, offIgnoreScore);
  set(IGNORE_SCORE, REGULAR_WORD, fromNested, nullptr, zeroAndIgnore);
  set(RESCORE, UTTERANCE_START_TOKEN, nullptr, utteranceStart, nullptr);
  set(RESCORE, UTTERANCE_END_TOKEN, nullptr, nullptr, queryFinalAndMask);
  set(RESCORE, NO_RESCORE_START_TOKEN, nullptr, unexpectedIfOff, noRescoreIfOn);
  set(RESCORE, IGNORE_SCORE_START_TOKEN, nullptr, nullptr, ignoreScore);
  set(RESCORE, IGNORE_SCORE_END_TOKEN, nullptr, unexpected, nullptr);
  set(RESCORE, RESCORE_START_TOKEN, nullptr, unexpected, nullptr);
  set(RESCORE, RESCORE_END_TOKEN, nullptr, unexpectedIfOn, noRescoreIfOff);
  set(RESCORE, REGULAR_WORD, fromNested, nullptr, copyFinal);
}

// ---- states and transitions

SpecialTokensHandlingLm::RescorerState SpecialTokensHandlingLm::regionOf(int32_t state) const {
  // The ignore bit wins if both bits are set, a combination that is reported as an error.
  if ((state & IGNORE_SCORE_MASK) == 0) return (state & NO_RESCORE_MASK) != 0 ? NO_RESCORE : RESCORE;
  if ((state & NO_RESCORE_MASK) != 0) {
    util::logMessage(util::LOG_ERROR, "We shouldn't be seeing the ignore_score token while within a no_rescore region!");
  }
  return IGNORE_SCORE;
}

int32_t SpecialTokensHandlingLm::getStart() const {
  const int32_t start = mNestedLm->start();
  // With rescoring off by default, decoding begins inside a no_rescore region until a rescore
  // start token clears the bit.
  return rescoringOnByDefault ? start : start | NO_RESCORE_MASK;
}

SpecialTokensHandlingLm::TokenType SpecialTokensHandlingLm::tokenTypeOf(int32_t label) const {
  const auto found = mWordIdToSpecialTokenTypeMap.find(label);
  return found == mWordIdToSpecialTokenTypeMap.end() ? REGULAR_WORD : static_cast<TokenType>(found->second);
}

// Logs first, then takes the step, then lets the transform adjust the result using the source
// state. Take nested state 5 in a rescore region: an ignore start token keeps 5 at cost 0 and sets
// the ignore bit; the next regular word is asked of the nested model from state 5, gets cost 0 and
// keeps the bit; an ignore end token clears it.
Transition SpecialTokensHandlingLm::dispatch(int32_t state, int32_t label) {
  const size_t rescorerStateIndex = static_cast<size_t>(regionOf(state));
  const size_t tokenTypeIndex = static_cast<size_t>(tokenTypeOf(label));
  checkSpecialTokensLm(mTransitionFunctionLookupTable.size() > rescorerStateIndex,
                       "mTransitionFunctionLookupTable.size() > rescorerStateIndex", __LINE__);
  checkSpecialTokensLm(mTransitionFunctionLookupTable[rescorerStateIndex].size() > tokenTypeIndex,
                       "mTransitionFunctionLookupTable[rescorerStateIndex].size() > tokenTypeIndex", __LINE__);
  const TransitionFunction& transitionFunction = mTransitionFunctionLookupTable[rescorerStateIndex][tokenTypeIndex];
  checkSpecialTokensLm(!!transitionFunction, "transitionFunction", __LINE__);
  const LoggingFunction& log = mLoggingFunctionLookupTable[rescorerStateIndex][tokenTypeIndex];
  if (log) log(state, label);
  Transition result = transitionFunction(state, label);
  const TransitionTransform& transform = mTransitionTransformLookupTable[rescorerStateIndex][tokenTypeIndex];
  if (transform) result = transform(result, state);
  return result;
}

// Runs the whole query twice so that the nested model is asked in one batch. The first pass uses
// Writer to collect nested questions and throws its results away; the second repeats the same
// steps with Reader and keeps them. This needs handlers whose questions do not depend on earlier
// answers, since Writer replies with placeholders. Results follow the order of the incoming query.
BatchQueryResult SpecialTokensHandlingLm::batchQuery(const BatchQuery& query) {
  const int32_t current = mCurrentState;
  auto runAll = [&](BatchQueryResult* result) {
    for (const TransitionQuery& transitions : query.transitionQueries) {
      for (int32_t label : transitions.words) {
        const Transition t = dispatch(transitions.state, label);
        if (result) result->transitionResults.push_back(t);
      }
    }
    for (int32_t s : query.finalCostQueries) {
      const float cost = mFinalCost(s);
      if (result) result->finalCosts.push_back(cost);
    }
  };
  const auto writer = boost::make_shared<Writer>();
  {
    ProxySwap swap(*this, writer);
    runAll(nullptr);
  }
  const BatchQuery nested = writer->query();
  const BatchQueryResult answers = mNestedLm->query(nested);
  BatchQueryResult result;
  {
    ProxySwap swap(*this, boost::make_shared<Reader>(nested, answers));
    runAll(&result);
  }
  mCurrentState = current;
  return result;
}

// ---- descriptions

void SpecialTokensHandlingLm::describeState(int32_t state, const fst::SymbolTable* symbols,
                                            fst::StateDescription* description, bool knownFinal) {
  if (description == nullptr) return;
  // -1 stands for no particular state, so there is no region to show and the nested model gets the
  // same value.
  if (state == -1) {
    mNestedLm->describeState(-1, symbols, &description->AddChild(RescorerStateSDAT::instance()), knownFinal);
    return;
  }
  description->SetName(std::string(kRegionLabels[regionOf(state)]));
  const auto writer = boost::make_shared<Writer>();
  // A trial run with Writer shows which nested state the final cost depends on, if any. The cost
  // is meaningful just when nothing was asked, as otherwise it may rest on a placeholder.
  float cost = 0.0f;
  {
    ProxySwap swap(*this, writer);
    cost = mFinalCost(state);
  }
  if (!writer->transitions.empty()) {
    description->AddChild(fst::ErrorMessageSDAT::instance(),
                          std::string("<SpecialTokensHandlingLm: unexpected transition queries during getFinal!>"));
    return;
  }
  if (writer->finals.size() > 1) {
    description->AddChild(fst::ErrorMessageSDAT::instance(),
                          std::string("<SpecialTokensHandlingLm: more than one final cost queries during getFinal!>"));
  }
  if (writer->finals.size() != 1) {
    mNestedLm->describeState(-1, symbols, &description->AddChild(RescorerStateSDAT::instance()), knownFinal);
    // With no question recorded, this model's own rule fixed the cost, for example 0 after the
    // utterance end, and it can be shown directly.
    if (!knownFinal && writer->finals.empty()) description->FinalWeight() = fst::OptionalWeight::Value(cost);
    return;
  }
  fst::StateDescription& child = description->AddChild(RescorerStateSDAT::instance());
  mNestedLm->describeState(writer->finals.front(), symbols, &child, knownFinal);
  if (knownFinal) return;
  // Takes over the nested kind first, which stands if the nested description has no value to
  // compute with.
  description->FinalWeight().kind = child.FinalWeight().kind;
  if (!child.FinalWeight().HasValue()) return;
  BatchQuery asked;
  asked.finalCostQueries = writer->finals;
  BatchQueryResult answered;
  answered.finalCosts.push_back(child.FinalWeight().value);
  ProxySwap swap(*this, boost::make_shared<Reader>(asked, answered));
  // Feeds the nested value back through mFinalCost, so the weight shown is the result of this
  // model's rule and not simply the nested one.
  description->FinalWeight() = fst::OptionalWeight::Value(mFinalCost(state));
}

void SpecialTokensHandlingLm::describeTransition(int32_t sourceState, const fst::StateDescription*, int32_t label,
                                                 int32_t targetState,
                                                 std::vector<fst::StateDescription>* targetDescriptions,
                                                 const fst::SymbolTable* symbols) {
  if (targetDescriptions == nullptr) return;
  fst::StateDescription target;
  fst::StateDescription& child = target.AddChild(RescorerStateSDAT::instance());
  const auto writer = boost::make_shared<Writer>();
  {
    // The trial run tells which kind of token this is: a regular word that is scored or ignored
    // asks one transition, an utterance end may ask one final cost, and other tokens ask nothing.
    // Other combinations are shown as errors.
    ProxySwap swap(*this, writer);
    dispatch(sourceState, label);
  }
  size_t transitionQueries = 0;
  for (const auto& entry : writer->transitions) transitionQueries += entry.second.size();
  const size_t finalQueries = writer->finals.size();
  std::vector<fst::StateDescription> nested;
  if (transitionQueries > 1) {
    target.AddChild(fst::ErrorMessageSDAT::instance(),
                    std::string("<SpecialTokensHandlingLm: more than one transition queries during getTransition!>"));
  } else if (transitionQueries == 1 && finalQueries == 1) {
    target.AddChild(fst::ErrorMessageSDAT::instance(),
                    std::string("<SpecialTokensHandlingLm: both final and transition query during getTransition!>"));
  } else if (finalQueries > 1) {
    target.AddChild(fst::ErrorMessageSDAT::instance(),
                    std::string("<SpecialTokensHandlingLm: more than one final cost queries during getTransition!>"));
  } else if (transitionQueries == 1) {
    const int32_t nestedSource = writer->transitions.begin()->first;
    mNestedLm->describeTransition(nestedSource, nullptr, label, nestedState(targetState), &nested, symbols);
  } else if (finalQueries == 1) {
    mNestedLm->describeState(writer->finals.front(), symbols, &child, false);
  } else {
    mNestedLm->describeState(-1, symbols, &child, false);
  }
  if (!nested.empty()) child = std::move(nested.front());
  BatchQuery asked = writer->query();
  BatchQueryResult answered;
  // A final cost question finds its answer in the child's final weight, a transition question in
  // the child's arc weight.
  const fst::OptionalWeight& nestedWeight = finalQueries == 1 ? child.FinalWeight() : child.Weight();
  if (transitionQueries == 1) {
    // The answer carries the nested part of the target state, as the transforms add the mask bits
    // themselves and refuse a next state that already has them.
    answered.transitionResults.push_back({nestedWeight.value, nestedState(targetState), label});
  } else if (finalQueries == 1) {
    answered.finalCosts.push_back(nestedWeight.value);
  }
  if (nestedWeight.HasValue() || (transitionQueries == 0 && finalQueries == 0)) {
    ProxySwap swap(*this, boost::make_shared<Reader>(asked, answered));
    // Repeating the step with the nested answer gives the cost after transforms. In an ignored
    // region this shows 0 even if the nested model gave the word a cost.
    target.Weight() = fst::OptionalWeight::Value(dispatch(sourceState, label).cost);
  } else {
    target.Weight().kind = nestedWeight.kind;
  }
  targetDescriptions->push_back(std::move(target));
}

// ---- the factory's step

boost::shared_ptr<LanguageModel> createSpecialTokensHandlingLm(
    const RescorerLmConfig& config, const LmRescorerResources& resources,
    const std::function<boost::shared_ptr<LanguageModel>(const RescorerLmConfig&)>& build) {
  const auto* specialTokensHandlingLmLmConfig = dynamic_cast<const SpecialTokensHandlingLmConfig*>(&config);
  // A config of another type is an error by the caller and throws, whereas a missing nested model
  // just yields null.
  checkSpecialTokensLm(!!specialTokensHandlingLmLmConfig, "!!specialTokensHandlingLmLmConfig", __LINE__);
  const SpecialTokensHandlingLmConfig& special = *specialTokensHandlingLmLmConfig;
  const auto nested = special.nestedLm ? build(*special.nestedLm) : nullptr;
  if (!nested) {
    util::logMessage(util::LOG_INFO, "Rescoring special tokens handler was dropped as it wraps a null rescorer");
    return nullptr;
  }
  // The order has to follow TokenType, because the constructor takes a list's position as the type
  // of its words.
  const std::array<const SpecialTokensHandlingLmConfig::TokenSet*, SpecialTokensHandlingLm::kTokenTypes - 1> sets{
      &special.utteranceStartTokens,  &special.utteranceEndTokens, &special.noRescoreStartTokens,
      &special.noRescoreEndTokens,    &special.ignoreScoreStartTokens, &special.ignoreScoreEndTokens,
      &special.rescoreStartTokens,    &special.rescoreEndTokens,   &special.skipRescoreTokens};
  // Turns a token's text into the id the nested model's labels use: the symbol table's id for
  // words, or the position in the unit list for subwords. With units a, b and c, the text c gives
  // 2. An empty text, a missing table and an unknown text give -1.
  auto idOf = [&](const std::string& text) -> int32_t {
    if (text.empty()) return -1;
    if (!special.isSubwordRescorer()) {
      return resources.words ? static_cast<int32_t>(resources.words->Find(text)) : -1;
    }
    if (!resources.subwordUnits) return -1;
    const auto& units = *resources.subwordUnits;
    const auto it = std::find(units.begin(), units.end(), text);
    return it == units.end() ? -1 : static_cast<int32_t>(it - units.begin());
  };
  std::array<std::vector<int32_t>, SpecialTokensHandlingLm::kTokenTypes - 1> ids;
  for (size_t type = 0; type < sets.size(); ++type) {
    std::vector<std::string> texts(sets[type]->begin(), sets[type]->end());
    // Sorting gives ids and error messages a fixed order, however the set iterates.
    std::sort(texts.begin(), texts.end());
    for (const std::string& text : texts) {
      const int32_t id = idOf(text);
      // An unknown token is reported and skipped, and the model is still built without it. If that
      // leaves no utterance end ids, the constructor picks the final cost rule for models without
      // such words.
      if (id == -1) {
        util::logMessage(util::LOG_ERROR, "Entry for symbol [" + text +
                                              "] which was specified in special-tokens-handling-lm was not found in "
                                              "symbol table.");
        continue;
      }
      ids[type].push_back(id);
    }
  }
  return makeLanguageModel(std::make_unique<SpecialTokensHandlingLm>(nested, ids, special.rescoringOnByDefault,
                                                                     special.version));
}

}  // namespace ravix
