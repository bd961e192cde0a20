/* Feature extraction and real FFTs of our Kaldi subset beside their peers.
 *
 * One run: fbank and MFCC (Kaldi defaults, dither 0) per second of 16 kHz
 * audio on one core, beside torchaudio.compliance.kaldi on the same samples
 * (torch on one thread); then our real FFT at 512 points (split radix) and
 * 800 points (mixed radix) beside one batched numpy.fft.rfft of the same
 * frames, per transform, both in double precision (numpy's only one: fed
 * 32-bit frames it converts them and transforms in double, which is not
 * the work our 32-bit transform does). The peers run in a Python process
 * kept beside this one; both sides are timed in alternated blocks on their
 * thread's CPU clock, the best block of each counting. Prints the ratios
 * (peer time / our time: above 1 means faster), the largest difference of
 * the features from torchaudio fed 64-bit samples and of the spectra from
 * numpy's.
 * Then DiagGmm log-likelihoods per frame of a 512-component, 40-dimensional
 * model beside the same arithmetic as one OpenBLAS sgemv (one thread):
 * [means*inv_vars | -0.5 inv_vars] times [x; x^2] plus the constants,
 * alternated, both results compared.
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
#include <memory>
#include <string>
#include <vector>

#include <cblas.h>

#include "kaldi/feat/feature-fbank.h"
#include "kaldi/gmm/diag-gmm.h"
#include "kaldi/feat/feature-mfcc.h"
#include "kaldi/matrix/kaldi-matrix.h"
#include "kaldi/matrix/matrix-functions.h"
#include "kaldi/matrix/srfft.h"
#include "bench/peer.h"
#include "bench/report.h"
#include "bench/timing.h"
#include "kaldi/util/kaldi-io.h"

namespace {

constexpr int kSampleRate = 16000;
constexpr int kSeconds = 10;
constexpr int kFrames = 2000;
constexpr int kRounds = 5;

double CpuBlock(const std::function<void()> &body) { return bench::timed(bench::threadCpuSeconds, body); }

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

// The largest difference of two spectra of `frames` frames, each frame's
// relative to its own largest magnitude (a bin near zero carries the
// rounding of the frame's large ones).
double SpectrumDifference(const std::vector<float> &ours, const std::vector<float> &theirs, int frames) {
  if (ours.size() != theirs.size() || ours.empty() || ours.size() % frames != 0) return INFINITY;
  const size_t per = ours.size() / frames;
  double worst = 0;
  for (int f = 0; f < frames; f++) {
    double scale = 1, largest = 0;
    for (size_t i = 0; i < per; i++) scale = std::max(scale, std::fabs(static_cast<double>(theirs[f * per + i])));
    for (size_t i = 0; i < per; i++)
      largest = std::max(largest, std::fabs(static_cast<double>(ours[f * per + i]) - theirs[f * per + i]));
    if (!(largest / scale <= worst)) worst = largest / scale;
  }
  return worst;
}

// numpy's layout of our packed spectra: (re, im) for bins 0 .. n/2.
template <typename Real>
std::vector<float> Unpacked(const kaldi::MatrixBase<Real> &packed) {
  const int n = packed.NumCols();
  std::vector<float> out;
  for (int f = 0; f < packed.NumRows(); f++) {
    out.push_back(packed(f, 0));
    out.push_back(0);
    for (int k = 1; k < n / 2; k++) {
      out.push_back(packed(f, 2 * k));
      out.push_back(packed(f, 2 * k + 1));
    }
    out.push_back(packed(f, 1));
    out.push_back(0);
  }
  return out;
}

// Pseudo-random values in [lo, hi).
struct Lcg {
  uint32_t state = 2024;
  float Next(float lo, float hi) {
    state = state * 1664525u + 1013904223u;
    return lo + (hi - lo) * static_cast<float>(state >> 8) / (1 << 24);
  }
};

void GmmBench(bench::Report &report) {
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
  const auto ours_block = [&] {
    return CpuBlock([&] {
      for (int t = 0; t < kGmmFrames; t++) {
        gmm.LogLikelihoods(frames.Row(t), &out);
        sink += out(0);
      }
    });
  };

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
  const auto peer_block = [&] {
    return CpuBlock([&] {
      for (int t = 0; t < kGmmFrames; t++) {
        peer_frame(t);
        sink += y[0];
      }
    });
  };
  double largest = 0;
  for (int t = 0; t < kGmmFrames; t += 97) {
    gmm.LogLikelihoods(frames.Row(t), &out);
    peer_frame(t);
    for (int m = 0; m < kComps; m++) largest = std::max(largest, std::fabs(static_cast<double>(out(m)) - y[m]));
  }
  printf("GMM log-likelihoods and the sgemv's: largest difference %.2e%s\n", largest, sink == 0.12345 ? " " : "");
  if (!report.expect(largest <= 1e-3, "the GMM's log-likelihoods differ from the sgemv's")) return;
  const bench::Blocks blocks = bench::alternate(kRounds, ours_block, peer_block);
  const double ours = blocks.bestOurs() / kGmmFrames * 1e6, peer = blocks.bestPeer() / kGmmFrames * 1e6;
  report.compare("GMM 512x40 log-likelihoods per frame (one OpenBLAS sgemv as peer; ratio peer / ours)", ours, peer,
                 "us", peer / ours, bench::atLeast(0.67));
}

}  // namespace

int main() {
  bench::Report report;
  char pattern[] = "/tmp/kaldibench.XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    report.fail("no temporary folder");
    return report.exitCode();
  }
  const std::string folder = pattern;
  const kaldi::Vector<float> wave = MakeAudio();
  kaldi::Matrix<double> wave_row(1, wave.Dim());
  wave_row.Row(0).CopyFromVec(wave);
  kaldi::WriteKaldiObject(wave_row, folder + "/wave.mat", true);
  for (int n : {512, 800}) kaldi::WriteKaldiObject(Frames(wave, n), folder + "/frames_" + std::to_string(n) + ".mat", true);
  bench::Peer peer;
  std::string error;
  // The peer with the BLAS tuning variables unset for it.
  std::vector<std::string> command = bench::pythonPeer(KALDI_BENCH_SCRIPT, {folder, KALDI_BENCH_HELPERS});
  command.insert(command.begin() + 1, {"-u", "OPENBLAS_CORETYPE", "-u", "OPENBLAS_L2_SIZE"});
  if (!peer.start(command, &error)) {
    report.fail("the torchaudio/numpy side: " + error);
  } else {
    printf("kaldi_bench: %d s of 16 kHz audio, one core\n", kSeconds);
    kaldi::FbankOptions fbank_opts;
    fbank_opts.frame_opts.dither = 0.0f;
    kaldi::MfccOptions mfcc_opts;
    mfcc_opts.frame_opts.dither = 0.0f;
    kaldi::Fbank fbank(fbank_opts);
    kaldi::Mfcc mfcc(mfcc_opts);
    kaldi::Matrix<float> fbank_out, mfcc_out;
    kaldi::Matrix<double> fbank_ref, mfcc_ref;
    kaldi::ReadKaldiObject(folder + "/fbank.mat", &fbank_ref);
    kaldi::ReadKaldiObject(folder + "/mfcc.mat", &mfcc_ref);
    const struct {
      const char *name;
      std::function<void()> compute;
      const kaldi::Matrix<float> &out;
      const kaldi::Matrix<double> &ref;
    } features[] = {{"fbank", [&] { fbank.Compute(wave, 1.0f, &fbank_out); }, fbank_out, fbank_ref},
                    {"mfcc", [&] { mfcc.Compute(wave, 1.0f, &mfcc_out); }, mfcc_out, mfcc_ref}};
    for (const auto &feature : features) {
      const bench::Blocks blocks =
          bench::alternate(3 * kRounds, [&] { return CpuBlock(feature.compute); }, [&] { return peer.time(feature.name, 1); });
      const double difference = LargestDifference(feature.out, feature.ref);
      printf("%s and torchaudio's: largest difference %.2e\n", feature.name, difference);
      report.expect(difference <= 1e-4, std::string(feature.name) + " differs from torchaudio's");
      const double ours = blocks.bestOurs() / kSeconds * 1e6, theirs = blocks.bestPeer() / kSeconds * 1e6;
      report.compare(std::string(feature.name) + " per second of audio (torchaudio as peer; ratio peer / ours)", ours,
                     theirs, "us", theirs / ours, bench::atLeast(1.0));
    }

    for (int n : {512, 800}) {
      const kaldi::Matrix<double> frames(Frames(wave, n));
      std::unique_ptr<kaldi::SplitRadixRealFft<double>> split;
      if ((n & (n - 1)) == 0) split.reset(new kaldi::SplitRadixRealFft<double>(n));
      kaldi::Matrix<double> work(frames);
      const auto transforms = [&] {
        work.CopyFromMat(frames);
        return CpuBlock([&] {
          for (int f = 0; f < kFrames; f++) {
            kaldi::SubVector<double> row(work, f);
            if (split != nullptr) split->Compute(row.Data(), true);
            else kaldi::RealFft(&row, true);
          }
        });
      };
      const std::string kernel = "rfft" + std::to_string(n);
      const bench::Blocks blocks = bench::alternate(4 * kRounds, transforms, [&] { return peer.time(kernel, 1); });
      const std::string saved = folder + "/" + kernel + ".f32";
      const double difference =
          peer.save(kernel, saved) ? SpectrumDifference(Unpacked(work), bench::readFloats(saved), kFrames) : INFINITY;
      printf("real FFT of %d points and numpy's: largest difference %.2e of the frame's largest bin\n", n, difference);
      report.expect(difference <= 1e-5, "the real FFT of " + std::to_string(n) + " points differs from numpy's");
      const double ours = blocks.bestOurs() / kFrames * 1e6, theirs = blocks.bestPeer() / kFrames * 1e6;
      report.compare("real FFT, " + std::to_string(n) + " points, per transform (numpy.fft.rfft batched as peer; "
                     "ratio peer / ours)", ours, theirs, "us", theirs / ours, bench::atLeast(1.0));
    }
  }
  GmmBench(report);
  const std::string cleanup = "rm -rf '" + folder + "'";
  if (system(cleanup.c_str()) != 0) report.fail("cannot remove " + folder);
  return report.exitCode();
}
