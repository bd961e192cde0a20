/* The engine's decoders beside the landed faster search, one core, on a
 * random decoding graph (200,000 states, 2,000 pdfs, words on a tenth of the
 * arcs) and 6,000 frames of random scores, beam 13, max_active 7,000.
 *
 * - The one-best faster decoder behind the decoder processor (frame payloads
 *   in, one result out) beside the landed faster search over the same
 *   scores: CPU time per frame, ratio ours / peer (target <= 1.1).
 * - The lattice decoder behind the decoder processor, its trellis
 *   garbage-collected every 25 frames on the recognition's task gofer (the
 *   CPU time of both threads) beside the same peer (target <= 2.5), its
 *   share of real time at 100 frames per second (target <= 0.25) and its
 *   peak trellis size.
 * - A two-subunit multi-decoder (both subunits lattice decoders over the
 *   graph) on the first 1,000 frames: "threads" beside "none", wall time (target <= 0.6), on every
 *   core the process may use; "none" beside one subunit alone, process CPU
 *   time (target <= 2.1); combined results checked equal.
 * Both sides' best paths are compared: the faster decoder's must equal the
 * peer's ("difference" lines give the paths that differ and the largest
 * cost difference). Given a folder, the small reference case (wide beams)
 * is written there: graph.fst, loglikes.txt (a line per frame, the
 * log-likelihoods of input labels 1..N) and <decoder>.words (best word ids).
 */
#include <boost/make_shared.hpp>
#include <cmath>
#include <cstdio>
#include <ctime>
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
#include "ravix/decoder/ravix_lattice_fast.h"
#include "ravix/util/task_gofer.h"
#include "ravix/scorer/persistent_scores.h"
#include "ravix/util/recognition_context.h"
#include "multi_decoder_rows.h"
#include "search_rows.h"

namespace {

constexpr int kStates = 200000;
constexpr int kPdfs = 2000;
constexpr int kFrames = 6000;
constexpr float kBeam = 13.0f;
constexpr int kMaxActive = 7000;
constexpr int kPruneInterval = 25;
constexpr double kFrameSeconds = 0.01;
constexpr int kRounds = 3;

using bench::BestPath;
using bench::LatticeRun;
using bench::makeTransitionModel;
using bench::MatrixDecodable;
using bench::randomGraph;
using bench::randomScores;
using Rows = bench::ScoreRows;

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

// The bare lattice search without a language model on one thread, its
// trellis pruned every prune interval over all frames but the newest: over
// any FST (the union row searches two kinds of one graph).
LatticeRun runLatticeSearch(const fst::StdFst& graph, const Rows& rows,
                            const boost::shared_ptr<const kaldi::TransitionModel>& model, float beam, int maxActive) {
  return bench::runLatticeSearch(graph, rows, model, beam, maxActive, kPruneInterval,
                                 boost::make_shared<ravix::NullRescorer>());
}

// CPU time of the whole process: the decoding thread and the task gofer's
// thread that runs the garbage-collection prunes.
double processCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// The lattice decoder behind the decoder processor, without a language
// model, its trellis garbage-collected every prune interval on the
// recognition's task gofer; the payloads are made before the clock starts.
LatticeRun runLattice(const fst::StdVectorFst& graph,
                      const std::vector<boost::shared_ptr<ravix::FramePayload>>& payloads,
                      const boost::shared_ptr<const kaldi::TransitionModel>& model, float beam, int maxActive,
                      double* seconds) {
  const kaldi::LatticeFasterDecoderConfig options = bench::latticeSearchOptions(beam, maxActive);
  ravix::SingleDecoderConfig config;
  config.beam = beam;
  config.maxActive = maxActive;
  config.latticeBeam = options.lattice_beam;
  config.latticePruneIntervalFrames = kPruneInterval;
  config.dynamicPruning = ravix::DynamicPruningConfig();
  auto search = boost::make_shared<bench::NullLatticeSearch>(&graph, options, boost::make_shared<ravix::NullRescorer>(),
                                                            nullptr, model, -1);
  auto gofer = boost::make_shared<ravix::TaskGofer>("lattice", std::chrono::milliseconds(10000),
                                                    std::chrono::milliseconds(10000));
  ravix::ChannelTypeList channels;
  channels.types.push_back(ravix::ChannelType{0});
  auto context = std::make_shared<ravix::RecognitionContext>(
      "bench", ravix::makeDefaultFrameModel(), channels, boost::make_shared<ravix::EmptyRecognizerCallback>(),
      boost::shared_ptr<ravix::ProcessorDebugList>(), ravix::RecognizerConfig(), boost::weak_ptr<ravix::Pipeline>(),
      false, boost::shared_ptr<const ravix::Json>(), 0, boost::make_shared<std::vector<ravix::SupplementalSubfstInfo>>(),
      boost::shared_ptr<const ravix::MetadataRedactor>(), gofer, boost::shared_ptr<ravix::ApiEventManager>(), false,
      std::unique_ptr<ravix::TensorProvider>());
  auto decoder = boost::make_shared<ravix::RavixLatticeFasterDecoder>(
      context, config, ravix::DecoderSettingsRecord(), model,
      ravix::RavixRecognitionFrameModel(ravix::RavixFrameModel(25000, 10000, 16000, 1, 1)), nullptr,
      boost::make_shared<ravix::StaticGraphStatistics>(), search, nullptr, nullptr,
      ravix::RavixLatticeFasterDecoder::Options());
  auto last = boost::make_shared<LastResult>();
  decoder->addObserver(last);
  LatticeRun run;
  const double start = processCpuSeconds();
  decoder->setupComplete();
  for (const auto& payload : payloads) {
    decoder->receive(payload);
    run.peakTokens = std::max(run.peakTokens, decoder->GetTrellisPtr()->NumTokens());
  }
  decoder->receiveEvent(boost::any(boost::make_shared<ravix::FramePayload>(payloads.back()->frameIndex(), 1)));
  *seconds = processCpuSeconds() - start;
  if (!last->result) return run;
  // The best path, with its final cost when a final state was reached.
  const ravix::LargeVocabResultPayload& result = *last->result;
  const auto path = result.mTrellis->MakeBestPathTrellis(result.resultFlag);
  // The copy is one chain from its start token.
  const kaldi::Trellis::Token* end = path->StartToken();
  if (end == nullptr) return run;
  for (; end->links != nullptr; end = end->links->next_tok) {
    if (end->links->olabel > 0) run.best.words.push_back(end->links->olabel);
  }
  run.best.cost = end->tot_cost + (result.resultFlag ? end->final_cost : 0.0f) - path->TotalCostOffset();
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
  writeWords(folder + "/lattice-search.words", runLattice(graph, payloadsOf(rows), model, 1000.0f, -1, &seconds).best);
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
    double seconds = 0;
    lattice = runLattice(graph, payloads, model, kBeam, kMaxActive, &seconds);
    latticeTimes.push_back(seconds);
  }

  const bool same =
      ours.words == peer.words && std::fabs(ours.cost - peer.cost) < 1e-2 * std::max(1.0, std::fabs(peer.cost));
  printf(
      "faster decoder and the landed faster search: difference: best paths differing %d, largest cost difference "
      "%.3g\n",
      same ? 0 : 1, std::fabs(ours.cost - peer.cost));
  printf(
      "lattice decoder and the landed faster search: difference: best paths differing %d, largest cost difference "
      "%.3g\n",
      lattice.best.words == peer.words ? 0 : 1, std::fabs(lattice.best.cost - peer.cost));
  report.expect(same, "the faster decoder's best path differs from the landed faster search's");
  report.expect(lattice.best.words == peer.words,
                "the lattice decoder's best word sequence differs from the landed faster search's");

  const double usPerFrame = 1e6 / kFrames;
  const double oursFrame = faster.bestOurs() * usPerFrame;
  const double peerFrame = faster.bestPeer() * usPerFrame;
  const double latticeFrame = *std::min_element(latticeTimes.begin(), latticeTimes.end()) * usPerFrame;
  report.compare("RavixFasterDecoder CPU time per frame (landed kaldi::FasterDecoder as peer; ratio ours / peer)",
                 oursFrame, peerFrame, "us", oursFrame / peerFrame, bench::atMost(1.1));
  report.compare(
      "RavixLatticeFasterDecoder with garbage collection every 25 frames on the task gofer, CPU time of both "
      "threads per frame (landed kaldi::FasterDecoder as peer; ratio ours / peer)",
      latticeFrame, peerFrame, "us", latticeFrame / peerFrame, bench::atMost(2.5));
  report.figure("RavixLatticeFasterDecoder share of real time at 100 frames/s", latticeFrame * 1e-6 / kFrameSeconds, "",
                bench::atMost(0.25));
  printf("RavixLatticeFasterDecoder peak trellis size: %d tokens\n", lattice.peakTokens);
  decoder_bench::tarvekRow(report, graph, payloads, model, kBeam, kMaxActive, {peer.words, peer.cost}, [&] {
    return bench::timed(bench::threadCpuSeconds, [&] { runPeer(graph, rows, *model, kBeam, kMaxActive); });
  });
  decoder_bench::unionLatticeRow(report, graph, [&](const fst::StdFst& searched) {
    const LatticeRun run = runLatticeSearch(searched, rows, model, kBeam, kMaxActive);
    return decoder_bench::Path{run.best.words, run.best.cost};
  });
  decoder_bench::multiDecoderRows(report, graph, payloads, model, kBeam, kMaxActive);
  return report.exitCode();
}
