/*
 * Expands a root grammar that calls other FSTs by label and compares the result with OpenFst's own
 * fstreplace. SetUp compiles four small pieces, g() assembles them into a GReplaceFst, and
 * reachableCopy() forces the lazy expansion by walking from the start state.
 * equivalentToReference() then has the command-line tools judge that copy against their own
 * replacement of the same files. Further tests cover cache limits, labels on call arcs, state
 * descriptions for nested calls, and which data copies of the FST share.
 */
#include "ravix/fstext/g_replace_fst.h"

#include <fst/connect.h>
#include <fst/vector-fst.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "port/testing/child.h"
#include "port/testing/temp_root.h"

namespace {

using fst::GReplaceFst;
using fst::GReplaceFstOptions;
using fst::StdArc;
using fst::StdVectorFst;

// These labels are repeated as literals in the grammar texts and in the fstreplace commands, so
// they must be changed together. Their ascending order also fixes the sub-FST ids: SONGS 1, NAMES
// 2, the empty one 3 and the root 4.
constexpr int kRoot = 1000;
constexpr int kSongs = 100;
constexpr int kNames = 101;
constexpr int kEmpty = 102;

// The root calls SONGS, NAMES and an FST without states; SONGS calls NAMES
// again (a second call level).
const char* const kRootText = "0 1 1 1 0.5\n1 2 2 100 0.25\n2 3 3 101\n3 4 4 102\n2 0.5\n3\n";
// The second arc calls NAMES through label 101, so NAMES is entered both directly from the root
// and from within SONGS.
const char* const kSongsText = "0 1 5 5 0.125\n1 2 6 101 0.5\n1 0.25\n2\n";
const char* const kNamesText = "0 1 7 7 1.5\n0 1 8 8\n1 0.75\n";

// The states reachable from the start, copied in the order they are met;
// `ids` gets each one's id in `fst`. (State ids of G have gaps, so a plain
// state iteration would visit unreachable ids too.)
StdVectorFst reachableCopy(const fst::Fst<StdArc>& fst, std::vector<int>* ids = nullptr) {
  StdVectorFst out;
  std::map<int, int> index;
  std::vector<int> order;
  // Returns the copy's id for a state and creates it on first sight. Each new state is also
  // appended to order, which serves as the work queue of the walk.
  const auto add = [&](int s) {
    const auto found = index.find(s);
    if (found != index.end()) return found->second;
    const int made = out.AddState();
    index.emplace(s, made);
    order.push_back(s);
    return made;
  };
  // An FST without a start state gives an empty copy and leaves ids as the caller had it.
  if (fst.Start() == fst::kNoStateId) return out;
  out.SetStart(add(fst.Start()));
  // Goes by index because add() appends to order inside the loop, which would invalidate
  // iterators. The walk ends once no new state turns up, so it needs a finite expansion.
  for (size_t next = 0; next < order.size(); ++next) {
    const int s = order[next];
    const int from = index.at(s);
    out.SetFinal(from, fst.Final(s));
    for (fst::ArcIterator<fst::Fst<StdArc>> arcs(fst, s); !arcs.Done(); arcs.Next()) {
      StdArc arc = arcs.Value();
      // Arcs are redirected to the copy's numbering, so two copies can be compared even if the
      // FSTs behind them gave their states different ids.
      arc.nextstate = add(arc.nextstate);
      out.AddArc(from, arc);
    }
  }
  if (ids) *ids = order;
  return out;
}

class GReplaceFstTest : public ::testing::Test {
 protected:
  void SetUp() override {
    compile("root", kRootText);
    compile("songs", kSongsText);
    compile("names", kNamesText);
    // Empty input compiles to an FST with no states, the piece used to test calls that lead
    // nowhere.
    compile("empty", "");
    symbols_.AddSymbol("<eps>", 0);
    symbols_.AddSymbol("SONGS", kSongs);
    symbols_.AddSymbol("NAMES", kNames);
    symbols_.AddSymbol("ROOT", kRoot);
  }

  void compile(const std::string& name, const std::string& text) {
    root_.writeFile("/" + name + ".txt", text);
    run("fstcompile " + name + ".txt " + name + ".fst");
    fsts_[name].reset(StdVectorFst::Read(root_.at("/" + name + ".fst")));
    ASSERT_TRUE(fsts_[name]) << name;
  }

  // set -e makes a command list fail at its first failing step, so a failed fstreplace is not
  // hidden by the command after it.
  void run(const std::string& command) const {
    const auto result = port::testing::runProgram("/bin/bash", {"-c", "set -e; cd " + root_.path() + "; " + command},
                                                  "", true);
    ASSERT_EQ(result.code, 0) << command << "\n" << result.output;
  }

  std::unique_ptr<GReplaceFst> g(size_t gcLimit, bool countVisits = false) const {
    const std::map<int, const fst::Fst<StdArc>*> byLabel{{kRoot, fsts_.at("root").get()},
                                                         {kSongs, fsts_.at("songs").get()},
                                                         {kNames, fsts_.at("names").get()},
                                                         {kEmpty, fsts_.at("empty").get()}};
    std::vector<std::pair<int, const fst::Fst<StdArc>*>> tuples;
    // Passing true asks for copies of the pieces, unlike the false in the single-level test, which
    // expects the caller's own pointers back.
    fst::CollectReplaceTuples(byLabel, tuples, true);
    GReplaceFstOptions options(fst::CacheOptions(true, gcLimit), kRoot);
    options.take_ownership = true;
    options.count_visits = countVisits;
    // The table is built from the same tuples and root label that the FST gets, so its state
    // tuples refer to the same sub-FSTs.
    options.state_table = new fst::GReplaceStateTable(tuples, kRoot);
    return std::make_unique<GReplaceFst>(tuples, options);
  }

  // Whether `ours`, expanded, is equivalent to Debian's fstreplace of the
  // same pieces (random paths, both directions).
  bool equivalentToReference(const fst::Fst<StdArc>& ours) const {
    // Written out as a plain vector FST because the tools read a file, not a lazily expanded
    // object.
    const StdVectorFst expanded = reachableCopy(ours);
    EXPECT_TRUE(expanded.Write(root_.at("/ours.fst")));
    const auto result = port::testing::runProgram(
        "/bin/bash",
        {"-c", "set -e; cd " + root_.path() +
                   "; fstreplace root.fst 1000 songs.fst 100 names.fst 101 empty.fst 102 reference.fst;"
                   " fstequivalent --random --npath=200 ours.fst reference.fst"},
        "", true);
    // Shows the tools' output here and also returns the verdict, so the caller can add which
    // configuration failed.
    if (result.code != 0) ADD_FAILURE() << result.output;
    return result.code == 0;
  }

  port::testing::TempRoot root_{"greplace"};
  std::map<std::string, std::unique_ptr<StdVectorFst>> fsts_;
  fst::SymbolTable symbols_;
};

TEST_F(GReplaceFstTest, ExpandsLikeTheLibrarysReplaceForEveryCacheLimit) {
  // Zero and one put the cache under pressure, so states may have to be expanded again, while
  // 100000 leaves room for the whole graph. The paths must not depend on this.
  for (size_t limit : {size_t{0}, size_t{1}, size_t{100000}}) {
    const auto fst = g(limit);
    EXPECT_EQ(fst->Type(), "replace");
    EXPECT_TRUE(equivalentToReference(*fst)) << limit;
  }

  struct Case {
    size_t given;
    size_t used;
  };
  // A limit of zero is kept and a large one is used as given, but a small non-zero one is raised
  // to the minimum of 8096.
  for (const Case c : {Case{0, 0}, Case{100, 8096}, Case{100000, 100000}}) {
    EXPECT_EQ(g(c.given)->impl().CacheLimit(), c.used) << c.given;
  }
}

// One call level: the state iterator, which walks the numbering's gaps as
// well (dead or unreachable states), ends and holds the same paths.
TEST_F(GReplaceFstTest, StateIterationOfASingleCallLevel) {
  // The root calls the same list twice and the list itself calls nothing, so no call goes deeper
  // than one level. Both calls must return to their own place in the root.
  compile("flat", "0 1 1 1 0.5\n1 2 2 100 0.25\n2 3 3 100\n3 0.5\n");
  compile("list", "0 1 5 5 0.125\n0 1 6 6\n1 0.25\n");
  const std::map<int, const fst::Fst<StdArc>*> byLabel{{kRoot, fsts_.at("flat").get()},
                                                       {kSongs, fsts_.at("list").get()}};
  std::vector<std::pair<int, const fst::Fst<StdArc>*>> tuples;
  fst::CollectReplaceTuples(byLabel, tuples, false);
  // Label 100 sorts before the root's 1000, so the list comes first although the root is the one
  // that calls it.
  EXPECT_EQ(tuples[0].second, fsts_.at("list").get()) << "label order, no copies";
  GReplaceFstOptions options(fst::CacheOptions(true, 0), kRoot);
  GReplaceFst g(tuples, options);
  // Copying through the constructor uses the state iterator and not the arcs, so it can hold more
  // states than the reachable walk finds.
  StdVectorFst walked(g);
  EXPECT_GE(walked.NumStates(), reachableCopy(g).NumStates());
  // Removes dead and unreachable states, so that what is left can be compared with the reference
  // by its paths.
  fst::Connect(&walked);
  ASSERT_TRUE(walked.Write(root_.at("/walked.fst")));
  run("fstreplace flat.fst 1000 list.fst 100 reference.fst; fstequivalent --random --npath=200 walked.fst reference.fst");
}

TEST_F(GReplaceFstTest, CallsKeepTheirInputLabelAndReturnsAreEpsilons) {
  const auto fst = g(100000);
  const int start = fst->Start();
  ASSERT_EQ(start, 0);
  // Follows the root's first arc, an ordinary word with label 1, to reach the state that holds the
  // call to SONGS.
  fst::ArcIterator<GReplaceFst> first(*fst, start);
  ASSERT_FALSE(first.Done());
  const int afterFirst = first.Value().nextstate;
  fst::ArcIterator<GReplaceFst> call(*fst, afterFirst);
  ASSERT_FALSE(call.Done());
  // The root's arc is "1 2 2 100 0.25": input label 2 and the weight stay, and the nonterminal 100
  // on the output side becomes epsilon.
  EXPECT_EQ(call.Value().ilabel, 2);
  EXPECT_EQ(call.Value().olabel, 0);
  EXPECT_FLOAT_EQ(call.Value().weight.Value(), 0.25f);
  const int inSongs = call.Value().nextstate;
  EXPECT_EQ(fst->Final(inSongs), fst::TropicalWeight::Zero()) << "only the root's final states stay final";
  // The call into the FST without states is dropped: state 3 of the root
  // keeps no arc.
  const StdVectorFst expanded = reachableCopy(*fst);
  for (fst::StateIterator<StdVectorFst> states(expanded); !states.Done(); states.Next()) {
    for (fst::ArcIterator<StdVectorFst> arcs(expanded, states.Value()); !arcs.Done(); arcs.Next()) {
      // Input label 4 occurs in the pieces only on the root's call to the empty FST, so finding it
      // would mean the call had been kept.
      EXPECT_NE(arcs.Value().ilabel, 4);
    }
  }
}

TEST_F(GReplaceFstTest, DescriptionsHaveOneChildPerCallLevel) {
  const auto fst = g(100000);
  std::vector<int> ids;
  reachableCopy(*fst, &ids);
  // Works on a copy of the state table, which translates a state id into its call stack and
  // sub-FST without touching the FST under test.
  fst::GReplaceStateTable table(fst->impl().stateTable());
  std::map<std::pair<int, int>, int> byPlace;  // (call depth, sub-FST) -> a state
  for (const int s : ids) {
    const auto tuple = table.Tuple(s);
    // The depth of the stack prefix is the number of calls still open: 0 in the root, 1 in SONGS,
    // and 2 in NAMES when it was called from SONGS.
    const int depth = static_cast<int>(table.GetStackPrefix(tuple.prefix_id).Depth());
    // emplace keeps the first state met for a place, and any state there will do, since the
    // descriptions checked depend on the open calls.
    byPlace.emplace(std::make_pair(depth, tuple.fst_id), s);
  }
  // Labels in order: SONGS 1, NAMES 2, empty 3, root 4.
  ASSERT_TRUE(byPlace.count({0, 4}) && byPlace.count({1, 1}) && byPlace.count({1, 2}) && byPlace.count({2, 2}));

  fst::StateDescription unchanged;
  unchanged.SetName(std::string("caller's"));
  // An invalid state must leave the description as the caller filled it.
  fst->DescribeState(fst::kNoStateId, &symbols_, &unchanged);
  EXPECT_EQ(unchanged.Name(), std::string("caller's"));

  const auto describe = [&](int s) {
    fst::StateDescription d;
    fst->DescribeState(s, &symbols_, &d);
    return d;
  };
  EXPECT_EQ(describe(byPlace.at({0, 4})).NumChildren(), 0u);
  for (const auto& place : {std::make_pair(1, 1), std::make_pair(1, 2)}) {
    const auto d = describe(byPlace.at(place));
    ASSERT_EQ(d.NumChildren(), 1u);
    // Compares addresses: the arc type is a shared instance, identified by pointer.
    EXPECT_EQ(d.GetChild(0).arcType, &fst::ReplaceFstReplacementSDAT::instance());
    EXPECT_EQ(d.GetChild(0).message, std::string(place.second == 1 ? "SONGS" : "NAMES"));
    EXPECT_EQ(d.GetChild(0).node->NumChildren(), 0u);
  }
  // The calls nest from the outside in: SONGS is the child of the top node and NAMES is the child
  // of SONGS.
  const auto nested = describe(byPlace.at({2, 2}));
  ASSERT_EQ(nested.NumChildren(), 1u);
  EXPECT_EQ(nested.GetChild(0).message, std::string("SONGS"));
  ASSERT_EQ(nested.GetChild(0).node->NumChildren(), 1u);
  EXPECT_EQ(nested.GetChild(0).node->GetChild(0).message, std::string("NAMES"));
  // Again, and after another state: the same structure.
  EXPECT_TRUE(describe(byPlace.at({2, 2})).HasSameStructure(nested));
  describe(byPlace.at({0, 4}));
  EXPECT_EQ(describe(byPlace.at({2, 2})).GetChild(0).node->GetChild(0).message, std::string("NAMES"));

  const auto& type = fst::ReplaceFstReplacementSDAT::instance();
  EXPECT_EQ(type.name(), "ReplaceFstReplacement");
  EXPECT_EQ(type.separator(), "=>");
  EXPECT_TRUE(type.isSubFstCall() && type.isHidden());
  EXPECT_FALSE(type.isExcludedFromSubFsts() || type.movesTextUp() || type.mergesEqualSiblings() ||
               type.listsChildrenWithoutWeights());
}

TEST_F(GReplaceFstTest, SafeCopiesAreIndependentAndOthersShare) {
  const auto source = g(100000, true);
  // Computes the start state alone, which makes one known state in the source. The check after the
  // safe copy's expansion relies on that number.
  source->Start();
  std::unique_ptr<GReplaceFst> shared(source->Copy(false));
  EXPECT_EQ(&shared->impl(), &source->impl());
  std::unique_ptr<GReplaceFst> safe(source->Copy(true));
  EXPECT_NE(&safe->impl(), &source->impl());
  // Safe copies have their own implementation, yet their state tables still point to the same
  // static data.
  EXPECT_EQ(safe->impl().stateTable().staticData(), source->impl().stateTable().staticData());
  EXPECT_TRUE(equivalentToReference(*safe));
  EXPECT_EQ(source->impl().NumKnownStates(), 1) << "expanding the safe copy leaves the source alone";
  const auto& counts = safe->impl().visitCounts();
  // Sub-FST ids start at 1, so four pieces need five slots. Indices 1, 2 and 4 are SONGS, NAMES
  // and the root.
  ASSERT_EQ(counts.size(), 5u);
  for (size_t i : {1, 2, 4}) EXPECT_GT(counts[i], 0) << i;
  EXPECT_EQ(counts[3], 0) << "the FST without states is never entered";
  // Still all zero: asking for the start state counted no visit, and the safe copy kept its counts
  // to itself.
  EXPECT_EQ(source->impl().visitCounts(), std::vector<int32_t>(5, 0));
  const StdVectorFst throughShared = reachableCopy(*shared);
  EXPECT_GT(source->impl().NumKnownStates(), 1) << "a shared copy expands the source's cache";
  EXPECT_GT(source->impl().visitCounts()[4], 0);
  // Safe copies expanded from several threads.
  std::vector<std::unique_ptr<GReplaceFst>> copies;
  // The copies are made on this thread before any worker starts, so copying the source does not
  // overlap with the expansions.
  for (int i = 0; i < 4; ++i) copies.emplace_back(source->Copy(true));
  std::vector<StdVectorFst> results(4);
  std::vector<std::thread> threads;
  // results already has its four elements, so each thread writes to its own slot and the vector
  // does not reallocate. i is captured by value because the loop goes on changing it.
  for (int i = 0; i < 4; ++i) threads.emplace_back([&, i] { results[i] = reachableCopy(*copies[i]); });
  for (auto& thread : threads) thread.join();
  // An exact comparison works because reachableCopy numbers states in the order it meets them, so
  // each copy must give the same states, arcs and arc order.
  for (const auto& result : results) EXPECT_TRUE(fst::Equal(result, throughShared));
}

}  // namespace
