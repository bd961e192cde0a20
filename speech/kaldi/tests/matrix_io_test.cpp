// Kaldi's binary and text forms of matrices and vectors: byte-exact
// fixtures written by hand from the published format, round trips, and
// bad input that must fail without touching the target.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

#include "kaldi/base/io-funcs.h"
#include "kaldi/base/kaldi-error.h"
#include "kaldi/matrix/kaldi-matrix.h"
#include "kaldi/matrix/kaldi-vector.h"

namespace {

using kaldi::Matrix;
using kaldi::Vector;

// Checks the readers and writers of matrices and vectors against fixed bytes and text, then
// against each other, and then with damaged input. The fixtures hold the same values as the
// objects built in code, so writer and reader are each tested on their own, and a mistake they
// share cannot cancel out. The tests on this fixture expect errors, so it swaps in a log handler
// that discards lines and puts the earlier one back afterwards. The last test covers memory
// layout: row stride, views that share storage, and resizing.
class KaldiMatrixBadInput : public ::testing::Test {
 protected:
  static void Drop(const kaldi::LogEnvelope &, const std::string &) {}
  void SetUp() override { previous_ = kaldi::SetLogHandler(Drop); }
  void TearDown() override { kaldi::SetLogHandler(previous_); }
  kaldi::LogHandler previous_ = nullptr;
};

// Fills row by row: i = 4 lands at row 1, column 1 and holds 5. Each value is exact in both float
// and double, which is what lets the tests compare with tolerance 0 even across a change of
// precision.
template <typename Real>
Matrix<Real> TwoByThree() {
  Matrix<Real> m(2, 3);
  const Real values[] = {1, -2.5, 3, 0.125, 5, -6};
  for (int i = 0; i < 6; i++) m(i / 3, i % 3) = values[i];
  return m;
}

// "FM ", rows 2 and cols 3 as size byte 4 plus int32, then six floats.
const std::string kFloatMatrixBytes(
    "FM \x04\x02\x00\x00\x00\x04\x03\x00\x00\x00"
    "\x00\x00\x80\x3f\x00\x00\x20\xc0\x00\x00\x40\x40"
    "\x00\x00\x00\x3e\x00\x00\xa0\x40\x00\x00\xc0\xc0",
    37);
// The length is given because the bytes contain zeros, at which a plain C string would end. It is
// 3 for the token, 1 for the size byte, 4 for the dimension and 2 * 8 for the doubles 1 and -2.5,
// making 24.
const std::string kDoubleVectorBytes(
    "DV \x04\x02\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x00\xf0\x3f\x00\x00\x00\x00\x00\x00\x04\xc0",
    24);
// The space before the first row's line break counts, since the writer's output is compared with
// this character by character.
const std::string kMatrixText = " [\n  1 -2.5 3 \n  0.125 5 -6 ]\n";

TEST(KaldiMatrixFormat, BinaryMatchesTheHandWrittenFixture) {
  std::ostringstream os;
  TwoByThree<float>().Write(os, true);
  EXPECT_EQ(os.str(), kFloatMatrixBytes);
  Matrix<float> read;
  std::istringstream is(kFloatMatrixBytes);
  read.Read(is, true);
  EXPECT_TRUE(read.ApproxEqual(TwoByThree<float>(), 0.0));
}

TEST(KaldiMatrixFormat, TextMatchesTheHandWrittenFixture) {
  std::ostringstream os;
  TwoByThree<double>().Write(os, false);
  EXPECT_EQ(os.str(), kMatrixText);
  std::istringstream is(kMatrixText);
  Matrix<double> read;
  read.Read(is, false);
  EXPECT_TRUE(read.ApproxEqual(TwoByThree<double>(), 0.0));
  std::ostringstream empty;
  // An empty matrix stays on one line, without the line break that otherwise follows the bracket.
  Matrix<float>().Write(empty, false);
  EXPECT_EQ(empty.str(), " [ ]\n");
}

TEST(KaldiVectorFormat, BothFormsMatchTheFixtures) {
  Vector<double> v(2);
  v(0) = 1.0;
  v(1) = -2.5;
  std::ostringstream binary, text;
  v.Write(binary, true);
  v.Write(text, false);
  EXPECT_EQ(binary.str(), kDoubleVectorBytes);
  EXPECT_EQ(text.str(), " [ 1 -2.5 ]\n");
  Vector<double> from_binary, from_text;
  std::istringstream bis(kDoubleVectorBytes), tis(" [ 1 -2.5 ]\n");
  from_binary.Read(bis, true);
  from_text.Read(tis, false);
  EXPECT_TRUE(from_binary.ApproxEqual(v, 0.0));
  EXPECT_TRUE(from_text.ApproxEqual(v, 0.0));
}

TEST(KaldiMatrixFormat, ReadersConvertBetweenFloatAndDouble) {
  std::stringstream ss;
  // The stream holds doubles while the target below is a float matrix, so the reader has to go by
  // the stored token and not by its own element type.
  TwoByThree<double>().Write(ss, true);
  Matrix<float> as_float;
  as_float.Read(ss, true);
  EXPECT_TRUE(as_float.ApproxEqual(TwoByThree<float>(), 0.0));
  std::istringstream vs(kDoubleVectorBytes);
  Vector<float> v;
  v.Read(vs, true);
  EXPECT_EQ(v.Dim(), 2);
  EXPECT_EQ(v(1), -2.5f);
}

TEST(KaldiMatrixFormat, RoundTripsKeepEveryValueInBinaryAndSpecialValuesInText) {
  Matrix<float> m(3, 5);
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 5; c++) m(r, c) = std::sin(1.0f + r * 5 + c) * 1e3f;
  m(0, 0) = std::numeric_limits<float>::infinity();
  m(1, 1) = -std::numeric_limits<float>::infinity();
  std::stringstream binary;
  m.Write(binary, true);
  Matrix<float> back;
  back.Read(binary, true);
  // Binary must return the identical floats. Plain equality also works for the two infinities, as
  // an infinity equals itself.
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 5; c++) EXPECT_EQ(back(r, c), m(r, c));
  std::stringstream text;
  m.Write(text, false);
  Matrix<float> from_text;
  from_text.Read(text, false);
  EXPECT_TRUE(std::isinf(from_text(0, 0)) && from_text(0, 0) > 0);
  EXPECT_TRUE(std::isinf(from_text(1, 1)) && from_text(1, 1) < 0);
  // Text may round, so a finite value is only held to a tolerance: m(2, 4) is sin(15) * 1000,
  // about 650.288.
  EXPECT_NEAR(from_text(2, 4), m(2, 4), 1e-3);
}

TEST(KaldiMatrixFormat, EmptyMatrixAndVectorRoundTrip) {
  for (bool binary : {true, false}) {
    // Both objects share one stream, so the matrix reader must stop exactly where the vector
    // begins.
    std::stringstream ss;
    Matrix<float>().Write(ss, binary);
    Vector<float>().Write(ss, binary);
    // The targets start out filled, so reading an empty object has to shrink them to zero and not
    // just leave them alone.
    Matrix<float> m(2, 2);
    Vector<float> v(3);
    m.Read(ss, binary);
    v.Read(ss, binary);
    EXPECT_EQ(m.NumRows(), 0);
    EXPECT_EQ(m.NumCols(), 0);
    EXPECT_EQ(v.Dim(), 0);
  }
}

// The cuts fall at different depths: 30 bytes leave the 13-byte header and four and a quarter
// floats, while 8 bytes end right after the row count. The lying dimensions claim 1073741823 rows
// and columns with four bytes behind them, and the negative row count is -2.
TEST_F(KaldiMatrixBadInput, BadInputFailsAndLeavesTheMatrixAsItWas) {
  const std::string header = kFloatMatrixBytes.substr(0, 13);
  struct Case {
    const char *name;
    std::string data;
    bool binary;
  } cases[] = {
      {"truncated data", kFloatMatrixBytes.substr(0, 30), true},
      {"truncated header", kFloatMatrixBytes.substr(0, 8), true},
      {"wrong token", "XM " + kFloatMatrixBytes.substr(3), true},
      {"vector token", "FV " + kFloatMatrixBytes.substr(3), true},
      {"lying dimensions", std::string("FM \x04\xff\xff\xff\x3f\x04\xff\xff\xff\x3f", 13) + "abcd", true},
      {"negative rows", std::string("FM \x04\xfe\xff\xff\xff\x04\x01\x00\x00\x00", 13), true},
      {"rows without columns", std::string("FM \x04\x02\x00\x00\x00\x04\x00\x00\x00\x00", 13), true},
      {"bad size byte", std::string("FM \x07\x02\x00\x00\x00", 8), true},
      {"empty", "", true},
      {"ragged text", " [\n 1 2\n 3 ]\n", false},
      {"unterminated text", " [\n 1 2\n 3 4\n", false},
      {"word in text", " [ 1 x ]\n", false},
      {"no bracket", " 1 2 ]\n", false},
  };
  for (const Case &c : cases) {
    // A fresh matrix for each case, so that damage done by one cannot show up in, or be hidden by,
    // the next.
    Matrix<float> m = TwoByThree<float>();
    std::istringstream is(c.data);
    EXPECT_THROW(m.Read(is, c.binary), std::runtime_error) << c.name;
    EXPECT_TRUE(m.ApproxEqual(TwoByThree<float>(), 0.0)) << c.name;
  }
}

TEST_F(KaldiMatrixBadInput, BadVectorInputFailsAndLeavesTheVectorAsItWas) {
  // In order: one and a half of the two doubles, a dimension of 2147483647 with no data, a matrix
  // token before vector data, and a dimension of -1.
  const std::string cases[] = {kDoubleVectorBytes.substr(0, 20), std::string("DV \x04\xff\xff\xff\x7f", 8),
                               "DM " + kDoubleVectorBytes.substr(3), std::string("DV \x04\xff\xff\xff\xff", 8)};
  for (const std::string &data : cases) {
    Vector<double> v(1);
    v(0) = 9;
    std::istringstream is(data);
    EXPECT_THROW(v.Read(is, true), std::runtime_error);
    // Stops the test on a wrong size, because v(0) below is valid only while the vector still has
    // its element.
    ASSERT_EQ(v.Dim(), 1);
    EXPECT_EQ(v(0), 9);
  }
}

TEST(KaldiMatrixLayout, DefaultStrideAlignsRowsAndCanEqualTheColumns) {
  Matrix<float> padded(3, 5);
  // Five floats take 20 bytes and the row is padded to eight, 32 bytes, so code that walks the raw
  // data must step by the stride and not by the column count.
  EXPECT_EQ(padded.Stride(), 8);
  Matrix<float> exact(3, 5, kaldi::kSetZero, kaldi::kStrideEqualNumCols);
  EXPECT_EQ(exact.Stride(), 5);
  Matrix<double> m = TwoByThree<double>();
  // Arguments are first row, row count, first column, column count, so block(1, 0) is m(1, 1). The
  // block is a view: writing 7 through it replaces the -6 at m(1, 2).
  kaldi::SubMatrix<double> block = m.Range(0, 2, 1, 2);
  EXPECT_EQ(block(1, 0), 5);
  block(1, 1) = 7;
  EXPECT_EQ(m(1, 2), 7);
  EXPECT_EQ(m.Row(1).Range(1, 2)(0), 5);
  // Growing with kCopyData keeps the old elements at their row and column and zeroes the new ones.
  // The block above refers to the earlier storage and is not used after this.
  m.Resize(3, 4, kaldi::kCopyData);
  EXPECT_EQ(m(1, 2), 7);
  EXPECT_EQ(m(2, 3), 0);
}

}  // namespace
