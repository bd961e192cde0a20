#include "multi_decoder_rows.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/make_shared.hpp>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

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
// The rounds of "none" beside one subunit alone. Under other load a round's
// process CPU time falls at one of two levels, on either side, the higher
// some half above the lower; in five rounds one side could miss the lower
// level the other reached.
constexpr int kAloneRounds = 15;
constexpr double kAloneTarget = 2.1;
// The first frames of the benchmark's utterance: the subunits' lattices of
// all 6,000 random frames, determinised and unioned, do not fit the memory
// of the machines the benchmark runs on.
constexpr size_t kFrames = 1000;
constexpr int kPruneInterval = 25;
// Narrow, so that determinising the utterance's lattices stays a small
// part of the work measured: word lattices of random scores over a random
// graph grow without bound under determinisation at wider beams.
constexpr float kLatticeBeam = 0.01f;
constexpr double kThreadsTarget = 0.6;
// A "threads" round whose threads waited for a core longer than this share
// of its wall time ran on a machine too busy for the row.
constexpr double kCoreWaitShare = 0.1;
// The sides of the rounds: "threads", "none", and the floor of "threads",
// two subunits alone side by side, pruning on their gofers or on their own
// threads.
constexpr int kThreadsSide = 0;
constexpr int kNoneSide = 1;
constexpr int kApartOnGofersSide = 2;
constexpr int kApartOnOwnThreadsSide = 3;
// The sides of the rounds of process CPU time: "none", one subunit alone,
// and the floor of "none", two subunits alone one after the other.
constexpr int kNoneCpuSide = 0;
constexpr int kAloneSide = 1;
constexpr int kInTurnSide = 2;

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

// A subunit that adds up the wall time of its frames and of its
// utterance's end (its lattice and what its chain does with it), on
// whichever thread runs them.
class TimedDecoder : public ravix::RavixLatticeFasterDecoder {
 public:
  using RavixLatticeFasterDecoder::RavixLatticeFasterDecoder;
  double seconds = 0;

  void receiveForwarded(ravix::FramePayloadPtr payload) override {
    const double start = bench::wallSeconds();
    RavixLatticeFasterDecoder::receiveForwarded(std::move(payload));
    seconds += bench::wallSeconds() - start;
  }

 protected:
  void process(ravix::FramePayloadPtr payload) override {
    const double start = bench::wallSeconds();
    RavixLatticeFasterDecoder::process(std::move(payload));
    seconds += bench::wallSeconds() - start;
  }
};

boost::shared_ptr<TimedDecoder> makeDecoder(
    const fst::StdVectorFst& graph, const std::shared_ptr<ravix::RecognitionContext>& context,
    const boost::shared_ptr<const kaldi::TransitionModel>& model, const ravix::SingleDecoderConfig& config,
    int32_t subunit) {
  kaldi::LatticeFasterDecoderConfig options = bench::latticeSearchOptions(config.beam, config.maxActive);
  options.lattice_beam = kLatticeBeam;
  auto search = boost::make_shared<bench::NullLatticeSearch>(&graph, options, boost::make_shared<ravix::NullRescorer>(),
                                                            nullptr, model, -1);
  ravix::RavixLatticeFasterDecoder::Options decoderOptions;
  decoderOptions.subunitIndex = subunit;
  return boost::make_shared<TimedDecoder>(
      context, config, ravix::DecoderSettingsRecord(), model, context->getFrameModel(), nullptr,
      boost::make_shared<ravix::StaticGraphStatistics>(), search, nullptr, nullptr, decoderOptions);
}

// A thread's scheduler accounting: time on a core, time it was ready to
// run but waited for one (the rest of its life it was blocked), how often
// it blocked, was preempted and moved to another core.
struct ThreadTimes {
  double onCpu = 0;
  double runnable = 0;
  long sleeps = 0;
  long preemptions = 0;
  long migrations = 0;
};

long schedulerCount(const std::string& path, const std::string& key) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, key.size(), key) != 0 || line.size() <= key.size() || line[key.size()] != ' ') continue;
    const auto colon = line.find(':');
    return colon == std::string::npos ? 0 : std::stol(line.substr(colon + 1));
  }
  return 0;
}

// `folder`: the thread's /proc folder.
ThreadTimes schedulerTimes(const std::string& folder) {
  std::ifstream in(folder + "/schedstat");
  double onCpuNs = 0;
  double runnableNs = 0;
  ThreadTimes times;
  if (!(in >> onCpuNs >> runnableNs)) return times;
  times.onCpu = 1e-9 * onCpuNs;
  times.runnable = 1e-9 * runnableNs;
  times.sleeps = schedulerCount(folder + "/sched", "nr_voluntary_switches");
  times.preemptions = schedulerCount(folder + "/sched", "nr_involuntary_switches");
  times.migrations = schedulerCount(folder + "/sched", "se.nr_migrations");
  return times;
}

ThreadTimes ownThreadTimes() { return schedulerTimes("/proc/thread-self"); }

ThreadTimes since(const ThreadTimes& start, const ThreadTimes& end) {
  return ThreadTimes{end.onCpu - start.onCpu, end.runnable - start.runnable, end.sleeps - start.sleeps,
                     end.preemptions - start.preemptions, end.migrations - start.migrations};
}

struct Run {
  Path best;
  std::vector<int32_t> latticeWordsSorted;
  double wall = 0;
  double cpu = 0;
  // The pushing thread's and, with "threads", the decoding thread's.
  ThreadTimes pushing;
  ThreadTimes worker;
  // Each subunit's wall time of its frames and its utterance's end.
  std::vector<double> subunits;
};

void readResult(const LastResult& last, Run* out);

// The frames in, the utterance's end.
template <class Decoder>
void decodeAll(Decoder& decoder, const Payloads& payloads) {
  decoder.setupComplete();
  for (const auto& payload : payloads) decoder.receive(payload);
  decoder.receiveEvent(boost::any(boost::make_shared<ravix::FramePayload>(payloads.back()->frameIndex(), 1)));
}

// The frames in, the utterance's end; wall and process CPU time of that.
template <class Decoder>
Run feed(Decoder& decoder, const Payloads& payloads, LastResult& last) {
  Run run;
  const ThreadTimes pushing = ownThreadTimes();
  const double wall = bench::wallSeconds();
  const double cpu = processCpuSeconds();
  decodeAll(decoder, payloads);
  run.wall = bench::wallSeconds() - wall;
  run.cpu = processCpuSeconds() - cpu;
  run.pushing = since(pushing, ownThreadTimes());
  readResult(last, &run);
  return run;
}

// Both sides' best paths the same way: the lattice's shortest path.
void readResult(const LastResult& last, Run* out) {
  Run& run = *out;
  if (last.result && last.result->lattice) {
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
}

Run runMulti(const fst::StdVectorFst& graph, const Payloads& payloads,
             const boost::shared_ptr<const kaldi::TransitionModel>& model, float beam, int maxActive,
             const std::string& parallelism) {
  auto context = makeContext();
  const auto sub = subConfig(beam, maxActive);
  auto config = boost::make_shared<ravix::MultiDecoderConfig>();
  config->parallelism = parallelism;
  ravix::MultiDecoder::Inputs inputs;
  std::vector<boost::shared_ptr<TimedDecoder>> timed;
  for (int32_t j = 0; j < 2; ++j) {
    config->subDecoders.push_back(boost::make_shared<ravix::SingleDecoderConfig>(sub));
    timed.push_back(makeDecoder(graph, context, model, sub, j));
    inputs.subDecoders.push_back(timed.back());
  }
  inputs.context = context;
  inputs.config = config;
  inputs.transitionModel = model;
  inputs.combiner = boost::make_shared<ravix::LargeVocabResultCombiner>(context, context->getFrameModel(), model);
  auto decoder = boost::make_shared<ravix::MultiDecoder>(inputs);
  auto last = boost::make_shared<LastResult>();
  decoder->addObserver(last);
  Run run = feed(*decoder, payloads, *last);
  // The decoding thread was started with the utterance and is idle now.
  for (const auto& stage : decoder->workerStages()) {
    run.worker = schedulerTimes("/proc/self/task/" + std::to_string(stage->workerThreadId()));
  }
  decoder->signalShutdown();
  for (const auto& subunit : timed) run.subunits.push_back(subunit->seconds);
  return run;
}

// One subunit alone, on a recognition of its own: the lattice decoder and
// its lattice construction.
struct Subunit {
  boost::shared_ptr<TimedDecoder> decoder;
  boost::shared_ptr<LastResult> last;
};

Subunit makeSubunit(const fst::StdVectorFst& graph, const std::shared_ptr<ravix::RecognitionContext>& context,
                    const boost::shared_ptr<const kaldi::TransitionModel>& model, float beam, int maxActive,
                    int32_t index) {
  const auto sub = subConfig(beam, maxActive);
  Subunit subunit{makeDecoder(graph, context, model, sub, index), boost::make_shared<LastResult>()};
  kaldi::LatticeFasterDecoderConfig options = ravix::latticeSearchOptions(sub);
  auto constructor = boost::make_shared<ravix::LatticeConstructionProcessor>(
      context, options, model, context->getFrameModel(), false, 0, std::make_shared<const ravix::ID2TokenMap>(), 0,
      false);
  subunit.decoder->addObserver(constructor);
  constructor->addObserver(subunit.last);
  return subunit;
}

Subunit makeSubunit(const fst::StdVectorFst& graph, const boost::shared_ptr<const kaldi::TransitionModel>& model,
                    float beam, int maxActive) {
  return makeSubunit(graph, makeContext(), model, beam, maxActive, 0);
}

Run runSingle(const fst::StdVectorFst& graph, const Payloads& payloads,
              const boost::shared_ptr<const kaldi::TransitionModel>& model, float beam, int maxActive) {
  Subunit subunit = makeSubunit(graph, model, beam, maxActive);
  return feed(*subunit.decoder, payloads, *subunit.last);
}

// The least "none" can do: two subunits alone on one recognition (its gofer
// prunes both, as the multi-decoder's does), each with its lattice
// construction, fed every frame one after the other and then the
// utterance's end; nothing joins or combines their results. Process CPU
// time of that; each one's best path in `sides`.
double runInTurn(const fst::StdVectorFst& graph, const Payloads& payloads,
                 const boost::shared_ptr<const kaldi::TransitionModel>& model, float beam, int maxActive,
                 std::array<Run, 2>* sides) {
  const auto context = makeContext();
  std::array<Subunit, 2> subunits{makeSubunit(graph, context, model, beam, maxActive, 0),
                                  makeSubunit(graph, context, model, beam, maxActive, 1)};
  const double cpu = processCpuSeconds();
  for (auto& subunit : subunits) subunit.decoder->setupComplete();
  for (const auto& payload : payloads) {
    for (auto& subunit : subunits) subunit.decoder->receive(payload);
  }
  const auto end = boost::make_shared<ravix::FramePayload>(payloads.back()->frameIndex(), 1);
  for (auto& subunit : subunits) subunit.decoder->receiveEvent(boost::any(end));
  const double seconds = processCpuSeconds() - cpu;
  for (size_t j = 0; j < subunits.size(); ++j) {
    (*sides)[j] = Run();
    readResult(*subunits[j].last, &(*sides)[j]);
  }
  return seconds;
}

// The least "threads" can take: two subunits alone, side by side on
// threads of their own, each fed the frames directly, so that nothing
// passes between them but the frames both read. Each prunes its trellis on
// its recognition's gofer, or with `prunesOnItsThread` on its own thread
// (the faster of the two is the floor). Wall time from both threads let go
// to both utterances' ends; each side's best path in `sides`.
double runSideBySide(const fst::StdVectorFst& graph, const Payloads& payloads,
                     const boost::shared_ptr<const kaldi::TransitionModel>& model, float beam, int maxActive,
                     bool prunesOnItsThread, std::array<Run, 2>* sides) {
  std::array<Subunit, 2> subunits{makeSubunit(graph, model, beam, maxActive),
                                  makeSubunit(graph, model, beam, maxActive)};
  std::mutex mutex;
  std::condition_variable released;
  bool go = false;
  std::array<double, 2> done{};
  std::vector<std::thread> threads;
  for (size_t j = 0; j < subunits.size(); ++j) {
    if (prunesOnItsThread) subunits[j].decoder->useTaskGofer(nullptr);
    threads.emplace_back([&, j] {
      {
        std::unique_lock<std::mutex> lock(mutex);
        released.wait(lock, [&] { return go; });
      }
      decodeAll(*subunits[j].decoder, payloads);
      done[j] = bench::wallSeconds();
    });
  }
  const double start = bench::wallSeconds();
  {
    std::lock_guard<std::mutex> lock(mutex);
    go = true;
  }
  released.notify_all();
  for (auto& thread : threads) thread.join();
  for (size_t j = 0; j < subunits.size(); ++j) {
    (*sides)[j] = Run();
    readResult(*subunits[j].last, &(*sides)[j]);
  }
  return *std::max_element(done.begin(), done.end()) - start;
}

void printThread(const char* name, const ThreadTimes& t, double wall) {
  printf("; %s on CPU %.3f s, waiting for a core %.3f s, blocked %.3f s (%ld times), preempted %ld times, moved %ld "
         "times",
         name, t.onCpu, t.runnable, wall - t.onCpu - t.runnable, t.sleeps, t.preemptions, t.migrations);
}

// Where the fastest round's wall time went, thread by thread.
void printTimes(const char* name, const Run& run, bool withWorker) {
  printf("two-subunit multi-decoder \"%s\", fastest round: wall %.3f s, process CPU %.3f s", name, run.wall, run.cpu);
  printThread("pushing thread", run.pushing, run.wall);
  if (withWorker) printThread("decoding thread", run.worker, run.wall);
  printf("\n");
}

// What "threads" would take of "none"'s wall time if its subunits ran side
// by side at no cost but each at the cost of the first subunit in "none",
// which reads the frame's graph states and scores cold (the second reads
// them warm right after it): the rest of "none"'s wall time plus the first
// subunit's. Printed beside the subunits' times.
double sideBySideBound(const Run& none) {
  if (none.subunits.size() != 2 || none.wall <= 0) return 0;
  const double first = none.subunits[0];
  const double second = none.subunits[1];
  const double bound = (none.wall - second) / none.wall;
  printf("two-subunit multi-decoder \"none\", fastest round: first subunit %.4f s, second %.4f s (the same frames "
         "after the first, warm in cache); both side by side at the first's cost: %.3g of its wall time\n",
         first, second, bound);
  return bound;
}

double fastest(const std::vector<double>& walls) { return *std::min_element(walls.begin(), walls.end()); }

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
  Run none, threads, single, fastestThreads, fastestNone;
  std::array<Run, 2> apart;
  bool apartSame = true;
  // "threads", "none" and the floor's two ways, in turn, each round
  // starting one further on.
  const std::vector<std::function<double()>> sides{
      [&] {
        threads = runMulti(graph, payloads, model, beam, maxActive, "threads");
        if (fastestThreads.wall == 0 || threads.wall < fastestThreads.wall) fastestThreads = threads;
        return threads.wall;
      },
      [&] {
        none = runMulti(graph, payloads, model, beam, maxActive, "none");
        if (fastestNone.wall == 0 || none.wall < fastestNone.wall) fastestNone = none;
        return none.wall;
      },
      [&] {
        const double wall = runSideBySide(graph, payloads, model, beam, maxActive, false, &apart);
        apartSame = apartSame && samePath(apart[0].best, apart[1].best);
        return wall;
      },
      [&] {
        const double wall = runSideBySide(graph, payloads, model, beam, maxActive, true, &apart);
        apartSame = apartSame && samePath(apart[0].best, apart[1].best);
        return wall;
      }};
  const std::vector<std::vector<double>> walls = bench::rotate(kRounds, sides);
  bench::Blocks parallel;
  parallel.ours = walls[kThreadsSide];
  parallel.peer = walls[kNoneSide];
  const double floorWall = std::min(fastest(walls[kApartOnGofersSide]), fastest(walls[kApartOnOwnThreadsSide]));
  printTimes("threads", fastestThreads, true);
  printTimes("none", fastestNone, false);
  const double bound = sideBySideBound(fastestNone);
  // "none", one subunit alone and the floor of "none", in turn, each round
  // starting one further on.
  std::array<Run, 2> inTurn;
  bool inTurnSame = true;
  const std::vector<std::function<double()>> cpuSides{
      [&] { return runMulti(graph, payloads, model, beam, maxActive, "none").cpu; },
      [&] {
        single = runSingle(graph, payloads, model, beam, maxActive);
        return single.cpu;
      },
      [&] {
        const double cpu = runInTurn(graph, payloads, model, beam, maxActive, &inTurn);
        inTurnSame = inTurnSame && samePath(inTurn[0].best, inTurn[1].best);
        return cpu;
      }};
  const std::vector<std::vector<double>> cpus = bench::rotate(kAloneRounds, cpuSides);
  bench::Blocks alone;
  alone.ours = cpus[kNoneCpuSide];
  alone.peer = cpus[kAloneSide];
  const double inTurnCpu = fastest(cpus[kInTurnSide]);
  const bool sameCombined = samePath(threads.best, none.best) && threads.latticeWordsSorted == none.latticeWordsSorted;
  printf("two-subunit multi-decoder, \"threads\" and \"none\": difference: combined results differing %d\n",
         sameCombined ? 0 : 1);
  report.expect(sameCombined, "the multi-decoder's combined results differ between \"threads\" and \"none\"");
  const bool sameBest = samePath(none.best, single.best);
  printf("two-subunit multi-decoder and one subunit alone: difference: best paths differing %d, cost difference %.3g\n",
         sameBest ? 0 : 1, std::fabs(none.best.cost - single.best.cost));
  report.expect(sameBest, "the multi-decoder's best path differs from its subunit's alone");
  const bool sameApart = apartSame && samePath(apart[0].best, single.best);
  printf("two subunits alone side by side and one subunit alone: difference: best paths differing %d\n",
         sameApart ? 0 : 1);
  report.expect(sameApart, "the best paths of two subunits alone side by side differ from one subunit's alone");
  const bool sameInTurn = inTurnSame && samePath(inTurn[0].best, single.best);
  printf("two subunits alone one after the other and one subunit alone: difference: best paths differing %d\n",
         sameInTurn ? 0 : 1);
  report.expect(sameInTurn, "the best paths of two subunits alone one after the other differ from one subunit's alone");
  printf("two subunits alone side by side on threads of their own, fastest round: pruning on their gofers %.4f s, "
         "on their own threads %.4f s; the faster %.3g of \"none\"'s wall time, \"threads\" %.3g of the faster\n",
         fastest(walls[kApartOnGofersSide]), fastest(walls[kApartOnOwnThreadsSide]), floorWall / parallel.bestPeer(),
         parallel.bestOurs() / floorWall);
  const bool met = report.compare(
      "Two-subunit MultiDecoder, \"threads\" beside \"none\", wall time per utterance (ratio threads / none)",
      parallel.bestOurs(), parallel.bestPeer(), "s", parallel.bestOurs() / parallel.bestPeer(), bench::atMost(kThreadsTarget));
  const double waited = std::max(fastestThreads.pushing.runnable, fastestThreads.worker.runnable);
  if (!met && waited > kCoreWaitShare * fastestThreads.wall) {
    report.reason("the machine's other load: in the fastest \"threads\" round its pushing and decoding threads waited " +
                  bench::number(fastestThreads.pushing.runnable) + " s and " +
                  bench::number(fastestThreads.worker.runnable) + " s for a core of its " +
                  bench::number(fastestThreads.wall) + " s");
  }
  if (sysconf(_SC_NPROCESSORS_ONLN) < 2) report.reason("one core only: the subunits' threads cannot run side by side");
  const double floorShare = floorWall / parallel.bestPeer();
  if (!met) {
    // Out of reach only when two subunits that share nothing miss it too;
    // otherwise the miss is the multi-decoder's own.
    report.reason(std::string(floorShare > kThreadsTarget ? "out of reach on this machine now: " : "NOT explained: ") +
                  "two subunits alone side by side on threads of their own, fed the frames directly (nothing passes "
                  "between them), take " + bench::number(fastest(walls[kApartOnGofersSide])) + " s pruning on their "
                  "gofers and " + bench::number(fastest(walls[kApartOnOwnThreadsSide])) + " s pruning on their own "
                  "threads in the same rounds, the faster " + bench::number(floorShare) +
                  " of \"none\"'s wall time; \"threads\" takes " + bench::number(parallel.bestOurs() / floorWall) +
                  " of theirs");
  }
  if (bound > kThreadsTarget) {
    report.reason("\"none\" runs its second subunit over the frame the first has just read, warm in cache: side by side "
                  "on their own cores, each at the first subunit's cost, the two would still take " +
                  bench::number(bound) + " of \"none\"'s wall time");
  }
  const double inTurnShare = inTurnCpu / alone.bestPeer();
  printf("two subunits alone one after the other over the same frames, fastest of the same rounds: process CPU %.4f s, "
         "%.3g of one subunit alone; \"none\" %.3g of theirs\n",
         inTurnCpu, inTurnShare, alone.bestOurs() / inTurnCpu);
  const bool cpuMet = report.compare(
      "Two-subunit MultiDecoder \"none\" beside one subunit alone (lattice decoder and lattice construction), process "
      "CPU time per utterance (ratio multi / alone)",
      alone.bestOurs(), alone.bestPeer(), "s", alone.bestOurs() / alone.bestPeer(), bench::atMost(kAloneTarget));
  if (!cpuMet) {
    // Out of reach only when two subunits with nothing between them miss it
    // too; otherwise the miss is the multi-decoder's own.
    report.reason(std::string(inTurnShare > kAloneTarget ? "out of reach on this machine now: " : "NOT explained: ") +
                  "two subunits alone one after the other over the same frames on one recognition (nothing joins "
                  "or combines their results) take " + bench::number(inTurnCpu) + " s of process CPU time in the "
                  "same rounds, " + bench::number(inTurnShare) + " of one subunit alone; \"none\" takes " +
                  bench::number(alone.bestOurs() / inTurnCpu) + " of theirs");
  }
}

}  // namespace decoder_bench
