#include <gtest/gtest.h>

#include <fst/vector-fst.h>

#include <memory>
#include <set>
#include <vector>

#include "srgs/fst_transforms.h"

namespace {

// A chain accepting `labels` (input = output) with cost 1 per arc.
std::shared_ptr<fst::StdVectorFst> chain(const std::vector<std::pair<int, int>>& labels) {
  auto fst = std::make_shared<fst::StdVectorFst>();
  int state = fst->AddState();
  fst->SetStart(state);
  for (const auto& label : labels) {
    const int next = fst->AddState();
    fst->AddArc(state, fst::StdArc(label.first, label.second, 1.0f, next));
    state = next;
  }
  fst->SetFinal(state, 0);
  return fst;
}

using Path = std::vector<std::pair<int, int>>;

// Every path of an acyclic FST as its non-epsilon label pairs.
void collect(const fst::StdFst& fst, int state, Path& path, std::set<Path>& out) {
  if (fst.Final(state) != fst::TropicalWeight::Zero()) out.insert(path);
  for (fst::ArcIterator<fst::StdFst> a(fst, state); !a.Done(); a.Next()) {
    const auto& arc = a.Value();
    const bool epsilon = arc.ilabel == 0 && arc.olabel == 0;
    if (!epsilon) path.emplace_back(arc.ilabel, arc.olabel);
    collect(fst, arc.nextstate, path, out);
    if (!epsilon) path.pop_back();
  }
}

std::set<Path> paths(const fst::StdFst& fst) {
  std::set<Path> out;
  Path path;
  if (fst.Start() != fst::kNoStateId) collect(fst, fst.Start(), path, out);
  return out;
}

TEST(FstTransformsTest, PlaceholdersAreReplacedByTheirPronunciations) {
  // "call <-5>" where -5 stands for the pronunciation "k ae t" (labels 7 8 9).
  const auto grammar = chain({{1, 1}, {-5, -5}});
  const auto pron = chain({{7, 0}, {8, 0}, {9, 0}});
  srgs::PronReplacements replacements;
  replacements.fsts = {{-5, pron.get()}};
  replacements.toEpsilon = {{-5, 0}};
  const auto replaced = srgs::replacePronsInFst(grammar, replacements);
  ASSERT_NE(replaced, grammar);
  // The placeholder's own arc becomes an epsilon and goes.
  EXPECT_EQ(paths(*replaced), (std::set<Path>{{{1, 1}, {7, 0}, {8, 0}, {9, 0}}})) << "spliced in";
  EXPECT_TRUE(replaced->Properties(fst::kNoEpsilons | fst::kILabelSorted, true));
  EXPECT_EQ(replacements.fsts.size(), 1u) << "the caller's list is a copy";

  // A pronunciation that refers back to the grammar makes a cycle: the
  // grammar stays as it was.
  const auto loop = chain({{7, 7}, {-3, -3}});
  srgs::PronReplacements cyclic;
  cyclic.fsts = {{-5, loop.get()}};
  cyclic.toEpsilon = {{-5, 0}};
  EXPECT_EQ(srgs::replacePronsInFst(grammar, cyclic), grammar);
}

}  // namespace
