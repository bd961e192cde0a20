#include "multi_decoder_rows.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <boost/make_shared.hpp>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "bench/random_decoding.h"
#include "bench/timing.h"
#include "kaldi/lat/lattice-functions.h"
#include "ravix/decoder/lattice_constructor.h"
#include "ravix/decoder/multi_decoder.h"
#include "ravix/decoder/ravix_lattice_fast.h"
#include "ravix/util/recognition_context.h"
#include "ravix/util/task_gofer.h"

namespace decoder_bench {
namespace {

constexpr int kRounds = 5;
// The first frames of the benchmark's utterance: the subunits' lattices of
// all 6,000 random frames, determinised and unioned, do not fit the memory
// of the machines the benchmark runs on.
constexpr size_t kFrames = 1000;
constexpr int kPruneInterval = 25;
// Narrow, so that determinising the utterance's lattices stays a small
// part of the work measured: word lattices of random scores over a random
// graph grow without bound under determinisation at wider beams.
constexpr float kLatticeBeam = 0.01f;

using Payloads = std::vector<boost::shared_ptr<ravix::FramePayload>>;
using ResultPtr = boost::shared_ptr<ravix::LargeVocabResultPayload>;

class LastResult : public ravix::ProcessorObserver<ResultPtr> {
 public:
  ResultPtr result;

 protected:
  void process(ResultPtr r) override { result = r; }
};

double processCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// Every core the process may use, while it lives: the rows with decoding
// threads run outside the single core the other rows share.
class AllCores {
 public:
  AllCores() {
    pinned_ = sched_getaffinity(0, sizeof previous_, &previous_) == 0;
    cpu_set_t all;
    CPU_ZERO(&all);
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    for (long c = 0; c < cores && c < CPU_SETSIZE; ++c) CPU_SET(c, &all);
    sched_setaffinity(0, sizeof all, &all);
  }
  ~AllCores() {
    if (pinned_) sched_setaffinity(0, sizeof previous_, &previous_);
  }

 private:
  cpu_set_t previous_{};
  bool pinned_ = false;
};

std::shared_ptr<ravix::RecognitionContext> makeContext() {
  auto gofer = boost::make_shared<ravix::TaskGofer>("lattice", std::chrono::milliseconds(10000),
                                                    std::chrono::milliseconds(10000));
  ravix::ChannelTypeList channels;
  channels.types.push_back(ravix::ChannelType{0});
  return std::make_shared<ravix::RecognitionContext>(
      "bench", ravix::makeDefaultFrameModel(), channels, boost::make_shared<ravix::EmptyRecognizerCallback>(),
      boost::shared_ptr<ravix::ProcessorDebugList>(), ravix::RecognizerConfig(), boost::weak_ptr<ravix::Pipeline>(),
      false, boost::shared_ptr<const ravix::Json>(), 0, boost::make_shared<std::vector<ravix::SupplementalSubfstInfo>>(),
      boost::shared_ptr<const ravix::MetadataRedactor>(), gofer, boost::shared_ptr<ravix::ApiEventManager>(), false,
      std::unique_ptr<ravix::TensorProvider>());
}

ravix::SingleDecoderConfig subConfig(float beam, int maxActive) {
  ravix::SingleDecoderConfig config;
  config.decoderType = "kaldi-lattice";
  config.beam = beam;
  config.maxActive = maxActive;
  config.latticeBeam = kLatticeBeam;
  config.latticePruneIntervalFrames = kPruneInterval;
  config.dynamicPruning = ravix::DynamicPruningConfig();
  return config;
}

boost::shared_ptr<ravix::RavixLatticeFasterDecoder> makeDecoder(
    const fst::StdVectorFst& graph, const std::shared_ptr<ravix::RecognitionContext>& context,
    const boost::shared_ptr<const kaldi::TransitionModel>& model, const ravix::SingleDecoderConfig& config,
    int32_t subunit) {
  kaldi::LatticeFasterDecoderConfig options = bench::latticeSearchOptions(config.beam, config.maxActive);
  options.lattice_beam = kLatticeBeam;
  auto search = boost::make_shared<bench::NullLatticeSearch>(&graph, options, boost::make_shared<ravix::NullRescorer>(),
                                                            nullptr, model, -1);
  ravix::RavixLatticeFasterDecoder::Options decoderOptions;
  decoderOptions.subunitIndex = subunit;
  return boost::make_shared<ravix::RavixLatticeFasterDecoder>(
      context, config, ravix::DecoderSettingsRecord(), model, context->getFrameModel(), nullptr,
      boost::make_shared<ravix::StaticGraphStatistics>(), search, nullptr, nullptr, decoderOptions);
}

struct Run {
  Path best;
  std::vector<int32_t> latticeWordsSorted;
  double wall = 0;
  double cpu = 0;
};

// The frames in, the utterance's end; wall and process CPU time of that.
template <class Decoder>
Run feed(Decoder& decoder, const Payloads& payloads, LastResult& last) {
  Run run;
  const double wall = bench::wallSeconds();
  const double cpu = processCpuSeconds();
  decoder.setupComplete();
  for (const auto& payload : payloads) decoder.receive(payload);
  decoder.receiveEvent(boost::any(boost::make_shared<ravix::FramePayload>(payloads.back()->frameIndex(), 1)));
  run.wall = bench::wallSeconds() - wall;
  run.cpu = processCpuSeconds() - cpu;
  if (last.result && last.result->lattice) {
    // Both sides' best paths the same way: the lattice's shortest path.
    const auto& lattice = *last.result->lattice;
    kaldi::CompactLattice path;
    kaldi::CompactLatticeShortestPath(lattice, &path);
    run.best.cost = 0;
    for (auto s = path.Start(); s != fst::kNoStateId;) {
      fst::ArcIterator<kaldi::CompactLattice> arcs(path, s);
      if (arcs.Done()) {
        run.best.cost += path.Final(s).Weight().Value1() + path.Final(s).Weight().Value2();
        break;
      }
      if (arcs.Value().olabel != 0) run.best.words.push_back(arcs.Value().olabel);
      run.best.cost += arcs.Value().weight.Weight().Value1() + arcs.Value().weight.Weight().Value2();
      s = arcs.Value().nextstate;
    }
    {
      for (fst::StateIterator<kaldi::CompactLattice> s(lattice); !s.Done(); s.Next()) {
        for (fst::ArcIterator<kaldi::CompactLattice> a(lattice, s.Value()); !a.Done(); a.Next()) {
          run.latticeWordsSorted.push_back(a.Value().olabel);
        }
      }
      std::sort(run.latticeWordsSorted.begin(), run.latticeWordsSorted.end());
    }
  }
  return run;
}

Run runMulti(const fst::StdVectorFst& graph, const Payloads& payloads,
             const boost::shared_ptr<const kaldi::TransitionModel>& model, float beam, int maxActive,
             const std::string& parallelism) {
  auto context = makeContext();
  const auto sub = subConfig(beam, maxActive);
  auto config = boost::make_shared<ravix::MultiDecoderConfig>();
  config->parallelism = parallelism;
  ravix::MultiDecoder::Inputs inputs;
  for (int32_t j = 0; j < 2; ++j) {
    config->subDecoders.push_back(boost::make_shared<ravix::SingleDecoderConfig>(sub));
    inputs.subDecoders.push_back(makeDecoder(graph, context, model, sub, j));
  }
  inputs.context = context;
  inputs.config = config;
  inputs.transitionModel = model;
  inputs.combiner = boost::make_shared<ravix::LargeVocabResultCombiner>(context, context->getFrameModel(), model);
  auto decoder = boost::make_shared<ravix::MultiDecoder>(inputs);
  auto last = boost::make_shared<LastResult>();
  decoder->addObserver(last);
  Run run = feed(*decoder, payloads, *last);
  decoder->signalShutdown();
  return run;
}

// One subunit alone: the lattice decoder and its lattice construction.
Run runSingle(const fst::StdVectorFst& graph, const Payloads& payloads,
              const boost::shared_ptr<const kaldi::TransitionModel>& model, float beam, int maxActive) {
  auto context = makeContext();
  const auto sub = subConfig(beam, maxActive);
  auto decoder = makeDecoder(graph, context, model, sub, 0);
  kaldi::LatticeFasterDecoderConfig options = ravix::latticeSearchOptions(sub);
  auto constructor = boost::make_shared<ravix::LatticeConstructionProcessor>(
      context, options, model, context->getFrameModel(), false, 0, std::make_shared<const ravix::ID2TokenMap>(), 0,
      false);
  decoder->addObserver(constructor);
  auto last = boost::make_shared<LastResult>();
  constructor->addObserver(last);
  return feed(*decoder, payloads, *last);
}

bool samePath(const Path& a, const Path& b) {
  return a.words == b.words && std::fabs(a.cost - b.cost) < 1e-2 * std::max(1.0, std::fabs(b.cost));
}

}  // namespace

void multiDecoderRows(bench::Report& report, const fst::StdVectorFst& graph, const Payloads& allPayloads,
                      const boost::shared_ptr<const kaldi::TransitionModel>& model, float beam, int maxActive) {
  AllCores cores;
  const Payloads payloads(allPayloads.begin(), allPayloads.begin() + std::min(kFrames, allPayloads.size()));
  printf("multi-decoder rows: the first %zu frames\n", payloads.size());
  fflush(stdout);
  Run none, threads, single;
  const bench::Blocks parallel = bench::alternate(
      kRounds,
      [&] {
        threads = runMulti(graph, payloads, model, beam, maxActive, "threads");
        return threads.wall;
      },
      [&] {
        none = runMulti(graph, payloads, model, beam, maxActive, "none");
        return none.wall;
      });
  const bench::Blocks alone = bench::alternate(
      kRounds, [&] { return runMulti(graph, payloads, model, beam, maxActive, "none").cpu; },
      [&] {
        single = runSingle(graph, payloads, model, beam, maxActive);
        return single.cpu;
      });
  const bool sameCombined = samePath(threads.best, none.best) && threads.latticeWordsSorted == none.latticeWordsSorted;
  printf("two-subunit multi-decoder, \"threads\" and \"none\": difference: combined results differing %d\n",
         sameCombined ? 0 : 1);
  report.expect(sameCombined, "the multi-decoder's combined results differ between \"threads\" and \"none\"");
  const bool sameBest = samePath(none.best, single.best);
  printf("two-subunit multi-decoder and one subunit alone: difference: best paths differing %d, cost difference %.3g\n",
         sameBest ? 0 : 1, std::fabs(none.best.cost - single.best.cost));
  report.expect(sameBest, "the multi-decoder's best path differs from its subunit's alone");
  report.compare(
      "Two-subunit MultiDecoder, \"threads\" beside \"none\", wall time per utterance (ratio threads / none)",
      parallel.bestOurs(), parallel.bestPeer(), "s", parallel.bestOurs() / parallel.bestPeer(), bench::atMost(0.6));
  if (sysconf(_SC_NPROCESSORS_ONLN) < 2) report.reason("one core only: the subunits' threads cannot run side by side");
  report.compare(
      "Two-subunit MultiDecoder \"none\" beside one subunit alone (lattice decoder and lattice construction), process "
      "CPU time per utterance (ratio multi / alone)",
      alone.bestOurs(), alone.bestPeer(), "s", alone.bestOurs() / alone.bestPeer(), bench::atMost(2.1));
}

}  // namespace decoder_bench
