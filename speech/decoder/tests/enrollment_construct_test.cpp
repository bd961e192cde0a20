// The enrollment construct: its look-ahead composition of the graph with
// the transcript beside fstcompose of the same FSTs, and its refusals.
#include <fst/matcher-fst.h>
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "port/testing/child.h"
#include "port/testing/temp_root.h"
#include "ravix/decoder/decode_fst_construct.h"
#include "ravix/testing/thrown_text.h"

namespace ravix {
namespace {

using fst::StdArc;
using test_support::ThrownText;

// Hands out one graph for whatever file is asked.
class GraphSource : public FstElementsSource {
 public:
  explicit GraphSource(std::shared_ptr<const fst::StdFst> graph) : graph_(std::move(graph)) {}
  // Ignores its arguments, so the file name in the configuration need not exist.
  Elements load(const std::string&, const std::string&, const std::string&, const fst::FstReadOptions::FileReadMode&,
                bool, bool) override {
    return loaded();
  }
  Elements loadByHeader(const std::string&, const std::string& type, const std::string&,
                        const fst::FstReadOptions::FileReadMode&, bool, bool) override {
    // Pins the type the construct has to ask for when it loads by header.
    EXPECT_EQ(type, "no_precompute");
    return loaded();
  }
  InterpolatedElements loadInterpolated(const std::string&, const std::string&, bool, bool) override { return {}; }
  boost::shared_ptr<DynamicFstMap> loadDynamicFstMap(const std::string&) override { return nullptr; }

 private:
  Elements loaded() const {
    Elements elements;
    elements.fst = graph_;
    return elements;
  }
  std::shared_ptr<const fst::StdFst> graph_;
};

// Phones to words: "lights" (1) from phones 1 2, "on" (2) from 3, "off" (3)
// from 3 4, with optional silence (5) between words.
fst::StdVectorFst lexicon() {
  // State 0 lies between words; each word leaves it and comes back. The word label is on the first
  // arc, so lights costs 0.5 + 0.25 = 0.75, and off costs 0.75 + 0.5 = 1.25.
  fst::StdVectorFst graph;
  for (int s = 0; s < 5; ++s) graph.AddState();
  graph.SetStart(0);
  graph.AddArc(0, StdArc(1, 1, 0.5f, 1));
  graph.AddArc(1, StdArc(2, 0, 0.25f, 0));
  graph.AddArc(0, StdArc(3, 2, 1.0f, 0));
  graph.AddArc(0, StdArc(3, 3, 0.75f, 2));
  graph.AddArc(2, StdArc(4, 0, 0.5f, 0));
  graph.AddArc(0, StdArc(5, 0, 2.0f, 0));
  graph.SetFinal(0, 0.0f);
  // Sorted by output label, the side on which the words are matched with the transcript.
  fst::ArcSort(&graph, fst::StdOLabelCompare());
  return graph;
}

// "lights on" or "lights off".
fst::StdVectorFst transcript() {
  // The extra 0.5 on off adds to its cost in the graph: without silence "lights on" totals 1.75
  // and "lights off" 2.5.
  fst::StdVectorFst words;
  for (int s = 0; s < 3; ++s) words.AddState();
  words.SetStart(0);
  words.AddArc(0, StdArc(1, 1, 0.0f, 1));
  words.AddArc(1, StdArc(2, 2, 0.0f, 2));
  words.AddArc(1, StdArc(3, 3, 0.5f, 2));
  words.SetFinal(2, 0.0f);
  return words;
}

TEST(EnrollmentConstructTest, TheGraphRestrictedToTheTranscriptIsTheirComposition) {
  port::testing::TempRoot root;
  const fst::StdVectorFst plain = lexicon();
  // The look-ahead form numbers its output labels anew, so a transcript must be relabelled before
  // it can match. The plain graph is kept for the reference composition.
  auto lookahead = std::make_shared<fst::StdOLabelLookAheadFst>(plain);
  EnrollmentFstConfig config;
  config.modelFilepath = "enrollment.fst";
  EnrollmentDecodeFstConstruct construct(config, boost::make_shared<GraphSource>(lookahead));
  // The transcript has to be set before any FST is requested.
  EXPECT_EQ(ThrownText<std::logic_error>([&] { construct.createFstsForDecoders(nullptr, nullptr); }),
            "The enrollment transcript FST has not been set");

  // The transcript in the look-ahead graph's relabelled words.
  const auto relabelled = [&lookahead] {
    auto words = std::make_shared<fst::StdVectorFst>(transcript());
    // The true selects the input side. The output words keep their old numbers, which lets the
    // result be compared with a composition of the plain FSTs. Sorting comes after, since
    // relabelling changes the order.
    fst::LabelLookAheadRelabeler<StdArc>::Relabel(words.get(), *lookahead, true);
    fst::ArcSort(words.get(), fst::StdILabelCompare());
    return words;
  };
  const auto words = relabelled();
  // Sorted, but not known to be.
  const auto unsorted = relabelled();
  // Clears only the stored property; the arcs stay in order. The refusal shows that the recorded
  // property decides, and that it is looked at on request, not in setTranscriptFst.
  unsorted->SetProperties(0, fst::kILabelSorted);
  construct.setTranscriptFst(unsorted);
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { construct.createFstsForDecoders(nullptr, nullptr); }),
            "The transcript fst needs to be ilabel sorted.");

  construct.setTranscriptFst(words);
  const auto first = construct.createFstsForDecoders(nullptr, nullptr);
  const auto second = construct.createFstsForDecoders(nullptr, nullptr);
  EXPECT_NE(first->mFst, second->mFst) << "a composition per request";
  fst::StateDescription name;
  first->mRootNameProvider->describeRoot(name);
  EXPECT_EQ(name.Name().value_or(""), "<enrollment transcript FST>");
  ASSERT_FALSE(first->mFst->Properties(fst::kError, true) & fst::kError);

  // Beside fstcompose of the plain graph and transcript.
  const fst::StdVectorFst composed(*first->mFst);
  composed.Write(root.path() + "/ours.fst");
  plain.Write(root.path() + "/lexicon.fst");
  transcript().Write(root.path() + "/transcript.fst");
  // The order matters: the first run writes reference.fst, which the second reads. Three arguments
  // select fstcompose, four fstequivalent, which here compares 200 random paths.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {root.path() + "/lexicon.fst", root.path() + "/transcript.fst", root.path() + "/reference.fst"},
           {"--random", "--npath=200", root.path() + "/ours.fst", root.path() + "/reference.fst"}}) {
    const auto result =
        port::testing::runProgram(args.size() == 3 ? "/usr/bin/fstcompose" : "/usr/bin/fstequivalent", args, "", true);
    EXPECT_EQ(result.code, 0) << result.output;
  }
  // Two empty FSTs would also count as equivalent, so the result must have some size.
  EXPECT_GT(composed.NumStates(), 3);
}

}  // namespace
}  // namespace ravix
