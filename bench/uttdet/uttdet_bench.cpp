/* The utterance-detection chain on its own, and the fingerprint matcher
 * beside numpy.
 *
 * The chain: ten minutes of 16 kHz audio (noise bursts of 1 to 3 s between
 * quieter stretches, fixed seed) through the frame extractor, the energy
 * tracker, the energy VAD annotation and the utterance-detection
 * controller with VAD-queue windows, pushed 100 ms at a time; CPU time of
 * the thread over audio time, best of three passes, each on a fresh chain
 * (the first also pays for the process's first touches of its memory and
 * symbols). Every pass must find an utterance per burst. Target: at most
 * 0.001 of real time. The same audio also goes through the DNN-VAD chain:
 * the frame extractor, 40 filter banks, the DNN VAD (a network set by hand
 * to call frames of high filter-bank mean speech, no look-ahead), the DNN
 * VAD annotation and the controller; its CPU time over audio time is
 * printed, one utterance per burst checked.
 *
 * The matcher, one run, one core: 3,000 frames of live bitmasks against a database of
 * 1,000 active references (100 bitmasks each, coarse search only), the
 * matcher fed one frame at a time as the generator would, beside numpy's
 * xor and bit count of the same alignments (the peer stays running,
 * alternated blocks of one whole pass on each side's thread CPU clock, best
 * of three). Every frame's best match (delta and reference) must equal the
 * peer's. Target: at most half numpy's time per frame.
 *
 * The DNN VAD, one run, one core: a recurrent network torch made and
 * exported to ONNX (64 features, 128 units, posterior and two embeddings),
 * run by the VAD processor once per frame over 2,000 frames with a
 * look-ahead of 2, beside torch running the same network frame by frame on
 * one thread (alternated blocks of one whole pass, best of three). Every
 * frame's posteriors and embeddings must equal torch's within 1e-4.
 * Target: at most 1.2 times torch's time per frame. */
#include <stdio.h>
#include <stdlib.h>

#include <boost/make_shared.hpp>
#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/peer.h"
#include "bench/report.h"
#include "bench/timing.h"
#include "ravix/fingerprinter/fingerprint_matcher.h"
#include "ravix/primitives/audio_payload.h"
#include "kaldi/feat/feature-window.h"
#include "kaldi/matrix/srfft.h"
#include "ravix/signalprocessing/frame_extractor.h"
#include "ravix/signalprocessing/node_feature_extractor_wrapper.h"
#include "ravix/signalprocessing/range_tracker.h"
#include "ravix/util/api_event_manager.h"
#include "ravix/util/decode_event.h"
#include "ravix/util/json.h"
#include "ravix/core/pipeline.h"
#include "ravix/utterance_detection/dnn_vad.h"
#include "ravix/utterance_detection/end_of_utterance_detection_logic.h"
#include "ravix/utterance_detection/vad_detectors.h"
#include "ravix/utterance_detection/uttdet_vad_feature_extractor.h"
#include "ravix/utterance_detection/utterance_detection_controller.h"
#include "ravix/utterance_detection/vad_annotation.h"

namespace {

constexpr int kRounds = 3;
constexpr double kPeerTarget = 0.5;
constexpr int kBands = 32;            // 31 bits per bitmask
constexpr uint32_t kSinkMsec = 3000;  // 300 bitmasks kept
constexpr double kChainTarget = 0.001;  // of real time
constexpr int kRate = 16000;
constexpr int kChainSeconds = 600;
constexpr int kChainRounds = 3;  // best of three, as the other lines
constexpr size_t kPush = 1600;
constexpr double kDnnVadTarget = 1.2;  // of torch's time
constexpr int kVadDim = 64;
constexpr int32_t kVadDelay = 2;
constexpr size_t kVadOutputs = 9;  // two posteriors, 4 + 3 embedding values
constexpr double kVadTolerance = 1e-4;

// Noise bursts of 1 to 3 s between 1 to 3 s of much quieter noise; the
// number of bursts in `bursts`.
std::vector<int16_t> ChainAudio(int* bursts) {
  std::vector<int16_t> samples(static_cast<size_t>(kRate) * kChainSeconds);
  uint64_t state = 61;
  auto next = [&state] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>(state >> 33);
  };
  *bursts = 0;
  size_t at = 0;
  bool loud = false;
  while (at < samples.size()) {
    const size_t length = std::min(samples.size() - at, static_cast<size_t>(kRate) * (1 + next() % 3));
    const int amplitude = loud ? 8000 : 30;
    for (size_t i = 0; i < length; ++i)
      samples[at + i] = static_cast<int16_t>(static_cast<int>(next() % (2 * amplitude + 1)) - amplitude);
    if (loud) ++*bursts;
    at += length;
    loud = !loud;
  }
  return samples;
}

// Counts the client's start-of-utterance events.
class Utterances : public ravix::EmptyRecognizerCallback {
 public:
  int count = 0;
  void decodeEvent(int type, const boost::shared_ptr<ravix::Json>&) override {
    if (type == ravix::START_OF_UTTERANCE) ++count;
  }
};

ravix::ContextPtr ChainContext(const boost::shared_ptr<Utterances>& client) {
  using namespace ravix;
  ChannelTypeList channels;
  channels.types.push_back(ChannelType{0});
  return std::make_shared<RecognitionContext>(
      "uttdet_bench", makeDefaultFrameModel(), channels, client, boost::shared_ptr<ProcessorDebugList>(),
      RecognizerConfig(), boost::weak_ptr<Pipeline>(), false, boost::shared_ptr<const Json>(), 500,
      boost::make_shared<std::vector<SupplementalSubfstInfo>>(), boost::shared_ptr<const MetadataRedactor>(),
      boost::shared_ptr<TaskGofer>(), boost::make_shared<ApiEventManager>(client), true,
      std::unique_ptr<TensorProvider>());
}

// One pass of the energy-VAD chain over the audio; the utterances found.
double Chain(const std::vector<int16_t>& samples, int* utterances) {
  using namespace ravix;
  auto found = boost::make_shared<Utterances>();
  auto context = ChainContext(found);
  auto votes = makeUttdetVadFeatureExtractor(true, voteFrameModel(context->getFrameModel()));
  context->setMetaStreamSink(votes);
  context->setMetricsSink(votes);
  const FrameExtractorConfig framing(kRate, 10.0f, 25.0f, 0.97f, true, "povey", true, 1, false, false);
  int32_t v1 = 0, v2 = 0;
  auto extractor = FrameExtractorBuilder(framing, CepstralConfig(), context, v1, v2, false, false, true, 1).build();
  auto energy = EnergyThresholdProcessorBuilder(EnergyVadConfig(), context).build();
  auto annotation = buildVadAnnotationProcessor(VadSpec{kVadModeEnergy}, VadSpec{kVadModeEnergy}, nullptr, context, 0);
  UtteranceDetectionParams params;
  params.context = context;
  params.vadFeatex = votes;
  params.spec.startOfSpeechMode = kModeVadQueue;
  auto start = boost::make_shared<VadQueueDetectionSpec>();
  start->window = 10;
  start->count = 6;
  params.spec.detectionSpec = start;
  auto endpoint = boost::make_shared<EndpointUttdetLogicConfig>();
  endpoint->mode = kModeVadQueue;
  endpoint->vadQueue.window = 20;
  endpoint->vadQueue.count = 15;
  params.endpointConfig = endpoint;
  auto controller = boost::make_shared<UtteranceDetectorControllerProcessor>(params);
  extractor->addObserver(energy);
  energy->addObserver(annotation);
  annotation->addObserver(controller);
  std::vector<std::shared_ptr<const AudioPayload>> pushes;
  for (size_t at = 0; at < samples.size(); at += kPush) {
    const size_t count = std::min(kPush, samples.size() - at);
    pushes.push_back(std::make_shared<const AudioPayload>(
        std::vector<int16_t>(samples.begin() + long(at), samples.begin() + long(at + count)), 1,
        static_cast<int64_t>(at)));
  }
  const double seconds = bench::timed(bench::threadCpuSeconds, [&] {
    for (const auto& push : pushes) extractor->receive(push);
    extractor->receiveSessionEnd();
  });
  *utterances = found->count;
  return seconds;
}

// The work every frame of the chain carries, timed on the same audio and
// clock: the band-pass energies, as the frame extractor computes a push's
// frames side by side, each frame's window (DC offset, pre-emphasis, Povey
// window, as the framer extracts it) and its 512-point real FFT. (The
// stage-metrics events are not built: the chain's metrics sink, the vote
// collector, takes no frame history.)
struct FrameKernels {
  size_t frames = 0;
  double bandSeconds = 0;
  double windowSeconds = 0;
  double fftSeconds = 0;
};

FrameKernels TimeFrameKernels(const std::vector<int16_t>& samples) {
  constexpr size_t kShift = kRate / 100, kLength = kRate / 40, kPadded = 512, kPerPush = kPush / kShift;
  FrameKernels out;
  out.frames = (samples.size() - kLength) / kShift + 1;
  std::vector<const int16_t*> starts(out.frames);
  for (size_t n = 0; n < out.frames; ++n) starts[n] = samples.data() + n * kShift;
  std::vector<float> energies(out.frames);
  out.bandSeconds = bench::timed(bench::threadCpuSeconds, [&] {
    for (size_t at = 0; at < out.frames; at += kPerPush)
      ravix::bandPassEnergies(starts.data() + at, std::min(kPerPush, out.frames - at), kShift,
                              ravix::BandEnergyMethod::kFloat, energies.data() + at);
  });
  kaldi::FrameExtractionOptions framing;
  framing.samp_freq = kRate;
  framing.dither = 0.0f;
  framing.preemph_coeff = 0.97f;
  framing.remove_dc_offset = true;
  framing.window_type = "povey";
  framing.round_to_power_of_two = true;
  const kaldi::FeatureWindowFunction povey(framing);
  kaldi::Vector<float> wave(kLength), windowed(kPadded);
  double windowSink = 0;
  out.windowSeconds = bench::timed(bench::threadCpuSeconds, [&] {
    for (size_t n = 0; n < out.frames; ++n) {
      for (size_t i = 0; i < kLength; ++i) wave(static_cast<int>(i)) = starts[n][i];
      kaldi::ExtractWindow(wave, 0, framing, povey, &windowed, nullptr);
      windowSink += windowed(1);
    }
  });
  kaldi::SplitRadixRealFft<float> fft(kPadded);
  std::vector<float> window(kPadded);
  double sink = 0;
  out.fftSeconds = bench::timed(bench::threadCpuSeconds, [&] {
    for (size_t n = 0; n < out.frames; ++n) {
      std::fill(window.begin(), window.end(), 0.0f);
      for (size_t i = 0; i < kLength; ++i) window[i] = starts[n][i];
      fft.Compute(window.data(), true);
      sink += window[1];
    }
  });
  // Keeps the windows and transforms from being optimised away.
  if (sink == 0.5 || windowSink == 0.5) printf("%g %g\n", sink, windowSink);
  return out;
}

// Hands the context's metadata to both the vote collector and the DNN VAD
// collector.
class BothSinks : public ravix::MetaStreamSink {
 public:
  BothSinks(boost::shared_ptr<ravix::MetaStreamSink> a, boost::shared_ptr<ravix::MetaStreamSink> b)
      : a_(std::move(a)), b_(std::move(b)) {}
  void add(const boost::shared_ptr<const ravix::MetaDataElement>& event) override {
    a_->add(event);
    b_->add(event);
  }

 private:
  boost::shared_ptr<ravix::MetaStreamSink> a_, b_;
};

class ChainModels : public ravix::VadModelSource {
 public:
  explicit ChainModels(std::string path) : path_(std::move(path)) {}
  boost::shared_ptr<const ravix::inference::Network> getNetwork(const std::string&) const override {
    return ravix::inference::loadNetwork(path_);
  }
  std::map<std::string, boost::optional<int32_t>> getInputMapping() const override {
    return {{"aux", boost::none}, {"feats", 0}};
  }

 private:
  std::string path_;
};

// One pass of the DNN-VAD chain over the audio; the utterances found.
double DnnChain(const std::vector<int16_t>& samples, const std::string& network, int* utterances) {
  using namespace ravix;
  auto found = boost::make_shared<Utterances>();
  auto context = ChainContext(found);
  auto votes = makeUttdetVadFeatureExtractor(true, voteFrameModel(context->getFrameModel()));
  auto posteriors = boost::make_shared<VadCollector>();
  context->setMetaStreamSink(boost::make_shared<BothSinks>(votes, posteriors));
  context->setMetricsSink(votes);
  const FrameExtractorConfig framing(kRate, 10.0f, 25.0f, 0.97f, true, "povey", true, 1, false, false);
  int32_t v1 = 0, v2 = 0;
  auto extractor = FrameExtractorBuilder(framing, CepstralConfig(), context, v1, v2, false, false, false, 1).build();
  FilterbankSettings filterbank;
  filterbank.numBins = 40;
  const primitives::FeatureTypeT lfbe(primitives::FeatureKind::LFBE, 40, false);
  auto features = createNodeFeatureExtractorWrapper(context, lfbe, 0, filterbank, StftSettings());
  DnnVadConfig dnn;
  dnn.networkName = "vad";
  dnn.speechPosteriorTag = "posterior";
  dnn.recurrentInputs = {"h_in"};
  dnn.recurrentOutputs = {"h_out"};
  VadConfig config;
  config.mode = kVadModeDnn;
  config.dnnVadConfig = dnn;
  Pipeline pipeline;
  // The filter banks are stored as the frame's main feature.
  // Without look-ahead every frame carries its verdict on to the votes the
  // controller reads as it arrives.
  auto vad = buildVadProcessor(ChainModels(network), config, context, primitives::FeatureTypeT(), 0, &pipeline);
  auto annotation = buildVadAnnotationProcessor(VadSpec{kVadModeDnn}, VadSpec{kVadModeDnn}, posteriors, context, 0);
  UtteranceDetectionParams params;
  params.context = context;
  params.vadFeatex = votes;
  params.spec.startOfSpeechMode = kModeVadQueue;
  auto start = boost::make_shared<VadQueueDetectionSpec>();
  start->window = 10;
  start->count = 6;
  params.spec.detectionSpec = start;
  auto endpoint = boost::make_shared<EndpointUttdetLogicConfig>();
  endpoint->mode = kModeVadQueue;
  endpoint->vadQueue.window = 20;
  endpoint->vadQueue.count = 15;
  params.endpointConfig = endpoint;
  auto controller = boost::make_shared<UtteranceDetectorControllerProcessor>(params);
  extractor->addObserver(features);
  features->addObserver(vad);
  vad->addObserver(annotation);
  annotation->addObserver(controller);
  std::vector<std::shared_ptr<const AudioPayload>> pushes;
  for (size_t at = 0; at < samples.size(); at += kPush) {
    const size_t count = std::min(kPush, samples.size() - at);
    pushes.push_back(std::make_shared<const AudioPayload>(
        std::vector<int16_t>(samples.begin() + long(at), samples.begin() + long(at + count)), 1,
        static_cast<int64_t>(at)));
  }
  const double seconds = bench::timed(bench::threadCpuSeconds, [&] {
    for (const auto& push : pushes) extractor->receive(push);
    extractor->receiveSessionEnd();
  });
  *utterances = found->count;
  return seconds;
}

std::vector<uint32_t> ReadLive(const std::string& path) {
  std::ifstream in(path);
  std::vector<uint32_t> words;
  uint64_t v;
  while (in >> v) words.push_back(static_cast<uint32_t>(v));
  return words;
}

// One pass over the live stream on a fresh matcher; per frame the best
// delta and reference index (-1, -1 without a match). The database is
// loaded before the clock starts.
double Match(const std::string& database, const std::vector<uint32_t>& live, std::vector<float>* out) {
  auto context = ravix::contextOrDefault(nullptr);
  auto sink = boost::make_shared<ravix::FingerprintSink>(kSinkMsec, context->getFrameModel(), kBands, "", 0);
  auto matcher = boost::make_shared<ravix::FingerprintMatcher>(context, sink, 0);
  matcher->loadDatabase(database, "bench");
  std::vector<ravix::FramePayload::BestMatchPtr> matches(live.size());
  const double seconds = bench::timed(bench::threadCpuSeconds, [&] {
    for (size_t i = 0; i < live.size(); ++i) {
      sink->bitmasks.push_back(live[i]);
      auto frame = boost::make_shared<ravix::FramePayload>(static_cast<int64_t>(i), 1);
      matcher->receive(frame);
      matches[i] = frame->fingerprintBestMatch(0);
    }
  });
  out->clear();
  for (const auto& match : matches) {
    const bool found = match && match->found;
    out->push_back(found ? match->delta : -1.0f);
    out->push_back(found ? static_cast<float>(match->referenceIndex) : -1.0f);
  }
  return seconds;
}

// The network the peer exported, fed "feats" from channel 0 and zeros to
// "aux".
class VadModels : public ravix::VadModelSource {
 public:
  explicit VadModels(std::string path) : path_(std::move(path)) {}
  boost::shared_ptr<const ravix::inference::Network> getNetwork(const std::string&) const override {
    return ravix::inference::loadNetwork(path_);
  }
  std::map<std::string, boost::optional<int32_t>> getInputMapping() const override {
    return {{"aux", boost::none}, {"feats", 0}};
  }

 private:
  std::string path_;
};

ravix::VadConfig DnnVad() {
  ravix::DnnVadConfig dnn;
  dnn.networkName = "vad";
  dnn.speechPosteriorTag = "posterior";
  dnn.endpointingEmbeddingTag = "ep";
  dnn.acousticEmbeddingTag = "ac";
  dnn.recurrentInputs = {"h_in"};
  dnn.recurrentOutputs = {"h_out"};
  ravix::VadConfig config;
  config.mode = ravix::kVadModeDnn;
  config.dnnVadConfig = dnn;
  return config;
}

void Append(std::vector<float>* out, const ravix::FramePayload::EmbeddingPtr& v) {
  if (v) out->insert(out->end(), v->Data(), v->Data() + v->Dim());
}

// One pass of the VAD processor over the frames (built, with the network
// loaded, before the clock starts); per frame the two posteriors and the
// two embeddings.
double RunVad(const VadModels& models, const std::vector<float>& features, std::vector<float>* out) {
  using namespace ravix;
  auto context = contextOrDefault(nullptr);
  auto events = boost::make_shared<VadCollector>();
  context->setMetaStreamSink(events);
  Pipeline pipeline;
  auto vad = buildVadProcessor(models, DnnVad(), context, primitives::FeatureTypeT(), kVadDelay, &pipeline);
  const size_t count = features.size() / kVadDim;
  std::vector<FramePayloadPtr> frames;
  for (size_t t = 0; t < count; ++t) {
    auto frame = boost::make_shared<FramePayload>(static_cast<int64_t>(t), 1);
    auto v = boost::make_shared<kaldi::Vector<float>>(kVadDim);
    std::copy(features.begin() + long(t * kVadDim), features.begin() + long((t + 1) * kVadDim), v->Data());
    frame->setChannelFeature(v, primitives::FeatureTypeT(), 0);
    frames.push_back(frame);
  }
  const double seconds = bench::timed(bench::threadCpuSeconds, [&] {
    for (const auto& frame : frames) vad->receive(frame);
    vad->receiveSessionEnd();
  });
  out->clear();
  for (size_t t = 0; t < count; ++t) {
    const PerFrameDnnVadEvent e = events->getEvent(t);
    out->push_back(static_cast<float>(e.nonSpeechPosterior));
    out->push_back(static_cast<float>(e.speechPosterior));
    Append(out, frames[t]->endpointingEmbedding());
    Append(out, frames[t]->acousticEmbedding());
  }
  return seconds;
}

void DnnVadLine(bench::Report& report, bench::Peer& peer, const std::string& folder) {
  const std::vector<float> features = bench::readFloats(folder + "/vad_frames.f32");
  const size_t count = features.size() / kVadDim;
  if (!report.expect(count > 0, "the DNN VAD: the peer wrote no frames")) return;
  printf("uttdet_bench: DNN VAD network, %zu frames, look-ahead %d, one core, %d alternated rounds (best)\n", count,
         kVadDelay, kRounds);
  const VadModels models(folder + "/vad.onnx");
  std::vector<float> ours;
  const bench::Blocks blocks = bench::alternate(
      kRounds, [&] { return RunVad(models, features, &ours); }, [&] { return peer.time("dnnvad", 1); });
  if (!report.expect(blocks.bestOurs() > 0 && blocks.bestPeer() > 0, "the DNN VAD: the peer did not time its pass") ||
      !report.expect(peer.save("dnnvad", folder + "/dnnvad.f32"), "the DNN VAD: the peer saved nothing"))
    return;
  const std::vector<float> theirs = bench::readFloats(folder + "/dnnvad.f32");
  const double difference = ours.size() == count * kVadOutputs ? bench::largestDifference(ours, theirs) : INFINITY;
  printf("DNN VAD: largest difference from torch %.3g\n", difference);
  if (!report.expect(difference <= kVadTolerance, "the DNN VAD: outputs differ from torch's")) return;
  const double mine = blocks.bestOurs() / double(count), peers = blocks.bestPeer() / double(count);
  report.compare("DNN VAD network per frame vs torch (one thread)", mine, peers, "s per frame", mine / peers,
                 bench::atMost(kDnnVadTarget));
}

}  // namespace

int main() {
  bench::Report report;
  int bursts = 0;
  const std::vector<int16_t> audio = ChainAudio(&bursts);
  printf("uttdet_bench: energy-VAD utterance detection on %d s of audio (%d bursts), one core, %d rounds (best)\n",
         kChainSeconds, bursts, kChainRounds);
  double best = 0;
  int utterances = 0;
  bool everyPass = true;
  for (int round = 0; round < kChainRounds; ++round) {
    const double seconds = Chain(audio, &utterances);
    everyPass = everyPass && utterances == bursts;
    if (round == 0 || seconds < best) best = seconds;
  }
  printf("chain: %d utterances found\n", utterances);
  if (report.expect(everyPass, "the chain: one utterance per burst in every pass") &&
      !report.figure("energy-VAD utterance-detection chain, CPU time over audio time", best / kChainSeconds,
                     "of real time", bench::atMost(kChainTarget))) {
    const FrameKernels kernels = TimeFrameKernels(audio);
    const double allowed = kChainTarget * kChainSeconds;
    const double carried = kernels.bandSeconds + kernels.windowSeconds + kernels.fftSeconds;
    report.reason("of the chain's " + bench::number(best) + " s of CPU time for " + std::to_string(kernels.frames) +
                  " frames, the band-pass energies every frame carries take " + bench::number(kernels.bandSeconds) +
                  " s (six recursive stages over 427 samples a frame that must give the stored values bit for bit, "
                  "so the recursion cannot be reassociated; a push's frames already run side by side), the frames' "
                  "windows " + bench::number(kernels.windowSeconds) + " s and their 512-point FFTs " +
                  bench::number(kernels.fftSeconds) + " s, timed in this run on the same frames: " +
                  bench::number(carried) + " s against the " + bench::number(allowed) +
                  " s the target allows; the rest (" + bench::number(best - carried) +
                  " s) is framing and the per-frame payloads and events of the four stages");
  }
  char pattern[] = "/tmp/uttdetbench.XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    report.fail("no temporary folder");
    return report.exitCode();
  }
  const std::string folder = pattern;
  bench::Peer peer;
  std::string error;
  if (!peer.start(bench::pythonPeer(UTTDET_BENCH_SCRIPT, {folder}), &error)) {
    report.fail("the numpy side: " + error);
    (void)!system(("rm -rf '" + folder + "'").c_str());
    return report.exitCode();
  }
  const std::vector<uint32_t> live = ReadLive(folder + "/live.txt");
  const std::string database = folder + "/refs.fpdb";
  printf("uttdet_bench: fingerprint matcher, %zu frames against 1000 references, one core, %d alternated rounds (best)\n",
         live.size(), kRounds);
  std::vector<float> ours;
  const bench::Blocks blocks =
      bench::alternate(kRounds, [&] { return Match(database, live, &ours); }, [&] { return peer.time("matcher", 1); });
  if (report.expect(blocks.bestOurs() > 0 && blocks.bestPeer() > 0, "the matcher: the peer did not time its pass") &&
      report.expect(peer.save("matcher", folder + "/matcher.f32"), "the matcher: the peer saved nothing")) {
    const std::vector<float> theirs = bench::readFloats(folder + "/matcher.f32");
    size_t differing = ours.size() == theirs.size() ? 0 : ours.size() + theirs.size();
    size_t matched = 0;
    for (size_t i = 0; ours.size() == theirs.size() && i < ours.size(); i += 2) {
      if (ours[i] != theirs[i] || ours[i + 1] != theirs[i + 1]) {
        if (differing++ == 0)
          printf("matcher: frame %zu: ours %.9g at %.0f, numpy's %.9g at %.0f\n", i / 2, ours[i], ours[i + 1], theirs[i],
                 theirs[i + 1]);
      }
      if (ours[i] >= 0) ++matched;
    }
    printf("matcher: %zu frames differ from numpy's, %zu frames with a strong match\n", differing, matched);
    if (report.expect(differing == 0 && matched > 0, "the matcher: best matches differ from numpy's")) {
      const double frames = static_cast<double>(live.size());
      const double mine = blocks.bestOurs() / frames, peers = blocks.bestPeer() / frames;
      report.compare("fingerprint matcher per frame (1000 references) vs numpy xor + bit count", mine, peers,
                     "s per frame", mine / peers, bench::atMost(kPeerTarget));
    }
  }
  DnnVadLine(report, peer, folder);
  int dnnUtterances = 0;
  const double dnnSeconds = DnnChain(audio, folder + "/vad_chain.onnx", &dnnUtterances);
  printf("DNN-VAD chain: %d utterances found, %.6f of real time\n", dnnUtterances, dnnSeconds / kChainSeconds);
  report.expect(dnnUtterances == bursts, "the DNN-VAD chain: one utterance per burst");
  if (system(("rm -rf '" + folder + "'").c_str()) != 0) report.fail("cannot remove " + folder);
  return report.exitCode();
}
