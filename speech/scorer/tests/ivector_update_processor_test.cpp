/*
 * Checks the running i-vector estimate by feeding small hand-made frames to an
 * IVectorUpdateProcessor and comparing its statistics and the shared feature stream with values
 * worked out here. The fixture builds a four-pdf model, a projection matrix and a stream;
 * payload() turns a Frame into what receive() takes, and expected() recomputes the statistics
 * directly from the whole frame history. The tests cover the decayed sums and the update interval,
 * frames that lack an input or are refused, and the normalisation of the published vector.
 */
#include "ravix/scorer/ivector_update_processor.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <algorithm>
#include <cmath>
#include <deque>
#include <stdexcept>

#include "ravix/scorer/batch_scorer.h"
#include "ravix/scorer/feature_scorer_processor.h"

namespace ravix {
namespace {

constexpr int kPdfs = 4;
constexpr int kDim = 2;
constexpr int kRank = 3;
constexpr int kCovered = 3;  // T leaves pdf 0 out

using FramePtr = boost::shared_ptr<FramePayload>;

class Sink : public ProcessorObserver<FramePtr> {
 public:
  std::vector<FramePtr> frames;

 protected:
  void process(FramePtr payload) override { frames.push_back(payload); }
};

// An empty vector means that payload() leaves that part out of the frame altogether.
struct Frame {
  std::vector<float> features;
  std::vector<float> posteriors;
};

class IVectorUpdateProcessorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    model_ = boost::make_shared<kaldi::AmDiagGmm>();
    invVars_.Resize(kPdfs, kDim);
    for (int p = 0; p < kPdfs; ++p) {
      kaldi::Vector<float> weights(1);
      weights(0) = 1.0f;
      kaldi::Matrix<float> means(1, kDim), vars(1, kDim);
      for (int d = 0; d < kDim; ++d) {
        // Pdf 2 gets the means 1.0 and 0.75. expected() repeats this formula instead of reading
        // the model, so the two must change together.
        means(0, d) = 0.5f * p - 0.25f * d;
        vars(0, d) = 0.5f + 0.25f * (p + d);
        invVars_(p, d) = 1.0f / vars(0, d);
      }
      kaldi::DiagGmm pdf;
      pdf.SetParams(weights, means, vars);
      model_->AddPdf(pdf);
    }
    // One block of kDim rows for each covered pdf: rows 0 and 1 belong to pdf 1, rows 4 and 5 to
    // pdf 3.
    t_.Resize(kCovered * kDim, kRank);
    for (int r = 0; r < t_.NumRows(); ++r)
      for (int c = 0; c < kRank; ++c) t_(r, c) = 0.3f * (r + 1) - 0.2f * c * c;
    // The 9s mark a stream that has not been written yet; the tests compare with them to see
    // whether an update took place.
    stream_ = boost::make_shared<LockableFeatureStream<NullMutex>>("ivector", std::vector<float>(kRank, 9.0f));
  }

  boost::shared_ptr<GmmIVectorDecayingStatsAccumulator> accumulator(float frameDecay) {
    return boost::make_shared<GmmIVectorDecayingStatsAccumulator>(
        IVectorStats(kaldi::Matrix<float>(kRank, kRank), kaldi::Vector<float>(kRank), 0.0f), nullptr, model_,
        buildProjectionTables(invVars_, t_), 1.0f, frameDecay, false);
  }

  FramePtr payload(const Frame& f, int64_t index, int channels = 1) {
    auto frame = boost::make_shared<FramePayload>(index, channels);
    if (!f.features.empty()) {
      auto v = boost::make_shared<kaldi::Vector<float>>(kDim);
      for (int d = 0; d < kDim; ++d) (*v)(d) = f.features[d];
      frame->setChannelFeature(v, primitives::FeatureTypeT(primitives::FeatureKind::ADAPTATION), 0);
    }
    if (!f.posteriors.empty()) {
      // The shelf is given bare pointers, so the values are first copied into the fixture, which
      // lasts until the test body has ended.
      posteriors_.push_back(f.posteriors);
      const auto& kept = posteriors_.back();
      frame->addScoreShelf(boost::make_shared<ShallowScoreShelf>(kept.data(), kept.data(),
                                                                 static_cast<int>(kept.size()), 0),
                           primitives::FeatureTypeT(), DECODING_SCORES, "");
    }
    return frame;
  }

  std::vector<float> streamed() {
    kaldi::Vector<float> v;
    stream_->getFeatures(v);
    return std::vector<float>(v.Data(), v.Data() + v.Dim());
  }

  // The statistics by their definition: every earlier frame ages by
  // frameDecay per later frame; posteriors of the `top` largest, pdfs the
  // T matrix covers only.
  void expected(const std::vector<Frame>& frames, float frameDecay, size_t top, kaldi::Matrix<double>* p,
                kaldi::Vector<double>* b, double* count) {
    p->Resize(kRank, kRank);
    b->Resize(kRank);
    *count = 0;
    // Ageing comes before adding, so the newest frame has weight 1: at a decay of 0.9 the count
    // runs 1, 1.9, 2.71.
    for (const Frame& f : frames) {
      p->Scale(frameDecay);
      b->Scale(frameDecay);
      *count = *count * frameDecay + 1;
      std::vector<int> order(f.posteriors.size());
      for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
      std::sort(order.begin(), order.end(), [&f](int x, int y) { return f.posteriors[x] > f.posteriors[y]; });
      // The cut comes before the test for coverage, so pdf 0 uses up a place when it ranks high.
      // Posteriors 0.5, 0.1, 0.31, 0.6 with a top of 2 keep pdfs 3 and 0, and pdf 3 alone adds to
      // the sums.
      order.resize(std::min(top, order.size()));
      for (int k : order) {
        if (k < kPdfs - kCovered) continue;
        const int block = k - (kPdfs - kCovered);
        const double g = f.posteriors[k];
        for (int r = 0; r < kRank; ++r) {
          for (int d = 0; d < kDim; ++d) {
            // One entry of T transposed times the inverse variances; b takes it times the centred
            // feature, P times T again, both weighted by the posterior.
            const double tt = t_(block * kDim + d, r) * invVars_(k, d);
            const double mean = 0.5 * k - 0.25 * d;
            (*b)(r) += g * tt * (f.features[d] - mean);
            for (int c = 0; c < kRank; ++c) (*p)(r, c) += g * tt * t_(block * kDim + d, c);
          }
        }
      }
    }
  }

  boost::shared_ptr<kaldi::AmDiagGmm> model_;
  kaldi::Matrix<float> invVars_;
  kaldi::Matrix<float> t_;
  boost::shared_ptr<FeatureStream> stream_;
  // Owns the arrays that the shelves point into; elements are added and never removed, so earlier
  // payloads keep valid pointers during a test.
  std::deque<std::vector<float>> posteriors_;
};

TEST_F(IVectorUpdateProcessorTest, StatisticsFollowTheTopPosteriorsAndTheStreamChangesEveryInterval) {
  constexpr float kDecay = 0.9f;
  constexpr int kInterval = 3;
  IVectorUpdateProcessor processor(nullptr, accumulator(kDecay), stream_, kInterval, 2, nullptr);
  auto sink = boost::make_shared<Sink>();
  processor.addObserver(sink);

  std::vector<Frame> frames;
  std::vector<std::vector<float>> streams;
  for (int t = 0; t < 7; ++t) {
    // Pdf 0 (left out by T) is often among the largest; no ties for the
    // second place.
    Frame f{{0.2f * t - 0.5f, 0.4f - 0.1f * t},
            {t % 3 == 0 ? 0.5f : 0.05f, 0.1f + 0.045f * t, 0.31f, 0.6f - 0.05f * t}};
    frames.push_back(f);
    const auto in = payload(f, t);
    processor.receive(in);
    ASSERT_EQ(sink->frames.back(), in) << "passed on unchanged";
    streams.push_back(streamed());

    kaldi::Matrix<double> p;
    kaldi::Vector<double> b;
    double count = 0;
    // Recomputed from the first frame on each pass, so an error shows at the frame where it
    // enters.
    expected(frames, kDecay, 2, &p, &b, &count);
    const IVectorStats& got = processor.stats().stats();
    EXPECT_NEAR(got.nFramesAcc, count, 1e-5) << t;
    for (int r = 0; r < kRank; ++r) {
      EXPECT_NEAR(got.second(r), b(r), 1e-4 * (1 + std::abs(b(r)))) << t;
      for (int c = 0; c < kRank; ++c) EXPECT_NEAR(got.first(r, c), p(r, c), 1e-4 * (1 + std::abs(p(r, c)))) << t;
    }
    if ((t + 1) % kInterval == 0) {
      // The new i-vector solves (I + P) w = b.
      const std::vector<float> w = streams.back();
      // Putting the vector back into the equations checks it without a second solver; w[r] is the
      // identity's part. Updates fall on t = 2 and t = 5.
      for (int r = 0; r < kRank; ++r) {
        double lhs = w[r];
        for (int c = 0; c < kRank; ++c) lhs += p(r, c) * w[c];
        EXPECT_NEAR(lhs, b(r), 1e-3 * (1 + std::abs(b(r)))) << "row " << r << " at frame " << t;
      }
    }
  }
  const std::vector<float> initial(kRank, 9.0f);
  EXPECT_EQ(streams[0], initial);
  EXPECT_EQ(streams[1], initial) << "nothing before the first interval";
  EXPECT_NE(streams[2], initial);
  EXPECT_EQ(streams[3], streams[2]);
  EXPECT_EQ(streams[4], streams[2]);
  EXPECT_NE(streams[5], streams[2]) << "a new one each interval";
  EXPECT_EQ(streams[6], streams[5]);
  EXPECT_EQ(processor.iVectorCovariance().NumRows(), kRank);
}

// An interval of 1 and a top of 4 make a counted frame visible at once in the stream, so an
// unchanged stream shows that the incomplete frames were left out.
TEST_F(IVectorUpdateProcessorTest, FramesWithoutWhatTheUpdateNeedsStillPassOn) {
  IVectorUpdateProcessor processor(nullptr, accumulator(1.0f), stream_, 1, 4, nullptr);
  auto sink = boost::make_shared<Sink>();
  processor.addObserver(sink);
  const Frame whole{{0.1f, 0.2f}, {0.1f, 0.2f, 0.3f, 0.4f}};
  processor.receive(payload({{}, whole.posteriors}, 0));  // no adaptation features
  processor.receive(payload({whole.features, {}}, 1));    // no scores
  auto noPosteriors = payload({whole.features, {}}, 2);
  static const float scores[kPdfs] = {0, 0, 0, 0};
  noPosteriors->addScoreShelf(boost::make_shared<ShallowScoreShelf>(scores, nullptr, kPdfs, 0),
                              primitives::FeatureTypeT(), DECODING_SCORES, "");
  processor.receive(noPosteriors);
  EXPECT_EQ(sink->frames.size(), 3u);
  EXPECT_EQ(processor.stats().stats().nFramesAcc, 0.0f) << "none of them counts";
  EXPECT_EQ(streamed(), std::vector<float>(kRank, 9.0f));

  EXPECT_THROW(processor.receive(payload(whole, 3, 2)), std::runtime_error) << "one channel only";
  EXPECT_EQ(sink->frames.size(), 3u) << "a refused frame is not published";
  // The array has an element but the shelf is given size 0, so the pointers are not null and the
  // refusal comes from the size. Missing posteriors, as above, pass on instead.
  static const float none[1] = {0};
  auto empty = payload({whole.features, {}}, 3);
  empty->addScoreShelf(boost::make_shared<ShallowScoreShelf>(none, none, 0, 0), primitives::FeatureTypeT(),
                       DECODING_SCORES, "");
  EXPECT_THROW(processor.receive(empty), std::runtime_error) << "an empty shelf";
  EXPECT_EQ(sink->frames.size(), 3u);
  processor.receive(payload(whole, 4));
  EXPECT_EQ(sink->frames.size(), 4u);
  EXPECT_EQ(processor.stats().stats().nFramesAcc, 1.0f);
  EXPECT_NE(streamed(), std::vector<float>(kRank, 9.0f)) << "an interval of one frame";
}

TEST_F(IVectorUpdateProcessorTest, NormalisationAppliesToEachNewIVector) {
  // Mean and variance statistics of a count of 2: mean m, variance v.
  const float m[kRank] = {0.5f, -1.0f, 2.0f}, v[kRank] = {4.0f, 0.25f, 1.0f};
  auto cmvn = boost::make_shared<kaldi::Matrix<float>>(2, kRank + 1);
  // Row 0 holds sums, row 1 sums of squares, and the last column of row 0 the count. For r = 0
  // that is 2 * 0.5 = 1 and 2 * (4 + 0.25) = 8.5, from which 8.5 / 2 - 0.25 gives the variance 4
  // back.
  for (int r = 0; r < kRank; ++r) {
    (*cmvn)(0, r) = 2 * m[r];
    (*cmvn)(1, r) = 2 * (v[r] + m[r] * m[r]);
  }
  (*cmvn)(0, kRank) = 2;
  // Both processors see the same frame with equal but separate accumulators and streams; the cmvn
  // matrix is the one setting that differs, so the raw vector serves as the reference.
  IVectorUpdateProcessor plain(nullptr, accumulator(1.0f), stream_, 1, 4, nullptr);
  auto otherStream = boost::make_shared<LockableFeatureStream<NullMutex>>("n", std::vector<float>(kRank));
  IVectorUpdateProcessor normalised(nullptr, accumulator(1.0f), otherStream, 1, 4, cmvn);
  const Frame f{{0.3f, -0.2f}, {0.1f, 0.2f, 0.3f, 0.4f}};
  plain.receive(payload(f, 0));
  normalised.receive(payload(f, 0));
  kaldi::Vector<float> raw, got;
  stream_->getFeatures(raw);
  otherStream->getFeatures(got);
  for (int r = 0; r < kRank; ++r) EXPECT_NEAR(got(r), (raw(r) - m[r]) / std::sqrt(v[r]), 1e-4f) << r;
}

}  // namespace
}  // namespace ravix
