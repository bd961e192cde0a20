/* Speaker adaptation beside numpy.
 *
 * One run, one core (BLAS on one thread on both sides), best of three, CPU
 * time. The i-vector solve w = (I + P)^-1 b for R of 100, 200 and 400
 * beside numpy.linalg.solve of the same problem; the online UBM statistics
 * (256 Gaussians, D 40, R 100) of 10 s of frames (10 ms each) through the
 * sufficient accumulator and the partial one (top 5 posteriors), each
 * followed by one i-vector, beside numpy accumulating the same in batched
 * products; shares of those are CPU time over audio time. Results are
 * checked equal. Targets: the solve at most 1.5x numpy; the sufficient
 * online statistics at most 0.005 of real time. */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <boost/make_shared.hpp>
#include <cblas.h>
#include <cmath>
#include <string>

#include "kaldi/util/kaldi-io.h"
#include "ravix/adaptation/ivector_stats_accumulator.h"
#include "ravix/speaker_id/ubm_online_stats.h"

namespace {

constexpr int kRuns = 3;
constexpr int kSolveRepeat = 20;
constexpr double kFrameSeconds = 0.01;
constexpr double kSolveTarget = 1.5;
constexpr double kOnlineTarget = 0.005;
constexpr int kTopPosteriors = 5;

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

template <typename F>
double Best(int repeat, F body) {
  double best = 1e30;
  for (int run = 0; run < kRuns; ++run) {
    const double start = CpuSeconds();
    for (int i = 0; i < repeat; ++i) body();
    best = std::min(best, (CpuSeconds() - start) / repeat);
  }
  return best;
}

double LargestDifference(const kaldi::VectorBase<float>& a, const kaldi::Matrix<float>& b) {
  double largest = 0;
  for (int i = 0; i < a.Dim(); ++i) largest = std::max(largest, std::fabs(static_cast<double>(a(i)) - b(0, i)));
  return largest;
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

}  // namespace

int main() {
  openblas_set_num_threads(1);
  char pattern[] = "/tmp/adaptationbench.XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    perror("mkdtemp");
    return 1;
  }
  const std::string folder = pattern;
  const std::string peer = std::string(ADAPTATION_BENCH_PYTHON) + " '" + ADAPTATION_BENCH_SCRIPT + "' '" + folder +
                           "' '" + ADAPTATION_BENCH_HELPERS + "'";
  if (system(peer.c_str()) != 0) {
    fprintf(stderr, "the numpy side failed\n");
    return 1;
  }
  bool equal = true;
  for (int rank : {100, 200, 400}) {
    const std::string name = "solve_" + std::to_string(rank);
    const kaldi::Matrix<float> p = Read(folder, name + "_P");
    const kaldi::Vector<float> b(Read(folder, name + "_b").Row(0));
    const kaldi::Matrix<float> expected = Read(folder, name + "_w");
    const double floor = Read(folder, name + "_seconds")(0, 0);
    kaldi::Vector<float> w;
    const double ours = Best(kSolveRepeat, [&] { w = ravix::solveIVector(p, b); });
    const double diff = LargestDifference(w, expected);
    equal = equal && diff < 1e-3;
    printf("i-vector solve R %d: %.3f ms, numpy %.3f ms, %.2fx (largest difference %.2g)%s\n", rank, ours * 1e3,
           floor * 1e3, ours / floor, diff, ours <= kSolveTarget * floor ? "" : " MISSED");
  }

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
    const char* name = sufficient ? "sufficient" : "partial";
    const kaldi::Matrix<float> expected = Read(folder, std::string(name) + "_w");
    const double floor = Read(folder, std::string(name) + "_seconds")(0, 0);
    kaldi::Vector<float> w;
    const double ours = Best(1, [&] { w = Online(sufficient, elements, x, post); });
    const double diff = LargestDifference(w, expected);
    equal = equal && diff < 1e-3;
    const bool target = sufficient ? ours / audio <= kOnlineTarget : true;
    printf("online UBM statistics, %s: share %.5f, numpy batched %.5f, %.2fx (largest difference %.2g)%s\n", name,
           ours / audio, floor / audio, ours / floor, diff, target ? "" : " MISSED");
  }
  printf("results equal: %s\n", equal ? "yes" : "NO");
  system(("rm -rf '" + folder + "'").c_str());
  return equal ? 0 : 1;
}
