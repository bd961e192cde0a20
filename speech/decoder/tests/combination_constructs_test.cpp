// The union FST, the stateless replace state table and the union and
// concatenation constructs; the constructs' graphs beside fstunion and
// fstconcat of the same graphs under fstequivalent --random.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <deque>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "port/testing/child.h"
#include "port/testing/temp_root.h"
#include "ravix/decoder/decode_fst_construct.h"
#include "ravix/decoder/ravix_union_fst.h"
#include "ravix/decoder/stateless_replace_state_table.h"
#include "ravix/testing/recording_logger.h"
#include "ravix/testing/thrown_text.h"

namespace ravix {
namespace {

using fst::StdArc;
using test_support::ThrownText;

// A chain of `length` states with a self-loop on the second, words from
// `first` on.
std::shared_ptr<fst::StdVectorFst> chain(int length, int first, float weight) {
  // chain(3, 1, 0.5) has states 0 to 3 and reads words 1, 2 and 3 at 0.5 each, with a final cost
  // of 0.5. Its loop on state 1 reads 10 and costs 1.
  auto graph = std::make_shared<fst::StdVectorFst>();
  for (int s = 0; s <= length; ++s) graph->AddState();
  graph->SetStart(0);
  for (int s = 0; s < length; ++s) graph->AddArc(s, StdArc(first + s, first + s, weight, s + 1));
  // The loop reads a word but writes epsilon, so input and output differ and a comparison sees
  // both sides. A chain of one word gets no loop.
  if (length > 1) graph->AddArc(1, StdArc(first + 9, 0, weight * 2, 1));
  graph->SetFinal(length, weight);
  return graph;
}

// What a search can reach of an FST, walking arcs from the start (the union
// refuses state iteration).
fst::StdVectorFst reachable(const fst::StdFst& graph) {
  // A breadth-first walk that copies the graph with new, dense state numbers. The map takes an
  // original state to its copy, and the queue holds the states whose arcs are still to be copied.
  fst::StdVectorFst out;
  std::map<StdArc::StateId, StdArc::StateId> made;
  std::deque<StdArc::StateId> queue;
  // A state is numbered and queued the first time it is seen and looked up after that. Each state
  // is thus expanded once, which is what ends the walk on graphs with loops.
  const auto stateOf = [&](StdArc::StateId s) {
    const auto found = made.find(s);
    if (found != made.end()) return found->second;
    const auto state = out.AddState();
    made.emplace(s, state);
    queue.push_back(s);
    return state;
  };
  // A graph without a start state gives an empty copy, as there is nothing to walk from.
  if (graph.Start() == fst::kNoStateId) return out;
  out.SetStart(stateOf(graph.Start()));
  while (!queue.empty()) {
    const auto s = queue.front();
    queue.pop_front();
    const auto from = made.at(s);
    out.SetFinal(from, graph.Final(s));
    for (fst::ArcIterator<fst::StdFst> arcs(graph, s); !arcs.Done(); arcs.Next()) {
      // The arc is copied because its target must be changed to the new numbering, while labels
      // and weight stay as they are.
      StdArc arc = arcs.Value();
      arc.nextstate = stateOf(arc.nextstate);
      out.AddArc(from, arc);
    }
  }
  return out;
}

TEST(RavixUnionFst, StatesInterleaveTheComponentsArithmetically) {
  const auto a = chain(5, 1, 0.5f), b = chain(6, 20, 0.25f), c = chain(2, 40, 1.0f);
  // State 0 is the union's own start. State s of component c becomes 1 + 3 * s + c, so state 4 of
  // component 1 is 1 + 12 + 1 = 14, and 14 inverts to the same pair. No table of states is needed,
  // but the number of components must stay fixed.
  fst::StdRavixUnionFst unionFst({a.get(), b.get(), c.get()}, std::vector<fst::TropicalWeight>(3, 0.0f));
  auto& impl = *unionFst.GetMutableImpl();
  EXPECT_EQ(unionFst.Start(), 0);
  EXPECT_EQ(unionFst.Final(0), fst::TropicalWeight::Zero());
  // The start has one epsilon arc into each of the three components.
  EXPECT_EQ(unionFst.NumArcs(0), 3u);
  EXPECT_EQ(unionFst.NumInputEpsilons(0), 3u);
  EXPECT_EQ(unionFst.Type(), "ravix-union");
  EXPECT_EQ(impl.kind(0), 1) << "a vector FST";
  EXPECT_EQ(impl.toUnion(1, 4), 14);
  EXPECT_EQ(impl.toComponent(14), std::make_pair(1, 4));
  // Only states that have been handed out may be asked for. Component 0 has six states, but so far
  // just its state 0 has been seen. The message shows 3000 for state 3001 because the start state
  // is already subtracted.
  EXPECT_EQ(ThrownText<std::invalid_argument>([&] { unionFst.NumArcs(1 + 3 * 1000); }),
            "Union state 3000 inverts to component 0 state 1000, which exceeds the max state 0 seen for this "
            "component.");
  EXPECT_EQ(ThrownText<std::logic_error>([&] { fst::StateIterator<fst::StdFst> states(unionFst); }),
            "Creation of state iterator forbidden (instantiated with template parameter FORBID_STATE_ITERATION == "
            "true)");
  // Passing false returns the property bits already known, without walking the graph to work them
  // out.
  const uint64_t props = unionFst.Properties(fst::kFstProperties, false);
  EXPECT_TRUE(props & fst::kEpsilons);
  EXPECT_TRUE(props & fst::kNonIDeterministic);
  EXPECT_TRUE(props & fst::kWeighted);
  EXPECT_TRUE(props & fst::kInitialAcyclic);

  // Two iterators at once get two buffers; closed, the first is reused.
  {
    // States 1 and 2 are the start states of the first two components. Both iterators must stay
    // valid together, so the second one may not overwrite the arcs of the first.
    fst::ArcIterator<fst::StdFst> first(unionFst, 1);
    fst::ArcIterator<fst::StdFst> second(unionFst, 2);
    EXPECT_EQ(first.Value().ilabel, 1);
    EXPECT_EQ(second.Value().ilabel, 20);
    EXPECT_EQ(second.Value().nextstate, 1 * 3 + 1 + 1) << "b's state 1";
    EXPECT_EQ(impl.numBuffers(), 2u);
  }
  { fst::ArcIterator<fst::StdFst> again(unionFst, 3); }
  EXPECT_EQ(impl.numBuffers(), 2u);

  // A union of no components has no start state and accepts nothing.
  fst::StdRavixUnionFst none({}, {});
  EXPECT_EQ(none.Start(), fst::kNoStateId);
  EXPECT_TRUE(none.Properties(fst::kString, false) & fst::kString);
}

TEST(StatelessReplaceStateTable, StateIdsEncodeGraphAndState) {
  // The three graphs are empty, because the ids depend on how many graphs there are and not on
  // what they contain.
  fst::StdVectorFst root, g1, g2;
  const std::vector<std::pair<int, const fst::StdFst*>> graphs{{-5, &root}, {-6, &g1}, {-7, &g2}};
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { fst::StatelessReplaceStateTable table(graphs, -9, 1); }),
            "Provided fst_tuples has no root label [-9].");
  fst::StatelessReplaceStateTable table(graphs, -5, 1);
  EXPECT_EQ(table.FindState({0, 1, 0}), 0);
  // A tuple is prefix, graph and state, with graphs counted from 1. The id is (2 - 1) + 3 * 5 =
  // 16. The prefix is not part of the number, so the table has to remember it to return 3 below.
  EXPECT_EQ(table.FindState({3, 2, 5}), 16);
  const auto& tuple = table.Tuple(16);
  EXPECT_EQ(tuple.fst_id, 2);
  EXPECT_EQ(tuple.fst_state, 5);
  EXPECT_EQ(tuple.prefix_id, 3);
  test_support::ScopedLogSink log;
  // Id 23 would be state 7 of the third graph, which FindState was not asked for. The table logs
  // an error and answers with a fallback tuple instead of throwing.
  const auto unseen = table.Tuple(2 + 3 * 7);
  EXPECT_EQ(unseen.fst_id, 1) << "the root";
  EXPECT_EQ(unseen.fst_state, 1) << "its return state";
  ASSERT_EQ(log.sink->lines().size(), 1u);
  EXPECT_EQ(log.sink->lines().front().first, util::LOG_ERROR);
  EXPECT_EQ(log.sink->texts().front(),
            "Querying an unseen state id [23], probably due to a state iteration operation. This is terribly "
            "inefficient and error prone!");
}

// A construct that hands out one graph.
class GraphConstruct : public DecodeFstConstruct {
 public:
  // The set is built once here, and each call to createFstsForDecoders returns the same one. The
  // metrics and reconciler arguments are ignored, which is why combine() can pass null for both.
  explicit GraphConstruct(std::shared_ptr<const fst::StdFst> graph) {
    mFstsForDecoders = boost::make_shared<StandardFstsForDecoders>(std::move(graph), "part");
  }
  boost::shared_ptr<DynamicFstsForDecoders> createFstsForDecoders(
      const boost::shared_ptr<DecodeGraphMetricsHolder>&,
      const boost::shared_ptr<SupplementalFstReconciler>&) override {
    return mFstsForDecoders;
  }
};

class CombinationConstructTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return root_.path() + "/" + name; }
  // A wrong exit code is recorded along with the program's output, and the test goes on. The
  // expected code can be set so that a test may demand a failed comparison.
  std::string run(const std::string& program, const std::vector<std::string>& args, int expected = 0) {
    const auto result = port::testing::runProgram(program, args, "", true);
    EXPECT_EQ(result.code, expected) << program << ": " << result.output;
    return result.output;
  }
  std::string save(const std::string& name, const fst::StdFst& graph) {
    // The walked copy is written and not the graph itself, since the union forbids state
    // iteration. It is also a plain vector FST, a type the command line tools can read.
    reachable(graph).Write(path(name + ".fst"));
    return path(name + ".fst");
  }
  // A one-arc acceptor of `label`.
  std::string labelFst(const std::string& name, int label) {
    fst::StdVectorFst graph;
    graph.AddState();
    graph.AddState();
    graph.SetStart(0);
    // The label is on the output side and the input is epsilon, so wrapping a graph in it adds
    // output without reading more input.
    graph.AddArc(0, StdArc(0, label, 0.0f, 1));
    graph.SetFinal(1, 0.0f);
    return save(name, graph);
  }
  std::string tool(const std::string& program, const std::vector<std::string>& inputs, const std::string& out) {
    // The tools take the output file as their last argument. The path is returned so that calls
    // can be nested, and each step needs a name of its own or it overwrites an earlier file.
    std::vector<std::string> args = inputs;
    args.push_back(path(out + ".fst"));
    run(program, args);
    return path(out + ".fst");
  }
  void expectEquivalent(const std::string& ours, const std::string& reference) {
    // The random mode compares sampled paths. The exact mode wants deterministic, epsilon-free
    // acceptors, which these graphs are not.
    run("/usr/bin/fstequivalent", {"--random", "--npath=200", ours, reference});
  }
  template <class Construct>
  std::shared_ptr<const fst::StdFst> combine(Construct& construct,
                                             const std::vector<std::shared_ptr<fst::StdVectorFst>>& parts,
                                             std::vector<int> labels) {
    for (const auto& part : parts) construct.mSubConstructs.push_back(boost::make_shared<GraphConstruct>(part));
    // The list has one label for each part and a last one for the whole, with -1 meaning none.
    // Three parts therefore take four labels.
    construct.mNodeIndices = std::move(labels);
    // The flag is true as soon as one label is set: {-1, 61, -1, -1} gives true, and four times -1
    // gives false.
    construct.mHasNodeIndices = std::any_of(construct.mNodeIndices.begin(), construct.mNodeIndices.end(),
                                            [](int label) { return label != -1; });
    const auto sets = construct.createFstsForDecoders(nullptr, nullptr);
    auto* combination = dynamic_cast<CombinationFstsForDecoders*>(sets.get());
    EXPECT_NE(combination, nullptr);
    EXPECT_EQ(combination->mElements.size(), parts.size());
    return sets->mFst;
  }

  port::testing::TempRoot root_;
  // The word ranges do not overlap: 1 to 3 with loop 10, 20 to 23 with loop 29, and 40 to 41 with
  // loop 49. A missing, extra or swapped part therefore shows up in the comparison.
  std::vector<std::shared_ptr<fst::StdVectorFst>> parts_ = {chain(3, 1, 0.5f), chain(4, 20, 0.25f), chain(2, 40, 1.0f)};
};

TEST_F(CombinationConstructTest, TheDefaultUnionIsTheUnionOfTheGraphs) {
  UnionDecodeFstConstruct construct;
  test_support::ScopedLogSink log;
  const auto graph = combine(construct, parts_, {-1, -1, -1, -1});
  EXPECT_EQ(graph->Type(), "ravix-union");
  EXPECT_TRUE(log.sink->has("Construction Union FST took "));
  const std::string a = save("a", *parts_[0]), b = save("b", *parts_[1]), c = save("c", *parts_[2]);
  // The tool joins two graphs at a time, so a union of three takes two steps.
  const std::string ab = tool("/usr/bin/fstunion", {a, b}, "ab");
  expectEquivalent(save("ours", *graph), tool("/usr/bin/fstunion", {ab, c}, "abc"));
  // The union without the third part must be found different, which is exit code 2. This shows
  // that the sampling does notice a missing part.
  run("/usr/bin/fstequivalent", {"--random", "--npath=200", save("ours", *graph), ab}, 2);
}

// With an overall label every path is wrapped in it; without, each labelled
// part is wrapped in its own.
TEST_F(CombinationConstructTest, TheExactMatchUnionWrapsPathsInTheirLabels) {
  const std::string a = save("a", *parts_[0]), b = save("b", *parts_[1]), c = save("c", *parts_[2]);
  // Builds label, part, label. The intermediate files take their names from the result's name, so
  // wrapping several parts in one test does not mix them up.
  const auto wrapped = [&](const std::string& part, int label, const std::string& name) {
    const std::string l = labelFst(name + "l", label);
    return tool("/usr/bin/fstconcat", {tool("/usr/bin/fstconcat", {l, part}, name + "lp"), l}, name);
  };
  {
    UnionDecodeFstConstruct construct;
    test_support::ScopedLogSink log;
    // Only the overall label is set, so 77 appears once before and once after whichever part is
    // taken.
    const auto graph = combine(construct, parts_, {-1, -1, -1, 77});
    EXPECT_TRUE(log.sink->has("Construction of exact match Union FST took "));
    const std::string all = tool("/usr/bin/fstunion", {tool("/usr/bin/fstunion", {a, b}, "ab"), c}, "abc");
    expectEquivalent(save("ours", *graph), wrapped(all, 77, "overall"));
  }
  UnionDecodeFstConstruct construct;
  // The first part is wrapped in 70 and the third in 72, while the second stays bare.
  const auto graph = combine(construct, parts_, {70, -1, 72, -1});
  const std::string reference =
      tool("/usr/bin/fstunion", {tool("/usr/bin/fstunion", {wrapped(a, 70, "wa"), b}, "wab"), wrapped(c, 72, "wc")},
           "expected");
  expectEquivalent(save("ours", *graph), reference);
}

TEST_F(CombinationConstructTest, ConcatenationsWithOptionalPartsAndLabels) {
  const std::string a = save("a", *parts_[0]), b = save("b", *parts_[1]), c = save("c", *parts_[2]);
  const std::string abc = tool("/usr/bin/fstconcat", {tool("/usr/bin/fstconcat", {a, b}, "ab"), c}, "abc");
  {
    ConcatDecodeFstConstruct construct;
    test_support::ScopedLogSink log;
    expectEquivalent(save("ours", *combine(construct, parts_, {-1, -1, -1, -1})), abc);
    EXPECT_TRUE(log.sink->has("Construction Concat FST took "));
  }
  {
    ConcatDecodeFstConstruct construct;
    // Only the middle part is optional, so the result is a, b, c or a, c. The reference gives the
    // short form no extra weight, so leaving the part out must be free.
    construct.mOptionalParts.resize(3);
    construct.mOptionalParts[1] = true;
    const std::string ac = tool("/usr/bin/fstconcat", {a, c}, "ac");
    expectEquivalent(save("ours", *combine(construct, parts_, {-1, -1, -1, -1})),
                     tool("/usr/bin/fstunion", {abc, ac}, "abc_or_ac"));
  }
  {
    ConcatDecodeFstConstruct construct;
    const std::string l = labelFst("l", 88);
    const std::string expected = tool("/usr/bin/fstconcat", {tool("/usr/bin/fstconcat", {l, abc}, "labc"), l}, "e1");
    // With an overall label of 88 the part labels 5 and 6 do not appear in the expected graph. The
    // overall label takes their place and does not add to them.
    expectEquivalent(save("ours", *combine(construct, parts_, {5, -1, 6, 88})), expected);
  }
  ConcatDecodeFstConstruct construct;
  const std::string t = labelFst("t", 61);
  const std::string tbt = tool("/usr/bin/fstconcat", {tool("/usr/bin/fstconcat", {t, b}, "tb"), t}, "tbt");
  const std::string expected = tool("/usr/bin/fstconcat", {tool("/usr/bin/fstconcat", {a, tbt}, "atbt"), c}, "e2");
  // Label 61 belongs to the second part alone, so it stands directly before and after b, inside
  // the sequence and not around it.
  expectEquivalent(save("ours", *combine(construct, parts_, {-1, 61, -1, -1})), expected);
}

}  // namespace
}  // namespace ravix
