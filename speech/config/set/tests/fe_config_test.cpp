// The front end's configuration: the keys' defaults through the records,
// the conversion rules, configuration files with includes, the front-end
// file, the use-case readers (adaptation, i-vector extraction, whisper
// confidence, end-to-end speaker id, device arbitration) and their refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "port/testing/temp_root.h"
#include "ravix/config/config_set.h"
#include "ravix/config/fe_config_provider.h"
#include "ravix/config/search_config.h"
#include "ravix/primitives/frame_payload.h"
#include "ravix/system/json_files.h"
#include "ravix/testing/recording_logger.h"
#include "ravix/testing/thrown_text.h"

namespace ravix {
namespace {

using primitives::FeatureKind;
using primitives::FeatureTypeT;
using test_support::Contains;
using test_support::StartsWith;
using test_support::ThrownText;

// Fixture shared by the tests of this file: each test gets its own temporary folder and a
// ConfigSet rooted there, so keys and files set by one test cannot reach another.
class FeConfig : public ::testing::Test {
 protected:
  // Keys must be registered before a value is set or a file is read, since a name outside the
  // schema is refused. With nothing set afterwards, the getters return the defaults.
  void SetUp() override { set_.registerSchema(); }
  // The value is written as in a configuration file, so a string carries its own inner quotes:
  // "\"LFBE\"" for a type, but plain "40" for a number. The folder passed last is the one relative
  // paths resolve against.
  void Set(std::string key, std::string value) { set_.setParamFromText(key, value, false, root_.path()); }
  // The stream is a temporary that closes at the end of its statement, so the text is on disk
  // before the path is returned. Writing the same name again replaces the file, which several
  // tests use to change a document between two reads.
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = root_.path() + "/" + name;
    std::ofstream(path) << text;
    return path;
  }
  // This helper hides the class of the same name inside the fixture, hence the qualified call to
  // the parser.
  JsonPtr Json(const std::string& text) { return ravix::Json::parse(text); }

  // Must stay declared before set_: members are built in declaration order and set_ takes its
  // folder from root_. Destruction runs in reverse, so the folder outlives the set.
  port::testing::TempRoot root_{"feconfig"};
  ConfigSet set_{root_.path()};
};

// Pins the values the getters return when no key has been set. The floats are compared exactly;
// odd-looking ones such as 0.96875 (31/32) and 0.3330078125 (341/1024) are exact binary fractions,
// so no tolerance is needed.
TEST_F(FeConfig, DefaultsThroughTheRecords) {
  const FrameExtractorConfig frames = set_.getFrameExtractorConfig();
  EXPECT_EQ(frames.mSampleRate, 16000u);
  EXPECT_EQ(frames.mFrameShiftMilli, 10.0f);
  EXPECT_EQ(frames.mFrameLengthMilli, 25.0f);
  EXPECT_EQ(frames.mPreemphasisCoefficient, 0.96875f);
  EXPECT_TRUE(frames.mRemoveDcOffset);
  EXPECT_EQ(frames.mWindowType, "povey");
  EXPECT_TRUE(frames.mRoundToPowerOfTwo);
  EXPECT_EQ(frames.mLfrFrameCount, 1);
  EXPECT_FALSE(frames.mUseMaxAbsAmplitude);
  EXPECT_FALSE(frames.mUseEnergy);
  const PlpConfig plp = set_.getPlpConfig();
  EXPECT_EQ(plp.melBanks.numBins, 25u);
  EXPECT_EQ(plp.lpcOrder, 12u);
  EXPECT_EQ(plp.compressFactor, 0.3330078125f);
  EXPECT_EQ(set_.getFeatureType(), FeatureTypeT(FeatureKind::PLP));
  const EnergyVadConfig vad = set_.getEnergyVadConfig();
  EXPECT_EQ(vad.minHunt, 0.03125f);
  EXPECT_EQ(vad.maxHysteresis, 3u);
  EXPECT_EQ(vad.highPerMil, 700.0f);
  EXPECT_EQ(set_.getFrameStackerConfig().windowSize, 9);
  // The channel normalisation record comes back through a pointer, so the test stops here if it is
  // null instead of dereferencing it below.
  const auto norm = set_.getChannelNormConfig();
  ASSERT_TRUE(norm);
  // The default window is the largest signed 32-bit value, so in practice the window does not
  // limit the frames.
  EXPECT_EQ(norm->normWindowSize, 2147483647);
  EXPECT_EQ(norm->minFrames, 2u);
  EXPECT_EQ(norm->maxVariance, 32.0f);
  EXPECT_TRUE(norm->continuousNormEstimation);
  EXPECT_EQ(set_.getLfbeRangeConfig().outOfBoundsTimeoutSeconds, 0u);
  EXPECT_TRUE(set_.getFeatureTransformPath().empty());
  EXPECT_TRUE(set_.getMlpConfig().notKeyPhraseOrEventDecoder);
  EXPECT_EQ(set_.getEnrollmentConfig().opMode, EnrollmentConfig::ENROLLMENT_OFF);
  EXPECT_EQ(set_.getEnrollmentConfig().strategy, 1u);
  EXPECT_EQ(set_.getRecognizerConfig().minDigitalSilenceFramePercent, 50u);
  EXPECT_EQ(set_.getRecognizerConfig().muteStateDigitalSilenceBufferNumFrames, 5u);
  const StftConfig stft = set_.getStftConfig();
  EXPECT_EQ(stft.featureType, POWER);
  EXPECT_EQ(stft.logPowerFloor, 0.01f);
}

// Checks the getters that do more than copy a key: each block sets text values and reads the
// record again, so a later block runs with the keys left by the earlier ones.
TEST_F(FeConfig, ConversionRules) {
  struct Case {
    const char* type;
    const char* bins;
    FeatureTypeT expected;
  };
  // The bin count is kept at 40 throughout to show which types use it. LFBE and FBE report 40,
  // while LFBEVAD reports 20, DCT 256 and STFTVAD 0 whatever the key says. The two VAD names
  // become the plain kind with the flag set.
  const Case types[] = {{"\"LFBE\"", "40", FeatureTypeT(FeatureKind::LFBE, 40, false)},
                        {"\"LFBEVAD\"", "40", FeatureTypeT(FeatureKind::LFBE, 20, true)},
                        {"\"FBE\"", "40", FeatureTypeT(FeatureKind::FBE, 40)},
                        {"\"DCT\"", "40", FeatureTypeT(FeatureKind::DCT, 256)},
                        {"\"STFTVAD\"", "40", FeatureTypeT(FeatureKind::STFT, 0, true)}};
  for (const Case& c : types) {
    Set("fe.type", c.type);
    Set("fe.mel_fbank.num_bins", c.bins);
    EXPECT_EQ(set_.getFeatureType(), c.expected) << c.type;
  }
  // A variance limit of -1 means no limit and is read as the largest float, for both the channel
  // and the global normalisation.
  Set("fe.feat.mean_and_var_max_variance", "-1");
  Set("fe.feat.global_mean_var_max_variance", "-1");
  EXPECT_EQ(set_.getChannelNormConfig()->maxVariance, std::numeric_limits<float>::max());
  EXPECT_EQ(set_.getGlobalMeanVarNormConfig().maxVariance, std::numeric_limits<float>::max());
  // Zero is kept as a real limit, so the "no limit" rule must not be widened to values that are
  // merely not positive.
  Set("fe.feat.mean_and_var_max_variance", "0");
  EXPECT_EQ(set_.getChannelNormConfig()->maxVariance, 0.0f);
  // Minutes are converted to whole seconds: 0.5 gives 0.5 * 60 = 30. A negative time becomes 0,
  // and 1e30 minutes, far beyond 32 bits, is held at 4294967295 instead of wrapping.
  const std::pair<const char*, uint32_t> timeouts[] = {{"0.5", 30}, {"-1", 0}, {"0.0", 0}, {"1e30", 4294967295u}};
  for (const auto& t : timeouts) {
    Set("fe.lfbe_range.lfbe_out_of_bounds_timeout_mins", t.first);
    EXPECT_EQ(set_.getLfbeRangeConfig().outOfBoundsTimeoutSeconds, t.second) << t.first;
  }
  // Just the key-phrase and the event-detector names clear the flag; another decoder such as
  // kaldi-fast leaves it true, as does the default.
  const std::pair<const char*, bool> decoders[] = {
      {"\"kaldi-key-phrase\"", false}, {"\"acoustic-event-detector\"", false}, {"\"kaldi-fast\"", true}};
  for (const auto& d : decoders) {
    Set("search.decoder_type", d.first);
    EXPECT_EQ(set_.getMlpConfig().notKeyPhraseOrEventDecoder, d.second) << d.first;
  }
  // Both settings are names in the file and numbers or enumerators in the record. IVECTOR maps to
  // 0, which differs from the default strategy of 1, so the check proves the key was read.
  Set("enrollment.op_mode", "\"use_profile\"");
  Set("enrollment.strategy", "\"IVECTOR\"");
  EXPECT_EQ(set_.getEnrollmentConfig().opMode, EnrollmentConfig::USE_PROFILE);
  EXPECT_EQ(set_.getEnrollmentConfig().strategy, 0u);
  // Set last in this test, because from here on every reader that builds on the frame extractor
  // settings throws.
  Set("scorer.lfr_frame_count", "0");
  // Five different records embed the frame extractor settings, and each must pass on the refusal
  // of a zero frame count. The element type is spelled out because every lambda has its own type
  // and could not form a list by itself.
  for (const std::function<void()>& read : std::vector<std::function<void()>>{
           [&] { set_.getMfccConfig(); }, [&] { set_.getPlpConfig(); }, [&] { set_.getWarpedMelConfig(); },
           [&] { set_.getStftConfig(); }, [&] { set_.getFrameExtractorConfig(); }}) {
    EXPECT_TRUE(Contains(ThrownText<std::runtime_error>(read), "assertion \"mLfrFrameCount > 0\" failed"));
  }
}

// Builds the record directly rather than through the keys, to reach combinations of type and flags
// one at a time. The last two flags ask for the imaginary part of the DC bin and of the Nyquist
// bin, as the messages show.
TEST_F(FeConfig, StftChecks) {
  const FrameExtractorConfig frames = set_.getFrameExtractorConfig();
  // A name that matches no type is reported with the value 6, outside the listed range 0 to 4. The
  // whole message is compared, so adding or renaming a type means changing this text too.
  EXPECT_EQ(ThrownText<STFTFeatureTypeException>([&] { StftConfig(frames, "FOO", false, 0.01f, false, false, false); }),
            "Invalid STFT feature type supplied (Name: FOO, Enum value: 6). Valid STFT feature types: (Name: "
            "REAL_AND_IMAGINARY, Enum value: 0), (Name: POWER, Enum value: 1), (Name: LOG_POWER, Enum value: 2), "
            "(Name: MAGNITUDE, Enum value: 3), (Name: MAGNITUDE_AND_PHASE, Enum value: 4).");
  // The floor must be strictly positive, and it is checked even for POWER, which takes no
  // logarithm by name.
  EXPECT_EQ(ThrownText<std::invalid_argument>([&] { StftConfig(frames, "POWER", false, 0.0f, false, false, false); }),
            "Invalid log power floor value of: 0. Value must be greater than zero.");
  EXPECT_EQ(ThrownText<std::invalid_argument>([&] { StftConfig(frames, "POWER", true, 0.01f, false, true, false); }),
            "Can only add the imaginary component for the DC bin when using the real and imaginary STFT feature type.");
  // The right feature type alone is not enough for the Nyquist component: the same type passes in
  // the last check, where the two flags before it are on as well.
  EXPECT_TRUE(StartsWith(ThrownText<std::invalid_argument>(
                             [&] { StftConfig(frames, "REAL_AND_IMAGINARY", true, 0.01f, false, false, true); }),
                         "Request to add the imaginary component of the complex output for the Nyquist bin"));
  EXPECT_NO_THROW(StftConfig(frames, "REAL_AND_IMAGINARY", true, 0.01f, true, true, true));
}

// Covers the line format of configuration files: spaces around the equals sign are optional,
// comment lines and empty lines are skipped, and string values are quoted.
TEST_F(FeConfig, ConfigurationFiles) {
  Write("inner.config", "fe.mel_fbank.num_bins = 64\n# a comment\n\nfe.type=\"LFBE\"\n");
  // The include name is taken from between the quotes and the words after it are ignored. It is
  // relative, and is found in the folder of the including file, which here is also the root of the
  // set.
  Write("model.config",
        "INCLUDE \"inner.config\" trailing words\n"
        "fe.feat.stack_left = 2\n"
        "fe.feat.stack_right#noisy = 7\n"
        "fe.feat.transform_filepath = \"lda.mat\"\n");
  // One call applies both files: the type and the 64 bins come from the included file, the
  // stacking and the transform path from the outer one.
  set_.readConfigFile(root_.path() + "/model.config");
  EXPECT_EQ(set_.getFeatureType(), FeatureTypeT(FeatureKind::LFBE, 64, false));
  EXPECT_EQ(set_.getFrameStackerConfig().leftContext, 2);
  // Lines of situations none of which is enabled are not applied.
  EXPECT_EQ(set_.getFrameStackerConfig().rightContext, 4);
  // Paths resolve against the file that set them.
  EXPECT_EQ(set_.getFeatureTransformPath(), root_.path() + "/lda.mat");

  // Without an equals sign the line is refused as a logic_error that quotes it, whereas an unknown
  // key, a deep include and a missing file give a runtime_error.
  Write("bad.config", "fe.type \"LFBE\"\n");
  EXPECT_EQ(ThrownText<std::logic_error>([&] { set_.readConfigFile(root_.path() + "/bad.config"); }),
            "Invalid line in config file. Needs key=value OR key#situation=value: fe.type \"LFBE\"");
  Write("unknown.config", "fe.unheard_of = 1\n");
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { set_.readConfigFile(root_.path() + "/unknown.config"); }),
            "Unrecognized parameter name in config file: fe.unheard_of");
  // A file that includes itself would recurse without end; the depth limit of 64 turns that into
  // an exception. The rest of the message is left unchecked.
  Write("loop.config", "INCLUDE \"loop.config\"\n");
  EXPECT_TRUE(StartsWith(ThrownText<std::runtime_error>([&] { set_.readConfigFile(root_.path() + "/loop.config"); }),
                         "Config file includes nest deeper than 64: "));
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { set_.readConfigFile(root_.path() + "/missing.config"); }),
            "Could not open config file: " + root_.path() + "/missing.config");
}

// Walks from the flag alone to a full i-vector document, then through the rules that tie the
// update frequency to the number of top posteriors.
TEST_F(FeConfig, AdaptationSettings) {
  // The flag by itself does not enable adaptation; a type is needed too, which the next Set
  // supplies.
  Set("adaptation.perform_adaptation", "1");
  AdaptationConfig off = set_.getAdaptationConfig();
  EXPECT_FALSE(off.enabled);
  EXPECT_EQ(off.frequency, "utt");
  EXPECT_EQ(off.numTopPosteriors, 0u);
  EXPECT_FALSE(off.extraction);
  Set("adaptation.type", "\"ivector\"");
  EXPECT_TRUE(set_.getAdaptationConfig().enabled);
  // Writes the document and points the key at it straight away, then returns a function that does
  // the read. Hence the double call, file(...)(). The returned lambda captures only the fixture,
  // so it stays valid after the strings passed here are gone. A non-empty `extra` must begin with
  // a comma, as it is placed after the last member.
  const auto file = [&](const std::string& frequency, const std::string& extra) {
    Write("adaptation.json", R"({"object_type_name": "RavixIVectorAdaptationConfig", "object_type_version": 1,
      "adaptation_frequency": ")" + frequency + R"(", "gmm_model_filepath": "gmm", "gmm_model_type": "gmm",
      "transition_filepath": "t", "t_matrix_filepath": "tm", "lfbe_to_mfcc_transform_filepath": "l2m",
      "stacker_left_context_length": 3, "stacker_right_context_length": 2, "mfcc_transform_filepath": "m",
      "decay_frequency": "utt", "exponential_decay_weight": 0.5)" + extra + "}");
    Set("adaptation.config_filepath", "\"adaptation.json\"");
    return [this] { return set_.getAdaptationConfig(); };
  };
  // With per-batch updates and no explicit count, one top posterior is used; when adaptation is
  // off the count is 0. An explicit 5 replaces the default.
  const AdaptationConfig batch = file("batch+utt", "")();
  EXPECT_EQ(batch.numTopPosteriors, 1u);
  ASSERT_TRUE(batch.extraction);
  EXPECT_EQ(batch.extraction->stackLeftContext, 3);
  EXPECT_EQ(batch.extraction->lfbeToMfcc->lfbeToMfccTransformFilePath, root_.path() + "/l2m");
  EXPECT_EQ(file("batch+utt", R"(, "num_top_posteriors": 5)")().numTopPosteriors, 5u);
  // A count is tied to per-batch updates, so giving one with "utt" is refused even though 5 is a
  // valid number.
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { file("utt", R"(, "num_top_posteriors": 5)")(); }),
                       "Can't specify number of top DNN posteriors to use without per-batch updates!"));
  // An explicit 0 is not taken as "use the default of 1" but refused.
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { file("batch+utt", R"(, "num_top_posteriors": 0)")(); }),
                       "Number of top DNN posteriors to use must be positive!"));
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { file("batch", "")(); }),
                       "Bad adaptation frequency \"batch\"; expecting utt or batch+utt"));
}

// The JSON front-end file has its own defaults, which differ in places from those of the
// configuration keys; the checks below pin both the shared and the differing ones.
TEST_F(FeConfig, TheFrontEndFile) {
  const auto provider = [&](const std::string& text) { return FeConfigProvider(Json(text), root_.path()); };
  // The warp factor appears twice on purpose, 0.9 at the top level and 0.5 inside the filter bank
  // section, to show which one is used: the result is 0.9. The bin count appears in the section
  // only.
  const FeConfigProvider fe = provider(R"({"fe.type": "LFBE", "fe.mel_fbank.vtln_wrap": 0.9,
      "audio_analysis_config": {"fe.audio_analysis.frame_length_milli": 20},
      "mel_fbank_config": {"fe.mel_fbank.num_bins": 64, "fe.mel_fbank.vtln_wrap": 0.5},
      "cep_config": {},
      "feat_config": {"fe.global_mean_var_norm_filepath": "global.mat", "fe.feat.mean_and_var_max_variance": -1,
                      "fe.feat.cms_out_of_bounds_timeout_mins": 3}})");
  // The type reports 20 bins although the section says 64: the feature type does not take its
  // count from there, while the filter bank record does.
  EXPECT_EQ(fe.readFeType(), FeatureTypeT(FeatureKind::LFBE, 20, false));
  const WarpedMelConfig mel = fe.readMelFbankConfig();
  EXPECT_EQ(mel.melBanks.numBins, 64u);
  EXPECT_EQ(mel.vtlnWarp, 0.9f);
  EXPECT_EQ(mel.frameExtractor.mFrameLengthMilli, 20.0f);
  // Not named in the document, so this is a default, equal to that of the keys. Rounding to a
  // power of two, by contrast, defaults to false here and to true there.
  EXPECT_EQ(mel.frameExtractor.mPreemphasisCoefficient, 0.96875f);
  EXPECT_FALSE(mel.frameExtractor.mRoundToPowerOfTwo);
  // The -1 rule for "no limit" holds for this reader as well as for the keys.
  EXPECT_EQ(fe.readFeatConfig().maxVariance, std::numeric_limits<float>::max());
  EXPECT_EQ(fe.readFeatConfig().outOfBoundsTimeoutMins, 3);
  EXPECT_EQ(fe.readGlobalMeanVarNormConfig().statisticsPath, root_.path() + "/global.mat");
  // An empty object is a valid frame extractor section. The window type then stays empty, where
  // the key's default is "povey".
  const kaldi::FrameExtractionOptions options = toFrameExtractionOptions(parseFrameExtractorConfig(Json("{}")));
  EXPECT_EQ(options.samp_freq, 16000.0f);
  EXPECT_EQ(options.dither, 0.0f);
  EXPECT_EQ(options.preemph_coeff, 0.96875f);
  EXPECT_TRUE(options.window_type.empty());
  EXPECT_FALSE(options.round_to_power_of_two);

  // A missing section fails an assertion, while a present section without its required path gives
  // the logic_error checked next. Callers that tell the two apart depend on the types.
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { provider("{}").readFeatConfig(); }),
                       "assertion \"mJson->hasObjectMember(AcousticConfigConstants::FeatConfig())\" failed"));
  EXPECT_EQ(ThrownText<std::logic_error>([&] { provider(R"({"feat_config": {}})").readGlobalMeanVarNormConfig(); }),
            "JSON Object does not contain item named 'fe.global_mean_var_norm_filepath'");
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] {
                         parseFrameExtractorConfig(Json(R"({"fe.audio_analysis.frame_shift_milli": 0})"));
                       }),
                       "assertion \"mFrameShiftMilli > 0.0\" failed"));
  // A JSON boolean is not accepted for this member. Only the refusal matters here, so neither the
  // exception's type nor its text is pinned.
  EXPECT_ANY_THROW(parseFrameExtractorConfig(Json(R"({"fe.audio_analysis.remove_dc_offset": true})")));
  // The folder is needed to resolve relative paths, so an empty one is refused at construction,
  // before anything is read.
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { FeConfigProvider(Json("{}"), ""); }),
                       "assertion \"!configDir.empty()\" failed"));
  // No document is not an error for the factory function: it returns a null provider, which its
  // callers have to check.
  EXPECT_FALSE(makeFeConfigProvider(JsonPtr(), root_.path()));
}

// Documents are joined from fragments so that each kind differs from the next in just the members
// that select it.
TEST_F(FeConfig, IVectorExtractionReaders) {
  const auto read = [&](const std::string& text) { return readIVectorExtractionConfig(Json(text), root_.path()); };
  // The fragments carry no braces, and the one after this starts with a comma, so they must be
  // joined in the order used below. One model path is relative and one absolute, to check both in
  // a single read.
  const std::string ubm = R"("object_type_name": "i_vector_stats_from_mfcc_ubm_gmm_config", "object_type_version": 1,
      "ubm_gmm_model_filepath": "ubm", "t_matrix_filepath": "/abs/t", "ubm_gmm_feature_type": "MFCC")";
  const std::string mfcc = R"(, "stacker_right_context_length": "2", "delta_features_order": 2,
      "delta_features_window": 2, "mfcc_transform_filepath": "", "lfbe_to_mfcc_transform_filepath": "l2m")";
  const auto kind1 = read("{" + ubm + R"(, "stacker_left_context_length": "3")" + mfcc + "}");
  // The relative path gains the folder, the absolute one is kept, and an empty transform path
  // stays empty rather than turning into the folder itself, so "not given" can still be
  // recognised.
  EXPECT_EQ(kind1->kind, IVectorExtractionConfig::UBM_MFCC);
  EXPECT_EQ(kind1->stackLeftContext, 3);
  EXPECT_EQ(kind1->modelFilePath, root_.path() + "/ubm");
  EXPECT_EQ(kind1->tMatrixFilePath, "/abs/t");
  EXPECT_TRUE(kind1->lfbeToMfcc->mfccTransformFilePath.empty());
  // The stacker lengths are numbers written as text. Text that is no number, "x", reads as 0
  // without an error, whereas a real JSON number is refused on the next line.
  EXPECT_EQ(read("{" + ubm + R"(, "stacker_left_context_length": "x")" + mfcc + "}")->stackLeftContext, 0);
  EXPECT_ANY_THROW(read("{" + ubm + R"(, "stacker_left_context_length": 3)" + mfcc + "}"));
  // Same object type and version as before; the presence of the LDA extractor section is what
  // selects the other kind.
  const auto kind2 = read("{" + ubm + R"(, "lfbe_to_mfcc_lda_features_extractor": {"transform_enabled": true,
      "transform_filepath": "lda.mat", "left_context_length": 1, "right_context_length": 2}})");
  EXPECT_EQ(kind2->kind, IVectorExtractionConfig::UBM_LFBE_LDA);
  SpeakerIdIVectorExtractionConfigProvider provider(kind2);
  // Stops the test on null, since the next line dereferences the result.
  ASSERT_TRUE(provider.getUbmLfbeLdaIVectorExtractionConfig());
  EXPECT_EQ(provider.getUbmLfbeLdaIVectorExtractionConfig()->transformFilePath, root_.path() + "/lda.mat");
  EXPECT_EQ(provider.getFrameStackerConfig()->rightContext, 2);
  EXPECT_EQ(provider.getFrameStackerConfig()->stackingDimension, 1);
  // The delta window widens the stacking of kind 1.
  EXPECT_EQ(SpeakerIdIVectorExtractionConfigProvider(kind1).getFrameStackerConfig()->leftContext, 4);
  EXPECT_EQ(ThrownText<std::logic_error>([&] { read(R"({"object_type_name": "other"})"); }),
            "Unknown iVector extractor config type other");
  // Left open after the last member name so that each use appends the weight and the closing
  // brace.
  const std::string gmm = R"({"object_type_name": "i_vector_build_config", "object_type_version": 2,
      "gmm_model_filepath": "g", "gmm_model_type": "gmm-map", "transition_filepath": "t", "t_matrix_filepath": "tm",
      "lfbe_to_mfcc_transform_filepath": "l", "stacker_left_context_length": "1",
      "stacker_right_context_length": "1", "mfcc_transform_filepath": "m", "decay_frequency": "frame",
      "decay_weight": )";
  // The reader returns the base record, so the decay weights can be reached only after a cast,
  // which gives null for any other kind.
  const auto kind0 = boost::dynamic_pointer_cast<GmmIVectorExtractionConfig>(read(gmm + "0.5}"));
  ASSERT_TRUE(kind0);
  // The document has one weight, and its decay frequency says where it goes: with "frame" the 0.5
  // lands in the frame weight and the utterance weight stays at 1, meaning no decay.
  EXPECT_EQ(kind0->frameDecayWeight, 0.5f);
  EXPECT_EQ(kind0->utteranceDecayWeight, 1.0f);
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { read(gmm + "-0.1}"); }),
                       "assertion \"decayWeight >= 0.0\" failed"));
}

// Thresholds come either as a single number or as a table, and a table entry can itself be a
// number or a nested group.
TEST_F(FeConfig, WhisperConfidenceDocuments) {
  const auto config = [&](const std::string& members) {
    return WhisperConfidenceConfig(*Json(R"({"object_type_name": "whisper_confidence_config", )" + members + "}"));
  };
  const WhisperConfidenceConfig c = config(R"("object_type_version": 1, "confidence_frame_window_size": 4,
      "whisper_confidence_thresholds": {"keyword": 5, "group": {"a": 1, "b": 2}})");
  // An entry that is a plain number answers for every second key, so "any" need not exist in the
  // document. A group looks the second key up, and one it lacks throws instead of falling back.
  EXPECT_EQ(c.getThreshold("keyword", "any"), 5u);
  EXPECT_EQ(c.getThreshold("group", "b"), 2u);
  EXPECT_EQ(ThrownText<std::invalid_argument>([&] { c.getThreshold("group", "c"); }),
            "Invalid key to unordered_map with no default provided.");
  // A single threshold applies to whatever pair of names is asked for.
  EXPECT_EQ(config(R"("object_type_version": 1, "confidence_frame_window_size": 4,
      "whisper_confidence_threshold": 7)").getThreshold("x", "y"), 7u);
  // Version 2 is a known version but demands the end-of-speech setting, so this document fails an
  // assertion; version 3 below is rejected as a version, with a different exception type.
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] {
                         config(R"("object_type_version": 2, "confidence_frame_window_size": 4,
                                   "whisper_confidence_threshold": 7)");
                       }),
                       "assertion \"mUseEndOfSpeech\" failed"));
  EXPECT_EQ(ThrownText<std::invalid_argument>([&] {
              config(R"("object_type_version": 3, "confidence_frame_window_size": 4,
                        "whisper_confidence_threshold": 7)");
            }),
            "Invalid object type version");
  // An empty table would leave no threshold to find, so it is refused when the record is built and
  // not at the first lookup.
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] {
                         config(R"("object_type_version": 1, "whisper_confidence_thresholds": {}, "confidence_frame_window_size": 4)");
                       }),
                       "assertion \"!mWhisperConfidenceThresholds.empty()\" failed"));
  // The window size is left out here, and the record then fails the check that it is above zero.
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] {
                         config(R"("object_type_version": 1, "whisper_confidence_threshold": 7)");
                       }),
                       "assertion \"mConfidenceFrameWindowSize > 0\" failed"));
}

// While arbitration is disabled a missing file is harmless, so the first reads succeed with the
// path already set.
TEST_F(FeConfig, DeviceArbitrationFiles) {
  Set("arbitration.filepath", "\"missing.json\"");
  EXPECT_FALSE(set_.getDeviceArbitrationConfig().enabled);
  EXPECT_EQ(set_.getDeviceArbitrationConfig().algorithmType, 0);
  // An empty percentile section is enough and fills in the defaults. The experimental record
  // exists even though the document has no such section, while the frame extraction record does
  // not.
  const DeviceArbitrationConfig defaults =
      readDeviceArbitrationConfig(*Json(R"({"algorithm_type": "percentile", "percentile_config": {}})"));
  EXPECT_EQ(defaults.percentile->audioLengthMsec, 1265u);
  EXPECT_EQ(defaults.percentile->foregroundPercentile, 0.9f);
  EXPECT_EQ(defaults.percentile->backgroundPercentile, 0.1f);
  EXPECT_FALSE(defaults.experimental->noiseCancellingSpectralEnergies);
  EXPECT_FALSE(defaults.frameExtraction);
  // Each document breaks one rule and is otherwise valid. The percentiles lie just outside the
  // closed range 0 to 1, and the flag takes the numbers 0 and 1 alone. Messages are compared
  // whole, so the text here must match the thrown one letter by letter.
  const std::pair<const char*, const char*> refusals[] = {
      {R"({"algorithm_type": "mean", "percentile_config": {}})", "Unsupported device arbitration algoirthm detected: mean."},
      {R"({"algorithm_type": "percentile", "percentile_config": {"foreground_percentile": 1.01}})",
       "Foreground percentile must be between 0 and 1"},
      {R"({"algorithm_type": "percentile", "percentile_config": {"background_percentile": -0.5}})",
       "Background percentile must be between 0 and 1"},
      {R"({"algorithm_type": "percentile", "percentile_config": {},
           "experimental_features": {"noise_cancelling_spectral_energies": 2}})",
       "noise_cancelling_spectral_energies must either be 0 or 1"}};
  for (const auto& r : refusals) {
    EXPECT_EQ(ThrownText<std::runtime_error>([&] { readDeviceArbitrationConfig(*Json(r.first)); }), r.second);
  }
  // The record is built once: a second set for the enabled case.
  ConfigSet enabled(root_.path());
  // The second set needs its own registration, as SetUp covers only the fixture's set.
  enabled.registerSchema();
  const auto set = [&](std::string key, std::string value) { enabled.setParamFromText(key, value, false, root_.path()); };
  set("arbitration.filepath", "\"missing.json\"");
  set("arbitration.enabled", "1");
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { enabled.getDeviceArbitrationConfig(); }),
            "Device Arbitration enabled, but the configuration file can't be found at [" + root_.path() +
                "/missing.json].");
  // Only the length is given, and it must replace the default of 1265. The frame extraction
  // section is added so that its record, absent above, is now built.
  Write("arbitration.json", R"({"algorithm_type": "percentile", "percentile_config": {"audio_length_msec": 500},
      "frame_extraction_config": {"fe.audio_analysis.frame_length_milli": 32}})");
  set("arbitration.filepath", "\"arbitration.json\"");
  // Nothing was cached after the failure.
  const DeviceArbitrationConfig read = enabled.getDeviceArbitrationConfig();
  EXPECT_EQ(read.percentile->audioLengthMsec, 500u);
  ASSERT_TRUE(read.frameExtraction);
  // The record holds Kaldi's own option type, so the 32 from the document's key is found under
  // Kaldi's field name.
  EXPECT_EQ(read.frameExtraction->frame_length_ms, 32.0f);
}

// Use cases differ in how they treat an absent file: whisper fails only when enabled, speaker id
// fails as soon as a file is named, and feature extraction reports itself disabled.
TEST_F(FeConfig, UseCaseFilesThatAreMissing) {
  Set("whisper.runtime_config", "\"whisper.json\"");
  EXPECT_FALSE(set_.getWhisperConfig().enabled);
  Set("whisper.enabled", "1");
  // Must exist before the failing read, since it is to catch the line logged on the way to the
  // exception.
  test_support::ScopedLogSink log;
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { set_.getWhisperConfig(); }),
            "Whisper config does not exist [" + root_.path() + "/whisper.json].");
  EXPECT_TRUE(log.sink->has("Whisper config does not exist"));
  Write("whisper.json", R"({"acoustic_scoring_filepath": ""})");
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { set_.getWhisperConfig(); }), "assertion \"keyJson\" failed"));
  // There is no separate switch here: naming the file is what asks for it.
  Set("speaker_id.common_config", "\"speaker.json\"");
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { set_.getSpeakerIdCommonConfig(); }),
            "Speaker common config file name is not empty but can't be found at [" + root_.path() + "/speaker.json].");
  // The file now exists and is valid JSON, but an empty object lacks what the reader needs, and
  // the failure changes from "not found" to a parsing error.
  Write("speaker.json", "{}");
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { set_.getSpeakerIdCommonConfig(); }),
            "Speaker common config parsing error");
  // The runtime file itself is present and the front-end file it names is not. That disables the
  // feature without an exception.
  Set("feature_extraction.runtime_config", "\"features.json\"");
  Write("features.json", R"({"am_fe_config_filepath": "absent.json"})");
  EXPECT_FALSE(set_.getFeatureExtractionConfig().enabled);
  EXPECT_TRUE(set_.getE2ESpeakerIdConfig().path.empty());
  EXPECT_EQ(set_.getE2ESpeakerIdConfig().configType, static_cast<uint32_t>(SPEAKER_ID_UNKNOWN));
}

}  // namespace
}  // namespace ravix

namespace ravix {
namespace {

// Reads the defaults first, then sets each key and reads again, so every check after the Set calls
// differs from its default.
TEST_F(FeConfig, ContextInterpreterAndSearchSettings) {
  const SearchConfig defaults = set_.getSearchConfig();
  EXPECT_TRUE(defaults.unkToken.empty());
  EXPECT_EQ(defaults.oovOptions.oovBoundaryBeginToken, "<oov>");
  EXPECT_EQ(defaults.oovOptions.oovHandlingMethod, srgs::OovHandlingMethod::BUILD_OOV_FSTS);
  EXPECT_TRUE(set_.getRecognizerConfig().contextInterpreterSaveDirectory.empty());

  Set("search.unk_token", "\"<unk>\"");
  Set("supplemental_model_compiler.oov_boundary_begin_token", "\"<b>\"");
  Set("supplemental_model_compiler.treat_multi_prons_as_separate_tokens", "1");
  Set("recognizer.context_interpreter.json_filename", "\"context.json\"");
  Set("recognizer.context_interpreter.save_directory", "\"/tmp/dumps\"");
  const SearchConfig search = set_.getSearchConfig();
  EXPECT_EQ(search.unkToken, "<unk>");
  EXPECT_EQ(search.oovOptions.oovBoundaryBeginToken, "<b>");
  EXPECT_TRUE(search.oovOptions.treatMultiPronsAsSeparateTokens);
  const RecognizerConfig recognizer = set_.getRecognizerConfig();
  // The file name is relative and gains the folder; the directory is absolute and is kept as
  // given.
  EXPECT_EQ(recognizer.contextInterpreterJsonFilename, root_.path() + "/context.json");
  EXPECT_EQ(recognizer.contextInterpreterSaveDirectory, "/tmp/dumps");

  // Decoders of type "rnnt" leave the compiler settings unconfigured.
  Set("search.decoder_type", "\"rnnt\"");
  // The key still holds "<b>" from above, so getting "<oov>" back shows the setting is skipped for
  // this decoder and not merely unset.
  EXPECT_EQ(set_.getSearchConfig().oovOptions.oovBoundaryBeginToken, "<oov>");
  EXPECT_FALSE(set_.getSearchConfig().oovOptions.treatMultiPronsAsSeparateTokens);
}

// A speaker-id "all" document whose run-time section is `runtime`, over a
// common file with empty front ends.
class SpeakerIdRuntime : public FeConfig {
 protected:
  // The base runs first so that the keys are registered as in the other tests. The files written
  // here refer to each other by bare names, which resolve against the temporary folder.
  void SetUp() override {
    FeConfig::SetUp();
    for (const char* fe : {"am_fe.json", "vad_fe.json", "ivector_fe.json"}) Write(fe, "{}");
    Write("vad.json", R"({"object_type_name": "vad_scoring_config", "object_type_version": 1,
        "feature_stacker": {"fe.feat.stack_left": 1, "fe.feat.stack_right": 1}})");
    Write("am.json", "{}");
    // The contexts are text, as this reader requires, and the members are those that select the
    // UBM_MFCC kind checked below.
    Write("ivector.json", R"({"object_type_name": "i_vector_stats_from_mfcc_ubm_gmm_config", "object_type_version": 1,
        "ubm_gmm_model_filepath": "ubm", "t_matrix_filepath": "t", "ubm_gmm_feature_type": "MFCC",
        "stacker_left_context_length": "0", "stacker_right_context_length": "0", "delta_features_order": 2,
        "delta_features_window": 3, "mfcc_transform_filepath": "", "lfbe_to_mfcc_transform_filepath": ""})");
    Write("common.json", R"({"object_type_name": "speaker_id_common_config", "object_type_version": 1,
        "am_fe_config_filepath": "am_fe.json", "vad_fe_config_filepath": "vad_fe.json",
        "model_ivector_fe_config_filepath": "ivector_fe.json", "vad_config_filepath": "vad.json",
        "acoustic_scoring_filepath": "am.json", "ivector_extractor_filepath": "ivector.json"})");
  }
  // Takes the whole run-time object, braces included. The common file is named relatively, so the
  // folder passed last must be the one SetUp wrote to.
  boost::shared_ptr<SpeakerIdCommonConfigComponents> Read(const std::string& runtime) {
    return readSpeakerIdCommonConfigComponents(
        Json(R"({"object_type_name": "speaker_id_all_config", "object_type_version": 1,
            "speaker_id_common_config_filepath": "common.json", "speaker_id_config_type": "runtime",
            "runtime": )" + runtime + "}"),
        root_.path());
  }
  // Lda, Scoring and Confidence each return one named member without braces or commas around it,
  // so a test can leave one out by not joining it.
  static std::string Lda() {
    return R"("lda_matrix_transform_config": {"object_type_name": "lda_matrix_transform_config",
        "object_type_version": 1, "lda_transform_matrix": "lda.mat"})";
  }
  static std::string Scoring() {
    return R"("scoring_config": {"object_type_name": "plda_scoring_config", "object_type_version": 1,
        "plda_filepath": "plda.bin"})";
  }
  // A non-empty `extra` has to start with a comma; the closing brace of the section is added after
  // it.
  static std::string Confidence(const std::string& extra) {
    return R"("confidence_config": {"object_type_name": "speaker_id_confidence_config", "object_type_version": 1,
        "confidence_dnn_filepath": "conf.dnn", "confidence_cmvn_filepath": "conf.cmvn")" + extra + "}";
  }
};

// A complete document, except that the low threshold of 900 is above the high one of 800. That is
// only logged: the record keeps both values as written and still counts as complete.
TEST_F(SpeakerIdRuntime, RecordsHoldTheResolvedFiles) {
  test_support::ScopedLogSink log;
  const auto read = Read("{\"global_ivector_mean_filepath\": \"mean.vec\", " + Lda() + ", " + Scoring() + ", " +
                         Confidence(R"(, "confidence_threshold_low": 900, "confidence_threshold_high": 800)") + "}");
  EXPECT_EQ(read->configType, SPEAKER_ID_RUNTIME);
  EXPECT_EQ(read->globalIvectorMeanFilePath, root_.path() + "/mean.vec");
  EXPECT_EQ(read->ldaMatrixTransformConfig->ldaTransformMatrixFilePath, root_.path() + "/lda.mat");
  EXPECT_EQ(read->speakerIdScoringConfig->pldaFilePath, root_.path() + "/plda.bin");
  const SpeakerIdConfidenceConfig& confidence = *read->speakerIdConfidenceConfig;
  EXPECT_EQ(confidence.confidenceDnnFilePath, root_.path() + "/conf.dnn");
  EXPECT_EQ(confidence.confidenceCmvnFilePath, root_.path() + "/conf.cmvn");
  EXPECT_EQ(confidence.confidenceModelVersion, 1u);
  EXPECT_EQ(confidence.confidenceThresholdLow, 900u);
  EXPECT_EQ(confidence.confidenceThresholdHigh, 800u);
  EXPECT_TRUE(log.sink->has("Invalid Speaker ID binning thresholds"));
  EXPECT_EQ(read->iVectorExtractionConfig->kind, IVectorExtractionConfig::UBM_MFCC);
  // One provider for each of the acoustic, VAD and i-vector front ends named in the common file.
  EXPECT_EQ(read->feConfigProviders.size(), 3u);
  EXPECT_TRUE(read->isComplete());
  // Completeness is tested on copies with one thing changed each. Resetting a pointer in a copy
  // leaves the record it came from intact, so the two checks do not affect each other.
  SpeakerIdCommonConfigComponents unknownType = *read;
  unknownType.configType = SPEAKER_ID_UNKNOWN;
  EXPECT_FALSE(unknownType.isComplete());
  SpeakerIdCommonConfigComponents noScoring = *read;
  noScoring.speakerIdScoringConfig.reset();
  EXPECT_FALSE(noScoring.isComplete());
}

TEST_F(SpeakerIdRuntime, IncompleteOrWrongSectionsAreRefused) {
  // One assertion covers the three sections, so its text is the same whichever of them is missing.
  const std::string all = "assertion \"ldaMatrixTransformConfig && speakerIdScoringConfig && "
                          "speakerIdConfidenceConfig\" failed";
  // The first three cases each leave out one section: scoring, LDA, then confidence. The last has
  // all three, so it gets past that check and fails on the model version, 3.
  const std::pair<std::string, std::string> cases[] = {
      {"{" + Lda() + ", " + Confidence("") + "}", all},
      {"{" + Scoring() + ", " + Confidence("") + "}", all},
      {"{" + Lda() + ", " + Scoring() + "}", all},
      {"{" + Lda() + ", " + Scoring() + ", " + Confidence(R"(, "confidence_model_version": 3)") + "}",
       "Unsupported Speaker Id Confidence model version"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(Contains(ThrownText<std::exception>([&] { Read(c.first); }), c.second)) << c.first;
  }
  // Placed after the loop, so the logged line can come only from the read below. The assertion
  // names all three sections; it is the log that tells which one was absent.
  test_support::ScopedLogSink log;
  EXPECT_TRUE(Contains(ThrownText<std::exception>([&] { Read("{" + Lda() + ", " + Confidence("") + "}"); }), all));
  EXPECT_TRUE(log.sink->has("keyword scoring_config does not exist"));
}

}  // namespace
}  // namespace ravix
