/* The engine's decoders beside the landed faster search, one core, on a
 * random decoding graph (200,000 states, 2,000 pdfs, words on a tenth of the
 * arcs) and 6,000 frames of random scores, beam 13, max_active 7,000.
 *
 * - The one-best faster decoder behind the decoder processor (frame payloads
 *   in, one result out) beside the landed faster search over the same
 *   scores: CPU time per frame, ratio ours / peer (target <= 1.1).
 * - The lattice search with a trellis prune every 25 frames (run here on the
 *   decoding thread) beside the same peer (target <= 2.5), its share of real
 *   time at 100 frames per second (target <= 0.25) and its peak trellis size.
 * Both sides' best paths are compared: the faster decoder's must equal the
 * peer's ("difference" lines give the paths that differ and the largest
 * cost difference). Given a folder, the small reference case (wide beams)
 * is written there: graph.fst, loglikes.txt (a line per frame, the
 * log-likelihoods of input labels 1..N) and <decoder>.words (best word ids).
 */
#include <boost/make_shared.hpp>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/random_decoding.h"
#include "bench/report.h"
#include "bench/timing.h"
#include "kaldi/decoder/faster-decoder.h"
#include "ravix/decoder/lattice_faster_decoder_ext.h"
#include "ravix/decoder/ravix_fast.h"
#include "ravix/scorer/persistent_scores.h"
#include "ravix/util/recognition_context.h"

namespace {

constexpr int kStates = 200000;
constexpr int kPdfs = 2000;
constexpr int kFrames = 6000;
constexpr float kBeam = 13.0f;
constexpr int kMaxActive = 7000;
constexpr int kPruneInterval = 25;
constexpr double kFrameSeconds = 0.01;
constexpr int kRounds = 3;
constexpr float kInfinity = std::numeric_limits<float>::infinity();

using bench::MatrixDecodable;
using bench::makeTransitionModel;
using bench::randomGraph;
using bench::randomScores;
using Rows = bench::ScoreRows;

struct BestPath {
  std::vector<int32_t> words;
  double cost = kInfinity;
};

BestPath linear(const kaldi::Lattice& path) {
  BestPath best;
  best.cost = 0;
  for (auto s = path.Start(); s != fst::kNoStateId;) {
    fst::ArcIterator<kaldi::Lattice> arcs(path, s);
    if (arcs.Done()) {
      best.cost += path.Final(s).Value1() + path.Final(s).Value2();
      break;
    }
    if (arcs.Value().olabel != 0) best.words.push_back(arcs.Value().olabel);
    best.cost += arcs.Value().weight.Value1() + arcs.Value().weight.Value2();
    s = arcs.Value().nextstate;
  }
  return best;
}

BestPath runPeer(const fst::StdVectorFst& graph, const Rows& rows, const kaldi::TransitionModel& model, float beam,
                 int maxActive) {
  kaldi::FasterDecoderOptions options;
  options.beam = beam;
  options.max_active = maxActive;
  kaldi::FasterDecoder decoder(graph, options);
  MatrixDecodable decodable(rows, model);
  decoder.Decode(&decodable);
  kaldi::Lattice path;
  if (!decoder.GetBestPath(&path)) return {};
  return linear(path);
}

class LastResult : public ravix::ProcessorObserver<boost::shared_ptr<ravix::LargeVocabResultPayload>> {
 public:
  boost::shared_ptr<ravix::LargeVocabResultPayload> result;

 protected:
  void process(boost::shared_ptr<ravix::LargeVocabResultPayload> r) override { result = r; }
};

std::vector<boost::shared_ptr<ravix::FramePayload>> payloadsOf(const Rows& rows) {
  std::vector<boost::shared_ptr<ravix::FramePayload>> payloads;
  for (size_t t = 0; t < rows.size(); ++t) {
    auto payload = boost::make_shared<ravix::FramePayload>(static_cast<int64_t>(t), 1);
    payload->addScoreShelf(boost::make_shared<ravix::SimpleScoreShelf>(rows[t]),
                           ravix::primitives::FeatureTypeT(ravix::primitives::FeatureKind::DEFAULT), 0, "");
    payloads.push_back(payload);
  }
  return payloads;
}

// The faster decoder behind the decoder processor; the payloads are made
// before the clock starts.
BestPath runOurs(const fst::StdVectorFst& graph, const std::vector<boost::shared_ptr<ravix::FramePayload>>& payloads,
                 const boost::shared_ptr<const kaldi::TransitionModel>& model, float beam, int maxActive,
                 double* seconds) {
  ravix::SingleDecoderConfig config;
  config.beam = beam;
  config.maxActive = maxActive;
  config.beamDelta = 0.5f;
  auto decoder = boost::make_shared<ravix::RavixFasterDecoder>(
      ravix::makeDefaultRecognitionContext(), config, ravix::DecoderSettingsRecord(), model,
      ravix::RavixRecognitionFrameModel(ravix::RavixFrameModel(25000, 10000, 16000, 1, 1)), nullptr,
      boost::make_shared<ravix::StaticGraphStatistics>(), graph, 10);
  auto last = boost::make_shared<LastResult>();
  decoder->addObserver(last);
  const double start = bench::threadCpuSeconds();
  decoder->setupComplete();
  for (const auto& payload : payloads) decoder->receive(payload);
  decoder->receiveEvent(boost::any(boost::make_shared<ravix::FramePayload>(payloads.back()->frameIndex(), 1)));
  *seconds = bench::threadCpuSeconds() - start;
  BestPath best;
  if (!last->result) return best;
  best.words = last->result->oneBestWords;
  best.cost = last->result->bestPathCosts.graphCost + last->result->bestPathCosts.acousticCost;
  return best;
}

struct LatticeRun {
  BestPath best;
  int peakTokens = 0;
};

// The lattice search without a language model, its trellis pruned every
// prune interval over all frames but the newest.
LatticeRun runLattice(const fst::StdVectorFst& graph, const Rows& rows,
                      const boost::shared_ptr<const kaldi::TransitionModel>& model, float beam, int maxActive) {
  const kaldi::LatticeFasterDecoderConfig options = bench::latticeSearchOptions(beam, maxActive);
  bench::NullLatticeSearch search(&graph, options, boost::make_shared<ravix::NullRescorer>(), nullptr, model, -1);
  MatrixDecodable decodable(rows, *model);
  LatticeRun run;
  bench::startSearch(search);
  bench::searchAllFrames(search, decodable, [&](int32_t f, kaldi::Trellis& trellis) {
    run.peakTokens = std::max(run.peakTokens, trellis.NumTokens());
    if (f < 2 || f % kPruneInterval != 0) return;
    trellis.ReleaseFreedTokens();
    trellis.ReleaseFreedLinks();
    std::vector<kaldi::Trellis::TokenList*> frames;
    for (size_t i = 0; i + 1 < trellis.NumFrames(); ++i) frames.push_back(&trellis.ActiveTokens()[i]);
    trellis.PruneActiveTokens(frames, 0, options.lattice_beam * 0.1f);
  });
  kaldi::Trellis& trellis = *search.trellis();
  kaldi::Trellis::Token* winner = nullptr;
  double winnerCost = kInfinity;
  for (kaldi::Trellis::Token* tok = trellis.ActiveTokens().back().toks; tok != nullptr; tok = tok->next) {
    const double cost = tok->tot_cost + search.FinalCost(static_cast<int32_t>(tok->state & 0xffffffff), 0);
    if (cost < winnerCost) {
      winnerCost = cost;
      winner = tok;
    }
  }
  if (winner == nullptr) return run;
  double offsets = 0;
  for (float o : trellis.GetCostOffsets()) offsets += o;
  run.best.cost = winnerCost - offsets;
  for (kaldi::Trellis::Token* tok = winner; tok->best_in_link != nullptr; tok = tok->backpointer) {
    if (tok->best_in_link->olabel > 0) run.best.words.insert(run.best.words.begin(), tok->best_in_link->olabel);
  }
  return run;
}

void writeWords(const std::string& path, const BestPath& best) {
  std::ofstream out(path);
  for (size_t i = 0; i < best.words.size(); ++i) out << (i ? " " : "") << best.words[i];
  out << "\n";
}

// The small case with wide beams, for checking by other tools.
bool writeReferenceCase(const std::string& folder, bench::Report& report) {
  const int pdfs = 20;
  const auto model = makeTransitionModel(pdfs);
  const fst::StdVectorFst graph = randomGraph(60, pdfs, 7);
  const Rows rows = randomScores(40, pdfs, 11);
  if (!graph.Write(folder + "/graph.fst")) {
    report.fail("writing " + folder + "/graph.fst");
    return false;
  }
  std::ofstream scores(folder + "/loglikes.txt");
  for (const auto& row : rows) {
    for (int32_t tid = 1; tid <= 2 * pdfs; ++tid) {
      scores << (tid > 1 ? " " : "") << row[static_cast<size_t>(model->TransitionIdToPdf(tid))];
    }
    scores << "\n";
  }
  double seconds = 0;
  writeWords(folder + "/kaldi-faster.words", runPeer(graph, rows, *model, 1000.0f, -1));
  writeWords(folder + "/ravix-faster.words", runOurs(graph, payloadsOf(rows), model, 1000.0f, -1, &seconds));
  writeWords(folder + "/lattice-search.words", runLattice(graph, rows, model, 1000.0f, -1).best);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bench::Report report;
  bench::OneCore core;
  if (argc > 1 && !writeReferenceCase(argv[1], report)) return report.exitCode();

  printf("decoder_bench: random graph of %d states, %d pdfs, %d frames, beam %.0f, max_active %d, one core\n", kStates,
         kPdfs, kFrames, kBeam, kMaxActive);
  const auto model = makeTransitionModel(kPdfs);
  const fst::StdVectorFst graph = randomGraph(kStates, kPdfs, 1);
  const Rows rows = randomScores(kFrames, kPdfs, 2);
  const auto payloads = payloadsOf(rows);

  BestPath ours, peer;
  LatticeRun lattice;
  const bench::Blocks faster = bench::alternate(
      kRounds,
      [&] {
        double seconds = 0;
        ours = runOurs(graph, payloads, model, kBeam, kMaxActive, &seconds);
        return seconds;
      },
      [&] {
        return bench::timed(bench::threadCpuSeconds, [&] { peer = runPeer(graph, rows, *model, kBeam, kMaxActive); });
      });
  std::vector<double> latticeTimes;
  for (int r = 0; r < kRounds; ++r) {
    latticeTimes.push_back(
        bench::timed(bench::threadCpuSeconds, [&] { lattice = runLattice(graph, rows, model, kBeam, kMaxActive); }));
  }

  const bool same =
      ours.words == peer.words && std::fabs(ours.cost - peer.cost) < 1e-2 * std::max(1.0, std::fabs(peer.cost));
  printf(
      "faster decoder and the landed faster search: difference: best paths differing %d, largest cost difference "
      "%.3g\n",
      same ? 0 : 1, std::fabs(ours.cost - peer.cost));
  printf(
      "lattice search and the landed faster search: difference: best paths differing %d, largest cost difference "
      "%.3g\n",
      lattice.best.words == peer.words ? 0 : 1, std::fabs(lattice.best.cost - peer.cost));
  report.expect(same, "the faster decoder's best path differs from the landed faster search's");

  const double usPerFrame = 1e6 / kFrames;
  const double oursFrame = faster.bestOurs() * usPerFrame;
  const double peerFrame = faster.bestPeer() * usPerFrame;
  const double latticeFrame = *std::min_element(latticeTimes.begin(), latticeTimes.end()) * usPerFrame;
  report.compare("RavixFasterDecoder CPU time per frame (landed kaldi::FasterDecoder as peer; ratio ours / peer)",
                 oursFrame, peerFrame, "us", oursFrame / peerFrame, bench::atMost(1.1));
  report.compare(
      "lattice search with a trellis prune every 25 frames, CPU time per frame (landed "
      "kaldi::FasterDecoder as peer; ratio ours / peer)",
      latticeFrame, peerFrame, "us", latticeFrame / peerFrame, bench::atMost(2.5));
  report.figure("lattice search share of real time at 100 frames/s", latticeFrame * 1e-6 / kFrameSeconds, "",
                bench::atMost(0.25));
  printf("lattice search peak trellis size: %d tokens\n", lattice.peakTokens);
  return report.exitCode();
}
