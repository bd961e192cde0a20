/*
 * Tests the n-best search over compact lattices, which gives each distinct word sequence once, and
 * the relabelling of lattice words by a symbol table. Random acyclic lattices go both through
 * CompactLatticeUniqueNBest and, printed as text, through OpenFst's command line tools, and the
 * two path lists are compared. pathsOf flattens a search result into words, cost and alignment and
 * checks its shape on the way. Small hand-made lattices with known sums pin down the alignments,
 * the layout of the output and the inputs that leave it untouched.
 */
#include "ravix/fstext/compact_lattice_unique_nbest.h"

#include <gtest/gtest.h>

#include <fst/symbol-table.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "port/testing/child.h"
#include "port/testing/temp_root.h"
#include "ravix/fstext/runtime_symbol_table.h"

namespace {

using kaldi::CompactLattice;
using kaldi::CompactLatticeArc;
using kaldi::CompactLatticeWeight;
using kaldi::LatticeWeight;

CompactLatticeWeight weight(float graph, float acoustic, std::vector<int32_t> alignment) {
  return CompactLatticeWeight(LatticeWeight(graph, acoustic), std::move(alignment));
}

// The graph and acoustic parts count alike and the alignment not at all: weight(1, 2, {3, 3})
// costs 3.
float costOf(const CompactLatticeWeight& w) { return w.Weight().Value1() + w.Weight().Value2(); }

// One path of a result: its words (epsilons dropped), cost and the
// concatenated alignment.
struct Path {
  std::vector<int32_t> words;
  float cost = 0;
  std::vector<int32_t> alignment;
};

// The paths of an output in chain order: start -> chain -> 0:0 arc to the
// final state.
std::vector<Path> pathsOf(const CompactLattice& out) {
  std::vector<Path> paths;
  if (out.Start() == fst::kNoStateId) return paths;
  for (fst::ArcIterator<CompactLattice> first(out, out.Start()); !first.Done(); first.Next()) {
    EXPECT_EQ(first.Value().ilabel, 0);
    EXPECT_EQ(first.Value().weight, CompactLatticeWeight::One());
    Path path;
    auto s = first.Value().nextstate;
    // The walk ends at the first final state. The last 0:0 arc carries the lattice's own final
    // weight, so its cost and alignment are added like those of a word arc.
    while (out.Final(s) == CompactLatticeWeight::Zero()) {
      EXPECT_EQ(out.NumArcs(s), 1u);
      fst::ArcIterator<CompactLattice> arc(out, s);
      const CompactLatticeArc& a = arc.Value();
      EXPECT_EQ(a.ilabel, a.olabel);
      if (a.olabel != 0) path.words.push_back(a.olabel);
      path.cost += costOf(a.weight);
      path.alignment.insert(path.alignment.end(), a.weight.String().begin(), a.weight.String().end());
      s = a.nextstate;
    }
    EXPECT_EQ(out.Final(s), CompactLatticeWeight::One());
    paths.push_back(path);
  }
  return paths;
}

// A random acyclic lattice: arcs go to later states; few words, so word
// sequences repeat with other alignments and epsilons.
CompactLattice randomLattice(unsigned seed) {
  std::mt19937 random(seed);
  // The standard does not fix what these distributions draw, so a seed may give other lattices
  // with another library. The comparison bears that, as both sides read the same lattice.
  auto uniform = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  auto cost = [&] { return std::uniform_real_distribution<float>(0.0f, 4.0f)(random); };
  CompactLattice lattice;
  const int states = uniform(4, 9);
  for (int s = 0; s < states; ++s) lattice.AddState();
  lattice.SetStart(0);
  // Each state but the last gets an arc to a later one, and the last is made final below, so the
  // lattice has no cycle and at least one complete path.
  for (int s = 0; s < states - 1; ++s) {
    const int arcs = uniform(1, 3);
    for (int k = 0; k < arcs; ++k) {
      std::vector<int32_t> alignment(uniform(0, 3));
      for (auto& id : alignment) id = uniform(1, 40);
      const int word = uniform(0, 3);
      lattice.AddArc(s, CompactLatticeArc(word, word, weight(cost(), cost(), alignment), uniform(s + 1, states - 1)));
    }
    if (uniform(0, 4) == 0) lattice.SetFinal(s, weight(cost(), 0, {}));
  }
  lattice.SetFinal(states - 1, weight(cost(), cost(), {7}));
  return lattice;
}

class UniqueNBestTest : public ::testing::Test {
 protected:
  // OpenFST's unique n-shortest paths of the lattice as a tropical word
  // acceptor (epsilons removed first, as they do not tell words apart), as
  // (words, cost) sorted by cost.
  std::vector<Path> openFstPaths(const CompactLattice& lattice, uint32_t n) {
    // fstcompile takes the state of the first line as the start. That is state 0 here, because
    // randomLattice starts there and gives it arcs. Costs print with six significant digits.
    std::ostringstream text;
    for (int s = 0; s < lattice.NumStates(); ++s) {
      for (fst::ArcIterator<CompactLattice> arcs(lattice, s); !arcs.Done(); arcs.Next()) {
        const auto& a = arcs.Value();
        text << s << ' ' << a.nextstate << ' ' << a.olabel << ' ' << a.olabel << ' ' << costOf(a.weight) << '\n';
      }
      if (lattice.Final(s) != CompactLatticeWeight::Zero()) text << s << ' ' << costOf(lattice.Final(s)) << '\n';
    }
    const std::string script = "fstcompile | fstrmepsilon | fstshortestpath --nshortest=" + std::to_string(n) +
                               " --unique | fstprint";
    const auto result = port::testing::runProgram("/bin/sh", {"-c", script}, text.str(), true);
    EXPECT_EQ(result.code, 0) << result.output;
    // Enumerate the paths of the printed acyclic result.
    std::map<int, std::vector<std::tuple<int, int, float>>> arcs;
    std::map<int, float> finals;
    int start = -1;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
      std::istringstream fields(line);
      std::vector<std::string> f;
      for (std::string x; fields >> x;) f.push_back(x);
      if (f.empty()) continue;
      if (start < 0) start = std::stoi(f[0]);
      if (f.size() >= 4) {
        arcs[std::stoi(f[0])].emplace_back(std::stoi(f[1]), std::stoi(f[2]), f.size() > 4 ? std::stof(f[4]) : 0.0f);
      } else {
        finals[std::stoi(f[0])] = f.size() > 1 ? std::stof(f[1]) : 0.0f;
      }
    }
    std::vector<Path> paths;
    std::function<void(int, Path)> walk = [&](int s, Path path) {
      // A final state may have further arcs, so the path is recorded and the walk goes on.
      if (finals.count(s)) {
        Path done = path;
        done.cost += finals[s];
        paths.push_back(done);
      }
      // arcs[s] adds an empty entry for a state without arcs. Deeper calls may do so while this
      // loop runs, which is allowed, as inserting into a std::map leaves references to other
      // entries valid.
      for (const auto& [next, label, cost] : arcs[s]) {
        Path longer = path;
        if (label != 0) longer.words.push_back(label);
        longer.cost += cost;
        walk(next, longer);
      }
    };
    if (start >= 0) walk(start, Path{});
    std::sort(paths.begin(), paths.end(), [](const Path& a, const Path& b) { return a.cost < b.cost; });
    return paths;
  }
};

TEST_F(UniqueNBestTest, DistinctWordSequencesBestFirstAsOpenFstFindsThem) {
  for (unsigned seed = 1; seed <= 20; ++seed) {
    const CompactLattice lattice = randomLattice(seed);
    for (const uint32_t n : {1u, 3u, 50u}) {
      CompactLattice out;
      ravix::CompactLatticeUniqueNBest(lattice, n, &out);
      const std::vector<Path> ours = pathsOf(out);
      const std::vector<Path> theirs = openFstPaths(lattice, n);
      ASSERT_EQ(ours.size(), theirs.size()) << "seed " << seed << " n " << n;
      for (size_t k = 0; k < ours.size(); ++k) {
        EXPECT_EQ(ours[k].words, theirs[k].words) << "seed " << seed << " n " << n << " path " << k;
        // The other costs went through text with six digits and were summed in another order, so
        // they agree only up to a tolerance.
        EXPECT_NEAR(ours[k].cost, theirs[k].cost, 1e-3) << "seed " << seed << " n " << n << " path " << k;
        if (k > 0) EXPECT_LE(ours[k - 1].cost, ours[k].cost);
      }
    }
  }
}

// Two alignments of one word sequence, the second cheaper, and an epsilon
// arc that spells the same words again: one path, the cheapest, with its
// own alignment, for any n. n = 0 asks for every distinct sequence.
TEST_F(UniqueNBestTest, SameWordsWithOtherAlignmentsOrEpsilonsGiveOnePath) {
  CompactLattice lattice;
  for (int s = 0; s < 4; ++s) lattice.AddState();
  lattice.SetStart(0);
  lattice.AddArc(0, CompactLatticeArc(5, 5, weight(1, 2, {1, 1}), 1));
  lattice.AddArc(0, CompactLatticeArc(5, 5, weight(1, 1, {2, 2, 2}), 1));
  lattice.AddArc(0, CompactLatticeArc(0, 0, weight(0, 0.5, {3}), 2));
  lattice.AddArc(2, CompactLatticeArc(5, 5, weight(1, 1.25, {4}), 1));
  lattice.AddArc(1, CompactLatticeArc(6, 6, weight(0.5, 0, {}), 3));
  lattice.AddArc(0, CompactLatticeArc(6, 6, weight(9, 0, {8}), 3));
  lattice.SetFinal(3, weight(0.25, 0, {9}));
  // Words 5 6 cost 3 + 0.5 + 0.25 = 3.75 over the first arc, 2 + 0.75 = 2.75 over the second and
  // 0.5 + 2.25 + 0.75 = 3.5 through the epsilon; word 6 alone costs 9.25. That makes two distinct
  // sequences, so n = 2, 7 and 0 give two paths and n = 1 only the first.
  for (const uint32_t n : {1u, 2u, 7u, 0u}) {
    CompactLattice out;
    ravix::CompactLatticeUniqueNBest(lattice, n, &out);
    const auto paths = pathsOf(out);
    ASSERT_EQ(paths.size(), n == 1 ? 1u : 2u) << n;
    EXPECT_EQ(paths[0].words, (std::vector<int32_t>{5, 6}));
    EXPECT_FLOAT_EQ(paths[0].cost, 2.75f);
    // {2, 2, 2} comes from the cheaper arc, nothing from the arc for 6, and {9} from the final
    // weight.
    EXPECT_EQ(paths[0].alignment, (std::vector<int32_t>{2, 2, 2, 9}));
    if (n != 1) EXPECT_EQ(paths[1].words, (std::vector<int32_t>{6}));
  }
}

TEST_F(UniqueNBestTest, TheSingleBestPathIsOneChainBetweenNewStartAndFinalStates) {
  CompactLattice lattice;
  lattice.AddState();
  lattice.AddState();
  lattice.SetStart(0);
  lattice.AddArc(0, CompactLatticeArc(4, 4, weight(1, 2, {3, 3}), 1));
  lattice.SetFinal(1, weight(0.5, 0.25, {6}));
  CompactLattice out;
  ravix::CompactLatticeUniqueNBest(lattice, 1, &out);
  // A start, the end state 1 and one state for each of the two lattice states on the path.
  ASSERT_EQ(out.NumStates(), 4);
  EXPECT_EQ(out.Final(1), CompactLatticeWeight::One());
  ASSERT_EQ(out.NumArcs(out.Start()), 1u);
  fst::ArcIterator<CompactLattice> first(out, out.Start());
  const auto word = first.Value().nextstate;
  fst::ArcIterator<CompactLattice> copied(out, word);
  EXPECT_EQ(copied.Value().olabel, 4);
  EXPECT_EQ(copied.Value().weight, weight(1, 2, {3, 3}));
  fst::ArcIterator<CompactLattice> closing(out, copied.Value().nextstate);
  EXPECT_EQ(closing.Value().olabel, 0);
  // The final weight of the lattice moves onto this arc, alignment included, which leaves the end
  // state with One.
  EXPECT_EQ(closing.Value().weight, weight(0.5, 0.25, {6}));
  EXPECT_EQ(closing.Value().nextstate, 1);
}

TEST_F(UniqueNBestTest, LatticesWithoutStartOrWithCyclesLeaveTheOutputAlone) {
  CompactLattice out;
  out.AddState();
  CompactLattice empty;
  empty.AddState();
  // The lattice has a state but no start, so there is nothing to search, and out keeps the one
  // state it had.
  ravix::CompactLatticeUniqueNBest(empty, 3, &out);
  EXPECT_EQ(out.NumStates(), 1);

  CompactLattice looped;
  looped.AddState();
  looped.AddState();
  looped.SetStart(0);
  looped.AddArc(0, CompactLatticeArc(1, 1, weight(1, 1, {}), 1));
  looped.AddArc(1, CompactLatticeArc(2, 2, weight(1, 1, {}), 1));
  looped.SetFinal(1, CompactLatticeWeight::One());
  try {
    // State 1 loops on itself. The lattice is refused even for n = 1, and out is unchanged after
    // the exception, as the last check shows.
    ravix::CompactLatticeUniqueNBest(looped, 1, &out);
    FAIL() << "a self-loop was taken";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("Lattice is cyclic!"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("fstext/compact_lattice_unique_nbest"), std::string::npos) << e.what();
  }
  EXPECT_EQ(out.NumStates(), 1);
}

// Keys 7 and a later OOV key both name "hello": both arcs take the key the
// table gave "hello" first; a word the table holds keeps the table's key.
TEST(LatticeWords, ArcsTakeTheKeysTheTableGivesTheirWords) {
  fst::SymbolTable model("words");
  model.AddSymbol("<eps>", 0);
  model.AddSymbol("hello", 7);
  model.AddSymbol("world", 3);
  ravix::SingleThreadRuntimeSymbolTable words(&model);
  const int64_t oov = words.addOovSymbol("hello", 1);
  ASSERT_NE(oov, 7);
  CompactLattice lattice;
  for (int s = 0; s < 4; ++s) lattice.AddState();
  lattice.SetStart(0);
  lattice.AddArc(0, CompactLatticeArc(7, 7, weight(1, 0, {}), 1));
  lattice.AddArc(1, CompactLatticeArc(static_cast<int>(oov), static_cast<int>(oov), weight(1, 0, {}), 2));
  lattice.AddArc(2, CompactLatticeArc(3, 3, weight(1, 0, {}), 3));
  fst::SymbolTable table("out");
  // world is 3 in the model and 50 in this table, so the third arc has to change from 3 to 50;
  // hello is not in the table yet.
  table.AddSymbol("world", 50);
  ravix::addLatticeWordsToSymbolTable(words, &lattice, &table);
  std::vector<int> labels;
  for (int s = 0; s < 3; ++s) {
    fst::ArcIterator<CompactLattice> arc(lattice, s);
    EXPECT_EQ(arc.Value().ilabel, arc.Value().olabel);
    labels.push_back(arc.Value().olabel);
  }
  EXPECT_EQ(labels, (std::vector<int>{7, 7, 50}));
  EXPECT_EQ(table.Find("hello"), 7);
}

}  // namespace
