// Lattice weights (semiring laws, division, comparison, forms), lattice
// conversion, scaling, the compact-lattice best path against OpenFST's
// fstshortestpath, and the compact-lattice archive writer.
#include <gtest/gtest.h>

#include <fst/symbol-table.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "kaldi/lat/kaldi-lattice.h"
#include "kaldi/lat/lattice-functions.h"
#include "log_capture.h"
#include "port/testing/child.h"
#include "port/testing/temp_root.h"

namespace {

using kaldi::CompactLattice;
using kaldi::CompactLatticeArc;
using kaldi::CompactLatticeWeight;
using kaldi::Lattice;
using kaldi::LatticeArc;
using kaldi::LatticeWeight;
using kaldi_test::EndsWith;
using kaldi_test::ErrorOf;

// Tests lattice weights first, then the operations built on them, then files. Fixed sample weights
// go through the semiring laws, comparison, division and printing. Conversion and scaling are
// judged by listing the paths of a small lattice before and after, so state numbering does not
// matter. The best path of random lattices is compared with what the OpenFST command-line tools
// find, which must be installed under /usr/bin. The archive tests write to a temporary directory
// and read back, and the last test feeds in cut and falsified lattices.
const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Three samples share the total 3.5, namely (1.5, 2), (2, 1.5) and (3.5, 0), so Plus also has to
// settle ties. Negative costs are included as well.
std::vector<LatticeWeight> SampleWeights() {
  return {LatticeWeight::One(), LatticeWeight::Zero(), LatticeWeight(1.5f, 2.0f), LatticeWeight(2.0f, 1.5f),
          LatticeWeight(-1.0f, 3.0f), LatticeWeight(0.25f, -0.5f), LatticeWeight(3.5f, 0.0f)};
}

std::vector<CompactLatticeWeight> SampleCompactWeights() {
  std::vector<CompactLatticeWeight> out = {CompactLatticeWeight::One(), CompactLatticeWeight::Zero()};
  const std::vector<std::vector<int32_t>> strings = {{}, {4}, {2, 7}, {2, 3}, {9, 1, 1}};
  int i = 0;
  for (const LatticeWeight &w : SampleWeights()) {
    // Zero is in the list already and is not paired with a string.
    if (w == LatticeWeight::Zero()) continue;
    // Six weights share five strings, so the index wraps and the last, (3.5, 0), gets the empty
    // string again.
    out.emplace_back(w, strings[i++ % strings.size()]);
  }
  out.emplace_back(LatticeWeight(1.5f, 2.0f), std::vector<int32_t>{2, 8});  // ties on weight
  return out;
}

// Tries each law on all pairs and triples of the samples, so the work grows with the cube of their
// number. Laws whose results are one of the operands are compared exactly; laws that add costs in
// a different order are compared approximately.
template <class W>
void CheckSemiringLaws(const std::vector<W> &ws, bool commutative_times) {
  for (const W &a : ws) {
    EXPECT_TRUE(a.Member());
    EXPECT_EQ(fst::Plus(a, a), a);
    EXPECT_EQ(fst::Plus(a, W::Zero()), a);
    EXPECT_EQ(fst::Times(a, W::One()), a);
    EXPECT_EQ(fst::Times(W::One(), a), a);
    EXPECT_EQ(fst::Times(a, W::Zero()), W::Zero());
    EXPECT_EQ(fst::Times(W::Zero(), a), W::Zero());
    for (const W &b : ws) {
      EXPECT_EQ(fst::Plus(a, b), fst::Plus(b, a));
      const W p = fst::Plus(a, b);
      EXPECT_TRUE(p == a || p == b);  // a path semiring keeps one of them
      // Compact weights join their strings in Times, so {4} times {2, 7} differs from {2, 7} times
      // {4} and the order matters.
      if (commutative_times) {
        EXPECT_EQ(fst::Times(a, b), fst::Times(b, a));
      }
      for (const W &c : ws) {
        // Exact equality is fair here because Plus only chooses among its operands and does no
        // arithmetic.
        EXPECT_EQ(fst::Plus(fst::Plus(a, b), c), fst::Plus(a, fst::Plus(b, c)));
        EXPECT_TRUE(fst::ApproxEqual(fst::Times(fst::Times(a, b), c), fst::Times(a, fst::Times(b, c))));
        // Times need not commute, so distribution from the left and from the right are separate
        // laws.
        EXPECT_TRUE(fst::ApproxEqual(fst::Times(a, fst::Plus(b, c)), fst::Plus(fst::Times(a, b), fst::Times(a, c))));
        EXPECT_TRUE(fst::ApproxEqual(fst::Times(fst::Plus(a, b), c), fst::Plus(fst::Times(a, c), fst::Times(b, c))));
      }
    }
  }
}

class KaldiLattice : public kaldi_test::KaldiLogTest {};

TEST_F(KaldiLattice, WeightsObeyTheSemiringLaws) {
  CheckSemiringLaws(SampleWeights(), true);
  CheckSemiringLaws(SampleCompactWeights(), false);
  // The type name is stored in the file, as the archive writer test shows for the compact one, so
  // changing it would change the file form.
  EXPECT_EQ(LatticeWeight::Type(), "lattice4");
  EXPECT_EQ(CompactLatticeWeight::Type(), "compactlattice44");
  EXPECT_EQ(fst::ArcTpl<CompactLatticeWeight>::Type(), "compactlattice44");
}

TEST_F(KaldiLattice, CompareOrdersByTotalThenGraphCostThenString) {
  struct Case {
    LatticeWeight a, b;
    int want;
  };
  // The result is 1 when the first weight is better, that is, cheaper. (1, 3) and (3, 1) both
  // total 4, so the lower graph cost decides; Zero is infinitely expensive and loses even to (100,
  // 100).
  const Case cases[] = {
      {LatticeWeight(1, 2), LatticeWeight(2, 2), 1},  {LatticeWeight(3, 2), LatticeWeight(2, 2), -1},
      {LatticeWeight(1, 3), LatticeWeight(3, 1), 1},  {LatticeWeight(3, 1), LatticeWeight(1, 3), -1},
      {LatticeWeight(2, 2), LatticeWeight(2, 2), 0},  {LatticeWeight::Zero(), LatticeWeight(100, 100), -1},
  };
  for (const Case &c : cases) EXPECT_EQ(fst::Compare(c.a, c.b), c.want) << c.a << " vs " << c.b;
  const LatticeWeight w(1, 1);
  EXPECT_EQ(fst::Compare(CompactLatticeWeight(w, {1}), CompactLatticeWeight(w, {1, 2})), 1);  // shorter wins
  // At equal length the first differing label decides, and the larger one wins: 3 beats 2.
  EXPECT_EQ(fst::Compare(CompactLatticeWeight(w, {1, 3}), CompactLatticeWeight(w, {1, 2})), 1);
  EXPECT_EQ(fst::Compare(CompactLatticeWeight(w, {1, 2}), CompactLatticeWeight(w, {1, 3})), -1);
  // Cost comes before the string: a total of 2 loses to a total of 1 although its string is
  // shorter.
  EXPECT_EQ(fst::Compare(CompactLatticeWeight(w, {5}), CompactLatticeWeight(LatticeWeight(0, 1), {1, 2})), -1);
}

TEST_F(KaldiLattice, DivideUndoesTimesAndTurnsInvalidResultsIntoZeroWithAWarning) {
  for (const LatticeWeight &a : SampleWeights())
    for (const LatticeWeight &b : SampleWeights()) {
      // Dividing by Zero logs a warning, which would break the check for an empty log after the
      // loop.
      if (a == LatticeWeight::Zero() || b == LatticeWeight::Zero()) continue;
      EXPECT_TRUE(fst::ApproxEqual(fst::Divide(fst::Times(a, b), b), a));
    }
  EXPECT_TRUE(Lines().empty());
  struct Case {
    LatticeWeight a, b;
    bool warns;
  };
  // Division subtracts cost by cost. A finite cost minus infinity is minus infinity, and infinity
  // minus infinity is NaN; both warn. Infinity minus 1 is still infinity, an ordinary Zero, so the
  // last case stays silent.
  const Case cases[] = {
      {LatticeWeight(1, 1), LatticeWeight::Zero(), true},           // -inf
      {LatticeWeight::Zero(), LatticeWeight::Zero(), true},         // NaN
      {LatticeWeight(kNaN, 1), LatticeWeight(1, 1), true},          // NaN in
      {LatticeWeight(1, -kInf), LatticeWeight(0, 0), true},         // -inf in
      {LatticeWeight::Zero(), LatticeWeight(1, 1), false},          // +inf: plain Zero
  };
  for (const Case &c : cases) {
    // Clears earlier warnings, or the silent case would find the message of the one before it.
    Lines().clear();
    EXPECT_EQ(fst::Divide(c.a, c.b), LatticeWeight::Zero()) << c.a << " / " << c.b;
    EXPECT_EQ(Logged("LatticeWeightTpl::Divide, NaN or invalid number produced. [dividing by zero?]  Returning zero"),
              c.warns)
        << c.a << " / " << c.b;
    if (c.warns) {
      EXPECT_EQ(Lines().back().rfind("WARNING (", 0), 0u);
    }
  }
  const CompactLatticeWeight abc(LatticeWeight(3, 4), {1, 2, 3});
  // Left division removes a prefix: {1, 2, 3} without {1} leaves {2, 3}, and the costs become 3 -
  // 1 and 4 - 1.
  EXPECT_EQ(fst::Divide(abc, CompactLatticeWeight(LatticeWeight(1, 1), {1}), fst::DIVIDE_LEFT),
            CompactLatticeWeight(LatticeWeight(2, 3), {2, 3}));
  // Right division removes a suffix instead, so taking {2, 3} away leaves {1}.
  EXPECT_EQ(fst::Divide(abc, CompactLatticeWeight(LatticeWeight(1, 1), {2, 3}), fst::DIVIDE_RIGHT),
            CompactLatticeWeight(LatticeWeight(2, 3), {1}));
  // {2} is not a prefix of {1, 2, 3}, so there is no quotient and the call must fail rather than
  // return Zero.
  EXPECT_FALSE(ErrorOf([&] { fst::Divide(abc, CompactLatticeWeight(LatticeWeight(1, 1), {2}), fst::DIVIDE_LEFT); })
                   .empty());
  EXPECT_EQ(fst::Divide(CompactLatticeWeight::Zero(), abc), CompactLatticeWeight::Zero());
  // One infinite cost beside a finite one is not a valid weight; Zero has both infinite.
  EXPECT_FALSE(LatticeWeight(kInf, 1).Member());
  EXPECT_FALSE(LatticeWeight::NoWeight().Member());
  // Approximate equality looks at totals, not at single costs: 3 and 3.0005 differ by less than
  // 1/1024, about 0.00098, though the graph costs are 1 and 2. The 3.002 of the next line is too
  // far off.
  EXPECT_TRUE(fst::ApproxEqual(LatticeWeight(1, 2), LatticeWeight(2, 1.0005f), 1.0f / 1024));
  EXPECT_FALSE(fst::ApproxEqual(LatticeWeight(1, 2), LatticeWeight(2, 1.002f), 1.0f / 1024));
}

TEST_F(KaldiLattice, WeightsWriteAndReadInBothForms) {
  for (const CompactLatticeWeight &w : SampleCompactWeights()) {
    std::stringstream text;
    text << w;
    CompactLatticeWeight back;
    text >> back;
    // Exact equality works for the text form because the sample costs are short decimals that
    // print in full.
    EXPECT_EQ(back, w) << text.str();
    std::stringstream binary;
    w.Write(binary);
    CompactLatticeWeight from_binary;
    from_binary.Read(binary);
    EXPECT_EQ(from_binary, w);
  }
  std::ostringstream os;
  // Costs are separated by commas and labels joined by underscores. A plain lattice weight has no
  // string part.
  os << CompactLatticeWeight(LatticeWeight(1.5f, -2), {3, 4}) << ' ' << LatticeWeight::Zero();
  EXPECT_EQ(os.str(), "1.5,-2,3_4 Infinity,Infinity");
}

// Paths of an acyclic lattice: (input labels, output labels) -> total
// (graph, acoustic) costs.
using Paths = std::map<std::pair<std::vector<int32_t>, std::vector<int32_t>>, std::pair<double, double>>;

// Walks depth first and records a path at each final state on the way. The two label vectors are
// one shared stack, so each call must hand them back as it found them. The lattice must be
// acyclic, or the recursion would not end.
void Collect(const Lattice &lat, int32_t s, std::vector<int32_t> *in, std::vector<int32_t> *out, double g, double a,
             Paths *paths) {
  const LatticeWeight f = lat.Final(s);
  // The label sequences are the key, so a second path with the same labels would overwrite the
  // first; lattices passed here need paths that differ in labels.
  if (f != LatticeWeight::Zero()) (*paths)[{*in, *out}] = {g + f.Value1(), a + f.Value2()};
  for (fst::ArcIterator<Lattice> aiter(lat, s); !aiter.Done(); aiter.Next()) {
    const LatticeArc &arc = aiter.Value();
    // Label 0 is epsilon and is left out, so moving a label along a path or adding empty arcs does
    // not change the key.
    if (arc.ilabel) in->push_back(arc.ilabel);
    if (arc.olabel) out->push_back(arc.olabel);
    Collect(lat, arc.nextstate, in, out, g + arc.weight.Value1(), a + arc.weight.Value2(), paths);
    // The same test guards push and pop; otherwise an epsilon arc would remove a label belonging
    // to an earlier arc.
    if (arc.ilabel) in->pop_back();
    if (arc.olabel) out->pop_back();
  }
}

Paths PathsOf(const Lattice &lat) {
  Paths paths;
  std::vector<int32_t> in, out;
  // A lattice without a start state has no paths and gives an empty map.
  if (lat.Start() != fst::kNoStateId) Collect(lat, lat.Start(), &in, &out, 0, 0, &paths);
  return paths;
}

// A lattice with epsilon-word arcs, a chain of two words, branches that
// share states and a final weight.
Lattice SampleLattice() {
  Lattice lat;
  for (int i = 0; i < 8; ++i) lat.AddState();
  lat.SetStart(0);
  // Input labels stay below 10 and words start at 10, which lets the conversion test tell
  // transition ids from words.
  lat.AddArc(0, LatticeArc(1, 0, LatticeWeight(0.5f, 1), 1));
  lat.AddArc(1, LatticeArc(2, 10, LatticeWeight(0, 2), 2));
  lat.AddArc(2, LatticeArc(3, 0, LatticeWeight(0, 1), 3));
  lat.AddArc(3, LatticeArc(4, 11, LatticeWeight(1, 1), 4));
  // Second way from state 0 to state 4. With this arc, the path through 5 and then straight to 7
  // costs 2 + 0 + 3 + 0.125 = 5.125 in graph and 0.5 + 0.25 = 0.75 in acoustic cost.
  lat.AddArc(0, LatticeArc(5, 12, LatticeWeight(2, 0.5f), 5));
  lat.AddArc(5, LatticeArc(6, 0, LatticeWeight(0, 0.25f), 4));
  lat.AddArc(4, LatticeArc(7, 13, LatticeWeight(0.5f, 0.5f), 6));
  lat.AddArc(4, LatticeArc(0, 14, LatticeWeight(3, 0), 7));
  lat.AddArc(6, LatticeArc(8, 0, LatticeWeight::One(), 7));
  lat.SetFinal(7, LatticeWeight(0.125f, 0));
  // State 4 is final yet still has arcs, so paths may stop in the middle of the lattice.
  lat.SetFinal(4, LatticeWeight(5, 5));
  return lat;
}

TEST_F(KaldiLattice, ConvertLatticeKeepsEveryPathBothWays) {
  const Lattice lat = SampleLattice();
  CompactLattice clat;
  kaldi::ConvertLattice(lat, &clat);
  for (fst::StateIterator<CompactLattice> siter(clat); !siter.Done(); siter.Next())
    for (fst::ArcIterator<CompactLattice> aiter(clat, siter.Value()); !aiter.Done(); aiter.Next()) {
      const CompactLatticeArc &arc = aiter.Value();
      // A compact lattice is an acceptor: the word is on both sides, and the transition ids move
      // into the weight's string.
      EXPECT_EQ(arc.ilabel, arc.olabel);
      EXPECT_TRUE(arc.ilabel == 0 || arc.ilabel >= 10) << "labels are words";
      for (int32_t id : arc.weight.String()) EXPECT_LT(id, 10) << "strings hold transition ids";
    }
  // Arcs without words are folded into strings, so the compact form must need fewer states.
  EXPECT_LT(clat.NumStates(), lat.NumStates());
  Lattice back;
  kaldi::ConvertLattice(clat, &back);
  const Paths want = PathsOf(lat), got = PathsOf(back);
  // Two ways lead to state 4, and three ways on from there: stop, go through 6, or go straight to
  // 7. That makes 2 * 3 = 6 paths.
  EXPECT_EQ(want.size(), 6u);
  ASSERT_EQ(got.size(), want.size());
  for (const auto &p : want) {
    ASSERT_TRUE(got.count(p.first));
    EXPECT_NEAR(got.at(p.first).first, p.second.first, 1e-5);
    EXPECT_NEAR(got.at(p.first).second, p.second.second, 1e-5);
  }
  // A final weight with a string becomes a chain into a new final state.
  CompactLattice tail;
  // A plain lattice has no string on a final weight, so 5 and 6 can only survive as arcs that the
  // conversion adds.
  tail.AddState();
  tail.SetStart(0);
  tail.SetFinal(0, CompactLatticeWeight(LatticeWeight(1, 2), {5, 6}));
  // The output still holds the lattice from before; the single path expected below shows that it
  // is replaced and not added to.
  kaldi::ConvertLattice(tail, &back);
  const Paths tail_paths = PathsOf(back);
  ASSERT_EQ(tail_paths.size(), 1u);
  EXPECT_EQ(tail_paths.begin()->first.first, (std::vector<int32_t>{5, 6}));
  EXPECT_EQ(tail_paths.begin()->second, (std::pair<double, double>{1, 2}));
}

TEST_F(KaldiLattice, ScalingMultipliesGraphAndAcousticCosts) {
  struct Case {
    double lm, ac;
  };
  // The last case drops acoustic costs altogether, and there 0 times an infinite cost would be
  // NaN.
  for (const Case &c : {Case{1, 1}, Case{0.5, 0.1}, Case{2, 0}}) {
    Lattice lat = SampleLattice();
    kaldi::ScaleLattice(kaldi::LatticeScale(c.lm, c.ac), &lat);
    const Paths want = PathsOf(SampleLattice()), got = PathsOf(lat);
    for (const auto &p : want) {
      // Looking up by the old labels also shows that scaling leaves them alone, as at() throws for
      // a missing key.
      EXPECT_NEAR(got.at(p.first).first, c.lm * p.second.first, 1e-5);
      EXPECT_NEAR(got.at(p.first).second, c.ac * p.second.second, 1e-5);
    }
    // State 1 is not final. Its infinite costs must be passed over by the scaling, or a factor of
    // 0 would turn them into NaN.
    EXPECT_EQ(lat.Final(1), LatticeWeight::Zero()) << "Zero stays Zero";
  }
  CompactLattice clat, identity;
  kaldi::ConvertLattice(SampleLattice(), &clat);
  identity = clat;
  kaldi::ScaleLattice(kaldi::LatticeScale(1, 1), &identity);
  EXPECT_TRUE(fst::Equal(clat, identity));
  kaldi::ScaleLattice({{0, 1}, {1, 0}}, &clat);  // swaps the costs
  // Swapping multiplies each cost by 0 once, so a non-final state's infinite costs would become
  // NaN if they were scaled like others.
  EXPECT_EQ(clat.Final(clat.Start()), CompactLatticeWeight::Zero());
}

// A random acyclic compact lattice over words 1..9.
CompactLattice RandomLattice(std::mt19937 *rng, int32_t states) {
  std::uniform_real_distribution<float> cost(0.0f, 10.0f);
  std::uniform_int_distribution<int32_t> word(1, 9), id(1, 50);
  CompactLattice clat;
  for (int32_t s = 0; s < states; ++s) clat.AddState();
  clat.SetStart(0);
  // Arcs lead only to higher states and each state but the last has three of them, so the lattice
  // has no cycle and each walk can reach the final last state.
  for (int32_t s = 0; s + 1 < states; ++s) {
    for (int32_t k = 0; k < 3; ++k) {
      // At most four states ahead, capped at the last: with 6 states, state 3 may go to 4 or 5.
      std::uniform_int_distribution<int32_t> dest(s + 1, std::min(states - 1, s + 4));
      // Strings get one to three ids and are never empty, which the shortest-path test relies on.
      std::vector<int32_t> ids(k + 1);
      for (int32_t &i : ids) i = id(*rng);
      const int32_t w = word(*rng);
      clat.AddArc(s, CompactLatticeArc(w, w, CompactLatticeWeight(LatticeWeight(cost(*rng), cost(*rng)), ids),
                                       dest(*rng)));
    }
    // Adds finals in the second half, so the best path may end early. With 9 states this is state
    // 6; with 6 states there is none.
    if (s > states / 2 && s % 3 == 0) clat.SetFinal(s, CompactLatticeWeight(LatticeWeight(cost(*rng), 0), {}));
  }
  clat.SetFinal(states - 1, CompactLatticeWeight::One());
  return clat;
}

// fstshortestpath on the lattice mapped to tropical costs: the total cost
// and the words of the best path.
std::pair<double, std::vector<int32_t>> OpenFstShortestPath(const CompactLattice &clat) {
  // Builds the text that fstcompile reads: source, destination, label and cost for an arc, state
  // and cost for a final. State 0 must come first, because the tool takes the first line's source
  // as the start.
  std::ostringstream text;
  for (fst::StateIterator<CompactLattice> siter(clat); !siter.Done(); siter.Next()) {
    const int32_t s = siter.Value();
    for (fst::ArcIterator<CompactLattice> aiter(clat, s); !aiter.Done(); aiter.Next()) {
      const CompactLatticeArc &arc = aiter.Value();
      // Tropical weights have one cost, so graph and acoustic are added, the same total by which
      // lattice weights are compared first.
      text << s << ' ' << arc.nextstate << ' ' << arc.ilabel << ' '
           << arc.weight.Weight().Value1() + arc.weight.Weight().Value2() << '\n';
    }
    const LatticeWeight f = clat.Final(s).Weight();
    if (f != LatticeWeight::Zero()) text << s << ' ' << f.Value1() + f.Value2() << '\n';
  }
  const auto compiled = port::testing::runProgram("/usr/bin/fstcompile", {"--acceptor"}, text.str());
  // EXPECT and not ASSERT, because a fatal assertion needs a function returning void.
  EXPECT_EQ(compiled.code, 0);
  const auto best = port::testing::runProgram("/usr/bin/fstshortestpath", {}, compiled.output);
  EXPECT_EQ(best.code, 0);
  const auto printed = port::testing::runProgram("/usr/bin/fstprint", {"--acceptor"}, best.output);
  EXPECT_EQ(printed.code, 0);
  // fstshortestpath writes the path backwards from the final state:
  // collect arcs by source state and walk from the start (first line).
  std::map<int32_t, std::tuple<int32_t, int32_t, double>> arcs;
  std::map<int32_t, double> finals;
  std::istringstream lines(printed.output);
  int32_t start = -1;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream ls(line);
    std::vector<std::string> f;
    for (std::string x; ls >> x;) f.push_back(x);
    if (f.empty()) continue;
    const int32_t s = std::stoi(f[0]);
    if (start < 0) start = s;
    // Three or four fields are an arc. fstprint leaves out a cost of zero, so a missing fourth
    // field counts as 0.
    if (f.size() >= 3) arcs[s] = {std::stoi(f[1]), std::stoi(f[2]), f.size() > 3 ? std::stod(f[3]) : 0.0};
    // One or two fields are a final state, again with cost 0 when none is printed.
    if (f.size() < 3) finals[s] = f.size() > 1 ? std::stod(f[1]) : 0.0;
  }
  double total = 0;
  std::vector<int32_t> words;
  // The result is a single path, so one arc per state is enough. The walk ends at the state
  // without an arc, where the final cost is added.
  for (int32_t s = start; s >= 0;) {
    if (arcs.count(s)) {
      words.push_back(std::get<1>(arcs[s]));
      total += std::get<2>(arcs[s]);
      s = std::get<0>(arcs[s]);
    } else {
      total += finals[s];
      break;
    }
  }
  return {total, words};
}

TEST_F(KaldiLattice, ShortestPathMatchesFstshortestpath) {
  // The fixed seed repeats the same draws on each run. Changing it, or the number of rounds, also
  // changes the lattices made later in this test.
  std::mt19937 rng(42);
  for (int32_t round = 0; round < 5; ++round) {
    const CompactLattice clat = RandomLattice(&rng, 6 + 3 * round);
    CompactLattice best;
    kaldi::CompactLatticeShortestPath(clat, &best);
    double total = 0;
    std::vector<int32_t> words;
    int32_t s = best.Start();
    ASSERT_NE(s, fst::kNoStateId);
    // The best path comes back as a chain, so following the first arc to the state without arcs
    // visits it all.
    while (best.NumArcs(s) > 0) {
      fst::ArcIterator<CompactLattice> aiter(best, s);
      words.push_back(aiter.Value().ilabel);
      total += aiter.Value().weight.Weight().Value1() + aiter.Value().weight.Weight().Value2();
      // The ids along the path must survive; the words and costs alone would not show their loss.
      EXPECT_FALSE(aiter.Value().weight.String().empty());
      s = aiter.Value().nextstate;
    }
    total += best.Final(s).Weight().Value1() + best.Final(s).Weight().Value2();
    const auto want = OpenFstShortestPath(clat);
    // The costs went to the tools as text with the stream's default six digits, so the totals
    // agree only roughly.
    EXPECT_NEAR(total, want.first, 1e-3) << round;
    // Comparing words assumes a single best path, which the random costs make practically certain.
    EXPECT_EQ(words, want.second) << round;
  }
  // An empty lattice is no error: it yields an empty result.
  CompactLattice none, best;
  kaldi::CompactLatticeShortestPath(none, &best);
  EXPECT_EQ(best.NumStates(), 0);
  CompactLattice cyclic = RandomLattice(&rng, 4);
  // The arc from 2 back to 1 closes a cycle through an arc from 1 to 2, which the random draws
  // have to supply.
  cyclic.AddArc(2, CompactLatticeArc(1, 1, CompactLatticeWeight::One(), 1));
  EXPECT_TRUE(EndsWith(ErrorOf([&] { kaldi::CompactLatticeShortestPath(cyclic, &best); }),
                       "Was not able to topologically sort lattice (cycles found?)"));
}

TEST_F(KaldiLattice, SymbolTablesWrittenWithALatticeReadBack) {
  port::testing::TempRoot root("klat");
  CompactLattice clat;
  kaldi::ConvertLattice(SampleLattice(), &clat);
  fst::SymbolTable words("words");
  words.AddSymbol("<eps>", 0);
  // Ids 1 to 39 cover the sample's words 10 to 14 and many more, so the whole table must be stored
  // and not just the words in use.
  for (int32_t id = 1; id < 40; ++id) words.AddSymbol("w" + std::to_string(id), id);
  clat.SetInputSymbols(&words);
  clat.SetOutputSymbols(&words);
  const std::string path = root.path() + "/utt.lattice";
  {
    // The inner block destroys the writer before the reader opens the same path.
    kaldi::CompactLatticeWriter writer("ark:" + path);
    writer.Write("utt-1", clat);
    writer.Write("utt-2", clat);
  }
  kaldi::SequentialCompactLatticeReader reader("ark:" + path);
  // Two entries show that reading the symbol tables stops exactly at their end; otherwise the
  // second key would not be found.
  for (const char *key : {"utt-1", "utt-2"}) {
    ASSERT_FALSE(reader.Done());
    EXPECT_EQ(reader.Key(), key);
    EXPECT_TRUE(fst::Equal(reader.Value(), clat, 1e-5f));
    ASSERT_NE(reader.Value().InputSymbols(), nullptr);
    EXPECT_EQ(reader.Value().InputSymbols()->Find(7), "w7");
    EXPECT_EQ(reader.Value().OutputSymbols()->Find(39), "w39");
    reader.Next();
  }
  EXPECT_TRUE(reader.Done());
}

TEST_F(KaldiLattice, ArchiveWriterWritesOneEntryThatReadsBack) {
  port::testing::TempRoot root("klat");
  CompactLattice clat;
  kaldi::ConvertLattice(SampleLattice(), &clat);
  // Both forms use the same path, so the second pass replaces the binary archive with a text one.
  for (const std::string &form : {std::string("ark:"), std::string("ark,t:")}) {
    const std::string path = root.path() + "/utt.lattice";
    {
      kaldi::CompactLatticeWriter writer(form + path);
      writer.Write("utt-1", clat);
    }
    std::ifstream is(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(is)), std::istreambuf_iterator<char>());
    if (form == "ark:") {
      ASSERT_GT(bytes.size(), 12u);
      // The length is given because the expected bytes contain a NUL, at which a plain literal
      // would end. Six bytes of key and space are followed by NUL and B, the mark of the binary
      // form.
      EXPECT_EQ(bytes.substr(0, 8), std::string("utt-1 \0B", 8));
      EXPECT_NE(bytes.find("compactlattice44"), std::string::npos);
    } else {
      // In text the key is followed by a newline, and the lattice starts with state 0 on a line of
      // its own.
      EXPECT_EQ(bytes.rfind("utt-1 \n0\t", 0), 0u) << bytes;
    }
    // The first three characters are "ark" in both cases, so the reader is not told about the text
    // form and must recognise it from the data.
    kaldi::SequentialCompactLatticeReader reader(form.substr(0, 3) + ":" + path);
    ASSERT_FALSE(reader.Done());
    EXPECT_EQ(reader.Key(), "utt-1");
    EXPECT_TRUE(fst::Equal(reader.Value(), clat, 1e-5f)) << form;
    reader.Next();
    EXPECT_TRUE(reader.Done());
  }
  EXPECT_TRUE(EndsWith(ErrorOf([&] { kaldi::CompactLatticeWriter writer("lattices.ark"); }),
                       "ClassifyWspecifier: invalid wspecifier lattices.ark"));
  const std::string missing = "ark:" + root.path() + "/no/such/dir/x.lattice";
  // The error must come when the writer is made, before any lattice is handed over.
  EXPECT_TRUE(EndsWith(ErrorOf([&] { kaldi::CompactLatticeWriter writer(missing); }),
                       "TableWriter: failed to write to " + missing));
}

TEST_F(KaldiLattice, TruncatedLatticesFailWithKaldiErrors) {
  CompactLattice clat;
  kaldi::ConvertLattice(SampleLattice(), &clat);
  std::ostringstream os;
  kaldi::WriteCompactLattice(os, true, clat);
  const std::string good = os.str();
  // Cuts at every third length, which still falls inside each of the longer parts of the file.
  for (size_t len = 0; len < good.size(); len += 3) {
    std::istringstream is(good.substr(0, len));
    CompactLattice read;
    EXPECT_FALSE(ErrorOf([&] { kaldi::ReadCompactLattice(is, true, &read); }).empty()) << len;
  }
  // Lying counts: the header's states, the first state's arcs (after its
  // final weight: two costs and an empty string).
  const size_t num_states_at = 4 + (4 + 6) + (4 + 16) + 4 + 4 + 8 + 8;
  // The second place skips the state count and the arc count of the header, 8 bytes each, then the
  // 12 bytes of the first final weight, and so lands at 58 + 28 = 86.
  for (size_t at : {num_states_at, num_states_at + 16 + 12}) {
    std::string lying = good;
    // Claims 2^40 states or arcs, far more than the bytes that follow could hold.
    const uint64_t huge = uint64_t{1} << 40;
    lying.replace(at, 8, reinterpret_cast<const char *>(&huge), 8);
    std::istringstream is(lying);
    CompactLattice read;
    EXPECT_FALSE(ErrorOf([&] { kaldi::ReadCompactLattice(is, true, &read); }).empty()) << at;
  }
  // A state number far beyond what the lines can name is refused before any
  // state is made for it.
  {
    std::istringstream is("\n0\t88888888\t1\t0,0,\n88888888\n\n");
    CompactLattice read;
    EXPECT_TRUE(EndsWith(ErrorOf([&] { kaldi::ReadCompactLattice(is, false, &read); }),
                         "Bad state \"88888888\" in lattice"));
  }
  // In turn: a weight that cannot be parsed, a line with too many fields, text that does not begin
  // with the newline, and a negative state number.
  for (const char *text : {"\n0\t1\t5\tbad\n\n", "\n0\t1\n0 1 2 3 4 5\n\n", "x\n", "\n-1\t2\t3\t0,0,\n\n"}) {
    std::istringstream is(text);
    CompactLattice read;
    EXPECT_FALSE(ErrorOf([&] { kaldi::ReadCompactLattice(is, false, &read); }).empty()) << text;
  }
}

}  // namespace
