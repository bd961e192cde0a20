/*
 * Turns phrases into arcs of a context FST and checks the topologies that are built one phrase at
 * a time. Labels() stops at the first stage, where a phrase is a list of words, each with its
 * alternative input/output label pairs; Add() goes the whole way from phrases to FST. Expected
 * graphs are written as fstcompile text and compared for equivalence, while smaller tests count
 * states and arcs. Both helpers share pass_, so out-of-vocabulary entries made by one call affect
 * later calls in the same test.
 */
#include "ravix/input_context/context_literals_to_fst.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "context_test_support.h"
#include "port/testing/temp_root.h"
#include "ravix/fstext/label_providers.h"
#include "ravix/testing/recording_logger.h"
#include "ravix/util/json.h"

namespace {

using context_test::A;
using context_test::FOR;
using context_test::kInputOffset;
using context_test::MUSIC;
using context_test::PLAY;
using context_test::SET;
using context_test::TIMER;
using context_test::X;
using context_test::Y;
using ravix::ContextFst;
using ravix::ContextFstsTopologyConfig;
using ravix::ContextLabelPair;
using ravix::ContextPhraseLabels;

class ContextLiteralsToFstTest : public ::testing::Test {
 protected:
  // The tables are declared ahead of the providers and checkers, so they already exist when their
  // raw pointers are taken here. Declaring them later would read members that are not yet
  // constructed.
  ContextLiteralsToFstTest()
      : inputLabels_(boost::make_shared<srgs::SymbolTableLabelProvider>(input_.get())),
        outputLabels_(boost::make_shared<srgs::SymbolTableLabelProvider>(output_.get())),
        inputChecker_(boost::make_shared<srgs::SymbolTableTokenChecker>(input_.get())),
        outputChecker_(boost::make_shared<srgs::SymbolTableTokenChecker>(output_.get())) {
    // Gives each pronunciation a label of its own, which is why zork appears as -4 and -5 below.
    options_.treatMultiPronsAsSeparateTokens = true;
  }

  static ContextFstsTopologyConfig Topology(const std::string& json, int64_t unkLabel = context_test::UNK) {
    return ContextFstsTopologyConfig(ravix::Json::parse("{\"context_fst_topology\": " + json + "}"), unkLabel);
  }

  // One literal set added to `fst` (a new FST by default).
  ContextFst Add(const std::vector<std::string>& phrases, const ContextFstsTopologyConfig& topology,
                 ContextFst fst = ContextFst(), boost::shared_ptr<ravix::CancellationCheck> cancellation = nullptr) {
    // Works on the by-value copy and returns it, so a call can extend an earlier result without
    // changing the caller's FST.
    ravix::addContextLiteralPhrases(provider_, options_, ravix::TokenNormalizationConfig(), phrases, inputLabels_,
                                    outputLabels_, inputChecker_, outputChecker_, pass_.values, fst, topology,
                                    cancellation);
    return fst;
  }

  // The labels of one phrase.
  bool Labels(const std::string& phrase, int labelType, int oovStyle, ContextPhraseLabels& out,
              fst::SymbolTable* oovSymbols = nullptr) {
    fst::SymbolTable builtInput, builtOutput;
    const ravix::TokenToFst converter(options_, inputLabels_, outputLabels_, inputChecker_, outputChecker_,
                                      &builtInput, &builtOutput);
    const ravix::ContextPhraseSources sources{provider_,     ravix::TokenNormalizationConfig(), inputLabels_,
                                              outputLabels_, pass_.values,                      converter,
                                              true};
    return ravix::contextPhraseToLabels(phrase, sources, labelType, oovStyle, out, oovSymbols);
  }

  std::unique_ptr<fst::SymbolTable> input_ = context_test::inputTable();
  std::unique_ptr<fst::SymbolTable> output_ = context_test::outputTable();
  boost::shared_ptr<srgs::LabelProvider> inputLabels_, outputLabels_;
  boost::shared_ptr<srgs::TokenChecker> inputChecker_, outputChecker_;
  boost::shared_ptr<srgs::PronProvider> provider_ = boost::make_shared<context_test::ZorkProvider>();
  srgs::OovOptions options_;
  context_test::PassThroughValues pass_;
  port::testing::TempRoot root_{"context"};
};

// Input label of a word as text for the reference FSTs, where the output side is the bare word
// number.
std::string In(int word) { return std::to_string(word + kInputOffset); }

// Each topology built per phrase, beside the FST fstcompile makes of the
// paths it must have (state 0 the start, state 1 the set's final state).
TEST_F(ContextLiteralsToFstTest, EveryTopologyIsEquivalentToItsReference) {
  // A reference line reads source, target, input label, output label and an optional weight; a
  // line with a single number names a final state.
  const std::string play = In(PLAY) + " 1", music = In(MUSIC) + " 2";
  struct Case {
    const char* name;
    const char* topology;
    std::vector<std::string> phrases;
    std::string reference;
  };
  // The unknown-word full phrase gives each state a 0:9 self-loop and each word an epsilon bypass.
  // In the grammar cases state 2 is the unigram loop and 3 to 5 follow the phrase; the 0.5 weights
  // are not in the JSON, so they come from config defaults. Per-state back-off adds 50:50 arcs
  // from 3 and 4, while the start-state form has none. Endpointing keeps only the end that
  // minimumPhraseIndex() picks: "for a timer" from the first phrase, "y" from the second.
  const std::vector<Case> cases{
      {"full phrase", R"({"neg_log_match_weight": 1.5})", {"play music"},
       "0 2 " + play + " 1.5\n2 1 " + music + " 1.5\n1\n"},
      {"full phrase, unknown-word token", R"({"add_unk_token": true, "neg_log_unk_weight": 2})", {"play music"},
       "0 2 " + play + "\n0 0 0 9 2\n0 2 0 0\n2 1 " + music + "\n2 2 0 9 2\n2 1 0 0\n1 1 0 9 2\n1\n"},
      {"unigram with OOV pronunciation entries", R"({"fst_type": "unigram"})", {"play zork play"},
       "0 2 " + play + "\n2 2 " + play + "\n0 2 0 -4\n2 2 0 -4\n0 2 0 -5\n2 2 0 -5\n2 1 0 0\n1\n"},
      {"grammar with per-state back-off",
       R"({"fst_type": "grammar_with_unigram_and_per_state_back_off", "neg_log_cost_to_stay_in_unigram": 0.25,
           "backoff_label": 50})",
       {"set a timer"},
       "0 3 " + In(SET) + " 3\n0 2 " + In(SET) + " 3 0.5\n2 2 " + In(SET) + " 3 0.25\n" +  //
           "3 4 " + In(A) + " 4\n0 2 " + In(A) + " 4 0.5\n2 2 " + In(A) + " 4 0.25\n3 2 50 50 0.5\n" +
           "4 5 " + In(TIMER) + " 5\n0 2 " + In(TIMER) + " 5 0.5\n2 2 " + In(TIMER) + " 5 0.25\n4 2 50 50 0.5\n" +
           "5 1 0 0\n2 1 0 0\n1\n"},
      {"grammar with start-state back-off and unknown-word token",
       R"({"fst_type": "grammar_with_unigram_and_start_state_backoff", "backoff_label": 50,
           "add_unk_token": true, "neg_log_unk_weight": 3})",
       {"x y x"},
       "0 3 " + In(X) + " 7\n0 2 " + In(X) + " 7 0.5\n2 2 " + In(X) + " 7\n3 4 " + In(Y) + " 8\n0 2 " + In(Y) +
           " 8 0.5\n2 2 " + In(Y) + " 8\n4 5 " + In(X) + " 7\n0 2 0 9 3\n2 2 0 9 3\n5 1 0 0\n2 1 0 0\n1\n"},
      {"endpointing", R"({"fst_type": "endpointing_context", "neg_log_match_weight": 1})",
       {"set a timer for a timer", "x y"},
       "0 2 " + In(FOR) + " 6 1\n2 3 " + In(A) + " 4 1\n3 1 " + In(TIMER) + " 5 1\n0 1 " + In(Y) + " 8 1\n1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(context_test::equivalentToReference(root_, Add(c.phrases, Topology(c.topology)), c.reference));
  }
}

TEST_F(ContextLiteralsToFstTest, PhrasesSplitAtRunsOfWhiteSpace) {
  ContextPhraseLabels labels;
  ASSERT_TRUE(Labels("  play \t  music  ", ravix::LEXICON_TO_GRAMMAR, ravix::OOV_EPSILON_INPUT, labels));
  EXPECT_EQ(labels, (ContextPhraseLabels{{{PLAY + kInputOffset, PLAY}}, {{MUSIC + kInputOffset, MUSIC}}}));
  // A phrase without words returns false and adds nothing to the output, which lets a caller tell
  // it from a usable one.
  for (const char* empty : {"", "   ", "\t\n"}) {
    ContextPhraseLabels none;
    EXPECT_FALSE(Labels(empty, ravix::LEXICON_TO_GRAMMAR, ravix::OOV_EPSILON_INPUT, none)) << empty;
    EXPECT_TRUE(none.empty());
  }
  const ContextFst fst = Add({"", "  "}, Topology("{}"));
  // Both states are made even when no phrase yields a word, so the final state is then
  // unreachable.
  EXPECT_EQ(fst.NumStates(), 2) << "only the start and the set's final state";
  EXPECT_EQ(fst.NumArcs(0), 0u);
}

TEST_F(ContextLiteralsToFstTest, LabelTypeAndOovStyleChooseTheLabels) {
  ContextPhraseLabels grammarOnly;
  ASSERT_TRUE(Labels("play", ravix::GRAMMAR_ONLY, ravix::OOV_EPSILON_INPUT, grammarOnly));
  // GRAMMAR_ONLY puts the output label on both sides, without kInputOffset.
  EXPECT_EQ(grammarOnly, (ContextPhraseLabels{{{PLAY, PLAY}}}));

  fst::SymbolTable oovWords;
  ContextPhraseLabels rescoring;
  ASSERT_TRUE(Labels("zork play", ravix::GRAMMAR_ONLY, ravix::OOV_LABEL_BOTH_SIDES, rescoring, &oovWords));
  // OOV_LABEL_BOTH_SIDES repeats the negative label on the input side, where OOV_EPSILON_INPUT has
  // 0.
  EXPECT_EQ(rescoring, (ContextPhraseLabels{{{-4, -4}, {-5, -5}}, {{PLAY, PLAY}}}));
  EXPECT_EQ(oovWords.Find(-4), "zork");
  EXPECT_EQ(oovWords.Find("zork"), -4) << "a table keeps one key per word: the first entry's";
  EXPECT_EQ(pass_.nonterminals.Find("zork{0}"), -4) << "one entry per pronunciation";

  // Relies on the call above having entered zork in pass_. The result is true with one word whose
  // list of alternatives is empty, so true does not mean that each word has a label.
  ContextPhraseLabels seenBefore;
  ASSERT_TRUE(Labels("zork", ravix::LEXICON_TO_GRAMMAR, ravix::OOV_EPSILON_INPUT, seenBefore));
  EXPECT_EQ(seenBefore, ContextPhraseLabels(1)) << "entries made once per request: no alternative the second time";
}

TEST_F(ContextLiteralsToFstTest, ArcCountsOfThePathTopologies) {
  const ContextFst full = Add({"set a timer"}, Topology(R"({"neg_log_match_weight": 0.75})"));
  // Three words need two states between start and final. The match weight sits on each arc, so the
  // whole phrase costs 3 * 0.75 = 2.25.
  EXPECT_EQ(full.NumStates(), 2 + 2) << "n - 1 new states";
  size_t arcs = 0;
  for (int s = 0; s < full.NumStates(); ++s) {
    for (fst::ArcIterator<ContextFst> it(full, s); !it.Done(); it.Next()) {
      EXPECT_FLOAT_EQ(it.Value().weight.Value(), 0.75f);
      ++arcs;
    }
  }
  EXPECT_EQ(arcs, 3u);
  EXPECT_EQ(full.Final(1), fst::TropicalWeight::One());

  // A word repeated in a unigram phrase gets one arc pair; the OOV word's
  // two entries get one pair each.
  const ContextFst unigram = Add({"play zork play"}, Topology(R"({"fst_type": "unigram"})"));
  // The start has arcs for play, -4 and -5; state 2 loops on the same three and adds the epsilon
  // exit.
  EXPECT_EQ(unigram.NumArcs(0), 3u);
  EXPECT_EQ(unigram.NumArcs(2), 4u) << "three self-loops and the exit";
}

TEST_F(ContextLiteralsToFstTest, PhrasesThatCannotBeBuiltAreDroppedAndLogged) {
  ravix::test_support::ScopedLogSink log;
  const ContextFst fst = Add({"play orphan", "music"}, Topology("{}"));
  EXPECT_TRUE(log.sink->has("Word [orphan] is present in the static model input table with label [150] but missing "
                            "from static model output symbol. This phrase [play orphan] will simply be dropped from "
                            "the context literals fst."));
  // One arc, not two: play must not remain as a dead-end beginning when a later word of its phrase
  // has no output label.
  ASSERT_EQ(fst.NumArcs(0), 1u) << "the other phrase is still added";
  EXPECT_EQ(fst::ArcIterator<ContextFst>(fst, 0).Value().olabel, MUSIC);

  // Deterministic topologies are not built phrase by phrase, so this path logs and drops the
  // phrase instead of throwing.
  const ContextFst deterministic = Add({"play"}, Topology(R"({"fst_type": "deterministic_unigram"})"));
  EXPECT_TRUE(log.sink->has("Unexpected FST topology type [4]. This phrase [play] will simply be dropped from the "
                            "context literals fst."));
  EXPECT_EQ(deterministic.NumArcs(0), 0u);
}

TEST_F(ContextLiteralsToFstTest, EachLiteralSetGetsItsOwnFinalState) {
  ContextFst shared = Add({"play"}, Topology("{}"));
  shared = Add({"music"}, Topology("{}"), shared);
  // The second call keeps start state 0 and adds only a final state of its own, as one-word
  // phrases need no inner state.
  EXPECT_EQ(shared.NumStates(), 3);
  EXPECT_EQ(shared.Start(), 0);
  EXPECT_EQ(shared.Final(1), fst::TropicalWeight::One());
  EXPECT_EQ(shared.Final(2), fst::TropicalWeight::One());
  EXPECT_EQ(shared.NumArcs(0), 2u);
}

// Gives false the stated number of times, then true. The unnamed namespace keeps the class local
// to this source, so another test source can define the same name.
class StopAfter : public ravix::CancellationCheck {
 public:
  explicit StopAfter(int answers) : left_(answers) {}
  bool isCancelled() const override { return left_-- <= 0; }

 private:
  mutable int left_;
};

TEST_F(ContextLiteralsToFstTest, CancellationStopsBetweenPhrases) {
  const ContextFst fst = Add({"play", "music", "set"}, Topology("{}"), ContextFst(), boost::make_shared<StopAfter>(1));
  // The first question lets play in and the second stops the work before music; arcs already added
  // stay.
  ASSERT_EQ(fst.NumArcs(0), 1u);
  EXPECT_EQ(fst::ArcIterator<ContextFst>(fst, 0).Value().olabel, PLAY);
}

TEST(MinimumPhraseIndexTest, ShortestFinalPartNotEndingEarlier) {
  const auto words = [](const std::vector<int>& labels) {
    ContextPhraseLabels phrase;
    for (int label : labels) phrase.push_back({ContextLabelPair(label, label)});
    return phrase;
  };
  struct Case {
    std::vector<int> phrase;
    size_t index;
  };
  // The index marks the shortest ending that does not also occur further left. In "set a timer for
  // a timer", "timer" and "a timer" both occur earlier but "for a timer" does not, so the result
  // is 3. In "a a a" the shorter endings all repeat, which leaves the whole phrase and index 0.
  const std::vector<Case> cases{
      {{X, Y}, 1}, {{A, SET, A}, 1}, {{A, A, A}, 0}, {{A}, 0}, {{SET, A, TIMER, FOR, A, TIMER}, 3}, {{A, A}, 0}};
  for (const auto& c : cases) EXPECT_EQ(ravix::minimumPhraseIndex(words(c.phrase)), c.index);
  // The first alternative decides: a second one is not compared.
  ContextPhraseLabels alternatives{{{X, X}}, {{Y, Y}, {X, X}}};
  // If the second alternative counted, x would be found again at position 0 and the result would
  // be 0.
  EXPECT_EQ(ravix::minimumPhraseIndex(alternatives), 1u);
  ContextPhraseLabels withoutEntry{{{X, X}}, {}};
  // A word with no alternatives, such as an OOV word met a second time, has no first entry to
  // compare.
  EXPECT_THROW(ravix::minimumPhraseIndex(withoutEntry), std::out_of_range);
}

}  // namespace
