// The watermark processor: its construction from the key configurations,
// the frames it hands to the decoder, the per-key queries with client
// property overrides, and audio numpy marked with a key found through the
// DCT, the band slice and the processor's decoder.
#include <gtest/gtest.h>

#include <cfloat>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "frontend_test_support.h"
#include "port/testing/child.h"
#include "port/testing/temp_root.h"
#include "ravix/primitives/audio_payload.h"
#include "ravix/signalprocessing/dct_feature_generator_processor.h"
#include "ravix/signalprocessing/feature_slice_processor.h"
#include "ravix/signalprocessing/watermark_processor.h"
#include "ravix/testing/recording_logger.h"
#include "ravix/testing/thrown_text.h"

namespace ravix {
namespace {

using frontend_test::Context;
using frontend_test::Frame;
using frontend_test::Observe;

// At this rate 25 ms is 400 samples and 12.5 ms is 200, which is where the literal 400 and the
// step of 200 in the tests below come from.
constexpr uint32_t kRate = 16000;

// The 12.5 and 25 ms values must agree with the 200-sample step in ProcessorFinds and with the 400
// the other tests pass as DCT size; changing one alone would put the frames out of step with the
// configuration.
FrameExtractorConfig Frames() {
  return FrameExtractorConfig(kRate, 12.5f, 25.0f, 0.97f, true, "povey", false, 1, false, false);
}

// The leak rate of 0.25 and the default threshold of 2.0 are the base values that
// KeyQueriesWithOverrides expects whenever no override applies. A key built here carries no
// override of its own.
WatermarkKeyConfig Key(const std::string& hash, std::unordered_set<std::string> keywords, float snr = 2.0f) {
  WatermarkKeyConfig key;
  key.keyHash = hash;
  key.keywords = std::move(keywords);
  key.snrThreshold = snr;
  key.intentionalLeakRate = 0.25f;
  return key;
}

// An empty key list still yields a non-null array, which the processor accepts;
// ConstructionRefusals resets the pointer to get the refused case. With two extractions per 25 ms
// frame one extraction lasts 12.5 ms, so the 250, 500 and 125 ms windows span 20, 40 and 10
// extractions.
RecognizerConfig Config(std::vector<WatermarkKeyConfig> keys) {
  RecognizerConfig config;
  config.watermarkDecoderConfig = boost::make_shared<WatermarkDecoderConfig>();
  auto& d = *config.watermarkDecoderConfig;
  d.keys = boost::make_shared<WatermarkKeyConfigArray>(std::move(keys));
  d.frameLenMsec = 25.0f;
  d.extractionsPerFrame = 2;
  d.signalScoreLenMsec = 250.0f;
  d.noiseScoreLenMsec = 500.0f;
  d.gapLenMsec = 125.0f;
  d.wakewordMatchHistoryMsec = 3000.0f;
  return config;
}

// Records every push; answers them with a scripted code.
struct Recorder : sgmk::Hook {
  // The hook is global and the destructor clears it instead of restoring an earlier one, so two
  // Recorders must not overlap. Tests declare it before the processor, so that it is in place for
  // the first push and outlives the processor.
  Recorder() { sgmk::setHook(this); }
  ~Recorder() override { sgmk::setHook(nullptr); }
  // The band arrives as a bare pointer and length, so it is copied here for the test to inspect
  // after the call has returned.
  int onPush(const float* band, uint32_t length, uint32_t endIndex) override {
    pushes.emplace_back(std::vector<float>(band, band + length), endIndex);
    return answer;
  }
  std::vector<std::pair<std::vector<float>, uint32_t>> pushes;
  int answer = 0;
};

// A frame whose channel c holds the band {c, c + 1}, cut from audio that ends at `end`.
FramePayloadPtr BandFrame(int64_t index, int channels, int64_t end) {
  // Each channel gets 400 samples and the payload is given its start index, end - 400. With end =
  // 800 the audio starts at 400 and covers 400 up to 800.
  std::vector<std::vector<float>> bands;
  for (int c = 0; c < channels; ++c) bands.push_back({float(c), float(c + 1)});
  auto frame = Frame(index, bands);
  frame->setOriginalAudio(std::make_shared<AudioPayload>(std::vector<int16_t>(400 * channels), channels, end - 400));
  return frame;
}

// Window lengths are converted from milliseconds to extractions by dividing by 25 / 2 = 12.5 ms:
// 500 becomes 40, 1000 becomes 80, 250 becomes 20 and 3000 becomes 240. Key hashes keep the order
// in which they are passed.
TEST(WatermarkProcessor, WindowLengthsInExtractions) {
  WatermarkDecoderConfig d;
  d.frameLenMsec = 25.0f;
  d.extractionsPerFrame = 2;
  d.signalScoreLenMsec = 1000.0f;
  d.noiseScoreLenMsec = 500.0f;
  d.gapLenMsec = 250.0f;
  d.wakewordMatchHistoryMsec = 3000.0f;
  auto record = makeSgmkDecoderConfig(kRate, 400, d, {"a", "b"});
  EXPECT_EQ(record.sampleRate, kRate);
  EXPECT_EQ(record.dctSize, 400u);
  EXPECT_EQ(record.extractionsPerFrame, 2u);
  EXPECT_EQ(record.noiseScoreLength, 40u);
  EXPECT_EQ(record.signalScoreLength, 80u);
  EXPECT_EQ(record.gapLength, 20u);
  EXPECT_EQ(record.wakewordMatchHistory, 240u);
  EXPECT_EQ(record.keyHashes, (std::vector<std::string>{"a", "b"}));
  // Halves round away from zero; negative lengths give 0.
  d.gapLenMsec = 18.75f;
  d.noiseScoreLenMsec = -100.0f;
  record = makeSgmkDecoderConfig(kRate, 400, d, {});
  // 18.75 / 12.5 is 1.5, a half, so it becomes 2; truncation would give 1.
  EXPECT_EQ(record.gapLength, 2u);
  // -100 / 12.5 is -8. The clamp to 0 has to come before the value is stored as unsigned, or it
  // would wrap to a huge window.
  EXPECT_EQ(record.noiseScoreLength, 0u);
}

TEST(WatermarkProcessor, ConstructionRefusals) {
  RecognizerConfig none;
  // Only a fragment of the message is matched here, while the duplicate-key message below is
  // compared in full and so fixes its exact wording.
  EXPECT_NE(test_support::ThrownText<std::runtime_error>([&] { WatermarkProcessor(Frames(), Context(), none, 400); })
                .find("Watermark decoder config is null in WatermarkProcessor"),
            std::string::npos);
  RecognizerConfig noArray = Config({});
  // A null array is a configuration error, unlike the empty array, which merely turns watermarking
  // off.
  noArray.watermarkDecoderConfig->keys.reset();
  EXPECT_NE(test_support::ThrownText<std::runtime_error>([&] { WatermarkProcessor(Frames(), Context(), noArray, 400); })
                .find("WatermarkDecoderConfig::WatermarkKeyConfigArray is null in WatermarkProcessor"),
            std::string::npos);
  // The repeated hash sits first and third with different keywords, so the check must look beyond
  // neighbouring entries and go by the hash alone.
  const auto twice = Config({Key("ab12", {"alexa"}), Key("cd34", {"echo"}), Key("ab12", {"computer"})});
  EXPECT_EQ(test_support::ThrownText<std::runtime_error>([&] { WatermarkProcessor(Frames(), Context(), twice, 400); }),
            "Invalid watermark config: Two watermark keys configurations cannot use the same key hash. The watermark "
            "config lists the following key hash more than once: 'ab12'");
  EXPECT_THROW(keyHashesFromConfig(nullptr), std::runtime_error);
}

TEST(WatermarkProcessor, NoKeysOnlyForwards) {
  Recorder recorder;
  test_support::ScopedLogSink log;
  // The log sink has to exist before this line because the message is written during construction.
  WatermarkProcessor processor(Frames(), Context(), Config({}), 400);
  EXPECT_TRUE(log.sink->has("WatermarkProcessor constructor called with WatermarkDecoderConfig containing no enabled "
                            "keys. WatermarkProcessor will not be finish construction and watermarking will be "
                            "disabled."));
  EXPECT_EQ(processor.decoder(), nullptr);
  auto sink = Observe(processor);
  auto frame = BandFrame(0, 1, 400);
  processor.receive(frame);
  ASSERT_EQ(sink->frames.size(), 1u);
  // Comparing the pointers shows that the very same frame object is forwarded, not a copy.
  EXPECT_EQ(sink->frames[0], frame);
  EXPECT_EQ(frontend_test::Values(*frame), (std::vector<float>{0.0f, 1.0f}));
  EXPECT_TRUE(recorder.pushes.empty());
}

TEST(WatermarkProcessor, ChannelZeroReachesTheDecoder) {
  Recorder recorder;
  WatermarkProcessor processor(Frames(), Context({0, 1}), Config({Key("ab12", {"alexa"})}), 400);
  ASSERT_NE(processor.decoder(), nullptr);
  auto sink = Observe(processor);
  // The end index passed on is the low 32 bits of the audio's end.
  processor.receive(BandFrame(0, 2, (int64_t(1) << 32) + 800));
  ASSERT_EQ(recorder.pushes.size(), 1u);
  // Channel 1 of this frame holds {1, 2}, so a processor that read the wrong channel or joined
  // both would fail here.
  EXPECT_EQ(recorder.pushes[0].first, (std::vector<float>{0.0f, 1.0f}));
  // The audio ends at 2^32 + 800; dropping the upper 32 bits leaves 800.
  EXPECT_EQ(recorder.pushes[0].second, 800u);
  EXPECT_EQ(sink->frames.size(), 1u);

  // Decoder errors are logged by name and the frame still passes; codes
  // outside the table are refused.
  test_support::ScopedLogSink log;
  // Code 3 is inside the table of 0 to 4, so it takes the log-and-forward path; 7 below lies
  // outside and makes the conversion throw.
  recorder.answer = 3;
  processor.receive(BandFrame(1, 2, 1000));
  EXPECT_TRUE(log.sink->has("sgmk::Decoder::pushDctFrame returned : ERROR_EAGAIN"));
  EXPECT_EQ(sink->frames.size(), 2u);
  recorder.answer = 7;
  EXPECT_THROW(processor.receive(BandFrame(2, 2, 1200)), std::out_of_range);
  EXPECT_THROW(processor.receive(FramePayloadPtr()), std::runtime_error);
}

TEST(WatermarkProcessor, StatusTables) {
  const std::vector<std::pair<int, std::string>> cases{
      {0, "ERROR_OK"}, {1, "ERROR"}, {2, "ERROR_EINVAL"}, {3, "ERROR_EAGAIN"}, {4, "ERROR_ERANGE"}};
  for (const auto& c : cases) {
    EXPECT_EQ(statusToString(toWatermarkErrorCode(c.first)), c.second);
    EXPECT_EQ(statusToStringCopy(toWatermarkErrorCode(c.first)), c.second);
  }
  EXPECT_THROW(toWatermarkErrorCode(5), std::out_of_range);
  EXPECT_THROW(toWatermarkErrorCode(-1), std::out_of_range);
  // The cast produces an enum value that toWatermarkErrorCode would have refused, so
  // statusToString needs its own range check.
  EXPECT_THROW(statusToString(static_cast<WatermarkErrorCode>(9)), std::out_of_range);
}

TEST(WatermarkProcessor, KeyQueriesWithOverrides) {
  auto key = Key("ab12", {"alexa", "echo"}, 2.0f);
  WatermarkKeyConfig::Override muted;
  muted.clientProperty = "mute";
  // The condition sees the property's value, so having "mute" present is not enough: 0 leaves the
  // base values in force and 1 selects the override.
  muted.condition = [](int64_t v) { return v == 1; };
  muted.enableType = kWatermarkShadow;
  muted.intentionalLeakRate = 0.5f;
  muted.snrThreshold = 6.0f;
  key.overrides.push_back(muted);
  Recorder recorder;
  WatermarkProcessor processor(Frames(), Context(), Config({key, Key("cd34", {"alexa"}, 3.0f)}), 400);

  // Two keys may share a keyword, though not a hash. "alexa" is listed by both keys and must map
  // to both hashes, while "echo" belongs to ab12 alone.
  EXPECT_EQ(processor.keywordToKeyHashes().at("alexa"), (std::unordered_set<std::string>{"ab12", "cd34"}));
  EXPECT_EQ(processor.keywordToKeyHashes().at("echo"), (std::unordered_set<std::string>{"ab12"}));
  EXPECT_EQ(processor.keyHashToKeywords().at("ab12"), (std::unordered_set<std::string>{"alexa", "echo"}));

  struct Case {
    ClientPropertiesMap properties;
    int enable;
    float leak, snr;
  };
  // The rows cover a missing property, one that fails the condition and one that meets it. In the
  // last row the override replaces all three values together: shadow, 0.5 and 6.0.
  const std::vector<Case> cases{{{}, kWatermarkActive, 0.25f, 2.0f},
                                {{{"mute", 0}}, kWatermarkActive, 0.25f, 2.0f},
                                {{{"mute", 1}}, kWatermarkShadow, 0.5f, 6.0f}};
  for (const auto& c : cases) {
    // The -1 start values differ from each expected result, so a getter that returned ERROR_OK
    // without writing its output would be caught.
    int enable = -1;
    float leak = -1, snr = -1;
    EXPECT_EQ(processor.getKeyEnableType("ab12", c.properties, enable), WatermarkErrorCode::ERROR_OK);
    EXPECT_EQ(processor.getIntentionalLeakRateForKeyHash("ab12", c.properties, leak), WatermarkErrorCode::ERROR_OK);
    EXPECT_EQ(processor.getSnrThresholdForKeyHash("ab12", c.properties, snr), WatermarkErrorCode::ERROR_OK);
    EXPECT_EQ(enable, c.enable);
    EXPECT_EQ(leak, c.leak);
    EXPECT_EQ(snr, c.snr);
  }

  test_support::ScopedLogSink log;
  // For an unknown hash the getters must leave the caller's output as it was, so this odd value
  // has to survive both calls.
  float untouched = -7.0f;
  EXPECT_EQ(processor.getSnrThresholdForKeyHash("ffff", {}, untouched), WatermarkErrorCode::ERROR_EINVAL);
  EXPECT_EQ(processor.getIntentionalLeakRateForKeyHash("ffff", {}, untouched), WatermarkErrorCode::ERROR_EINVAL);
  EXPECT_EQ(untouched, -7.0f);
  EXPECT_TRUE(log.sink->has("No keyHash matching 'ffff' in WatermarkDecoderConfig"));

  sgmk::DecoderResult result;
  result.keyHash = "cd34";
  result.watermarkScore = 0.5f;
  result.sampleIndex = 1234;
  WatermarkMetricsInfo info;
  EXPECT_EQ(processor.getMetricsInfoForResult(result, {}, info), WatermarkErrorCode::ERROR_OK);
  // 3.0 is the threshold given to cd34 itself; ab12 would have yielded 2.0.
  EXPECT_EQ(info.snrThreshold, 3.0f);
  EXPECT_EQ(info.result.sampleIndex, 1234u);
  result.keyHash = "ffff";
  EXPECT_EQ(processor.getMetricsInfoForResult(result, {}, info), WatermarkErrorCode::ERROR_EINVAL);
  // Unlike the plain getters, this query does write on failure: the threshold becomes the largest
  // finite float, and the result is still copied into info.
  EXPECT_EQ(info.snrThreshold, FLT_MAX);
  EXPECT_EQ(info.result.keyHash, "ffff");
}

// Three seconds of noise; seconds 1 to 2 also carry tones on the bins of
// 3-5 kHz where key 42's pattern is +1.
std::vector<float> MarkedAudio(const port::testing::TempRoot& root, bool marked) {
  const std::string out = root.at("/audio.f32");
  // Tone k lies at k * 16000 / 800 = 20k Hz, so bins 150 to 249 run from 3000 to 4980 Hz. The top
  // bit of the 64-bit sequence started from 42 picks the bins, and that seed must match the "key k
  // 42" line in ProcessorFinds. The noise is drawn before any tone phase, so marked and unmarked
  // runs share the same noise.
  const std::string script =
      "import numpy as np\n"
      "rate, N = 16000, 400\n"
      "rng = np.random.default_rng(11)\n"
      "x = rng.normal(0, 1000, 3 * rate)\n"
      "s, mask, t = 42, (1 << 64) - 1, np.arange(rate, 2 * rate)\n"
      "for k in range(150, 250):\n"
      "    s = (s * 6364136223846793005 + 1442695040888963407) & mask\n"
      "    if s >> 63 and " + std::string(marked ? "True" : "False") + ":\n"
      "        x[rate:2 * rate] += 300 * np.cos(2 * np.pi * k * rate / (2 * N) * t / rate + rng.uniform(0, 2 * np.pi))\n"
      "x.astype('<f4').tofile('" + out + "')\n";
  auto result = port::testing::runProgram("/usr/bin/python3", {"-c", script}, "", true);
  EXPECT_EQ(result.code, 0) << result.output;
  std::ifstream in(out, std::ios::binary);
  std::vector<float> samples(3 * kRate);
  in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
  // The stream fails if fewer than 3 * 16000 = 48000 floats could be read, so a short or missing
  // file shows up here.
  EXPECT_TRUE(in);
  return samples;
}

// DCT -> slice -> processor; whether its decoder finds key "k" over [begin, end].
bool ProcessorFinds(const std::vector<float>& samples, uint32_t begin, uint32_t end) {
  Recorder passThrough;
  // -1 is outside the status table, yet each frame is still expected to come out below, so this
  // value must not reach the processor as a decoder status.
  passThrough.answer = -1;
  // The key database is global and must be filled before the slice is built, since values 0 and 1
  // supply its band edges of 3000 and 5000 Hz.
  EXPECT_TRUE(sgmk::gSgmkKeyDb.parse("band 3000 5000\nkey k 42\n"));
  auto dct = dct::DCTFeatureGeneratorProcessorBuilder(Frames(), Context()).build();
  const uint32_t size = static_cast<uint32_t>(dct->getFeatureDimension());
  auto slice = boost::make_shared<FeatureSliceProcessor>(
      size, sgmk::convertFrequencyToDCTBin(sgmk::gSgmkKeyDb.value(0), size, kRate),
      sgmk::convertFrequencyToDCTBin(sgmk::gSgmkKeyDb.value(1), size, kRate));
  auto processor = boost::make_shared<WatermarkProcessor>(Frames(), Context(), Config({Key("k", {"alexa"})}), size);
  // The stages are linked as observers, so one receive call on dct drives the whole chain and the
  // processor sees only the sliced band.
  dct->addObserver(slice);
  slice->addObserver(processor);
  auto published = Observe(*processor);
  int64_t index = 0;
  // With 400-sample frames, 48000 samples give starts 0, 200, ... 47600, which is 239 frames. A
  // tail too short for a full frame is not sent.
  for (size_t start = 0; start + size <= samples.size(); start += 200, ++index) {
    // The signal travels in the feature values. The attached audio is all zeros and serves to tell
    // the processor where the frame ends, at start + size.
    auto frame = Frame(index, {std::vector<float>(samples.begin() + long(start), samples.begin() + long(start + size))});
    frame->setOriginalAudio(
        std::make_shared<AudioPayload>(std::vector<int16_t>(size), 1, static_cast<int64_t>(start)));
    dct->receive(frame);
  }
  EXPECT_EQ(published->frames.size(), static_cast<size_t>(index));
  bool strong = false, found = false;
  sgmk::DecoderResult detection;
  // A return of 0 means that the query itself ran; whether the key was detected is reported
  // separately in found.
  EXPECT_EQ(sgmk::Decoder::queryWatermarkInRange(*processor->decoder(), begin, end, 2.0f, "k", strong, found, detection),
            0);
  // Empties the global database so that the key does not carry over into whatever runs next in
  // this process.
  sgmk::gSgmkKeyDb.reset();
  return found;
}

TEST(WatermarkProcessor, MarkedAudioFoundThroughTheChain) {
  port::testing::TempRoot root{"wmproc"};
  const auto marked = MarkedAudio(root, true);
  EXPECT_TRUE(ProcessorFinds(marked, kRate, 2 * kRate));
  // The range stops at sample 15000, 1000 before the tones begin, so that frames reaching into the
  // marked second stay well away from its end.
  EXPECT_FALSE(ProcessorFinds(marked, 0, kRate - 1000));
  // The unmarked recording is searched over its full length, samples 0 to 47999, to show that
  // noise alone does not trigger a detection.
  EXPECT_FALSE(ProcessorFinds(MarkedAudio(root, false), 0, 3 * kRate - 1));
}

}  // namespace
}  // namespace ravix
