#include "ravix/serialization/model_object_serialization.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cmath>
#include <cstring>
#include <random>
#include <sstream>

#include "kaldi/base/io-funcs.h"
#include "ravix/serialization/compressed_matrix.h"
#include "ravix/system/blob_streams.h"

namespace ravix {
namespace {

std::string errorOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

// Statistics of `dim` with positive definite G_i and count `beta`.
kaldi::AffineXformStats makeStats(int dim, double beta, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  kaldi::AffineXformStats stats;
  stats.Init(dim, dim);
  stats.beta_ = beta;
  for (int r = 0; r < dim; ++r)
    for (int c = 0; c <= dim; ++c) stats.K_(r, c) = normal(rng);
  for (int i = 0; i < dim; ++i) {
    kaldi::Vector<double> v(dim + 1);
    for (int s = 0; s < 3 * (dim + 1); ++s) {
      for (int d = 0; d <= dim; ++d) v(d) = normal(rng);
      stats.G_[i].AddVec2(1.0, v);
    }
  }
  return stats;
}

std::string archived(const std::function<void(boost::archive::binary_oarchive&)>& body) {
  std::ostringstream out;
  {
    boost::archive::binary_oarchive ar(out);
    body(ar);
  }
  return out.str();
}

void restore(const std::string& bytes, const std::function<void(boost::archive::binary_iarchive&)>& body) {
  std::istringstream in(bytes);
  boost::archive::binary_iarchive ar(in);
  body(ar);
}

double maxAbs(const kaldi::SpMatrix<double>& g) {
  double m = 0;
  for (int r = 0; r < g.NumRows(); ++r)
    for (int c = 0; c <= r; ++c) m = std::max(m, std::fabs(g(r, c)));
  return m;
}

TEST(ModelObjectSerializationTest, MatrixIsStoredColumnAfterColumn) {
  kaldi::Matrix<float> m(2, 3);
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c) m(r, c) = 10.0f * r + c;
  const std::string bytes = archived([&](boost::archive::binary_oarchive& ar) { ar << m; });
  const float expected[] = {0, 10, 1, 11, 2, 12};
  std::string tail(8 + sizeof expected, '\0');
  const uint32_t dims[] = {2, 3};
  std::memcpy(&tail[0], dims, 8);
  std::memcpy(&tail[8], expected, sizeof expected);
  ASSERT_GE(bytes.size(), tail.size());
  EXPECT_EQ(bytes.substr(bytes.size() - tail.size()), tail);
  kaldi::Matrix<float> back;
  restore(bytes, [&](boost::archive::binary_iarchive& ar) { ar >> back; });
  EXPECT_TRUE(back.ApproxEqual(m, 0));
}

TEST(ModelObjectSerializationTest, StatisticsSurviveCompression) {
  const auto stats = makeStats(4, 250.0, 7);
  const std::string bytes = archived([&](boost::archive::binary_oarchive& ar) { ar << stats; });
  kaldi::AffineXformStats back;
  restore(bytes, [&](boost::archive::binary_iarchive& ar) { ar >> back; });
  ASSERT_EQ(back.Dim(), 4);
  EXPECT_FLOAT_EQ(back.beta_, 250.0);
  for (int i = 0; i < 4; ++i) {
    const double scale = maxAbs(stats.G_[i]);
    for (int r = 0; r <= 4; ++r)
      for (int c = 0; c <= r; ++c) EXPECT_NEAR(back.G_[i](r, c), stats.G_[i](r, c), 0.05 * scale) << i;
    for (int c = 0; c <= 4; ++c) EXPECT_NEAR(back.K_(i, c), stats.K_(i, c), 1e-3 * scale);
  }
}

TEST(ModelObjectSerializationTest, SmallCountsAndDimensionZeroSaveTheEmptyForm) {
  for (double beta : {0.0, 4.005}) {
    auto stats = makeStats(4, beta, 3);
    const auto blob = writeAffineXformStatsBlob(stats);
    kaldi::AffineXformStats back = makeStats(2, 50.0, 1);
    readAffineXformStatsBlob(blob, &back);
    EXPECT_EQ(back.Dim(), 4);
    EXPECT_EQ(back.beta_, 0.0);
    EXPECT_EQ(back.G_.size(), 4u);
    EXPECT_EQ(maxAbs(back.G_[0]), 0.0);
  }
  kaldi::AffineXformStats none;
  none.Init(0, 0);
  kaldi::AffineXformStats back = makeStats(3, 50.0, 2);
  readAffineXformStatsBlob(writeAffineXformStatsBlob(none), &back);
  EXPECT_EQ(back.Dim(), 0);
}

TEST(ModelObjectSerializationTest, CompressionScalesAndAnchors) {
  kaldi::Matrix<double> zeros(3, 2);
  OurCompressedMatrix compressed(zeros);
  std::ostringstream out;
  compressed.Write(out);
  const std::string bytes = out.str();
  ASSERT_EQ(bytes.size(), 16u + 2 * (3 + 8));
  float min, range;
  std::memcpy(&min, bytes.data(), 4);
  std::memcpy(&range, bytes.data() + 4, 4);
  EXPECT_EQ(min, -1.0f);
  EXPECT_EQ(range, 2.0f);
  uint16_t anchors[4];
  std::memcpy(anchors, bytes.data() + 16, 8);
  EXPECT_LT(anchors[0], anchors[1]);
  EXPECT_LT(anchors[1], anchors[2]);
  EXPECT_LT(anchors[2], anchors[3]);
  kaldi::Matrix<double> back;
  compressed.CopyToMat(&back);
  EXPECT_NEAR(back(1, 1), 0.0, 1e-4);

  const float a[4] = {0.0f, 1.0f, 3.0f, 4.0f};
  EXPECT_EQ(OurCompressedMatrix::ValueToByte(a, -5.0f), 0);
  EXPECT_EQ(OurCompressedMatrix::ValueToByte(a, 1.0f), 64);
  EXPECT_EQ(OurCompressedMatrix::ValueToByte(a, 3.0f), 192);
  EXPECT_EQ(OurCompressedMatrix::ValueToByte(a, 9.0f), 255);
  EXPECT_FLOAT_EQ(OurCompressedMatrix::ByteToValue(a, 32), 0.5f);
  EXPECT_FLOAT_EQ(OurCompressedMatrix::ByteToValue(a, 128), 2.0f);
  EXPECT_FLOAT_EQ(OurCompressedMatrix::ByteToValue(a, 255), 4.0f);
  EXPECT_EQ(OurCompressedMatrix::ValueToCode16(-1.0f, 2.0f, 1.0f), 65535);
  EXPECT_FLOAT_EQ(OurCompressedMatrix::CodeToValue16(-1.0f, 2.0f, 65535), 1.0f);
}

TEST(ModelObjectSerializationTest, CorruptBlobsAreRefused) {
  const auto good = writeAffineXformStatsBlob(makeStats(3, 90.0, 5));
  kaldi::AffineXformStats target = makeStats(3, 40.0, 9);
  const double before = target.G_[1](2, 1);

  auto truncated = good;
  truncated.resize(good.size() - 40);
  EXPECT_NE(errorOf([&] { readAffineXformStatsBlob(truncated, &target); }).find("Failed to read data."),
            std::string::npos);

  // A compressed matrix with too few columns for the dimension.
  std::vector<unsigned char> narrow;
  {
    BlobOStream os(narrow);
    kaldi::WriteToken(os, true, "<CompressedAffineXformStats>");
    kaldi::WriteBasicType<float>(os, true, 90.0f);
    kaldi::Matrix<float>(3, 4).Write(os, true);
    OurCompressedMatrix(kaldi::Matrix<double>(3, 2)).Write(os);
    kaldi::WriteToken(os, true, "</CompressedAffineXformStats>");
    os.flush();
  }
  EXPECT_EQ(errorOf([&] { readAffineXformStatsBlob(narrow, &target); }),
            "Compressed adaptation statistics do not match their dimension.");

  auto badToken = good;
  badToken[1] = 'X';
  EXPECT_NE(errorOf([&] { readAffineXformStatsBlob(badToken, &target); }), "no error");
  EXPECT_EQ(target.G_[1](2, 1), before) << "a refused blob changes nothing";

  std::vector<unsigned char> shortHeader(good.begin(), good.begin() + 29 + 5 + 3);
  EXPECT_NE(errorOf([&] { readAffineXformStatsBlob(shortHeader, &target); }), "no error");
}

TEST(ModelObjectSerializationTest, OverlongBlobLengthsAreRefused) {
  for (uint32_t length : {ONE_HUNDRED_MB, ONE_HUNDRED_MB - 1}) {
    const std::string bytes = archived([&](boost::archive::binary_oarchive& ar) { ar << length; });
    kaldi::AffineXformStats target;
    const std::string error = errorOf([&] {
      restore(bytes, [&](boost::archive::binary_iarchive& ar) { loadStats(ar, target); });
    });
    const bool assertion = error.find("assertion \"length < ONE_HUNDRED_MB\" failed") != std::string::npos;
    EXPECT_EQ(assertion, length == ONE_HUNDRED_MB) << error;
  }
}

TEST(ModelObjectSerializationTest, NonPositiveDefiniteStatisticsFailTheSave) {
  auto stats = makeStats(2, 50.0, 4);
  stats.G_[0].SetZero();
  stats.G_[0](0, 0) = 1.0;
  stats.G_[0](1, 1) = -1.0;
  stats.G_[0](2, 2) = 1.0;
  EXPECT_NE(errorOf([&] { writeAffineXformStatsBlob(stats); }).find("Cholesky decomposition failed."),
            std::string::npos);
}

TEST(ModelObjectSerializationTest, AdaptationDataRoundTrips) {
  PerUttAdaptationData data;
  data.firstMatrix.Resize(2, 2);
  data.firstMatrix(1, 0) = 3.5f;
  data.secondMatrix.Resize(1, 3);
  data.secondMatrix(0, 2) = -1.0f;
  data.firstValue = 17;
  data.stats = boost::make_shared<kaldi::AffineXformStats>(makeStats(3, 80.0, 11));
  data.firstText = "speaker";
  data.secondText = "utt-7";
  data.eightByteValue = 1LL << 40;
  data.lastValue = -3;
  const std::string bytes = archived([&](boost::archive::binary_oarchive& ar) { ar << data; });

  PerUttAdaptationData back;
  back.stats = boost::make_shared<kaldi::AffineXformStats>();
  restore(bytes, [&](boost::archive::binary_iarchive& ar) { ar >> back; });
  EXPECT_EQ(back.firstMatrix(1, 0), 3.5f);
  EXPECT_EQ(back.secondMatrix(0, 2), -1.0f);
  EXPECT_EQ(back.firstValue, 17);
  EXPECT_EQ(back.stats->Dim(), 3);
  EXPECT_FLOAT_EQ(back.stats->beta_, 80.0);
  EXPECT_EQ(back.firstText, "speaker");
  EXPECT_EQ(back.secondText, "utt-7");
  EXPECT_EQ(back.eightByteValue, 1LL << 40);
  EXPECT_EQ(back.lastValue, -3);
}

}  // namespace
}  // namespace ravix
