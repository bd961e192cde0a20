/*
 * Measures two searches against peers and reports each as a speed ratio with a correctness check.
 * Each row function hands bench::alternate one closure for our side and one for the peer; the
 * closures return CPU seconds and, where the path is not given by the caller, leave their best
 * path in a captured local. After the blocks are done, samePath compares the two paths, and
 * report.expect records the verdict before report.compare records the ratio against its limit. The
 * decoder is driven through its observer interface: frames go in one by one, an end event follows,
 * and the result comes back through an attached observer.
 */
#include "search_rows.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <cmath>
#include <cstdio>

#include "bench/timing.h"
#include "ravix/decoder/ravix_union_fst.h"
#include "ravix/decoder/tarvek.h"
#include "ravix/util/recognition_context.h"

namespace decoder_bench {
namespace {

constexpr int kRounds = 3;
// Added to the copied graph's word labels: label 7 becomes 100007. The two graphs' words stay
// apart as long as the original labels are below this value.
constexpr int32_t kWordShift = 100000;
constexpr float kNoLattice = 1.0f;

class FinalResult : public ravix::ProcessorObserver<boost::shared_ptr<ravix::LargeVocabResultPayload>> {
 public:
  boost::shared_ptr<ravix::LargeVocabResultPayload> result;

 protected:
  // A later result replaces an earlier one, so the last delivered is kept; the pointer stays null
  // if none arrives.
  void process(boost::shared_ptr<ravix::LargeVocabResultPayload> r) override { result = r; }
};

Path runTarvek(const fst::StdVectorFst& graph, const std::vector<boost::shared_ptr<ravix::FramePayload>>& payloads,
               const boost::shared_ptr<const kaldi::TransitionModel>& model, float beam, int maxActive,
               double* seconds) {
  ravix::SingleDecoderConfig config;
  config.beam = beam;
  config.maxActive = maxActive;
  config.latticeBeam = kNoLattice;
  // The empty deleter lends the caller's graph to an interface that wants a shared_ptr. Without it
  // the last owner would delete an object it does not own, so the graph must outlive the decoder.
  const auto held = boost::shared_ptr<const fst::StdVectorFst>(&graph, [](const fst::StdVectorFst*) {});
  auto search = boost::make_shared<ravix::Tarvek::SearchSpace<boost::shared_ptr<ravix::NullRescorer>>>(
      nullptr, model, nullptr, held, boost::make_shared<ravix::NullRescorer>());
  auto decoder = boost::make_shared<ravix::TarvekDecoder>(
      ravix::makeDefaultRecognitionContext(), config, ravix::DecoderSettingsRecord(), model,
      ravix::RavixRecognitionFrameModel(ravix::RavixFrameModel(25000, 10000, 16000, 1, 1)), nullptr,
      boost::make_shared<ravix::StaticGraphStatistics>(), graph, 0, search, 0, false);
  auto last = boost::make_shared<FinalResult>();
  decoder->addObserver(last);
  // Construction stays outside the timing; setup, the frames and the end event are inside. The
  // clock is the calling thread's.
  const double start = bench::threadCpuSeconds();
  decoder->setupComplete();
  for (const auto& payload : payloads) decoder->receive(payload);
  // The end event carries the last frame's index, so `payloads` must not be empty.
  decoder->receiveEvent(boost::any(boost::make_shared<ravix::FramePayload>(payloads.back()->frameIndex(), 1)));
  *seconds = bench::threadCpuSeconds() - start;
  Path best;
  // No result gives an empty word list with cost 0.
  if (!last->result) return best;
  best.words = last->result->oneBestWords;
  best.cost = last->result->bestPathCosts.graphCost + last->result->bestPathCosts.acousticCost;
  return best;
}

// The cost tolerance is 1% of b's, but never below 0.01: for b at 500 the gap must be under 5, for
// b at 0.2 under 0.01. Words must match exactly.
bool samePath(const Path& a, const Path& b) {
  return a.words == b.words && std::fabs(a.cost - b.cost) < 1e-2 * std::max(1.0, std::fabs(b.cost));
}

}  // namespace

void tarvekRow(bench::Report& report, const fst::StdVectorFst& graph,
               const std::vector<boost::shared_ptr<ravix::FramePayload>>& payloads,
               const boost::shared_ptr<const kaldi::TransitionModel>& model, float beam, int maxActive,
               const Path& peer, const std::function<double()>& timedPeer) {
  Path ours;
  const bench::Blocks blocks = bench::alternate(
      kRounds,
      [&] {
        double seconds = 0;
        ours = runTarvek(graph, payloads, model, beam, maxActive, &seconds);
        return seconds;
      },
      timedPeer);
  const bool same = samePath(ours, peer);
  printf(
      "tarvek decoder and the landed faster search: difference: best paths differing %d, largest cost difference "
      "%.3g\n",
      same ? 0 : 1, std::fabs(ours.cost - peer.cost));
  report.expect(same, "the tarvek decoder's best path differs from the landed faster search's");
  // Turns seconds per run into microseconds per frame: with 500 frames the factor is 2000, so 0.05
  // s reads as 100 us. The ratio below uses the raw seconds, as the factor would cancel.
  const double usPerFrame = 1e6 / static_cast<double>(payloads.size());
  report.compare(
      "TarvekDecoder without a language model, CPU time per frame (landed kaldi::FasterDecoder as peer; "
      "ratio ours / peer)",
      blocks.bestOurs() * usPerFrame, blocks.bestPeer() * usPerFrame, "us", blocks.bestOurs() / blocks.bestPeer(),
      bench::atMost(1.2));
}

void unionLatticeRow(bench::Report& report, const fst::StdVectorFst& graph,
                     const std::function<Path(const fst::StdFst&)>& search) {
  fst::StdVectorFst other(graph);
  for (fst::StateIterator<fst::StdVectorFst> states(other); !states.Done(); states.Next()) {
    for (fst::MutableArcIterator<fst::StdVectorFst> arcs(&other, states.Value()); !arcs.Done(); arcs.Next()) {
      fst::StdArc arc = arcs.Value();
      // Label 0 is epsilon in OpenFst; shifting it would turn silent arcs into words.
      if (arc.olabel != 0) arc.olabel += kWordShift;
      arcs.SetValue(arc);
    }
  }
  // 0.0 is the tropical semiring's One, a weight that adds no cost.
  const fst::StdRavixUnionFst unionFst({&graph, &other}, std::vector<fst::TropicalWeight>(2, 0.0f));
  // fst::Union changes its first argument, hence the copy. Both unions are built before the clock
  // starts, so only searching is timed.
  fst::StdVectorFst peerFst(graph);
  fst::Union(&peerFst, other);
  Path ours, peer;
  const bench::Blocks blocks = bench::alternate(
      kRounds, [&] { return bench::timed(bench::threadCpuSeconds, [&] { ours = search(unionFst); }); },
      [&] { return bench::timed(bench::threadCpuSeconds, [&] { peer = search(peerFst); }); });
  // A path with words has a twin of equal cost in the shifted copy, so equal words also mean that
  // both searches settled on the same graph.
  const bool same = samePath(ours, peer);
  printf(
      "lattice search over the union FST and over fstunion: difference: best paths differing %d, largest cost "
      "difference %.3g\n",
      same ? 0 : 1, std::fabs(ours.cost - peer.cost));
  report.expect(same, "the lattice search's best path over the union FST differs from the one over fstunion");
  report.compare(
      "lattice search over a RavixUnionFst of two graphs, CPU time (the same search over their fstunion "
      "as a VectorFst as peer; ratio ours / peer)",
      blocks.bestOurs(), blocks.bestPeer(), "s", blocks.bestOurs() / blocks.bestPeer(), bench::atMost(1.3));
}

}  // namespace decoder_bench
