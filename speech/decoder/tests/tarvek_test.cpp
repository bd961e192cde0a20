// The tarvek search and decoder: on random graphs with wide beams the best
// path equals the landed faster decoder's and the shortest path of the
// frames' scores composed with the graph (with a language model, with the
// graph composed with the model); lattices hold that path and only arcs
// within the lattice beam; then the Parts' edge cases.
#include "ravix/decoder/tarvek.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>

#include "fst_acceptor_lm.h"
#include "kaldi/decoder/faster-decoder.h"
#include "port/testing/child.h"
#include "port/testing/temp_root.h"
#include "ravix/decoder/search_space_impl.h"
#include "ravix/scorer/persistent_scores.h"
#include "ravix/testing/recording_logger.h"
#include "ravix/testing/thrown_text.h"
#include "ravix/util/engine_utils.h"
#include "ravix/util/recognition_context.h"

namespace ravix {
namespace {

using test_support::ThrownText;
using NullSearch = Tarvek::SearchSpace<boost::shared_ptr<NullRescorer>>;
using LmSearch = Tarvek::SearchSpace<boost::shared_ptr<LanguageModel>>;

// Twelve transition ids and six pdfs follow from this number. The random graphs draw ids up to 2 *
// kPhones and each score row has kPhones values, so model, graph and scores change together.
constexpr int kPhones = 6;
constexpr int kWords = 5;
// The paths here cost far less than 500 in total, so with this beam the comparison is between
// whole searches and not between two ways of pruning.
constexpr float kWide = 500.0f;

// Phone p has transition ids 2p - 1 and 2p, both of pdf p - 1.
boost::shared_ptr<const kaldi::TransitionModel> makeTransitionModel() {
  using State = kaldi::HmmTopology::HmmState;
  // One emitting state with two transitions, a loop to itself and a step to the non-emitting end
  // state, is what gives each phone exactly two transition ids.
  kaldi::HmmTopology::TopologyEntry entry = {State{0, {{0, 0.5f}, {1, 0.5f}}}, State{-1, {}}};
  std::vector<int32_t> phones;
  std::vector<kaldi::TransitionModel::Tuple> tuples;
  for (int p = 1; p <= kPhones; ++p) {
    phones.push_back(p);
    // The tuple is phone, HMM state and pdf. Ids are handed out in tuple order, so phone 2 gets
    // ids 3 and 4, both scored by pdf 1. The tests below rely on this numbering.
    tuples.push_back({p, 0, p - 1});
  }
  kaldi::HmmTopology topology({entry}, phones, std::vector<int32_t>(kPhones, 0));
  return boost::make_shared<const kaldi::TransitionModel>(topology, tuples);
}

// Scores by frame and pdf; `base` is the index the search gives the first
// frame (the tarvek search counts from 1, the faster decoder from 0).
class MatrixDecodable : public kaldi::DecodableInterface {
 public:
  // Rows and model are kept by reference, so both must outlive the decodable.
  MatrixDecodable(const std::vector<std::vector<float>>& rows, const kaldi::TransitionModel& model, int32_t base)
      : rows_(rows), model_(model), base_(base) {}
  float LogLikelihood(int32_t frame, int32_t tid) override {
    // The checked at() turns a wrong base into an exception. With base 1, frame 1 reads row 0,
    // while frame 0 gives -1, which becomes a huge size_t and throws instead of reading stray
    // memory.
    return rows_.at(static_cast<size_t>(frame - base_)).at(static_cast<size_t>(model_.TransitionIdToPdf(tid)));
  }
  // With base 1 and three rows the last frame is 3, since 3 - 1 + 1 equals 3; with base 0 it is 2.
  bool IsLastFrame(int32_t frame) const override { return frame - base_ + 1 == NumFramesReady(); }
  int32_t NumFramesReady() const override { return static_cast<int32_t>(rows_.size()); }

 private:
  const std::vector<std::vector<float>>& rows_;
  const kaldi::TransitionModel& model_;
  int32_t base_;
};

// A graph held by the standard library's pointer, as the search holds it.
template <class F>
boost::shared_ptr<const F> held(std::shared_ptr<F> graph) {
  // The deleter does nothing when called, but its captured copy of the standard pointer keeps the
  // graph alive until the last boost pointer and its deleter are gone.
  return boost::shared_ptr<const F>(graph.get(), [graph](const F*) {});
}

// What the search and both references are reduced to for comparison. The total adds graph and
// acoustic costs, and `found` tells "no path" from a path that costs nothing.
struct Path {
  std::vector<int32_t> words;
  std::vector<int32_t> transitionIds;
  float total = 0;
  bool found = false;
};

// Follows the first arc of each state, so it reads a lattice correctly only if that is a single
// chain. The state without arcs ends the walk and adds its final weight. Epsilon labels are left
// out of both lists but their arcs' costs count, and an empty lattice has no start state and
// leaves `found` false.
Path linearPath(const kaldi::Lattice& lattice) {
  Path path;
  for (auto s = lattice.Start(); s != fst::kNoStateId;) {
    path.found = true;
    fst::ArcIterator<kaldi::Lattice> arcs(lattice, s);
    if (arcs.Done()) {
      path.total += lattice.Final(s).Value1() + lattice.Final(s).Value2();
      break;
    }
    if (arcs.Value().ilabel != 0) path.transitionIds.push_back(arcs.Value().ilabel);
    if (arcs.Value().olabel != 0) path.words.push_back(arcs.Value().olabel);
    path.total += arcs.Value().weight.Value1() + arcs.Value().weight.Value2();
    s = arcs.Value().nextstate;
  }
  return path;
}

// Graphs are written as text and compiled with the OpenFst tools in a temporary directory, so the
// search and the reference start from the same file. Each seed overwrites the same file names; a
// graph already read lives in memory and is not affected.
class TarvekReferenceTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return root_.path() + "/" + name; }
  std::string run(const std::string& program, const std::vector<std::string>& args) {
    const auto result = port::testing::runProgram(program, args, "", true);
    // A non-fatal check, because gtest's fatal assertions can only be used in functions returning
    // void and this one returns the program's output.
    EXPECT_EQ(result.code, 0) << program << ": " << result.output;
    return result.output;
  }
  void compile(const std::string& name, const std::string& text) {
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before fstcompile opens it.
    std::ofstream(path(name + ".txt")) << text;
    run("/usr/bin/fstcompile", {path(name + ".txt"), path(name + ".fst")});
  }
  std::shared_ptr<const fst::StdVectorFst> read(const std::string& name) {
    return std::shared_ptr<const fst::StdVectorFst>(fst::StdVectorFst::Read(path(name + ".fst")));
  }

  // Self-loops and forward arcs on transition ids, some carrying words,
  // forward epsilon arcs listed after them, final weights on later states.
  static std::string randomGraph(std::mt19937& rng, int states) {
    std::uniform_real_distribution<float> weight(0.1f, 3.0f);
    // Ids start at 1 because label 0 is epsilon in OpenFst.
    std::uniform_int_distribution<int> tid(1, 2 * kPhones);
    std::uniform_int_distribution<int> word(1, kWords);
    std::uniform_int_distribution<int> coin(0, 3);
    std::ostringstream text;
    for (int s = 0; s < states; ++s) {
      // The loop lets a path spend any number of frames in a state. The first line written starts
      // with state 0, and fstcompile takes the source of the first line as the start state.
      text << s << " " << s << " " << tid(rng) << " 0 " << weight(rng) << "\n";
      for (int k = 0; k < 2; ++k) {
        // The step is 1 to 4 states, cut off at the last one: with 10 states, state 8 and a draw
        // of 3 give min(9, 12) = 9. From state 9 itself these arcs become further loops.
        const int next = std::min(states - 1, s + 1 + coin(rng));
        text << s << " " << next << " " << tid(rng) << " " << (coin(rng) == 0 ? word(rng) : 0) << " " << weight(rng)
             << "\n";
      }
      // Epsilon arcs go only to the next state, so they can't form a cycle that uses up no frames.
      // About one state in four gets one, and half of those carry a word.
      if (coin(rng) == 0 && s + 1 < states) {
        text << s << " " << s + 1 << " 0 " << (coin(rng) < 2 ? word(rng) : 0) << " " << weight(rng) << "\n";
      }
    }
    for (int s = states / 2; s < states; ++s) {
      // Each state of the later half is final with a chance of three in four. A graph may thus
      // have no complete path for a given number of frames, which is why the tests skip some
      // seeds.
      if (coin(rng) != 0) text << s << " " << weight(rng) << "\n";
    }
    return text.str();
  }

  static std::vector<std::vector<float>> randomScores(std::mt19937& rng, int frames) {
    std::normal_distribution<float> score(-4.0f, 2.0f);
    std::vector<std::vector<float>> rows(static_cast<size_t>(frames), std::vector<float>(kPhones));
    for (auto& row : rows) {
      // Rounding to three decimals makes the scores survive the trip through text. A stream prints
      // six significant digits by default, so -4.123 is written in full and the reference adds up
      // the same costs as the decoders.
      for (float& value : row) value = std::round(score(rng) * 1000.0f) / 1000.0f;
    }
    return rows;
  }

  // The shortest path of the frames' scores (a linear acceptor) composed
  // with the graph, by the OpenFst tools.
  Path referencePath(const std::string& graph, const std::vector<std::vector<float>>& rows) {
    std::ostringstream scores;
    for (size_t t = 0; t < rows.size(); ++t) {
      for (int32_t tid = 1; tid <= 2 * kPhones; ++tid) {
        // A log-likelihood becomes a cost by changing its sign. Both ids of a phone get the same
        // one: a score of -4.5 for pdf 1 at frame 0 writes "0 1 3 3 4.5" and "0 1 4 4 4.5".
        scores << t << " " << t + 1 << " " << tid << " " << tid << " " << -rows[t][model_->TransitionIdToPdf(tid)]
               << "\n";
      }
    }
    // A line with only a state makes it final at no cost. Since it is the state after the last
    // row, a path through the composition has to use up every frame.
    scores << rows.size() << "\n";
    compile("scores", scores.str());
    // fstcompose needs its matching labels sorted on one side; here that is the graph's input
    // side.
    run("/usr/bin/fstarcsort", {"--sort_type=ilabel", path(graph + ".fst"), path(graph + ".sorted.fst")});
    run("/usr/bin/fstcompose", {path("scores.fst"), path(graph + ".sorted.fst"), path("composed.fst")});
    run("/usr/bin/fstshortestpath", {path("composed.fst"), path("best.fst")});
    // The shortest path's states are not numbered along the path. Sorting them makes fstprint list
    // the arcs from start to end, the order in which the loop below appends the labels.
    run("/usr/bin/fsttopsort", {path("best.fst"), path("best.sorted.fst")});
    std::istringstream printed(run("/usr/bin/fstprint", {path("best.sorted.fst")}));
    Path best;
    for (std::string line; std::getline(printed, line);) {
      std::istringstream fields(line);
      std::vector<std::string> f{std::istream_iterator<std::string>(fields), std::istream_iterator<std::string>()};
      // Arc lines have five fields, or four when the weight is zero and is left out; final lines
      // have two or one. So "3 4 5 2 1.7" adds id 5, word 2 and cost 1.7, and "9 0.4" adds only a
      // final cost. If there is no path nothing is printed and `found` stays false.
      if (f.size() >= 4) {
        if (std::stoi(f[2]) != 0) best.transitionIds.push_back(std::stoi(f[2]));
        if (std::stoi(f[3]) != 0) best.words.push_back(std::stoi(f[3]));
        best.total += f.size() > 4 ? std::stof(f[4]) : 0.0f;
        best.found = true;
      } else if (!f.empty()) {
        best.total += f.size() > 1 ? std::stof(f[1]) : 0.0f;
      }
    }
    return best;
  }

  Path fasterPath(const fst::StdVectorFst& graph, const std::vector<std::vector<float>>& rows) {
    kaldi::FasterDecoderOptions options;
    options.beam = kWide;
    kaldi::FasterDecoder decoder(graph, options);
    MatrixDecodable decodable(rows, *model_, 0);
    decoder.Decode(&decodable);
    kaldi::Lattice best;
    if (!decoder.GetBestPath(&best)) return Path();
    return linearPath(best);
  }

  template <class Search>
  void decode(Search& search, const std::vector<std::vector<float>>& rows, int32_t buildInterval = 0,
              kaldi::Lattice* lattice = nullptr, std::vector<int32_t>* frames = nullptr) {
    // Options must be set before this call: starting already follows epsilon arcs from the start
    // state, and how it does so depends on sortedGraph.
    search.initDecoding();
    // processOne is given frames counted from 0, yet the search asks the scores for them counted
    // from 1, hence the base of 1 beside a loop from 0.
    MatrixDecodable decodable(rows, *model_, 1);
    for (int32_t t = 0; t < static_cast<int32_t>(rows.size()); ++t) {
      // With an interval of 3 and 12 rows the lattice is built before frames 3, 6 and 9. An
      // interval of 0 means no builds on the way, and then `lattice` and `frames` may stay null.
      if (buildInterval > 0 && t > 0 && t % buildInterval == 0) {
        const size_t before = search.trace().size();
        search.buildLattice(lattice, frames, false);
        // A build may drop trace entries that are no longer needed but must not add any. The
        // checks after it cover the two kinds of index that have to be renumbered when entries
        // move: the links between entries and those held by live tokens.
        EXPECT_LE(search.trace().size(), before);
        for (size_t i = 1; i < search.trace().size(); ++i) {
          // Each entry must link to an earlier one, so that following the links from any entry
          // comes to an end.
          ASSERT_LT(search.trace()[i].prevTrace, static_cast<int32_t>(i)) << "compaction keeps the order";
        }
        for (const Tarvek::SearchToken& token : search.tokens()) {
          ASSERT_LT(token.traceIndex, static_cast<int32_t>(search.trace().size()));
        }
      }
      search.processOne(t, decodable);
    }
  }

  Tarvek::SearchSpaceOptions wide(bool stateAlign, float latticeBeam) const {
    Tarvek::SearchSpaceOptions options;
    options.beam = kWide;
    options.stateAlign = stateAlign;
    options.latticeBeam = latticeBeam;
    // A lattice needs the arcs that lost as well as the winning ones. The threshold of 1 is the
    // one the decoder test further down expects: 0.5 keeps to the best path, 4 traces all arcs.
    options.traceAllArcs = latticeBeam > 1.0f;
    return options;
  }

  void expectSame(const Path& found, const Path& reference, const std::string& what) {
    // A fatal check here leaves only this helper; the calling test goes on with its next seed.
    ASSERT_EQ(found.found, reference.found) << what;
    if (!reference.found) return;
    EXPECT_EQ(found.words, reference.words) << what;
    // The tolerance allows for costs that were added up in another order and, for the reference,
    // passed through printed text. Words must match exactly. Transition ids are not compared here,
    // as most callers decode without state alignments.
    EXPECT_NEAR(found.total, reference.total, 2e-3) << what;
  }

  port::testing::TempRoot root_;
  boost::shared_ptr<const kaldi::TransitionModel> model_ = makeTransitionModel();
};

TEST_F(TarvekReferenceTest, BestPathWithoutLanguageModelEqualsFasterDecoderAndComposedShortestPath) {
  int compared = 0;
  for (int seed = 1; seed <= 8; ++seed) {
    std::mt19937 rng(static_cast<uint32_t>(seed));
    compile("graph", randomGraph(rng, 10));
    // Scores come from the same generator as the graph and after it, so an added or removed draw
    // in randomGraph changes the scores too. Lengths run from 8 frames (seed 5) to 12 (seed 4).
    const auto rows = randomScores(rng, 8 + seed % 5);
    const auto graph = read("graph");
    const Path reference = referencePath("graph", rows);
    NullSearch search(nullptr, model_, nullptr, held(graph), boost::make_shared<NullRescorer>());
    // State alignment is on because this test also compares the transition ids along the path.
    search.setOptions(wide(true, 0.5f));
    decode(search, rows);
    kaldi::Lattice best;
    std::vector<std::pair<int32_t, int32_t>> words;
    ASSERT_TRUE(search.getBestPath(&best, &words));
    const Path found = linearPath(best);
    const std::string what = "seed " + std::to_string(seed);
    // The faster decoder is held against the reference first, so a failure in this line points at
    // the reference or the test's graph and not at the tarvek search.
    expectSame(fasterPath(*graph, rows), reference, what + " (faster decoder)");
    // getBestPath succeeds even if no final state was reached, but the reference knows only
    // complete paths, so such seeds can't be compared.
    if (!reference.found || !search.reachedFinal()) continue;
    expectSame(found, reference, what);
    EXPECT_EQ(found.transitionIds, reference.transitionIds) << what;
    EXPECT_EQ(words.size(), found.words.size()) << what;
    ++compared;
  }
  // Guards against a test that passes by skipping everything: at least five of the eight seeds
  // must have been compared.
  EXPECT_GT(compared, 4);
}

TEST_F(TarvekReferenceTest, BestPathWithALanguageModelEqualsTheShortestPathThroughGraphAndModel) {
  int compared = 0;
  for (int seed = 21; seed <= 26; ++seed) {
    std::mt19937 rng(static_cast<uint32_t>(seed));
    compile("graph", randomGraph(rng, 10));
    std::uniform_real_distribution<float> weight(0.1f, 2.0f);
    std::ostringstream lm;
    for (int s = 0; s < 2; ++s) {
      for (int w = 1; w <= kWords; ++w) {
        // Even words switch between the two model states and odd ones stay, so a word's cost
        // depends on the words before it. From state 0, word 2 leads to state 1, and word 3 is
        // then charged at state 1's weight. A search that lost track of the model state would get
        // other totals.
        lm << s << " " << (w % 2 == 0 ? 1 - s : s) << " " << w << " " << w << " " << weight(rng) << "\n";
      }
      lm << s << " 0\n";
    }
    compile("lm", lm.str());
    // Here the graph is the left side of the composition, so it is sorted by output label, the
    // words on which it meets the model.
    run("/usr/bin/fstarcsort", {"--sort_type=olabel", path("graph.fst"), path("graph.olabel.fst")});
    run("/usr/bin/fstcompose", {path("graph.olabel.fst"), path("lm.fst"), path("hclg.fst")});
    const auto rows = randomScores(rng, 9);
    const Path reference = referencePath("hclg", rows);
    auto model = test_support::makeFstAcceptorLm(read("lm"), std::make_shared<test_support::FstAcceptorLm::Counts>());
    // The search gets the plain graph and adds the model's costs while decoding, whereas the
    // reference found its path in the graph already composed with the model. Equal totals show
    // that each word was charged once.
    LmSearch search(nullptr, model_, nullptr, held(read("graph")), model);
    search.setOptions(wide(false, 0.5f));
    decode(search, rows);
    // The search ends on the graph's final weights alone (the model's final
    // costs are the rescoring's): the model's states are final at 0.
    kaldi::Lattice best;
    std::vector<std::pair<int32_t, int32_t>> words;
    ASSERT_TRUE(search.getBestPath(&best, &words));
    if (!reference.found || !search.reachedFinal()) continue;
    expectSame(linearPath(best), reference, "seed " + std::to_string(seed));
    ++compared;
  }
  EXPECT_GT(compared, 2);
}

// Forward and backward best costs over a lattice whose states are in
// topological order.
std::vector<float> bestFrom(const kaldi::Lattice& lattice) {
  std::vector<float> backward(static_cast<size_t>(lattice.NumStates()), std::numeric_limits<float>::infinity());
  // Going from the last state down means that every arc's target already has its final value,
  // since arcs lead to higher numbers. The decrement in the condition visits 2, 1, 0 for three
  // states and nothing for an empty lattice.
  for (auto s = lattice.NumStates(); s-- > 0;) {
    const auto final = lattice.Final(s);
    float& cost = backward[static_cast<size_t>(s)];
    // A Zero final weight marks a state that is not final. Its cost stays infinite unless an arc
    // leads on to a final one.
    if (final != kaldi::LatticeWeight::Zero()) cost = final.Value1() + final.Value2();
    for (fst::ArcIterator<kaldi::Lattice> arcs(lattice, s); !arcs.Done(); arcs.Next()) {
      const auto& arc = arcs.Value();
      cost = std::min(cost, arc.weight.Value1() + arc.weight.Value2() + backward[static_cast<size_t>(arc.nextstate)]);
    }
  }
  return backward;
}

TEST_F(TarvekReferenceTest, LatticesHoldTheBestPathAndOnlyArcsWithinTheLatticeBeam) {
  const float beam = 4.0f;
  int compared = 0;
  for (int seed = 31; seed <= 36; ++seed) {
    std::mt19937 rng(static_cast<uint32_t>(seed));
    compile("graph", randomGraph(rng, 10));
    const auto rows = randomScores(rng, 12);
    const Path reference = referencePath("graph", rows);
    NullSearch search(nullptr, model_, nullptr, held(read("graph")), boost::make_shared<NullRescorer>());
    search.setOptions(wide(false, beam));
    kaldi::Lattice lattice;
    std::vector<int32_t> frames;
    // Intermediate builds every 3 frames compact the trace while decoding goes on, so the best
    // path checked below has to survive three compactions.
    decode(search, rows, 3, &lattice, &frames);
    if (!reference.found || !search.reachedFinal()) continue;
    kaldi::Lattice best;
    std::vector<std::pair<int32_t, int32_t>> words;
    ASSERT_TRUE(search.getBestPath(&best, &words));
    expectSame(linearPath(best), reference, "seed " + std::to_string(seed) + " best path");
    search.buildLattice(&lattice, &frames, true);
    // `frames` runs parallel to the lattice's states and is indexed by state number below.
    ASSERT_EQ(frames.size(), static_cast<size_t>(lattice.NumStates()));
    ASSERT_EQ(lattice.Start(), 0);
    const std::vector<float> backward = bestFrom(lattice);
    // The backward cost of the start state is that of the cheapest complete path, so the lattice
    // must contain a path as good as the reference.
    EXPECT_NEAR(backward[0], reference.total, 2e-3) << "seed " << seed;
    // Every arc lies on a path within the beam of the best.
    std::vector<float> forward(backward.size(), std::numeric_limits<float>::infinity());
    forward[0] = 0;
    for (kaldi::Lattice::StateId s = 0; s < lattice.NumStates(); ++s) {
      for (fst::ArcIterator<kaldi::Lattice> arcs(lattice, s); !arcs.Done(); arcs.Next()) {
        const auto& arc = arcs.Value();
        // Strictly rising state numbers are what both passes over the lattice depend on. Frames
        // may stay equal along an arc, because an epsilon arc uses none.
        ASSERT_GT(arc.nextstate, s);
        ASSERT_LE(frames[static_cast<size_t>(s)], frames[static_cast<size_t>(arc.nextstate)]);
        const float through =
            forward[static_cast<size_t>(s)] + arc.weight.Value1() + backward[static_cast<size_t>(arc.nextstate)];
        EXPECT_LT(through - reference.total, beam + 2e-3) << "seed " << seed;
        forward[static_cast<size_t>(arc.nextstate)] = std::min(forward[static_cast<size_t>(arc.nextstate)],
                                                               forward[static_cast<size_t>(s)] + arc.weight.Value1());
      }
    }
    ++compared;
  }
  EXPECT_GT(compared, 2);
}

// A graph by hand: state 0 loops on `a`, goes on `b` to 1 with word 1, and
// lists an epsilon arc to 2 after them; 1 and 2 are final.
std::shared_ptr<fst::StdVectorFst> handGraph(int32_t a, int32_t b) {
  auto graph = std::make_shared<fst::StdVectorFst>();
  for (int s = 0; s < 3; ++s) graph->AddState();
  graph->SetStart(0);
  graph->AddArc(0, fst::StdArc(a, 0, 0.5f, 0));
  graph->AddArc(0, fst::StdArc(b, 1, 0.25f, 1));
  // An unsorted order on purpose: a search that expects epsilon arcs first never gets to this one.
  graph->AddArc(0, fst::StdArc(0, 2, 1.0f, 2));
  graph->AddArc(1, fst::StdArc(a, 0, 0.5f, 1));
  graph->AddArc(2, fst::StdArc(b, 0, 0.5f, 2));
  graph->SetFinal(1, 0.0f);
  graph->SetFinal(2, 2.0f);
  return graph;
}

TEST_F(TarvekReferenceTest, SortedGraphsStopAtTheFirstEmittingArcAndMaxActiveKeepsTheCheapest) {
  // All scores are equal, so only the graph's weights decide between the paths.
  const auto rows = std::vector<std::vector<float>>(2, std::vector<float>(kPhones, -1.0f));
  for (const bool sorted : {false, true}) {
    NullSearch search(nullptr, model_, nullptr, held(handGraph(1, 3)), boost::make_shared<NullRescorer>());
    auto options = wide(false, 0.5f);
    // The option promises that epsilon arcs come first in each state. On this graph the promise is
    // broken, so the search stops at the loop on `a` and state 2 gets no token: one active token
    // instead of two.
    options.sortedGraph = sorted;
    search.setOptions(options);
    search.initDecoding();
    EXPECT_EQ(search.numActiveTokens(), sorted ? 1 : 2) << "the epsilon arc after emitting ones";
  }
  NullSearch search(nullptr, model_, nullptr, held(handGraph(1, 3)), boost::make_shared<NullRescorer>());
  auto options = wide(false, 0.5f);
  options.maxActive = 1;
  search.setOptions(options);
  decode(search, rows);
  ASSERT_EQ(search.numActiveTokens(), 1);
  EXPECT_EQ(search.tokens().front().state, 1) << "0.25 + 0.5 beats 0.5 + 0.5 and the epsilon's 1.0";
  // Two frames were decoded, so only frame 1 may be asked about; an earlier frame is an error and
  // not a plain "no".
  EXPECT_THROW(search.reachedFinal(0), std::logic_error);
  EXPECT_TRUE(search.reachedFinal(1));
}

// With alignments kept too: the fallback token has no alignment of its own,
// even where none was made at all (a start state without arcs).
TEST_F(TarvekReferenceTest, AFrameWithoutSurvivorsGetsTheFallbackTokenAndPathsStayReadable) {
  for (const bool startHasArcs : {true, false}) {
    auto graph = std::make_shared<fst::StdVectorFst>();
    graph->AddState();
    graph->AddState();
    graph->SetStart(1);
    // The single arc leads to state 0, which has none, so the first frame has a survivor and the
    // second has not. Without the arc the very first frame is already empty.
    if (startHasArcs) graph->AddArc(1, fst::StdArc(1, 1, 0.5f, 0));
    NullSearch search(nullptr, model_, nullptr, held(graph), boost::make_shared<NullRescorer>());
    search.setOptions(wide(true, 0.5f));
    const auto rows = std::vector<std::vector<float>>(3, std::vector<float>(kPhones, -1.0f));
    decode(search, rows);
    ASSERT_EQ(search.numActiveTokens(), 1);
    EXPECT_EQ(search.tokens().front().state, 0);
    EXPECT_EQ(search.tokens().front().alignmentIndex, -1);
    // The fallback token starts again at cost 0 and does not carry on the 0.5 + 1 spent on the
    // first frame.
    EXPECT_FLOAT_EQ(search.bestCost(), 0.0f);
    kaldi::Lattice best;
    std::vector<std::pair<int32_t, int32_t>> words;
    ASSERT_TRUE(search.getBestPath(&best, &words));
    EXPECT_TRUE(words.empty());
    EXPECT_TRUE(linearPath(best).transitionIds.empty());
    EXPECT_FALSE(search.reachedFinal());
  }
}

TEST_F(TarvekReferenceTest, NegativeOutputLabelsAreNotScored) {
  auto graph = std::make_shared<fst::StdVectorFst>();
  graph->AddState();
  graph->AddState();
  graph->SetStart(0);
  graph->AddArc(0, fst::StdArc(1, -3, 0.5f, 1));
  graph->SetFinal(1, 0.0f);
  compile("lm", "0 0 1 1 1.0\n0 0.5\n");
  LmSearch search(nullptr, model_, nullptr, held(graph),
                  test_support::makeFstAcceptorLm(read("lm"), std::make_shared<test_support::FstAcceptorLm::Counts>()));
  search.setOptions(wide(false, 2.0f));  // every state-changing arc is a word arc
  test_support::ScopedLogSink log;
  decode(search, std::vector<std::vector<float>>(1, std::vector<float>(kPhones, -1.0f)));
  EXPECT_TRUE(log.sink->has("Attempted to rescore a negative output label: -3"));
  ASSERT_EQ(search.numActiveTokens(), 1);
  // The token gets no model state, and its cost is just 0.5 for the arc and 1 for the score, with
  // nothing from the model.
  EXPECT_EQ(search.tokens().front().lmState, -1);
  EXPECT_FLOAT_EQ(search.bestCost(), 1.5f);
}

// Phone 1 is non-speech: a path of two speech frames then three silent ones.
class TarvekDecoderTest : public TarvekReferenceTest {
 protected:
  boost::shared_ptr<Id2phone> table() {
    // Phone 1 owns ids 1 and 2 and phone 2 owns 3 and 4. The graph below uses only ids 1 and 3, so
    // two phones in the table are enough.
    std::ofstream(path("phones.txt")) << "<eps> 0\nsil 1\nspeech 2\n";
    std::ofstream(path("classes.txt")) << "NONSPEECH_CLASS sil\n";
    return boost::make_shared<Id2phone>(path("phones.txt"), path("classes.txt"), false);
  }
  std::shared_ptr<fst::StdVectorFst> speechThenSilence() {
    auto graph = std::make_shared<fst::StdVectorFst>();
    for (int s = 0; s < 3; ++s) graph->AddState();
    graph->SetStart(0);
    graph->AddArc(0, fst::StdArc(3, 0, 0.1f, 0));  // speech
    graph->AddArc(0, fst::StdArc(1, 1, 0.2f, 1));  // silence, word 1
    graph->AddArc(1, fst::StdArc(1, 0, 0.1f, 1));
    graph->SetFinal(1, 0.0f);
    return graph;
  }
  boost::shared_ptr<TarvekDecoder> make(SingleDecoderConfig config, std::shared_ptr<fst::StdVectorFst> graph,
                                        bool full) {
    auto id2phone = table();
    auto search =
        boost::make_shared<NullSearch>(nullptr, model_, id2phone, held(graph), boost::make_shared<NullRescorer>());
    auto decoder = boost::make_shared<TarvekDecoder>(
        makeDefaultRecognitionContext(), config, DecoderSettingsRecord(), model_,
        RavixRecognitionFrameModel(RavixFrameModel(25000, 10000, 16000, 1, 1)), id2phone,
        boost::make_shared<StaticGraphStatistics>(), *graph, 0, search, 2, full);
    decoder->setupComplete();
    return decoder;
  }
  // Frame scores favouring speech for the first two frames.
  boost::shared_ptr<FramePayload> frame(int64_t index) {
    auto payload = boost::make_shared<FramePayload>(index, 1);
    std::vector<float> scores(kPhones, -5.0f);
    // Speech is pdf 1 and silence pdf 0. The favoured one costs 1 and all others 5, so taking the
    // wrong phone costs 4 more per frame.
    scores[index < 2 ? 1 : 0] = -1.0f;
    payload->addScoreShelf(boost::make_shared<SimpleScoreShelf>(scores),
                           primitives::FeatureTypeT(primitives::FeatureKind::DEFAULT), 0, "");
    return payload;
  }
};

TEST_F(TarvekDecoderTest, ConfigurationAndTheOperationsItDoesNotHave) {
  SingleDecoderConfig config;
  config.beam = 50.0f;
  for (const int32_t interval : {0, -4}) {
    config.tarvekLatticeBuildInterval = interval;
    EXPECT_EQ(ThrownText<std::invalid_argument>([&] { make(config, speechThenSilence(), false); }),
              "search.tarvek_lattice_build_interval must be at least 1, not " + std::to_string(interval));
  }
  config.tarvekLatticeBuildInterval = 100;
  auto decoder = make(config, speechThenSilence(), false);
  EXPECT_EQ(decoder->getSubunitIndex(), 2);
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { decoder->GetTrellisPtr(); }),
            "Unimplemented method TarvekDecoder in TarvekDecoder::GetTrellisPtr");
  decoder->receive(frame(0));
  EXPECT_TRUE(test_support::StartsWith(ThrownText<std::runtime_error>([&] { decoder->ReachedFinal(true, 3); }),
                                       "assertion \"*frame == (numFramesDecodedCurrentUtterance() - 1)\" failed"));
  // One frame is enough to be final: the silence arc reaches state 1 at 0.2 + 5, against 1.1 for
  // staying in speech, and the beam of 50 keeps both.
  EXPECT_TRUE(decoder->ReachedFinal(true, 0));
  EXPECT_TRUE(test_support::StartsWith(
      ThrownText<std::runtime_error>([&] {
        decoder->getResult(true, KaldiDecoder::kFinal, {}, nullptr, KaldiDecoder::EndRange{0, 0});
      }),
      "assertion \"!resultFrames\" failed"));
}

// Records when the decoder builds its lattice, between which frames.
class RecordingSearch : public Tarvek::SearchSpaceBase {
 public:
  void initDecoding() override { events.clear(); }
  void processOne(int32_t frame, kaldi::DecodableInterface&) override { events.push_back(frame); }
  void processEmitting(kaldi::DecodableInterface&, int32_t) override {}
  void processNonEmitting(int32_t) override {}
  void setOptions(const Tarvek::SearchSpaceOptions& o) override { options = o; }
  bool reachedFinal(boost::optional<int32_t>) override { return false; }
  bool getBestPath(kaldi::Lattice*, std::vector<std::pair<int32_t, int32_t>>*) override { return false; }
  void buildLattice(kaldi::Lattice*, std::vector<int32_t>*, bool final) override { events.push_back(final ? -2 : -1); }
  SubunitEndPointFeatures getEndpointingData() override { return SubunitEndPointFeatures(); }
  int32_t getSpeechLabels(std::vector<int32_t>*, int32_t*, int32_t*, int32_t*) override { return 0; }
  float bestCost() const override { return 0; }
  int32_t bestTokenNonSpeechCount() const override { return 0; }
  int32_t numActiveTokens() const override { return 1; }

  std::vector<int32_t> events;  // frames processed, -1 a non-final build
  Tarvek::SearchSpaceOptions options;
};

TEST_F(TarvekDecoderTest, LatticesAreBuiltEveryIntervalButNeverAtTheFirstFrame) {
  SingleDecoderConfig config;
  config.beam = 12.0f;
  config.maxActive = 300;
  config.latticeBeam = 1.5f;
  config.tarvekSortedGraph = true;
  config.tarvekLatticeBuildInterval = 3;
  auto search = boost::make_shared<RecordingSearch>();
  auto graph = speechThenSilence();
  auto decoder =
      boost::make_shared<TarvekDecoder>(makeDefaultRecognitionContext(), config, DecoderSettingsRecord(), model_,
                                        RavixRecognitionFrameModel(RavixFrameModel(25000, 10000, 16000, 1, 1)), nullptr,
                                        boost::make_shared<StaticGraphStatistics>(), *graph, 0, search, 0, false);
  decoder->setupComplete();
  EXPECT_FLOAT_EQ(search->options.beam, 12.0f);
  EXPECT_EQ(search->options.maxActive, 300);
  EXPECT_TRUE(search->options.sortedGraph);
  EXPECT_FALSE(search->options.stateAlign);
  EXPECT_TRUE(search->options.traceAllArcs) << "a lattice beam above 1";
  for (int64_t i = 0; i < 7; ++i) decoder->receive(frame(i));
  // With an interval of 3, builds fall between frames 2 and 3 and between 5 and 6. No -2 appears
  // because no result was asked for.
  EXPECT_EQ(search->events, (std::vector<int32_t>{0, 1, 2, -1, 3, 4, 5, -1, 6}));
}

// The best path, the one-best summary, the endpointing figures and, with a
// lattice beam above 1, a lattice whose per-frame labels turn from speech
// to non-speech where the best path's silence begins.
TEST_F(TarvekDecoderTest, ResultsSpeechLabelsAndEndpointing) {
  // Without alignments or lattice the frames are labelled speech or
  // non-speech as the lattice's strings are.
  for (const auto& c : std::vector<std::pair<float, bool>>{{1.0f, true}, {1.0f, false}, {6.0f, true}}) {
    const float latticeBeam = c.first;
    SingleDecoderConfig config;
    config.beam = 50.0f;
    config.latticeBeam = latticeBeam;
    config.tarvekStateAlign = c.second;
    config.tarvekLatticeBuildInterval = 2;
    auto decoder = make(config, speechThenSilence(), true);
    for (int64_t i = 0; i < 5; ++i) decoder->receive(frame(i));
    EXPECT_TRUE(decoder->ReachedFinal(false, 0));
    const auto oneBest = decoder->getOneBestInfo();
    EXPECT_TRUE(oneBest->flag);
    EXPECT_EQ(oneBest->words, std::vector<int32_t>{1});
    // Two speech loops, the step into silence and two silence loops, each with a score cost of 1:
    // 0.6 + 5 = 5.6. The final weight of state 1 adds nothing.
    const float expected = 0.1f + 1 + 0.1f + 1 + 0.2f + 1 + 0.1f + 1 + 0.1f + 1;
    EXPECT_NEAR(oneBest->cost, expected, 1e-4);
    EXPECT_NEAR(decoder->getFrameBestCost(0), expected, 1e-4);
    const auto features = decoder->getEndpointFeatures();
    EXPECT_TRUE(features->valid);
    EXPECT_EQ(features->bestTokNonSpeechCount, 3);
    EXPECT_TRUE(features->reachedFinal);
    EXPECT_NEAR(features->expectedFinalPauseDuration, 3.0f, 0.05f) << "the speech token lies 8 behind";
    test_support::ScopedLogSink log;
    const auto result = decoder->getResult(true, KaldiDecoder::kFinal, {}, nullptr, boost::none);
    EXPECT_EQ(result->oneBestWords, std::vector<int32_t>{1});
    ASSERT_EQ(result->alignment.size(), 5u);
    EXPECT_TRUE(log.sink->has("Decoder::getResult: log-likelihood="));
    if (latticeBeam <= 1.0f) {
      EXPECT_EQ(result->lattice->NumStates(), 0) << "no lattice at a lattice beam of 1";
      // Both cases give the same labels because ids 3 and 1 in the graph are also the first ids of
      // their phones, which stand for speech and non-speech when there are no alignments.
      EXPECT_EQ(result->alignment, (std::vector<int32_t>{3, 3, 1, 1, 1}));
      continue;
    }
    // The labels: the first transition id of a speech phone (3, of phone
    // 2), then the first of a non-speech one (1, of phone 1).
    EXPECT_EQ(result->alignment, (std::vector<int32_t>{3, 3, 1, 1, 1}));
    std::vector<int32_t> labels;
    const auto& lattice = *result->lattice;
    ASSERT_GT(lattice.NumStates(), 0);
    for (auto s = lattice.Start(); s != fst::kNoStateId;) {
      fst::ArcIterator<kaldi::CompactLattice> arcs(lattice, s);
      // One arc of a compact lattice may cover several frames, and the last frames may sit in the
      // final weight. Only all strings joined along the path give one label per frame.
      const std::vector<int32_t> string = arcs.Done() ? lattice.Final(s).String() : arcs.Value().weight.String();
      labels.insert(labels.end(), string.begin(), string.end());
      if (arcs.Done()) break;
      s = arcs.Value().nextstate;
    }
    EXPECT_EQ(labels, (std::vector<int32_t>{3, 3, 1, 1, 1}));
  }
}

}  // namespace
}  // namespace ravix
