// The network evaluator over a torch-made network: scaled log posteriors
// minus log priors beside numpy, raw outputs, the non-finite rule and the
// base interface's refusals.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <fstream>
#include <limits>

#include "port/testing/script_output.h"
#include "ravix/scorer/dnn_evaluator.h"
#include "ravix/testing/recording_logger.h"
#include "scorer_test_support.h"

namespace ravix {
namespace scorer_test {
namespace {

const std::string& NetworkReferences() {
  static const std::string dir = port::testing::scriptOutput(
      SCORER_TEST_PYTHON, std::string(SCORER_TEST_DIR) + "/network_ref.py",
      {std::string(SCORER_TEST_KALDI_HELPERS) + "/kaldi_ref.py"}, SCORER_REF_CACHE);
  return dir;
}

kaldi::Matrix<double> NetRef(const std::string& name) {
  kaldi::Matrix<double> m;
  std::ifstream in(NetworkReferences() + "/" + name + ".mat", std::ios::binary);
  bool binary = false;
  EXPECT_TRUE(in && kaldi::InitKaldiInputStream(in, &binary)) << name;
  m.Read(in, binary);
  return m;
}

std::vector<float> RowOf(const kaldi::Matrix<double>& m, int32_t r) {
  std::vector<float> row;
  for (int32_t c = 0; c < m.NumCols(); ++c) row.push_back(static_cast<float>(m(r, c)));
  return row;
}

boost::shared_ptr<DnnRtEvaluator> Evaluator(std::vector<std::string> outputs, bool softmax,
                                            std::vector<std::vector<float>> priors) {
  auto network = inference::loadNetwork(NetworkReferences() + "/ff.onnx");
  auto context = inference::mapRecurrentComponents(*network, "ff", false, {}, {}, 1, true);
  return boost::make_shared<DnnRtEvaluator>(priors, std::map<std::string, DnnInputComponent>{{"feats", {true, 0}}},
                                            std::move(outputs), 0.7f, network, context, softmax, "ff");
}

FeatureMatrices Batch() {
  const kaldi::Matrix<double> x = NetRef("ff_x");
  auto m = boost::make_shared<kaldi::Matrix<float>>(x.NumRows(), x.NumCols());
  for (int32_t r = 0; r < x.NumRows(); ++r) {
    for (int32_t c = 0; c < x.NumCols(); ++c) (*m)(r, c) = static_cast<float>(x(r, c));
  }
  return {m};
}

TEST(DnnRtEvaluatorTest, ScaledLogPosteriorsMinusLogPriorsAsNumpy) {
  auto evaluator = Evaluator({"posteriors"}, true, {RowOf(NetRef("ff_prior"), 0)});
  EXPECT_EQ(evaluator->outputDims(), (std::vector<int32_t>{12}));
  const kaldi::Matrix<double> neg = NetRef("ff_neg_log_prior");
  for (int32_t c = 0; c < 12; ++c) EXPECT_NEAR(evaluator->negLogPriors()[0][static_cast<size_t>(c)], neg(0, c), 1e-4);
  EXPECT_FLOAT_EQ(evaluator->negLogPriors()[0][4], 99.0f);  // a zero prior floors at -99
  kaldi::Matrix<float> result(8, 12);
  evaluator->evaluate(Batch(), result);
  const kaldi::Matrix<double> post = NetRef("ff_post");
  for (int32_t r = 0; r < 8; ++r) {
    for (int32_t c = 0; c < 12; ++c) EXPECT_NEAR(result(r, c), post(r, c), 1e-6);
  }
  evaluator->postProcess(result);
  const kaldi::Matrix<double> want = NetRef("ff_scores");
  for (int32_t r = 0; r < 8; ++r) {
    for (int32_t c = 0; c < 12; ++c) EXPECT_LE(RelativeError(result(r, c), want(r, c)), 1e-4) << r << " " << c;
  }
}

TEST(DnnRtEvaluatorTest, TwoOutputsRawAndLogValued) {
  // The log-softmax output needs no log; without priors only the scale applies.
  auto evaluator = Evaluator({"posteriors", "logposteriors"}, false, {});
  EXPECT_EQ(evaluator->numOutputs(), 2);
  kaldi::Matrix<float> post(8, 12);
  kaldi::Matrix<float> logpost(8, 12);
  evaluator->evaluate(Batch(), ResultMatrices{&post, &logpost});
  evaluator->postProcess(ResultMatrices{&post, &logpost}, {true, false});
  const kaldi::Matrix<double> rawWant = NetRef("ff_post");
  const kaldi::Matrix<double> logWant = NetRef("ff_logpost");
  for (int32_t r = 0; r < 8; ++r) {
    for (int32_t c = 0; c < 12; ++c) {
      EXPECT_NEAR(post(r, c), rawWant(r, c), 1e-6);
      EXPECT_LE(RelativeError(logpost(r, c), 0.7 * logWant(r, c)), 1e-4);
    }
  }
  kaldi::Matrix<float> wrongRows(3, 12);
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { evaluator->evaluate(Batch(), ResultMatrices{&wrongRows}); }),
                       "assertion \"results.size() == mOutputComponentNames.size()\" failed"));
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { evaluator->postProcess(ResultMatrices{&post}, {}); }),
                       "assertion \"useRawScoresForOutput.size() == results.size()\" failed"));
}

TEST(DnnRtEvaluatorTest, PriorsMustNotSumToZero) {
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([] { Evaluator({"posteriors"}, true, {std::vector<float>(12, 0.0f)}); }),
                       "assertion \"sum != 0.0\" failed"));
}

TEST(DnnEvaluatorTest, NonFiniteScoresBecomeDoubledBounds) {
  const float inf = std::numeric_limits<float>::infinity();
  const float big = std::numeric_limits<float>::max();
  kaldi::Matrix<float> m(3, 3);
  m(0, 0) = inf, m(0, 1) = -inf, m(0, 2) = 5.0f;
  m(1, 0) = inf, m(1, 1) = 150.0f, m(1, 2) = -300.0f;
  m(2, 0) = inf, m(2, 1) = big, m(2, 2) = -inf;
  replaceNonFiniteScores(m);
  EXPECT_EQ(m(0, 0), 198.0f);
  EXPECT_EQ(m(0, 1), -198.0f);
  EXPECT_EQ(m(1, 0), 300.0f);
  EXPECT_EQ(m(1, 2), -300.0f);
  EXPECT_EQ(m(2, 0), big);  // doubling overflows: the undoubled value
  EXPECT_EQ(m(2, 2), -198.0f);
}

class Minimal : public DnnEvaluatorAbc {
 public:
  using DnnEvaluatorAbc::evaluate;
  using DnnEvaluatorAbc::postProcess;
  void evaluate(const FeatureMatrices&, kaldi::Matrix<float>& result) override { result.Set(1.0f); }
  void postProcess(kaldi::Matrix<float>& result) override { result.Scale(2.0f); }
};

TEST(DnnEvaluatorTest, BaseBodies) {
  Minimal evaluator;
  EXPECT_EQ(evaluator.numOutputs(), 1);
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { evaluator.outputDims(); }), "Unsupported operation.");
  kaldi::Matrix<float> a(2, 2);
  kaldi::Matrix<float> b(2, 2);
  evaluator.evaluate(FeatureMatrices(), ResultMatrices{&a});
  evaluator.postProcess(ResultMatrices{&a}, {false});
  EXPECT_EQ(a(1, 1), 2.0f);
  evaluator.postProcess(ResultMatrices{&a}, {true});
  EXPECT_EQ(a(1, 1), 2.0f);
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { evaluator.evaluate(FeatureMatrices(), ResultMatrices{&a, &b}); }),
                       "assertion \"results.size() == 1\" failed"));
  const auto logger = boost::make_shared<test_support::RecordingLogger>();
  util::registerLogger(logger, "");
  evaluator.pushSessionEnd(ResultMatrices{&a});
  util::registerLogger(nullptr, "");
  EXPECT_TRUE(logger->has("There is no implementation of pushSessionEnd() for DnnEvaluator used. Override is needed "
                          "if there is such a use case."));
  EXPECT_EQ(evaluator.totalCost(), 0);
  EXPECT_TRUE(evaluator.componentCosts().empty());
}

}  // namespace
}  // namespace scorer_test
}  // namespace ravix
