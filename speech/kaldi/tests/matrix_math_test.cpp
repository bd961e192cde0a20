// Cholesky, inverses, products and log-domain sums beside numpy.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "kaldi/base/kaldi-error.h"
#include "kaldi/matrix/kaldi-matrix.h"
#include "kaldi/matrix/packed-matrix.h"
#include "reference.h"

namespace {

using kaldi::Matrix;
using kaldi::SpMatrix;
using kaldi::TpMatrix;
using kaldi::Vector;

// Compares matrix algebra with reference results fetched by name, and checks the errors and
// tolerances of the same classes on small matrices built by hand. Reference names carry the matrix
// size, such as "chol_8", so one loop covers several sizes. The handler appends log lines to this
// global list, which the fixture clears before each test, so a test sees only its own lines. The
// fixture also restores the previous handler at the end.
std::vector<std::string> g_lines;
void Capture(const kaldi::LogEnvelope &, const std::string &line) { g_lines.push_back(line); }

class KaldiMatrixMath : public ::testing::Test {
 protected:
  void SetUp() override {
    g_lines.clear();
    previous_ = kaldi::SetLogHandler(Capture);
  }
  void TearDown() override { kaldi::SetLogHandler(previous_); }

  // The tolerance is relative for expected values above 1 in magnitude and absolute below: with
  // tol 1e-10, an expected 200 allows 2e-8, while 0.01 allows 1e-10. A failed ASSERT leaves only
  // this helper, so the calling test carries on.
  static void ExpectNear(const kaldi::MatrixBase<double> &got, const kaldi::MatrixBase<double> &want, double tol,
                         const std::string &what) {
    ASSERT_EQ(got.NumRows(), want.NumRows()) << what;
    ASSERT_EQ(got.NumCols(), want.NumCols()) << what;
    for (int r = 0; r < got.NumRows(); r++)
      for (int c = 0; c < got.NumCols(); c++)
        ASSERT_NEAR(got(r, c), want(r, c), tol * std::max(1.0, std::abs(want(r, c)))) << what << " " << r << "," << c;
  }

  // Made on first use: cases without references start no checker.
  static const kaldi_test::Reference &Ref() { return kaldi_test::Shared("matrix_ref.py"); }
  kaldi::LogHandler previous_ = nullptr;
};

TEST_F(KaldiMatrixMath, CholeskyAndTriangularInverseMatchNumpy) {
  for (int n : {1, 3, 8, 25}) {
    const std::string suffix = "_" + std::to_string(n);
    SpMatrix<double> spd(Ref().Get("spd" + suffix), kaldi::kTakeLower);
    TpMatrix<double> chol;
    chol.Cholesky(spd);
    ExpectNear(Matrix<double>(chol), Ref().Get("chol" + suffix), 1e-10, "cholesky" + suffix);
    // Inverts in place, so the factor has to be compared before this call. The same holds for spd,
    // which must be factored before it is inverted.
    chol.Invert();
    ExpectNear(Matrix<double>(chol), Ref().Get("chol_inv" + suffix), 1e-8, "tp inverse" + suffix);
    spd.Invert();
    ExpectNear(Matrix<double>(spd), Ref().Get("spd_inv" + suffix), 1e-8, "sp inverse" + suffix);
    // Single precision gives the same factor to float accuracy.
    SpMatrix<float> spd_f(Matrix<float>(Ref().Get("spd" + suffix)), kaldi::kTakeLower);
    TpMatrix<float> chol_f;
    chol_f.Cholesky(spd_f);
    ExpectNear(Matrix<double>(Matrix<float>(chol_f)), Ref().Get("chol" + suffix), 1e-4, "float cholesky" + suffix);
  }
}

// The matrix is diagonal with 1 and -1, so the second pivot is -1 and has no real square root.
TEST_F(KaldiMatrixMath, CholeskyOfAnIndefiniteMatrixLogsTheLongTextAndThrowsTheShortOne) {
  Matrix<double> m(2, 2);
  m(0, 0) = 1;
  m(1, 1) = -1;
  SpMatrix<double> indefinite(m);
  TpMatrix<double> chol(2);
  // A marker value in the target, checked at the end to show that a failed factorization does not
  // write to it.
  chol(1, 0) = 4;
  try {
    chol.Cholesky(indefinite);
    FAIL() << "no error";
  } catch (const std::runtime_error &e) {
    EXPECT_STREQ(e.what(), "Cholesky decomposition failed.");
  }
  ASSERT_EQ(g_lines.size(), 1u);
  // A match at position 0 makes this a prefix test. It stops after the file name's colon, so the
  // source line that follows may change freely.
  EXPECT_EQ(g_lines[0].rfind("ERROR (Cholesky():speech/kaldi/matrix/packed-matrix.cpp:", 0), 0u) << g_lines[0];
  EXPECT_NE(g_lines[0].find(") Cholesky decomposition failed. Maybe matrix is not positive definite. Throwing error"),
            std::string::npos);
  EXPECT_EQ(chol(1, 0), 4);  // untouched
}

TEST_F(KaldiMatrixMath, GeneralInverseAndLogDeterminantMatchNumpy) {
  for (int n : {1, 3, 8, 25}) {
    const std::string suffix = "_" + std::to_string(n);
    Matrix<double> g = Ref().Get("gen" + suffix);
    double log_det = 0, sign = 0;
    // Replaces g by its inverse and gives the log-determinant and sign from the same call. The
    // reference keeps these two in one row, log first.
    g.Invert(&log_det, &sign);
    ExpectNear(g, Ref().Get("gen_inv" + suffix), 1e-8, "inverse" + suffix);
    Matrix<double> want = Ref().Get("gen_logdet" + suffix);
    EXPECT_NEAR(log_det, want(0, 0), 1e-9);
    EXPECT_EQ(sign, want(0, 1));
  }
  Matrix<float> singular(2, 2);
  // With all four elements 1 the determinant is 1 * 1 - 1 * 1 = 0, so there is no inverse.
  singular.Set(1.0f);
  EXPECT_THROW(singular.Invert(), std::runtime_error);
}

TEST_F(KaldiMatrixMath, ProductsMatchNumpy) {
  Matrix<double> a = Ref().Get("mm_a"), b = Ref().Get("mm_b"), c = Ref().Get("mm_c");
  // Computes c = 2 * A * B + 0.5 * c, so c must be loaded with its starting values first.
  c.AddMatMat(2.0, a, kaldi::kNoTrans, b, kaldi::kNoTrans, 0.5);
  ExpectNear(c, Ref().Get("mm_abc"), 1e-12, "A B");
  Matrix<double> btat(4, 5);
  btat.AddMatMat(1.0, b, kaldi::kTrans, a, kaldi::kTrans, 0.0);
  ExpectNear(btat, Ref().Get("mm_btat"), 1e-12, "B^T A^T");
  // References come as matrices, so the vector is taken from row 0, and the result is put into a 1
  // x 5 matrix below to reuse ExpectNear.
  Vector<double> v(Ref().Get("mm_v").Row(0)), av(5);
  av.AddMatVec(3.0, a, kaldi::kNoTrans, v, 0.0);
  Matrix<double> av_m(1, 5);
  av_m.Row(0).CopyFromVec(av);
  ExpectNear(av_m, Ref().Get("mm_av"), 1e-12, "A v");
}

TEST_F(KaldiMatrixMath, LogSumExpMatchesNumpyWithAndWithoutPruning) {
  Vector<double> x(Ref().Get("lse_in").Row(0));
  EXPECT_NEAR(x.LogSumExp(), Ref().Get("lse_out")(0, 0), 1e-12);
  // The pruned sum has a reference of its own and need not equal the full sum.
  EXPECT_NEAR(x.LogSumExp(5.0), Ref().Get("lse_pruned_5")(0, 0), 1e-12);
  Vector<float> xf(x);
  EXPECT_NEAR(xf.LogSumExp(), Ref().Get("lse_out")(0, 0), 1e-4);
}

TEST_F(KaldiMatrixMath, LogOfANegativeNumberIsAnError) {
  Vector<float> v(3);
  v(0) = 1.0f;
  v(1) = 0.0f;
  v(2) = -0.5f;
  try {
    v.ApplyLog();
    FAIL() << "no error";
  } catch (const std::runtime_error &e) {
    EXPECT_NE(std::string(e.what()).find(") Trying to take log of a negative number."), std::string::npos);
  }
  // Only ok(0) is set. The other element keeps its initial zero, whose logarithm must come out as
  // minus infinity and not as an error.
  Vector<float> ok(2);
  ok(0) = 1.0f;
  ok.ApplyLog();
  EXPECT_EQ(ok(0), 0.0f);
  EXPECT_TRUE(std::isinf(ok(1)) && ok(1) < 0);
}

TEST_F(KaldiMatrixMath, UnitTestHasTolerance1e5AndCountsEmptyAsUnit) {
  EXPECT_TRUE(Matrix<float>().IsUnit());
  Matrix<float> m(3, 3);
  m.SetUnit();
  EXPECT_TRUE(m.IsUnit());
  // Just inside the 1e-5 tolerance; 2e-5 below is just outside. Together they pin the limit from
  // both sides.
  m(0, 2) = 0.9e-5f;
  EXPECT_TRUE(m.IsUnit());
  m(0, 2) = 2e-5f;
  EXPECT_FALSE(m.IsUnit());
  Matrix<float> rect(2, 3);
  rect.SetUnit();
  EXPECT_TRUE(rect.IsUnit());
}

TEST_F(KaldiMatrixMath, ApproxEqualAtToleranceZeroIsEqualityAndSizesMustMatch) {
  Vector<float> a(3), b(3);
  a.Set(1.0f);
  b.Set(1.0f);
  EXPECT_TRUE(a.ApproxEqual(b, 0.0));
  // The next float above 1, about 1.00000012. Tolerance 0 must tell it from 1, while the default
  // tolerance must not.
  b(2) = std::nextafter(1.0f, 2.0f);
  EXPECT_FALSE(a.ApproxEqual(b, 0.0));
  EXPECT_TRUE(a.ApproxEqual(b));
  // A size mismatch is an error by the caller and throws, where differing values merely return
  // false.
  EXPECT_THROW(a.ApproxEqual(Vector<float>(2)), std::runtime_error);
  EXPECT_THROW(Matrix<float>(2, 2).ApproxEqual(Matrix<float>(2, 3)), std::runtime_error);
}

}  // namespace
