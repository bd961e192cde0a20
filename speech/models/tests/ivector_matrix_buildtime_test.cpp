/*
 * Exercises the build-time i-vector processor from incoming recognition results to the finished
 * enrollment profile. The fixture writes small phone tables and builds an extractor with three
 * classes and a one-dimensional i-vector, so expected values can be worked out by hand. Payloads
 * go in through receive, which accepts or rejects the utterance, logs the reason and adds accepted
 * frames to the per-class counts and sums. Processors made within one test share the same state
 * and extractor elements, so what one accumulates stays visible to the next.
 */
#include "ravix/models/ivector_matrix_buildtime.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cmath>
#include <fstream>
#include <limits>

#include "port/testing/temp_root.h"
#include "ravix/testing/recording_logger.h"
#include "ravix/testing/thrown_text.h"

namespace ravix {
namespace {

using test_support::ThrownText;

constexpr int32_t kSil = 1, kA = 2, kB = 3, kBlank = 4;

// Values are given row by row, so element (r, c) comes from index r * cols + c. The list must hold
// at least rows * cols values, because the indexing is unchecked.
kaldi::Matrix<double> matrix(int rows, int cols, std::vector<double> values) {
  kaldi::Matrix<double> m(rows, cols);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) m(r, c) = values[r * cols + c];
  return m;
}

// Frames of two features aligned to transition ids; the 1-best path costs
// 0 (a log-likelihood of 0 per frame) unless set.
LargeVocabResultPayloadPtr result(std::vector<std::vector<float>> frames, std::vector<int32_t> alignment) {
  auto payload = boost::make_shared<LargeVocabResultPayload>();
  for (const auto& f : frames) {
    auto v = boost::make_shared<kaldi::Vector<float>>(2);
    (*v)(0) = f[0];
    (*v)(1) = f[1];
    payload->featureVectors.push_back(v);
  }
  payload->alignment = std::move(alignment);
  // The default sequence has no repeated phone, so it passes the run limit of 3 used by most
  // tests. Word id 1 is "hello" in the fixture's symbol table.
  payload->phoneSequence = {kA, kB};
  payload->oneBestWords = {1};
  return payload;
}

class IVectorMatrixBuildtimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The ids here must agree with kSil, kA, kB and kBlank above, since the tests build phone
    // sequences from those constants.
    std::ofstream(root_.at("phones.txt")) << "<eps> 0\nsil 1\nA 2\nB 3\n<blk> 4\n";
    std::ofstream(root_.at("phone_class.txt")) << "NONSPEECH_CLASS sil\nBLANK_CLASS <blk>\n";
    auto e = boost::make_shared<IVectorMatrixExtractorElements>();
    // Three classes; the last two have precision terms. Class 2 is never aligned.
    e->means = matrix(3, 2, {0, 0, 1, 1, 9, 9});
    // These lists have one entry fewer than there are classes: entry 0 belongs to class 1 and
    // entry 1 to class 2. Class 0 collects counts but adds nothing to the estimate.
    e->precisions = {matrix(1, 1, {2}), matrix(1, 1, {7})};
    e->projections = {matrix(1, 2, {1, 0.5}), matrix(1, 2, {1, 1})};
    // Transition ids 0, 1 and 3 used by the tests map to classes 0, 1 and 1.
    e->transitionToClass = [](int32_t tid) { return tid % 2; };
    elements_ = e;
    auto words = std::make_shared<fst::SymbolTable>();
    words->AddSymbol("<eps>", 0);
    words->AddSymbol("hello", 1);
    words_ = words;
  }

  std::unique_ptr<IVectorMatrixBuildtimeProcessor> processor(float loglik, int32_t runs, bool foldBlank = true) {
    auto id2phone = boost::make_shared<Id2phone>(root_.at("phones.txt"), root_.at("phone_class.txt"), foldBlank);
    std::unique_ptr<IVectorMatrixBuildtimeProcessor> p(
        new IVectorMatrixBuildtimeProcessor({loglik, runs}, id2phone, words_, state_, elements_));
    p->setStreamId("s1");
    p->setIVectorFeaturesCalculator(boost::make_shared<IVectorFeaturesCalculator>());
    return p;
  }

  port::testing::TempRoot root_;
  boost::shared_ptr<IVectorMatrixExtractorElements> elements_;
  std::shared_ptr<const fst::SymbolTable> words_;
  // The dimensions match the means matrix, three classes by two features. GoogleTest builds a new
  // fixture for each test, so the statistics start empty there, but not for a second processor
  // within a test.
  boost::shared_ptr<IVectorMatrixBuildtimeState> state_ = boost::make_shared<IVectorMatrixBuildtimeState>(3, 2);
};

TEST_F(IVectorMatrixBuildtimeTest, PointEstimateFromAcceptedUtterances) {
  test_support::ScopedLogSink log;
  const auto p = processor(-5.0f, 3);
  p->receive(result({{1, 2}, {3, 3}}, {0, 1}));
  p->receive(result({{5, 1}}, {3}));
  // Transition 0 puts frame {1, 2} in class 0, while transitions 1 and 3 put {3, 3} and {5, 1} in
  // class 1. The class 1 sums are therefore 3 + 5 = 8 and 3 + 1 = 4, kept raw. The means are
  // subtracted later, as count 2 times mean 1 for each feature.
  EXPECT_EQ(state_->counts(0), 1);
  EXPECT_EQ(state_->counts(1), 2);
  EXPECT_EQ(state_->firstOrder(1, 0), 8);
  EXPECT_EQ(p->framesUsed(), 3);
  EXPECT_TRUE(log.sink->has("stream_id=s1: Stream will be used to build profile."));
  EXPECT_TRUE(log.sink->has("stream_id=s1: Alignments, size 2 0 1"));
  EXPECT_TRUE(log.sink->has("stream_id=s1: Phonemes A B"));
  EXPECT_TRUE(log.sink->has("stream_id=s1: 1-best Results: hello"));
  // P = 1 + 2 * 2 (class 2 has no frames), l = 1 * (8 - 2) + 0.5 * (4 - 2).
  EXPECT_NEAR(p->pointEstimate()(0), 7.0 / 5.0, 1e-9);

  EnrollmentProfileProperties properties;
  properties.modelCompatibility = ModelCompatibilityInfo(3, 1);
  const auto profile = p->buildEnrollmentProfile(properties);
  EXPECT_EQ(profile->getEngineCompatibilityInfo().version, 1u);
  EXPECT_EQ(profile->getEngineCompatibilityInfo().contentType, "enrollment_profile");
  EXPECT_EQ(profile->container()->matrix().NumRows(), 1);
  EXPECT_NEAR(profile->container()->matrix()(0, 0), 1.4f, 1e-6);

  // The processor holds the same elements object, so a hook installed after construction still
  // applies to the next profile. It changes the float row in place, turning 1.4 into 14.
  elements_->normalize = [](kaldi::VectorBase<float>& row) { row(0) *= 10; };
  EXPECT_NEAR(p->buildEnrollmentProfile(properties)->container()->matrix()(0, 0), 14.0f, 1e-5);
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { p->buildSpeakerIdModel(properties); }), "Unimplemented");
}

TEST_F(IVectorMatrixBuildtimeTest, UtterancesAreAcceptedOrRejected) {
  // Comparisons with NaN are false, so such a threshold rejects the utterance without logging that
  // it fell below the threshold.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    float threshold;
    // A run is refused once its length reaches this value. With 3, A blank A folds into a run of 3
    // and is refused, while B B A has a longest run of 2 and passes.
    int32_t runs;
    // When folding is on, a blank lengthens the run of the phone before it; when off, A blank A
    // stays below a limit of 2. Nonspeech phones don't count either way, so four sil in a row pass
    // a limit of 2.
    bool foldBlank;
    std::vector<int32_t> phones;
    int frames;        // aligned frames
    // The log-likelihood per frame is the negated cost divided by the frames: cost 2 over 2 frames
    // gives -1. That passes a threshold of -2 but not one of -1, because it must be strictly
    // greater.
    float cost;        // graph plus acoustic cost of the 1-best path
    bool used;
    bool underThreshold;  // "loglik per frame under threshold." logged
    const char* runMessage;
  } cases[] = {
      {"above the threshold", -2.0f, 3, true, {kA, kB}, 2, 2.0f, true, false, nullptr},
      {"equal to the threshold", -1.0f, 3, true, {kA, kB}, 2, 2.0f, false, true, nullptr},
      {"no frames and no cost", -1.0f, 3, true, {kA, kB}, 0, 0.0f, false, false, nullptr},
      {"not-a-number threshold", nan, 3, true, {kA, kB}, 2, 2.0f, false, false, nullptr},
      {"no phones", -5.0f, 3, true, {}, 2, 2.0f, false, false, nullptr},
      {"blank folded into a run of A", -5.0f, 3, true, {kA, kBlank, kA}, 2, 0.0f, false, false,
       "The number of consective phonemes A exceeds the threhold 3"},
      {"blank ends the run before B", -5.0f, 3, true, {kA, kBlank, kB}, 2, 0.0f, true, false, nullptr},
      {"blank not folded", -5.0f, 2, false, {kA, kBlank, kA}, 2, 0.0f, true, false, nullptr},
      {"run one below the threshold", -5.0f, 3, true, {kB, kB, kA}, 2, 0.0f, true, false, nullptr},
      {"ignored phone runs", -5.0f, 2, true, {kSil, kSil, kSil, kSil, kA}, 2, 0.0f, true, false, nullptr},
  };
  // A new processor for each case restarts the records and frame counters. The shared state_ keeps
  // growing across cases, so it isn't checked here.
  for (const Case& c : cases) {
    test_support::ScopedLogSink log;
    const auto p = processor(c.threshold, c.runs, c.foldBlank);
    std::vector<std::vector<float>> frames(c.frames, std::vector<float>{1, 1});
    std::vector<int32_t> alignment(c.frames, 0);
    auto payload = result(frames, alignment);
    payload->phoneSequence = c.phones;
    // Splitting the cost shows that both halves count. With one half alone, the case at the
    // threshold would give -0.5 instead of -1 and be accepted.
    payload->bestPathCosts.graphCost = c.cost / 2;
    payload->bestPathCosts.acousticCost = c.cost / 2;
    p->receive(payload);
    ASSERT_EQ(p->streamRecords().size(), 1u) << c.name;
    EXPECT_EQ(p->streamRecords()[0].streamId, "s1");
    EXPECT_EQ(p->streamRecords()[0].used, c.used) << c.name;
    // Frames of rejected utterances still count as seen, but not as used.
    EXPECT_EQ(p->framesSeen(), c.frames) << c.name;
    EXPECT_EQ(p->framesUsed(), c.used ? c.frames : 0) << c.name;
    EXPECT_EQ(log.sink->has("loglik per frame under threshold."), c.underThreshold) << c.name;
    EXPECT_EQ(log.sink->has("will not be used to calculate iVector."), !c.used) << c.name;
    if (c.runMessage) EXPECT_TRUE(log.sink->has(c.runMessage)) << c.name;
  }
}

TEST_F(IVectorMatrixBuildtimeTest, BadResultsAreRefused) {
  const auto p = processor(-5.0f, 3);
  auto wide = result({{1, 1}}, {0});
  wide->featureVectors[0] = boost::make_shared<kaldi::Vector<float>>(3);
  EXPECT_THROW(p->accumulate(wide->featureVectors, wide, nullptr), std::runtime_error);
  // Class 5 lies outside the three classes. The first frame of the next payload is valid and the
  // second is not, so the zero sum checked below shows that no part of the utterance is kept.
  elements_->transitionToClass = [](int32_t tid) { return tid == 0 ? 0 : 5; };
  const auto outside = result({{1, 1}, {2, 2}}, {0, 1});
  EXPECT_THROW(p->accumulate(outside->featureVectors, outside, nullptr), std::runtime_error);
  EXPECT_EQ(state_->counts.Sum(), 0) << "a refused utterance adds nothing";

  // The helper installs a calculator, so it has to be cleared afterwards to reach the assertion
  // inside receive.
  const auto noCalculator = processor(-5.0f, 3);
  noCalculator->setIVectorFeaturesCalculator(nullptr);
  EXPECT_NE(ThrownText<std::runtime_error>([&] { noCalculator->receive(result({{1, 1}}, {0})); })
                .find("assertion \"mIVectorFeaturesCalc\" failed"),
            std::string::npos);
  EXPECT_EQ(noCalculator->framesUsed(), 1) << "counted before the assertion";
  EXPECT_THROW(IVectorMatrixBuildtimeProcessor({0, 0}, nullptr, words_, state_, elements_), std::runtime_error);
}

}  // namespace
}  // namespace ravix
