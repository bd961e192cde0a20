// The front-end factories from configuration fixtures: per use case the
// chain of processors (names in order) and audio through it, secondary
// front ends, fed features, upsampling, and the configurations refused
// before anything is appended (two use cases, a duplicate secondary type,
// 8 kHz audio without coefficients, MLP without a network).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <sstream>

#include "frontend_test_support.h"
#include "port/testing/temp_root.h"
#include "ravix/signalprocessing/device_arbitration_processor.h"
#include "ravix/signalprocessing/fe_factory.h"
#include "ravix/testing/recording_logger.h"

namespace ravix {
namespace frontend_test {
namespace {

using primitives::FeatureKind;
using primitives::FeatureTypeT;
using Names = std::vector<std::string>;

// The order of the names is the order of getProcessors(), the same order Through relies on when it
// takes the first entry as the audio input and the last as the frame output.
Names NamesOf(const PipelinePtr& pipeline) {
  Names names;
  for (const auto& processor : pipeline->getProcessors()) names.push_back(processor->getName());
  return names;
}

// The samples are a 440 Hz tone whose envelope swings between 0 and 2 three times a second, plus
// noise of standard deviation 300. The tone peaks at 10000, so the sum stays far inside the int16
// range and the cast does not overflow. The fixed seed repeats the signal on each run, and the
// callers check counts and sizes rather than sample values.
std::vector<int16_t> Speech(size_t n) {
  std::mt19937 random(3);
  std::normal_distribution<double> noise(0.0, 300.0);
  std::vector<int16_t> wave(n);
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / 16000.0;
    // The time base assumes 16 kHz. The upsampling test feeds the same samples as 8 kHz audio,
    // which changes the pitch but not the number of samples, and that number is what the test
    // checks.
    wave[i] = static_cast<int16_t>(5000.0 * std::sin(2 * M_PI * 440 * t) * (1 + std::sin(2 * M_PI * 3 * t)) +
                                   noise(random));
  }
  return wave;
}

// Pushes audio in payloads of 160 samples through a pipeline and returns
// what its last processor publishes.
std::vector<FramePayloadPtr> Through(const PipelinePtr& pipeline, const std::vector<int16_t>& samples,
                                     const ClientPropertiesMap& properties = {}) {
  const int32_t channels = 1;
  // front() and back() need at least one processor, so a build must have succeeded before this
  // call. The casts yield null when the first stage does not accept audio payloads or the last
  // does not publish frame payloads.
  auto first = boost::dynamic_pointer_cast<ProcessorObserver<AudioPayloadPtr>>(pipeline->getProcessors().front());
  auto last = boost::dynamic_pointer_cast<ProcessorPublisher<FramePayloadPtr>>(pipeline->getProcessors().back());
  // ADD_FAILURE is used because the fatal ASSERT macros cannot return from a function with a
  // return value. The empty result then lets the callers' frame counts fail as well.
  if (!first || !last) {
    ADD_FAILURE() << "the pipeline does not take audio and give frames";
    return {};
  }
  // The sink is attached before the first payload so that it sees the frames from the start. It
  // stays attached afterwards, so a second run on the same pipeline would feed this sink too.
  auto sink = boost::make_shared<Sink>();
  last->addObserver(sink);
  for (size_t at = 0; at < samples.size(); at += 160) {
    // The last payload is cut to what remains: 250 samples would go in as 160 and then 90. The
    // explicit size_t is needed because the literal and the difference have different types.
    const size_t count = std::min<size_t>(160, samples.size() - at);
    std::vector<int16_t> block;
    for (int32_t c = 0; c < channels; ++c) block.insert(block.end(), samples.begin() + at, samples.begin() + at + count);
    // The offset `at` gives each payload its start sample, so the payloads follow each other
    // without a gap. The properties are copied into a new map for each payload.
    auto info = std::make_shared<ClientBufferInfo>(static_cast<int64_t>(count), static_cast<int64_t>(at), 0, 0,
                                                   ArrivalTime{0, 0}, std::make_shared<ClientPropertiesMap>(properties),
                                                   channels, 0);
    std::vector<AudioPayload::Channel> audio(static_cast<size_t>(channels), AudioPayload::Channel(block));
    first->receive(std::make_shared<const AudioPayload>(info, std::move(audio)));
  }
  // The end of the session must be sent before the frames are read. The MFCC chain, for one,
  // produces its frames at that point, and the sink would otherwise be read too early.
  first->receiveSessionEnd();
  return sink->frames;
}

// A model directory written by the test.
class Fixtures : public ::testing::Test {
 protected:
  // The stream is a temporary, so the file is flushed and closed before the path is returned and
  // can be read at once. Writing a name twice replaces the first text. Tests use the returned full
  // path or the bare name, which is relative to the root directory handed to ConfigSet.
  std::string File(const std::string& name, const std::string& text) {
    const std::string path = root_.path() + "/" + name;
    std::ofstream(path) << text;
    return path;
  }
  // A Kaldi text matrix of small deterministic values.
  std::string Matrix(const std::string& name, int rows, int cols) {
    // Rows are separated by line ends and the closing bracket sits on the last row, as Kaldi's
    // text form requires. The values are at most 0.01 in size, and the tests depend on the
    // dimensions, which must match the stages before and after the matrix.
    std::ostringstream text;
    text << " [\n";
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < cols; ++c) text << " " << 0.01 * std::sin(1.0 + r * 7 + c * 3);
      text << (r + 1 == rows ? " ]\n" : "\n");
    }
    return File(name, text.str());
  }
  // Global statistics of `dim` values over 100 frames.
  std::string Stats(const std::string& name, int dim) {
    // The layout is Kaldi's two rows of dim + 1 numbers: the sums with the frame count at the end,
    // then the sums of squares with a 0. The mean is 1000 / 100 = 10 and the variance 20000 / 100
    // - 10 * 10 = 100, which is positive, so normalising by it is well defined.
    std::ostringstream text;
    text << " [\n ";
    for (int i = 0; i < dim; ++i) text << " " << 1000;
    text << " 100\n ";
    for (int i = 0; i < dim; ++i) text << " " << 20000;
    text << " 0 ]\n";
    return File(name, text.str());
  }
  // A front-end file of an LFBE front end.
  std::string FrontEnd(const std::string& name, int bins, bool feat = true, const std::string& type = "LFBE") {
    // The text is left without its final brace so that the optional section can be added; the
    // return line closes it.
    std::string text = R"({"fe.type": ")" + type + R"(",
      "audio_analysis_config": {"fe.audio_analysis.window_type": "povey", "fe.audio_analysis.round_to_power_of_two": 1},
      "cep_config": {"fe.cep.use_energy": 0},
      "mel_fbank_config": {"fe.mel_fbank.num_bins": )" + std::to_string(bins) + "}";
    if (feat) {
      // This also writes the statistics file, named after the front-end file. Its dimension is
      // taken from `bins`, because the normalisation has to match the number of filterbank values.
      text += R"(, "feat_config": {"fe.global_mean_var_norm_filepath": ")" + Stats(name + ".stats", bins) + R"("})";
    }
    return File(name, text + "}");
  }
  // LFBE front ends keep no energy coefficient.
  boost::shared_ptr<ConfigSet> Config(const std::string& text, const std::string& name = "model.config") {
    // The energy line is put before the test's own text. Calls that keep the default name
    // overwrite the same file, so a test that needs several configurations side by side gives each
    // its own name.
    File(name, "fe.cep.use_energy = 0\n" + text);
    // The root directory is what lets configurations name their files without a path, such as
    // "ranges.json" or "secondary.manifest".
    auto set = boost::make_shared<ConfigSet>(root_.path());
    set->registerSchema();
    set->readConfigFile(root_.path() + "/" + name);
    return set;
  }
  // Stages are appended to pipeline_, so a test that builds twice must put a new Pipeline there
  // first, unless the earlier build threw and left it empty. Exceptions from the factory pass
  // through to the caller, which is how the refusals are tested.
  FrontendResult Build(const boost::shared_ptr<ConfigSet>& set, int32_t value1 = 2, int32_t value2 = 2,
                       bool featureInput = false, int32_t digitalSilence = 0, ContextPtr context = nullptr,
                       boost::shared_ptr<const ConfigSet> second = nullptr) {
    FrontendResult result;
    // Without a context from the test, one is made for channel 0 from the set's own recogniser
    // configuration. Tests that need another channel list, audio rate or recogniser setting pass
    // theirs.
    buildFrontend(result, pipeline_, set, value1, value2, featureInput, digitalSilence,
                  context ? context : Context({0}, set->getRecognizerConfig()), second, false);
    return result;
  }

  // gtest creates a new fixture object for each test, so neither files nor pipeline stages carry
  // over from one test to the next.
  port::testing::TempRoot root_{"fefactory"};
  PipelinePtr pipeline_ = boost::make_shared<Pipeline>();
};

// ---- recognition ----

TEST_F(Fixtures, AsrLfbeFrontEndAndItsFrames) {
  const auto set = Config("fe.type = \"LFBE\"\nfe.mel_fbank.num_bins = 64\n");
  // With 0 as the first value the recognition chain gains the energy-threshold stage. The
  // recognition builds below that use the default of 2 do not have it.
  const FrontendResult result = Build(set, 0, 2);
  EXPECT_EQ(result.kind, 0);
  // The recognition front end is built in the caller's pipeline, and ownPipeline stays empty. The
  // speaker ID test shows the reverse.
  EXPECT_EQ(result.pipeline, pipeline_);
  EXPECT_FALSE(result.ownPipeline);
  EXPECT_EQ(NamesOf(pipeline_), (Names{"FrameExtractor", "energy-threshold", "FeatureMakerLfbe", "ChannelNorm",
                                       "FrameStacker", "GenericAdaptation", "UtteranceGatekeeper"}));
  const auto frames = Through(pipeline_, Speech(16000));
  // Windows of 400 samples every 160 fit 1 + (16000 - 400) / 160 = 98 times, rounded down. The
  // other frame counts in these tests follow the same sum. The check is fatal because the loop
  // reads the frames.
  ASSERT_EQ(frames.size(), 98u);
  for (size_t f = 0; f < frames.size(); ++f) {
    // Indices run from 0 without gaps, so no stage drops or reorders a frame, including those at
    // the edges where the stacker lacks neighbours.
    ASSERT_EQ(frames[f]->frameIndex(), static_cast<int64_t>(f));
    // The default stacking gives nine frames per output, so 64 bins become 576 values.
    ASSERT_EQ(Values(*frames[f]).size(), 64u * 9u);
    // The adaptation feature is read from the same frame under its own type and has the stacked
    // size as well.
    ASSERT_EQ(Values(*frames[f], 0, FeatureTypeT(FeatureKind::ADAPTATION)).size(), 64u * 9u);
  }
}

TEST_F(Fixtures, AsrFrontEndWithEveryStage) {
  File("aed.json", "{}");
  // The matrix sizes chain together: 13 x 20 turns 20 filterbank values into 13 coefficients,
  // stacking 2 + 1 + 2 frames makes 65, and the 13 x 65 matrix brings them back to 13. The gmm, t
  // and tm files are not written by this test, and the front end is still built without them.
  File("adaptation.json", R"({"object_type_name": "RavixIVectorAdaptationConfig", "object_type_version": 1,
      "adaptation_frequency": "utt", "gmm_model_filepath": "gmm", "gmm_model_type": "gmm",
      "transition_filepath": "t", "t_matrix_filepath": "tm", "lfbe_to_mfcc_transform_filepath": ")" +
                                Matrix("l2m.mat", 13, 20) + R"(", "stacker_left_context_length": 2,
      "stacker_right_context_length": 2, "mfcc_transform_filepath": ")" + Matrix("mfcc.mat", 13, 65) + R"(",
      "decay_frequency": "utt", "exponential_decay_weight": 0.5})");
  std::string ranges = R"({"object_type_name": "out-of-bounds-lfbe-ranges", "object_type_version": 1,
      "lower-lfbe-limit": [)";
  // One limit is written for each of the 20 bins, so the count must change together with
  // fe.mel_fbank.num_bins below. The comma goes before each entry except the first to keep the
  // JSON valid.
  for (int i = 0; i < 20; ++i) ranges += std::string(i ? ", " : "") + "-100";
  ranges += R"(], "upper-lfbe-limit": [)";
  for (int i = 0; i < 20; ++i) ranges += std::string(i ? ", " : "") + "100";
  File("ranges.json", ranges + "]}");
  // The main path also has to fit: 20 bins over nine frames are the 180 columns of lda.mat, which
  // yields 40 values. affine.mat has 41 columns, 40 for those values and one for the offset.
  const auto set = Config("fe.type = \"LFBE\"\nfe.mel_fbank.num_bins = 20\n"
                          "fe.feat.transform_filepath = \"" + Matrix("lda.mat", 40, 180) + "\"\n"
                          "fe.feat.affine_transform_filepath = \"" + Matrix("affine.mat", 40, 41) + "\"\n"
                          "fe.global_mean_var_norm_filepath = \"" + Stats("global.stats", 20) + "\"\n"
                          "fe.lfbe_range.lfbe_range_file_path = \"ranges.json\"\n"
                          "recognizer.acoustic_event_detection.config_filepath = \"aed.json\"\n"
                          "adaptation.perform_adaptation = 1\nadaptation.type = \"ivector\"\n"
                          "adaptation.config_filepath = \"adaptation.json\"\n");
  // This is a copy, so the acoustic event stacker is set for the context alone and the
  // configuration set keeps its own record.
  RecognizerConfig recognizer = set->getRecognizerConfig();
  recognizer.acousticEventFrameStackerConfig =
      boost::make_shared<FrameStackerConfig>(makeFrameStackerRecord(1, 1));
  // The feature type tells the stacker which feature of the frame to work on. It is also the type
  // under which the test reads the result further down.
  recognizer.acousticEventFrameStackerConfig->featureType = FeatureTypeT(FeatureKind::ACOUSTIC_EVENT);
  // The digital silence value of 1 is what puts DigitalSilenceGatekeeper at the end of the chain.
  // The other builds pass 0 and do not have that stage.
  Build(set, 2, 2, false, 1, Context({0}, recognizer));
  EXPECT_EQ(NamesOf(pipeline_),
            (Names{"FrameExtractor", "FeatureMakerLfbe", "AedFeatureToggler", "ChannelNorm", "LfbeToMfcc",
                   "LFBE_DEEP_COPY", "AedFeatureToggler", "GlobalChannelNorm", "LfbeOutOfRangeNotifier",
                   "ACOUSTIC_EVENT_FrameStacker", "ADAPTATION_FrameStacker", "FrameStacker", "MatrixTransform",
                   "MfccIVectorTransform", "AffineTransform", "UtteranceGatekeeper", "DigitalSilenceGatekeeper"}));
  // The toggled features are the recogniser's own: the client enables them.
  const auto frames = Through(pipeline_, Speech(8000), {{"AcousticEventDetectionEnabled", 1}});
  ASSERT_EQ(frames.size(), 48u);
  // Frame 20 of 48 has its full context on both sides, so no stacked feature here depends on how
  // the edges are filled.
  const FramePayload& frame = *frames[20];
  EXPECT_EQ(Values(frame).size(), 40u);
  EXPECT_EQ(Values(frame, 0, FeatureTypeT(FeatureKind::ADAPTATION)).size(), 13u);
  // One frame on each side makes three, and 3 * 20 bins are 60 values.
  EXPECT_EQ(Values(frame, 0, FeatureTypeT(FeatureKind::ACOUSTIC_EVENT)).size(), 60u);
}

TEST_F(Fixtures, SecondaryFrontEndsFromAManifest) {
  // This call is made for the file it writes; the returned set is not used. The manifest below
  // refers to the file by name.
  Config("fe.type = \"SPLP\"\nfe.cep.use_energy = 0\n", "plp.config");
  File("secondary.manifest", R"({"object_type_name": "ModelSetManifest", "object_type_version": 1,
      "default_model_name": "plp", "models": {"plp": {"config_file_path": "plp.config"}}})");
  const auto set = Config("fe.type = \"LFBE\"\nfe.mel_fbank.num_bins = 64\n"
                          "fe.multiple_fe_filepath = \"secondary.manifest\"\n");
  Build(set);
  // The secondary chain follows the complete primary chain, after its UtteranceGatekeeper. The
  // last stage is therefore a secondary one, and its frames must carry the features of both.
  EXPECT_EQ(NamesOf(pipeline_),
            (Names{"FrameExtractor", "FeatureMakerLfbe", "ChannelNorm", "FrameStacker", "GenericAdaptation",
                   "UtteranceGatekeeper", "FeatureMakerPlp", "VadChannelNorm", "PLP_FrameStacker",
                   "GenericAdaptation"}));
  const auto frames = Through(pipeline_, Speech(8000));
  ASSERT_EQ(frames.size(), 48u);
  EXPECT_EQ(Values(*frames[10]).size(), 64u * 9u);
  // The secondary feature is stacked separately: 13 coefficients over nine frames, beside the 576
  // values of the main feature in the same frame.
  EXPECT_EQ(Values(*frames[10], 0, FeatureTypeT(FeatureKind::PLP)).size(), 13u * 9u);

  // Two secondary configurations of one type.
  Config("fe.type = \"SPLP\"\nfe.cep.use_energy = 0\n", "plp2.config");
  // The models have different names and different files, but both files have the type SPLP. The
  // clash is one of feature type, not of the manifest's keys.
  File("twice.manifest", R"({"object_type_name": "ModelSetManifest", "object_type_version": 1,
      "default_model_name": "a", "models": {"a": {"config_file_path": "plp.config"},
                                            "b": {"config_file_path": "plp2.config"}}})");
  const auto twice = Config("fe.type = \"LFBE\"\nfe.multiple_fe_filepath = \"twice.manifest\"\n", "twice.config");
  // pipeline_ already holds the stages of the first build, so a new pipeline is needed to show
  // that the refused build appended nothing.
  auto fresh = boost::make_shared<Pipeline>();
  FrontendResult result;
  test_support::ScopedLogSink log;
  // The message goes on after " at ", so the comparison covers its beginning alone.
  EXPECT_TRUE(StartsWith(ThrownText<std::runtime_error>([&] {
                           buildFrontend(result, fresh, twice, 2, 2, false, 0, Context(), nullptr, false);
                         }),
                         "Secondary fe.type config: PLP is defined multiple times. at "));
  EXPECT_TRUE(log.sink->has("Multiple Frontend config key: a"));
  EXPECT_TRUE(fresh->getProcessors().empty());
}

TEST_F(Fixtures, FedFeaturesMfccAndDctFrontEnds) {
  // With feature input the chain has no frame extractor and no feature maker. There is no audio
  // stage to give the feature size, and the configuration states it as 40.
  Build(Config("fe.type = \"LFBE\"\nfe.feat.dimensions = 40\n"), 2, 2, true);
  EXPECT_EQ(NamesOf(pipeline_), (Names{"FrameHistoryStarter", "ChannelNorm", "FrameStacker", "GenericAdaptation",
                                       "UtteranceGatekeeper"}));
  pipeline_ = boost::make_shared<Pipeline>();
  Build(Config("fe.type = \"MFCC\"\n", "mfcc.config"));
  // The MFCC chain takes the audio without a FrameExtractor: samples are converted to float and
  // framed inside SyntheticStreamingMfcc.
  EXPECT_EQ(NamesOf(pipeline_), (Names{"ShortToFloat", "SyntheticStreamingMfcc", "ChannelNorm", "FrameStacker",
                                       "UtteranceGatekeeper"}));
  // One frame of 16,000 samples at the session end: 98 MFCC frames.
  EXPECT_EQ(Through(pipeline_, Speech(16000)).size(), 98u);
  pipeline_ = boost::make_shared<Pipeline>();
  Build(Config("fe.type = \"DCT\"\nfe.audio_analysis.round_to_power_of_two = 0\n", "dct.config"));
  EXPECT_EQ(NamesOf(pipeline_), (Names{"FrameExtractor", "DCTFeatureGeneratorProcessor", "ChannelNorm",
                                       "FrameStacker", "UtteranceGatekeeper"}));
  const auto frames = Through(pipeline_, Speech(4000));
  // This must be fatal, since back() on an empty vector is undefined.
  ASSERT_FALSE(frames.empty());
  // Without rounding to a power of two the window keeps its 400 samples, 25 ms at 16 kHz, and
  // gives 400 values. Rounded up it would be 512. Nine stacked frames make 3600.
  EXPECT_EQ(Values(*frames.back()).size(), 400u * 9u);
}

TEST_F(Fixtures, MlpFrontEndsWithAndWithoutTheirNetwork) {
  const auto refused = Config("fe.type = \"MLP\"\n");
  // The set has no fe.mlp.filepath, and the build throws before it appends a stage, so pipeline_
  // can be used again below without being replaced.
  EXPECT_TRUE(StartsWith(ThrownText<std::runtime_error>([&] { Build(refused); }),
                         "FE feature type 'MLP' requires the filepath to the dnn-rt mlp file. at "));
  EXPECT_TRUE(pipeline_->getProcessors().empty());
  // The second configuration has its schema but no file read into it. It shows that a second set
  // being present is not enough: it must hold the path as well, or the refusal is the same.
  auto second = boost::make_shared<ConfigSet>(root_.path());
  second->registerSchema();
  EXPECT_TRUE(StartsWith(ThrownText<std::runtime_error>([&] { Build(refused, 2, 2, false, 0, nullptr, second); }),
                         "FE feature type 'MLP' requires the filepath to the dnn-rt mlp file. at "));
  EXPECT_TRUE(pipeline_->getProcessors().empty());
  // Stacking of 0 on both sides removes the FrameStacker from the chain, so the frames keep the
  // network's own output size of 16.
  const auto set = Config("fe.type = \"MLP\"\nfe.audio_analysis.round_to_power_of_two = 0\n"
                          "fe.mlp.filepath = \"" + FeatureReferences() + "/mlp.onnx\"\nfe.feat.stack_left = 0\n"
                          "fe.feat.stack_right = 0\n", "mlp.config");
  Build(set);
  EXPECT_EQ(NamesOf(pipeline_), (Names{"FrameExtractor", "FeatureMakerMlp", "ChannelNorm", "UtteranceGatekeeper"}));
  const auto frames = Through(pipeline_, Speech(4000));
  // 4000 samples give 1 + (4000 - 400) / 160 = 23 frames, rounded down.
  ASSERT_EQ(frames.size(), 23u);
  EXPECT_EQ(Values(*frames.back()).size(), 16u);
}

TEST_F(Fixtures, UpsamplingOnlyBelowHalfTheModelRate) {
  // The model side is fixed at 16 kHz with a 10 ms step and a 25 ms window. The lambda below
  // varies the audio rate alone, so any difference between the builds comes from that rate.
  const FrameExtractorConfig framing(16000, 10.0f, 25.0f, 0.97f, true, "povey", true, 1, false, false);
  const auto context = [&](uint32_t audioRate) {
    return Context({0}, RecognizerConfig(), nullptr,
                   std::make_shared<const RavixRecognitionFrameModel>(framing, audioRate, 1, 0));
  };
  const auto set = Config("fe.type = \"LFBE\"\n");
  // 8000 is exactly half of 16000, and this already counts as needing upsampling. The whole
  // message is compared here, as it carries no source location.
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { Build(set, 2, 2, false, 0, context(8000)); }),
            "Upsampling is required in order for the given audio to match the model sample rate but the filter "
            "coefficients filepath is empty!");
  EXPECT_TRUE(pipeline_->getProcessors().empty());
  // The coefficients are given in the second configuration and not in the first, so the build
  // below passes only if the factory also looks there.
  const auto second = Config("fe.audio_analysis.upsampling_filter_coeffs_filepath = \"" +
                                 File("h.vec", " [ 1 0.5 0 0.5 ]\n") + "\"\n",
                             "second.config");
  Build(set, 2, 2, false, 0, context(8000), second);
  // A fatal check, because front() on an empty list is undefined.
  ASSERT_FALSE(pipeline_->getProcessors().empty());
  EXPECT_EQ(NamesOf(pipeline_).front(), "AudioUpsampler");
  // 4,000 samples at 8 kHz are 8,000 at 16 kHz: 48 frames.
  EXPECT_EQ(Through(pipeline_, Speech(4000)).size(), 48u);
  pipeline_ = boost::make_shared<Pipeline>();
  // The coefficients are still available here, yet no upsampler is added: the audio rate decides,
  // not the presence of the filter.
  Build(set, 2, 2, false, 0, context(16000), second);
  EXPECT_EQ(NamesOf(pipeline_).front(), "FrameExtractor");
}

TEST_F(Fixtures, DeviceArbitrationFromTheSecondConfiguration) {
  File("arbitration.json", R"({"algorithm_type": "percentile", "percentile_config": {"audio_length_msec": 150}})");
  const auto second = Config("arbitration.enabled = 1\narbitration.filepath = \"arbitration.json\"\n", "second.config");
  const auto set = Config("fe.type = \"LFBE\"\nfe.mel_fbank.num_bins = 40\n");
  // The context lists two channels, 1 before 0. The order matters for the beamformed channel
  // checked at the end.
  Build(set, 0, 2, false, 0, Context({1, 0}, set->getRecognizerConfig()), second);
  EXPECT_EQ(NamesOf(pipeline_), (Names{"FrameExtractor", "DeviceArbitration", "energy-threshold", "FeatureMakerLfbe",
                                       "ChannelNorm", "FrameStacker", "GenericAdaptation", "UtteranceGatekeeper"}));
  // Two channels, as the recognition's channel list says.
  const auto extractor = boost::dynamic_pointer_cast<FrameExtractor>(pipeline_->getProcessors().front());
  ASSERT_TRUE(extractor);
  // The payload holds the channels one after the other, all 3200 samples of the first and then all
  // of the second. Through sends a single channel, so this test feeds the extractor itself.
  std::vector<int16_t> both;
  const std::vector<int16_t> wave = Speech(3200);
  both.insert(both.end(), wave.begin(), wave.end());
  both.insert(both.end(), wave.begin(), wave.end());
  auto sink = boost::make_shared<Sink>();
  // The sink must be attached before receive, since the whole signal goes in as one payload.
  boost::dynamic_pointer_cast<ProcessorPublisher<FramePayloadPtr>>(pipeline_->getProcessors().back())->addObserver(sink);
  extractor->receive(std::make_shared<const AudioPayload>(both, 2, 0));
  extractor->receiveSessionEnd();
  // Each channel has 3200 samples, so there are 1 + (3200 - 400) / 160 = 18 frames, rounded down.
  // The samples of the two channels do not add up to more frames.
  ASSERT_EQ(sink->frames.size(), 18u);
  EXPECT_EQ(sink->frames[0]->channelCount(), 2);
  // Index 1 is the place of DeviceArbitration in the list of names above. If a stage is added
  // before it, the cast gives null and the next check stops the test.
  const auto arbitration = boost::dynamic_pointer_cast<DeviceArbitrationProcessor>(pipeline_->getProcessors()[1]);
  ASSERT_TRUE(arbitration);
  // The percentile needs 150 ms, which is 2400 samples at 16 kHz. The 200 ms sent here are enough
  // for a decision.
  EXPECT_TRUE(arbitration->done());
  // Both channels carry the same samples, so the audio cannot favour one. The result is the first
  // entry of the context's channel list.
  EXPECT_EQ(arbitration->beamformedChannel(), 1);
}

// ---- the other use cases ----

TEST_F(Fixtures, WhisperLanguageIdAndFeatureExtraction) {
  // Two frames on each side make windows of five. The configurations below set the recognition
  // stacking to 0, so the fivefold size found later shows that this file decides.
  File("am.json", R"({"feature_stacker": {"fe.feat.stack_left": 2, "fe.feat.stack_right": 2}})");
  File("whisper.json", R"({"fe_config_filepath": ")" + FrontEnd("whisper_fe.json", 40) +
                           R"(", "acoustic_scoring_filepath": "am.json"})");
  const auto whisper = Config("whisper.enabled = 1\nwhisper.runtime_config = \"whisper.json\"\n"
                              "fe.feat.stack_left = 0\nfe.feat.stack_right = 0\n", "whisper.config");
  // The sink lives to the end of the test, because the messages of both the whisper and the
  // feature extraction builds are looked up in it.
  test_support::ScopedLogSink log;
  EXPECT_EQ(Build(whisper).kind, 3);
  EXPECT_TRUE(log.sink->has("Use whisper frontend config for feature extraction"));
  // Whisper and language identification share this chain; they differ in the kind reported and in
  // the type of the unstacked feature.
  const Names useCase{"FrameExtractor",   "FeatureMakerLfbe", "ChannelNorm",        "GlobalChannelNorm",
                      "LFBE_DEEP_COPY",   "FrameStacker",     "UtteranceGatekeeper"};
  EXPECT_EQ(NamesOf(pipeline_), useCase);
  const auto frames = Through(pipeline_, Speech(8000));
  ASSERT_EQ(frames.size(), 48u);
  // LFBE_DEEP_COPY comes before the stacker, so the whisper feature keeps its 40 values while the
  // main feature grows to 200.
  EXPECT_EQ(Values(*frames[5], 0, FeatureTypeT(FeatureKind::WHISPER)).size(), 40u);
  EXPECT_EQ(Values(*frames[5]).size(), 40u * 5u);

  File("langid.json", R"({"am_fe_config_filepath": ")" + FrontEnd("langid_fe.json", 32) +
                          R"(", "acoustic_scoring_filepath": "am.json", "confidence_config_filepath": "am.json"})");
  pipeline_ = boost::make_shared<Pipeline>();
  const auto languageId = Config("language_id.enabled = 1\nlanguage_id.runtime_config = \"langid.json\"\n"
                                 "fe.feat.stack_left = 0\nfe.feat.stack_right = 0\n", "langid.config");
  // Zero for both values does not bring in the energy-threshold stage here, unlike in the
  // recognition chain.
  EXPECT_EQ(Build(languageId, 0, 0).kind, 4);
  EXPECT_EQ(NamesOf(pipeline_), useCase);
  EXPECT_EQ(Values(*Through(pipeline_, Speech(8000))[5], 0, FeatureTypeT(FeatureKind::LANGUAGE_ID)).size(), 32u);

  // This file names no scoring configuration, so there is nothing to take a stacking from. The
  // chain ends after the normalisation and the frames keep 24 values.
  File("features.json", R"({"am_fe_config_filepath": ")" + FrontEnd("features_fe.json", 24) + R"("})");
  pipeline_ = boost::make_shared<Pipeline>();
  // The runtime configuration alone selects feature extraction; the text sets no separate enabling
  // key as the other two use cases do.
  const auto features = Config("feature_extraction.runtime_config = \"features.json\"\n", "features.config");
  EXPECT_EQ(Build(features).kind, 5);
  EXPECT_TRUE(log.sink->has("Use common frontend config for feature extraction"));
  EXPECT_EQ(NamesOf(pipeline_), (Names{"FrameExtractor", "FeatureMakerLfbe", "ChannelNorm", "GlobalChannelNorm"}));
  EXPECT_EQ(Values(*Through(pipeline_, Speech(8000))[5]).size(), 24u);

  // Two use cases at once: refused before anything is appended.
  pipeline_ = boost::make_shared<Pipeline>();
  // Both JSON files were written earlier in this test and each works by itself, so the refusal
  // comes from the combination.
  const auto both = Config("whisper.enabled = 1\nwhisper.runtime_config = \"whisper.json\"\n"
                           "feature_extraction.runtime_config = \"features.json\"\n", "both.config");
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { Build(both); }), "assertion \"useCases <= 1\" failed"));
  EXPECT_TRUE(pipeline_->getProcessors().empty());
}

TEST_F(Fixtures, SpeakerIdFrontEndInItsOwnPipeline) {
  // Each branch has its own stacking: one frame on each side for voice activity, three for the
  // scoring file and four for the i-vector. This is why three stackers appear in the chain.
  File("vad_scoring.json", R"({"object_type_name": "vad_scoring_config", "object_type_version": 1,
      "feature_stacker": {"fe.feat.stack_left": 1, "fe.feat.stack_right": 1}})");
  File("am_scoring.json", R"({"feature_stacker": {"fe.feat.stack_left": 3, "fe.feat.stack_right": 3}})");
  // The 13 x 20 matrix makes 13 coefficients from 20 bins, and deltas up to order 2 add two more
  // sets of 13.
  File("ivector.json", R"({"object_type_name": "i_vector_stats_from_mfcc_ubm_gmm_config", "object_type_version": 1,
      "ubm_gmm_model_filepath": "ubm", "t_matrix_filepath": "t", "ubm_gmm_feature_type": "MFCC",
      "stacker_left_context_length": "4", "stacker_right_context_length": "4", "delta_features_order": 2,
      "delta_features_window": 2, "mfcc_transform_filepath": "", "lfbe_to_mfcc_transform_filepath": ")" +
                             Matrix("sid_l2m.mat", 13, 20) + R"("})");
  File("common.json", R"({"object_type_name": "speaker_id_common_config", "object_type_version": 1,
      "am_fe_config_filepath": ")" + FrontEnd("sid_am.json", 20) + R"(",
      "vad_fe_config_filepath": ")" + FrontEnd("sid_vad.json", 20) + R"(",
      "model_ivector_fe_config_filepath": ")" + FrontEnd("sid_ivector.json", 20) + R"(",
      "vad_config_filepath": "vad_scoring.json", "acoustic_scoring_filepath": "am_scoring.json",
      "ivector_extractor_filepath": "ivector.json"})");
  // The test does not write lda.mat, plda.bin or the confidence files. The front end is built all
  // the same, so it does not need them to exist.
  File("speaker.json", R"({"object_type_name": "speaker_id_all_config", "object_type_version": 1,
      "speaker_id_common_config_filepath": "common.json", "speaker_id_config_type": "All",
      "runtime": {"lda_matrix_transform_config": {"object_type_name": "lda_matrix_transform_config",
          "object_type_version": 1, "lda_transform_matrix": "lda.mat"},
        "scoring_config": {"object_type_name": "plda_scoring_config", "object_type_version": 1,
          "plda_filepath": "plda.bin"},
        "confidence_config": {"object_type_name": "speaker_id_confidence_config", "object_type_version": 1,
          "confidence_dnn_filepath": "conf.dnn", "confidence_cmvn_filepath": "conf.cmvn"}},
      "buildtime": {}, "versioning.speaker_id_mm_mcid": "1.2"})");
  const auto set = Config("speaker_id.common_config = \"speaker.json\"\n", "sid.config");
  test_support::ScopedLogSink log;
  // Feature input is requested on purpose. It is logged and has no effect, and the chain still
  // starts with FrameExtractor.
  const FrontendResult result = Build(set, 2, 2, true);
  EXPECT_TRUE(log.sink->has("Feature input is set but will not be used in Speaker Id pipeline"));
  EXPECT_EQ(result.kind, 1);
  // The result hands over a pipeline and context of its own, and the pipeline passed in stays
  // empty. A caller must look at ownPipeline for this kind. The next check is fatal because both
  // pointers are used after it.
  EXPECT_FALSE(result.pipeline);
  ASSERT_TRUE(result.ownPipeline && result.ownContext);
  EXPECT_EQ(result.ownContext->getRawRecognitionId(), "Speaker ID FE Factory");
  EXPECT_TRUE(pipeline_->getProcessors().empty());
  // The pair comes from the text "1.2" in speaker.json, split at the dot into two numbers.
  EXPECT_EQ(set->getSpeakerIdCommonConfig().getComponents()->mutableModelVersion, std::make_pair(1ul, 2ul));
  EXPECT_EQ(NamesOf(result.ownPipeline),
            (Names{"FrameExtractor", "SAMPLE_SHALLOW_COPY", "FeatureMakerLfbe", "FeatureMakerLfbe", "ChannelNorm",
                   "SPEAKER_ID_FEATURE_CHANNEL_NORM", "LFBE_DEEP_COPY", "LfbeToMfcc", "GlobalChannelNorm",
                   "GlobalChannelNorm", "SPEAKER_ID_VAD_FrameStacker", "FrameStacker", "SPEAKER_ID_FrameStacker",
                   "MfccDelta", "UtteranceGatekeeper"}));
  const auto frames = Through(result.ownPipeline, Speech(8000));
  ASSERT_EQ(frames.size(), 48u);
  // 13 coefficients with their first and second deltas are 39 values.
  EXPECT_EQ(Values(*frames[20], 0, FeatureTypeT(FeatureKind::SPEAKER_ID, 0, false)).size(), 39u);
  // Three frames on each side make seven, so the main feature has 20 * 7 = 140 values.
  EXPECT_EQ(Values(*frames[20]).size(), 20u * 7u);
}

TEST_F(Fixtures, EndToEndSpeakerIdFrontEnd) {
  // These fields are common to the wakeword and text-independent models. The fragment has no comma
  // at either end, so each place that inserts it supplies its own.
  const std::string model = R"("model_filepath": "m.onnx", "model_hash": "h", "locale": "en-US",
      "input_layer_name": "in", "output_layer_name": "out", "mcid": "1.2", "lfr_frame_count": 1)";
  File("e2e_vad.json", R"({"object_type_name": "vad_config", "object_type_version": 1, "lfr_frame_count": 1,
      "mcid": "1.0", "feature_stacker": {"fe.feat.stack_left": 0, "fe.feat.stack_right": 0}})");
  File("e2e_ww.json", R"({"object_type_name": "wakeword_config", "object_type_version": 1,
      "model_type": "wakeword", )" + model + R"(, "wakeword_skip_front_frame": 0,
      "wakeword_max_frame_length": 100, "feature_stacker": {"fe.feat.stack_left": 2, "fe.feat.stack_right": 2}})");
  File("e2e_ti.json", R"({"object_type_name": "text_independent_config", "object_type_version": 1,
      "model_type": "text_independent", )" + model + R"(, "batch_size": 4,
      "feature_stacker": {"fe.feat.stack_left": 1, "fe.feat.stack_right": 1}})");
  File("e2e_common.json", R"({"object_type_name": "speakerid_common_config", "object_type_version": 1,
      "wakeword_fe_config_filepath": ")" + FrontEnd("e2e_ww_fe.json", 40) + R"(",
      "text_independent_fe_config_filepath": ")" + FrontEnd("e2e_ti_fe.json", 40) + R"(",
      "vad_fe_config_filepath": ")" + FrontEnd("e2e_vad_fe.json", 40) + R"(",
      "vad_config_filepath": "e2e_vad.json", "wakeword_config_filepath": "e2e_ww.json",
      "text_independent_config_filepath": "e2e_ti.json"})");
  File("e2e.json", R"({"object_type_name": "speakerid_all_config", "object_type_version": 1,
      "config_type": "runtime", "common_config_filepath": "e2e_common.json"})");
  const auto set = Config("ravix_speakerid.e2e_config = \"e2e.json\"\n", "e2e.config");
  EXPECT_EQ(Build(set).kind, 6);
  // The chain has no FrameStacker although the models ask for stacking. The two deep copies and
  // the original give three features, one for each front end, and each gets its own global
  // normalisation.
  EXPECT_EQ(NamesOf(pipeline_), (Names{"FrameExtractor", "FeatureMakerLfbe", "LFBE_DEEP_COPY", "LFBE_DEEP_COPY",
                                       "ChannelNorm", "GlobalChannelNorm", "GlobalChannelNorm", "GlobalChannelNorm"}));
  // The stacking of the models, completed in the stored configuration.
  const auto common = set->getE2ESpeakerIdConfig().getCommonConfigProvider();
  // The reference points into the stored configuration, so `common` has to stay alive while it is
  // read. The values below were filled in by Build, which is why they are checked after it.
  const FrameStackerConfig& wakeword = *common->getWakewordConfig()->mFeatureStackerConfig;
  EXPECT_EQ(wakeword.featureType, FeatureTypeT(FeatureKind::TD));
  EXPECT_EQ(wakeword.inputDimension, 40);
  // Two frames on each side and the frame itself make a window of 5.
  EXPECT_EQ(wakeword.windowSize, 5);
  EXPECT_EQ(common->getTextIndependentConfig()->mFeatureStackerConfig->featureType, FeatureTypeT(FeatureKind::TI));
  const auto frames = Through(pipeline_, Speech(8000));
  ASSERT_EQ(frames.size(), 48u);
  // The frame carries 40 values and not 200, since the stacking is left to whoever reads the
  // completed configuration.
  EXPECT_EQ(Values(*frames[5], 0, FeatureTypeT(FeatureKind::TD)).size(), 40u);

  // The wakeword and the split model keys are both set, which is the conflict under test. The
  // other files are valid ones reused from above.
  File("e2e_both.json", R"({"object_type_name": "speakerid_common_config", "object_type_version": 1,
      "wakeword_fe_config_filepath": "e2e_ww_fe.json", "text_independent_fe_config_filepath": "e2e_ti_fe.json",
      "vad_fe_config_filepath": "e2e_vad_fe.json", "vad_config_filepath": "e2e_vad.json",
      "wakeword_config_filepath": "e2e_ww.json", "wakeword_split_model_config_filepath": "e2e_ww.json",
      "text_independent_config_filepath": "e2e_ti.json"})");
  File("e2e_bad.json", R"({"object_type_name": "speakerid_all_config", "object_type_version": 1,
      "config_type": "runtime", "common_config_filepath": "e2e_both.json"})");
  const auto bad = Config("ravix_speakerid.e2e_config = \"e2e_bad.json\"\n", "e2e_bad.config");
  // Reading e2e_bad.config succeeds. The nested files are parsed when the getter is called, so the
  // error appears there and no build is needed.
  EXPECT_TRUE(StartsWith(ThrownText<std::runtime_error>([&] { bad->getE2ESpeakerIdConfig(); }),
                         "E2E speakerid common config parsing error because of Both wakeword and split model configs "
                         "exist."));
}

}  // namespace
}  // namespace frontend_test
}  // namespace ravix
