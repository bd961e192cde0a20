/*
 * Checks an expansion that explores a lazy FST cheapest state first and leaves behind a reversed
 * graph with distances, the two inputs of OpenFst's n-shortest-path step. expandedBest chains the
 * two steps, and pathsOf turns the resulting tree into a sorted list of paths, so that results can
 * be compared whatever their state numbering. Random compositions are compared with the output of
 * the fstshortestpath program, and small hand-made graphs cover empty, unreachable and
 * early-stopping cases.
 */
#include "ravix/fstext/shortest_first_expand.h"

#include <fst/arcsort.h>
#include <fst/compose.h>
#include <fst/shortest-path.h>
#include <fst/vector-fst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "port/testing/child.h"
#include "port/testing/temp_root.h"

namespace {

using fst::StdArc;
using fst::StdVectorFst;

struct Path {
  float cost;
  std::vector<int> inputs;
  std::vector<int> outputs;
};

// Every path of an n-best result (a tree of chains from its start).
void collect(const StdVectorFst& best, StdArc::StateId s, Path path, std::vector<Path>* out) {
  // A final state ends the path here, and arcs leaving it would be ignored. That suits the tree of
  // an n-best result but not a general FST, where a cycle would also make this recursion endless.
  if (best.Final(s) != fst::TropicalWeight::Zero()) {
    path.cost += best.Final(s).Value();
    out->push_back(path);
    return;
  }
  for (fst::ArcIterator<StdVectorFst> a(best, s); !a.Done(); a.Next()) {
    Path next = path;
    next.cost += a.Value().weight.Value();
    // Label 0 is epsilon and is left out, so two results that place epsilon arcs differently still
    // compare equal.
    if (a.Value().ilabel != 0) next.inputs.push_back(a.Value().ilabel);
    if (a.Value().olabel != 0) next.outputs.push_back(a.Value().olabel);
    collect(best, a.Value().nextstate, next, out);
  }
}

std::vector<Path> pathsOf(const StdVectorFst& best) {
  std::vector<Path> paths;
  // An FST without a start state yields an empty list, which is how a result with no path appears.
  if (best.Start() != fst::kNoStateId) collect(best, best.Start(), Path{0, {}, {}}, &paths);
  std::sort(paths.begin(), paths.end(), [](const Path& a, const Path& b) {
    return std::tie(a.cost, a.inputs, a.outputs) < std::tie(b.cost, b.inputs, b.outputs);
  });
  return paths;
}

std::vector<Path> expandedBest(const fst::StdFst& input, int n) {
  StdVectorFst reversed;
  std::vector<fst::TropicalWeight> distances;
  // Both steps must get the same n. The expansion may stop once n arrivals are found, so the
  // reversed graph need not hold enough for a larger n in the second step.
  fst::ShortestFirstExpand(input, &reversed, &distances, n);
  StdVectorFst best;
  fst::internal::NShortestPath(reversed, &best, distances, n, 1.0f / 1024);
  return pathsOf(best);
}

// A random transducer with cycles, non-negative weights and labels 1..3.
StdVectorFst randomFst(unsigned seed, int states) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> weight(0.0f, 3.0f);
  StdVectorFst graph;
  for (int s = 0; s < states; ++s) graph.AddState();
  graph.SetStart(0);
  for (int s = 0; s < states; ++s) {
    // Three arcs leave each state towards random targets, so cycles arise and a small graph can
    // still hold many paths. Weights are never negative, which a cheapest-first search needs: a
    // state's cost could otherwise drop after it was taken from the queue.
    for (int k = 0; k < 3; ++k) {
      graph.AddArc(s, StdArc(1 + static_cast<int>(random() % 3), 1 + static_cast<int>(random() % 3), weight(random),
                             static_cast<int>(random() % states)));
    }
    if (random() % 2 == 0) graph.SetFinal(s, weight(random));
  }
  return graph;
}

// The n best paths of a lazy composition equal those of Debian's
// fstshortestpath on the same composition.
TEST(ShortestFirstExpandTest, NBestOfALazyCompositionEqualsFstShortestPath) {
  port::testing::TempRoot root("sfexp");
  for (const unsigned seed : {1u, 2u, 3u}) {
    StdVectorFst left = randomFst(seed, 12);
    StdVectorFst right = randomFst(seed + 100, 8);
    // Composition matches labels by searching a sorted side, here the input labels of the right
    // operand.
    fst::ArcSort(&right, fst::ILabelCompare<StdArc>());
    const fst::ComposeFst<StdArc> lazy(left, right);
    // The program reads a file, so the composition is expanded in full for it, while the code
    // under test gets the lazy FST.
    StdVectorFst(lazy).Write(root.path() + "/c.fst");
    for (const int n : {1, 4, 12}) {
      const auto result = port::testing::runProgram(
          "/usr/bin/fstshortestpath", {"--nshortest=" + std::to_string(n), root.path() + "/c.fst", root.path() + "/best.fst"},
          "", true);
      ASSERT_EQ(result.code, 0) << result.output;
      std::unique_ptr<StdVectorFst> theirs(StdVectorFst::Read(root.path() + "/best.fst"));
      const auto want = pathsOf(*theirs);
      const auto got = expandedBest(lazy, n);
      ASSERT_EQ(want.size(), static_cast<size_t>(n)) << "seed " << seed;  // the graphs have that many paths
      ASSERT_EQ(want.size(), got.size()) << "seed " << seed << " n " << n;
      for (size_t k = 0; k < want.size(); ++k) {
        EXPECT_NEAR(want[k].cost, got[k].cost, 1e-4) << seed << "/" << n << "/" << k;
        EXPECT_EQ(want[k].inputs, got[k].inputs) << seed << "/" << n << "/" << k;
        EXPECT_EQ(want[k].outputs, got[k].outputs) << seed << "/" << n << "/" << k;
      }
    }
  }
}

TEST(ShortestFirstExpandTest, EdgeInputs) {
  StdVectorFst empty;
  StdVectorFst reversed;
  std::vector<fst::TropicalWeight> distances;
  // With no start state the output has no states and carries the error property, so callers must
  // check that property before using Start() as an index into distances.
  fst::ShortestFirstExpand(empty, &reversed, &distances, 3);
  EXPECT_EQ(reversed.NumStates(), 0);
  EXPECT_TRUE(reversed.Properties(fst::kError, false));

  StdVectorFst finalStart;
  finalStart.SetStart(finalStart.AddState());
  finalStart.SetFinal(0, fst::TropicalWeight::One());
  // Five paths are asked for but only the empty one exists, so fewer than n may come back.
  const auto one = expandedBest(finalStart, 5);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].cost, 0.0f);
  EXPECT_TRUE(one[0].inputs.empty());

  // A path to nowhere: the queue empties, the superfinal side stays
  // unreached and nothing is extracted.
  StdVectorFst dead;
  dead.SetStart(dead.AddState());
  dead.AddState();
  dead.AddArc(0, StdArc(1, 1, 1.0f, 1));
  // The same output objects are used again after the failed call, so the function must replace
  // earlier contents instead of adding to them.
  fst::ShortestFirstExpand(dead, &reversed, &distances, 2);
  EXPECT_EQ(distances[reversed.Start()], fst::TropicalWeight::Zero());
  EXPECT_TRUE(expandedBest(dead, 2).empty());

  // n = 1 stops at the first arrival: only the cheaper branch's states
  // beyond the start are expanded.
  StdVectorFst fork;
  for (int s = 0; s < 4; ++s) fork.AddState();
  fork.SetStart(0);
  fork.AddArc(0, StdArc(1, 1, 0.5f, 1));
  fork.AddArc(0, StdArc(2, 2, 2.0f, 2));
  fork.AddArc(2, StdArc(3, 3, 0.0f, 3));
  fork.SetFinal(1, 0.0f);
  fork.SetFinal(3, 0.0f);
  // State 0 puts 1 in the queue at 0.5 and 2 at 2.0. State 1 comes out first and is final, so the
  // search ends at cost 0.5, and states 2 and 3 never enter the reversed graph.
  fst::ShortestFirstExpand(fork, &reversed, &distances, 1);
  EXPECT_EQ(reversed.NumStates(), 4);  // before-start, superfinal, 0, 1
  EXPECT_FLOAT_EQ(distances[reversed.Start()].Value(), 0.5f);
  const auto best = expandedBest(fork, 1);
  ASSERT_EQ(best.size(), 1u);
  EXPECT_EQ(best[0].inputs, std::vector<int>{1});
}

}  // namespace
