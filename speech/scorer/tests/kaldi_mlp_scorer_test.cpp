// The toolkit MLP evaluator on its own: the input checks, the posterior
// transform (a zero posterior floored at -99, a negative one refused) and
// the priors of a counts vector.
#include "ravix/scorer/kaldi_mlp_scorer.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cmath>
#include <sstream>

#include "kaldi/nnet-simd/quantized-components.h"
#include "ravix/testing/thrown_text.h"

namespace ravix {
namespace {

using test_support::Contains;
using test_support::ThrownText;

// A two-class softmax over two inputs; statistics of mean 0, variance 1.
std::shared_ptr<const kaldi::Nnet> Softmax() {
  // The text below names its component type, so the registration comes before the Read.
  kaldi::RegisterEngineComponents();
  auto net = std::make_shared<kaldi::Nnet>();
  std::istringstream text("<fastsoftmax> 2 2\n");
  net->Read(text, false);
  return net;
}

// Row 0 holds the sums with the count in the last column, row 1 the sums of squares. Sums of 0,
// squares of 1 and a count of 1 give mean 0 and variance 1 - 0 = 1.
kaldi::Matrix<double> UnitStats(int dim) {
  kaldi::Matrix<double> stats(2, dim + 1);
  for (int d = 0; d < dim; ++d) stats(1, d) = 1.0;
  stats(0, dim) = 1.0;
  return stats;
}

TEST(KaldiMlpEvaluator, RefusesMultichannelInputAndAMismatchedResult) {
  KaldiMlpDnnEvaluator evaluator(Softmax(), 1.0f, kaldi::Vector<float>(2), UnitStats(2), nullptr, nullptr);
  auto frames = boost::make_shared<kaldi::Matrix<float>>(3, 2);
  kaldi::Matrix<float> result(3, 2), shorter(2, 2);
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { evaluator.evaluate({frames, frames}, result); }),
                       "There is no plan to support multichannel audio for Kaldi MLP"));
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { evaluator.evaluate({frames}, shorter); }),
                       "assertion \"inFeat[0]->NumRows() == results.NumRows()\" failed"));
  // The input is all zero, so both classes get the same softmax value, 1 / 2. It also shows that
  // the evaluator still works after two refusals.
  evaluator.evaluate({frames}, result);
  EXPECT_FLOAT_EQ(result(1, 1), 0.5f);
}

TEST(KaldiMlpEvaluator, PosteriorsBecomeScaledLogLikelihoods) {
  kaldi::Vector<float> negLogPriors(2);
  negLogPriors(0) = 1.0f;
  negLogPriors(1) = 2.0f;
  KaldiMlpDnnEvaluator evaluator(Softmax(), 0.5f, negLogPriors, UnitStats(2), nullptr, nullptr);
  kaldi::Matrix<float> posteriors(1, 2);
  posteriors(0, 0) = 0.0f;  // ln 0 = -infinity, floored
  posteriors(0, 1) = 0.25f;
  // Works in place: the entries become 0.5 * -98 = -49 and 0.5 * (-1.386 + 2), about 0.307.
  evaluator.postProcess(posteriors);
  EXPECT_FLOAT_EQ(posteriors(0, 0), 0.5f * (-99.0f + 1.0f));
  EXPECT_FLOAT_EQ(posteriors(0, 1), 0.5f * (std::log(0.25f) + 2.0f));
  // The matrix still holds the results of the first call, so entry (0, 0) is negative here as
  // well.
  posteriors(0, 1) = -0.1f;
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { evaluator.postProcess(posteriors); }),
                       "Trying to take log of a negative number."));
}

TEST(KaldiMlpEvaluator, AZeroCountGetsTheLargestFinitePrior) {
  kaldi::Vector<float> counts(3);
  counts(0) = 1.0f;
  counts(2) = 3.0f;
  // The total is 4, so the priors are 1/4, 0 and 3/4. The middle one would give an infinite
  // negated log and takes the largest of the others instead, ln 4 = 1.386 rather than 0.288.
  const kaldi::Vector<float> priors = negatedLogPriors(counts);
  EXPECT_FLOAT_EQ(priors(0), std::log(4.0f));
  EXPECT_FLOAT_EQ(priors(1), std::log(4.0f));
  EXPECT_FLOAT_EQ(priors(2), -std::log(0.75f));
}

}  // namespace
}  // namespace ravix
