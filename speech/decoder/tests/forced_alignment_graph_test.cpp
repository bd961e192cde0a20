// The forced alignment graph of a hypothesis, its cache and both searches.
#include "forced_alignment_fixture.h"

namespace ravix {
namespace {

// Exercises the path from a hypothesis to its search graph and on to the raw lattice that either
// decoder type finds through it. The tests call decodeHypothesis directly on processors built from
// members(), which leaves out what word alignment needs, so the lattices still hold silence and
// words exactly as the search produced them. A graph comes into being during a decode and stays in
// the processor's cache, which is why a decode has to come before the cache is read and why tests
// that share one processor see its entries add up.
class ForcedAlignmentGraphTest : public ForcedAlignmentTest {
 protected:
  // The only graph cached so far.
  const fst::StdFst& onlyCachedGraph(const ForcedAlignmentProcessor& processor) {
    // The size check makes the returned graph unambiguous: with more entries, begin() would give
    // whichever the map happens to hold first. The reference points into the processor's cache, so
    // the processor must outlive it.
    EXPECT_EQ(processor.graphCache().size(), 1u);
    return *processor.graphCache().begin()->second;
  }

  // Debian's tools on the pronunciation graph written out by hand: it
  // determinised, sorted and composed after HC, checked equivalent to what
  // the processor cached.
  void expectToolsAgree(const std::string& pronunciationGraph, const fst::StdFst& cached) {
    // Each text line is an arc (source, destination, input label, output label); a line with one
    // number marks a final state.
    std::ofstream(path("p.txt")) << pronunciationGraph;
    run("/usr/bin/fstcompile", {path("p.txt"), path("p.fst")});
    run("/usr/bin/fstdeterminize", {path("p.fst"), path("d.fst")});
    // Composition matches HC's output phonemes against this graph's input labels, and needs one of
    // the two sides sorted on them.
    run("/usr/bin/fstarcsort", {"--sort_type=ilabel", path("d.fst"), path("ds.fst")});
    run("/usr/bin/fstcompose", {path("hc.fst"), path("ds.fst"), path("g.fst")});
    // Copying into a vector FST gives the tools a plain mutable type to read, whatever concrete
    // type the cache holds.
    fst::StdVectorFst(cached).Write(path("cached.fst"));
    // The exact equivalence test takes epsilon-free deterministic acceptors, while these graphs
    // map transition ids to words through epsilons. Sampled paths are compared instead, and the
    // fixed seed repeats the same sample on each run.
    run("/usr/bin/fstequivalent", {"--random", "--seed=3", "--npath=300", path("g.fst"), path("cached.fst")});
  }

  static LatticePath onlyPath(const kaldi::CompactLattice& lattice) {
    std::vector<LatticePath> paths;
    collectPaths(lattice, lattice.Start(), LatticePath(), &paths);
    EXPECT_EQ(paths.size(), 1u);
    // An empty path lets the caller's comparisons fail normally; front() on an empty vector would
    // be undefined.
    return paths.empty() ? LatticePath() : paths.front();
  }
};

// Word 5 with two pronunciations of different lengths (two chains joined by
// epsilons), word 7 without any (an epsilon carrying it), word 8, and
// optional silence in every gap.
TEST_F(ForcedAlignmentGraphTest, GraphIsTheToolsDeterminisedPronunciationsComposedWithHc) {
  ForcedAlignmentProcessor processor(nullptr, members());
  const auto hypothesis = hypothesisOf({wordToken(0, {}), wordToken(5, {{"a", "b"}, {"c"}}), wordToken(7, {}),
                                        wordToken(8, {{"d"}})});
  boost::shared_ptr<kaldi::CompactLattice> lattice;
  // The frames spell a, b, d, which the graph accepts, but the decode serves here just to get the
  // graph built and cached.
  processor.decodeHypothesis(hypothesis, framesOf({1, 2, 4}), &lattice);
  // States 0-1, 5-6, 7-8 and 9-10 are the gaps, each an epsilon beside silence (input 5). From
  // state 1, "a b" runs through 2 to 3 and "c" to 4, with the word label on the first phone, and
  // both rejoin at 5. The leading label-0 token adds no states.
  const std::string expected =
      "0 1 0 0\n0 1 5 0\n"
      "1 2 1 5\n2 3 2 0\n1 4 3 5\n3 5 0 0\n4 5 0 0\n"
      "5 6 0 0\n5 6 5 0\n6 7 0 7\n"
      "7 8 0 0\n7 8 5 0\n8 9 4 8\n"
      "9 10 0 0\n9 10 5 0\n10\n";
  expectToolsAgree(expected, onlyCachedGraph(processor));
}

TEST_F(ForcedAlignmentGraphTest, BothSearchesFindTheFavouredPathWithItsWordsAndTransitionIds) {
  const auto hypothesis = hypothesisOf({wordToken(5, {{"a", "b"}}), wordToken(7, {{"c"}})});
  const auto frames = framesOf({kSil, kSil, 1, 1, 2, 2, 3, kSil});
  // With forward ids at twice the phone and self-loops one below, this is 10 9 2 1 4 3 6 10. The
  // closing silence lasts one frame, so it has a forward transition and no self-loop.
  const std::vector<int32_t> transitions = {forwardOf(kSil), selfLoopOf(kSil), forwardOf(1), selfLoopOf(1),
                                            forwardOf(2),    selfLoopOf(2),    forwardOf(3), forwardOf(kSil)};
  for (int32_t type : {kForcedAlignmentFaster, kForcedAlignmentLattice}) {
    SCOPED_TRACE(type);
    ForcedAlignmentProcessor processor(nullptr, members(type));
    boost::shared_ptr<kaldi::CompactLattice> lattice;
    ASSERT_TRUE(processor.decodeHypothesis(hypothesis, frames, &lattice));
    ASSERT_TRUE(lattice);
    const LatticePath path = onlyPath(*lattice);
    EXPECT_EQ(path.words, (std::vector<int32_t>{5, 7}));
    EXPECT_EQ(path.transitionIds, transitions);
    // Each frame on this path scores kFavoured, which is 0, so the sum stays near zero; a frame
    // spent on another phone would draw on kDisfavoured.
    EXPECT_NEAR(path.acousticCost, 0.0, 1e-4);
  }
}

// Keys of word labels and run-together pronunciation texts: equal keys
// share one graph, any other difference gets a graph of its own.
TEST_F(ForcedAlignmentGraphTest, CacheKeysJoinPronunciationTextsAndKeepLabelsApart) {
  // All cases run on this one processor, so their order matters and cachedAfter counts the graphs
  // of earlier cases too.
  ForcedAlignmentProcessor processor(nullptr, members());
  const auto frames = framesOf({1, 2, 3});
  struct Case {
    const char* name;
    Hypothesis hypothesis;
    size_t cachedAfter;
  };
  // "a b" with "c" and "a" with "b c" both run together to "abc" under label 5, so the second case
  // finds the first one's graph. Label 6, and then the shorter text "ab", each add an entry.
  const std::vector<Case> cases = {
      {"first", hypothesisOf({wordToken(5, {{"a", "b"}, {"c"}})}), 1},
      {"same text split elsewhere", hypothesisOf({wordToken(5, {{"a"}, {"b", "c"}})}), 1},
      {"label-0 tokens are not part of the key", hypothesisOf({wordToken(0, {{"sil"}}), wordToken(5, {{"abc"}})}), 1},
      {"another label", hypothesisOf({wordToken(6, {{"a", "b"}, {"c"}})}), 2},
      {"another text", hypothesisOf({wordToken(5, {{"a", "b"}})}), 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    boost::shared_ptr<kaldi::CompactLattice> lattice;
    processor.decodeHypothesis(c.hypothesis, frames, &lattice);
    EXPECT_EQ(processor.graphCache().size(), c.cachedAfter);
  }
  const AlignmentKey key = {{5, "abc"}};
  EXPECT_EQ(alignmentKeyOf(cases[1].hypothesis), key);
  // Equal keys must hash alike for the lookup to work. The two unequal hashes below check that the
  // label and the split between entries both feed the hash, even when the characters in sequence
  // are the same.
  EXPECT_EQ(AlignmentKeyHash()(key), AlignmentKeyHash()(alignmentKeyOf(cases[0].hypothesis)));
  EXPECT_NE(AlignmentKeyHash()(key), AlignmentKeyHash()(AlignmentKey{{6, "abc"}}));
  EXPECT_NE(AlignmentKeyHash()(key), AlignmentKeyHash()(AlignmentKey{{5, "ab"}, {0, "c"}}));
}

TEST_F(ForcedAlignmentGraphTest, NothingToAlignSucceedsWithoutAGraph) {
  ForcedAlignmentProcessor processor(nullptr, members());
  // No label but 0, labels without a single phoneme, and no tokens: each leaves nothing to search
  // for.
  const std::vector<Hypothesis> cases = {
      hypothesisOf({wordToken(0, {{"a"}}), wordToken(0, {})}),
      hypothesisOf({wordToken(5, {{}}), wordToken(7, {})}),
      hypothesisOf({}),
  };
  for (const auto& hypothesis : cases) {
    boost::shared_ptr<kaldi::CompactLattice> lattice;
    EXPECT_TRUE(processor.decodeHypothesis(hypothesis, framesOf({1}), &lattice));
    // Success with a null lattice is a valid outcome, so a caller has to test the pointer as well
    // as the return value.
    EXPECT_FALSE(lattice);
  }
  EXPECT_TRUE(processor.graphCache().empty());
}

TEST_F(ForcedAlignmentGraphTest, FailuresLogTheirTextAndCacheOnlyABuiltGraph) {
  const std::string description = "utterance 3, result 1, hypothesis index 2";
  struct Case {
    const char* name;
    int32_t decoderType;
    Hypothesis hypothesis;
    std::vector<int32_t> frames;
    std::string message;
    // The count shows how far the decode got. An unknown decoder type is noticed after the graph
    // is cached, while an unknown phoneme stops the build and leaves nothing behind. The short
    // cases build "a b c", which needs at least three frames, one forward transition per phone,
    // and get one.
    size_t cached;
  };
  const std::vector<Case> cases = {
      {"unknown decoder type", 2, hypothesisOf({wordToken(5, {{"a"}})}), {1},
       "Unrecognized forced alignment decoder type (2) for " + description, 1},
      {"unknown phoneme", kForcedAlignmentFaster, hypothesisOf({wordToken(5, {{"a"}}), wordToken(7, {{"zz"}})}), {1},
       "No label found for phoneme symbol zz, abandoning forced alignment for " + description, 0},
      {"faster search short of the end", kForcedAlignmentFaster, hypothesisOf({wordToken(5, {{"a", "b", "c"}})}),
       {1}, "Failed to reach final state in forced alignment for " + description, 1},
      {"lattice search short of the end", kForcedAlignmentLattice, hypothesisOf({wordToken(5, {{"a", "b", "c"}})}),
       {1}, "Failed to reach final state in forced alignment for " + description, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new processor per case makes the cached count start from zero.
    ForcedAlignmentProcessor processor(nullptr, members(c.decoderType));
    // The log messages end with these indices, so they are set before decoding.
    processor.description() = AlignmentDescription{3, 1, 2};
    LogScope logs;
    boost::shared_ptr<kaldi::CompactLattice> lattice;
    EXPECT_FALSE(processor.decodeHypothesis(c.hypothesis, framesOf(c.frames), &lattice));
    EXPECT_FALSE(lattice);
    EXPECT_EQ(logs.count(c.message), 1) << ::testing::PrintToString(logs.sink->texts());
    EXPECT_EQ(processor.graphCache().size(), c.cached);
  }
}

TEST_F(ForcedAlignmentGraphTest, AnHcWithoutTheWordsPhonemesGivesAnEmptyComposition) {
  // This has to precede members(), which hands the current HC to the processor. The symbol table
  // still knows "d", so the phoneme lookup succeeds and it is the composition that finds no match.
  compileHc({{"a", 1}, {"sil", kSil}});
  ForcedAlignmentProcessor processor(nullptr, members());
  // With -1 as hypothesis index, the expected message stops after the result.
  processor.description() = AlignmentDescription{4, 0, -1};
  LogScope logs;
  boost::shared_ptr<kaldi::CompactLattice> lattice;
  EXPECT_FALSE(processor.decodeHypothesis(hypothesisOf({wordToken(5, {{"d"}})}), framesOf({4}), &lattice));
  EXPECT_EQ(logs.count("Forced alignment produced an empty composition of HC and the phonemes for utterance 4, "
                       "result 0"),
            1);
  EXPECT_TRUE(processor.graphCache().empty());
}

}  // namespace
}  // namespace ravix
