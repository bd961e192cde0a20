#include "ravix/models/ivector_matrix_buildtime.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "ravix/util/recognition_context.h"

namespace ravix {
namespace {

kaldi::Matrix<double> matrix(int rows, int cols, std::vector<double> values) {
  kaldi::Matrix<double> m(rows, cols);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) m(r, c) = values[r * cols + c];
  return m;
}

EnrollmentResultPtr result(std::vector<std::vector<float>> frames, std::vector<int32_t> alignment) {
  auto payload = boost::make_shared<EnrollmentResultPayload>();
  payload->features.Resize(static_cast<int>(frames.size()), 2);
  for (size_t t = 0; t < frames.size(); ++t)
    for (int d = 0; d < 2; ++d) payload->features(static_cast<int>(t), d) = frames[t][d];
  payload->alignment = std::move(alignment);
  return payload;
}

struct Collector : ProcessorObserver<EnrollmentResultPtr> {
  void process(EnrollmentResultPtr) override { ++received; }
  int received = 0;
};

class IVectorMatrixBuildtimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto e = boost::make_shared<IVectorMatrixExtractorElements>();
    // Three classes; the last two have precision terms. Class 2 is never aligned.
    e->means = matrix(3, 2, {0, 0, 1, 1, 9, 9});
    e->precisions = {matrix(1, 1, {2}), matrix(1, 1, {7})};
    e->projections = {matrix(1, 2, {1, 0.5}), matrix(1, 2, {1, 1})};
    e->transitionToClass = [](int32_t tid) { return tid % 2; };
    elements_ = e;
  }
  boost::shared_ptr<IVectorMatrixExtractorElements> elements_;
  boost::shared_ptr<IVectorMatrixBuildtimeState> state_ = boost::make_shared<IVectorMatrixBuildtimeState>(3, 2);
};

TEST_F(IVectorMatrixBuildtimeTest, PointEstimateFromAlignedFrames) {
  IVectorMatrixBuildtimeProcessor processor(state_, elements_, makeDefaultRecognitionContext());
  auto out = boost::make_shared<Collector>();
  processor.addObserver(out);
  processor.receive(result({{1, 2}, {3, 3}}, {0, 1}));
  processor.receive(result({{5, 1}}, {3}));
  EXPECT_EQ(out->received, 2);
  EXPECT_EQ(state_->counts(0), 1);
  EXPECT_EQ(state_->counts(1), 2);
  EXPECT_EQ(state_->firstOrder(1, 0), 8);
  // P = 1 + 2 * 2 (class 2 has no frames), l = 1 * (8 - 2) + 0.5 * (4 - 2).
  EXPECT_NEAR(processor.pointEstimate()(0), 7.0 / 5.0, 1e-9);

  EnrollmentProfileProperties properties;
  properties.modelCompatibility = ModelCompatibilityInfo(3, 1);
  const auto profile = processor.buildEnrollmentProfile(properties);
  EXPECT_EQ(profile->getEngineCompatibilityInfo().version, 1u);
  EXPECT_EQ(profile->getEngineCompatibilityInfo().contentType, "enrollment_profile");
  EXPECT_EQ(profile->container()->matrix().NumRows(), 1);
  EXPECT_NEAR(profile->container()->matrix()(0, 0), 1.4f, 1e-6);

  elements_->normalize = [](kaldi::VectorBase<float>& row) { row(0) *= 10; };
  EXPECT_NEAR(processor.buildEnrollmentProfile(properties)->container()->matrix()(0, 0), 14.0f, 1e-5);
  EXPECT_THROW(processor.buildSpeakerIdModel(), std::runtime_error);
  try {
    processor.buildSpeakerIdModel();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "IVectorMatrixBuildtimeProcessor does not support building Speaker ID models");
  }
}

TEST_F(IVectorMatrixBuildtimeTest, BadResultsAreRefused) {
  IVectorMatrixBuildtimeProcessor processor(state_, elements_, makeDefaultRecognitionContext());
  auto wide = boost::make_shared<EnrollmentResultPayload>();
  wide->features.Resize(1, 3);
  wide->alignment = {0};
  EXPECT_THROW(processor.accumulate(*wide), std::runtime_error);
  elements_->transitionToClass = [](int32_t) { return 5; };
  EXPECT_THROW(processor.accumulate(*result({{1, 1}}, {0})), std::runtime_error);
  EXPECT_EQ(state_->counts.Sum(), 0);
  EXPECT_THROW(IVectorMatrixBuildtimeProcessor(nullptr, elements_, makeDefaultRecognitionContext()),
               std::invalid_argument);
}

}  // namespace
}  // namespace ravix
