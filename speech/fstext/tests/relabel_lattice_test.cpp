/*
 * Checks how a word lattice moves from the recogniser's word ids to the keys of another symbol
 * table. A small fixed table is extended at run time, chain builds a lattice over its ids, the
 * relabelling rewrites that lattice in place and may add words to the target, and labels flattens
 * the arcs for comparison. One test follows ids and weights through the change, the other an id
 * that has no text.
 */
#include "ravix/fstext/relabel_lattice.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>
#include <vector>

#include "ravix/testing/thrown_text.h"

namespace {

using kaldi::CompactLattice;
using kaldi::CompactLatticeArc;
using kaldi::CompactLatticeWeight;

fst::SymbolTable recogniserWords() {
  fst::SymbolTable table("words");
  table.AddSymbol("<eps>", 0);
  table.AddSymbol("play", 4);
  table.AddSymbol("jazz", 7);
  table.AddSymbol("blues", 9);
  return table;
}

// A chain over the word ids, one arc each, the last state final.
CompactLattice chain(const std::vector<int>& words) {
  CompactLattice lattice;
  lattice.AddState();
  lattice.SetStart(0);
  for (size_t i = 0; i < words.size(); ++i) {
    lattice.AddState();
    // Weight and string differ from arc to arc (arc 0 has 1.0 and 10, arc 1 has 2.0 and 11), so a
    // weight that ended up on the wrong arc would show.
    const CompactLatticeWeight weight(kaldi::LatticeWeight(1.0f + i, 2.0f), {static_cast<int>(10 + i)});
    lattice.AddArc(static_cast<int>(i), CompactLatticeArc(words[i], words[i], weight, static_cast<int>(i + 1)));
  }
  lattice.SetFinal(static_cast<int>(words.size()), CompactLatticeWeight::One());
  return lattice;
}

std::vector<std::pair<int, int>> labels(const CompactLattice& lattice) {
  std::vector<std::pair<int, int>> out;
  for (int state = 0; state < lattice.NumStates(); ++state) {
    for (fst::ArcIterator<CompactLattice> arcs(lattice, state); !arcs.Done(); arcs.Next()) {
      out.emplace_back(arcs.Value().ilabel, arcs.Value().olabel);
    }
  }
  return out;
}

TEST(RelabelLatticeTest, WordsTakeTheKeysOfTheTargetTableAndKeepTheirWeights) {
  const fst::SymbolTable source = recogniserWords();
  ravix::SingleThreadRuntimeSymbolTable words(&source);
  const auto added = words.addOovSymbol("zydeco", 1);
  fst::SymbolTable target("g2g");
  target.AddSymbol("<eps>", 0);
  target.AddSymbol("jazz", 1);
  // The source's highest key is 9, so zydeco got 10. Id 4 stays 4 because play is new to the
  // target and 4 is free there; 7 becomes 1 because the target already holds jazz at 1; 0 and 10
  // stay.
  CompactLattice lattice = chain({4, 7, 0, static_cast<int>(added), 7});
  const CompactLattice before = lattice;

  ravix::relabelLatticeWithSymbolTable(words, &lattice, &target);

  const auto play = static_cast<int>(target.Find("play"));
  const auto zydeco = static_cast<int>(target.Find("zydeco"));
  EXPECT_EQ(play, 4) << "a new text takes the recogniser's id where it is free";
  EXPECT_EQ(zydeco, added);
  EXPECT_EQ(labels(lattice), (std::vector<std::pair<int, int>>{{4, 4}, {1, 1}, {0, 0}, {zydeco, zydeco}, {1, 1}}));
  for (int state = 0; state < lattice.NumStates(); ++state) {
    fst::ArcIterator<CompactLattice> was(before, state);
    for (fst::ArcIterator<CompactLattice> arcs(lattice, state); !arcs.Done(); arcs.Next(), was.Next()) {
      EXPECT_EQ(arcs.Value().weight, was.Value().weight);
      EXPECT_EQ(arcs.Value().nextstate, was.Value().nextstate);
    }
  }
}

TEST(RelabelLatticeTest, AnIdWithoutTextIsRefusedRatherThanMergedWithOthers) {
  const fst::SymbolTable source = recogniserWords();
  ravix::SingleThreadRuntimeSymbolTable words(&source);
  fst::SymbolTable target("g2g");
  // Id 4 has a text and 5 has none, so the refusal must name the second arc's id.
  CompactLattice lattice = chain({4, 5});
  EXPECT_EQ(ravix::test_support::ThrownText<std::invalid_argument>(
                [&] { ravix::relabelLatticeWithSymbolTable(words, &lattice, &target); }),
            "Lattice word id 5 has no text in the word symbol table");
}

}  // namespace
