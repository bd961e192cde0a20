// The front end's main road on sox-made audio: frame extractor, LFBE
// wrapper, fixed channel normalisation and a 5-frame stacker beside
// torchaudio's fbank with numpy CMVN and stacking; spectra beside
// torchaudio's spectrogram; batch MFCC beside torchaudio's mfcc; frames
// independent of push sizes; the extractor's own checks.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "frontend_test_support.h"
#include "kaldi/base/io-funcs.h"
#include "port/testing/script_output.h"
#include "ravix/signalprocessing/channel_norm_processor_builder.h"
#include "ravix/signalprocessing/frame_extractor.h"
#include "ravix/signalprocessing/frame_stacker_processor.h"
#include "ravix/signalprocessing/mfcc0.h"
#include "ravix/signalprocessing/node_feature_extractor_wrapper.h"

namespace ravix {
namespace frontend_test {
namespace {

using primitives::FeatureKind;
using primitives::FeatureTypeT;

// Runs the reference script at the first call and keeps its output folder for the whole process,
// so the tests share one set of references.
const std::string& ReferenceDir() {
  static const std::string dir = port::testing::scriptOutput(
      FRONTEND_TEST_PYTHON, std::string(FRONTEND_TEST_DIR) + "/frontend_ref.py",
      {std::string(FRONTEND_TEST_KALDI_HELPERS) + "/kaldi_ref.py"}, FRONTEND_REF_CACHE);
  return dir;
}

// Opens and reads the file again at each call, since just the folder is cached; a test that needs
// the matrix in a loop should keep it. A missing reference fails the test and yields an empty
// matrix.
kaldi::Matrix<double> Reference(const std::string& name) {
  kaldi::Matrix<double> m;
  std::ifstream in(ReferenceDir() + "/" + name + ".mat", std::ios::binary);
  bool binary = false;
  if (!in || !kaldi::InitKaldiInputStream(in, &binary)) {
    ADD_FAILURE() << "no reference " << name;
    return m;
  }
  m.Read(in, binary);
  return m;
}

std::vector<int16_t> Wave() {
  const kaldi::Matrix<double> m = Reference("wave");
  std::vector<int16_t> samples;
  // The recording is stored as a one-row matrix, one column a sample, and is turned back into the
  // 16-bit samples that the extractor takes.
  for (int32_t i = 0; i < m.NumCols(); ++i) samples.push_back(static_cast<int16_t>(m(0, i)));
  return samples;
}

// The audio pushed in payloads of `push` samples, one buffer description each.
void Push(ProcessorObserver<AudioPayloadPtr>& extractor, const std::vector<int16_t>& samples, size_t push) {
  for (size_t at = 0; at < samples.size(); at += push) {
    // The last payload takes what is left, so no sample is dropped when the push size does not
    // divide the length: 1000 samples pushed by 160 end with a payload of 40.
    const size_t count = std::min(push, samples.size() - at);
    // The description moves on with the audio. For pushes of 160 the third payload starts at 320,
    // and that offset plus 1000 goes in as the last argument.
    auto info = std::make_shared<ClientBufferInfo>(static_cast<int64_t>(count), static_cast<int64_t>(at), 0, 0,
                                                   ArrivalTime{0, 0}, std::make_shared<ClientPropertiesMap>(), 1,
                                                   1000 + static_cast<int64_t>(at));
    std::vector<AudioPayload::Channel> audio{AudioPayload::Channel(samples.begin() + at, samples.begin() + at + count)};
    extractor.receive(std::make_shared<const AudioPayload>(info, std::move(audio)));
  }
}

boost::shared_ptr<FrameExtractor> Extractor(ContextPtr context, bool roundToPowerOfTwo = true, bool spectra = false) {
  // At 16000 Hz the 10 ms shift is 160 samples and the 25 ms window 400. Rounding to a power of
  // two makes the transform 512 points long instead of 400.
  const FrameExtractorConfig config(16000, 10.0f, 25.0f, 0.97f, true, "povey", roundToPowerOfTwo, 1, false, false);
  CepstralConfig cepstral;
  int32_t value1 = 0, value2 = 0;
  return FrameExtractorBuilder(config, cepstral, std::move(context), value1, value2, false, spectra, false, 1).build();
}

// One row a frame from a sink's frames, by feature table.
double LargestDifference(const std::vector<FramePayloadPtr>& frames, const kaldi::Matrix<double>& expected,
                         int32_t* compared) {
  // A wrong number of frames, or of values below, returns infinity so that the caller's tolerance
  // check fails.
  if (static_cast<int32_t>(frames.size()) != expected.NumRows()) return INFINITY;
  double worst = 0;
  for (int32_t f = 0; f < expected.NumRows(); ++f) {
    const std::vector<float> ours = Values(*frames[static_cast<size_t>(f)]);
    if (static_cast<int32_t>(ours.size()) != expected.NumCols()) return INFINITY;
    for (int32_t i = 0; i < expected.NumCols(); ++i) {
      worst = std::max(worst, std::fabs(ours[static_cast<size_t>(i)] - expected(f, i)));
      // Counts the values compared, since two empty sets would otherwise report a perfect
      // difference of 0.
      ++*compared;
    }
  }
  return worst;
}

// Audio goes through extractor, filter banks, normaliser and stacker, each observing the one
// before. One sink listens at the end of the chain and a second at the filter banks, so a wrong
// frame count can be placed before or after the normaliser.
TEST(FrontendMainRoad, ExtractorWrapperNormaliserAndStackerBesideTorchaudio) {
  const std::string statistics = ReferenceDir() + "/stats.txt";
  auto context = Context();
  auto extractor = Extractor(context);
  FilterbankSettings filterbank;
  filterbank.numBins = 40;
  auto lfbe = createNodeFeatureExtractorWrapper(context, FeatureTypeT(FeatureKind::LFBE, 40, false), 0, filterbank,
                                                StftSettings());
  EXPECT_EQ(lfbe->getName(), "FeatureMakerLfbe");
  EXPECT_EQ(lfbe->getFeatureDimension(), 40);
  GlobalChannelNormSettings global;
  global.statisticsPath = statistics;
  global.minVariance = 0.01f;
  global.maxVariance = 100.0f;
  global.featureDimension = 40;
  auto norm = GlobalChannelNormProcessorBuilder(global, context, "cmvn").build();
  FrameStackerConfig stacking;
  stacking.leftContext = 2;
  stacking.rightContext = 2;
  // Two frames on the left, the frame itself and two on the right make 5, which has to agree with
  // the contexts. With 40 values each, a stacked frame holds 200.
  stacking.windowSize = 5;
  stacking.inputDimension = 40;
  auto stacker = FrameStackerBuilder(stacking, context, true).build();
  // The chain is wired up before any audio is pushed, because the whole recording passes through
  // it in the Push call.
  extractor->addObserver(lfbe);
  lfbe->addObserver(norm);
  norm->addObserver(stacker);
  auto sink = Observe(*stacker);
  auto filterBanks = Observe(*lfbe);
  Push(*extractor, Wave(), 160);
  // The session end is sent to the extractor alone and must travel through all four stages; the
  // sink expects to see it exactly once.
  extractor->receiveSessionEnd();

  ASSERT_EQ(static_cast<int32_t>(filterBanks->frames.size()), Reference("lfbe").NumRows());
  for (size_t f = 0; f < filterBanks->frames.size(); ++f) {
    // Frame indexes start at 0 and rise by one without gaps.
    EXPECT_EQ(filterBanks->frames[f]->frameIndex(), static_cast<int64_t>(f));
  }
  int32_t compared = 0;
  const double worst = LargestDifference(sink->frames, Reference("stacked"), &compared);
  // Guards the tolerance check below against an empty reference, for which the difference would be
  // 0.
  EXPECT_GT(compared, 0);
  // Wider than the 1e-4 used for the filter banks alone in the next test, which leaves out low
  // values; here every value of every stacked frame counts.
  EXPECT_LT(worst, 2e-3);
  EXPECT_EQ(sink->sessionEnds, 1);
}

TEST(FrontendMainRoad, FilterBanksWithinTheFloorTolerance) {
  auto context = Context();
  auto extractor = Extractor(context);
  FilterbankSettings filterbank;
  filterbank.numBins = 40;
  auto lfbe = createNodeFeatureExtractorWrapper(context, FeatureTypeT(FeatureKind::LFBE, 40, false), 0, filterbank,
                                                StftSettings());
  extractor->addObserver(lfbe);
  auto sink = Observe(*lfbe);
  Push(*extractor, Wave(), 160);
  const kaldi::Matrix<double> expected = Reference("lfbe");
  // No session end has been sent, so all the frames of the reference must already be out once the
  // last samples are pushed.
  ASSERT_EQ(static_cast<int32_t>(sink->frames.size()), expected.NumRows());
  double worst = 0;
  for (int32_t f = 0; f < expected.NumRows(); ++f) {
    const std::vector<float> ours = Values(*sink->frames[static_cast<size_t>(f)]);
    ASSERT_EQ(static_cast<int32_t>(ours.size()), expected.NumCols());
    for (int32_t i = 0; i < expected.NumCols(); ++i) {
      // Bins whose reference log energy is 0 or less, meaning an energy of at most 1, are left out
      // of this tight comparison.
      if (expected(f, i) > 0.0) worst = std::max(worst, std::fabs(ours[static_cast<size_t>(i)] - expected(f, i)));
    }
  }
  EXPECT_LT(worst, 1e-4);
}

TEST(FrontendMainRoad, FramesDoNotDependOnPushSizes) {
  const std::vector<int16_t> wave = Wave();
  std::vector<std::vector<FramePayloadPtr>> runs;
  // Single samples, a size that does not line up with the 160-sample shift, exactly one shift, and
  // a size that completes many frames in one push. The first run is the one the others are
  // compared with.
  for (size_t push : {1, 100, 160, 4096}) {
    // Every run gets a fresh extractor and context, so no buffered samples or frame indexes carry
    // over. The frames outlive both through their shared pointers.
    auto extractor = Extractor(Context());
    auto sink = Observe(*extractor);
    Push(*extractor, wave, push);
    runs.push_back(sink->frames);
  }
  for (size_t r = 1; r < runs.size(); ++r) {
    // Equal counts are required before indexing both runs with the same frame number.
    ASSERT_EQ(runs[r].size(), runs[0].size());
    for (size_t f = 0; f < runs[0].size(); ++f) {
      const FramePayload& a = *runs[0][f];
      const FramePayload& b = *runs[r][f];
      EXPECT_TRUE(a == b) << "frame " << f;
      // The audio range, the audio itself and the frame's own samples are compared separately, so
      // a failure shows which part depends on the push size.
      EXPECT_EQ(a.originalAudio()->getSampleRange(), b.originalAudio()->getSampleRange());
      EXPECT_EQ(a.originalAudio()->getChannel(0), b.originalAudio()->getChannel(0));
      EXPECT_EQ(a.frameSamples(), b.frameSamples());
    }
  }
  // Each frame carries the 400 samples it covers and its own 160.
  const FramePayload& third = *runs[0][2];
  // Frame 2 starts at 2 * 160 = 320 and its window of 400 samples ends before 720. Its own samples
  // are the first 160 of these, 320 up to 480.
  EXPECT_EQ(third.originalAudio()->getSampleRange(), Range(320, 720));
  EXPECT_EQ(third.frameSamples()[0], std::vector<int16_t>(wave.begin() + 320, wave.begin() + 480));
  EXPECT_EQ(third.originMarker(), 0);
}

TEST(FrontendMainRoad, SpectraBesideTorchaudio) {
  // With rounding the 400 samples are transformed at 512 points, without it at 400. The number of
  // bins differs, so each setting has its own reference.
  for (bool pow2 : {true, false}) {
    SCOPED_TRACE(pow2);
    auto extractor = Extractor(Context(), pow2, true);
    auto sink = Observe(*extractor);
    Push(*extractor, Wave(), 160);
    const kaldi::Matrix<double> expected = Reference(pow2 ? "spectrogram_512" : "spectrogram_400");
    ASSERT_EQ(static_cast<int32_t>(sink->frames.size()), expected.NumRows());
    double worst = 0;
    for (int32_t f = 0; f < expected.NumRows(); ++f) {
      const FramePayload& frame = *sink->frames[static_cast<size_t>(f)];
      ASSERT_TRUE(frame.hasChannelSpectrum(0));
      // The spectrum is reached through a non-const accessor, hence the cast; the test just reads
      // it.
      const std::vector<float>& power = *const_cast<FramePayload&>(frame).channelSpectrum(0);
      // Found anew for each frame, so the 60 dB range follows the loudness of that frame.
      double strongest = -INFINITY;
      for (int32_t i = 1; i < expected.NumCols(); ++i) strongest = std::max(strongest, expected(f, i));
      // Column 0 is torchaudio's log energy; the float transform keeps the
      // digits of bins within 60 dB of the strongest; silence has none.
      for (int32_t i = 1; i < expected.NumCols(); ++i) {
        // The references are natural logs of power, and 60 dB is a power ratio of 1e6, or about
        // 13.8 in logs. If the strongest bin is at 20, bins below about 6.2 are skipped.
        if (expected(f, i) <= 0.0 || expected(f, i) < strongest - std::log(1e6)) continue;
        // The frame holds plain power while the reference is already a log, so the log is taken
        // here.
        worst = std::max(worst, std::fabs(std::log(power[static_cast<size_t>(i)]) - expected(f, i)));
      }
      EXPECT_EQ(frame.energyFromBandPassFilter().size(), 1u);
    }
    EXPECT_LT(worst, 1e-3);
  }
}

TEST(FrontendMainRoad, BatchMfccBesideTorchaudio) {
  BatchMfccSettings settings;
  // Kaldi's dither adds random noise to the samples; at 0 the result is repeatable and can be held
  // against a fixed reference.
  settings.frameOptions.dither = 0.0f;
  settings.frameOptions.preemph_coeff = 0.97f;
  settings.frameOptions.window_type = "povey";
  settings.energyFloor = 1.0f;
  auto mfcc = BatchMfccProcessorBuilder(settings).build();
  EXPECT_EQ(mfcc->getName(), "SyntheticStreamingMfcc");
  EXPECT_EQ(mfcc->getFeatureDimension(), 13);
  auto sink = Observe(*mfcc);
  const std::vector<int16_t> wave = Wave();
  for (int f = 0; f < 100; ++f) {
    auto frame = boost::make_shared<FramePayload>(f, 1);
    auto samples = boost::make_shared<kaldi::Vector<float>>(160);
    // The 100 frames use samples 0 to 15999, so the recording must hold at least 16000.
    for (int i = 0; i < 160; ++i) (*samples)(i) = wave[static_cast<size_t>(f * 160 + i)];
    // The samples go in as the channel's frame, while the results are read back below as the
    // channel's feature.
    frame->setChannelFrame(samples, FeatureTypeT(), 0);
    mfcc->receive(frame);
  }
  // The processor works on the whole session at once, so nothing may come out before the session
  // end.
  EXPECT_TRUE(sink->frames.empty());
  mfcc->receiveSessionEnd();
  const kaldi::Matrix<double> expected = Reference("mfcc");
  // The 100 pushed frames are 16000 samples. Windows of 400 every 160 fit (16000 - 400) / 160 =
  // 97.5, rounded down to 97, plus 1 times.
  ASSERT_EQ(sink->frames.size(), 98u);
  ASSERT_EQ(expected.NumRows(), 98);
  double worst = 0;
  for (int32_t f = 0; f < 98; ++f) {
    EXPECT_EQ(sink->frames[static_cast<size_t>(f)]->frameIndex(), f);
    const std::vector<float> ours = Values(*sink->frames[static_cast<size_t>(f)]);
    for (int32_t i = 0; i < 13; ++i) worst = std::max(worst, std::fabs(ours[static_cast<size_t>(i)] - expected(f, i)));
  }
  EXPECT_LT(worst, 1e-3);
  // The buffer was emptied: a second session publishes nothing again.
  mfcc->receiveSessionEnd();
  EXPECT_EQ(sink->frames.size(), 98u);
}

TEST(FrontendMainRoad, ExtractorChecks) {
  EXPECT_TRUE(StartsWith(ThrownText<std::runtime_error>([] {
                           const FrameExtractorConfig config(16000, 10.0f, 25.0f, 0.97f, true, "povey", true, 1, false,
                                                             false);
                           int32_t a = 0, b = 0;
                           // The constructor itself refuses the null context; build() is not
                           // reached.
                           FrameExtractorBuilder(config, CepstralConfig(), nullptr, a, b, false, false, false, 1);
                         }),
                         "assertion \"mContext\" failed"));
  auto extractor = Extractor(Context());
  auto info =
      std::make_shared<ClientBufferInfo>(10, 0, 0, 0, ArrivalTime{0, 0}, std::make_shared<ClientPropertiesMap>(), 2, 0);
  // Two channels of ten samples go to an extractor that was built for one channel.
  auto stereo = std::make_shared<const AudioPayload>(
      info, std::vector<AudioPayload::Channel>{AudioPayload::Channel(10), AudioPayload::Channel(10)});
  EXPECT_TRUE(StartsWith(ThrownText<std::runtime_error>([&] { extractor->receive(stereo); }),
                         "Received audio payload with channel count 2 when we accept only 1"));
  // An all-zero frame has no band energy by either method.
  EXPECT_EQ(bandPassEnergy(std::vector<int16_t>(160, 0), BandEnergyMethod::kFloat), 0.0f);
  EXPECT_EQ(bandPassEnergy(std::vector<int16_t>(160, 0), BandEnergyMethod::kInteger), 0.0f);
  std::vector<int16_t> loud(160);
  // At 0.6 radians a sample the tone lies near 1530 Hz for 16000 Hz audio. It serves as a frame
  // with clear band energy, in contrast to the silence above.
  for (size_t i = 0; i < loud.size(); ++i) loud[i] = static_cast<int16_t>(8000 * std::sin(0.6 * static_cast<double>(i)));
  EXPECT_GT(bandPassEnergy(loud, BandEnergyMethod::kFloat), 30.0f);
  // The two methods are close but not identical, so they are held to a tolerance here and to
  // separate exact values in the known-frames test.
  EXPECT_NEAR(bandPassEnergy(loud, BandEnergyMethod::kInteger), bandPassEnergy(loud, BandEnergyMethod::kFloat), 0.5);
}

// Frames of 160 and 400 samples: a sine, seeded noise and a chirp.
std::vector<std::vector<int16_t>> BandFrames() {
  std::vector<std::vector<int16_t>> frames;
  // A fixed seed makes the noise the same in every run. The state runs on from the 160-sample
  // frame to the 400-sample one, so the longer noise does not begin with the shorter.
  uint64_t state = 27;
  for (size_t n : {160, 400}) {
    std::vector<int16_t> sine(n), noise(n), chirp(n);
    for (size_t i = 0; i < n; ++i) {
      const double t = static_cast<double>(i);
      sine[i] = static_cast<int16_t>(8000 * std::sin(0.6 * t));
      // Unsigned 64-bit arithmetic wraps around by definition, and the generator relies on that.
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      // The upper 31 bits modulo 20001 give 0 to 20000, and subtracting 10000 centres this on
      // zero, well within 16 bits.
      noise[i] = static_cast<int16_t>(static_cast<int>((state >> 33) % 20001) - 10000);
      // The phase grows with the square of t, so the frequency climbs by 0.004 radians a sample at
      // each step, to about 1.6 at the end of the 400-sample frame.
      chirp[i] = static_cast<int16_t>(12000 * std::sin(0.002 * t * t));
    }
    // The table of expected energies follows this order: sine, noise and chirp of 160 samples,
    // then the same of 400.
    frames.push_back(sine);
    frames.push_back(noise);
    frames.push_back(chirp);
  }
  return frames;
}

// The cascade's energies of these frames as it first gave them: later
// rearrangements of its loops must give them bit for bit.
TEST(FrameExtractor, BandPassEnergiesOfKnownFramesStayTheSame) {
  // Each pair holds the float method's energy and then the integer method's. Nine significant
  // digits are enough to name one exact float, which the exact comparison below needs.
  const std::pair<float, float> want[] = {{78.1534271f, 78.1501465f}, {71.9197006f, 71.9210587f},
                                          {78.230896f, 78.2274628f},  {78.2225723f, 78.2194519f},
                                          {72.0705566f, 72.0683517f}, {78.5389023f, 78.5372543f}};
  const auto frames = BandFrames();
  // The table has six entries, so this also keeps the index within it.
  ASSERT_EQ(frames.size(), 6u);
  for (size_t f = 0; f < frames.size(); ++f) {
    EXPECT_EQ(bandPassEnergy(frames[f], BandEnergyMethod::kFloat), want[f].first) << f;
    EXPECT_EQ(bandPassEnergy(frames[f], BandEnergyMethod::kInteger), want[f].second) << f;
  }
}

// Frames computed side by side give each frame's own energy bit for bit,
// whatever the number of frames (full and partial groups of lanes).
TEST(FrameExtractor, BandPassEnergiesSideBySideEqualEachFrameAlone) {
  std::vector<std::vector<int16_t>> frames;
  uint64_t state = 91;
  for (int f = 0; f < 25; ++f) {
    std::vector<int16_t> frame(160);
    // Amplitudes of 30, 8000 and 32767 take turns, so neighbouring frames differ widely in level
    // and a value leaking from one to another would show.
    const int amplitude = f % 3 == 0 ? 30 : (f % 3 == 1 ? 8000 : 32767);
    for (int16_t& v : frame) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      // For the largest amplitude the modulus is 65535, which gives 0 to 65534 and, after
      // subtracting, -32767 to 32767; the cast to 16 bits loses nothing.
      v = static_cast<int16_t>(static_cast<int>((state >> 33) % (2 * amplitude + 1)) - amplitude);
    }
    frames.push_back(frame);
  }
  for (const auto& known : BandFrames()) {
    if (known.size() == 160) frames.push_back(known);
  }
  for (BandEnergyMethod method : {BandEnergyMethod::kFloat, BandEnergyMethod::kInteger}) {
    for (size_t count : {1, 2, 4, 5, 8, 9, 10, 12, 13, 16, 25}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(method)) + " x " + std::to_string(count));
      std::vector<const int16_t*> starts;
      // These point into the frames' own storage, so the list of frames must not change while they
      // are in use.
      for (size_t f = 0; f < count; ++f) starts.push_back(frames[f].data());
      // Filled with -1 so that a slot the call failed to write stands out.
      std::vector<float> energies(count, -1.0f);
      bandPassEnergies(starts.data(), count, 160, method, energies.data());
      for (size_t f = 0; f < count; ++f) EXPECT_EQ(energies[f], bandPassEnergy(frames[f], method)) << f;
    }
  }
  std::vector<float> none(2, -1.0f);
  const int16_t* two[] = {frames[1].data(), frames[2].data()};
  bandPassEnergies(two, 2, 160, BandEnergyMethod::kNone, none.data());
  // With no method chosen the energies are set to 0, not left as they were.
  EXPECT_EQ(none, std::vector<float>(2, 0.0f));
}

// However the audio is pushed (a frame per push, ten, or pushes that end
// inside frames), every frame carries the energy of its own samples.
TEST(FrameExtractor, BandEnergiesOfEveryPushSizeAreEachFramesOwn) {
  const std::vector<int16_t> wave = Wave();
  std::vector<float> first;
  // One shift, ten shifts, a size that ends inside frames, and 25 shifts in one push.
  for (size_t push : {160, 1600, 37, 4000}) {
    SCOPED_TRACE(push);
    auto extractor = Extractor(Context(), true, true);
    auto sink = Observe(*extractor);
    Push(*extractor, wave, push);
    // Makes sure the loop below has frames to check.
    ASSERT_GT(sink->frames.size(), 20u);
    std::vector<float> energies;
    for (const FramePayloadPtr& frame : sink->frames) {
      ASSERT_EQ(frame->energyFromBandPassFilter().size(), 1u);
      // The energy belongs to the frame's own 160 samples, not to the 400 of its window.
      // Recomputing it alone must give the same bits.
      EXPECT_EQ(frame->energyFromBandPassFilter()[0], bandPassEnergy(frame->frameSamples()[0], BandEnergyMethod::kFloat));
      energies.push_back(frame->energyFromBandPassFilter()[0]);
    }
    // The first push size sets the values that the later ones must repeat; comparing the vectors
    // checks the number of frames as well.
    if (first.empty()) first = energies;
    EXPECT_EQ(energies, first);
  }
}

}  // namespace
}  // namespace frontend_test
}  // namespace ravix
