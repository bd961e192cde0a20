/* Feature extraction and real FFTs of our Kaldi subset beside their peers.
 *
 * One run: fbank and MFCC (Kaldi defaults, dither 0) per second of 16 kHz
 * audio on one core, beside torchaudio.compliance.kaldi on the same samples
 * (torch on one thread, timed inside Python after start-up); then our real
 * FFT at 512 points (split radix) and 800 points (mixed radix) beside one
 * batched numpy.fft.rfft of the same frames, per transform. Prints the
 * ratios (peer time / our time: above 1 means faster) and the largest
 * difference from torchaudio fed 64-bit samples.
 * Then DiagGmm log-likelihoods per frame of a 512-component, 40-dimensional
 * model beside the same arithmetic as one OpenBLAS sgemv (one thread):
 * [means*inv_vars | -0.5 inv_vars] times [x; x^2] plus the constants.
 * Targets: at least as fast as torchaudio with results within 1e-4; the
 * FFT no slower than numpy per transform; the GMM at most 1.5 times the
 * sgemv time (ratio at least 0.67). */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <cblas.h>

#include "kaldi/feat/feature-fbank.h"
#include "kaldi/gmm/diag-gmm.h"
#include "kaldi/feat/feature-mfcc.h"
#include "kaldi/matrix/kaldi-matrix.h"
#include "kaldi/matrix/matrix-functions.h"
#include "kaldi/matrix/srfft.h"
#include "kaldi/util/kaldi-io.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSampleRate = 16000;
constexpr int kSeconds = 10;
constexpr int kFrames = 2000;
constexpr int kRepeats = 5;

double BestOf(int repeats, const std::function<void()> &body) {
  double best = 1e30;
  for (int i = 0; i < repeats; i++) {
    const Clock::time_point start = Clock::now();
    body();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

// Noise, a few tones and a pause, as 16-bit sample values.
kaldi::Vector<float> MakeAudio() {
  kaldi::Vector<float> wave(kSampleRate * kSeconds);
  uint32_t state = 12345;
  for (int i = 0; i < wave.Dim(); i++) {
    state = state * 1664525u + 1013904223u;
    const double noise = (static_cast<double>(state >> 8) / (1 << 24) - 0.5) * 2000.0;
    const double t = static_cast<double>(i) / kSampleRate;
    const double tone = 8000.0 * std::sin(2 * M_PI * 440.0 * t) + 3000.0 * std::sin(2 * M_PI * (300.0 + 200 * t) * t);
    const bool pause = (i / kSampleRate) % 4 == 3;
    wave(i) = pause ? 0.0f : static_cast<float>(std::round(noise + tone));
  }
  return wave;
}

kaldi::Matrix<double> Frames(const kaldi::Vector<float> &wave, int n) {
  kaldi::Matrix<double> frames(kFrames, n);
  for (int f = 0; f < kFrames; f++)
    for (int i = 0; i < n; i++) frames(f, i) = wave((f * 37 + i) % wave.Dim());
  return frames;
}

double LargestDifference(const kaldi::MatrixBase<float> &ours, const kaldi::MatrixBase<double> &theirs) {
  if (ours.NumRows() != theirs.NumRows() || ours.NumCols() != theirs.NumCols()) return INFINITY;
  double worst = 0;
  for (int r = 0; r < ours.NumRows(); r++)
    for (int c = 0; c < ours.NumCols(); c++) {
      const double a = ours(r, c), b = theirs(r, c);
      if (std::isinf(a) && std::isinf(b)) continue;
      worst = std::max(worst, std::abs(a - b) / std::max(1.0, std::abs(b)));
    }
  return worst;
}

double ReadScalar(const std::string &folder, const std::string &name) {
  kaldi::Matrix<double> m;
  kaldi::ReadKaldiObject(folder + "/" + name + ".mat", &m);
  return m(0, 0);
}

// The peer's run, with the BLAS tuning variables unset for it.
bool RunPeer(const std::string &folder) {
  const std::string command = "env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE " + std::string(KALDI_BENCH_PYTHON) +
                              " '" + KALDI_BENCH_SCRIPT + "' '" + folder + "' '" + KALDI_BENCH_HELPERS + "'";
  return system(command.c_str()) == 0;
}

// Pseudo-random values in [lo, hi).
struct Lcg {
  uint32_t state = 2024;
  float Next(float lo, float hi) {
    state = state * 1664525u + 1013904223u;
    return lo + (hi - lo) * static_cast<float>(state >> 8) / (1 << 24);
  }
};

void GmmBench() {
  constexpr int kComps = 512, kDim = 40, kGmmFrames = 2000;
  Lcg rng;
  kaldi::Vector<float> weights(kComps);
  kaldi::Matrix<float> means(kComps, kDim), vars(kComps, kDim), frames(kGmmFrames, kDim);
  for (int m = 0; m < kComps; m++) {
    weights(m) = rng.Next(0.1f, 1.0f);
    for (int d = 0; d < kDim; d++) {
      means(m, d) = rng.Next(-3.0f, 3.0f);
      vars(m, d) = rng.Next(0.3f, 2.0f);
    }
  }
  weights.Scale(1.0f / weights.Sum());
  for (int t = 0; t < kGmmFrames; t++)
    for (int d = 0; d < kDim; d++) frames(t, d) = rng.Next(-4.0f, 4.0f);
  kaldi::DiagGmm gmm;
  gmm.SetParams(weights, means, vars);
  // One core for both sides (the GMM scores through OpenBLAS as well).
  openblas_set_num_threads(1);

  kaldi::Vector<float> out;
  double sink = 0;
  const double ours = BestOf(kRepeats, [&] {
                        for (int t = 0; t < kGmmFrames; t++) {
                          gmm.LogLikelihoods(frames.Row(t), &out);
                          sink += out(0);
                        }
                      }) / kGmmFrames;

  // The peer: one row-major (components x 2D) matrix and one sgemv.
  std::vector<float> matrix(static_cast<size_t>(kComps) * 2 * kDim), xx(2 * kDim), y(kComps);
  for (int m = 0; m < kComps; m++)
    for (int d = 0; d < kDim; d++) {
      matrix[m * 2 * kDim + d] = gmm.means_invvars()(m, d);
      matrix[m * 2 * kDim + kDim + d] = -0.5f * gmm.inv_vars()(m, d);
    }
  auto peer_frame = [&](int t) {
    for (int d = 0; d < kDim; d++) {
      xx[d] = frames(t, d);
      xx[kDim + d] = frames(t, d) * frames(t, d);
    }
    std::copy(gmm.gconsts().Data(), gmm.gconsts().Data() + kComps, y.begin());
    cblas_sgemv(CblasRowMajor, CblasNoTrans, kComps, 2 * kDim, 1.0f, matrix.data(), 2 * kDim, xx.data(), 1, 1.0f,
                y.data(), 1);
  };
  const double peer = BestOf(kRepeats, [&] {
                        for (int t = 0; t < kGmmFrames; t++) {
                          peer_frame(t);
                          sink += y[0];
                        }
                      }) / kGmmFrames;
  double largest = 0;
  for (int t = 0; t < kGmmFrames; t += 97) {
    gmm.LogLikelihoods(frames.Row(t), &out);
    peer_frame(t);
    for (int m = 0; m < kComps; m++) largest = std::max(largest, std::fabs(static_cast<double>(out(m)) - y[m]));
  }
  printf("%-28s %10.3f us %10.3f us %7.2fx %12.2e%s\n", "GMM 512x40 per frame", ours * 1e6, peer * 1e6, peer / ours,
         largest, sink == 0.12345 ? " " : "");
}

}  // namespace

int main() {
  char pattern[] = "/tmp/kaldibench.XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    perror("mkdtemp");
    return 1;
  }
  const std::string folder = pattern;
  const kaldi::Vector<float> wave = MakeAudio();
  kaldi::Matrix<double> wave_row(1, wave.Dim());
  wave_row.Row(0).CopyFromVec(wave);
  kaldi::WriteKaldiObject(wave_row, folder + "/wave.mat", true);
  for (int n : {512, 800}) kaldi::WriteKaldiObject(Frames(wave, n), folder + "/frames_" + std::to_string(n) + ".mat", true);
  if (!RunPeer(folder)) {
    fprintf(stderr, "the torchaudio/numpy side failed\n");
    return 1;
  }

  kaldi::FbankOptions fbank_opts;
  fbank_opts.frame_opts.dither = 0.0f;
  kaldi::MfccOptions mfcc_opts;
  mfcc_opts.frame_opts.dither = 0.0f;
  kaldi::Fbank fbank(fbank_opts);
  kaldi::Mfcc mfcc(mfcc_opts);
  kaldi::Matrix<float> fbank_out, mfcc_out;
  const double fbank_ours = BestOf(kRepeats, [&] { fbank.Compute(wave, 1.0f, &fbank_out); }) / kSeconds;
  const double mfcc_ours = BestOf(kRepeats, [&] { mfcc.Compute(wave, 1.0f, &mfcc_out); }) / kSeconds;
  kaldi::Matrix<double> fbank_ref, mfcc_ref;
  kaldi::ReadKaldiObject(folder + "/fbank.mat", &fbank_ref);
  kaldi::ReadKaldiObject(folder + "/mfcc.mat", &mfcc_ref);
  const double fbank_peer = ReadScalar(folder, "fbank_seconds"), mfcc_peer = ReadScalar(folder, "mfcc_seconds");

  printf("kaldi_bench: %d s of 16 kHz audio, one core\n", kSeconds);
  printf("%-28s %12s %12s %8s %12s\n", "", "ours", "peer", "ratio", "largest diff");
  printf("%-28s %10.1f us %10.1f us %7.2fx %12.2e\n", "fbank per second of audio", fbank_ours * 1e6,
         fbank_peer * 1e6, fbank_peer / fbank_ours, LargestDifference(fbank_out, fbank_ref));
  printf("%-28s %10.1f us %10.1f us %7.2fx %12.2e\n", "mfcc per second of audio", mfcc_ours * 1e6,
         mfcc_peer * 1e6, mfcc_peer / mfcc_ours, LargestDifference(mfcc_out, mfcc_ref));

  for (int n : {512, 800}) {
    kaldi::Matrix<float> frames(Frames(wave, n));
    kaldi::SplitRadixRealFft<float> *split = (n & (n - 1)) == 0 ? new kaldi::SplitRadixRealFft<float>(n) : nullptr;
    kaldi::Matrix<float> work(frames);
    const double ours = BestOf(20, [&] {
                          for (int f = 0; f < kFrames; f++) {
                            kaldi::SubVector<float> row(work, f);
                            if (split != nullptr) split->Compute(row.Data(), true);
                            else kaldi::RealFft(&row, true);
                          }
                        }) / kFrames;
    delete split;
    const double peer = ReadScalar(folder, "rfft_seconds_" + std::to_string(n));
    printf("%-28s %10.3f us %10.3f us %7.2fx\n", (std::string("real FFT, ") + std::to_string(n) + " points").c_str(),
           ours * 1e6, peer * 1e6, peer / ours);
  }
  GmmBench();
  const std::string cleanup = "rm -rf '" + folder + "'";
  return system(cleanup.c_str()) == 0 ? 0 : 1;
}
