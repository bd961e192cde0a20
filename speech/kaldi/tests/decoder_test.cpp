// The one-best decoder on a tiny graph made by fstcompile with a
// table-driven decodable, against fstshortestpath on the graph composed
// with the frame scores; the access an engine decoder needs; the
// decodable defaults and the lattice-decoder options.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kaldi/decoder/decodable-itf.h"
#include "kaldi/decoder/faster-decoder.h"
#include "kaldi/decoder/lattice-faster-decoder-config.h"
#include "log_capture.h"
#include "port/testing/child.h"
#include "port/testing/temp_root.h"

namespace {

using kaldi::FasterDecoder;
using kaldi::Lattice;
using kaldi::LatticeArc;
using kaldi_test::EndsWith;
using kaldi_test::ErrorOf;

// Ids start at 1 because label 0 is epsilon, so score rows have one more column than this and
// leave column 0 unused.
constexpr int32_t kNumTransitionIds = 4;

// Input labels transition ids 1..4, output labels words (0 none); epsilon
// arcs, a self-loop and two final states.
const char kGraph[] =
    "0 1 1 10 0.5\n"
    "0 2 2 11 1.0\n"
    "1 1 3 0 0.1\n"
    "1 3 0 0 0.2\n"
    "2 2 4 0 0.3\n"
    "2 3 4 12 0.4\n"
    "3 3 1 0 0.7\n"
    "3 4 2 13 0.25\n"
    "4 4 3 0 0.05\n"
    "4 1.5\n"
    "3 2.0\n";

// Serves scores from a table indexed by frame and then by transition id. at() throws when either
// is out of range, so a decoder that asks for a wrong frame or label does not go unnoticed.
class TableDecodable : public kaldi::DecodableInterface {
 public:
  explicit TableDecodable(std::vector<std::vector<float>> table) : table_(std::move(table)) {}
  float LogLikelihood(int32_t frame, int32_t index) override { return table_.at(frame).at(index); }
  // With 3 rows this holds for frame 2; with an empty table it holds for -1, before any frame.
  bool IsLastFrame(int32_t frame) const override { return frame == static_cast<int32_t>(table_.size()) - 1; }
  int32_t NumFramesReady() const override { return static_cast<int32_t>(table_.size()); }
  const std::vector<std::vector<float>> &Table() const { return table_; }

 private:
  std::vector<std::vector<float>> table_;
};

// The generator advances with each call, so successive tables differ while a fixed seed keeps the
// sequence repeatable. All scores are negative, which makes each frame's cost positive.
TableDecodable RandomDecodable(std::mt19937 *rng, int32_t frames) {
  std::uniform_real_distribution<float> loglike(-6.0f, -0.1f);
  std::vector<std::vector<float>> table(frames, std::vector<float>(kNumTransitionIds + 1, 0.0f));
  for (auto &row : table)
    for (int32_t tid = 1; tid <= kNumTransitionIds; ++tid) row[tid] = loglike(*rng);
  return TableDecodable(table);
}

std::string WriteFile(const port::testing::TempRoot &root, const std::string &name, const std::string &data) {
  const std::string path = root.path() + "/" + name;
  // The temporary stream is closed at the end of the statement, so the data is written out before
  // a tool opens the path.
  std::ofstream(path, std::ios::binary) << data;
  return path;
}

std::string Run(const std::string &tool, const std::vector<std::string> &args, const std::string &input = "") {
  const auto result = port::testing::runProgram("/usr/bin/" + tool, args, input, true);
  // A failing tool marks the test as failed, but its output is still returned and the caller goes
  // on.
  EXPECT_EQ(result.code, 0) << tool << ": " << result.output;
  return result.output;
}

struct Path {
  double cost = 0;
  std::vector<int32_t> words;
};

// fstshortestpath over (frames o graph): the frames are a chain whose arc
// for transition id k at frame t costs -loglike(t, k).
Path OpenFstBestPath(const port::testing::TempRoot &root, const TableDecodable &decodable) {
  // T frames become states 0 to T, with four parallel arcs between neighbours and T as the final
  // state.
  std::ostringstream frames;
  const auto &table = decodable.Table();
  for (size_t t = 0; t < table.size(); ++t)
    for (int32_t tid = 1; tid <= kNumTransitionIds; ++tid)
      frames << t << ' ' << t + 1 << ' ' << tid << ' ' << tid << ' ' << -table[t][tid] << '\n';
  frames << table.size() << '\n';
  const std::string f = WriteFile(root, "frames.fst", Run("fstcompile", {}, frames.str()));
  // fstcompose needs the labels it matches sorted on one side; here these are the output labels of
  // the frames.
  const std::string sorted = WriteFile(root, "frames_sorted.fst", Run("fstarcsort", {"--sort_type=olabel", f}));
  const std::string g = WriteFile(root, "graph.fst", Run("fstcompile", {}, kGraph));
  const std::string composed = WriteFile(root, "composed.fst", Run("fstcompose", {sorted, g}));
  const std::string best = Run("fstshortestpath", {composed});
  std::istringstream lines(Run("fstprint", {}, best));
  // The path is printed from its start state on; follow it.
  std::map<int32_t, std::vector<std::string>> by_state;
  // -1 means that no line has been seen yet; the first one printed belongs to the start state.
  int32_t start = -1;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream ls(line);
    std::vector<std::string> fields;
    for (std::string x; ls >> x;) fields.push_back(x);
    if (fields.empty()) continue;
    if (start < 0) start = std::stoi(fields[0]);
    // A single path has at most one arc out of a state, so one entry per state is enough.
    by_state[std::stoi(fields[0])] = fields;
  }
  Path path;
  for (int32_t s = start; by_state.count(s);) {
    const auto &fields = by_state[s];
    // A final state is printed as the state and perhaps its weight, an arc as source, target,
    // input label, output label and perhaps a weight. A weight left out is the tropical One, a
    // cost of 0.
    if (fields.size() <= 2) {
      path.cost += fields.size() == 2 ? std::stod(fields[1]) : 0.0;
      break;
    }
    if (std::stoi(fields[3]) != 0) path.words.push_back(std::stoi(fields[3]));
    path.cost += fields.size() > 4 ? std::stod(fields[4]) : 0.0;
    s = std::stoi(fields[1]);
  }
  return path;
}

// Expects a linear lattice: it follows the first arc of each state until a state has none, then
// adds that state's final weight. Both parts of each weight are summed, so the total can be
// compared with the single cost from OpenFstBestPath.
Path PathOf(const Lattice &lat, int32_t *emitting) {
  Path path;
  *emitting = 0;
  int32_t s = lat.Start();
  while (lat.NumArcs(s) > 0) {
    fst::ArcIterator<Lattice> aiter(lat, s);
    const LatticeArc &arc = aiter.Value();
    path.cost += arc.weight.Value1() + arc.weight.Value2();
    if (arc.olabel != 0) path.words.push_back(arc.olabel);
    // Only arcs with an input label consume a frame, so the count must equal the number of frames
    // decoded.
    if (arc.ilabel != 0) ++*emitting;
    s = arc.nextstate;
  }
  path.cost += lat.Final(s).Value1() + lat.Final(s).Value2();
  return path;
}

std::unique_ptr<fst::StdVectorFst> CompileGraph() {
  std::istringstream is(Run("fstcompile", {}, kGraph));
  return std::unique_ptr<fst::StdVectorFst>(fst::StdVectorFst::Read(is, fst::FstReadOptions("graph")));
}

class KaldiFasterDecoder : public kaldi_test::KaldiLogTest {};

TEST_F(KaldiFasterDecoder, WideBeamFindsTheShortestPathOfTheGraphWithTheScores) {
  port::testing::TempRoot root("kdec");
  const auto graph = CompileGraph();
  ASSERT_TRUE(graph);
  kaldi::FasterDecoderOptions opts;
  // A frame adds at most 6 from the scores and 1 from the graph, epsilon arcs at most 0.2 more, so
  // 12 frames stay below 90 and this beam prunes nothing.
  opts.beam = 1000.0f;
  std::mt19937 rng(5);
  for (int32_t frames : {1, 3, 6, 12}) {
    TableDecodable decodable = RandomDecodable(&rng, frames);
    FasterDecoder decoder(*graph, opts);
    decoder.Decode(&decodable);
    EXPECT_EQ(decoder.NumFramesDecoded(), frames);
    EXPECT_TRUE(decoder.ReachedFinal());
    Lattice best;
    ASSERT_TRUE(decoder.GetBestPath(&best));
    int32_t emitting = 0;
    const Path got = PathOf(best, &emitting);
    const Path want = OpenFstBestPath(root, decodable);
    EXPECT_EQ(emitting, frames);
    // The scores reach the tools as text with six significant digits, so the costs agree only
    // within a tolerance.
    EXPECT_NEAR(got.cost, want.cost, 1e-3) << frames;
    EXPECT_EQ(got.words, want.words) << frames;

    // Frame by frame through AdvanceDecoding gives the same path.
    FasterDecoder stepwise(*graph, opts);
    // The search must be set up before AdvanceDecoding; the limit of 1 then makes each call stop
    // after a single frame.
    stepwise.InitDecoding();
    while (stepwise.NumFramesDecoded() < frames) stepwise.AdvanceDecoding(&decodable, 1);
    Lattice again;
    ASSERT_TRUE(stepwise.GetBestPath(&again));
    EXPECT_TRUE(fst::Equal(best, again));
  }
}

TEST_F(KaldiFasterDecoder, MaxActiveKeepsTheSearchNarrowButAlive) {
  const auto graph = CompileGraph();
  kaldi::FasterDecoderOptions opts;
  opts.max_active = 1;
  // A larger minimum would work against the limit of one active token.
  opts.min_active = 0;
  std::mt19937 rng(9);
  TableDecodable decodable = RandomDecodable(&rng, 8);
  FasterDecoder decoder(*graph, opts);
  decoder.Decode(&decodable);
  Lattice best;
  ASSERT_TRUE(decoder.GetBestPath(&best));
  int32_t emitting = 0;
  // Cost and words are not compared, since so narrow a search may miss the best path; it only has
  // to cover all 8 frames.
  PathOf(best, &emitting);
  EXPECT_EQ(emitting, 8);
}

// An engine decoder: starts the search itself and walks the best token's
// predecessors.
class EngineDecoder : public FasterDecoder {
 public:
  using FasterDecoder::FasterDecoder;
  void Start() {
    // The old tokens are taken out of the table and handed to ClearToks before the first token of
    // the new search goes in.
    ClearToks(toks_.Clear());
    // The first token carries a placeholder arc without labels or cost and has no predecessor,
    // which is where walks along prev_ stop.
    toks_.Insert(fst_.Start(), new Token(Arc(0, 0, Weight::One(), fst_.Start()), nullptr));
    // An infinite cutoff lets all epsilon arcs from the start state be followed.
    ProcessNonemitting(std::numeric_limits<double>::infinity());
  }
  void Frame(kaldi::DecodableInterface *decodable, int32_t frame) {
    // The emitting step runs first, and the cutoff it returns limits the epsilon arcs followed
    // after it.
    ProcessNonemitting(ProcessEmitting(decodable, frame));
  }
  // Emitting tokens on the best token's chain.
  int32_t EmittingOnBestChain() const {
    const Token *best = nullptr;
    for (const Elem &e : toks_.GetList())
      if (best == nullptr || *best < *e.val) best = e.val;
    int32_t count = 0;
    // The comparison adds 1 for an arc with an input label; epsilon arcs and the placeholder of
    // the first token add 0.
    for (const Token *tok = best; tok != nullptr; tok = tok->prev_) count += tok->arc_.ilabel != 0;
    return count;
  }
  size_t NumTokens() const { return toks_.Size(); }
};

TEST_F(KaldiFasterDecoder, DerivedDecoderDrivesTheSearchAndReadsTheTokens) {
  const auto graph = CompileGraph();
  kaldi::FasterDecoderOptions opts;
  std::mt19937 rng(1);
  TableDecodable decodable = RandomDecodable(&rng, 5);
  EngineDecoder decoder(*graph, opts);
  decoder.Start();
  // State 0 has no epsilon arcs, so the start token is alone until the first frame.
  EXPECT_EQ(decoder.NumTokens(), 1u);
  for (int32_t frame = 0; frame < 5; ++frame) {
    decoder.Frame(&decodable, frame);
    // Each frame extends a chain by exactly one emitting arc, however many epsilon arcs lie
    // between.
    EXPECT_EQ(decoder.EmittingOnBestChain(), frame + 1);
    EXPECT_GT(decoder.NumTokens(), 0u);
  }
}

TEST_F(KaldiFasterDecoder, DecodableDefaultsAndLatticeOptions) {
  class Minimal : public kaldi::DecodableInterface {
   public:
    float LogLikelihood(int32_t, int32_t) override { return 0; }
    bool IsLastFrame(int32_t frame) const override { return frame == 0; }
  } minimal;
  EXPECT_TRUE(EndsWith(ErrorOf([&] { minimal.NumFramesReady(); }),
                       "NumFramesReady() not implemented for this decodable type."));
  EXPECT_TRUE(EndsWith(ErrorOf([&] { minimal.NumIndices(); }), "NumIndices() not implemented for this decodable type."));

  const kaldi::LatticeFasterDecoderConfig config;
  EXPECT_EQ(config.beam, 16.0f);
  // The largest int32_t, in effect no limit on active tokens.
  EXPECT_EQ(config.max_active, 2147483647);
  EXPECT_EQ(config.lattice_beam, 10.0f);
  EXPECT_EQ(config.prune_interval, 25);
  EXPECT_TRUE(config.determinize_lattice);
  EXPECT_EQ(config.det_max_mem, 50000000);
  EXPECT_EQ(config.det_max_loop, 0);
  EXPECT_EQ(config.det_max_states, -1);
  EXPECT_EQ(config.beam_delta, 0.5f);
  EXPECT_EQ(config.hash_ratio, 2.0f);
  EXPECT_EQ(config.rescoring_beam_delta, 2.0f);

  // A graph without states has no start state, so InitDecoding must raise an error, while asking
  // for a path afterwards just returns false.
  fst::StdVectorFst empty;
  FasterDecoder decoder(empty, kaldi::FasterDecoderOptions());
  EXPECT_FALSE(ErrorOf([&] { decoder.InitDecoding(); }).empty());
  Lattice none;
  EXPECT_FALSE(decoder.GetBestPath(&none));
}

}  // namespace
