// The special-tokens wrapper over a small counting model: no-rescore,
// rescore and ignore-score regions, utterance start and end, the final-cost
// versions, the two-pass batch that asks the nested model once, the
// factory step and the texts.
#include "ravix/decoder/special_tokens_handling_lm.h"

#include <fst/symbol-table.h>
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cmath>
#include <limits>
#include <map>

#include "ravix/testing/recording_logger.h"
#include "ravix/testing/thrown_text.h"

namespace ravix {
namespace {

using test_support::Contains;
using test_support::ScopedLogSink;
using test_support::ThrownText;
using Lm = SpecialTokensHandlingLm;

// Words: a 1, b 2, c 3; markers <s> 10, </s> 11, <nr> 12, </nr> 13, <ig> 14,
// </ig> 15, <r> 16, </r> 17, <skip> 18.
enum : int32_t { kA = 1, kB = 2, kC = 3, kUs = 10, kUe = 11, kNr = 12, kNre = 13, kIg = 14, kIge = 15, kR = 16,
                 kRe = 17, kSkip = 18 };

// State = number of words read; a word costs its table cost plus a tenth of
// the state, a final cost is 0.5 plus the state. Records what it is asked.
struct CountingLm {
  // Held through a shared pointer, because the model is copied into the wrapper. A test can still
  // read here what the nested copy was asked.
  struct Log {
    std::vector<BatchQuery> batches;
    std::vector<int32_t> words;  // words asked one at a time
  };
  std::shared_ptr<Log> log = std::make_shared<Log>();
  // Drops the last final cost from a batch reply, to imitate a nested model that answers fewer
  // questions than it was asked.
  bool shortAnswers = false;
  int32_t current = 0;

  static const char* kindName() { return "counting"; }
  // The cost shows both the word and the state it was asked from: c in state 2 costs 3 + 0.2 =
  // 3.2. A wrapper that passes on the wrong state is therefore seen in the costs.
  static float cost(int32_t w, int32_t state) { return static_cast<float>(w) + 0.1f * static_cast<float>(state); }
  int32_t getStart() const { return 0; }
  float getFinal(int32_t s) const { return 0.5f + static_cast<float>(s); }
  void setState(int32_t s) { current = s; }
  int32_t getState() const { return current; }
  // Answers from the current state but does not move it; the caller has to set the next state
  // itself. The word is recorded here and not in batchQuery(), so a test can tell single questions
  // from batched ones.
  rescore::Transition getTransition(int32_t w) {
    log->words.push_back(w);
    return {cost(w, current), current + 1, w};
  }
  bool hasSingleState() const { return false; }
  void describeState(int32_t, const fst::SymbolTable*, fst::StateDescription*, bool) {}
  void describeTransition(int32_t, const fst::StateDescription*, int32_t, int32_t, std::vector<fst::StateDescription>*,
                          const fst::SymbolTable*) {}
  void retainStates(const std::set<int32_t>&) {}
  // Replies are flat lists in the order of the questions: all words of the first transition query,
  // then those of the next. The reader must match them by position, which is why a missing entry
  // matters.
  BatchQueryResult batchQuery(const BatchQuery& batch) {
    log->batches.push_back(batch);
    BatchQueryResult result;
    for (const auto& query : batch.transitionQueries)
      for (int32_t w : query.words) result.transitionResults.push_back({cost(w, query.state), query.state + 1, w});
    for (int32_t s : batch.finalCostQueries) result.finalCosts.push_back(getFinal(s));
    if (shortAnswers && !result.finalCosts.empty()) result.finalCosts.pop_back();
    return result;
  }
  void setRescoredResult(const boost::shared_ptr<LargeVocabResultPayload>&) {}
};

// The lists are indexed by token type. Without the utterance end its list stays empty, so no word
// counts as that marker and version 1 takes the nested final cost instead of demanding an ended
// utterance.
std::array<std::vector<int32_t>, Lm::kTokenTypes - 1> Markers(bool withUtteranceEnd = true) {
  std::array<std::vector<int32_t>, Lm::kTokenTypes - 1> ids;
  ids[Lm::UTTERANCE_START_TOKEN] = {kUs};
  if (withUtteranceEnd) ids[Lm::UTTERANCE_END_TOKEN] = {kUe};
  ids[Lm::NO_RESCORE_START_TOKEN] = {kNr};
  ids[Lm::NO_RESCORE_END_TOKEN] = {kNre};
  ids[Lm::IGNORE_SCORE_START_TOKEN] = {kIg};
  ids[Lm::IGNORE_SCORE_END_TOKEN] = {kIge};
  ids[Lm::RESCORE_START_TOKEN] = {kR};
  ids[Lm::RESCORE_END_TOKEN] = {kRe};
  ids[Lm::SKIP_RESCORE_TOKEN] = {kSkip};
  return ids;
}

// Every test builds its wrapper through Wrapped() and usually steps through it with Walk(); the
// nested model's log stays reachable through log_.
class SpecialTokensHandlingLmTest : public ::testing::Test {
 protected:
  // log_ is shared with the nested model, but shortAnswers_ is copied, so a test must set it
  // before calling this.
  boost::shared_ptr<LanguageModel> Wrapped(bool onByDefault, int32_t version = 1, bool withUtteranceEnd = true) {
    CountingLm counting;
    counting.log = log_;
    counting.shortAnswers = shortAnswers_;
    return makeLanguageModel(std::make_unique<Lm>(makeLanguageModel(std::make_unique<CountingLm>(counting)),
                                                  Markers(withUtteranceEnd), onByDefault, version));
  }
  // Walks the words from the start; their costs and the state reached.
  static std::pair<std::vector<float>, int32_t> Walk(LanguageModel& lm, const std::vector<int32_t>& words) {
    int32_t state = lm.start();
    std::vector<float> costs;
    for (int32_t w : words) {
      // Each word is asked from the state the last answer gave. The region the walk is in is
      // carried by that state number: flag bits such as NO_RESCORE_MASK are set on top of the
      // nested state.
      lm.setCurrentState(state);
      const rescore::Transition t = lm.transition(w);
      costs.push_back(t.cost);
      state = t.nextState;
    }
    return {costs, state};
  }

  std::shared_ptr<CountingLm::Log> log_ = std::make_shared<CountingLm::Log>();
  bool shortAnswers_ = false;
};

// Inside the region the nested state stays at 0, so c is scored as if it were the first word: 3 +
// 0.1 x 0 = 3. The walk ends in plain state 1, since the end marker took the region flag away.
TEST_F(SpecialTokensHandlingLmTest, ANoRescoreRegionIsNeitherAskedNorScored) {
  const auto lm = Wrapped(true);
  EXPECT_EQ(lm->name(), "Special-tokens-handling-lm");
  EXPECT_EQ(lm->start(), 0);
  const auto walk = Walk(*lm, {kNr, kA, kB, kNre, kC});
  EXPECT_EQ(walk.first, (std::vector<float>{0, 0, 0, 0, CountingLm::cost(kC, 0)}));
  EXPECT_EQ(log_->words, (std::vector<int32_t>{kC})) << "the nested model sees only c";
  EXPECT_EQ(walk.second, 1);
}

// The start state is nested state 0 with the no-rescore flag already set. The start marker clears
// it, b costs 2 from nested state 0, and the end marker sets it again, so c is free and does not
// advance the nested state.
TEST_F(SpecialTokensHandlingLmTest, OffByDefaultOnlyTheRescoreRegionIsScored) {
  const auto lm = Wrapped(false);
  EXPECT_EQ(lm->start(), Lm::NO_RESCORE_MASK);
  const auto walk = Walk(*lm, {kA, kR, kB, kRe, kC});
  EXPECT_EQ(walk.first, (std::vector<float>{0, 0, CountingLm::cost(kB, 0), 0, 0}));
  EXPECT_EQ(walk.second, 1 | Lm::NO_RESCORE_MASK);
}

// Unlike in a no-rescore region, a and b move the nested state from 0 to 2 though they cost
// nothing, so c afterwards costs 3 + 0.2 = 3.2. The skip marker costs nothing and moves nothing.
TEST_F(SpecialTokensHandlingLmTest, AnIgnoreScoreRegionAdvancesWithoutCost) {
  const auto lm = Wrapped(true);
  const auto walk = Walk(*lm, {kIg, kA, kB, kIge, kSkip, kC});
  EXPECT_EQ(walk.first, (std::vector<float>{0, 0, 0, 0, 0, CountingLm::cost(kC, 2)}));
  EXPECT_EQ(walk.second, 3);
}

// The end marker charges the nested final cost as the cost of its own transition: after a the
// nested state is 1, so 0.5 + 1 = 1.5. The state with FINAL_MASK then has final cost 0, otherwise
// the same cost would count twice.
TEST_F(SpecialTokensHandlingLmTest, UtteranceEndAndTheFinalCostVersions) {
  const auto first = Wrapped(true, 1);
  const auto ended = Walk(*first, {kA, kUe});
  EXPECT_FLOAT_EQ(ended.first[1], 0.5f + 1.0f) << "the nested final cost of the state reached";
  EXPECT_EQ(ended.second, 1 | Lm::FINAL_MASK);
  EXPECT_FLOAT_EQ(first->finalCost(ended.second), 0.0f);
  EXPECT_EQ(first->finalCost(1), std::numeric_limits<float>::infinity()) << "only an ended utterance is final";
  EXPECT_FLOAT_EQ(Wrapped(true, 1, false)->finalCost(1), 1.5f);
  // Version 2 does not insist on an end marker: an open state gives the nested final cost, and a
  // state in a no-rescore region or after the end gives 0.
  const auto second = Wrapped(true, 2);
  EXPECT_FLOAT_EQ(second->finalCost(1), 1.5f);
  EXPECT_FLOAT_EQ(second->finalCost(1 | Lm::NO_RESCORE_MASK), 0.0f);
  EXPECT_FLOAT_EQ(second->finalCost(1 | Lm::FINAL_MASK), 0.0f);
  const auto inside = Walk(*second, {kNr, kUe});
  EXPECT_FLOAT_EQ(inside.first[1], 0.0f) << "version 2 ends a no-rescore region without cost";
}

// A marker in the wrong place is not an error that throws. It is logged, and the walk stays where
// a had brought it, in state 1.
TEST_F(SpecialTokensHandlingLmTest, MisplacedMarkersAreLoggedAndDoNotMove) {
  const auto lm = Wrapped(true);
  ScopedLogSink log;
  const auto walk = Walk(*lm, {kA, kUs, kRe});
  EXPECT_EQ(walk.second, 1);
  EXPECT_TRUE(log.sink->has("Utterance start was found at a state which is not the start state!"));
  EXPECT_TRUE(log.sink->has("The token 17 should not be seen when we are within a rescore region when "
                            "rescoring_on_by_default is set to true."));
  // The first marker opens the region; the second finds it already open and is the one reported.
  Walk(*lm, {kNr, kNr});
  EXPECT_TRUE(log.sink->has("The token 12 should not be seen when we are within a no_rescore region."));
}

TEST_F(SpecialTokensHandlingLmTest, TheBatchAsksTheNestedModelOnceAndAnswersAsSingleQueriesDo) {
  const auto lm = Wrapped(true, 2);
  const auto after = Walk(*lm, {kA});
  // Walk() asked for a on its own. That entry must go, or the later check that nothing was asked
  // singly would fail.
  log_->words.clear();
  BatchQuery batch;
  // The words of one query are alternatives from the same state, not a sequence. So b costs 2 from
  // state 0, although a no-rescore marker stands before it.
  batch.transitionQueries.push_back({0, {kA, kNr, kB}});
  // The end marker needs the nested final cost of state 1, which is a final-cost question raised
  // by a transition query. It has to travel in the same nested batch as the rest.
  batch.transitionQueries.push_back({after.second, {kC, kUe}});
  batch.transitionQueries.push_back({Lm::IGNORE_SCORE_MASK, {kB}});
  batch.finalCostQueries = {0, after.second, Lm::NO_RESCORE_MASK};
  const BatchQueryResult result = lm->query(batch);
  ASSERT_EQ(log_->batches.size(), 1u);
  EXPECT_TRUE(log_->words.empty()) << "nothing asked one at a time";
  // 3 + 2 + 1 words, in the order of the queries. Entries 1 and 5 are free: one only opens a
  // region, the other lies in an ignore-score region but still moves the nested state to 1.
  ASSERT_EQ(result.transitionResults.size(), 6u);
  std::vector<float> want{CountingLm::cost(kA, 0), 0, CountingLm::cost(kB, 0), CountingLm::cost(kC, 1), 1.5f, 0};
  for (size_t i = 0; i < want.size(); ++i) EXPECT_FLOAT_EQ(result.transitionResults[i].cost, want[i]) << i;
  EXPECT_EQ(result.transitionResults[1].nextState, Lm::NO_RESCORE_MASK);
  EXPECT_EQ(result.transitionResults[4].nextState, 1 | Lm::FINAL_MASK);
  EXPECT_EQ(result.transitionResults[5].nextState, 1 | Lm::IGNORE_SCORE_MASK);
  EXPECT_EQ(result.finalCosts, (std::vector<float>{0.5f, 1.5f, 0.0f}));
}

// The nested reply of 0.5 and 1.5 loses its last entry. State 0 keeps its true cost, while state 1
// gets the placeholder, and the log names the state.
TEST_F(SpecialTokensHandlingLmTest, AnUnansweredQuestionCostsAPlaceholderAndIsLogged) {
  shortAnswers_ = true;
  const auto lm = Wrapped(true, 2);
  BatchQuery batch;
  batch.finalCostQueries = {0, 1};
  ScopedLogSink log;
  const BatchQueryResult result = lm->query(batch);
  EXPECT_EQ(result.finalCosts, (std::vector<float>{0.5f, Lm::kPlaceholderCost}));
  EXPECT_TRUE(log.sink->has("SpecialTokensHandlingLm::NestedLmResultReader: Couldn't find state in final queries: 1"));
}

// The counting model describes nothing, so the name is the wrapper's region prefix alone. The
// final weight of 0 agrees with what version 2 gives for a no-rescore state.
TEST_F(SpecialTokensHandlingLmTest, DescriptionsNameTheRegion) {
  const auto lm = Wrapped(true, 2);
  fst::StateDescription description;
  lm->describeState(Lm::NO_RESCORE_MASK, nullptr, &description, false);
  EXPECT_EQ(description.Name().value_or(""), "OFF:");
  EXPECT_FLOAT_EQ(description.FinalWeight().value, 0.0f);
  fst::StateDescription none;
  lm->describeState(-1, nullptr, &none, false);
  ASSERT_EQ(none.NumChildren(), 1u);
  EXPECT_EQ(none.GetChild(0).arcType->separator(), "|--");
}

TEST_F(SpecialTokensHandlingLmTest, FactoryStepWordsAndTexts) {
  auto config = boost::make_shared<SpecialTokensHandlingLmConfig>();
  config->noRescoreStartTokens = {"<nr>"};
  // A marker text that the symbol table lacks is logged and left out; the other texts of the same
  // list still work, as the walk below shows.
  config->noRescoreEndTokens = {"</nr>", "<missing>"};
  LmRescorerResources resources;
  auto words = std::make_shared<fst::SymbolTable>();
  words->AddSymbol("<eps>", 0);
  words->AddSymbol("a", kA);
  words->AddSymbol("<nr>", kNr);
  words->AddSymbol("</nr>", kNre);
  resources.words = words;
  auto nested = makeLanguageModel(std::make_unique<CountingLm>());
  config->nestedLm = boost::make_shared<DeterministicFstLmConfig>();
  // Ignores the config it is given and returns the same model, so the nested config only has to be
  // present.
  auto build = [&](const RescorerLmConfig&) { return nested; };
  ScopedLogSink log;
  const auto lm = createSpecialTokensHandlingLm(*config, resources, build);
  ASSERT_TRUE(lm);
  EXPECT_TRUE(log.sink->has("Entry for symbol [<missing>] which was specified in special-tokens-handling-lm was not "
                            "found in symbol table."));
  EXPECT_EQ(Walk(*lm, {kNr, kA, kNre}).first, (std::vector<float>{0, 0, 0}));

  // The same word now stands for two marker types. One word id can have only one type, so building
  // the wrapper fails.
  config->rescoreStartTokens = {"<nr>"};
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { createSpecialTokensHandlingLm(*config, resources, build); }),
                       "assertion \"mWordIdToSpecialTokenTypeMap.find(wordId) == "
                       "mWordIdToSpecialTokenTypeMap.end()\" failed"));
  // The config still holds the double marker, yet nothing throws: a null nested model is noticed
  // before the markers are mapped, and the result is a null model and a log entry.
  EXPECT_FALSE(createSpecialTokensHandlingLm(*config, resources, [](const RescorerLmConfig&) {
    return boost::shared_ptr<LanguageModel>();
  }));
  EXPECT_TRUE(log.sink->has("Rescoring special tokens handler was dropped as it wraps a null rescorer"));
}

}  // namespace
}  // namespace ravix
