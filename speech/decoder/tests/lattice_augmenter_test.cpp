/*
 * Runs small lattices through an augmenter that composes them with a G2G FST, and checks the
 * result against a second computation. One recipe builds the edit FSTs in two forms, with phi and
 * sigma labels for the augmenter and with plain arcs for the OpenFst command line tools, so the
 * two sides have to agree on words and total costs. Total costs don't show which path a word
 * sequence came from, so alignments and acoustic costs are checked separately by listing paths.
 * Later tests reach the augmenter through the factory and the result processor instead of
 * constructing it directly.
 */
#include "ravix/decoder/lattice_augmenter.h"

#include <fst/arcsort.h>
#include <fst/equal.h>
#include <fst/vector-fst.h>
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "g2g_test_fsts.h"
#include "port/testing/child.h"
#include "port/testing/temp_root.h"
#include "ravix/decoder/lattice_transformer_factory.h"
#include "ravix/results/lattice_transformer_processor.h"
#include "ravix/testing/recording_logger.h"
#include "ravix/util/recognition_context.h"

namespace {

using kaldi::CompactLattice;
using kaldi::CompactLatticeArc;
using kaldi::CompactLatticeWeight;
using kaldi::LatticeWeight;
using ravix::LatticeAugmenter;
using ravix::test_support::G2GArc;
using ravix::test_support::g2gFst;
using ravix::test_support::RecordingFstSource;
using ravix::test_support::ScopedLogSink;

// Both special labels lie outside kWords, so neither can be mistaken for a word of the sample
// lattice.
constexpr int kPhi = 100;
constexpr int kSigma = 101;
// The words phi and sigma are spelled out over in the explicit FSTs. A sample lattice word left
// out of this list would have no copying arc in the reference, and its paths would vanish there
// while the augmenter still kept them.
constexpr int kWords[] = {1, 2, 3, 4, 5};
// Compared for equality with logged lines, so the punctuation counts too.
constexpr char kNoSurvivor[] = "Lattice after composition has no survival states.";

// One arc of a test lattice. `word` becomes both the input and the output label, and the two costs
// stay apart because the path checks look at the acoustic one alone.
struct LatticeArc {
  int from;
  int word;
  float graph;
  float acoustic;
  std::vector<int> alignment;
  int to;
};

struct LatticeFinal {
  float graph;
  float acoustic;
  std::vector<int> alignment;
};

// Sizes the lattice by the highest state an arc names, with a minimum of one state. Arcs 0 to 1
// and 1 to 3, for example, give four states, with 2 left unconnected. A key of `finals` has to be
// below that count, since no state is added for it. States without an entry keep the Zero weight
// and are not final.
CompactLattice lattice(const std::vector<LatticeArc>& arcs, const std::map<int, LatticeFinal>& finals) {
  CompactLattice out;
  int states = 1;
  for (const auto& arc : arcs) states = std::max({states, arc.from + 1, arc.to + 1});
  for (int state = 0; state < states; ++state) out.AddState();
  out.SetStart(0);
  for (const auto& arc : arcs) {
    out.AddArc(arc.from, CompactLatticeArc(arc.word, arc.word,
                                           CompactLatticeWeight(LatticeWeight(arc.graph, arc.acoustic), arc.alignment),
                                           arc.to));
  }
  for (const auto& final : finals) {
    out.SetFinal(final.first,
                 CompactLatticeWeight(LatticeWeight(final.second.graph, final.second.acoustic), final.second.alignment));
  }
  return out;
}

// Two words per path, word 3 reached twice from state 1 with different
// alignments, and final weights with acoustic costs and alignments.
CompactLattice sampleLattice() {
  // State 2 is final and also left by word 5, so paths end there and run on from there. Two first
  // words times five continuations (3, 3 5, the other 3, 4, 4 5) make ten paths.
  return lattice({{0, 1, 1.0f, 2.0f, {1, 1}, 1},
                  {0, 2, 0.5f, 3.0f, {2, 2, 2}, 1},
                  {1, 3, 1.0f, 1.0f, {3}, 2},
                  {1, 3, 1.25f, 0.5f, {5, 5}, 3},
                  {1, 4, 2.0f, 0.5f, {4, 4}, 2},
                  {2, 5, 0.25f, 0.25f, {6}, 3}},
                 {{2, {0.25f, 0.5f, {7}}}, {3, {0.125f, 0.25f, {}}}});
}

// How an FST copies the words it doesn't edit: an arc per word, a phi arc taken only when no other
// arc of the state matches, or a sigma arc that matches beside the others. Under sigma the edited
// word is therefore also copied unchanged.
enum class Matching { kNone, kPhi, kSigma };
// Insert has epsilon on its input side and delete on its output side, so these two change the
// number of words on a path while the alignment has to stay as it was.
enum class Edit { kRewrite, kInsert, kDelete };

const char* name(Matching matching) {
  return matching == Matching::kNone ? "no phi or sigma" : matching == Matching::kPhi ? "phi" : "phi and sigma";
}
const char* name(Edit edit) { return edit == Edit::kRewrite ? "rewrite" : edit == Edit::kInsert ? "insert" : "delete"; }

// The G2G FST of an edit on one word, copying the others at no cost through
// plain, phi or sigma arcs; state 0 is final at 0.75. Written with phi and
// sigma arcs for the augmenter, or (`explicitArcs`) with a plain arc per
// word in their place and consuming arcs' costs times `scale`, as Debian's
// tools can compose it.
fst::StdVectorFst editFst(Edit edit, Matching matching, bool explicitArcs, float scale) {
  // Only the explicit form carries the scale in its costs. The other form keeps its full costs,
  // because the augmenter gets the scale as an argument and would otherwise apply it twice. At
  // scale 0.5 the rewrite costs 0.75 in the explicit form and 1.5 in the other.
  const float cost = explicitArcs ? scale : 1.0f;
  int editedWord = 2;
  std::vector<G2GArc> arcs;
  if (edit == Edit::kRewrite) arcs.push_back({0, 2, 4, 1.5f * cost, 0});
  // Word 1 leads to state 1, which isn't final and has only the epsilon arc out, so each edited 1
  // must be followed by a 5. The 2.0 isn't multiplied by `cost`: the arc consumes no word, and the
  // scale applies to consuming arcs only.
  if (edit == Edit::kInsert) {
    editedWord = 1;
    arcs.push_back({0, 1, 1, 0.0f, 1});
    arcs.push_back({1, 0, 5, 2.0f, 0});
  }
  if (edit == Edit::kDelete) {
    editedWord = 3;
    arcs.push_back({0, 3, 0, 0.5f * cost, 0});
  }
  for (int word : kWords) {
    // With sigma the edited word is copied too, so the explicit form needs a free arc beside the
    // edit: for a rewrite, word 2 then goes to 4 at 1.5 or stays 2 at 0. With phi it has only the
    // edit, because phi is a fallback.
    const bool copies = matching == Matching::kSigma || word != editedWord;
    if (copies && (explicitArcs || matching == Matching::kNone)) arcs.push_back({0, word, word, 0.0f, 0});
  }
  if (!explicitArcs && matching == Matching::kPhi) arcs.push_back({0, kPhi, kPhi, 0.0f, 0});
  if (!explicitArcs && matching == Matching::kSigma) arcs.push_back({0, kSigma, kSigma, 0.0f, 0});
  fst::StdVectorFst out;
  for (int state = 0; state < 2; ++state) out.AddState();
  out.SetStart(0);
  // The final cost stays 0.75 in both forms whatever the scale, so it also shows that final
  // weights are left unscaled.
  out.SetFinal(0, 0.75f);
  for (const auto& arc : arcs) out.AddArc(arc.from, fst::StdArc(arc.ilabel, arc.olabel, arc.cost, arc.to));
  // fstcompose needs the matched labels sorted on at least one side, and totalCosts() doesn't sort
  // the lattice's arcs.
  fst::ArcSort(&out, fst::ILabelCompare<fst::StdArc>());
  return out;
}

// Goes through a provider and a recording source, so the augmenter gets its FST by name as a
// configured one would. The name in the config has to equal the one given to add().
boost::shared_ptr<LatticeAugmenter::G2GFst> replaceOf(const fst::StdVectorFst& g2g) {
  auto source = boost::make_shared<RecordingFstSource>();
  source->add("g2g", g2g);
  auto config = boost::make_shared<ravix::FstMatcherConfig>();
  config->fstName = "g2g";
  ravix::G2GFstProvider provider(config, source);
  return provider.getReplaceFst();
}

LatticeAugmenter augmenter(const fst::StdVectorFst& g2g, Matching matching, float scale = 1.0f,
                           bool minimize = true) {
  // Phi is passed for kSigma as well, because a sigma label without a phi label is treated as an
  // ordinary word. The sigma FSTs hold no phi arc, so passing it adds no match of its own.
  const int phi = matching == Matching::kNone ? LatticeAugmenter::kNoLabel : kPhi;
  const int sigma = matching == Matching::kSigma ? kSigma : LatticeAugmenter::kNoLabel;
  return LatticeAugmenter(replaceOf(g2g), nullptr, phi, sigma, minimize, false, "", scale);
}

// The lattice as a standard acceptor of its words, each cost the sum of the
// graph and acoustic costs.
fst::StdVectorFst totalCosts(const CompactLattice& lattice) {
  // States keep their numbers, so `nextstate` can be copied as it stands. An arc with graph cost
  // 1.0 and acoustic cost 2.0 becomes one of cost 3.0, and its alignment is dropped.
  fst::StdVectorFst out;
  for (int state = 0; state < lattice.NumStates(); ++state) out.AddState();
  out.SetStart(lattice.Start());
  for (int state = 0; state < lattice.NumStates(); ++state) {
    const auto final = lattice.Final(state).Weight();
    // A non-final state has the Zero weight, whose costs are infinite. Skipping it leaves the new
    // state at its default, which is non-final too.
    if (final != LatticeWeight::Zero()) out.SetFinal(state, final.Value1() + final.Value2());
    for (fst::ArcIterator<CompactLattice> arcs(lattice, state); !arcs.Done(); arcs.Next()) {
      const auto& arc = arcs.Value();
      out.AddArc(state, fst::StdArc(arc.ilabel, arc.olabel, arc.weight.Weight().Value1() + arc.weight.Weight().Value2(),
                                    arc.nextstate));
    }
  }
  return out;
}

// A path's alignment and acoustic cost, final weight included.
struct PathOrigin {
  std::vector<int> alignment;
  float acoustic;
};

// Depth-first walk that records a path at each final state and still follows the arcs leaving it.
// `sofar` is passed by value, so branches don't see each other's additions. The lattice must be
// acyclic or the recursion doesn't end, and the number of paths can grow exponentially, so keep
// the inputs small.
void collectPaths(const CompactLattice& lattice, int state, PathOrigin sofar, std::vector<PathOrigin>* out) {
  const CompactLatticeWeight final = lattice.Final(state);
  if (final != CompactLatticeWeight::Zero()) {
    PathOrigin ended = sofar;
    ended.alignment.insert(ended.alignment.end(), final.String().begin(), final.String().end());
    ended.acoustic += final.Weight().Value2();
    out->push_back(ended);
  }
  for (fst::ArcIterator<CompactLattice> arcs(lattice, state); !arcs.Done(); arcs.Next()) {
    PathOrigin next = sofar;
    const auto& weight = arcs.Value().weight;
    next.alignment.insert(next.alignment.end(), weight.String().begin(), weight.String().end());
    next.acoustic += weight.Weight().Value2();
    collectPaths(lattice, arcs.Value().nextstate, next, out);
  }
}

std::vector<PathOrigin> pathsOf(const CompactLattice& lattice) {
  std::vector<PathOrigin> out;
  // An empty lattice has no start state, and asking for the final weight of kNoStateId would index
  // outside the states.
  if (lattice.Start() != fst::kNoStateId) collectPaths(lattice, lattice.Start(), {{}, 0.0f}, &out);
  return out;
}

// Every path of `output` carries the alignment and acoustic cost of a path
// of `input`.
void expectAlignmentsKept(const CompactLattice& input, const CompactLattice& output) {
  // The check runs one way: input paths may disappear, since the best one is kept per word
  // sequence, but an output path may not be made up. Without the test for emptiness an output with
  // no paths would pass the loop unnoticed.
  const auto origins = pathsOf(input);
  const auto paths = pathsOf(output);
  EXPECT_FALSE(paths.empty());
  for (const auto& path : paths) {
    bool found = false;
    for (const auto& origin : origins) {
      // Both conditions must hold for the same origin, or an alignment from one path joined to the
      // cost of another would pass. The tolerance covers float sums taken in a different order.
      found = found || (origin.alignment == path.alignment && std::fabs(origin.acoustic - path.acoustic) < 1e-4f);
    }
    EXPECT_TRUE(found) << "a path of " << path.alignment.size() << " frames, acoustic " << path.acoustic
                       << ", comes from no input path";
  }
}

class LatticeAugmenterTest : public ::testing::Test {
 protected:
  // Whether `ours` is equivalent to fstcompose of the lattice with
  // `reference`, projected on its words, after fstrmepsilon and
  // fstdeterminize.
  bool composesLikeTheTools(const CompactLattice& input, const fst::StdVectorFst& reference,
                            const CompactLattice& ours) const {
    EXPECT_TRUE(totalCosts(input).Write(root_.at("/lattice.fst")));
    EXPECT_TRUE(reference.Write(root_.at("/g2g.fst")));
    EXPECT_TRUE(totalCosts(ours).Write(root_.at("/ours.fst")));
    // pipefail makes a failure of any tool in the pipe fail the script, not just one in the last.
    // fstequivalent expects epsilon-free deterministic acceptors, which is why the reference is
    // reduced first. `ours` is passed as it is, so the augmenter's output must already have that
    // form.
    const auto result = port::testing::runProgram(
        "/bin/bash",
        {"-c", "set -eo pipefail; cd " + root_.path() +
                   "; fstcompose lattice.fst g2g.fst | fstproject --project_type=output | fstrmepsilon"
                   " | fstdeterminize > reference.fst; fstequivalent ours.fst reference.fst"},
        "", true);
    if (result.code != 0) ADD_FAILURE() << result.output;
    return result.code == 0;
  }

  port::testing::TempRoot root_{"augment"};
};

TEST_F(LatticeAugmenterTest, EveryEditMatcherAndScaleComposesLikeTheToolsKeepingAlignments) {
  const CompactLattice input = sampleLattice();
  // Three edits, three matchers and three scales give 27 cases. Scale 0 makes the rewrite and the
  // deletion free, yet the insertion still costs 2.0 and the final state 0.75.
  for (Edit edit : {Edit::kRewrite, Edit::kInsert, Edit::kDelete}) {
    for (Matching matching : {Matching::kNone, Matching::kPhi, Matching::kSigma}) {
      for (float scale : {0.0f, 0.5f, 1.0f}) {
        SCOPED_TRACE(std::string(name(edit)) + ", " + name(matching) + ", scale " + std::to_string(scale));
        CompactLattice output;
        augmenter(editFst(edit, matching, false, 1.0f), matching, scale).transform(input, &output, 0);
        EXPECT_TRUE(composesLikeTheTools(input, editFst(edit, matching, true, scale), output));
        expectAlignmentsKept(input, output);
      }
    }
  }
}

TEST_F(LatticeAugmenterTest, WithoutMinimizationTheWordsAndCostsAreTheSame) {
  const CompactLattice input = sampleLattice();
  CompactLattice minimal, full;
  augmenter(editFst(Edit::kRewrite, Matching::kPhi, false, 1.0f), Matching::kPhi).transform(input, &minimal, 0);
  augmenter(editFst(Edit::kRewrite, Matching::kPhi, false, 1.0f), Matching::kPhi, 1.0f, false)
      .transform(input, &full, 0);
  EXPECT_TRUE(composesLikeTheTools(input, editFst(Edit::kRewrite, Matching::kPhi, true, 1.0f), full));
  // Equal counts are allowed, since an output can already be minimal before minimization.
  EXPECT_LE(minimal.NumStates(), full.NumStates());
}

TEST_F(LatticeAugmenterTest, WithoutPhiTheSigmaLabelIsAPlainWord) {
  const CompactLattice input = sampleLattice();
  const fst::StdVectorFst g2g = editFst(Edit::kRewrite, Matching::kSigma, false, 1.0f);
  CompactLattice output;
  // Built by hand because augmenter() can't give a sigma label without a phi label. The 101 arc
  // then matches only a word numbered 101, which the lattice doesn't have, so no path survives and
  // the input is copied.
  LatticeAugmenter(replaceOf(g2g), nullptr, LatticeAugmenter::kNoLabel, kSigma, true, false, "", 1.0f)
      .transform(input, &output, 0);
  // Only word 2's rewrite matches; every path holds another word.
  EXPECT_TRUE(fst::Equal(output, input));
}

TEST_F(LatticeAugmenterTest, ACopyingSigmaLoopKeepsEveryWordSequenceWithItsBestPath) {
  // The first arc costs 1 + 1 = 2 and the second 0.5 + 2 = 2.5, so the first wins although its
  // graph cost is higher. The winner's acoustic cost is 1 + 1 + 0.25 = 2.25.
  const CompactLattice input = lattice({{0, 1, 1.0f, 1.0f, {1}, 1}, {0, 1, 0.5f, 2.0f, {2, 2}, 1},
                                        {1, 2, 0.0f, 1.0f, {3}, 2}},
                                       {{2, {0.5f, 0.25f, {4}}}});
  const fst::StdVectorFst copy = g2gFst({{0, kSigma, kSigma, 0.0f, 0}}, {{0, 0.0f}});
  CompactLattice output;
  augmenter(copy, Matching::kSigma).transform(input, &output, 0);
  const auto paths = pathsOf(output);
  ASSERT_EQ(paths.size(), 1u) << "the two paths of words 1 2 become one";
  EXPECT_EQ(paths[0].alignment, (std::vector<int>{1, 3, 4})) << "the best path's alignment, final weight's included";
  EXPECT_FLOAT_EQ(paths[0].acoustic, 2.25f);
}

TEST_F(LatticeAugmenterTest, ALatticeNothingSurvivesIsCopiedWithOneWarning) {
  const fst::StdVectorFst onlyNine = g2gFst({{0, 9, 9, 0.0f, 0}}, {{0, 0.0f}});
  // The second lattice has no states at all, so an empty input must also take the path that copies
  // and warns.
  for (const CompactLattice& input : {sampleLattice(), CompactLattice()}) {
    // A new sink in each round, opened before transform(), makes the count cover exactly one call.
    ScopedLogSink log;
    CompactLattice output;
    augmenter(onlyNine, Matching::kNone).transform(input, &output, 0);
    EXPECT_TRUE(fst::Equal(output, input));
    int warnings = 0;
    for (const auto& line : log.sink->lines()) warnings += line.second == kNoSurvivor ? 1 : 0;
    EXPECT_EQ(warnings, 1);
  }
}

TEST_F(LatticeAugmenterTest, WordsOfOneTextEndUpWithOneLabelAndTheTable) {
  fst::SymbolTable base;
  base.AddSymbol("<eps>", 0);
  base.AddSymbol("play", 1);
  base.AddSymbol("jazz", 2);
  auto words = boost::make_shared<ravix::SingleThreadRuntimeSymbolTable>(&base);
  // The out-of-vocabulary entry has the same text as label 1 but comes with a label of its own;
  // the lattice below uses both for "play".
  const auto oovPlay = static_cast<int>(words->addOovSymbol("play", 1));
  const CompactLattice input =
      lattice({{0, 1, 0.0f, 1.0f, {1}, 1}, {1, oovPlay, 0.0f, 1.0f, {2}, 2}, {2, 2, 0.0f, 1.0f, {3}, 3}},
              {{3, {0.0f, 0.0f, {}}}});
  const fst::StdVectorFst copy = g2gFst({{0, kSigma, kSigma, 0.0f, 0}}, {{0, 0.0f}});
  // kPhi is passed although `copy` has no phi arc, because without it the sigma loop would be read
  // as a plain word and nothing would match.
  LatticeAugmenter augment(replaceOf(copy), words, kPhi, kSigma, true, false, "", 1.0f);
  CompactLattice output;
  augment.transform(input, &output, 0);
  std::vector<int> labels;
  // Follows a single chain and stops at the first state that has no arc or more than one. A
  // branching output would therefore give a shorter list and fail the comparison.
  for (int state = output.Start(); output.NumArcs(state) == 1;) {
    fst::ArcIterator<CompactLattice> arc(output, state);
    labels.push_back(arc.Value().olabel);
    state = arc.Value().nextstate;
  }
  EXPECT_EQ(labels, (std::vector<int>{1, 1, 2}));
  ASSERT_TRUE(output.OutputSymbols());
  EXPECT_EQ(output.OutputSymbols()->Find(1), "play");
  EXPECT_EQ(output.InputSymbols()->Find(2), "jazz");
}

TEST_F(LatticeAugmenterTest, DebugModeWritesEveryStageIntoTheDumpDirectory) {
  const std::string directory = root_.makeDir("/dumps");
  LatticeAugmenter augment(replaceOf(editFst(Edit::kDelete, Matching::kPhi, false, 1.0f)), nullptr, kPhi,
                           LatticeAugmenter::kNoLabel, true, true, directory, 1.0f);
  CompactLattice output;
  augment.transform(sampleLattice(), &output, 0);
  for (const char* file : {"fst_converted_from_lattice.fst", "g2g_fst.fst", "composed_lattice_and_g2g.fst",
                           "composed_fst_to_lattice.lattice"}) {
    EXPECT_TRUE(boost::filesystem::exists(directory + "/" + file)) << file;
  }
  // Read() returns a pointer the caller owns, null on failure, hence the unique_ptr and the
  // assertion before use.
  std::unique_ptr<fst::StdVectorFst> g2g(fst::StdVectorFst::Read(directory + "/g2g_fst.fst"));
  ASSERT_TRUE(g2g);
  // editFst() always adds two states, but a deletion uses only state 0. The dump thus holds just
  // what can be reached from the start.
  EXPECT_EQ(g2g->NumStates(), 1);
}

TEST(LatticeAugmenterFactoryTest, AnAugmenterIsMadeOverOneProviderPerConfiguration) {
  auto source = boost::make_shared<RecordingFstSource>();
  source->add("g2g", editFst(Edit::kRewrite, Matching::kNone, false, 1.0f));
  auto matcher = boost::make_shared<ravix::FstMatcherConfig>();
  matcher->fstName = "g2g";
  auto config = boost::make_shared<ravix::AugmenterLatticeTransformerProcessorsConfig>();
  config->matcher = matcher;
  ravix::LatticeTransformerFactory factory(source, nullptr, nullptr, nullptr, nullptr);
  factory.prepare(config);
  const auto first = factory.create(config);
  // A second create() from the same config must give a new transformer, while the G2G FST behind
  // both is looked up once, as `asked` shows.
  const auto second = factory.create(config);
  ASSERT_TRUE(boost::dynamic_pointer_cast<LatticeAugmenter>(first));
  EXPECT_NE(first, second) << "each list gets transformers of its own";
  EXPECT_EQ(source->asked, (std::vector<std::string>{"g2g"})) << "the root FST is found once";
  CompactLattice output;
  first->transform(sampleLattice(), &output, 0);
  EXPECT_GT(output.NumStates(), 0);
}

TEST(LatticeAugmenterFactoryTest, AnEmptyG2GLeavesTheAugmenterOutWithAWarning) {
  auto matcher = boost::make_shared<ravix::FstMatcherConfig>();
  matcher->fstName = "absent";
  auto config = boost::make_shared<ravix::AugmenterLatticeTransformerProcessorsConfig>();
  config->matcher = matcher;
  // The source has nothing registered, so the name resolves to no usable FST. create() then
  // returns a null pointer instead of throwing, and a caller has to check for it.
  ravix::LatticeTransformerFactory factory(boost::make_shared<RecordingFstSource>(), nullptr, nullptr, nullptr,
                                           nullptr);
  ScopedLogSink log;
  EXPECT_FALSE(factory.create(config));
  EXPECT_TRUE(log.sink->has("g2g fst is empty, will not perform lattice augmentation."));
}

TEST(LatticeAugmenterProcessorTest, AnAugmenterRunsInItsClassAndDumpsIntoTheProcessorsDirectory) {
  port::testing::TempRoot root("augproc");
  auto source = boost::make_shared<RecordingFstSource>();
  source->add("g2g", editFst(Edit::kRewrite, Matching::kPhi, false, 1.0f));
  auto matcher = boost::make_shared<ravix::FstMatcherConfig>();
  matcher->fstName = "g2g";
  matcher->phiLabel = kPhi;
  auto augment = boost::make_shared<ravix::AugmenterLatticeTransformerProcessorsConfig>();
  augment->matcher = matcher;
  augment->debugMode = true;
  auto config = boost::make_shared<ravix::LatticeTransformerConfig>();
  config->processorsByClass["default"] = {augment};
  ravix::LatticeTransformerProcessor stage(config, ravix::makeDefaultRecognitionContext(), nullptr, root.path(), source,
                                           nullptr, nullptr);
  auto payload = boost::make_shared<ravix::LargeVocabResultPayload>();
  payload->resultType = ravix::ASR_FINISHED;
  payload->resultFlag = true;
  const CompactLattice input = sampleLattice();
  // The payload gets a lattice object of its own, so `input` is still unchanged when the expected
  // result is computed from it below.
  payload->lattice = boost::make_shared<CompactLattice>(input);
  stage.receive(payload);
  EXPECT_TRUE(boost::filesystem::exists(root.path() + "/g2g_fst.fst"));
  CompactLattice expected;
  augmenter(editFst(Edit::kRewrite, Matching::kPhi, false, 1.0f), Matching::kPhi).transform(input, &expected, 0);
  // fst::Equal compares state by state and arc by arc, which is stricter than equivalence: the
  // processor's run has to match a directly built, minimizing augmenter even in state numbering.
  EXPECT_TRUE(fst::Equal(*payload->lattice, expected));
}

}  // namespace
