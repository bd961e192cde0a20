/* The engine's front ends beside torchaudio, numpy and scipy.
 *
 * One run, one core: 10 minutes of sox-made 16 kHz audio in pushes of 160
 * samples, as CPU time over audio time, best of three on both sides:
 * - the keyword front end: the frame extractor with float band energies
 *   (the ASR option), the 64-bin LFBE wrapper, CMVN with fixed statistics
 *   and a 5-frame stacker, beside torchaudio's fbank with numpy CMVN and
 *   stacking;
 * - the MFCC front end: the batch audio-to-frame processor and the batch
 *   MFCC processor, beside torchaudio's mfcc;
 * - the DCT front end: the frame extractor (rectangular windows) and the
 *   DCT-II generator, beside scipy.fft.dct of the same windows.
 * The peer's time is CPU time in Python after start-up, torch on one
 * thread. Prints the shares, the ratios (peer time / ours) and the largest
 * differences. Targets: the keyword front end at most 0.005 of real time
 * and at most twice the peer's time. */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "kaldi/util/kaldi-io.h"
#include "ravix/signalprocessing/channel_norm_processor_builder.h"
#include "ravix/signalprocessing/dct_feature_generator_processor.h"
#include "ravix/signalprocessing/fe_factory.h"
#include "ravix/signalprocessing/frame_extractor.h"
#include "ravix/signalprocessing/frame_stacker_processor.h"
#include "ravix/signalprocessing/mfcc0.h"
#include "ravix/signalprocessing/node_feature_extractor_wrapper.h"

namespace {

using ravix::FramePayloadPtr;
using ravix::primitives::FeatureKind;
using ravix::primitives::FeatureTypeT;

constexpr double kRate = 16000.0;
constexpr size_t kPush = 160;
constexpr int kRuns = 3;
constexpr double kRealTimeTarget = 0.005;
constexpr double kPeerTarget = 2.0;
// The peer computes in float32: bands far below a loud tone differ by more,
// and so do the MFCCs, relative to their row's largest value.
constexpr double kKeywordWithin = 0.05;
constexpr double kMfccWithin = 5e-3;
constexpr double kDctWithin = 1e-5;

double CpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + now.tv_nsec * 1e-9;
}

kaldi::Matrix<double> ReadMatrix(const std::string& folder, const std::string& name) {
  kaldi::Matrix<double> m;
  kaldi::ReadKaldiObject(folder + "/" + name + ".mat", &m);
  return m;
}

class Rows : public ravix::ProcessorObserver<FramePayloadPtr> {
 public:
  std::vector<std::vector<float>> rows;

 protected:
  void process(FramePayloadPtr payload) override {
    const auto feature = payload->channelFeature(FeatureTypeT(), 0);
    rows.emplace_back(feature->Data(), feature->Data() + feature->Dim());
  }
};

void Push(ravix::ProcessorObserver<ravix::AudioPayloadPtr>& head, const std::vector<int16_t>& samples) {
  for (size_t at = 0; at < samples.size(); at += kPush) {
    const size_t end = std::min(samples.size(), at + kPush);
    head.receive(std::make_shared<const ravix::AudioPayload>(std::vector<int16_t>(samples.begin() + at,
                                                                                  samples.begin() + end),
                                                             1, static_cast<int64_t>(at)));
  }
  head.receiveSessionEnd();
}

boost::shared_ptr<ravix::FrameExtractor> Extractor(const ravix::ContextPtr& context, const std::string& window,
                                                   float preemphasis, bool removeDc, bool round, bool asr) {
  const ravix::FrameExtractorConfig config(16000, 10.0f, 25.0f, preemphasis, removeDc, window, round, 1, false, false);
  ravix::CepstralConfig cepstral;
  cepstral.mUseEnergy = 0;
  int32_t value1 = 2, value2 = 2;
  return ravix::FrameExtractorBuilder(config, cepstral, context, value1, value2, false, false, asr, 1).build();
}

std::vector<std::vector<float>> KeywordFrontEnd(const std::vector<int16_t>& samples, const std::string& stats) {
  auto context = ravix::makeDefaultRecognitionContext();
  auto pipeline = boost::make_shared<ravix::Pipeline>();
  pipeline->appendProcessor(Extractor(context, "povey", 0.97f, true, true, true));
  ravix::FilterbankSettings filterbank;
  filterbank.numBins = 64;
  auto lfbe = ravix::createNodeFeatureExtractorWrapper(context, FeatureTypeT(FeatureKind::LFBE, 64, false), 0,
                                                       filterbank, ravix::StftSettings());
  lfbe->setFeatureType(FeatureTypeT());
  pipeline->appendProcessor(lfbe);
  ravix::GlobalChannelNormSettings norm;
  norm.statisticsPath = stats;
  norm.minVariance = 0.01f;
  norm.maxVariance = 100.0f;
  ravix::GlobalChannelNormProcessorBuilder normaliser(norm, context, "ChannelNorm");
  normaliser.setFeatureGenerator(lfbe);
  pipeline->appendProcessor(normaliser.build());
  pipeline->appendProcessor(
      ravix::FrameStackerBuilder(ravix::makeFrameStackerRecord(2, 2, 64), context, true).build());
  auto rows = boost::make_shared<Rows>();
  boost::dynamic_pointer_cast<ravix::ProcessorPublisher<FramePayloadPtr>>(pipeline->getProcessors().back())
      ->addObserver(rows);
  Push(*boost::dynamic_pointer_cast<ravix::ProcessorObserver<ravix::AudioPayloadPtr>>(pipeline->getProcessors().front()),
       samples);
  return rows->rows;
}

std::vector<std::vector<float>> MfccFrontEnd(const std::vector<int16_t>& samples) {
  auto context = ravix::makeDefaultRecognitionContext();
  ravix::BatchMfccSettings settings;
  settings.frameOptions.dither = 0.0f;
  settings.useEnergy = false;
  settings.context = context;
  auto batch = boost::make_shared<ravix::BatchAudioToFrameProcessor>(context);
  auto mfcc = ravix::BatchMfccProcessorBuilder(settings).build();
  batch->addObserver(mfcc);
  auto rows = boost::make_shared<Rows>();
  mfcc->addObserver(rows);
  Push(*batch, samples);
  return rows->rows;
}

std::vector<std::vector<float>> DctFrontEnd(const std::vector<int16_t>& samples) {
  auto context = ravix::makeDefaultRecognitionContext();
  auto extractor = Extractor(context, "rectangular", 0.0f, false, false, false);
  const ravix::FrameExtractorConfig config(16000, 10.0f, 25.0f, 0.0f, false, "rectangular", false, 1, false, false);
  auto dct = ravix::dct::DCTFeatureGeneratorProcessorBuilder(config, context).build();
  extractor->addObserver(dct);
  auto rows = boost::make_shared<Rows>();
  dct->addObserver(rows);
  Push(*extractor, samples);
  return rows->rows;
}

// The largest |ours - theirs|, relative to the row's largest |theirs| when asked.
double LargestDifference(const std::vector<std::vector<float>>& ours, const kaldi::Matrix<double>& theirs,
                         bool relative) {
  if (static_cast<int32_t>(ours.size()) != theirs.NumRows()) return INFINITY;
  double largest = 0;
  for (size_t r = 0; r < ours.size(); ++r) {
    if (static_cast<int32_t>(ours[r].size()) != theirs.NumCols()) return INFINITY;
    double scale = 1.0;
    if (relative) {
      for (size_t c = 0; c < ours[r].size(); ++c) {
        scale = std::max(scale, std::fabs(theirs(static_cast<int32_t>(r), static_cast<int32_t>(c))));
      }
    }
    for (size_t c = 0; c < ours[r].size(); ++c) {
      const double expected = theirs(static_cast<int32_t>(r), static_cast<int32_t>(c));
      largest = std::max(largest, std::fabs(ours[r][c] - expected) / scale);
    }
  }
  return largest;
}

template <typename F>
double BestShare(F work, double audioSeconds, std::vector<std::vector<float>>* rows) {
  double best = INFINITY;
  for (int run = 0; run < kRuns; ++run) {
    const double start = CpuSeconds();
    *rows = work();
    best = std::min(best, CpuSeconds() - start);
  }
  return best / audioSeconds;
}

}  // namespace

int main() {
  char pattern[] = "/tmp/frontendbench.XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    perror("mkdtemp");
    return 1;
  }
  const std::string folder = pattern;
  const std::string peer = std::string(FRONTEND_BENCH_PYTHON) + " '" + FRONTEND_BENCH_SCRIPT + "' '" + folder + "' '" +
                           FRONTEND_BENCH_HELPERS + "'";
  if (system(peer.c_str()) != 0) {
    fprintf(stderr, "the torchaudio/numpy/scipy side failed\n");
    return 1;
  }
  const kaldi::Matrix<double> wave = ReadMatrix(folder, "wave");
  std::vector<int16_t> samples(static_cast<size_t>(wave.NumCols()));
  for (int32_t i = 0; i < wave.NumCols(); ++i) samples[static_cast<size_t>(i)] = static_cast<int16_t>(wave(0, i));
  const double audioSeconds = static_cast<double>(samples.size()) / kRate;
  const kaldi::Matrix<double> seconds = ReadMatrix(folder, "seconds");
  const std::string stats = folder + "/stats.mat";

  struct Line {
    const char* name;
    double ours;
    double peer;
    double largest;
    double within;
  };
  std::vector<std::vector<float>> rows;
  std::vector<Line> lines;
  const double keyword = BestShare([&] { return KeywordFrontEnd(samples, stats); }, audioSeconds, &rows);
  lines.push_back({"keyword: extractor + lfbe 64 + CMVN + stack 5", keyword, seconds(0, 0),
                   LargestDifference(rows, ReadMatrix(folder, "keyword"), false), kKeywordWithin});
  const size_t frames = rows.size();
  const double mfcc = BestShare([&] { return MfccFrontEnd(samples); }, audioSeconds, &rows);
  lines.push_back({"MFCC: batch MFCC, 13 cepstra (relative)", mfcc, seconds(0, 1),
                   LargestDifference(rows, ReadMatrix(folder, "mfcc"), true), kMfccWithin});
  const double dct = BestShare([&] { return DctFrontEnd(samples); }, audioSeconds, &rows);
  lines.push_back({"DCT: extractor + DCT-II of 400 (relative)", dct, seconds(0, 2),
                   LargestDifference(rows, ReadMatrix(folder, "dct"), true), kDctWithin});

  printf("frontend_bench: %.0f s of 16 kHz audio in %zu-sample pushes, one core, %zu frames\n", audioSeconds, kPush,
         frames);
  printf("%-48s %12s %12s %8s %14s\n", "CPU share of real time", "ours", "peer", "ratio", "largest diff");
  bool equal = true;
  for (const Line& line : lines) {
    printf("%-48s %12.5f %12.5f %7.2fx %14.2e\n", line.name, line.ours, line.peer, line.peer / line.ours,
           line.largest);
    if (!(line.largest <= line.within)) {
      printf("results differ: %s, largest difference %.3g above %.3g\n", line.name, line.largest, line.within);
      equal = false;
    }
  }
  printf("target: keyword front end at most %.3f of real time: %.5f%s\n", kRealTimeTarget, keyword,
         keyword <= kRealTimeTarget ? "" : " MISSED");
  printf("target: keyword front end at most %.0fx the peer's time (ratio >= %.2f): %.2fx%s\n", kPeerTarget,
         1.0 / kPeerTarget, seconds(0, 0) / keyword, keyword <= kPeerTarget * seconds(0, 0) ? "" : " MISSED");
  const std::string cleanup = "rm -rf '" + folder + "'";
  if (system(cleanup.c_str()) != 0) return 1;
  return equal ? 0 : 1;
}
