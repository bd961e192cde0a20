/*
 * Compares ExponentialMatcher with the library's SortedMatcher, which serves as the reference for
 * both input and output matching. fan() builds a sorted one-state fan of arcs, and matches()
 * collects whatever a matcher yields for one label, so that the two results can be compared arc by
 * arc. A second test covers copies, the implicit epsilon loop and the match types that are
 * refused.
 */
#include "ravix/fstext/exponential_matcher.h"

#include <fst/arcsort.h>
#include <fst/matcher.h>
#include <fst/vector-fst.h>
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

namespace {

using fst::StdArc;
using fst::StdVectorFst;

// One state with `count` arcs whose labels come in runs (some labels
// repeated, some missing, epsilons first), sorted on the matched side.
StdVectorFst fan(int count, fst::MatchType side, unsigned seed) {
  std::mt19937 random(seed);
  StdVectorFst graph;
  graph.AddState();
  graph.AddState();
  graph.SetStart(0);
  graph.SetFinal(1, 0.0f);
  for (int k = 0; k < count; ++k) {
    // Doubling keeps stored labels even, so every odd label searched for is a certain miss between
    // two possible hits. With count 7 the labels are drawn from 0, 2, ... 22.
    const int label = static_cast<int>(random() % (count + 5)) * 2;
    const int other = static_cast<int>(random() % 50);
    graph.AddArc(0, StdArc(side == fst::MATCH_INPUT ? label : other, side == fst::MATCH_INPUT ? other : label,
                           0.01f * k, 1));
  }
  if (side == fst::MATCH_INPUT) {
    fst::ArcSort(&graph, fst::ILabelCompare<StdArc>());
  } else {
    fst::ArcSort(&graph, fst::OLabelCompare<StdArc>());
  }
  return graph;
}

// Walks the matcher even when Find fails, so a failed search that still offered arcs would show up
// as a size difference. SetState must have been called before.
template <class M>
std::vector<StdArc> matches(M& matcher, int label, bool* found) {
  *found = matcher.Find(label);
  std::vector<StdArc> arcs;
  for (; !matcher.Done(); matcher.Next()) arcs.push_back(matcher.Value());
  return arcs;
}

TEST(ExponentialMatcher, FindsWhatTheSortedMatcherFinds) {
  for (const auto side : {fst::MATCH_INPUT, fst::MATCH_OUTPUT}) {
    // Several sizes lie just below, at and just above 256 and 512, where an off-by-one in a search
    // over doubling ranges would show.
    for (const int count : {1, 2, 7, 255, 256, 257, 511, 513, 1000, 2049, 5000}) {
      const StdVectorFst graph = fan(count, side, static_cast<unsigned>(count));
      fst::SortedMatcher<fst::StdFst> reference(graph, side);
      fst::ExponentialMatcher ours(graph, side);
      EXPECT_EQ(ours.Type(false), side);
      reference.SetState(0);
      ours.SetState(0);
      // Starts at -1, the library's kNoLabel, which asks for epsilon arcs without the implicit
      // loop, and runs past the largest possible label, 2 * count + 8, to cover searches beyond
      // the last arc.
      for (int label = -1; label < 2 * count + 14; ++label) {
        bool want = false;
        bool got = false;
        const auto expected = matches(reference, label, &want);
        const auto actual = matches(ours, label, &got);
        ASSERT_EQ(got, want) << count << " arcs, label " << label;
        // Has to stop the test on a mismatch, because the loop below indexes expected by actual's
        // size.
        ASSERT_EQ(actual.size(), expected.size()) << count << " arcs, label " << label;
        for (size_t k = 0; k < actual.size(); ++k) {
          EXPECT_EQ(actual[k].ilabel, expected[k].ilabel);
          EXPECT_EQ(actual[k].olabel, expected[k].olabel);
          EXPECT_EQ(actual[k].weight, expected[k].weight) << "the first arc of a run comes first";
          EXPECT_EQ(actual[k].nextstate, expected[k].nextstate);
        }
      }
    }
  }
}

TEST(ExponentialMatcher, CopiesMatchAndMisuseThrows) {
  const StdVectorFst graph = fan(600, fst::MATCH_INPUT, 3);
  fst::ExponentialMatcher ours(graph, fst::MATCH_INPUT);
  // Copy returns a raw pointer that the caller owns. The copy is given its own state before it
  // searches.
  std::unique_ptr<fst::ExponentialMatcher> copy(ours.Copy(true));
  copy->SetState(0);
  EXPECT_TRUE(copy->Find(0));
  EXPECT_EQ(copy->Value().ilabel, fst::kNoLabel) << "the implicit loop comes first";
  EXPECT_EQ(copy->Value().nextstate, 0);
  EXPECT_EQ(ours.Flags(), 0u);

  // MATCH_BOTH is refused by the constructor, whereas MATCH_NONE can be constructed and queried
  // for its type and throws only once a state is set.
  EXPECT_THROW(fst::ExponentialMatcher(graph, fst::MATCH_BOTH), std::runtime_error);
  fst::ExponentialMatcher none(graph, fst::MATCH_NONE);
  EXPECT_EQ(none.Type(false), fst::MATCH_NONE);
  try {
    none.SetState(0);
    FAIL() << "MATCH_NONE took a state";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "ExponentialMatcher: bad match type");
  }
}

}  // namespace
