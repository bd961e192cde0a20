/*
 * Checks how a reference to a dynamic grammar, a plain name or a parsed name with a slot, is
 * turned into an FST. The fixture fills a model table, a runtime table and a map of fetched FSTs;
 * visitor() puts them behind a ReconcileDynamicRulerefVisitor, and the tests look at the paths,
 * pointers, keys and log lines that come out. Visitors of one test share the recognition context,
 * which holds the cached FSTs and the largest auxiliary value seen. New nonterminal keys are
 * counted by each visitor for itself.
 */
#include "ravix/decoder/dynamic_ruleref_visitor.h"

#include <fst/vector-fst.h>
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <set>
#include <thread>

#include "pron_fst_fixture.h"
#include "ravix/testing/recording_logger.h"
#include "ravix/util/recognition_context.h"

namespace ravix {
namespace {

// A chain of arcs (input, output), final at its end.
boost::shared_ptr<fst::StdVectorFst> chain(const std::vector<std::pair<int, int>>& arcs) {
  auto fst = boost::make_shared<fst::StdVectorFst>();
  fst->SetStart(fst->AddState());
  for (const auto& arc : arcs) {
    // State ids are handed out in sequence from 0, so next - 1 is the state added before. An empty
    // list leaves one state that is both start and final.
    const int next = fst->AddState();
    fst->AddArc(next - 1, fst::StdArc(arc.first, arc.second, fst::TropicalWeight::One(), next));
  }
  fst->SetFinal(fst->NumStates() - 1, fst::TropicalWeight::One());
  return fst;
}

// The input labels (epsilons left out) of every path of an acyclic FST.
std::set<std::string> inputPaths(const fst::StdFst& fst) {
  std::set<std::string> out;
  // A std::function because the lambda has to call itself. The text is passed by value, so
  // branches do not mix. A cycle would recurse without end.
  std::function<void(int, std::string)> walk = [&](int s, std::string in) {
    if (fst.Final(s) != fst::TropicalWeight::Zero()) out.insert(in);
    for (fst::ArcIterator<fst::StdFst> it(fst, s); !it.Done(); it.Next()) {
      const int label = it.Value().ilabel;
      walk(it.Value().nextstate, label ? in + std::to_string(label) + " " : in);
    }
  };
  // An FST without a start state gives an empty set, while one that accepts only epsilons gives a
  // set with one empty string. The test of the unprovided slot relies on the difference.
  if (fst.Start() != fst::kNoStateId) walk(fst.Start(), "");
  return out;
}

class DynamicRulerefVisitorTest : public ::testing::Test {
 protected:
  DynamicRulerefVisitorTest() {
    for (const auto& word : std::vector<std::pair<std::string, int>>{{"<eps>", 0}, {"hello", 1}, {"world", 2}}) {
      model_->AddSymbol(word.first, word.second);
      runtime_->AddSymbol(word.first, word.second);
    }
    // Known to the runtime table only, under a negative key, which keeps it apart from the word
    // ids.
    runtime_->AddSymbol("contacts", -4);
    // Without symbol tables: passed through as they are.
    fetched_->operator[]("contacts").model = chain({{1, 1}});
    SupplementalFstAndVersionTpl& plain = (*fetched_)["plain"];
    plain.model = chain({{2, 2}});
    plain.auxValue = 7;
    // With the grammar's own tables: reconciled.
    auto words = boost::make_shared<fst::StdVectorFst>(*chain({{5, 5}}));
    // Here world is 5, while the model and runtime tables have it as 2. Reconciling has to match
    // by text and turn 5 into 2.
    fst::SymbolTable own("own");
    own.AddSymbol("<eps>", 0);
    own.AddSymbol("world", 5);
    words->SetInputSymbols(&own);
    words->SetOutputSymbols(&own);
    (*fetched_)["words"].model = words;
    // A parametric base: a slot nonterminal to fill.
    SupplementalFstAndVersionTpl& names = (*fetched_)["names"];
    // The output label -3 stands for the slot and is given its name by the table set below.
    names.model = chain({{0, -3}});
    names.symbols.reset(new fst::SymbolTable("nt"));
    names.symbols->AddSymbol("slot", -3);
  }

  // The -10 is the first key for names that have none yet; the counter goes down from there. The
  // excluded set is passed by pointer, so the caller's set has to outlive the visitor.
  ReconcileDynamicRulerefVisitor visitor(bool cache, const std::unordered_set<std::string>* excluded = nullptr) {
    FstFinder finder;
    finder.fetchedSupplementalFsts = fetched_;
    return ReconcileDynamicRulerefVisitor(model_, runtime_, -10, context_, finder, {},
                                          tables_.tokenToFst(nullptr, nullptr), 0, cache, excluded);
  }

  std::shared_ptr<fst::SymbolTable> model_ = std::make_shared<fst::SymbolTable>("model");
  std::shared_ptr<fst::SymbolTable> runtime_ = std::make_shared<fst::SymbolTable>("runtime");
  boost::shared_ptr<SupplementalFstMap> fetched_ = boost::make_shared<SupplementalFstMap>();
  std::shared_ptr<RecognitionContext> context_ =
      makeRecognitionContext("r", boost::make_shared<EmptyRecognizerCallback>());
  testing::PronFstTables tables_;
};

TEST_F(DynamicRulerefVisitorTest, PlainFstsPassAndMissesAreReportedNotCached) {
  auto v = visitor(true);
  const auto plain = v.reconcile(std::string("plain"));
  EXPECT_EQ(plain.model, fetched_->at("plain").model) << "nothing to reconcile";
  EXPECT_EQ(context_->getMaxSubfstAuxValue(), 7u) << "reported";

  // Caching is on, so a miss could have been stored; the lookup below shows that it was not.
  const auto missing = v.reconcile(std::string("absent"));
  EXPECT_FALSE(missing.model);
  SupplementalFstAndVersionTpl cached;
  EXPECT_FALSE(context_->getCachedSupplementalSubfst("absent", cached));
}

TEST_F(DynamicRulerefVisitorTest, ReconciledFstsAreCachedPerThread) {
  auto v = visitor(true);
  const auto first = v.reconcile(std::string("words"));
  ASSERT_TRUE(first.model);
  EXPECT_EQ(first.model->Type(), "ravix-reconcile");
  EXPECT_EQ(inputPaths(*first.model), (std::set<std::string>{"2 "})) << "world in the model's keys";
  EXPECT_EQ(v.reconcile(std::string("words")).model, first.model) << "the same thread's cached copy";
  ConstStdFstPtr elsewhere;
  // Joined at once, so reading the result afterwards is no race. The new visitor shares the
  // context, so the copy cached by the first thread was within reach.
  std::thread([&]() { elsewhere = visitor(true).reconcile(std::string("words")).model; }).join();
  ASSERT_TRUE(elsewhere);
  EXPECT_NE(elsewhere, first.model) << "another thread builds its own";

  auto uncached = visitor(false);
  // Both results live until the end of the statement, so different addresses do mean two objects.
  EXPECT_NE(uncached.reconcile(std::string("words")).model, uncached.reconcile(std::string("words")).model);
}

TEST_F(DynamicRulerefVisitorTest, ParametricReferencesTakeKnownAndNewKeys) {
  auto v = visitor(false);
  // The slot's arc is replaced by the FST of contacts, whose one arc reads word 1, which gives the
  // path "1 ".
  const auto known = v.reconcile(srgs::parseDynamicRuleref("names[slot=contacts]"));
  ASSERT_TRUE(known.model);
  EXPECT_EQ(inputPaths(*known.model), (std::set<std::string>{"1 "})) << "contacts spliced in by name";
  EXPECT_EQ(v.nextNonterminal(), -10) << "contacts has a key already";

  test_support::ScopedLogSink log;
  // The name fresh is in neither table, so it takes key -10 in the visitor's overlay and the
  // counter moves to -11.
  const auto fresh = v.reconcile(srgs::parseDynamicRuleref("names[slot=fresh]"));
  EXPECT_EQ(v.nextNonterminal(), -11);
  EXPECT_EQ(v.overlay().Find("fresh"), -10);
  ASSERT_TRUE(fresh.model);
  EXPECT_TRUE(inputPaths(*fresh.model).empty()) << "nothing provides fresh";
  v.reconcile(srgs::parseDynamicRuleref("names[slot=fresh]"));
  EXPECT_EQ(v.nextNonterminal(), -11) << "a known key is never handed out again";
  EXPECT_TRUE(log.sink->has("Instantiated subfst: names[slot=fresh]"));
}

TEST_F(DynamicRulerefVisitorTest, ExcludedNamesStayArcsAndBadNamesAreNotReplaced) {
  const std::unordered_set<std::string> excluded = {"contacts"};
  auto v = visitor(false, &excluded);
  EXPECT_FALSE(v.isReplaceable("contacts"));
  EXPECT_TRUE(v.isReplaceable("other"));
  const auto kept = v.reconcile(srgs::parseDynamicRuleref("names[slot=contacts]"));
  ASSERT_TRUE(kept.model);
  const int start = kept.model->Start();
  ASSERT_EQ(kept.model->NumArcs(start), 1u);
  fst::ArcIterator<fst::StdFst> arc(*kept.model, start);
  // With contacts excluded, the slot label -3 is still renamed to the key of contacts, but nothing
  // is spliced in.
  EXPECT_EQ(arc.Value().olabel, -4) << "the runtime key of contacts, not its FST";

  test_support::ScopedLogSink log;
  // A name that does not parse gives false and one log line; no exception reaches the caller.
  EXPECT_FALSE(v.replaceRuleref("bad["));
  ASSERT_EQ(log.sink->lines().size(), 1u);
  EXPECT_EQ(log.sink->lines()[0].first, 2);
  EXPECT_EQ(log.sink->lines()[0].second.rfind("Cannot replace \"bad[\": ", 0), 0u) << log.sink->lines()[0].second;
}

}  // namespace
}  // namespace ravix
