/*
 * Checks an FST that moves the labels of a surface graph into the engine's label space and splices
 * in token and replacement FSTs while its states are expanded. Tests describe small graphs as arc
 * lists, build turns them into FSTs, and paths unrolls the wrapped result into strings that depend
 * neither on state ids nor on arc order. Walking the result is also what drives expansion, so the
 * callback counts depend on what has been visited before they are read. The last test uses the
 * state table on its own.
 */
#include "ravix/fstext/reconcile_fst.h"

#include <fst/vector-fst.h>
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <map>
#include <memory>
#include <set>
#include <thread>

namespace fst {
namespace {

using Weight = TropicalWeight;
// (from, input, output, weight, to); a state listed with kFinal is final.
struct ArcSpec {
  int from;
  int ilabel;
  int olabel;
  float weight;
  // With kFinal here the entry sets the final weight of its from state, and both labels are
  // ignored.
  int to;
};
constexpr int kFinal = -100;

// States are added as the list mentions them, together with any lower ids it skips. State 0 exists
// and is the start even for an empty list. Without symbol tables the labels are plain numbers with
// no names.
StdVectorFst build(const std::vector<ArcSpec>& arcs, const SymbolTable* isyms = nullptr,
                   const SymbolTable* osyms = nullptr) {
  StdVectorFst fst;
  auto ensure = [&fst](int s) {
    while (fst.NumStates() <= s) fst.AddState();
  };
  ensure(0);
  fst.SetStart(0);
  for (const ArcSpec& a : arcs) {
    ensure(a.from);
    if (a.to == kFinal) {
      fst.SetFinal(a.from, a.weight);
      continue;
    }
    ensure(a.to);
    fst.AddArc(a.from, StdArc(a.ilabel, a.olabel, a.weight, a.to));
  }
  fst.SetInputSymbols(isyms);
  fst.SetOutputSymbols(osyms);
  return fst;
}

// The handle owns an FST object of its own, so a callback may return one made from a temporary.
ConstStdFstHandle shared(const StdVectorFst& fst) { return boost::make_shared<StdVectorFst>(fst); }

// Every path as "in1 in2 ... / out1 ... / weight", epsilons left out; the
// FST must be acyclic.
std::multiset<std::string> paths(const Fst<StdArc>& fst) {
  std::multiset<std::string> out;
  // Depth-first recursion; the strings and the weight are passed by value, so one branch does not
  // disturb another. It is a std::function because the lambda has to call itself. The multiset
  // keeps equal paths apart, which exposes a path produced twice.
  std::function<void(int, std::string, std::string, float)> walk = [&](int s, std::string in, std::string outs,
                                                                         float w) {
    // A final state may still have arcs, so the path is recorded and the walk goes on.
    if (fst.Final(s) != Weight::Zero()) {
      // Tropical weights multiply by adding. The text has six decimals, which is why the expected
      // strings end in forms like 0.750000.
      out.insert(in + "/" + outs + "/" + std::to_string(w + fst.Final(s).Value()));
    }
    for (ArcIterator<Fst<StdArc>> it(fst, s); !it.Done(); it.Next()) {
      const StdArc& a = it.Value();
      // A zero label adds nothing to its side: after 20:20, the arc 21:0 extends the input to "20
      // 21 " and leaves the output at "20 ".
      walk(a.nextstate, a.ilabel ? in + std::to_string(a.ilabel) + " " : in,
           a.olabel ? outs + std::to_string(a.olabel) + " " : outs, w + a.weight.Value());
    }
  };
  if (fst.Start() != kNoStateId) walk(fst.Start(), "", "", 0);
  return out;
}

// Equal neighbours count as sorted, and a state without arcs passes. The lowest int as first bound
// lets negative nonterminal labels through.
bool sortedByInput(const Fst<StdArc>& fst, int s) {
  int last = std::numeric_limits<int>::min();
  for (ArcIterator<Fst<StdArc>> it(fst, s); !it.Done(); it.Next()) {
    if (it.Value().ilabel < last) return false;
    last = it.Value().ilabel;
  }
  return true;
}

// Engine symbols: words from 1, nonterminals below -2; the surface FST's
// own table numbers the same words differently.
class ReconcileFstTest : public ::testing::Test {
 protected:
  ReconcileFstTest() {
    for (const auto& word : std::vector<std::pair<std::string, int>>{
             {"<eps>", 0}, {"hello", 1}, {"world", 2}, {"big", 3}, {"$keep", -7}}) {
      engine_->AddSymbol(word.first, word.second);
    }
    // The engine table lacks $contacts, so its key -5 can be found only through this overlay.
    fallback_.AddSymbol("$contacts", -5);
    // Hello and world swap numbers between the two spaces, so a label passed on without mapping
    // shows up as the wrong word.
    for (const auto& word : std::vector<std::pair<std::string, int>>{
             {"<eps>", 0}, {"world", 1}, {"hello", 2}, {"zebra", 3}, {"big", 4}, {"$contacts", 5}}) {
      surfaceSyms_.AddSymbol(word.first, word.second);
    }
    // Its key is the surface number of $contacts and marks that label as a nonterminal; the engine
    // key is then looked up by name.
    supplemental_.AddSymbol("$contacts", 5);
  }

  std::shared_ptr<SymbolTable> engine_ = std::make_shared<SymbolTable>("engine");
  SymbolTable fallback_{"overlay"};
  SymbolTable surfaceSyms_{"surface"};
  SymbolTable supplemental_{"nonterminals"};
};

TEST_F(ReconcileFstTest, LabelsMoveIntoTheEngineSpace) {
  // hello zebra $contacts world, and big in parallel; zebra has no key.
  const StdVectorFst surface =
      build({{0, 2, 2, 0.5, 1}, {0, 4, 4, 1, 3}, {1, 5, 5, 0, 2}, {2, 1, 1, 0, 3}, {3, 0, 0, 0.25, kFinal},
             {1, 3, 3, 0, 3}},
            &surfaceSyms_, &surfaceSyms_);
  const RavixReconcileFst fst(surface, engine_, engine_, &fallback_, &supplemental_);
  EXPECT_EQ(fst.Type(), "ravix-reconcile");
  EXPECT_EQ(fst.InputSymbols(), nullptr);
  EXPECT_EQ(fst.impl().reconciledSymbols().Find("$contacts"), -5) << "named through the overlay";
  // Hello goes from 2 to 1, world from 1 to 2 and big from 4 to 3. $contacts keeps -5 on the
  // output and becomes an input epsilon. The zebra arc vanishes, as no callback supplies an FST
  // for it. The weights are 0.5 + 0.25 = 0.75 and 1 + 0.25 = 1.25.
  EXPECT_EQ(paths(fst), (std::multiset<std::string>{"1 2 /1 -5 2 /0.750000", "3 /3 /1.250000"}));
  for (StateIterator<Fst<StdArc>> it(fst); !it.Done(); it.Next()) {
    EXPECT_TRUE(sortedByInput(fst, it.Value()));
  }
  // Passing false asks for the bits the FST already claims, without computing them; the loop above
  // has checked that the claim holds.
  EXPECT_NE(fst.Properties(kILabelSorted, false), 0u);
}

TEST_F(ReconcileFstTest, AWordTheEngineLearnsAfterTheFstIsMadeMapsWhenExpanded) {
  // hello zebra, or big: zebra has no engine key when the FST is made.
  const StdVectorFst surface =
      build({{0, 2, 2, 0, 1}, {1, 3, 3, 0, 2}, {0, 4, 4, 0, 2}, {2, 0, 0, 0, kFinal}}, &surfaceSyms_, &surfaceSyms_);
  const RavixReconcileFst fst(surface, engine_, engine_, &fallback_, nullptr);
  const std::unique_ptr<RavixReconcileFst> copy(fst.Copy(true));
  // Added before either FST is walked. If the missing key had been settled when the FST was made,
  // the zebra arc would be lost and only the path with big would remain.
  engine_->AddSymbol("zebra", 9);
  const std::multiset<std::string> expected{"1 9 /1 9 /0.000000", "3 /3 /0.000000"};
  EXPECT_EQ(paths(fst), expected);
  EXPECT_EQ(paths(*copy), expected) << "a safe copy made before asks again too";
}

TEST_F(ReconcileFstTest, MissingStartAndUnmappedNames) {
  const RavixReconcileFst empty(StdVectorFst(), engine_, engine_, &fallback_, nullptr);
  EXPECT_EQ(empty.Start(), kNoStateId);
  // Asked again because the answer "no start" must also hold once the first call has been made.
  EXPECT_EQ(empty.Start(), kNoStateId);
  EXPECT_EQ(paths(empty).size(), 0u);

  SymbolTable unknown("nonterminals");
  unknown.AddSymbol("$nowhere", 9);
  const StdVectorFst surface = build({{0, 2, 2, 0, 1}, {1, 0, 0, 0, kFinal}}, &surfaceSyms_, &surfaceSyms_);
  // The surface holds no arc labelled 9, so the error comes from the nonterminal table itself: its
  // name is in neither the engine table nor the overlay. It is reported as a property, and the
  // start state is missing, instead of an exception.
  const RavixReconcileFst failed(surface, engine_, engine_, &fallback_, &unknown);
  EXPECT_NE(failed.Properties(kError, false), 0u);
  EXPECT_EQ(failed.Start(), kNoStateId);
  // Without the overlay, $contacts has no engine key either and fails in the same way.
  const RavixReconcileFst noFallback(surface, engine_, engine_, nullptr, &supplemental_);
  EXPECT_NE(noFallback.Properties(kError, false), 0u);
}

TEST_F(ReconcileFstTest, TokenFstsAreSplicedAndLeftThroughFinalStates) {
  // zebra twice on parallel paths, and a word only the pair callback knows.
  const StdVectorFst surface = build({{0, 2, 2, 0, 1}, {1, 3, 3, 2, 2}, {0, 3, 3, 1, 2}, {2, 1, 1, 0, 3},
                                      {3, 0, 0, 0, kFinal}, {0, 4, 4, 0, 3}},
                                     &surfaceSyms_, &surfaceSyms_);
  // The token FST of zebra: 20 21, ending with weight 0.5.
  const StdVectorFst zebra = build({{0, 20, 20, 0, 1}, {1, 21, 0, 0, 2}, {2, 0, 0, 0.5, kFinal}});
  std::map<std::string, int> tokenCalls, pairCalls;
  RavixReconcileFstOptions options;
  // With collection off, expanded states stay cached, so the call counts below cannot rise from a
  // state being expanded a second time.
  options.gc = false;
  options.token_fst_func = [&](const std::string& token) -> ConstStdFstHandle {
    ++tokenCalls[token];
    return token == "zebra" ? shared(zebra) : nullptr;
  };
  options.token_pair_fst_func = [&](const std::string& in, const std::string& out) -> ConstStdFstHandle {
    ++pairCalls[in + "|" + out];
    // A null handle means that the callback has no FST for the word.
    return in == "big" ? shared(build({{0, 30, 30, 0, 1}, {1, 0, 0, 0, kFinal}})) : nullptr;
  };
  // Leaves out big and zebra, so both need a callback; the fixture's engine table would have given
  // big the key 3.
  auto words = std::make_shared<SymbolTable>("no-big");
  words->AddSymbol("<eps>", 0);
  words->AddSymbol("hello", 1);
  words->AddSymbol("world", 2);
  const RavixReconcileFst fst(surface, words, words, nullptr, nullptr, options);
  // The final weight of a token FST is charged on leaving it: hello zebra world costs 2 + 0.5 =
  // 2.5 and zebra world costs 1 + 0.5 = 1.5. The epsilon output of the second zebra arc leaves a
  // single 20 on the output side.
  EXPECT_EQ(paths(fst), (std::multiset<std::string>{"1 20 21 2 /1 20 2 /2.500000", "20 21 2 /20 2 /1.500000",
                                                     "30 /30 /0.000000"}));
  EXPECT_EQ(tokenCalls["zebra"], 2) << "asked for every arc";
  // Zebra is absent here: a word answered by the token callback does not reach the pair callback.
  EXPECT_EQ(pairCalls, (std::map<std::string, int>{{"big|big", 1}}));
  EXPECT_EQ(fst.impl().numSplicedFsts(), 2u) << "both zebra arcs share one sub-FST";
  for (StateIterator<Fst<StdArc>> it(fst); !it.Done(); it.Next()) {
    const int s = it.Value();
    EXPECT_TRUE(sortedByInput(fst, s));
    StateDescription description;
    fst.DescribeState(s, nullptr, &description);
    // Surface states carry no description, so the checks below apply just to states inside a
    // spliced FST.
    if (description.NumChildren() == 0) continue;
    // Inside a token FST: never final, and described by its token.
    EXPECT_EQ(fst.Final(s), Weight::Zero());
    EXPECT_EQ(description.GetChild(0).arcType, &RavixReconcileFstReplacementSDAT::instance());
    const std::string text = *description.GetChild(0).message;
    EXPECT_TRUE(text == "zebra" || text == "big") << text;
  }
  StateDescription bad;
  // An id far above those handed out yields one error message as its child and does not fail.
  fst.DescribeState(1000, nullptr, &bad);
  ASSERT_EQ(bad.NumChildren(), 1u);
  EXPECT_EQ(*bad.GetChild(0).message, "<RavixReconcileFst: bad state!>");
  EXPECT_EQ(bad.GetChild(0).arcType, &ErrorMessageSDAT::instance());
}

TEST_F(ReconcileFstTest, TheFirstSpliceOfALabelStays) {
  // Two arcs with the same input label: the callback's second answer for
  // it is not used.
  const StdVectorFst surface =
      build({{0, 3, 3, 0, 1}, {1, 3, 3, 0, 2}, {2, 0, 0, 0, kFinal}}, &surfaceSyms_, nullptr);
  int calls = 0;
  RavixReconcileFstOptions options;
  options.token_fst_func = [&](const std::string&) -> ConstStdFstHandle {
    // The first answer carries label 40 and a second one 41, so using both would make the path
    // read 40 41.
    const int label = 40 + calls++;
    return shared(build({{0, label, label, 0, 1}, {1, 0, 0, 0, kFinal}}));
  };
  const RavixReconcileFst fst(surface, engine_, engine_, nullptr, nullptr, options);
  EXPECT_EQ(paths(fst), (std::multiset<std::string>{"40 40 /40 40 /0.000000"}));
  EXPECT_EQ(fst.impl().numSplicedFsts(), 1u);
}

TEST_F(ReconcileFstTest, ReplacementHoistedDeferredAndKept) {
  SymbolTable rules("rules");
  rules.AddSymbol("$rule", -3);
  rules.AddSymbol("$later", -4);
  // Named -6 here but -7 in the engine table, so the kept arc has to leave with output -7.
  rules.AddSymbol("$keep", -6);
  rules.AddSymbol("$none", -8);
  // $rule (weight One) then world; $later under weight 0.5; $keep stays an
  // arc; $none has no replacement.
  const StdVectorFst surface = build({{0, 0, -3, 0, 1}, {1, 2, 2, 0, 2}, {0, 0, -4, 0.5, 2}, {0, 0, -6, 0, 2},
                                      {0, 0, -8, 0, 2}, {2, 0, 0, 0, kFinal}});
  // $rule: an input epsilon at the start (hoisted) and a word.
  const StdVectorFst rule = build({{0, 0, 50, 0.25, 1}, {0, 51, 51, 0, 1}, {1, 0, 0, 0, kFinal}});
  // $later: only an input epsilon at a start that is not final.
  const StdVectorFst later = build({{0, 0, 60, 0, 1}, {1, 0, 0, 0, kFinal}});
  std::map<std::string, int> fetched, asked;
  RavixReconcileFstOptions options;
  options.replacement_fst_func = [&](const std::string& name) -> ConstStdFstHandle {
    ++fetched[name];
    if (name == "$rule") return shared(rule);
    if (name == "$later") return shared(later);
    // Reached for $none, which counts as replaceable below but gets no FST; its arc then drops out
    // of the result.
    return nullptr;
  };
  options.replaceable_func = [&](const std::string& name) {
    ++asked[name];
    return name != "$keep";
  };
  const RavixReconcileFst fst(surface, engine_, engine_, nullptr, &rules, options);
  // Only the start state is expanded up to the count check below, which shows what is fetched at
  // once and what is put off.
  const int start = fst.Start();
  std::vector<StdArc> startArcs;
  for (ArcIterator<Fst<StdArc>> it(fst, start); !it.Done(); it.Next()) startArcs.push_back(it.Value());
  EXPECT_EQ(fetched, (std::map<std::string, int>{{"$none", 1}, {"$rule", 1}})) << "$later waits for its state";
  // Hoisted epsilon, hoisted start, deferred $later, kept $keep.
  ASSERT_EQ(startArcs.size(), 4u);
  std::multiset<std::pair<int, float>> outs;
  for (const StdArc& arc : startArcs) outs.emplace(arc.olabel, arc.weight.Value());
  // Output 50 at 0.25 is the epsilon lifted out of $rule, and the zero output at weight 0 enters
  // the rest of $rule. The zero output at 0.5 leads to $later, still unfetched, and -7 is $keep.
  EXPECT_EQ(outs, (std::multiset<std::pair<int, float>>{{0, 0}, {0, 0.5}, {50, 0.25}, {-7, 0}}));

  // The surface has no symbol tables, so its label 2 passes unchanged. The first path takes the
  // lifted epsilon and then the 2; the $later path adds its arc weight 0.5 to a rule that costs
  // nothing.
  EXPECT_EQ(paths(fst), (std::multiset<std::string>{"2 /50 2 /0.250000", "51 2 /51 2 /0.000000", "/60 /0.500000",
                                                     "/-7 /0.000000"}));
  // The full walk adds one fetch for $later and repeats none of the earlier ones. $keep was asked
  // about but not fetched.
  EXPECT_EQ(fetched, (std::map<std::string, int>{{"$later", 1}, {"$none", 1}, {"$rule", 1}}));
  EXPECT_EQ(asked, (std::map<std::string, int>{{"$keep", 1}, {"$later", 1}, {"$none", 1}, {"$rule", 1}}));

  // The hoisted start skips the epsilon it gave away.
  for (const StdArc& arc : startArcs) {
    // Of the four arcs, just the one entering $rule has both a zero output and weight One.
    if (arc.olabel != 0 || arc.weight != Weight::One()) continue;
    for (ArcIterator<Fst<StdArc>> it(fst, arc.nextstate); !it.Done(); it.Next()) {
      // If the epsilon were still here, the path with output 50 would be found twice, once from
      // the surface start and once from inside $rule.
      EXPECT_NE(it.Value().ilabel, 0);
    }
    StateDescription description;
    fst.DescribeState(arc.nextstate, engine_.get(), &description);
    ASSERT_EQ(description.NumChildren(), 1u);
    EXPECT_EQ(*description.GetChild(0).message, "$rule");
  }
}

TEST_F(ReconcileFstTest, SafeCopiesExpandFromFourThreads) {
  const StdVectorFst surface = build({{0, 2, 2, 0, 1}, {1, 3, 3, 0, 2}, {0, 3, 3, 1, 2}, {2, 1, 1, 0, 3},
                                      {3, 0, 0, 0, kFinal}},
                                     &surfaceSyms_, nullptr);
  const ConstStdFstHandle zebra = shared(build({{0, 20, 20, 0, 1}, {1, 21, 0, 0, 2}, {2, 0, 0, 0.5, kFinal}}));
  RavixReconcileFstOptions options;
  options.gc = false;
  // The handle is captured by value and the callback changes nothing, so several threads can run
  // it at the same time.
  options.token_fst_func = [zebra](const std::string& token) { return token == "zebra" ? zebra : nullptr; };
  const RavixReconcileFst fst(surface, engine_, engine_, nullptr, nullptr, options);
  fst.Start();  // some states known before the copies
  const auto expected = paths(fst);
  constexpr int kThreads = 4;
  std::vector<std::multiset<std::string>> seen(kThreads);
  std::vector<std::unique_ptr<RavixReconcileFst>> copies;
  // Passing true asks for copies that may be used from other threads. They are all made here,
  // before the first thread starts.
  for (int i = 0; i < kThreads; ++i) copies.emplace_back(fst.Copy(true));
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value because the loop goes on changing it. Each thread walks its
    // own copy and writes its own slot in a vector that is already full size, so no lock is
    // needed.
    threads.emplace_back([&, i]() { seen[i] = paths(*copies[i]); });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& one : seen) EXPECT_EQ(one, expected);
  EXPECT_EQ(copies[0]->Start(), fst.Start()) << "state ids stay valid across copies";
}

// A surface state reached by several arcs, from the FST and from its safe
// copies, is one state: ids are dense in the order states are reached.
TEST_F(ReconcileFstTest, EachStateHasOneIdInEveryCopy) {
  const StdVectorFst surface = build({{0, 2, 2, 0, 1}, {0, 4, 4, 0, 1}, {0, 1, 1, 0, 2}, {1, 1, 1, 0, 2},
                                      {1, 2, 2, 0, 3}, {2, 4, 4, 0, 3}, {3, 0, 0, 0, kFinal}},
                                     &surfaceSyms_, &surfaceSyms_);
  const RavixReconcileFst fst(surface, engine_, engine_, &fallback_, nullptr);
  // Collects the ids reachable from the start. The set lets each state onto the stack once, so
  // shared states and cycles do not repeat work. It expects a graph that has a start state.
  const auto statesOf = [](const Fst<StdArc>& f) {
    std::set<int> seen{f.Start()};
    std::vector<int> stack{f.Start()};
    while (!stack.empty()) {
      const int s = stack.back();
      stack.pop_back();
      for (ArcIterator<Fst<StdArc>> it(f, s); !it.Done(); it.Next()) {
        if (seen.insert(it.Value().nextstate).second) stack.push_back(it.Value().nextstate);
      }
    }
    return seen;
  };
  // States 1, 2 and 3 are each the target of two arcs. An id handed out per arc would make this
  // set larger than the four surface states.
  EXPECT_EQ(statesOf(fst), (std::set<int>{0, 1, 2, 3}));
  const std::unique_ptr<RavixReconcileFst> copy(fst.Copy(true));
  EXPECT_EQ(statesOf(*copy), (std::set<int>{0, 1, 2, 3}));
  const std::unique_ptr<RavixReconcileFst> fresh(
      RavixReconcileFst(surface, engine_, engine_, &fallback_, nullptr).Copy(true));
  EXPECT_EQ(statesOf(*fresh), (std::set<int>{0, 1, 2, 3})) << "a copy of an unexpanded FST";
  EXPECT_EQ(paths(*copy), paths(fst));
}

TEST(DenseHashBiTableTest, DenseIdsBothWaysAndCopies) {
  RavixReconcileStateTable table(RavixReconcileTuple(-1, -1, -1, false, -1));
  EXPECT_EQ(table.FindId(RavixReconcileTuple(0, 4, -1, false, -1)), 0);
  EXPECT_EQ(table.FindId(RavixReconcileTuple(1, 4, 2, false, -1)), 1);
  // The flag is part of the key, so this tuple is a new state although its other fields match id
  // 1.
  EXPECT_EQ(table.FindId(RavixReconcileTuple(1, 4, 2, true, -1)), 2);
  EXPECT_EQ(table.FindId(RavixReconcileTuple(1, 4, 2, false, 77)), 1) << "the label tells no states apart";
  // With false as second argument the lookup does not insert: a missing tuple gives -1 and the
  // size stays at 3.
  EXPECT_EQ(table.FindId(RavixReconcileTuple(2, 0, 0, false, -1), false), -1);
  EXPECT_EQ(table.Size(), 3);
  // These tuples take ids 3 to 1002, enough to make the table grow before it is copied.
  for (int i = 0; i < 1000; ++i) table.FindId(RavixReconcileTuple(3, i, 0, false, -1));
  RavixReconcileStateTable copy(table);
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(copy.FindEntry(3 + i).state, i);
    ASSERT_EQ(copy.FindId(RavixReconcileTuple(3, i, 0, false, -1)), 3 + i);
  }
  EXPECT_EQ(copy.FindId(RavixReconcileTuple(4, 0, 0, false, -1)), 1003);
  EXPECT_EQ(table.Size(), 1003) << "the original is untouched";
  // A tuple appended without its index takes the next id, and only the
  // caller can find it.
  EXPECT_EQ(copy.AppendUnindexed(RavixReconcileTuple(0, 9, -1, false, -1)), 1004);
  EXPECT_EQ(copy.FindEntry(1004).state, 9);
  EXPECT_EQ(copy.FindId(RavixReconcileTuple(0, 9, -1, false, -1), false), -1);
  // The appended tuple has used up id 1004, so the next new one gets 1005 although a lookup cannot
  // find 1004.
  EXPECT_EQ(copy.FindId(RavixReconcileTuple(0, 5, -1, false, -1)), 1005);
  // Labels do not count when tuples are compared, so the hash must ignore them too; otherwise
  // equal tuples could land in different places.
  EXPECT_EQ(RavixReconcileHash<int>()(RavixReconcileTuple(1, 2, 3, false, 5)),
            RavixReconcileHash<int>()(RavixReconcileTuple(1, 2, 3, false, 9)));
}

}  // namespace
}  // namespace fst
