/*
 * Checks the archive records in three ways: by saving and reading back, by comparing saved bytes
 * with bytes put together by hand or stored from earlier, and by feeding in damaged input. Small
 * helpers wrap a string in an archive, so a test can look at the raw bytes or change them before
 * loading. Damaged input must give the expected error, and in several tests the target must also
 * keep its old content. The compressed matrix is tested both on its own and through the statistics
 * that use it. Random data comes from fixed seeds, so runs repeat.
 */
#include "ravix/serialization/model_object_serialization.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cmath>
#include <cstring>
#include <random>
#include <limits>
#include <sstream>

#include "kaldi/base/io-funcs.h"
#include "ravix/serialization/compressed_matrix.h"
#include "ravix/system/blob_streams.h"

namespace ravix {
namespace {

// Turns an exception into its text, so that a test can compare the message. A body that does not
// throw gives "no error", which the refusal tests check against.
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
    // Summing the outer products of 3 (dim + 1) random vectors, three times the dimension of G_i,
    // gives a matrix that is positive definite in practice, as the Cholesky step of the writer
    // needs.
    for (int s = 0; s < 3 * (dim + 1); ++s) {
      for (int d = 0; d <= dim; ++d) v(d) = normal(rng);
      stats.G_[i].AddVec2(1.0, v);
    }
  }
  return stats;
}

template <typename T>
std::string saveToBlobText(const T& record) {
  const std::vector<unsigned char> blob = saveToBlob(record);
  return std::string(blob.begin(), blob.end());
}

std::string archived(const std::function<void(boost::archive::binary_oarchive&)>& body) {
  std::ostringstream out;
  {
    // The archive is destroyed at the end of this block, before the stream's text is taken.
    boost::archive::binary_oarchive ar(out);
    body(ar);
  }
  return out.str();
}

void restore(const std::string& bytes, const std::function<void(boost::archive::binary_iarchive&)>& body) {
  // The archive constructor reads the header, so bytes must start with one.
  std::istringstream in(bytes);
  boost::archive::binary_iarchive ar(in);
  body(ar);
}

double maxAbs(const kaldi::SpMatrix<double>& g) {
  double m = 0;
  // The matrix is symmetric, so the lower triangle is enough.
  for (int r = 0; r < g.NumRows(); ++r)
    for (int c = 0; c <= r; ++c) m = std::max(m, std::fabs(g(r, c)));
  return m;
}

TEST(ModelObjectSerializationTest, MatrixIsStoredColumnAfterColumn) {
  kaldi::Matrix<float> m(2, 3);
  // Each element spells its own position, row 1 and column 2 giving 12, so a row-wise layout would
  // show up as a different byte string.
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c) m(r, c) = 10.0f * r + c;
  const std::string bytes = archived([&](boost::archive::binary_oarchive& ar) { ar << m; });
  const float expected[] = {0, 10, 1, 11, 2, 12};
  // Only the end of the archive is compared, two dimensions and six floats, because the archive
  // header and the class information come before it.
  std::string tail(8 + sizeof expected, '\0');
  const uint32_t dims[] = {2, 3};
  std::memcpy(&tail[0], dims, 8);
  std::memcpy(&tail[8], expected, sizeof expected);
  ASSERT_GE(bytes.size(), tail.size());
  EXPECT_EQ(bytes.substr(bytes.size() - tail.size()), tail);
  kaldi::Matrix<float> back;
  restore(bytes, [&](boost::archive::binary_iarchive& ar) { ar >> back; });
  // A tolerance of 0 asks for equal values: plain matrices are stored as floats without loss.
  EXPECT_TRUE(back.ApproxEqual(m, 0));
}

TEST(ModelObjectSerializationTest, StatisticsSurviveCompression) {
  // A count of 250 is far above the bound of 4.01 for dimension 4, so the compressed form is
  // written.
  const auto stats = makeStats(4, 250.0, 7);
  const std::string bytes = archived([&](boost::archive::binary_oarchive& ar) { ar << stats; });
  kaldi::AffineXformStats back;
  restore(bytes, [&](boost::archive::binary_iarchive& ar) { ar >> back; });
  ASSERT_EQ(back.Dim(), 4);
  EXPECT_FLOAT_EQ(back.beta_, 250.0);
  for (int i = 0; i < 4; ++i) {
    // The compression error grows with the values, so the tolerances are relative to the largest
    // element of G_i. K is stored as floats, not compressed, and gets a much tighter one.
    const double scale = maxAbs(stats.G_[i]);
    for (int r = 0; r <= 4; ++r)
      for (int c = 0; c <= r; ++c) EXPECT_NEAR(back.G_[i](r, c), stats.G_[i](r, c), 0.05 * scale) << i;
    for (int c = 0; c <= 4; ++c) EXPECT_NEAR(back.K_(i, c), stats.K_(i, c), 1e-3 * scale);
  }
}

TEST(ModelObjectSerializationTest, SmallCountsAndDimensionZeroSaveTheEmptyForm) {
  // Both counts lie under the bound of 4 + 0.01 and lead to the empty form, one by being zero and
  // one by being too small.
  for (double beta : {0.0, 4.005}) {
    auto stats = makeStats(4, beta, 3);
    const auto blob = writeAffineXformStatsBlob(stats);
    // The target starts with another dimension and nonzero statistics, so the checks below show
    // that loading the empty form resizes and clears it.
    kaldi::AffineXformStats back = makeStats(2, 50.0, 1);
    readAffineXformStatsBlob(blob, &back);
    EXPECT_EQ(back.Dim(), 4);
    EXPECT_EQ(back.beta_, 0.0);
    EXPECT_EQ(back.G_.size(), 4u);
    EXPECT_EQ(maxAbs(back.G_[0]), 0.0);
  }
  kaldi::AffineXformStats none;
  none.Init(0, 0);
  // Loading dimension 0 must also discard what the target held.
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
  // The header, then for each of the two columns 8 bytes of anchors and 3 element bytes.
  ASSERT_EQ(bytes.size(), 16u + 2 * (3 + 8));
  float min, range;
  std::memcpy(&min, bytes.data(), 4);
  std::memcpy(&range, bytes.data() + 4, 4);
  // With only zeros the margin falls back to 1, so the range runs from -1 to 1.
  EXPECT_EQ(min, -1.0f);
  EXPECT_EQ(range, 2.0f);
  uint16_t anchors[4];
  std::memcpy(anchors, bytes.data() + 16, 8);
  // The column holds a single distinct value, yet the four anchors must differ, or coding an
  // element would divide by zero.
  EXPECT_LT(anchors[0], anchors[1]);
  EXPECT_LT(anchors[1], anchors[2]);
  EXPECT_LT(anchors[2], anchors[3]);
  kaldi::Matrix<double> back;
  compressed.CopyToMat(&back);
  // Zero lies midway between two 16-bit codes. It comes back through a byte between the first two
  // anchors, hence the small tolerance.
  EXPECT_NEAR(back(1, 1), 0.0, 1e-4);

  // Unequal segment widths of 1, 2 and 1 make a mix-up of the segments visible. The checks cover
  // values outside both ends, the two inner anchors and the middle of a segment.
  const float a[4] = {0.0f, 1.0f, 3.0f, 4.0f};
  EXPECT_EQ(OurCompressedMatrix::ValueToByte(a, -5.0f), 0);
  EXPECT_EQ(OurCompressedMatrix::ValueToByte(a, 1.0f), 64);
  EXPECT_EQ(OurCompressedMatrix::ValueToByte(a, 3.0f), 192);
  EXPECT_EQ(OurCompressedMatrix::ValueToByte(a, 9.0f), 255);
  EXPECT_FLOAT_EQ(OurCompressedMatrix::ByteToValue(a, 32), 0.5f);
  EXPECT_FLOAT_EQ(OurCompressedMatrix::ByteToValue(a, 128), 2.0f);
  EXPECT_FLOAT_EQ(OurCompressedMatrix::ByteToValue(a, 255), 4.0f);
  // The top of the range maps to the last code and back.
  EXPECT_EQ(OurCompressedMatrix::ValueToCode16(-1.0f, 2.0f, 1.0f), 65535);
  EXPECT_FLOAT_EQ(OurCompressedMatrix::CodeToValue16(-1.0f, 2.0f, 65535), 1.0f);
}

TEST(ModelObjectSerializationTest, CorruptBlobsAreRefused) {
  const auto good = writeAffineXformStatsBlob(makeStats(3, 90.0, 5));
  kaldi::AffineXformStats target = makeStats(3, 40.0, 9);
  // One element stands for the content of the target; it is compared again after the refusals.
  const double before = target.G_[1](2, 1);

  auto truncated = good;
  // The closing token and its space take 30 of the 40 bytes, so the cut reaches 10 bytes into the
  // compressed data and the read fails there.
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
    // The row count fits dimension 3, but a scale and a packed 4 x 4 factor need 11 columns, not
    // 2.
    OurCompressedMatrix(kaldi::Matrix<double>(3, 2)).Write(os);
    kaldi::WriteToken(os, true, "</CompressedAffineXformStats>");
    os.flush();
  }
  EXPECT_EQ(errorOf([&] { readAffineXformStatsBlob(narrow, &target); }),
            "Compressed adaptation statistics do not match their dimension.");

  auto badToken = good;
  // Changes the first letter after the bracket, so the opening token no longer matches and reading
  // stops there.
  badToken[1] = 'X';
  EXPECT_NE(errorOf([&] { readAffineXformStatsBlob(badToken, &target); }), "no error");
  EXPECT_EQ(target.G_[1](2, 1), before) << "a refused blob changes nothing";

  // Cuts the blob inside K's header: 29 bytes of opening token with its space, 5 bytes of beta
  // with its size byte, and 3 more.
  std::vector<unsigned char> shortHeader(good.begin(), good.begin() + 29 + 5 + 3);
  EXPECT_NE(errorOf([&] { readAffineXformStatsBlob(shortHeader, &target); }), "no error");
}

TEST(ModelObjectSerializationTest, OverlongBlobLengthsAreRefused) {
  // The limit itself must fail the assertion. One byte less passes it and then fails because no
  // data follows the length.
  for (uint32_t length : {ONE_HUNDRED_MB, ONE_HUNDRED_MB - 1}) {
    const std::string bytes = archived([&](boost::archive::binary_oarchive& ar) { ar << length; });
    kaldi::AffineXformStats target;
    const std::string error = errorOf([&] {
      // loadStats is called directly because the archive holds the bare length without the class
      // information that the stream operator would expect.
      restore(bytes, [&](boost::archive::binary_iarchive& ar) { loadStats(ar, target); });
    });
    const bool assertion = error.find("assertion \"length < ONE_HUNDRED_MB\" failed") != std::string::npos;
    EXPECT_EQ(assertion, length == ONE_HUNDRED_MB) << error;
  }
}

TEST(ModelObjectSerializationTest, NonPositiveDefiniteStatisticsFailTheSave) {
  auto stats = makeStats(2, 50.0, 4);
  // The diagonal 1, -1, 1 has a positive trace but is not positive definite. The count of 50 is
  // above the bound, so the save does reach the decomposition.
  stats.G_[0].SetZero();
  stats.G_[0](0, 0) = 1.0;
  stats.G_[0](1, 1) = -1.0;
  stats.G_[0](2, 2) = 1.0;
  EXPECT_NE(errorOf([&] { writeAffineXformStatsBlob(stats); }).find("Cholesky decomposition failed."),
            std::string::npos);
}

TEST(ModelObjectSerializationTest, AdaptationDataRoundTrips) {
  PerUttAdaptationData data;
  data.vtlnTransform.Resize(2, 2);
  data.vtlnTransform(1, 0) = 3.5f;
  data.fmllrTransform.Resize(1, 3);
  data.fmllrTransform(0, 2) = -1.0f;
  data.interpolationWeight = 0.25f;
  data.stats = boost::make_shared<kaldi::AffineXformStats>(makeStats(3, 80.0, 11));
  data.primaryKey = "speaker";
  data.secondaryKey = "utt-7";
  // This value has no exact float, so it would come back changed if the field were ever narrowed.
  data.lastUpdateCount = 1e12;
  data.reservedIndex = -3;
  const std::string bytes = archived([&](boost::archive::binary_oarchive& ar) { ar << data; });

  PerUttAdaptationData back;
  // Loading fills an existing statistics object and asserts that there is one.
  back.stats = boost::make_shared<kaldi::AffineXformStats>();
  restore(bytes, [&](boost::archive::binary_iarchive& ar) { ar >> back; });
  EXPECT_EQ(back.vtlnTransform(1, 0), 3.5f);
  EXPECT_EQ(back.fmllrTransform(0, 2), -1.0f);
  EXPECT_EQ(back.interpolationWeight, 0.25f);
  EXPECT_EQ(back.stats->Dim(), 3);
  EXPECT_FLOAT_EQ(back.stats->beta_, 80.0);
  EXPECT_EQ(back.primaryKey, "speaker");
  EXPECT_EQ(back.secondaryKey, "utt-7");
  EXPECT_EQ(back.lastUpdateCount, 1e12);
  EXPECT_EQ(back.reservedIndex, -3);
}

// Little-endian bytes written by hand from the record layouts.
struct Bytes {
  std::string out;
  // The writers return *this, so that a whole record can be spelled as one chain in field order.
  Bytes& u8(uint8_t v) {
    out.push_back(static_cast<char>(v));
    return *this;
  }
  Bytes& u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) u8(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  Bytes& u64(uint64_t v) {
    for (int i = 0; i < 8; ++i) u8(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  Bytes& f32(float f) {
    // Goes through the bit pattern, so that u32 fixes the byte order for floats as well.
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return u32(bits);
  }
  Bytes& f64(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    return u64(bits);
  }
  Bytes& text(const std::string& t) {
    // Same layout as loadText reads: eight bytes of length, then the characters without a
    // terminator. "a" takes 9 bytes.
    u64(t.size());
    out += t;
    return *this;
  }
  // The first object of a class: not tracked, version 0.
  Bytes& classInfo() { return u8(0).u32(0); }
  Bytes& raw(const std::string& bytes) {
    out += bytes;
    return *this;
  }
};

// The archive's own header, as boost writes it for an empty archive.
std::string archiveHeader() {
  // Taken from a real archive instead of being spelled out, so the tests do not depend on the
  // Boost version they are built with.
  return archived([](boost::archive::binary_oarchive&) {});
}

std::string fromHex(const std::string& hex) {
  std::string out;
  // Takes two digits at a time, "7f" giving the byte 127. A single digit left at the end is
  // dropped, and a character that is no hex digit makes stoi throw.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Adaptation data followed by a vector, as the engine wrote them before
// the record's fields had their names.
const char* const kEarlierBlob =
    "160000000000000073657269616c697a6174696f6e3a3a61726368697665120004080408010000000000000000000000"
    "000002000000020000000000000000006040000000c00000000001000000030000000000000000000000000080bf0000"
    "003f0000000000bb0000003c436f6d70726573736564416666696e6558666f726d53746174733e200400002042464d20"
    "04020000000403000000000080a60000a03f000000000000000000000000000040bf290a56baf270513f020000000700"
    "00007523312f322f332fbeffbfffc0ffc1ff3120d62ad72ad82a2bfcbdfdbefdbffd4100420043004400410042004300"
    "4400beffbfffc0ffc1ff004000004d0000401a1a1a1a00003c2f436f6d70726573736564416666696e6558666f726d53"
    "746174733e20030000000000000073706b02000000000000007531000000000000294007000000000000000003000000"
    "000000000000204000000000";
// The archive header takes this many bytes at the front of the blob, the first 80 hex digits. The
// fields compared below start after it.
constexpr size_t kEarlierHeaderBytes = 40;

// The data behind kEarlierBlob.
PerUttAdaptationData earlierData() {
  PerUttAdaptationData data;
  data.vtlnTransform.Resize(2, 2);
  data.vtlnTransform(1, 0) = 3.5f;
  data.vtlnTransform(0, 1) = -2.0f;
  data.fmllrTransform.Resize(1, 3);
  data.fmllrTransform(0, 2) = -1.0f;
  data.interpolationWeight = 0.5f;
  kaldi::AffineXformStats stats;
  stats.Init(2, 2);
  stats.beta_ = 40;
  // G_i is 3 + i times the unit matrix with 0.5 beside the diagonal, which is positive definite.
  // G_1 therefore has 4 at (2, 2), the value checked after the blob is read.
  for (int i = 0; i < 2; ++i) {
    stats.G_[i].SetUnit();
    stats.G_[i].Scale(3 + i);
    stats.G_[i](1, 0) = 0.5;
  }
  stats.K_(0, 1) = 1.25;
  stats.K_(1, 2) = -0.75;
  // The record holds its own copy, since stats is local to this function.
  data.stats = boost::make_shared<kaldi::AffineXformStats>(stats);
  data.primaryKey = "spk";
  data.secondaryKey = "u1";
  data.lastUpdateCount = 12.5;
  data.reservedIndex = 7;
  return data;
}

TEST(ModelObjectSerializationTest, EarlierBlobsReadBackAndAreWrittenAlike) {
  const std::string earlier = fromHex(kEarlierBlob);
  PerUttAdaptationData back;
  back.stats = boost::make_shared<kaldi::AffineXformStats>();
  kaldi::Vector<float> vector;
  // The vector follows the record in the same archive, so it only comes out right if the record
  // consumed exactly its own bytes.
  restore(earlier, [&](boost::archive::binary_iarchive& ar) { ar >> back >> vector; });
  const PerUttAdaptationData expected = earlierData();
  EXPECT_TRUE(back.vtlnTransform.ApproxEqual(expected.vtlnTransform, 0));
  EXPECT_TRUE(back.fmllrTransform.ApproxEqual(expected.fmllrTransform, 0));
  EXPECT_EQ(back.interpolationWeight, 0.5f);
  // 40 is exact as a float, so beta is compared without tolerance. The elements of G went through
  // the compression and are compared with one.
  EXPECT_EQ(back.stats->beta_, 40.0);
  EXPECT_NEAR(back.stats->G_[1](1, 0), 0.5, 0.02);
  EXPECT_NEAR(back.stats->G_[1](2, 2), 4.0, 0.05);
  EXPECT_EQ(back.primaryKey, "spk");
  EXPECT_EQ(back.secondaryKey, "u1");
  EXPECT_EQ(back.lastUpdateCount, 12.5);
  EXPECT_EQ(back.reservedIndex, 7);
  ASSERT_EQ(vector.Dim(), 3);
  EXPECT_EQ(vector(1), 2.5f);

  // The vector's other two elements stay zero, as in the blob.
  kaldi::Vector<float> written(3);
  written(1) = 2.5f;
  const std::string now = archived([&](boost::archive::binary_oarchive& ar) { ar << expected << written; });
  // The header is compared with that of the Boost in use, because it carries a library version
  // that may differ from the stored one. The bytes after it must equal the stored blob.
  EXPECT_EQ(now.substr(0, kEarlierHeaderBytes), archiveHeader());
  EXPECT_EQ(now.substr(kEarlierHeaderBytes), earlier.substr(kEarlierHeaderBytes));
}

TEST(ModelObjectSerializationTest, RecordsMatchTheirHandWrittenBytes) {
  kaldi::Matrix<float> row(1, 2);
  row(0, 0) = 1.5f;
  row(0, 1) = -2.0f;
  kaldi::Vector<float> linear(2);
  linear(0) = 0.25f;
  linear(1) = 4.0f;
  kaldi::Matrix<float> precision(2, 2);
  // The matrix is not symmetric, so its saved order 1, 3, 2, 4 tells columns from rows.
  precision(0, 0) = 1;
  precision(0, 1) = 2;
  precision(1, 0) = 3;
  precision(1, 1) = 4;
  const IVectorStats stats(precision, linear, 12.5f);
  // The same template with the types swapped: the vector comes first, then the matrix, and the
  // count is a 64-bit integer instead of a float.
  const IVectorStatsTmpl<kaldi::Vector<float>, kaldi::Matrix<float>, unsigned long long> online(linear, row, 9);

  // The two transforms stay empty and the statistics have no count, so this record covers the
  // zero-size forms of its members. The second key is left unset and is written as a length of 0
  // with no characters.
  PerUttAdaptationData empty;
  empty.interpolationWeight = 0.75f;
  empty.stats = boost::make_shared<kaldi::AffineXformStats>();
  empty.stats->Init(1, 1);
  empty.primaryKey = "a";
  empty.lastUpdateCount = 2.0;
  empty.reservedIndex = -1;
  // Empty statistics of dimension 1: the count 0, a 1 x 2 zero K, no R.
  Bytes record;
  // In Kaldi's binary form a number is preceded by a byte with its size, here 4, and tokens such
  // as the matrix mark "FM" end in a space.
  record.raw("<CompressedAffineXformStats> ").u8(4).f32(0).raw("FM ").u8(4).u32(1).u8(4).u32(2).f32(0).f32(0);
  // The sixteen zero bytes are the header of a compressed matrix without rows or columns.
  record.raw(std::string(16, '\0')).raw("</CompressedAffineXformStats> ");

  // Class information appears where a class occurs for the first time in an archive. The outer
  // record and its first matrix both have it, while the second matrix of the adaptation data
  // follows with its dimensions alone.
  struct Case {
    const char* name;
    std::string written;
    std::string expected;
  } cases[] = {
      {"vector", saveToBlobText(linear), Bytes().classInfo().u32(2).f32(0.25f).f32(4.0f).out},
      {"matrix of no elements", saveToBlobText(kaldi::Matrix<float>()), Bytes().classInfo().u32(0).u32(0).out},
      {"i-vector matrix", saveToBlobText(IVectorMatrixContainer(row)),
       Bytes().classInfo().classInfo().u32(1).u32(2).f32(1.5f).f32(-2.0f).out},
      {"i-vector statistics", saveToBlobText(stats),
       Bytes().classInfo().classInfo().u32(2).u32(2).f32(1).f32(3).f32(2).f32(4).classInfo().u32(2).f32(0.25f)
           .f32(4.0f).f32(12.5f).out},
      {"online statistics", saveToBlobText(online),
       Bytes().classInfo().classInfo().u32(2).f32(0.25f).f32(4.0f).classInfo().u32(1).u32(2).f32(1.5f).f32(-2.0f)
           .u64(9).out},
      {"adaptation data", saveToBlobText(empty),
       Bytes().classInfo().classInfo().u32(0).u32(0).u32(0).u32(0).f32(0.75f).classInfo()
           .u32(static_cast<uint32_t>(record.out.size())).raw(record.out).text("a").text("").f64(2.0).u32(0xffffffff)
           .out},
  };
  // The header is checked and cut off first, so that a mismatch below points at the record itself.
  const std::string header = archiveHeader();
  for (const Case& c : cases) {
    ASSERT_EQ(c.written.substr(0, header.size()), header) << c.name;
    EXPECT_EQ(c.written.substr(header.size()), c.expected) << c.name;
  }

  IVectorStats statsBack;
  loadFromBlob(saveToBlob(stats), statsBack, "statistics");
  EXPECT_TRUE(statsBack.first.ApproxEqual(precision, 0));
  EXPECT_TRUE(statsBack.second.ApproxEqual(linear, 0));
  EXPECT_EQ(statsBack.nFramesAcc, 12.5f);
  // Starts with a matrix of another width, so the comparison shows that loading replaced it.
  IVectorMatrixContainer containerBack(kaldi::Matrix<float>(1, 1));
  loadFromBlob(saveToBlob(IVectorMatrixContainer(row)), containerBack, "i-vector matrix");
  EXPECT_TRUE(containerBack.matrix().ApproxEqual(row, 0));
}

// Bytes of a damaged archive: the header, then `body`.
std::vector<unsigned char> damaged(const Bytes& body) {
  const std::string bytes = archiveHeader() + body.out;
  return std::vector<unsigned char>(bytes.begin(), bytes.end());
}

TEST(ModelObjectSerializationTest, DamagedRecordsAreRefused) {
  // NaN must be refused like a negative count, although no comparison with it holds.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The cases follow the order of the fields, and each one is valid up to the field it damages.
  // 0xfffffffe is read as the signed row count -2. The sides 0x10000 and 0x10000 have the product
  // 2^32, which would be 0 in 32-bit arithmetic. The sizes 4000 x 4000 and 20000000 pass the limit
  // and must fail at the end of the input instead.
  struct Case {
    const char* name;
    std::vector<unsigned char> blob;
    std::string error;
    bool statistics;  // else a matrix container
  } cases[] = {
      {"no archive", {'x', 'y'}, "not a binary archive", true},
      {"negative rows", damaged(Bytes().classInfo().classInfo().u32(0xfffffffe).u32(2)), "negative size", true},
      {"one empty side", damaged(Bytes().classInfo().classInfo().u32(0).u32(5)), "one empty side", true},
      {"matrix past the blob's limit", damaged(Bytes().classInfo().classInfo().u32(0x10000).u32(0x10000)),
       "larger than a blob", true},
      {"matrix past the blob's end", damaged(Bytes().classInfo().classInfo().u32(4000).u32(4000).f32(1)),
       "input stream error", true},
      {"vector past the blob's end",
       damaged(Bytes().classInfo().classInfo().u32(1).u32(1).f32(1).classInfo().u32(20000000)), "input stream error",
       true},
      {"negative frame count",
       damaged(Bytes().classInfo().classInfo().u32(1).u32(1).f32(1).classInfo().u32(1).f32(1).f32(-1)),
       "negative frame count", true},
      {"frame count not a number",
       damaged(Bytes().classInfo().classInfo().u32(1).u32(1).f32(1).classInfo().u32(1).f32(1).f32(nan)),
       "negative frame count", true},
      {"i-vector matrix of two rows", damaged(Bytes().classInfo().classInfo().u32(2).u32(1).f32(1).f32(2)),
       "NumRows() == 1", false},
  };
  for (const Case& c : cases) {
    // Both targets start with known content and are checked after each case, although a case loads
    // only one of them.
    IVectorStats stats(kaldi::Matrix<float>(1, 1), kaldi::Vector<float>(1), 3.0f);
    IVectorMatrixContainer container(kaldi::Matrix<float>(1, 1));
    const std::string error = errorOf([&] {
      if (c.statistics) {
        loadFromBlob(c.blob, stats, "i-vector statistics");
      } else {
        loadFromBlob(c.blob, container, "i-vector matrix");
      }
    });
    EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
    EXPECT_EQ(stats.nFramesAcc, 3.0f) << c.name << ": a refused record changes nothing";
    EXPECT_EQ(container.matrix().NumRows(), 1) << c.name;
  }
}

TEST(ModelObjectSerializationTest, OverlongKeysAreRefusedUnallocated) {
  PerUttAdaptationData data;
  data.stats = boost::make_shared<kaldi::AffineXformStats>();
  data.stats->Init(1, 1);
  data.primaryKey = "key";
  const std::vector<unsigned char> good = saveToBlob(data);
  // The key's length follows the statistics; "key" is its only text.
  const std::string text(good.begin(), good.end());
  // The eight bytes before the characters are the length that loadText reads.
  const size_t at = text.find("key") - 8;
  // The first two lengths reach the limit and are refused before any allocation. The last one is a
  // single byte too long: the key swallows a byte of the next length, and the rest of the record
  // then comes up one byte short.
  for (uint64_t length : {uint64_t{1} << 61, uint64_t{ONE_HUNDRED_MB}, uint64_t{4}}) {
    std::vector<unsigned char> bad = good;
    // Overwrites the length in place, low byte first; the other bytes stay as saved.
    for (int i = 0; i < 8; ++i) bad[at + i] = static_cast<unsigned char>(length >> (8 * i));
    PerUttAdaptationData back;
    back.stats = boost::make_shared<kaldi::AffineXformStats>();
    EXPECT_NE(errorOf([&] { loadFromBlob(bad, back, "adaptation data"); }), "no error") << length;
  }
}

TEST(ModelObjectSerializationTest, ColumnPercentilesFollowTheColumnLength) {
  // One column of n values 0..n-1 and a second column fixing the range.
  for (int n = 1; n <= 9; ++n) {
    kaldi::Matrix<double> m(n, 2);
    for (int r = 0; r < n; ++r) m(r, 0) = n - 1 - r;  // unsorted on purpose
    // The other elements of this column are zero, so the matrix runs from 0 to 100 for each n, and
    // neighbouring values in the first column lie some 650 codes apart.
    m(0, 1) = 100;
    std::ostringstream out;
    OurCompressedMatrix(m).Write(out);
    const std::string bytes = out.str();
    ASSERT_EQ(bytes.size(), 16u + 2 * (n + 8)) << n;
    float min, range;
    std::memcpy(&min, bytes.data(), 4);
    std::memcpy(&range, bytes.data() + 4, 4);
    uint16_t p[4];
    // The anchors of the first column come directly after the 16-byte header.
    std::memcpy(p, bytes.data() + 16, 8);
    auto code = [&](int value) { return OurCompressedMatrix::ValueToCode16(min, range, static_cast<float>(value)); };
    const int q = n / 4;
    // Once sorted, the column holds its own positions as values, so an index can be passed to code
    // as a value. For n = 9 the positions are 0, 2, 6 and 8; for n = 4 they are 0 to 3.
    const int index[4] = {0, n >= 5 ? q : 1, n >= 5 ? 3 * q : 2, n >= 5 ? n - 1 : 3};
    uint16_t previous = 0;
    // An index past the end of a short column stands for an anchor without a value, which must be
    // one above its predecessor. For n = 2 that applies to the last two anchors.
    for (int k = 0; k < 4; ++k) {
      const uint16_t expected =
          index[k] < n ? std::max<uint16_t>(code(index[k]), k ? previous + 1 : 0) : previous + 1;
      EXPECT_EQ(p[k], expected) << "n " << n << " percentile " << k;
      previous = p[k];
    }
  }
}

}  // namespace
}  // namespace ravix
