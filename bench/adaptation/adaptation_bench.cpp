/* Speaker adaptation beside numpy.
 *
 * One run, one core (BLAS on one thread on both sides), each thread's CPU
 * time. numpy stays running beside this program on the same core and
 * writes the inputs before it answers. The i-vector solve w = (I + P)^-1 b
 * for R of 100, 200 and 400 beside numpy.linalg.solve of the same systems,
 * in 7 alternated blocks of 20 solves each side, best block; the online UBM
 * statistics (256 Gaussians, D 40, R 100) of 10 s of frames (10 ms each)
 * through the sufficient accumulator and the partial one (top 5
 * posteriors), each followed by one i-vector, beside numpy accumulating
 * the same in batched products, in 5 alternated blocks of one each side,
 * best block; shares of those are CPU time over audio time. Results are
 * checked equal to numpy's of the timed blocks. An fMLLR update after a
 * 5-second utterance (D 40, 1,000 Gaussians: 250 pdfs of 4, 500 frames,
 * the full update of 10 iterations and the weight search) by the
 * adaptation manager, as CPU time over the utterance's time; its transform
 * must be a finite D x (D + 1) one. An edge-graph training step of a small
 * CNN (8 images of 16 x 16 x 4, 3 x 3 convolution to 8 channels, ReLU,
 * 2 x 2 max pooling, 3 x 3 convolution to 16 channels; forward, input and
 * parameter gradients) beside torch's autograd of the same on one thread,
 * which stays running beside this program: both timed in 7 alternated
 * blocks of 20 steps on one core, best block, each thread's CPU time; the
 * gradients checked equal.
 * Targets: the solve at most 1.5x numpy; the sufficient online statistics
 * at most 0.005 of real time; the fMLLR update at most 0.05 of the
 * utterance; the training step at most 3x torch. */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <boost/make_shared.hpp>
#include <cblas.h>
#include <cmath>
#include <string>

#include <fstream>
#include <random>

#include "bench/peer.h"
#include "bench/report.h"
#include "bench/timing.h"
#include "kaldi/util/kaldi-io.h"
#include "ravix/adaptation/fmllr_adaptation_manager.h"
#include "ravix/adaptation/ivector_stats_accumulator.h"
#include "ravix/edge_graph/operators.h"
#include "ravix/speaker_id/ubm_online_stats.h"

namespace {

constexpr int kRuns = 3;
constexpr int kSolveRepeat = 20;  // solves per block
constexpr int kSolveRounds = 7;
constexpr int kOnlineRounds = 5;
constexpr double kEqualWithin = 1e-3;  // largest |ours - numpy's| / max(1, |numpy's|)
constexpr double kFrameSeconds = 0.01;
constexpr double kSolveTarget = 1.5;
constexpr double kOnlineTarget = 0.005;
constexpr int kTopPosteriors = 5;
constexpr double kFmllrTarget = 0.05;  // of the utterance
constexpr int kFmllrDim = 40;
constexpr int kFmllrPdfs = 250;
constexpr int kFmllrGaussians = 4;  // per pdf
constexpr int kFmllrFrames = 500;   // 5 s
constexpr double kCnnTarget = 3.0;  // of torch
constexpr int kCnnRepeat = 20;      // steps per block
constexpr int kCnnRounds = 7;

double CpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + now.tv_nsec * 1e-9;
}

kaldi::Matrix<float> Read(const std::string& folder, const std::string& name) {
  kaldi::Matrix<double> m;
  kaldi::ReadKaldiObject(folder + "/" + name + ".mat", &m);
  return kaldi::Matrix<float>(m);
}

std::vector<float> Values(const kaldi::VectorBase<float>& v) { return {v.Data(), v.Data() + v.Dim()}; }

// What the peer's `kernel` gave last, saved into `folder`; empty when it
// saved nothing.
std::vector<float> Saved(bench::Peer& peer, const std::string& kernel, const std::string& folder) {
  const std::string path = folder + "/" + kernel + ".f32";
  return peer.save(kernel, path) ? bench::readFloats(path) : std::vector<float>();
}

// The i-vector of the online statistics of every frame, from a fresh
// accumulator.
kaldi::Vector<float> Online(bool sufficient, const ravix::UbmIVectorStats& elements, const kaldi::Matrix<float>& x,
                            const kaldi::Matrix<float>& post) {
  const auto acc = ravix::createIVectorOnlineStatsAccumulator(
                       sufficient, elements, {sufficient ? post.NumCols() : kTopPosteriors, false, 0})
                       ->accumulator();
  for (int t = 0; t < x.NumRows(); ++t) acc->accumulateFrame(post.Row(t), x.Row(t), 1.0f, t);
  kaldi::Vector<float> w;
  acc->computeIVector(w, true);
  return w;
}

// Each rank's solve beside numpy.linalg.solve of the same system.
void SolveLines(const std::string& folder, bench::Peer& numpy, bench::Report& report) {
  for (int rank : {100, 200, 400}) {
    const std::string name = "solve_" + std::to_string(rank);
    const kaldi::Matrix<float> p = Read(folder, name + "_P");
    const kaldi::Vector<float> b(Read(folder, name + "_b").Row(0));
    kaldi::Vector<float> w;
    const bench::Blocks blocks = bench::alternate(
        kSolveRounds,
        [&] {
          return bench::timed(bench::threadCpuSeconds, [&] {
            for (int i = 0; i < kSolveRepeat; ++i) w = ravix::solveIVector(p, b);
          });
        },
        [&] { return numpy.time(name, kSolveRepeat); });
    if (!report.expect(blocks.bestPeer() > 0, "numpy failed a timed block of the R " + std::to_string(rank) + " solve"))
      continue;
    const double diff = bench::largestDifference(Values(w), Saved(numpy, name, folder));
    printf("i-vector solve R %d: largest difference from numpy %.2g\n", rank, diff);
    const double ours = blocks.bestOurs() / kSolveRepeat, floor = blocks.bestPeer() / kSolveRepeat;
    if (report.expect(diff < kEqualWithin, "the i-vector solve differs from numpy's"))
      report.compare("i-vector solve R " + std::to_string(rank) + " vs numpy.linalg.solve", ours, floor, "s",
                     ours / floor, bench::atMost(kSolveTarget));
  }
}

// Both accumulators' online statistics and i-vector beside numpy's batched
// products of the same frames and posteriors.
void OnlineLines(const std::string& folder, bench::Peer& numpy, bench::Report& report) {
  const kaldi::Matrix<float> means = Read(folder, "ubm_means"), invVars = Read(folder, "ubm_inv_vars");
  kaldi::Matrix<float> vars(means.NumRows(), means.NumCols());
  for (int g = 0; g < means.NumRows(); ++g)
    for (int d = 0; d < means.NumCols(); ++d) vars(g, d) = 1.0f / invVars(g, d);
  kaldi::Vector<float> weights(means.NumRows());
  weights.Set(1.0f / means.NumRows());
  auto ubm = boost::make_shared<kaldi::DiagGmm>();
  ubm->SetParams(weights, means, vars);
  const ravix::UbmIVectorStats elements(ubm, Read(folder, "ubm_T"), ravix::DeltaOptions{0, 0});
  const kaldi::Matrix<float> x = Read(folder, "frames"), post = Read(folder, "post");
  const double audio = x.NumRows() * kFrameSeconds;
  for (bool sufficient : {true, false}) {
    const std::string name = sufficient ? "sufficient" : "partial";
    kaldi::Vector<float> w;
    const bench::Blocks blocks = bench::alternate(
        kOnlineRounds,
        [&] { return bench::timed(bench::threadCpuSeconds, [&] { w = Online(sufficient, elements, x, post); }); },
        [&] { return numpy.time(name, 1); });
    if (!report.expect(blocks.bestPeer() > 0, "numpy failed a timed block of the " + name + " online statistics"))
      continue;
    const double diff = bench::largestDifference(Values(w), Saved(numpy, name, folder));
    const double ours = blocks.bestOurs(), floor = blocks.bestPeer();
    printf("online UBM statistics, %s: share %.5f, numpy batched %.5f, %.2fx (largest difference %.2g)\n",
           name.c_str(), ours / audio, floor / audio, ours / floor, diff);
    if (report.expect(diff < kEqualWithin, "the " + name + " online statistics differ from numpy's") && sufficient)
      report.figure("online UBM statistics (sufficient form, 256 Gaussians, D 40, R 100), CPU time over audio time",
                    ours / audio, "of real time", bench::atMost(kOnlineTarget));
  }
}

// The lines beside numpy, which stays running beside this program and
// writes their inputs before it answers; it is started pinned where this
// thread is.
void NumpyLines(const std::string& folder, bench::Report& report) {
  const bench::OneCore oneCore;
  bench::Peer numpy;
  std::string failure;
  if (!numpy.start(bench::pythonPeer(ADAPTATION_BENCH_SCRIPT, {folder, ADAPTATION_BENCH_HELPERS}), &failure)) {
    report.fail("the numpy side: " + failure);
    return;
  }
  SolveLines(folder, numpy, report);
  OnlineLines(folder, numpy, report);
}

// What the fMLLR manager reads, written into `folder`: one-state phones
// 1..250 on pdfs 0..249, a GMM of 4 Gaussians per pdf, a unit affine
// transform; and a 5-second utterance drawn around the pdfs' means.
struct FmllrSetup {
  kaldi::TransitionModel transitions;
  boost::shared_ptr<ravix::KaldiAcousticModel> model = boost::make_shared<ravix::KaldiAcousticModel>();
  boost::shared_ptr<ravix::Id2phone> phones;
  ravix::FmllrAdaptationConfig config;
  ravix::LargeVocabResultPayloadPtr utterance = boost::make_shared<ravix::LargeVocabResultPayload>();

  explicit FmllrSetup(const std::string& folder) {
    using State = kaldi::HmmTopology::HmmState;
    const kaldi::HmmTopology::TopologyEntry one = {State{0, {{0, 0.5f}, {1, 0.5f}}}, State{-1, {}}};
    std::vector<int32_t> phoneIds, entries;
    std::vector<kaldi::TransitionModel::Tuple> tuples;
    for (int p = 0; p < kFmllrPdfs; ++p) {
      phoneIds.push_back(p + 1);
      entries.push_back(0);
      tuples.push_back({p + 1, 0, p});
    }
    transitions = kaldi::TransitionModel(kaldi::HmmTopology({one}, phoneIds, entries), tuples);
    kaldi::WriteKaldiObject(transitions, folder + "/final.mdl.trans", true);
    std::mt19937 random(150);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    kaldi::Matrix<float> centres(kFmllrPdfs, kFmllrDim);
    for (int p = 0; p < kFmllrPdfs; ++p) {
      kaldi::Vector<float> weights(kFmllrGaussians);
      weights.Set(1.0f / kFmllrGaussians);
      kaldi::Matrix<float> means(kFmllrGaussians, kFmllrDim), vars(kFmllrGaussians, kFmllrDim);
      for (int g = 0; g < kFmllrGaussians; ++g)
        for (int d = 0; d < kFmllrDim; ++d) {
          means(g, d) = 2.0f * normal(random);
          vars(g, d) = 0.5f + 0.1f * std::fabs(normal(random));
        }
      centres.Row(p).CopyFromVec(means.Row(0));
      kaldi::DiagGmm pdf;
      pdf.SetParams(weights, means, vars);
      model->AddPdf(pdf);
    }
    std::ofstream(folder + "/phones.txt") << "p1 1\n";
    std::ofstream(folder + "/classes.txt") << "CMLLR_ACC_IGNORE_CLASS none\n";
    phones = boost::make_shared<ravix::Id2phone>(folder + "/phones.txt", folder + "/classes.txt", false);
    kaldi::Matrix<float> unit(kFmllrDim, kFmllrDim + 1);
    unit.SetUnit();
    kaldi::WriteKaldiObject(unit, folder + "/affine.mat", true);
    config.affineTransformPath = folder + "/affine.mat";
    config.transitionModelPath = folder + "/final.mdl.trans";
    config.phoneSymbolsPath = folder + "/phones.txt";
    config.minFullTransFrames = 100;
    config.numInnerIterations = 10;
    config.interpWeightUpdateRate = 0.5f;
    std::uniform_int_distribution<int> pdfOf(0, kFmllrPdfs - 1);
    for (int t = 0; t < kFmllrFrames; ++t) {
      const int p = pdfOf(random);
      auto x = boost::make_shared<kaldi::Vector<float>>(kFmllrDim);
      for (int d = 0; d < kFmllrDim; ++d) (*x)(d) = 1.1f * (centres(p, d) + 0.7f * normal(random)) + 0.2f;
      utterance->featureVectors.push_back(x);
      utterance->alignment.push_back(transitions.PairToTransitionId(transitions.TupleToTransitionState(p + 1, 0, p), 0));
    }
  }

  boost::shared_ptr<ravix::FmllrAdaptationManager> manager() const {
    boost::shared_ptr<ravix::FmllrAdaptationManager> m;
    ravix::createFmllrAdaptationManager(m, {}, nullptr, config, model, phones);
    return m;
  }
};

bool Finite(const kaldi::Matrix<float>& m) {
  for (int r = 0; r < m.NumRows(); ++r)
    for (int c = 0; c < m.NumCols(); ++c)
      if (!std::isfinite(m(r, c))) return false;
  return true;
}


std::vector<float> Flat(const std::string& folder, const std::string& name) {
  const kaldi::Matrix<float> m = Read(folder, name);
  std::vector<float> out;
  for (int r = 0; r < m.NumRows(); ++r) out.insert(out.end(), m.RowData(r), m.RowData(r) + m.NumCols());
  return out;
}

ravix::edge_graph::OpTensor Nhwc(std::vector<float>& data, int n, int h, int w, int c) {
  ravix::edge_graph::OpTensor t;
  t.rank = 4;
  t.shape[0] = n;
  t.shape[1] = h;
  t.shape[2] = w;
  t.shape[3] = c;
  t.data = data.data();
  return t;
}

float LargestDifference(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return 1e30f;
  float d = 0;
  for (size_t i = 0; i < a.size(); ++i) d = std::max(d, std::fabs(a[i] - b[i]) / std::max(1.0f, std::fabs(b[i])));
  return d;
}

// The small CNN's training step on the edge-graph kernels: forward through
// convolution, ReLU, max pooling and convolution, then the input and
// parameter gradients back from dL/dy = g.
struct CnnStep {
  static constexpr int kN = 8, kH = 16, kW = 16, kC = 4, kC1 = 8, kC2 = 16;
  explicit CnnStep(const std::string& folder) : x(Flat(folder, "cnn_x")), g(Flat(folder, "cnn_g")) {
    using namespace ravix::edge_graph;
    for (auto* op : {&conv1, &conv2}) {
      parseOperator(keyHash("Conv2D"), nullptr, nullptr, *op);
      op->kernel[0] = op->kernel[1] = 3;
      op->padding[0] = op->padding[1] = 1;
      op->trainable = true;
    }
    conv1.outputChannels = kC1;
    conv1.value = Flat(folder, "cnn_w1");
    conv1.bias = Flat(folder, "cnn_b1");
    conv2.outputChannels = kC2;
    conv2.value = Flat(folder, "cnn_w2");
    conv2.bias = Flat(folder, "cnn_b2");
    parseOperator(keyHash("Relu"), nullptr, nullptr, relu);
    parseOperator(keyHash("Pool2D"), nullptr, nullptr, pool);
    pool.kernel[0] = pool.kernel[1] = 2;
    pool.stride[0] = pool.stride[1] = 2;
    pool.poolingType = 0;
    const size_t full = size_t{kN} * kH * kW, half = full / 4;
    h1.resize(full * kC1);
    r1.resize(full * kC1);
    p1.resize(half * kC1);
    y.resize(half * kC2);
    dp1.resize(p1.size());
    dr1.resize(r1.size());
    dh1.resize(h1.size());
  }
  void run() {
    auto tx = Nhwc(x, kN, kH, kW, kC), th1 = Nhwc(h1, kN, kH, kW, kC1), tr1 = Nhwc(r1, kN, kH, kW, kC1);
    auto tp1 = Nhwc(p1, kN, kH / 2, kW / 2, kC1), ty = Nhwc(y, kN, kH / 2, kW / 2, kC2);
    auto tg = Nhwc(g, kN, kH / 2, kW / 2, kC2), tdp1 = Nhwc(dp1, kN, kH / 2, kW / 2, kC1);
    auto tdr1 = Nhwc(dr1, kN, kH, kW, kC1), tdh1 = Nhwc(dh1, kN, kH, kW, kC1);
    conv1.forward(conv1, &tx, 1, th1);
    relu.forward(relu, &th1, 1, tr1);
    pool.forward(pool, &tr1, 1, tp1);
    conv2.forward(conv2, &tp1, 1, ty);
    conv2.parameterGradient(conv2, &tp1, 1, tg);
    conv2.backward(conv2, &tp1, 1, ty, tg, &tdp1);
    pool.backward(pool, &tr1, 1, tp1, tdp1, &tdr1);
    relu.backward(relu, &th1, 1, tr1, tdr1, &tdh1);
    conv1.parameterGradient(conv1, &tx, 1, tdh1);
  }
  std::vector<float> x, g, h1, r1, p1, y, dp1, dr1, dh1;
  ravix::edge_graph::OperatorRecord conv1, conv2, relu, pool;
};

// The training step beside torch, which stays running beside this program
// and writes the inputs and its gradients before it answers; it is started
// pinned where this thread is.
void CnnLine(const std::string& folder, bench::Report& report) {
  const bench::OneCore oneCore;
  bench::Peer torch;
  std::string failure;
  if (!torch.start(bench::pythonPeer(ADAPTATION_BENCH_CNN_SCRIPT, {folder, ADAPTATION_BENCH_HELPERS}), &failure)) {
    report.fail("the torch side of the training step: " + failure);
    return;
  }
  CnnStep cnn(folder);
  const bench::Blocks blocks = bench::alternate(
      kCnnRounds,
      [&] {
        return bench::timed(bench::threadCpuSeconds, [&] {
          for (int i = 0; i < kCnnRepeat; ++i) cnn.run();
        });
      },
      [&] { return torch.time("step", kCnnRepeat); });
  if (blocks.bestPeer() < 0) {
    report.fail("the torch side failed a timed block of training steps");
    return;
  }
  const double cnnOurs = blocks.bestOurs() / kCnnRepeat, cnnFloor = blocks.bestPeer() / kCnnRepeat;
  const float cnnDiff = std::max(std::max(LargestDifference(cnn.conv1.valueGradient, Flat(folder, "cnn_dw1")),
                                          LargestDifference(cnn.conv1.biasGradient, Flat(folder, "cnn_db1"))),
                                 std::max(LargestDifference(cnn.conv2.valueGradient, Flat(folder, "cnn_dw2")),
                                          LargestDifference(cnn.conv2.biasGradient, Flat(folder, "cnn_db2"))));
  printf("edge-graph CNN training step: largest gradient difference from torch %.2g\n", cnnDiff);
  if (report.expect(cnnDiff < 1e-3f, "the training step's gradients differ from torch's"))
    report.compare("edge-graph training step of a small CNN vs torch (one thread)", cnnOurs, cnnFloor, "s",
                   cnnOurs / cnnFloor, bench::atMost(kCnnTarget));
}
}  // namespace

int main() {
  // Each side is timed on its thread's clock: BLAS must not have helpers.
  openblas_set_num_threads(1);
  if (openblas_get_num_threads() != 1) {
    fprintf(stderr, "OpenBLAS keeps %d threads\n", openblas_get_num_threads());
    return 1;
  }
  char pattern[] = "/tmp/adaptationbench.XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    perror("mkdtemp");
    return 1;
  }
  const std::string folder = pattern;
  bench::Report report;
  NumpyLines(folder, report);

  const FmllrSetup setup(folder);
  double best = 1e30;
  kaldi::Matrix<float> transform;
  for (int run = 0; run < kRuns; ++run) {
    const auto manager = setup.manager();
    const double start = CpuSeconds();
    manager->receive(setup.utterance);
    best = std::min(best, CpuSeconds() - start);
    transform = manager->currentTransform();
  }
  const bool valid = transform.NumRows() == kFmllrDim && transform.NumCols() == kFmllrDim + 1 && Finite(transform) &&
                     !transform.IsUnit();
  if (report.expect(valid, "the fMLLR update gave no adapted transform"))
    report.figure("fMLLR update after a 5 s utterance (D 40, 1000 Gaussians), CPU time over the utterance", best /
                  (kFmllrFrames * kFrameSeconds), "of the utterance", bench::atMost(kFmllrTarget));

  CnnLine(folder, report);
  if (system(("rm -rf '" + folder + "'").c_str()) != 0) report.fail("cannot remove " + folder);
  return report.exitCode();
}
