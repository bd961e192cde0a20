// The union and concatenation of sub-constructs' graphs: the default union
// interleaves the graphs' states (no cache); the exact-match union and the
// concatenation call the graphs from a small root graph through a replace
// FST whose states are computed, not tabled.
#include <boost/make_shared.hpp>
#include <memory>
#include <vector>

#include "ravix/decoder/decode_fst_construct.h"
#include "ravix/decoder/ravix_union_fst.h"
#include "ravix/decoder/stateless_replace_state_table.h"
#include "ravix/util/scoped_time_logger.h"

namespace ravix {
namespace {

using Arc = fst::StdArc;
using Label = Arc::Label;
using CombinationReplaceFst = fst::ReplaceFst<Arc, fst::StatelessReplaceStateTable>;

constexpr Label kNoLabel = -1;
constexpr Label kRootLabel = -5;
constexpr Label kFirstCallLabel = -6;

// Call labels count down: sub-graph 0 is called by -6 and sub-graph 2 by -8. They stay below
// kRootLabel and kNoLabel and so clash with neither.
Label callLabel(size_t j) { return kFirstCallLabel - static_cast<Label>(j); }

// graphs holds plain pointers to FSTs owned by sets, so sets must live as long as the pointers are
// used.
struct SubGraphs {
  std::vector<boost::shared_ptr<DynamicFstsForDecoders>> sets;
  std::vector<const fst::StdFst*> graphs;
};

SubGraphs collect(std::vector<boost::shared_ptr<DynamicFstsForDecoders>> sets) {
  SubGraphs sub;
  for (const auto& set : sets) {
    if (!set || !set->mFst) throw std::runtime_error("A sub-construct of a combination gave no graph");
    sub.graphs.push_back(set->mFst.get());
  }
  sub.sets = std::move(sets);
  return sub;
}

// The label of place i (one per sub-graph, then the overall one); none
// without labels.
Label labelAt(const std::vector<int>& labels, size_t i) {
  return i < labels.size() ? static_cast<Label>(labels[i]) : kNoLabel;
}

// Input 0 is epsilon and the cost is 0, so a root arc consumes no input and adds nothing to a
// path's cost.
void addArc(fst::StdVectorFst& root, int from, Label label, int to) { root.AddArc(from, Arc(0, label, 0.0f, to)); }

// A replace FST over the root and thread-safe copies of the sub-graphs.
std::shared_ptr<const fst::StdFst> replaceOf(const fst::StdVectorFst& root, const SubGraphs& sub, int returnState) {
  // The list below borrows these copies and the caller's root. Both may end after this function
  // returns, because ReplaceFst takes its own copies of the listed graphs when it is built.
  std::vector<std::unique_ptr<const fst::StdFst>> copies;
  std::vector<std::pair<Label, const fst::StdFst*>> list{{kRootLabel, &root}};
  for (size_t j = 0; j < sub.graphs.size(); ++j) {
    copies.emplace_back(sub.graphs[j]->Copy(true));
    list.emplace_back(callLabel(j), copies.back().get());
  }
  fst::ReplaceFstOptions<Arc, fst::StatelessReplaceStateTable> options(kRootLabel);
  options.state_table = new fst::StatelessReplaceStateTable(list, kRootLabel, returnState);
  return std::make_shared<CombinationReplaceFst>(list, options);
}

}  // namespace

// Without node indices the graphs are joined directly at equal weight. Otherwise a root graph
// brackets each call with its sub-graph's label. For two sub-graphs with labels 7 and 8 and no
// overall label, the paths are 0 -7-> 2 -call-> 3 -7-> 1 and 0 -8-> 4 -call-> 5 -8-> 1.
boost::shared_ptr<DynamicFstsForDecoders> UnionDecodeFstConstruct::createFstsForDecoders(
    const boost::shared_ptr<DecodeGraphMetricsHolder>& metricsHolder,
    const boost::shared_ptr<SupplementalFstReconciler>& reconciler) {
  const SubGraphs sub = collect(subFstSets(metricsHolder, reconciler));
  if (!mHasNodeIndices) {
    util::ScopedTimeLogger timer("Construction Union FST took %ld ms.");
    auto unionFst = std::make_shared<const fst::StdRavixUnionFst>(
        sub.graphs, std::vector<fst::TropicalWeight>(sub.graphs.size(), fst::TropicalWeight::One()));
    return boost::make_shared<CombinationFstsForDecoders>(std::move(unionFst), sub.sets);
  }
  util::ScopedTimeLogger timer("Construction of exact match Union FST took %ld ms.");
  fst::StdVectorFst root;
  root.AddState();
  root.AddState();
  root.SetStart(0);
  root.SetFinal(1, 0.0f);
  int entry = 0;
  int join = 1;
  const Label overall = labelAt(mNodeIndices, sub.graphs.size());
  // An overall label brackets the whole union instead: 0 leads to entry and join leads to final
  // state 1, both by that label. The calls then run straight from entry to join, and the
  // sub-graphs' own labels are not used.
  if (overall != kNoLabel) {
    entry = root.AddState();
    addArc(root, 0, overall, entry);
    join = root.AddState();
    addArc(root, join, overall, 1);
  }
  for (size_t j = 0; j < sub.graphs.size(); ++j) {
    const Label label = labelAt(mNodeIndices, j);
    if (overall != kNoLabel || label == kNoLabel) {
      addArc(root, entry, callLabel(j), join);
      continue;
    }
    const int u = root.AddState();
    const int v = root.AddState();
    addArc(root, entry, label, u);
    addArc(root, u, callLabel(j), v);
    addArc(root, v, label, join);
  }
  return boost::make_shared<CombinationFstsForDecoders>(replaceOf(root, sub, join), sub.sets);
}

// Builds a root graph that is one chain of calls, with current as its growing end. If part 0 is
// optional and labelled 7, with no overall label, the chain is 0 -7-> 1 -call-> 2 -7-> 3, plus an
// epsilon arc from 1 to 2.
boost::shared_ptr<DynamicFstsForDecoders> ConcatDecodeFstConstruct::createFstsForDecoders(
    const boost::shared_ptr<DecodeGraphMetricsHolder>& metricsHolder,
    const boost::shared_ptr<SupplementalFstReconciler>& reconciler) {
  const SubGraphs sub = collect(subFstSets(metricsHolder, reconciler));
  util::ScopedTimeLogger timer("Construction Concat FST took %ld ms.");
  fst::StdVectorFst root;
  int current = root.AddState();
  root.SetStart(current);
  const Label overall = mHasNodeIndices ? labelAt(mNodeIndices, sub.graphs.size()) : kNoLabel;
  const auto step = [&root, &current](Label label) {
    const int next = root.AddState();
    addArc(root, current, label, next);
    current = next;
  };
  if (overall != kNoLabel) step(overall);
  for (size_t j = 0; j < sub.graphs.size(); ++j) {
    // A part beyond the end of mOptionalParts counts as required.
    const bool optional = j < mOptionalParts.size() && mOptionalParts[j];
    const Label label = mHasNodeIndices ? labelAt(mNodeIndices, j) : kNoLabel;
    int e = root.AddState();
    if (overall != kNoLabel || label == kNoLabel) {
      addArc(root, current, callLabel(j), e);
      // The epsilon arc runs beside the call, so a path can pass this part by without entering its
      // graph.
      if (optional) addArc(root, current, 0, e);
    } else {
      addArc(root, current, label, e);
      const int l = root.AddState();
      addArc(root, e, callLabel(j), l);
      // The bypass spans just the call, so both labels of the part still appear on a path that
      // skips it.
      if (optional) addArc(root, e, 0, l);
      e = root.AddState();
      addArc(root, l, label, e);
    }
    current = e;
  }
  // The overall label closes the chain as it opened it, and this must come before the final state
  // is set on current.
  if (overall != kNoLabel) step(overall);
  root.SetFinal(current, 0.0f);
  return boost::make_shared<CombinationFstsForDecoders>(replaceOf(root, sub, current), sub.sets);
}

}  // namespace ravix
