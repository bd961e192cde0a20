// Minimum-Bayes-risk decoding against a brute-force expected risk over the
// paths of small lattices, the arcs recorded per entry, the bin times and
// each message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "kaldi/lat/sausages.h"
#include "log_capture.h"

namespace {

using kaldi::CompactLattice;
using kaldi::CompactLatticeArc;
using kaldi::CompactLatticeWeight;
using kaldi::LatticeWeight;
using kaldi_test::EndsWith;
using kaldi_test::ErrorOf;

// One complete path: its words without epsilons, and its total cost, which adds both halves of
// each arc weight and of the final weight.
struct PathInfo {
  std::vector<int32_t> words;
  double cost;
};

// Walks depth first and records a path at each final state, then still follows the arcs leaving
// that state. The recursion has no other stop than running out of arcs, so the lattice must be
// acyclic.
void Enumerate(const CompactLattice &clat, int32_t s, std::vector<int32_t> *words, double cost,
               std::vector<PathInfo> *out) {
  const CompactLatticeWeight f = clat.Final(s);
  if (f != CompactLatticeWeight::Zero()) out->push_back({*words, cost + f.Weight().Value1() + f.Weight().Value2()});
  for (fst::ArcIterator<CompactLattice> aiter(clat, s); !aiter.Done(); aiter.Next()) {
    const CompactLatticeArc &arc = aiter.Value();
    // Label 0 is epsilon: it adds cost but no word. The push and the pop below must test the same
    // condition, since all branches share one buffer.
    if (arc.ilabel) words->push_back(arc.ilabel);
    Enumerate(clat, arc.nextstate, words, cost + arc.weight.Weight().Value1() + arc.weight.Weight().Value2(), out);
    if (arc.ilabel) words->pop_back();
  }
}

// Edit distance with a single row of the table. Before round i, row[j] is the distance between the
// first i - 1 words of a and the first j words of b.
int32_t Levenshtein(const std::vector<int32_t> &a, const std::vector<int32_t> &b) {
  std::vector<int32_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = static_cast<int32_t>(j);
  for (size_t i = 1; i <= a.size(); ++i) {
    // Keeps the previous round's value at j - 1, which the row itself has already overwritten when
    // a substitution needs it.
    int32_t diag = row[0];
    row[0] = static_cast<int32_t>(i);
    for (size_t j = 1; j <= b.size(); ++j) {
      const int32_t up = row[j];
      // The choices are dropping a word of a, adding a word of b, or matching the two. For a = {1}
      // and b = {2} this is min(1 + 1, 1 + 1, 0 + 1) = 1.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

// Expected edit distance of `hyp` over the lattice's paths.
double BruteForceRisk(const std::vector<PathInfo> &paths, const std::vector<int32_t> &hyp) {
  // Costs are negative log weights, so exp(-cost) / z is the path's posterior. Two paths of equal
  // cost weigh 0.5 each, and a hypothesis equal to one and one edit from the other has risk 0.5.
  double z = 0, risk = 0;
  for (const PathInfo &p : paths) z += std::exp(-p.cost);
  for (const PathInfo &p : paths) risk += std::exp(-p.cost) / z * Levenshtein(p.words, hyp);
  return risk;
}

std::vector<PathInfo> PathsOf(const CompactLattice &clat) {
  std::vector<PathInfo> paths;
  std::vector<int32_t> words;
  Enumerate(clat, clat.Start(), &words, 0, &paths);
  return paths;
}

// Slots of parallel arcs {word, cost}, each arc carrying two transition ids.
CompactLattice Sausage(const std::vector<std::vector<std::pair<int32_t, float>>> &slots) {
  // Slot k becomes the arcs from state k to state k + 1, so n slots need n + 1 states and each
  // path takes one arc per slot.
  CompactLattice clat;
  clat.AddState();
  clat.SetStart(0);
  for (size_t k = 0; k < slots.size(); ++k) {
    clat.AddState();
    for (const auto &arc : slots[k]) {
      // Two ids make every arc two frames long, which the bin time checks rely on. Slot 1 gets ids
      // 11 and 12.
      const std::vector<int32_t> ids = {static_cast<int32_t>(10 * k + 1), static_cast<int32_t>(10 * k + 2)};
      clat.AddArc(k, CompactLatticeArc(arc.first, arc.first,
                                       CompactLatticeWeight(LatticeWeight(arc.second, 0), ids), k + 1));
    }
  }
  clat.SetFinal(slots.size(), CompactLatticeWeight::One());
  return clat;
}

// Compares the hypothesis with the word sequence of each path in the lattice. The small margins
// absorb rounding, as the decoder and the brute force sum the same weights in different ways.
void ExpectMinimalRisk(const CompactLattice &clat, const kaldi::MinimumBayesRisk &mbr) {
  const std::vector<PathInfo> paths = PathsOf(clat);
  const double ours = BruteForceRisk(paths, mbr.GetOneBest());
  for (const PathInfo &p : paths) EXPECT_LE(ours, BruteForceRisk(paths, p.words) + 1e-6);
  // The recursion takes the best alignment per arc, so its risk never
  // undercuts the true one.
  EXPECT_GE(mbr.GetBayesRisk(), ours - 1e-4);
}

class KaldiMbr : public kaldi_test::KaldiLogTest {};

TEST_F(KaldiMbr, SausageLatticeGivesItsSlotPosteriorsAndTheMinimumRisk) {
  // The last slot offers word 6 or epsilon, so paths have three words or two and a bin must also
  // hold the chance of no word.
  const std::vector<std::vector<std::pair<int32_t, float>>> slots = {
      {{1, 0.5f}, {2, 1.0f}, {3, 2.0f}}, {{4, 1.0f}, {5, 0.2f}}, {{6, 0.3f}, {0, 0.4f}}};
  const CompactLattice clat = Sausage(slots);
  const kaldi::MinimumBayesRisk mbr(clat);
  // The cheapest entry of each slot wins: 0.5 for word 1, 0.2 for word 5 and 0.3 for word 6.
  EXPECT_EQ(mbr.GetOneBest(), (std::vector<int32_t>{1, 5, 6}));
  ExpectMinimalRisk(clat, mbr);
  EXPECT_NEAR(mbr.GetBayesRisk(), BruteForceRisk(PathsOf(clat), mbr.GetOneBest()), 1e-4);

  const auto &stats = mbr.GetSausageStats();
  const auto &arcs = mbr.GetSausageArcs();
  ASSERT_EQ(stats.size(), 7u);  // eps, 1, eps, 5, eps, 6, eps
  for (size_t k = 0; k < slots.size(); ++k) {
    // Word bins sit at odd positions with an epsilon bin on either side, so slot 1 is found at
    // stats[3].
    const auto &bin = stats[2 * k + 1];
    // The posterior of an entry is its own weight over the sum for its slot. In the last slot word
    // 6 gets 0.741 / (0.741 + 0.670), about 0.525.
    double z = 0;
    for (const auto &a : slots[k]) z += std::exp(-a.second);
    ASSERT_EQ(bin.size(), slots[k].size());
    for (size_t e = 0; e < bin.size(); ++e) {
      // Entries come in order of falling posterior, not in the order of the slot's arcs, so the
      // arc has to be looked up by its word.
      if (e > 0) {
        EXPECT_GE(bin[e - 1].second, bin[e].second);
      }
      const auto slot_arc = std::find_if(slots[k].begin(), slots[k].end(),
                                         [&](const auto &a) { return a.first == bin[e].first; });
      ASSERT_NE(slot_arc, slots[k].end());
      EXPECT_NEAR(bin[e].second, std::exp(-slot_arc->second) / z, 1e-5);
      // The recorded arc is the lattice arc of that word.
      const kaldi::MbrArc &ref = arcs[2 * k + 1][e];
      // Epsilon entries have no arc recorded, so state and arc_index may be used only after
      // Valid().
      EXPECT_EQ(ref.Valid(), bin[e].first != 0);
      if (ref.Valid()) {
        fst::ArcIterator<CompactLattice> aiter(clat, ref.state);
        // arc_index counts among the arcs leaving ref.state, not over the whole lattice.
        aiter.Seek(ref.arc_index);
        EXPECT_EQ(aiter.Value().ilabel, bin[e].first);
        EXPECT_EQ(ref.state, static_cast<int32_t>(k));
      }
    }
    EXPECT_EQ(stats[2 * k], (std::vector<std::pair<int32_t, float>>{{0, 1.0f}}));
  }
  const auto &times = mbr.GetSausageTimes();
  ASSERT_EQ(times.size(), stats.size());
  for (size_t k = 0; k < slots.size(); ++k) {
    // With two frames per arc, slot k covers 2k to 2k + 2, so the middle word runs from 2 to 4.
    EXPECT_FLOAT_EQ(times[2 * k + 1].first, 2.0f * k);
    EXPECT_FLOAT_EQ(times[2 * k + 1].second, 2.0f * k + 2);
  }
  // Bins may touch or leave a gap, but the next must not start before the last one ends.
  for (size_t n = 1; n < times.size(); ++n) EXPECT_GE(times[n].first, times[n - 1].second);
}

struct TestArc {
  int32_t from, to, word;
  float cost;
};

// Makes states 0 to final_state, so no arc may name a higher state. Each arc carries one
// transition id and is therefore one frame long.
CompactLattice Build(const std::vector<TestArc> &arcs, int32_t final_state) {
  CompactLattice clat;
  for (int32_t s = 0; s <= final_state; ++s) clat.AddState();
  clat.SetStart(0);
  for (const TestArc &a : arcs)
    clat.AddArc(a.from, CompactLatticeArc(a.word, a.word, CompactLatticeWeight(LatticeWeight(a.cost, 0), {1}), a.to));
  clat.SetFinal(final_state, CompactLatticeWeight::One());
  return clat;
}

// Every sequence of one word per depth from the given vocabularies.
void Sequences(const std::vector<std::vector<int32_t>> &vocab, size_t k, std::vector<int32_t> *cur,
               std::vector<std::vector<int32_t>> *out) {
  // A full sequence is copied out here; cur goes on being changed by the callers, which each take
  // back the word they pushed.
  if (k == vocab.size()) {
    out->push_back(*cur);
    return;
  }
  for (int32_t w : vocab[k]) {
    cur->push_back(w);
    Sequences(vocab, k + 1, cur, out);
    cur->pop_back();
  }
}

TEST_F(KaldiMbr, LatticesWithOneVocabularyPerDepthGetTheMinimumRiskHypothesis) {
  // Words at depth k come from their own vocabulary, so the edit distance
  // is position by position and the recursion is exact; the hypothesis
  // may be a word sequence no single path has.
  const std::vector<int32_t> depth1 = {11, 12}, depth2 = {21, 22, 23}, depth3 = {31, 32};
  const std::vector<std::vector<TestArc>> lattices = {
      {{0, 1, 11, 0.2f}, {0, 2, 12, 0.5f}, {1, 3, 21, 0.9f}, {1, 4, 22, 0.1f}, {2, 4, 21, 0.3f}, {2, 3, 23, 0.2f},
       {3, 5, 31, 0.4f}, {4, 5, 32, 0.6f}},
      {{0, 1, 11, 1.5f}, {0, 2, 12, 0.1f}, {1, 3, 22, 0.0f}, {2, 4, 21, 0.7f}, {2, 3, 23, 0.8f}, {3, 5, 31, 0.0f},
       {4, 5, 32, 0.0f}, {4, 5, 31, 0.05f}},
  };
  std::vector<std::vector<int32_t>> candidates;
  std::vector<int32_t> cur;
  // Gives 2 * 3 * 2 = 12 candidates, among them sequences such as 11 23 31 that no path of either
  // lattice spells.
  Sequences({depth1, depth2, depth3}, 0, &cur, &candidates);
  for (const auto &arcs : lattices) {
    const CompactLattice clat = Build(arcs, 5);
    const kaldi::MinimumBayesRisk mbr(clat);
    const std::vector<PathInfo> paths = PathsOf(clat);
    const double ours = BruteForceRisk(paths, mbr.GetOneBest());
    // Checked against all candidates and not just the paths, because the best hypothesis may mix
    // words of different paths.
    for (const auto &c : candidates) EXPECT_LE(ours, BruteForceRisk(paths, c) + 1e-6);
    EXPECT_NEAR(mbr.GetBayesRisk(), ours, 1e-4);
    EXPECT_EQ(mbr.GetOneBest().size(), 3u);
  }
}

TEST_F(KaldiMbr, GeneralLatticesGetPosteriorsSummingToOneAndAnUpperBoundOfTheRisk) {
  const std::vector<std::vector<TestArc>> lattices = {
      // "7 8" against "9" against "7"
      {{0, 1, 7, 0.5f}, {1, 3, 8, 0.5f}, {0, 3, 9, 0.9f}, {0, 2, 7, 1.0f}, {2, 3, 0, 0.2f}},
      // words of different paths at different depths
      {{0, 1, 1, 0.1f}, {1, 2, 2, 0.3f}, {2, 3, 3, 0.2f}, {0, 2, 2, 0.6f}, {1, 3, 3, 1.0f}, {0, 3, 5, 2.0f}},
  };
  for (const auto &arcs : lattices) {
    const CompactLattice clat = Build(arcs, 3);
    const kaldi::MinimumBayesRisk mbr(clat);
    // The recursion takes the best alignment per arc, so its risk never
    // undercuts the true one.
    EXPECT_GE(mbr.GetBayesRisk(), BruteForceRisk(PathsOf(clat), mbr.GetOneBest()) - 1e-4);
    for (const auto &bin : mbr.GetSausageStats()) {
      double sum = 0;
      // Epsilon entries count too; without them a bin where some paths have no word would sum to
      // less than 1.
      for (const auto &e : bin) sum += e.second;
      EXPECT_NEAR(sum, 1.0, 1e-4);
    }
  }
}

TEST_F(KaldiMbr, Messages) {
  CompactLattice cyclic = Sausage({{{1, 0.5f}}, {{2, 0.5f}}});
  // An arc from state 1 back to the start closes the cycle 0, 1, 0.
  cyclic.AddArc(1, CompactLatticeArc(3, 3, CompactLatticeWeight::One(), 0));
  EXPECT_TRUE(EndsWith(ErrorOf([&] { kaldi::MinimumBayesRisk mbr(cyclic); }), "Cycles detected in lattice."));

  CompactLattice unsorted;
  for (int i = 0; i < 2; ++i) unsorted.AddState();
  unsorted.SetStart(1);
  // Acyclic, but the arc runs from state 1 to state 0, which breaks the rule that arcs lead to
  // higher state numbers.
  unsorted.AddArc(1, CompactLatticeArc(1, 1, CompactLatticeWeight::One(), 0));
  unsorted.SetFinal(0, CompactLatticeWeight::One());
  std::vector<int32_t> times;
  EXPECT_TRUE(EndsWith(ErrorOf([&] { kaldi::CompactLatticeStateTimes(unsorted, &times); }),
                       "Input lattice must be topologically sorted."));
  EXPECT_EQ(kaldi::MinimumBayesRisk(unsorted).GetOneBest(), (std::vector<int32_t>{1}));  // it sorts for itself

  CompactLattice uneven = Sausage({{{1, 0.5f}, {2, 0.6f}}});
  // This arc has one id beside two arcs with two, so state 1 is reached after either one frame or
  // two.
  uneven.AddArc(0, CompactLatticeArc(3, 3, CompactLatticeWeight(LatticeWeight(0.1f, 0), {7}), 1));
  Lines().clear();
  kaldi::MinimumBayesRisk uneven_mbr(uneven);
  EXPECT_TRUE(Logged("Utterance does not seem to have a consistent length."));
  // Uneven lengths bring a warning and not an error, and the length returned is the 2 of the
  // longer arcs.
  EXPECT_EQ(kaldi::CompactLatticeStateTimes(uneven, &times), 2);
  EXPECT_TRUE(Logged("Utterance does not seem to have a consistent length."));

  CompactLattice no_final = Sausage({{{1, 0.5f}}});
  // A final weight of Zero means the state is not final, so no path is complete. Construction
  // still succeeds and leaves empty results.
  no_final.SetFinal(1, CompactLatticeWeight::Zero());
  Lines().clear();
  const kaldi::MinimumBayesRisk empty(no_final);
  EXPECT_TRUE(Logged("Utterance does not have a final-state."));
  EXPECT_TRUE(empty.GetSausageStats().empty());
  EXPECT_TRUE(empty.GetOneBest().empty());

  // The best path (1 3) loses to the minimum-risk hypothesis (2 3), which
  // needs a refinement round the limit forbids.
  const CompactLattice shifting =
      Build({{0, 1, 1, 0.5f}, {1, 3, 3, 0.0f}, {0, 2, 2, 0.0f}, {2, 3, 4, 0.8f}, {2, 3, 3, 0.9f}}, 3);
  kaldi::MinimumBayesRiskOptions opts;
  // Decoding starts from the best path 1 3, and one round is not enough to move to 2 3 and settle
  // there.
  opts.max_iterations = 1;
  Lines().clear();
  const kaldi::MinimumBayesRisk limited(shifting, opts);
  EXPECT_TRUE(Logged("Iterating too many times in MbrDecode; stopping."));
  Lines().clear();
  const kaldi::MinimumBayesRisk unlimited(shifting);
  EXPECT_FALSE(Logged("Iterating too many times in MbrDecode; stopping."));
  opts.decode_mbr = false;
  // The paths 1 3, 2 4 and 2 3 have posteriors of about 0.415, 0.307 and 0.278. Hypothesis 2 3
  // risks 0.415 + 0.307 = 0.722, while 1 3 risks 0.585 + 0.307 = 0.892.
  EXPECT_EQ(unlimited.GetOneBest(), (std::vector<int32_t>{2, 3}));
  // With decode_mbr off the best path is kept as the answer, although its risk is higher.
  EXPECT_EQ(kaldi::MinimumBayesRisk(shifting, opts).GetOneBest(), (std::vector<int32_t>{1, 3}));

  // Starts from the defaults again, as the round limit and decode_mbr = false would otherwise
  // carry over.
  opts = kaldi::MinimumBayesRiskOptions();
  opts.chainBins = true;
  const kaldi::MinimumBayesRisk chained(Sausage({{{1, 0.5f}}, {{2, 0.5f}}}), opts);
  const auto &bins = chained.GetSausageTimes();
  EXPECT_EQ(bins.front().first, 0.0f);
  // Stricter than the default bins, which may leave gaps: here each bin must start exactly where
  // the one before ends.
  for (size_t n = 1; n < bins.size(); ++n) EXPECT_EQ(bins[n].first, bins[n - 1].second);
}

}  // namespace
