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
 * The peer stays running beside the benchmark (torch on one thread) and
 * both sides are timed in alternated blocks of one whole pass, the side that
 * goes first changing every block, on their thread's CPU clock; each keeps
 * its best block. Our rows must match the peer's within each front end's
 * bound. Prints the shares with their ratios. Targets: the keyword front end
 * at most 0.005 of real time and at most twice the peer's time. */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "bench/peer.h"
#include "bench/report.h"
#include "bench/timing.h"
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
constexpr int kRounds = 3;
constexpr double kRealTimeTarget = 0.005;
constexpr double kPeerTarget = 2.0;
// The peer computes in float32: bands far below a loud tone differ by more,
// and so do the MFCCs, relative to their row's largest value.
constexpr double kKeywordWithin = 0.05;
constexpr double kMfccWithin = 5e-3;
constexpr double kDctWithin = 1e-5;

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

}  // namespace

int main() {
  bench::Report report;
  char pattern[] = "/tmp/frontendbench.XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    report.fail("no temporary folder");
    return report.exitCode();
  }
  const std::string folder = pattern;
  bench::Peer peer;
  std::string error;
  // The peer with the BLAS tuning variables unset for it, as kaldi_bench's.
  std::vector<std::string> command = bench::pythonPeer(FRONTEND_BENCH_SCRIPT, {folder, FRONTEND_BENCH_HELPERS});
  command.insert(command.begin() + 1, {"-u", "OPENBLAS_CORETYPE", "-u", "OPENBLAS_L2_SIZE"});
  if (!peer.start(command, &error)) {
    report.fail("the torchaudio/numpy/scipy side: " + error);
    (void)!system(("rm -rf '" + folder + "'").c_str());
    return report.exitCode();
  }
  const kaldi::Matrix<double> wave = ReadMatrix(folder, "wave");
  std::vector<int16_t> samples(static_cast<size_t>(wave.NumCols()));
  for (int32_t i = 0; i < wave.NumCols(); ++i) samples[static_cast<size_t>(i)] = static_cast<int16_t>(wave(0, i));
  const double audioSeconds = static_cast<double>(samples.size()) / kRate;
  const std::string stats = folder + "/stats.mat";
  printf("frontend_bench: %.0f s of 16 kHz audio in %zu-sample pushes, one core, %d alternated rounds (best)\n",
         audioSeconds, kPush, kRounds);

  struct FrontEnd {
    const char* peerName;
    const char* what;
    std::function<std::vector<std::vector<float>>()> work;
    bool relative;
    double within;
  };
  const FrontEnd frontEnds[] = {
      {"keyword", "keyword front end (extractor, LFBE 64, CMVN, stack 5) vs torchaudio fbank + numpy",
       [&] { return KeywordFrontEnd(samples, stats); }, false, kKeywordWithin},
      {"mfcc", "MFCC front end (batch, 13 cepstra) vs torchaudio mfcc", [&] { return MfccFrontEnd(samples); }, true,
       kMfccWithin},
      {"dct", "DCT front end (extractor, DCT-II of 400) vs scipy.fft.dct", [&] { return DctFrontEnd(samples); }, true,
       kDctWithin},
  };
  for (const FrontEnd& frontEnd : frontEnds) {
    std::vector<std::vector<float>> rows;
    const bench::Blocks blocks = bench::alternate(
        kRounds, [&] { return bench::timed(bench::threadCpuSeconds, [&] { rows = frontEnd.work(); }); },
        [&] { return peer.time(frontEnd.peerName, 1); });
    if (!report.expect(blocks.bestOurs() > 0 && blocks.bestPeer() > 0,
                       std::string(frontEnd.what) + ": the peer did not time its pass")) {
      break;
    }
    const double largest = LargestDifference(rows, ReadMatrix(folder, frontEnd.peerName), frontEnd.relative);
    printf("%s: largest difference %.3g (bound %.3g)\n", frontEnd.peerName, largest, frontEnd.within);
    if (!report.expect(largest <= frontEnd.within, std::string(frontEnd.what) + ": the rows differ from the peer's")) {
      continue;
    }
    const double ours = blocks.bestOurs() / audioSeconds, theirs = blocks.bestPeer() / audioSeconds;
    if (frontEnd.peerName == std::string("keyword")) {
      report.figure("keyword front end, CPU share of real time", ours, "", bench::atMost(kRealTimeTarget));
      report.compare(frontEnd.what, ours, theirs, "s CPU per s of audio", ours / theirs, bench::atMost(kPeerTarget));
    } else {
      // No target: the ratio is shown beside the keyword front end's.
      printf("%s: ours %s, peer %s s CPU per s of audio; ratio %.3g\n", frontEnd.what, bench::number(ours).c_str(),
             bench::number(theirs).c_str(), ours / theirs);
    }
  }
  if (system(("rm -rf '" + folder + "'").c_str()) != 0) report.fail("cannot remove " + folder);
  return report.exitCode();
}
