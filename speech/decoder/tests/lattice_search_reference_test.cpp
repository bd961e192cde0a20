// The lattice search against independent tools: on random graphs with wide
// beams its best path equals the shortest path of the composition of the
// frames' scores (a linear FST) with the graph, and with a language model
// the shortest path of the scores with the graph composed with the model.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cmath>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "fst_acceptor_lm.h"
#include "port/testing/child.h"
#include "port/testing/temp_root.h"
#include "ravix/decoder/lattice_faster_decoder_ext.h"
#include "ravix/decoder/lattice_constructor.h"
#include "ravix/decoder/ravix_fast.h"
#include "ravix/decoder/ravix_lattice_fast.h"
#include "ravix/scorer/persistent_scores.h"
#include "ravix/util/recognition_context.h"

namespace kaldi {
namespace {

constexpr int kPhones = 6;
// Words are numbered from 1 to kWords, and label 0 means no word.
constexpr int kWords = 5;
constexpr float kInfinity = std::numeric_limits<float>::infinity();

boost::shared_ptr<const TransitionModel> makeTransitionModel() {
  using State = HmmTopology::HmmState;
  // An emitting state with a self-loop and an exit gives each phone two transition ids, which is
  // why the graph and the scores below use the ids from 1 to 2 * kPhones.
  HmmTopology::TopologyEntry entry = {State{0, {{0, 0.5f}, {1, 0.5f}}}, State{-1, {}}};
  std::vector<int32_t> phones;
  std::vector<TransitionModel::Tuple> tuples;
  for (int p = 1; p <= kPhones; ++p) {
    phones.push_back(p);
    tuples.push_back({p, 0, p - 1});
  }
  HmmTopology topology({entry}, phones, std::vector<int32_t>(kPhones, 0));
  return boost::make_shared<const TransitionModel>(topology, tuples);
}

class MatrixDecodable : public DecodableInterface {
 public:
  MatrixDecodable(const std::vector<std::vector<float>>& rows, const TransitionModel& model)
      : rows_(rows), model_(model) {}
  float LogLikelihood(int32_t frame, int32_t tid) override {
    // Frames count from 0 and columns are pdfs, so the two ids of a phone score alike. at() throws
    // if the search asks for a frame or pdf outside the matrix.
    return rows_.at(static_cast<size_t>(frame)).at(static_cast<size_t>(model_.TransitionIdToPdf(tid)));
  }
  bool IsLastFrame(int32_t frame) const override { return frame + 1 == NumFramesReady(); }
  int32_t NumFramesReady() const override { return static_cast<int32_t>(rows_.size()); }

 private:
  // Both members are references, so the rows and the model must outlive the decodable.
  const std::vector<std::vector<float>>& rows_;
  const TransitionModel& model_;
};

struct Path {
  std::vector<int32_t> words;
  std::vector<int32_t> transitionIds;
  float graphCost = 0;
  float acousticCost = 0;
  // Stays false when no path ends in a final state, and the other fields then mean nothing.
  bool found = false;
};

class LatticeSearchReferenceTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return root_.path() + "/" + name; }
  std::string run(const std::string& program, const std::vector<std::string>& args) {
    const auto result = port::testing::runProgram(program, args, "", true);
    // A failing tool marks the test as failed but does not stop it, and its output is still
    // returned.
    EXPECT_EQ(result.code, 0) << program << ": " << result.output;
    return result.output;
  }
  void compile(const std::string& name, const std::string& text) {
    std::ofstream(path(name + ".txt")) << text;
    run("/usr/bin/fstcompile", {path(name + ".txt"), path(name + ".fst")});
  }
  std::shared_ptr<const fst::StdVectorFst> read(const std::string& name) {
    // Read hands over a new object, which the shared pointer then owns.
    return std::shared_ptr<const fst::StdVectorFst>(fst::StdVectorFst::Read(path(name + ".fst")));
  }

  // A random graph: emitting self-loops and forward arcs on transition ids,
  // forward epsilon arcs, words on some arcs, final weights on some states.
  std::string randomGraph(std::mt19937& rng, int states) {
    std::uniform_real_distribution<float> weight(0.1f, 3.0f);
    std::uniform_int_distribution<int> tid(1, 2 * kPhones);
    std::uniform_int_distribution<int> word(0, kWords);
    std::uniform_int_distribution<int> coin(0, 3);
    std::ostringstream text;
    for (int s = 0; s < states; ++s) {
      // The self-loop of state 0 is the first line of the text, and fstcompile takes the first
      // state it meets as the start.
      text << s << " " << s << " " << tid(rng) << " 0 " << weight(rng) << "\n";
      for (int k = 0; k < 2; ++k) {
        // Goes one to four states ahead but not past the last. With 10 states, state 8 and a draw
        // of 3 give min(9, 12) = 9. From the last state itself both arcs become further
        // self-loops.
        const int next = std::min(states - 1, s + 1 + coin(rng));
        // One arc in four draws a word, and that draw may be 0 again, so words stay sparse.
        text << s << " " << next << " " << tid(rng) << " " << (coin(rng) == 0 ? word(rng) : 0) << " " << weight(rng)
             << "\n";
      }
      // An epsilon arc leads only to the next state, so the graph has no epsilon cycle and the
      // non-emitting step comes to an end. It can still carry a word.
      if (coin(rng) == 0 && s + 1 < states)
        text << s << " " << s + 1 << " 0 " << word(rng) << " " << weight(rng) << "\n";
    }
    for (int s = states / 2; s < states; ++s) {
      // Three in four states of the upper half become final. A graph may thus have no path for its
      // frames, which the tests allow for.
      if (coin(rng) != 0) text << s << " " << weight(rng) << "\n";
    }
    return text.str();
  }

  // Frame scores from numpy: log-likelihoods per frame and pdf.
  std::vector<std::vector<float>> numpyScores(int seed, int frames) {
    const std::string out = path("loglikes.txt");
    // After -c the arguments start at argv[1]: seed, frame count and output file. A given seed
    // makes the script draw the same matrix again.
    run("/usr/bin/python3", {"-c",
                             "import numpy as np, sys\n"
                             "rng = np.random.default_rng(int(sys.argv[1]))\n"
                             "np.savetxt(sys.argv[3], rng.normal(-4.0, 2.0, (int(sys.argv[2]), " +
                                 std::to_string(kPhones) + ")), fmt='%.5f')\n",
                             std::to_string(seed), std::to_string(frames), out});
    // The scores are read back from the rounded text, and both the search and the reference use
    // these rows, so the rounding cannot make them differ.
    std::vector<std::vector<float>> rows;
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);) {
      std::istringstream values(line);
      rows.emplace_back(std::istream_iterator<float>(values), std::istream_iterator<float>());
    }
    return rows;
  }

  // The frames' scores as a linear acceptor of transition ids.
  std::string scoresFst(const std::vector<std::vector<float>>& rows) {
    std::ostringstream text;
    for (size_t t = 0; t < rows.size(); ++t) {
      for (int32_t tid = 1; tid <= 2 * kPhones; ++tid) {
        // Frame t is the step from state t to t + 1, with one arc for each transition id and the
        // negated log-likelihood as its cost. A complete path thus takes exactly one id per frame.
        text << t << " " << t + 1 << " " << tid << " " << tid << " " << -rows[t][model_->TransitionIdToPdf(tid)]
             << "\n";
      }
    }
    // The state after the last frame is final at no cost, so a path must use up all the frames.
    text << rows.size() << "\n";
    return text.str();
  }

  // The shortest path of scores o graph, its costs split by the scores.
  Path referencePath(const std::string& graph, const std::vector<std::vector<float>>& rows) {
    compile("scores", scoresFst(rows));
    // The scores put out transition ids, so the graph is sorted by its input labels for the
    // composition to match them.
    run("/usr/bin/fstarcsort", {"--sort_type=ilabel", path(graph + ".fst"), path(graph + ".sorted.fst")});
    run("/usr/bin/fstcompose", {path("scores.fst"), path(graph + ".sorted.fst"), path("composed.fst")});
    run("/usr/bin/fstshortestpath", {path("composed.fst"), path("best.fst")});
    // Puts the path's states in order from the start, so that the printed lines can be read as
    // frames passing by.
    run("/usr/bin/fsttopsort", {path("best.fst"), path("best.sorted.fst")});
    std::istringstream printed(run("/usr/bin/fstprint", {path("best.sorted.fst")}));
    Path best;
    float total = 0;
    for (std::string line; std::getline(printed, line);) {
      std::istringstream fields(line);
      std::vector<std::string> f{std::istream_iterator<std::string>(fields), std::istream_iterator<std::string>()};
      if (f.size() >= 4) {
        const int32_t tid = std::stoi(f[2]);
        const int32_t word = std::stoi(f[3]);
        if (tid != 0) {
          // The number of ids collected so far is the index of the current frame, because epsilon
          // arcs use none. The score must be looked up before the id is appended.
          best.acousticCost += -rows[best.transitionIds.size()][model_->TransitionIdToPdf(tid)];
          best.transitionIds.push_back(tid);
        }
        if (word != 0) best.words.push_back(word);
        // fstprint leaves out a cost of 0, so a missing field counts as 0.
        total += f.size() > 4 ? std::stof(f[4]) : 0.0f;
        best.found = true;
      } else if (f.size() >= 1) {
        total += f.size() > 1 ? std::stof(f[1]) : 0.0f;
      }
    }
    // Composition adds the two costs into one, so the graph's share, final weight included, is
    // what remains after the scores are taken off.
    best.graphCost = total - best.acousticCost;
    return best;
  }

  template <class R>
  Path searchPath(const fst::StdVectorFst& graph, R rescorer, const std::vector<std::vector<float>>& rows,
                  LatticeFasterDecoderExt<R>** keep = nullptr) {
    LatticeFasterDecoderConfig options;
    // The beams are far wider than the cost differences of these small graphs, so pruning should
    // not drop the best path. The composition it is compared with prunes nothing.
    options.beam = 500.0f;
    options.max_active = -1;
    options.lattice_beam = 500.0f;
    options.rescoring_beam_delta = 1000.0f;
    // The label -1 turns the failsafe arcs off. They would add paths that the composed graph does
    // not have.
    LatticeFasterDecoderExt<R> search(&graph, options, rescorer, nullptr, model_, -1);
    search.ResetSearch();
    MatrixDecodable decodable(rows, *model_);
    // Epsilon arcs out of the start state have to be followed before the first frame is scored, or
    // the paths through them would be missing.
    search.ProcessNonemitting(0, 0, kInfinity, false);
    for (size_t t = 0; t < rows.size(); ++t) {
      // Token frame 0 lies before any score, so scores of frame t lead to token frame t + 1. The
      // epsilon step that follows works on that same token frame and takes its cutoff from this
      // result.
      const auto emitted =
          search.ProcessEmitting(&decodable, static_cast<int32_t>(t + 1), static_cast<int64_t>(t), false, 0);
      search.ProcessNonemitting(static_cast<int32_t>(t + 1), static_cast<int64_t>(t), emitted.second, false);
    }
    lookups_ = search.emittingLmLookups();
    Path best;
    Trellis& trellis = *search.trellis();
    Trellis::Token* winner = nullptr;
    float winnerCost = kInfinity;
    for (Trellis::Token* t = trellis.ActiveTokens().back().toks; t != nullptr; t = t->next) {
      const float final =
          search.FinalCost(static_cast<int32_t>(t->state & 0xffffffff), static_cast<int32_t>(t->state >> 32));
      // An infinite final cost never passes the strict comparison, so winner stays null if no
      // token of the last frame is in a final state. Of equal costs the first in the list wins.
      if (t->tot_cost + final < winnerCost) {
        winnerCost = t->tot_cost + final;
        winner = t;
      }
    }
    if (winner == nullptr) return best;
    best.found = true;
    // The final cost sits on no link, so the graph cost starts from it.
    best.graphCost =
        search.FinalCost(static_cast<int32_t>(winner->state & 0xffffffff), static_cast<int32_t>(winner->state >> 32));
    float offsets = 0;
    for (float o : trellis.GetCostOffsets()) offsets += o;
    // The acoustic costs on the links include each frame's offset. Subtracting the sum of the
    // offsets brings back the plain scores that the reference reports.
    best.acousticCost = -offsets;
    // The trace runs from the end to the start, so labels are inserted at the front. It stops at
    // the start token, which has no incoming link.
    for (Trellis::Token* t = winner; t->best_in_link != nullptr; t = t->backpointer) {
      const Trellis::ForwardLink* link = t->best_in_link;
      best.graphCost += link->graph_cost;
      best.acousticCost += link->acoustic_cost;
      if (link->olabel > 0) best.words.insert(best.words.begin(), link->olabel);
      // Epsilon links add their costs above but no transition id, which keeps one id per frame.
      if (link->ilabel != 0) best.transitionIds.insert(best.transitionIds.begin(), link->ilabel);
    }
    return best;
  }

  void expectSame(const Path& search, const Path& reference, int seed) {
    // A failed ASSERT leaves only this helper, and the calling test goes on with its next step.
    ASSERT_EQ(search.found, reference.found) << "seed " << seed;
    if (!reference.found) return;
    // Exact equality needs a single best path. Costs drawn from continuous ranges make a tie very
    // unlikely.
    EXPECT_EQ(search.words, reference.words) << "seed " << seed;
    EXPECT_EQ(search.transitionIds, reference.transitionIds) << "seed " << seed;
    // The costs went through text and through sums made in a different order, so they agree only
    // within a tolerance.
    EXPECT_NEAR(search.graphCost, reference.graphCost, 2e-3) << "seed " << seed;
    EXPECT_NEAR(search.acousticCost, reference.acousticCost, 2e-3) << "seed " << seed;
  }

  port::testing::TempRoot root_;
  boost::shared_ptr<const TransitionModel> model_ = makeTransitionModel();
  uint64_t lookups_ = 0;
};

TEST_F(LatticeSearchReferenceTest, BestPathWithoutLanguageModelEqualsTheComposedShortestPath) {
  int compared = 0;
  for (int seed = 1; seed <= 7; ++seed) {
    std::mt19937 rng(static_cast<uint32_t>(seed));
    compile("graph", randomGraph(rng, 10));
    // Gives between 8 and 12 frames, for example 9 for seed 1 and 8 for seed 5.
    const auto rows = numpyScores(seed, 8 + seed % 5);
    const Path reference = referencePath("graph", rows);
    // The graph returned by read lives until the end of this statement, which covers the whole
    // search.
    const Path found = searchPath(*read("graph"), boost::make_shared<ravix::NullRescorer>(), rows);
    expectSame(found, reference, seed);
    compared += reference.found ? 1 : 0;
  }
  // Graphs without a path to a final state count as agreement, so at least four of the seven seeds
  // must yield a real comparison.
  EXPECT_GT(compared, 3);
}

TEST_F(LatticeSearchReferenceTest, BestPathWithALanguageModelEqualsTheShortestPathThroughGraphAndModel) {
  int compared = 0;
  for (int seed = 21; seed <= 26; ++seed) {
    std::mt19937 rng(static_cast<uint32_t>(seed));
    compile("graph", randomGraph(rng, 10));
    // A model over the words: two states, every word from each, some words
    // switch state, both final.
    std::uniform_real_distribution<float> weight(0.1f, 2.0f);
    std::ostringstream lm;
    for (int s = 0; s < 2; ++s) {
      for (int w = 1; w <= kWords; ++w)
        lm << s << " " << (w % 2 == 0 ? 1 - s : s) << " " << w << " " << w << " " << weight(rng) << "\n";
      lm << s << " " << weight(rng) << "\n";
    }
    compile("lm", lm.str());
    run("/usr/bin/fstarcsort", {"--sort_type=olabel", path("graph.fst"), path("graph.olabel.fst")});
    // The reference gets the language model built into the graph beforehand. The search below runs
    // on the bare graph and applies the same model as it goes, so both must arrive at one best
    // path.
    run("/usr/bin/fstcompose", {path("graph.olabel.fst"), path("lm.fst"), path("hclg.fst")});
    const auto rows = numpyScores(seed, 9);
    const Path reference = referencePath("hclg", rows);
    auto counts = std::make_shared<ravix::test_support::FstAcceptorLm::Counts>();
    const Path found = searchPath(*read("graph"), ravix::test_support::makeFstAcceptorLm(read("lm"), counts), rows);
    expectSame(found, reference, seed);
    compared += reference.found ? 1 : 0;
  }
  EXPECT_GT(compared, 3);
}

class ResultCollector : public ravix::ProcessorObserver<boost::shared_ptr<ravix::LargeVocabResultPayload>> {
 public:
  std::vector<boost::shared_ptr<ravix::LargeVocabResultPayload>> results;

 protected:
  // Results are kept in order of arrival, so a test can check how many came as well as what they
  // hold.
  void process(boost::shared_ptr<ravix::LargeVocabResultPayload> result) override { results.push_back(result); }
};

// The frames as the decoder processor gets them: each with its scores.
boost::shared_ptr<ravix::FramePayload> framePayload(int64_t index, const std::vector<float>& scores) {
  auto payload = boost::make_shared<ravix::FramePayload>(index, 1);
  // The scores are passed on as log-likelihoods, not negated into costs.
  payload->addScoreShelf(boost::make_shared<ravix::SimpleScoreShelf>(scores),
                         ravix::primitives::FeatureTypeT(ravix::primitives::FeatureKind::DEFAULT), 0, "");
  return payload;
}

// The landed faster search's best path, read off its linear lattice.
Path landedBestPath(const fst::StdVectorFst& graph, const std::vector<std::vector<float>>& rows,
                    const TransitionModel& model) {
  FasterDecoderOptions options;
  // As wide as the beam of the search it is compared with, so that neither of them is decided by
  // pruning.
  options.beam = 500.0f;
  FasterDecoder landed(graph, options);
  MatrixDecodable matrix(rows, model);
  landed.InitDecoding();
  landed.AdvanceDecoding(&matrix, static_cast<int32_t>(rows.size()));
  Lattice path;
  Path best;
  // Without a best path the result goes back with found still false.
  if (!landed.GetBestPath(&path)) return best;
  best.found = true;
  for (auto s = path.Start(); s != fst::kNoStateId;) {
    fst::ArcIterator<Lattice> arcs(path, s);
    // The lattice is a single chain, so the state without arcs is its end, and the final weight
    // there is added before the loop stops.
    if (arcs.Done()) {
      best.graphCost += path.Final(s).Value1();
      best.acousticCost += path.Final(s).Value2();
      break;
    }
    const LatticeArc& arc = arcs.Value();
    if (arc.ilabel != 0) best.transitionIds.push_back(arc.ilabel);
    if (arc.olabel != 0) best.words.push_back(arc.olabel);
    best.graphCost += arc.weight.Value1();
    best.acousticCost += arc.weight.Value2();
    s = arc.nextstate;
  }
  return best;
}

// The best path of a word lattice, its transition ids from the weights'
// strings.
Path latticeBestPath(const CompactLattice& lattice) {
  Path best;
  if (lattice.Start() == fst::kNoStateId) return best;
  CompactLattice shortest;
  // Reduces the lattice to its cheapest path by total cost, which the loop then follows arc by
  // arc.
  fst::ShortestPath(lattice, &shortest);
  for (auto s = shortest.Start(); s != fst::kNoStateId;) {
    best.found = true;
    fst::ArcIterator<CompactLattice> arcs(shortest, s);
    if (arcs.Done()) {
      const CompactLatticeWeight final = shortest.Final(s);
      best.graphCost += final.Weight().Value1();
      best.acousticCost += final.Weight().Value2();
      // The transition ids are strings on the weights, and some may sit on the final weight.
      // Without this step the end of the alignment could be lost.
      best.transitionIds.insert(best.transitionIds.end(), final.String().begin(), final.String().end());
      break;
    }
    const CompactLatticeArc& arc = arcs.Value();
    if (arc.olabel != 0) best.words.push_back(arc.olabel);
    best.graphCost += arc.weight.Weight().Value1();
    best.acousticCost += arc.weight.Weight().Value2();
    best.transitionIds.insert(best.transitionIds.end(), arc.weight.String().begin(), arc.weight.String().end());
    s = arc.nextstate;
  }
  return best;
}

TEST_F(LatticeSearchReferenceTest, FasterDecoderEqualsTheLandedSearchAndTheComposedShortestPath) {
  int compared = 0;
  for (int seed = 41; seed <= 46; ++seed) {
    std::mt19937 rng(static_cast<uint32_t>(seed));
    compile("graph", randomGraph(rng, 10));
    const auto rows = numpyScores(seed, 8 + seed % 4);
    const Path reference = referencePath("graph", rows);
    // A seed without a complete path is skipped and not counted, so the check at the end still
    // requires three real comparisons out of six.
    if (!reference.found) continue;
    const auto graph = read("graph");

    const Path landedBest = landedBestPath(*graph, rows, *model_);
    ASSERT_TRUE(landedBest.found);

    ravix::SingleDecoderConfig config;
    config.beam = 500.0f;
    auto context = ravix::makeDefaultRecognitionContext();
    auto decoder = boost::make_shared<ravix::RavixFasterDecoder>(
        context, config, ravix::DecoderSettingsRecord(), model_,
        ravix::RavixRecognitionFrameModel(ravix::RavixFrameModel(25000, 10000, 16000, 1, 1)), nullptr,
        boost::make_shared<ravix::StaticGraphStatistics>(), *graph, 10);
    auto collector = boost::make_shared<ResultCollector>();
    // The observer is attached and the setup completed before the first frame is sent, so no
    // result can pass unseen.
    decoder->addObserver(collector);
    decoder->setupComplete();
    for (size_t t = 0; t < rows.size(); ++t) decoder->receive(framePayload(static_cast<int64_t>(t), rows[t]));
    auto ending = boost::make_shared<ravix::FramePayload>(static_cast<int64_t>(rows.size() - 1), 1);
    // The end is signalled by an event, not a frame. Its payload repeats the index of the last
    // frame and carries no scores, and exactly one result must have come by then.
    decoder->receiveEvent(boost::any(ending));
    ASSERT_EQ(collector->results.size(), 1u);
    const auto& result = *collector->results[0];

    Path found;
    found.found = true;
    found.words = result.oneBestWords;
    found.transitionIds = result.alignment;
    found.graphCost = result.bestPathCosts.graphCost;
    found.acousticCost = result.bestPathCosts.acousticCost;
    // The result is held against two independent answers, the shortest path of the OpenFST tools
    // and the FasterDecoder run on the same rows.
    expectSame(found, reference, seed);

    expectSame(found, landedBest, seed);
    ASSERT_EQ(result.nbest->size(), 1u);
    // The single n-best entry must have one token for each word of the best path.
    EXPECT_EQ(result.nbest->front().tokens.size(), result.oneBestWords.size());
    ++compared;
  }
  EXPECT_GT(compared, 2);
}

TEST_F(LatticeSearchReferenceTest, LatticeDecoderEqualsTheLandedSearchAndTheComposedShortestPath) {
  int compared = 0;
  for (int seed = 61; seed <= 66; ++seed) {
    std::mt19937 rng(static_cast<uint32_t>(seed));
    compile("graph", randomGraph(rng, 10));
    const auto rows = numpyScores(seed, 8 + seed % 4);
    const Path reference = referencePath("graph", rows);
    if (!reference.found) continue;
    const auto graph = read("graph");

    ravix::SingleDecoderConfig config;
    // The decoder takes its beams from config and the search from options, so the wide values have
    // to be set in both.
    config.beam = 500.0f;
    config.latticeBeam = 500.0f;
    config.latticePruneIntervalFrames = 2;
    LatticeFasterDecoderConfig options;
    options.beam = 500.0f;
    options.max_active = -1;
    options.lattice_beam = 500.0f;
    options.rescoring_beam_delta = 1000.0f;
    // The search gets a raw pointer to the graph. The shared pointer is declared earlier in the
    // loop body, so it is destroyed after the search and keeps the graph alive.
    auto search = boost::make_shared<LatticeFasterDecoderExt<boost::shared_ptr<ravix::NullRescorer>>>(
        graph.get(), options, boost::make_shared<ravix::NullRescorer>(), nullptr, model_, -1);
    auto context = ravix::makeRecognitionContext("ref", boost::make_shared<ravix::EmptyRecognizerCallback>());
    auto decoder = boost::make_shared<ravix::RavixLatticeFasterDecoder>(
        context, config, ravix::DecoderSettingsRecord(), model_,
        ravix::RavixRecognitionFrameModel(ravix::RavixFrameModel(25000, 10000, 16000, 1, 1)), nullptr,
        boost::make_shared<ravix::StaticGraphStatistics>(), search, nullptr, nullptr,
        ravix::RavixLatticeFasterDecoder::Options());
    // Through the lattice constructor, as the pipeline has it.
    auto constructor = boost::make_shared<ravix::LatticeConstructionProcessor>(
        context, options, model_, ravix::RavixRecognitionFrameModel(ravix::RavixFrameModel(25000, 10000, 16000, 1, 1)),
        false, 0, std::make_shared<const ravix::ID2TokenMap>(), 3, true);
    auto collector = boost::make_shared<ResultCollector>();
    // Results go from the decoder to the lattice constructor and from there to the collector, so
    // what is checked below has passed through both.
    decoder->addObserver(constructor);
    constructor->addObserver(collector);
    decoder->setupComplete();
    for (size_t t = 0; t < rows.size(); ++t) decoder->receive(framePayload(static_cast<int64_t>(t), rows[t]));
    decoder->receiveEvent(boost::any(boost::make_shared<ravix::FramePayload>(static_cast<int64_t>(rows.size() - 1), 1)));
    ASSERT_EQ(collector->results.size(), 1u);
    const auto& result = *collector->results[0];
    // Checked before the lattice is read. A seed that gets this far has a reference path, so the
    // search must have found one too.
    ASSERT_TRUE(result.resultFlag) << "seed " << seed;
    ASSERT_TRUE(result.lattice);
    const Path found = latticeBestPath(*result.lattice);
    // The constructor's own best path and costs are the lattice's.
    Path traced = found;
    // The words stay those of the lattice path, so the first comparison tests the alignment and
    // the two costs of the result. The next two compare the lattice path itself with the
    // references.
    traced.transitionIds = result.alignment;
    traced.graphCost = result.bestPathCosts.graphCost;
    traced.acousticCost = result.bestPathCosts.acousticCost;
    expectSame(traced, found, seed);
    expectSame(found, reference, seed);
    expectSame(found, landedBestPath(*graph, rows, *model_), seed);
    ++compared;
  }
  EXPECT_GT(compared, 2);
}

}  // namespace
}  // namespace kaldi
