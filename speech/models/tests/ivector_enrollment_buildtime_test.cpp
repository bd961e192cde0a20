/*
 * Follows speaker enrollment from a builder configuration to a factory, from the factory to a
 * processor, and from a fed utterance to a speaker-id model or an enrollment profile. One
 * three-frame utterance with hand-computed statistics serves the numeric checks, so the factories
 * can be compared by the i-vector they lead to. The processor needs its stream id and features
 * calculator before it receives an utterance, and building comes last. The second half starts one
 * step earlier, with a configuration that decides which factory is made.
 */
#include "ravix/models/ivector_enrollment_buildtime.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cmath>
#include <fstream>

#include "../../adaptation/tests/one_state_phones.h"
#include "kaldi/util/kaldi-io.h"
#include "kaldi/util/table-types.h"
#include "port/testing/temp_root.h"
#include "ravix/config/fe_use_case_configs.h"
#include "ravix/models/reconciliation_model.h"
#include "ravix/speaker_id/mutable_model.h"
#include "ravix/speaker_id/ubm_online_stats.h"
#include "ravix/testing/thrown_text.h"

namespace ravix {
namespace {

using test_support::Contains;
using test_support::ThrownText;

// These ids must agree with the phones.txt that SetUp writes.
constexpr int32_t kA = 2, kB = 3;

// Two Gaussians of one dimension, means 1 and 3, unit variances; T gives
// each its own i-vector axis, scaled 1 and 2. The three frames 2, 4 and 5
// fall to Gaussians 0, 1, 1. Centred first-order sums are then 2 - 1 and
// (4 + w*5) - (1 + w)*3 for the last frame's weight w.
const float kFrames[] = {2.0f, 4.0f, 5.0f};

kaldi::Matrix<float> tMatrix() {
  kaldi::Matrix<float> t(2, 2);
  // One row per Gaussian and dimension, one column per i-vector axis. The constructor zeroes the
  // matrix, so the axes stay independent and the expected values can be solved one at a time.
  t(0, 0) = 1.0f;
  t(1, 1) = 2.0f;
  return t;
}

boost::shared_ptr<kaldi::DiagGmm> gaussians() {
  kaldi::Matrix<float> means(2, 1), vars(2, 1);
  means(0, 0) = 1.0f;
  means(1, 0) = 3.0f;
  vars.Set(1.0f);
  kaldi::Vector<float> weights(2);
  weights.Set(0.5f);
  auto gmm = boost::make_shared<kaldi::DiagGmm>();
  gmm->SetParams(weights, means, vars);
  return gmm;
}

LargeVocabResultPayloadPtr utterance(std::vector<int32_t> alignment) {
  auto payload = boost::make_shared<LargeVocabResultPayload>();
  for (float x : kFrames) {
    payload->featureVectors.push_back(boost::make_shared<kaldi::Vector<float>>(1));
    (*payload->featureVectors.back())(0) = x;
  }
  // One entry per frame is expected, so callers pass three.
  payload->alignment = std::move(alignment);
  payload->phoneSequence = {kA, kB};
  // Three frames ending at index 12 are frames 10, 11 and 12, which is the half-open range 10 to
  // 13 checked later.
  payload->lastFrameIndex = 12;
  return payload;
}

// Posteriors by the frames' Gaussians; the last frame weighs 0.5.
class FixedCalculator : public IVectorFeaturesCalculator {
 public:
  // Records the requested range but does not use it: three weights come back whatever is asked, so
  // the caller must have three frames.
  kaldi::Vector<float> frameWeights(uint64_t first, uint64_t end) override {
    range = {first, end};
    kaldi::Vector<float> w(3);
    w.Set(1.0f);
    w(2) = 0.5f;
    return w;
  }
  kaldi::Matrix<float> ubmPosteriors(uint64_t, uint64_t) override {
    kaldi::Matrix<float> p(3, 2);
    // Rows are frames and columns are Gaussians. The remaining entries are zero from construction,
    // so each frame belongs wholly to one Gaussian.
    p(0, 0) = p(1, 1) = p(2, 1) = 1.0f;
    return p;
  }
  std::pair<uint64_t, uint64_t> range;
};

class IVectorEnrollmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(root_.at("phones.txt")) << "<eps> 0\nsil 1\nA 2\nB 3\n<blk> 4\n";
    // Only sil and <blk> get a class here, so the utterance's phones A and B are neither nonspeech
    // nor blank, and all three frames can count.
    std::ofstream(root_.at("phone_class.txt")) << "NONSPEECH_CLASS sil\nBLANK_CLASS <blk>\n";
    id2phone_ = boost::make_shared<Id2phone>(root_.at("phones.txt"), root_.at("phone_class.txt"), true);
    // The numbers 7 and 9 are arbitrary but distinct, so the later checks would notice major and
    // minor being swapped.
    properties_.modelCompatibility = ModelCompatibilityInfo(7, 9);
  }

  // The GMM factory's files: one-state phones on the two pdfs, each pdf
  // one of the Gaussians above.
  boost::shared_ptr<const IVectorEnrollmentBuilderConfig> gmmConfig(int ecid, const kaldi::Matrix<float>& t) {
    // The files have fixed names, so another call in the same test replaces them. The returned
    // configuration holds paths, not the models.
    const auto transitions = adaptation_test::OneStatePhones(2);
    kaldi::WriteKaldiObject(transitions, root_.at("final.tm"), true);
    kaldi::AmDiagGmm am;
    const auto gmm = gaussians();
    for (int c = 0; c < 2; ++c) {
      kaldi::DiagGmm pdf(1, 1);
      kaldi::Matrix<float> m(1, 1), v(1, 1);
      // means_invvars holds mean divided by variance, which is the plain mean here because the
      // variances are 1.
      m(0, 0) = gmm->means_invvars()(c, 0);
      v.Set(1.0f);
      kaldi::Vector<float> w(1);
      w.Set(1.0f);
      pdf.SetParams(w, m, v);
      am.AddPdf(pdf);
    }
    kaldi::WriteKaldiObject(am, root_.at("final.am"), true);
    {
      // The scope closes the archive before a factory opens it.
      kaldi::FloatMatrixWriter writer("ark:" + root_.at("t.ark"));
      writer.Write("T_matrix", t);
    }
    auto extraction = boost::make_shared<GmmIVectorExtractionConfig>(root_.at("final.am"), root_.at("t.ark"), 0, 0,
                                                                      nullptr);
    extraction->transitionFilePath = root_.at("final.tm");
    extraction->enrollmentProfileECID = ecid;
    extraction->gmmModelType = "kaldi-gmm";
    return boost::make_shared<IVectorEnrollmentBuilderConfig>(acceptance_, extraction);
  }

  // Alignments carry transition-ids, not pdf numbers. The id is looked up in the same two-phone
  // model that gmmConfig writes, so it fits the factory's files.
  int32_t tid(int pdf) { return adaptation_test::TransitionIdOfPdf(adaptation_test::OneStatePhones(2), pdf); }

  // The alignment maps the frames to pdfs 0, 1 and 1, the same split as FixedCalculator's
  // posteriors, so UBM and GMM processors see matching statistics.
  void feed(EnrollmentBuildtimeProcessor& p, boost::shared_ptr<IVectorFeaturesCalculator> calc) {
    p.setStreamId("s1");
    p.setIVectorFeaturesCalculator(std::move(calc));
    p.receive(utterance({tid(0), tid(1), tid(1)}));
  }

  port::testing::TempRoot root_;
  boost::shared_ptr<Id2phone> id2phone_;
  boost::shared_ptr<const EnrollmentAcceptanceConfig> acceptance_ =
      boost::make_shared<EnrollmentAcceptanceConfig>(EnrollmentAcceptanceConfig{-5.0f, 3});
  EnrollmentProfileProperties properties_;
};

TEST_F(IVectorEnrollmentTest, UbmSpeakerIdModelFromWeightedPosteriors) {
  auto elements = boost::make_shared<const UbmIVectorStats>(gaussians(), tMatrix(), DeltaOptions{0, 2});
  UbmIVectorEnrollmentBuildtimeFactory factory(
      elements, boost::make_shared<IVectorEnrollmentBuilderConfig>(acceptance_, nullptr), id2phone_, nullptr);
  const auto p = factory.create();
  auto calc = boost::make_shared<FixedCalculator>();
  feed(*p, calc);
  EXPECT_EQ(calc->range, (std::pair<uint64_t, uint64_t>(10, 13))) << "the payload's three frames end at 12";
  ASSERT_EQ(p->framesUsed(), 3);

  // N = (1, 1.5), centred F = (1, 2): w = (I + diag(1, 6))^-1 (1, 4), then unit length.
  const auto model = p->buildSpeakerIdModel(properties_);
  // With T = diag(1, 2), the second axis gets 1.5 * 2 * 2 = 6 on the diagonal and 2 * 2 = 4 on the
  // right, so 4 / (1 + 6). The first gets 1 / (1 + 1). Dividing by the norm of about 0.759 gives
  // roughly 0.659 and 0.753.
  const double w0 = 0.5, w1 = 4.0 / 7.0, norm = std::sqrt(w0 * w0 + w1 * w1);
  ASSERT_EQ(model->iVector()->Dim(), 2);
  EXPECT_NEAR((*model->iVector())(0), w0 / norm, 1e-6);
  EXPECT_NEAR((*model->iVector())(1), w1 / norm, 1e-6);
  EXPECT_EQ(model->getModelCompatibilityInfo().major, 7);
  EXPECT_EQ(model->getModelCompatibilityInfo().minor, 9);
  EXPECT_EQ(model->totalFrames(), 0u);
  EXPECT_EQ(model->speechFrames(), 0u);
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { p->buildEnrollmentProfile(properties_); }), "Unimplemented");

  // A build with nothing accepted: the zero i-vector, left as it is.
  const auto empty = factory.create()->buildSpeakerIdModel(properties_);
  // Without statistics the right-hand side is zero and so is the solution. Dividing it by its own
  // length would give NaN, so the norm must come out as exactly 0.
  EXPECT_EQ(empty->iVector()->Norm(2.0f), 0.0f);
}

TEST_F(IVectorEnrollmentTest, OnlineSpeakerIdModelFromTheSharedAccumulator) {
  auto elements = boost::make_shared<const UbmIVectorStats>(gaussians(), tMatrix(), DeltaOptions{0, 2});
  // The factory and the test hold the same accumulator, so frames added by the test are seen by
  // the processors the factory creates.
  auto online = boost::make_shared<UbmOnlineSufficientStatsAccumulator>(
      elements->ubm(), elements->tables().ttInvCovT, elements->tables().ttInvCov, UbmOnlineConfig{5, false, 20});
  UbmOnlineEnrollmentBuildtimeFactory factory(
      online, boost::make_shared<IVectorEnrollmentBuilderConfig>(acceptance_, nullptr), id2phone_, nullptr);
  const auto first = factory.create();
  feed(*first, boost::make_shared<FixedCalculator>());
  EXPECT_EQ(online->frameCount(), 0u) << "an accepted utterance adds nothing here";
  EXPECT_EQ(first->framesUsed(), 3);

  // The same frames fed as the speaker-id pipeline would: the same model
  // as the utterance statistics give.
  FixedCalculator calc;
  // The calculator ignores its arguments, so the range 0 to 3 returns the same posteriors and
  // weights that the utterance would use.
  const kaldi::Matrix<float> post = calc.ubmPosteriors(0, 3);
  const kaldi::Vector<float> weights = calc.frameWeights(0, 3);
  for (int t = 0; t < 3; ++t) {
    kaldi::Vector<float> x(1);
    x(0) = kFrames[t];
    online->accumulateFrame(post.Row(t), x, weights(t), t);
  }
  const double w0 = 0.5, w1 = 4.0 / 7.0, norm = std::sqrt(w0 * w0 + w1 * w1);
  const auto second = factory.create();
  // The second processor never received an utterance, yet both give the same model: the statistics
  // come from the shared accumulator, and the first one's utterance is not counted on top.
  for (const auto& p : {first, second}) {
    const auto model = p->buildSpeakerIdModel(properties_);
    EXPECT_NEAR((*model->iVector())(0), w0 / norm, 1e-5);
    EXPECT_NEAR((*model->iVector())(1), w1 / norm, 1e-5);
  }
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { second->buildEnrollmentProfile(properties_); }), "Unimplemented");
}

TEST_F(IVectorEnrollmentTest, GmmFactoryByProfileCompatibilityId) {
  for (int ecid : {0, 3}) {
    // Loading accepts any id; the refusal comes only when a processor is created. Ids 0 and 3 lie
    // just outside the two that are handled.
    const auto factory = GmmIVectorEnrollmentBuildtimeFactory::load(gmmConfig(ecid, tMatrix()), id2phone_, nullptr);
    EXPECT_EQ(ThrownText<std::logic_error>([&] { factory->create(); }),
              "Unknown enrollment profile ECID from GmmIVectorExtractionConfig " + std::to_string(ecid));
  }

  // 1: counts (1, 2) and centred sums (1, 3), no pdf discarded as T has
  // exactly G*D rows: w = (I + diag(1, 8))^-1 (1, 6), not normalised.
  const auto matrix = GmmIVectorEnrollmentBuildtimeFactory::load(gmmConfig(1, tMatrix()), id2phone_, nullptr)->create();
  // The base calculator is used here, and the expected numbers count the last frame in full. The
  // second Gaussian therefore has count 2 and sum 4 + 5 - 2 * 3 = 3, which gives 3 * 2 / (1 + 2 *
  // 4) = 6/9.
  feed(*matrix, boost::make_shared<IVectorFeaturesCalculator>());
  const auto profile = matrix->buildEnrollmentProfile(properties_);
  ASSERT_TRUE(profile->container());
  EXPECT_NEAR(profile->container()->matrix()(0, 0), 0.5f, 1e-6);
  EXPECT_NEAR(profile->container()->matrix()(0, 1), 6.0f / 9.0f, 1e-6);

  // 2: the decaying statistics of the best path, kept by the processor.
  const auto stats = GmmIVectorEnrollmentBuildtimeFactory::load(gmmConfig(2, tMatrix()), id2phone_, nullptr)->create();
  // Building before any utterance gives a profile with zeroed statistics, not a null one.
  const auto none = stats->buildEnrollmentProfile(properties_);
  ASSERT_TRUE(none->ivectorStats());
  EXPECT_EQ(none->ivectorStats()->nFramesAcc, 0.0f);
  EXPECT_EQ(none->ivectorStats()->second.Norm(2.0f), 0.0f);
  feed(*stats, boost::make_shared<IVectorFeaturesCalculator>());
  const auto built = stats->buildEnrollmentProfile(properties_);
  EXPECT_EQ(built->ivectorStats()->nFramesAcc, 3.0f);
  // This profile stores the statistics unsolved. Solving them here must lead to the i-vector that
  // id 1 put straight into its profile.
  const kaldi::Vector<float> w = solveIVector(built->ivectorStats()->first, built->ivectorStats()->second);
  EXPECT_NEAR(w(0), 0.5f, 1e-5);
  EXPECT_NEAR(w(1), 6.0f / 9.0f, 1e-5);
  EXPECT_EQ(built->getModelCompatibilityInfo().major, 7);
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { stats->buildSpeakerIdModel(properties_); }), "Unimplemented");
  EXPECT_EQ(stats->buildEnrollmentProfile(properties_)->ivectorStats()->nFramesAcc, 3.0f)
      << "the accumulator keeps its statistics";
}

TEST_F(IVectorEnrollmentTest, GmmFactoryRefusals) {
  // Three rows are more than the two one-dimensional pdfs can fill, which would make the number of
  // discarded pdfs 2 - 3 = -1. Loading still succeeds and the create call refuses.
  kaldi::Matrix<float> tooTall(3, 2);
  tooTall.Set(1.0f);
  const auto factory = GmmIVectorEnrollmentBuildtimeFactory::load(gmmConfig(1, tooTall), id2phone_, nullptr);
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { factory->create(); }), "npdfs_discard >= 0"));

  auto config = gmmConfig(2, tMatrix());
  // The configuration is shared as const, so the cast is needed to redirect its path. The archive
  // gmmConfig wrote is intact; only the name now points nowhere, and this time the load itself
  // refuses.
  boost::const_pointer_cast<GmmIVectorExtractionConfig>(
      boost::dynamic_pointer_cast<const GmmIVectorExtractionConfig>(config->iVectorExtractionConfig))
      ->tMatrixFilePath = root_.at("missing.ark");
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>(
                           [&] { GmmIVectorEnrollmentBuildtimeFactory::load(config, id2phone_, nullptr); }),
                       "boost::filesystem::exists"));
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] {
                         // Built directly, without a factory, to reach the constructor's own check
                         // for a missing extraction configuration.
                         IVectorStatsBuildtimeProcessor(IVectorEnrollmentBuilderConfig(acceptance_, nullptr),
                                                        id2phone_, nullptr, tMatrix());
                       }),
                       "assertion \"iVectorExtractionConfig\""));
}

}  // namespace
}  // namespace ravix

namespace ravix {
namespace {

// The model set's factory of each extraction kind, from the files the
// builder configuration names and the phone tables of the configuration.
class EnrollmentFactoryCreationTest : public IVectorEnrollmentTest {
 protected:
  void SetUp() override {
    // The base version comes first because it writes the phone files that the settings below name.
    IVectorEnrollmentTest::SetUp();
    std::ofstream(root_.at("words.txt")) << "<eps> 0\nhello 1\n";
    config_.settings["search.phone_syms_filepath"] = root_.at("phones.txt");
    config_.settings["phone_class.filepath"] = root_.at("phone_class.txt");
    config_.settings["search.word_syms_filepath"] = root_.at("words.txt");
  }
  boost::shared_ptr<const IVectorEnrollmentBuilderConfig> ubmConfig(bool online) {
    kaldi::WriteKaldiObject(*gaussians(), root_.at("ubm.dubm"), true);
    {
      kaldi::FloatMatrixWriter writer("ark:" + root_.at("ubm_t.ark"));
      writer.Write("T_matrix", tMatrix());
    }
    // A copy is changed, so the acceptance settings shared through the fixture keep their own
    // online flag.
    auto properties = boost::make_shared<EnrollmentAcceptanceConfig>(*acceptance_);
    properties->buildProfileOnline = online;
    auto extraction = boost::make_shared<UbmIVectorExtractionConfig>(root_.at("ubm.dubm"), root_.at("ubm_t.ark"), 0,
                                                                     0, nullptr, 0, 2);
    return boost::make_shared<IVectorEnrollmentBuilderConfig>(properties, extraction);
  }
  boost::shared_ptr<EnrollmentBuildtimeFactory> built(boost::shared_ptr<const IVectorEnrollmentBuilderConfig> c) {
    EnrollmentFactorySources sources;
    // The source ignores the configuration it is given and returns the captured pointer, null
    // included. config_ therefore supplies only the phone and word tables.
    sources.builderConfig = [c](const ReconciliationConfig&) { return c; };
    return enrollmentBuildtimeFactoryBuilder(sources)(config_);
  }
  ReconciliationConfig config_;
};

TEST_F(EnrollmentFactoryCreationTest, EachExtractionKindGetsItsFactory) {
  const auto gmm = built(gmmConfig(2, tMatrix()));
  ASSERT_TRUE(boost::dynamic_pointer_cast<GmmIVectorEnrollmentBuildtimeFactory>(gmm));
  // Profile compatibility id 2 selects the statistics processor, which shows that the id survived
  // the way through the configuration.
  EXPECT_TRUE(boost::dynamic_pointer_cast<IVectorStatsBuildtimeProcessor>(gmm->create()));

  // The UBM statistics factory: the model of the worked utterance.
  const auto ubm = built(ubmConfig(false));
  // Both UBM cases use the same kind of extraction configuration; the online flag in the
  // acceptance settings alone picks the factory.
  ASSERT_TRUE(boost::dynamic_pointer_cast<UbmIVectorEnrollmentBuildtimeFactory>(ubm));
  const auto p = ubm->create();
  feed(*p, boost::make_shared<FixedCalculator>());
  ASSERT_EQ(p->framesUsed(), 3) << "the phone classes came from the configuration";
  const auto model = p->buildSpeakerIdModel(properties_);
  const double w0 = 0.5, w1 = 4.0 / 7.0, norm = std::sqrt(w0 * w0 + w1 * w1);
  EXPECT_NEAR((*model->iVector())(0), w0 / norm, 1e-6);
  EXPECT_NEAR((*model->iVector())(1), w1 / norm, 1e-6);

  // Online: statistics fed elsewhere, so an accepted utterance adds nothing.
  const auto online = built(ubmConfig(true));
  ASSERT_TRUE(boost::dynamic_pointer_cast<UbmOnlineEnrollmentBuildtimeFactory>(online));
  const auto first = online->create();
  feed(*first, boost::make_shared<FixedCalculator>());
  // No frames were fed to the accumulator, so the model is the zero i-vector although an utterance
  // was received.
  EXPECT_EQ(first->buildSpeakerIdModel(properties_)->iVector()->Norm(2.0f), 0.0f);

  // The same values that the online test above passes by hand, so its results also apply to the
  // configuration used here.
  const UbmOnlineConfig c = enrollmentOnlineConfig();
  EXPECT_EQ(c.numTopPosteriors, 5);
  EXPECT_FALSE(c.updatesEnabled);
  EXPECT_EQ(c.updateIntervalFrames, 20u);
}

TEST_F(EnrollmentFactoryCreationTest, RefusesWhatItCannotBuildFrom) {
  // The first two refusals differ in depth: no builder configuration at all, then one without its
  // extraction part. The message names the piece that is absent.
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { built(nullptr); }), "iVectorBuilderConfig"));
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] {
                         built(boost::make_shared<IVectorEnrollmentBuilderConfig>(acceptance_, nullptr));
                       }),
                       "iVectorExtractionConfig"));
  // The changed setting stays for the rest of this test, so this case comes after those that need
  // an intact configuration.
  config_.settings["search.word_syms_filepath"] = root_.at("missing.txt");
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { built(ubmConfig(false)); }),
                       "Cannot read the word symbol table"));
  // Empty sources are refused when the builder is made, before it is applied to a configuration.
  EXPECT_THROW(enrollmentBuildtimeFactoryBuilder(EnrollmentFactorySources{}), std::invalid_argument);
}

}  // namespace
}  // namespace ravix
