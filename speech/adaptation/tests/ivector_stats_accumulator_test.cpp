/*
 * Checks the statistics behind i-vectors against reference arrays computed in numpy. Frames and
 * dense posteriors are cut into utterances, turned into the accumulators' input types and added;
 * the resulting sums, counts and solved i-vectors are then compared within float rounding. The
 * decaying accumulator is fed both directly and through a result payload, and the UBM accumulator
 * with a posterior matrix and frame weights. Calls with mismatched or absent input have to throw
 * and leave the statistics as they were.
 */
#include "ravix/adaptation/ivector_stats_accumulator.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <fstream>
#include <functional>

#include "ivector_refs.h"

namespace ravix {
namespace {

using ivector_refs::expectNear;
using ivector_refs::refMatrix;
using ivector_refs::refVector;

// Returns the message of a standard exception, or "no error" when the body ends normally, so
// refusals can be matched by their text.
std::string errorOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

// Copies rows begin to end - 1, each into its own vector; equal bounds give an empty utterance.
FeatureList framesOf(const kaldi::Matrix<float>& m, int begin, int end) {
  FeatureList list;
  for (int t = begin; t < end; ++t) list.push_back(boost::make_shared<kaldi::Vector<float>>(m.Row(t)));
  return list;
}

// Keeps the positive entries as (component, weight) pairs. A frame without one still gets an empty
// list, so the output has one list per frame and stays aligned with framesOf().
kaldi::Posterior posteriorsOf(const kaldi::Matrix<float>& dense, int begin, int end) {
  kaldi::Posterior out;
  for (int t = begin; t < end; ++t) {
    out.emplace_back();
    for (int c = 0; c < dense.NumCols(); ++c)
      if (dense(t, c) > 0) out.back().push_back({c, dense(t, c)});
  }
  return out;
}

// Pdfs of two Gaussians: the reference's first one, then a decoy the
// statistics must not use.
boost::shared_ptr<kaldi::AmDiagGmm> acousticModel() {
  const kaldi::Matrix<float> means = refMatrix("means"), invVars = refMatrix("inv_vars");
  auto model = boost::make_shared<kaldi::AmDiagGmm>();
  for (int c = 0; c < means.NumRows(); ++c) {
    kaldi::Matrix<float> m(2, means.NumCols()), v(2, means.NumCols());
    for (int d = 0; d < means.NumCols(); ++d) {
      m(0, d) = means(c, d);
      // SetParams takes variances while the reference stores their inverses, hence the reciprocal.
      v(0, d) = 1.0f / invVars(c, d);
      m(1, d) = 5.0f;
      v(1, d) = 3.0f;
    }
    kaldi::Vector<float> weights(2);
    weights.Set(0.5f);
    kaldi::DiagGmm pdf;
    pdf.SetParams(weights, m, v);
    model->AddPdf(pdf);
  }
  return model;
}

// Starts from zero statistics whose dimension is the number of columns of T, so a result comes
// solely from the frames a test adds.
GmmIVectorDecayingStatsAccumulator decaying(float uttDecay, float frameDecay, bool lattice = false) {
  const kaldi::Matrix<float> t = refMatrix("T");
  const auto model = acousticModel();
  kaldi::Matrix<float> invVars(model->NumPdfs(), model->Dim());
  // Row 0 is the first Gaussian of each pdf, so the tables leave the decoy out, as the statistics
  // must.
  for (int c = 0; c < model->NumPdfs(); ++c) invVars.Row(c).CopyFromVec(model->GetPdf(c).inv_vars().Row(0));
  return GmmIVectorDecayingStatsAccumulator(
      IVectorStats(kaldi::Matrix<float>(t.NumCols(), t.NumCols()), kaldi::Vector<float>(t.NumCols()), 0.0f), nullptr,
      model, buildProjectionTables(invVars, t), uttDecay, frameDecay, lattice);
}

TEST(IVectorStatsTest, ProjectionTablesBesideNumpy) {
  const kaldi::Matrix<float> t = refMatrix("T");
  const IVectorProjectionTables tables = buildProjectionTables(refMatrix("inv_vars"), t);
  ASSERT_EQ(tables.ttInvCov->size(), 4u) << "T covers the last 4 of 6 components";
  expectNear((*tables.ttInvCov)[2], refMatrix("tt_inv_cov_2"), "T'S^-1");
  // Index 2 counts among the four covered components, not among all six of the model.
  expectNear((*tables.ttInvCovT)[2], refMatrix("tt_inv_cov_t_2"), "T'S^-1T");

  // Three rows of inverse variances for a T of four components: T may cover fewer components than
  // the model has, but not more.
  kaldi::Matrix<float> fewComponents(3, 3);
  fewComponents.Set(1.0f);
  EXPECT_NE(errorOf([&] { buildProjectionTables(fewComponents, t); }).find("covers 4 components of a model with 3"),
            std::string::npos);
}

TEST(IVectorStatsTest, DecayingStatisticsAndIVectorsBesideNumpy) {
  const kaldi::Matrix<float> frames = refMatrix("frames"), post = refMatrix("post");
  struct Case {
    const char* name;
    // Factors of 1 keep old statistics whole. The frame decay of 0 is the extreme case, where
    // earlier frames lose all their weight.
    float uttDecay, frameDecay;
  } cases[] = {{"plain", 1.0f, 1.0f}, {"decaying", 0.9f, 0.8f}, {"last_frame", 1.0f, 0.0f}};
  for (const Case& c : cases) {
    // A new accumulator for each case, shared by its three utterances, so that the utterance decay
    // has earlier statistics to act on.
    auto acc = decaying(c.uttDecay, c.frameDecay);
    // Frames 0-4 (frame 3 names discarded pdfs only), an empty utterance,
    // frames 5-8.
    for (const auto& range : {std::make_pair(0, 5), std::make_pair(0, 0), std::make_pair(5, 9)}) {
      acc.accumulatePosteriors(framesOf(frames, range.first, range.second),
                               posteriorsOf(post, range.first, range.second));
    }
    const std::string name = c.name;
    expectNear(acc.stats().first, refMatrix(name + "_P"), name + " precision");
    expectNear(acc.stats().second, refVector(name + "_b"), name + " linear");
    // The expected count is stored as a matrix and read from its first element; decay can make it
    // fractional.
    EXPECT_NEAR(acc.stats().nFramesAcc, refMatrix(name + "_n")(0, 0), 1e-5) << name;
    expectNear(solveIVector(acc.stats().first, acc.stats().second), refVector(name + "_w"), name + " i-vector");
  }
}

// With the lattice flag set, accumulate() takes the posteriors from the payload. They are first
// absent, then one frame short, then complete, and the refusals must leave the count at 0.
TEST(IVectorStatsTest, LatticePosteriorsComeFromThePayload) {
  const kaldi::Matrix<float> frames = refMatrix("frames"), post = refMatrix("post");
  auto acc = decaying(1.0f, 1.0f, true);
  auto payload = boost::make_shared<LargeVocabResultPayload>();
  payload->featureVectors = framesOf(frames, 0, 9);
  EXPECT_NE(errorOf([&] { acc.accumulate(payload->featureVectors, payload); }).find("assertion \"posteriors\""),
            std::string::npos);
  EXPECT_EQ(acc.stats().nFramesAcc, 0.0f) << "a refused call changes nothing";

  // Eight lists for nine frames.
  payload->framePosteriors = boost::make_shared<kaldi::Posterior>(posteriorsOf(post, 0, 8));
  EXPECT_NE(errorOf([&] { acc.accumulate(payload->featureVectors, payload); }), "no error")
      << "one posterior list per frame";
  EXPECT_EQ(acc.stats().nFramesAcc, 0.0f);

  payload->framePosteriors = boost::make_shared<kaldi::Posterior>(posteriorsOf(post, 0, 9));
  acc.accumulate(payload->featureVectors, payload);
  // Made without the lattice flag and given the same posteriors by hand, so equal sums show that
  // the payload route changes nothing.
  auto direct = decaying(1.0f, 1.0f);
  direct.accumulatePosteriors(framesOf(frames, 0, 9), posteriorsOf(post, 0, 9));
  expectNear(acc.stats().first, direct.stats().first, "lattice precision");
  EXPECT_EQ(acc.stats().nFramesAcc, 8.0f) << "the frame of discarded pdfs is not counted";
}

// Widens the reference model from d to 2 * d dimensions. The added half has mean 0 and variance 1,
// and all means are left at zero, since `m` is never filled.
boost::shared_ptr<const UbmIVectorStats> ubmElements() {
  const kaldi::Matrix<float> means = refMatrix("means"), invVars = refMatrix("inv_vars");
  const int g = means.NumRows(), d = means.NumCols();
  kaldi::Matrix<float> m(g, 2 * d), v(g, 2 * d);
  v.Set(1.0f);
  for (int c = 0; c < g; ++c)
    for (int k = 0; k < d; ++k) v(c, k) = 1.0f / invVars(c, k);
  kaldi::Vector<float> weights(g);
  weights.Set(1.0f / g);
  auto ubm = boost::make_shared<kaldi::DiagGmm>();
  ubm->SetParams(weights, m, v);
  // Rows for 6 components of 2 * d dimensions each, and a rank of 4.
  kaldi::Matrix<float> t(6 * 2 * d, 4);
  t.Set(0.1f);
  return boost::make_shared<UbmIVectorStats>(ubm, t, DeltaOptions{1, 2});
}

TEST(IVectorStatsTest, UbmStatisticsBesideNumpy) {
  const kaldi::Matrix<float> frames = refMatrix("frames"), post = refMatrix("ubm_post");
  const kaldi::Vector<float> weights = refVector("ubm_weights");
  UbmIVectorStatsAccumulator acc(ubmElements());
  acc.accumulateWithPosteriors(post, framesOf(frames, 0, 9), weights, nullptr);
  expectNear(acc.stats().first, refVector("ubm_N"), "zeroth order");
  expectNear(acc.stats().second, refMatrix("ubm_F"), "first order");
  // The UBM route leaves the frame count alone, even after nine frames.
  EXPECT_EQ(acc.stats().nFramesAcc, 0.0f);

  const kaldi::Vector<float> before = acc.stats().first;
  // A new Kaldi vector is zero-filled, so all nine frames have weight 0 and must add nothing.
  acc.accumulateWithPosteriors(post, framesOf(frames, 0, 9), kaldi::Vector<float>(9), nullptr);
  expectNear(acc.stats().first, before, "all weights 0");

  // Has the right nine rows but one column too few for the six components.
  kaldi::Matrix<float> narrow(9, 5);
  EXPECT_NE(errorOf([&] { acc.accumulateWithPosteriors(narrow, framesOf(frames, 0, 9), weights, nullptr); })
                .find("Dimension mismatch between UBM and posteriors"),
            std::string::npos);
  // Without a posterior matrix this entry point has nothing to weigh the frames with, so it
  // refuses instead of adding them.
  EXPECT_NE(errorOf([&] { acc.accumulate(framesOf(frames, 0, 9), nullptr); }).find("need the frames' UBM posteriors"),
            std::string::npos);
  expectNear(acc.stats().first, before, "refused calls");
}

TEST(IVectorStatsTest, FloatCountsMustNotBeNegative) {
  EXPECT_NE(errorOf([] { IVectorStats(kaldi::Matrix<float>(), kaldi::Vector<float>(), -1.0f); })
                .find("assertion \"nFramesAcc >= 0\""),
            std::string::npos);
  // The count type is a template parameter; with an unsigned type, which can't be negative,
  // construction and the stored 5 are checked.
  const IVectorStatsTmpl<kaldi::Matrix<float>, kaldi::Vector<float>, unsigned long long> frames(
      kaldi::Matrix<float>(), kaldi::Vector<float>(), 5);
  EXPECT_EQ(frames.nFramesAcc, 5u);
}

}  // namespace
}  // namespace ravix
