#include "ravix/decoder/nbest_compact_lattice_lm_rescorer.h"

#include <gtest/gtest.h>

#include <fst/determinize.h>

#include "lattice_rescoring_test_support.h"
#include "ravix/decoder/compact_lattice_common_divisor.h"
#include "ravix/testing/thrown_text.h"

namespace {

using namespace rescoring_test;
using ravix::CompactLatticeWeightCommonDivisorWithZero;
using ravix::DefaultRescoringModelSelector;
using ravix::NBestCompactLatticeLmRescorer;
using ravix::RescoringStatistics;

constexpr int kWords = 5;

// The n-best lattice is determinized with the library's quantization
// (1/1024 per state), so path costs move by a few thousandths.
constexpr float kTolerance = 0.01f;

class NBestRescorerTest : public ::testing::Test {
 protected:
  FstTools tools_;
};

// The rescored n-best lattice holds the lattice's n best distinct word
// sequences, each with its best cost plus the model's cost: what OpenFST's
// unique n-shortest paths composed with the model hold.
TEST_F(NBestRescorerTest, EqualsRescoringOpenFstsUniqueNShortestPaths) {
  for (unsigned seed = 1; seed <= 5; ++seed) {
    for (const uint32_t n : {1u, 3u, 10u}) {
      // Untied costs: which of two equal paths is n-th is not fixed.
      const CompactLattice lattice = randomLattice(seed, kWords, 6, 12, true);
      const fst::StdVectorFst model = randomWordModel(seed + 30, kWords, 3);
      NBestCompactLatticeLmRescorer rescorer(std::make_unique<DefaultRescoringModelSelector>(deterministicLm(model)),
                                             n);
      const auto input = boost::make_shared<const CompactLattice>(lattice);
      boost::shared_ptr<const CompactLattice> rescored;
      CompactLattice output;
      RescoringStatistics statistics;
      rescorer.rescore(input, rescored, &output, statistics, nullptr, nullptr);
      ASSERT_TRUE(rescored);
      EXPECT_NE(rescored, input);
      tools_.write("lattice.txt", acceptorText(lattice));
      const auto paths = tools_.run("fstcompile --acceptor lattice.txt | fstrmepsilon | fstshortestpath --nshortest=" +
                                    std::to_string(n) + " --unique | fstprint --acceptor");
      ASSERT_EQ(paths.code, 0) << paths.output;
      const std::string what = "seed " + std::to_string(seed) + " n " + std::to_string(n);
      expectSameSequences(wordSequencesOfPrinted(tools_.composedText(paths.output, transducerText(model))),
                          wordSequencesOfPrinted(acceptorText(output)), kTolerance, what);
      // The rescored input is the n-best lattice.
      expectSameSequences(wordSequencesOfPrinted(paths.output), wordSequencesOfPrinted(acceptorText(*rescored)),
                          kTolerance, what);
    }
  }
}

TEST_F(NBestRescorerTest, RefusesAZeroThreshold) {
  EXPECT_EQ(ravix::test_support::ThrownText<std::runtime_error>([] { NBestCompactLatticeLmRescorer(nullptr, 0); }),
            "assertion \"nBestThreshold != 0\" failed at decoder/nbest_compact_lattice_lm_rescorer:30");
}

TEST(CompactLatticeCommonDivisorTest, ZeroOperandsAreNeutral) {
  const CompactLatticeWeightCommonDivisorWithZero divisor;
  const CompactLatticeWeight zeroWithIds(LatticeWeight::Zero(), {5, 6});
  const CompactLatticeWeight other = weight(1, 2, {1, 2, 3});
  struct Case {
    const char* what;
    CompactLatticeWeight w1, w2, expected;
  };
  const Case cases[] = {
      {"both zero", CompactLatticeWeight::Zero(), zeroWithIds, zeroWithIds},
      {"first zero", zeroWithIds, other, other},
      {"second zero", other, zeroWithIds, other},
      {"smaller sum, common prefix", weight(1, 2, {1, 2, 3}), weight(2, 0, {1, 2, 4}), weight(2, 0, {1, 2})},
      {"equal sums: smaller graph cost", weight(1, 2, {7}), weight(2, 1, {7, 8}), weight(1, 2, {7})},
      {"full tie: the first", weight(1, 2, {3}), weight(1, 2, {4}), weight(1, 2, {})},
  };
  for (const Case& c : cases) EXPECT_EQ(divisor(c.w1, c.w2), c.expected) << c.what;
}

// Determinizing a compact lattice with this divisor: paths with the same
// words collapse into their best, whose alignment is kept whole.
TEST(CompactLatticeCommonDivisorTest, DeterminizesCompactLattices) {
  CompactLattice lattice;
  for (int s = 0; s < 3; ++s) lattice.AddState();
  lattice.SetStart(0);
  lattice.AddArc(0, CompactLatticeArc(1, 1, weight(1, 1, {1, 2}), 1));
  lattice.AddArc(0, CompactLatticeArc(1, 1, weight(0.5, 0.5, {1, 3}), 2));
  lattice.SetFinal(1, weight(0, 0, {4}));
  lattice.SetFinal(2, weight(0, 0, {5}));
  using Options = fst::DeterminizeFstOptions<CompactLatticeArc, CompactLatticeWeightCommonDivisorWithZero>;
  const CompactLattice determinized{fst::DeterminizeFst<CompactLatticeArc>(lattice, Options())};
  const BestPath best = bestPathOf(determinized);
  EXPECT_EQ(best.words, std::vector<int32_t>{1});
  EXPECT_FLOAT_EQ(best.cost, 1.0f);
  EXPECT_EQ(best.alignment, (std::vector<int32_t>{1, 3, 5}));
  EXPECT_EQ(determinized.NumArcs(determinized.Start()), 1u);
}

}  // namespace
