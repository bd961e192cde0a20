// The FFTs beside numpy: the packed real layout, other even lengths,
// complex transforms in both directions, and the refused sizes.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "kaldi/base/kaldi-error.h"
#include "kaldi/matrix/kaldi-vector.h"
#include "kaldi/matrix/matrix-functions.h"
#include "kaldi/matrix/srfft.h"
#include "reference.h"

namespace {

using kaldi::Vector;

class KaldiFft : public ::testing::Test {
 protected:
  // The refused sizes below report errors through the log; dropping them keeps the test output
  // readable.
  static void Drop(const kaldi::LogEnvelope &, const std::string &) {}
  void SetUp() override { previous_ = kaldi::SetLogHandler(Drop); }
  void TearDown() override { kaldi::SetLogHandler(previous_); }

  template <typename Real>
  static Vector<Real> Load(const std::string &name) {
    // References are stored in double as a matrix of one row; the float tests get them narrowed
    // here.
    return Vector<Real>(Ref().Get(name).Row(0));
  }

  // Largest difference relative to the largest reference magnitude.
  template <typename Real>
  static double RelError(const kaldi::VectorBase<Real> &got, const kaldi::VectorBase<double> &want) {
    // The small starting scale keeps an all-zero reference from dividing zero by zero. One scale
    // serves the whole vector, so tiny spectrum values beside large ones are not held to their own
    // relative precision. got must be at least as long as want.
    double worst = 0, scale = 1e-30;
    for (int i = 0; i < want.Dim(); i++) {
      worst = std::max(worst, std::abs(static_cast<double>(got(i)) - want(i)));
      scale = std::max(scale, std::abs(want(i)));
    }
    return worst / scale;
  }

  // Made on first use: cases without references start no checker.
  static const kaldi_test::Reference &Ref() { return kaldi_test::Shared("matrix_ref.py"); }
  kaldi::LogHandler previous_ = nullptr;
};

// Powers of two first, then other even lengths. Half of 802 is the prime 401, which cannot be
// split into smaller transforms.
const int kRealSizes[] = {2, 4, 8, 16, 64, 256, 512, 1024, 6, 10, 12, 18, 30, 100, 154, 400, 800, 802};

TEST_F(KaldiFft, RealFftGivesNumpysSpectrumInThePackedLayout) {
  for (int n : kRealSizes) {
    const std::string suffix = "_" + std::to_string(n);
    // The n real values hold the DC term, then the Nyquist term, then real and imaginary parts in
    // pairs: for n = 8 that is X0, X4, Re X1, Im X1 and so on to X3. Both ends of the spectrum are
    // purely real, which is why they fit in one pair.
    Vector<double> want = Load<double>("rfft_out" + suffix);
    Vector<double> d = Load<double>("rfft_in" + suffix);
    kaldi::RealFft(&d, true);
    EXPECT_LT(RelError(d, want), 1e-12) << n;
    Vector<float> f = Load<float>("rfft_in" + suffix);
    kaldi::RealFft(&f, true);
    // About 17 times the float epsilon of 1.2e-7, where the double check above allows 1e-12.
    EXPECT_LT(RelError(f, want), 2e-6) << n;
    // Backward gives n times the signal.
    kaldi::RealFft(&d, false);
    // The transform works in place and has overwritten the input, so the signal is loaded afresh.
    Vector<double> signal = Load<double>("rfft_in" + suffix);
    signal.Scale(n);
    EXPECT_LT(RelError(d, signal), 1e-12) << n;
  }
}

TEST_F(KaldiFft, SplitRadixRealFftAgreesForPowersOfTwo) {
  // 2 is left out because the real transform runs a complex one of half the size, and one point is
  // refused, as the last test shows.
  for (int n : {4, 8, 16, 64, 256, 512, 1024}) {
    const std::string suffix = "_" + std::to_string(n);
    Vector<float> x = Load<float>("rfft_in" + suffix);
    kaldi::SplitRadixRealFft<float> fft(n);
    fft.Compute(x.Data(), true);
    EXPECT_LT(RelError(x, Load<double>("rfft_out" + suffix)), 2e-6) << n;
    // The forward call went without a scratch buffer and this one passes an empty one, so both
    // ways of calling are covered.
    std::vector<float> scratch;
    fft.Compute(x.Data(), false, &scratch);
    Vector<double> signal = Load<double>("rfft_in" + suffix);
    signal.Scale(n);
    EXPECT_LT(RelError(x, signal), 2e-6) << n;
  }
}

TEST_F(KaldiFft, ComplexFftMatchesNumpyBothWays) {
  for (int n : {1, 2, 4, 16, 256, 3, 5, 6, 7, 15, 49, 200, 400}) {
    const std::string suffix = "_" + std::to_string(n);
    // The input holds n complex numbers as 2n interleaved values. bwd is copied before fwd is
    // transformed, so both directions start from the same data and the second is no round trip.
    Vector<double> fwd = Load<double>("cfft_in" + suffix), bwd = fwd;
    kaldi::ComplexFft(&fwd, true);
    kaldi::ComplexFft(&bwd, false);
    EXPECT_LT(RelError(fwd, Load<double>("cfft_fwd" + suffix)), 1e-12) << n;
    EXPECT_LT(RelError(bwd, Load<double>("cfft_bwd" + suffix)), 1e-12) << n;
    // n & (n - 1) clears the lowest set bit, so it is zero for powers of two: 16 & 15 = 0, but 6 &
    // 5 = 4. One passes this as well and is excluded separately, because the constructor refuses
    // it.
    if ((n & (n - 1)) == 0 && n > 1) {
      Vector<float> x = Load<float>("cfft_in" + suffix);
      kaldi::SplitRadixComplexFft<float>(n).Compute(x.Data(), true);
      EXPECT_LT(RelError(x, Load<double>("cfft_fwd" + suffix)), 2e-6) << n;
      Vector<double> in = Load<double>("cfft_in" + suffix);
      std::vector<double> re(n), im(n);
      for (int i = 0; i < n; i++) {
        // This overload takes the real and imaginary parts in two arrays, so the interleaved pairs
        // are pulled apart.
        re[i] = in(2 * i);
        im[i] = in(2 * i + 1);
      }
      kaldi::SplitRadixComplexFft<double>(n).Compute(re.data(), im.data(), false);
      Vector<double> want = Load<double>("cfft_bwd" + suffix);
      // For n = 4 the last complex value sits at 6 and 7 of the interleaved reference.
      EXPECT_NEAR(re[n - 1], want(2 * n - 2), 1e-9);
      EXPECT_NEAR(im[n - 1], want(2 * n - 1), 1e-9);
    }
  }
}

TEST_F(KaldiFft, SplitRadixRefusesSizesThatAreNotPowersOfTwoAboveOne) {
  const std::string text = "SplitRadixComplexFft called with invalid number of points ";
  struct Case {
    int n;
    bool real;
    // The number expected in the message. A real transform passes on half its size, so 12 is
    // reported as 6 and 2 as 1.
    std::string points;
  } cases[] = {{0, true, "0"}, {2, true, "1"}, {0, false, "0"}, {1, false, "1"}, {6, false, "6"}, {12, true, "6"}};
  for (const Case &c : cases) {
    try {
      if (c.real) kaldi::SplitRadixRealFft<float> fft(c.n);
      else kaldi::SplitRadixComplexFft<float> fft(c.n);
      // Does not end the test, so the remaining sizes are still tried.
      ADD_FAILURE() << c.n << " accepted";
    } catch (const std::runtime_error &e) {
      const std::string what = e.what();
      // Compares the end of the message, because the error text carries a prefix in front of it.
      EXPECT_EQ(what.substr(what.size() - text.size() - c.points.size()), text + c.points) << what;
    }
  }
  // The real transform treats its input as pairs, so an odd length has no valid packing.
  Vector<float> odd(5);
  EXPECT_THROW(kaldi::RealFft(&odd, true), std::runtime_error);
}

}  // namespace
