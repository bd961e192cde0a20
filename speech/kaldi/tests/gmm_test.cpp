// Diagonal GMMs against numpy, their errors, and the model file forms.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "kaldi/base/io-funcs.h"
#include "kaldi/gmm/am-diag-gmm.h"
#include "kaldi/gmm/diag-gmm.h"
#include "log_capture.h"
#include "reference.h"

namespace {

using kaldi::AmDiagGmm;
using kaldi::DiagGmm;
using kaldi::Matrix;
using kaldi::Vector;
using kaldi_test::EndsWith;
using kaldi_test::ErrorOf;

// Scores diagonal GMMs and compares them with reference matrices from gmm_ref.py, then provokes
// errors and sends models through their text and binary forms. Models come either from the
// reference data or from MakeGmm, whose parameters follow a fixed formula, and Serialize turns a
// model into a string so that two can be compared byte for byte. Failures are checked through
// ErrorOf, which is expected to give non-empty text when the call fails, and through the log lines
// the fixture collects. The last two tests wrap the same GMMs in an acoustic model and check its
// header against its contents.
const kaldi_test::Reference &Ref() { return kaldi_test::Shared("gmm_ref.py"); }

// Variances cycle through 0.5, 0.75 and 1.0, so they stay positive and can be inverted. With comps
// 2, dim 4 and spread 1, component 1 gets means 1, 0, -1, -2 and variances 0.75, 1.0, 0.5, 0.75.
DiagGmm MakeGmm(int32_t comps, int32_t dim, float spread) {
  Vector<float> w(comps);
  Matrix<float> means(comps, dim), vars(comps, dim);
  // The float literal keeps this from being an integer division, which would give 0 for more than
  // one component.
  w.Set(1.0f / comps);
  for (int32_t m = 0; m < comps; ++m)
    for (int32_t d = 0; d < dim; ++d) {
      means(m, d) = spread * (m - d);
      vars(m, d) = 0.5f + 0.25f * ((m + d) % 3);
    }
  DiagGmm gmm;
  gmm.SetParams(w, means, vars);
  return gmm;
}

std::string Serialize(const DiagGmm &gmm, bool binary) {
  std::ostringstream os;
  gmm.Write(os, binary);
  return os.str();
}

class KaldiGmm : public kaldi_test::KaldiLogTest {};

TEST_F(KaldiGmm, LogLikelihoodsPosteriorsAndBatchScoringMatchNumpy) {
  for (int c = 0; c < 4; ++c) {
    const std::string p = "gmm" + std::to_string(c) + "_";
    DiagGmm gmm;
    // The reference holds matrices only, so the weights come as a matrix whose first row is the
    // vector. The model works in float while the expected values stay in double.
    gmm.SetParams(Vector<float>(Ref().Get(p + "weights").Row(0)), Matrix<float>(Ref().Get(p + "means")),
                  Matrix<float>(Ref().Get(p + "vars")));
    const Matrix<float> frames(Ref().Get(p + "frames"));
    const Matrix<double> comp = Ref().Get(p + "comp_loglikes"), total = Ref().Get(p + "loglikes"),
                         post = Ref().Get(p + "posteriors");
    Matrix<float> batch;
    // The whole batch is scored once before the loop, so each frame's row can be held against the
    // same reference as the single-frame call.
    gmm.LogLikelihoods(frames, &batch);
    for (int32_t t = 0; t < frames.NumRows(); ++t) {
      Vector<float> loglikes, posteriors;
      gmm.LogLikelihoods(frames.Row(t), &loglikes);
      // Stops the test on a size mismatch, since the loop below uses m as a column of comp.
      ASSERT_EQ(loglikes.Dim(), comp.NumCols());
      for (int32_t m = 0; m < loglikes.Dim(); ++m) {
        // The tolerance is absolute plus relative because float error grows with the size of the
        // score: for an expected -100 it is 0.002 + 0.001 = 0.003.
        EXPECT_NEAR(loglikes(m), comp(t, m), 2e-3 + 1e-5 * std::abs(comp(t, m))) << p << t << "," << m;
        EXPECT_NEAR(batch(t, m), comp(t, m), 2e-3 + 1e-5 * std::abs(comp(t, m))) << p << t << "," << m;
      }
      EXPECT_NEAR(gmm.LogLikelihood(frames.Row(t)), total(0, t), 2e-3 + 1e-5 * std::abs(total(0, t)));
      // One call gives two results: the return value is the frame's total log-likelihood, and the
      // posteriors go to the output vector checked next.
      EXPECT_NEAR(gmm.ComponentPosteriors(frames.Row(t), &posteriors), total(0, t),
                  2e-3 + 1e-5 * std::abs(total(0, t)));
      for (int32_t m = 0; m < posteriors.Dim(); ++m) EXPECT_NEAR(posteriors(m), post(t, m), 1e-4);
    }
  }
}

TEST_F(KaldiGmm, WrongDimensionAndMissingConstantsAreKaldiErrors) {
  const DiagGmm gmm = MakeGmm(2, 4, 1.0f);
  Vector<float> frame(3), out;
  // Only the end of the message is compared, so whatever precedes it may vary. The text names
  // ComponentLogLikelihood although LogLikelihoods was called.
  EXPECT_TRUE(EndsWith(ErrorOf([&] { gmm.LogLikelihoods(frame, &out); }), "DiagGmm::ComponentLogLikelihood, dimension mismatch 3 vs. 4"));
  ASSERT_FALSE(Lines().empty());
  // Searching backwards from position 0 can match only at the start, so this asks whether the
  // logged line begins with the name of the function called.
  EXPECT_EQ(Lines().back().rfind("ERROR (LogLikelihoods():", 0), 0u) << Lines().back();
  // For the batch call the columns are the feature dimension: two frames of 5 values against a
  // model of 4.
  Matrix<float> frames(2, 5), scores;
  EXPECT_TRUE(EndsWith(ErrorOf([&] { gmm.LogLikelihoods(frames, &scores); }), "DiagGmm::ComponentLogLikelihood, dimension mismatch 5 vs. 4"));

  // A model that is only given its sizes has no constants yet. The frame has the right dimension,
  // so the dimension check cannot be the one that fires.
  DiagGmm raw(2, 4);
  Vector<float> frame4(4);
  EXPECT_TRUE(EndsWith(ErrorOf([&] { raw.ComponentPosteriors(frame4, &out); }), "Must call ComputeGconsts() before computing likelihood"));
  EXPECT_EQ(Lines().back().rfind("ERROR (ComponentPosteriors():", 0), 0u) << Lines().back();
}

TEST_F(KaldiGmm, TextFormIsKaldisAndBothFormsRoundTrip) {
  const std::string text =
      "<DiagGMM> \n"
      "<GCONSTS>  [ -1.418939 -2.918939 ]\n"
      "<WEIGHTS>  [ 0.5 0.5 ]\n"
      "<MEANS_INVVARS>  [\n  0 \n  1 ]\n"
      "<INV_VARS>  [\n  1 \n  1 ]\n"
      "</DiagGMM> \n";
  std::istringstream is(text);
  DiagGmm gmm;
  gmm.Read(is, false);
  ASSERT_EQ(gmm.NumGauss(), 2);
  ASSERT_EQ(gmm.Dim(), 1);
  // log(0.5) - 0.5 log(2 pi) - 0.5 * mean^2
  EXPECT_NEAR(gmm.gconsts()(0), -1.6120857, 1e-6);
  // With inverse variance 1, the second mean is 1: -0.6931 - 0.9189 - 0.5 = -2.1121, where the
  // file said -2.918939.
  EXPECT_NEAR(gmm.gconsts()(1), -2.1120857, 1e-6);
  // The stored constants were wrong on purpose: they are recomputed.
  const std::string written = Serialize(gmm, false);
  // The search starts at the means, after the constants and weights, so this check does not depend
  // on how many digits those print.
  EXPECT_NE(written.find("<MEANS_INVVARS>  [\n  0 \n  1 ]\n<INV_VARS>  [\n  1 \n  1 ]\n</DiagGMM> \n"),
            std::string::npos)
      << written;
  std::istringstream again(written);
  DiagGmm reread;
  reread.Read(again, false);
  // Text is compared with text, so the second pass must lose nothing more than the first one did.
  EXPECT_EQ(Serialize(reread, false), written);

  const DiagGmm big = MakeGmm(5, 3, 0.5f);
  const std::string binary = Serialize(big, true);
  // The binary form has a space and no newline after the opening token, and the constants follow
  // as a float vector.
  EXPECT_EQ(binary.rfind("<DiagGMM> <GCONSTS> FV ", 0), 0u);
  std::istringstream bis(binary);
  DiagGmm from_binary;
  from_binary.Read(bis, true);
  EXPECT_EQ(Serialize(from_binary, true), binary);
}

TEST_F(KaldiGmm, AcousticModelHoldsOnePdfPerGmmAndRoundTrips) {
  AmDiagGmm am;
  // Both pdfs have dimension 3, and their 2 and 3 components give the total of 5 checked below.
  am.AddPdf(MakeGmm(2, 3, 1.0f));
  am.AddPdf(MakeGmm(3, 3, -0.5f));
  EXPECT_EQ(am.NumPdfs(), 2);
  EXPECT_EQ(am.NumGauss(), 5);
  EXPECT_EQ(am.Dim(), 3);
  // The model's dimension is 3 by now, so a pdf of dimension 4 must be refused.
  EXPECT_FALSE(ErrorOf([&] { am.AddPdf(MakeGmm(1, 4, 1.0f)); }).empty());
  // Pdfs are numbered from 0, so 2 is the first number out of range.
  EXPECT_FALSE(ErrorOf([&] { am.GetPdf(2); }).empty());
  for (bool binary : {true, false}) {
    std::ostringstream os;
    am.Write(os, binary);
    std::istringstream is(os.str());
    AmDiagGmm read;
    read.Read(is, binary);
    std::ostringstream again;
    read.Write(again, binary);
    // Text keeps seven digits; binary is exact.
    if (binary) {
      EXPECT_EQ(again.str(), os.str());
    }
    Vector<float> x(3);
    x(0) = 0.3f;
    // A tolerance of 0 demands the very same float after the binary round trip, while text may
    // differ by its rounding.
    EXPECT_NEAR(read.LogLikelihood(1, x), am.LogLikelihood(1, x), binary ? 0.0 : 1e-4);
  }
}

TEST_F(KaldiGmm, TruncatedAndLyingModelsFailWithKaldiErrors) {
  AmDiagGmm am;
  am.AddPdf(MakeGmm(2, 2, 1.0f));
  std::ostringstream os;
  am.Write(os, true);
  const std::string good = os.str();
  // Each cut is tried, from the empty stream to one byte short of the whole; the complete model is
  // left out because it must load.
  for (size_t len = 0; len < good.size(); ++len) {
    std::istringstream is(good.substr(0, len));
    AmDiagGmm read;
    EXPECT_FALSE(ErrorOf([&] { read.Read(is, true); }).empty()) << "prefix " << len;
    // A failed read must not leave the pdfs it had already read in the model.
    EXPECT_EQ(read.NumPdfs(), 0);
  }
  // Each text has one defect and is otherwise well formed up to that point. The last one gives a
  // negative number of pdfs and ends there.
  const std::string lies[] = {
      // more pdfs than present
      "<DIMENSION> 1 <NUMPDFS> 2 <DiagGMM> <WEIGHTS> [ 1 ] <MEANS_INVVARS> [ \n 0 ] <INV_VARS> [ \n 1 ] </DiagGMM> ",
      // component count disagrees
      "<DIMENSION> 1 <NUMPDFS> 1 <DiagGMM> <WEIGHTS> [ 0.5 0.5 ] <MEANS_INVVARS> [ \n 0 ] <INV_VARS> [ \n 1 ] "
      "</DiagGMM> ",
      // negative inverse variance
      "<DIMENSION> 1 <NUMPDFS> 1 <DiagGMM> <WEIGHTS> [ 1 ] <MEANS_INVVARS> [ \n 0 ] <INV_VARS> [ \n -1 ] </DiagGMM> ",
      // dimension of the pdf differs from the header
      "<DIMENSION> 2 <NUMPDFS> 1 <DiagGMM> <WEIGHTS> [ 1 ] <MEANS_INVVARS> [ \n 0 ] <INV_VARS> [ \n 1 ] </DiagGMM> ",
      // a part missing
      "<DIMENSION> 1 <NUMPDFS> 1 <DiagGMM> <WEIGHTS> [ 1 ] <INV_VARS> [ \n 1 ] </DiagGMM> ",
      // unknown token
      "<DIMENSION> 1 <NUMPDFS> 1 <DiagGMM> <MIXTURES> [ 1 ] </DiagGMM> ",
      "<DIMENSION> 1 <NUMPDFS> -3 ",
  };
  for (const std::string &lie : lies) {
    std::istringstream is(lie);
    AmDiagGmm read;
    EXPECT_FALSE(ErrorOf([&] { read.Read(is, false); }).empty()) << lie;
  }
}

}  // namespace
