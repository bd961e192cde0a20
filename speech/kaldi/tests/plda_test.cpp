// PLDA model: the hand-made binary fixture, derived offset, text round trip
// and refused files.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "kaldi/ivector/plda.h"
#include "kaldi_bytes.h"
#include "log_capture.h"

namespace {

using kaldi::Plda;
using kaldi_test::Bytes;
using kaldi_test::ErrorOf;

// The three fixtures agree on dimension 2, and their values are exact in binary as well as short
// in decimal, so exact comparison works in both forms.
const Bytes &Mean() {
  static const Bytes b = Bytes().DoubleVec({1.0, -2.0});
  return b;
}
// Values are listed row by row: (0.5, 0) and then (1, 2).
const Bytes &Transform() {
  static const Bytes b = Bytes().DoubleMat(2, 2, {0.5, 0.0, 1.0, 2.0});
  return b;
}
const Bytes &Psi() {
  static const Bytes b = Bytes().DoubleVec({3.0, 0.25});
  return b;
}

// Puts the opening and closing tokens around any body, so a test can swap or damage the middle
// part alone.
std::string Fixture(const std::string &middle) { return Bytes().Token("<Plda>").Raw(middle).Token("</Plda>").str(); }

class KaldiPlda : public kaldi_test::KaldiLogTest {};

TEST_F(KaldiPlda, ReadsTheBinaryFixtureComputesTheOffsetAndWritesItBack) {
  const std::string fixture = Fixture(Mean().str() + Transform().str() + Psi().str());
  std::istringstream is(fixture);
  Plda plda;
  plda.Read(is, true);
  ASSERT_EQ(plda.Dim(), 2);
  // offset = -transform * mean
  EXPECT_DOUBLE_EQ(plda.offset()(0), -0.5);
  // Row 1 of the transform is (1, 2), so the offset is -(1 * 1 + 2 * -2) = 3. Row 0 gives -(0.5 *
  // 1 + 0 * -2) = -0.5.
  EXPECT_DOUBLE_EQ(plda.offset()(1), 3.0);
  EXPECT_DOUBLE_EQ(plda.psi()(1), 0.25);
  std::ostringstream os;
  plda.Write(os, true);
  EXPECT_EQ(os.str(), fixture);

  std::ostringstream text;
  plda.Write(text, false);
  EXPECT_EQ(text.str(), "<Plda>  [ 1 -2 ]\n [\n  0.5 0 \n  1 2 ]\n [ 3 0.25 ]\n</Plda> ");
  std::istringstream tis(text.str());
  Plda from_text;
  from_text.Read(tis, false);
  // The text holds mean, transform and psi but no offset, so the value 3 shows that Read computes
  // it for this form too.
  EXPECT_DOUBLE_EQ(from_text.offset()(1), 3.0);
}

TEST_F(KaldiPlda, TokensOutOfOrderAndLyingSizesAreRefused) {
  struct Case {
    const char *what;
    std::string bytes;
  };
  const Case cases[] = {
      {"no opening token", Mean().str() + Transform().str() + Psi().str() + "</Plda> "},
      {"transform before mean", Fixture(Transform().str() + Mean().str() + Psi().str())},
      {"psi before transform", Fixture(Mean().str() + Psi().str() + Transform().str())},
      {"closing token before psi", Bytes().Token("<Plda>").Raw(Mean().str() + Transform().str()).Token("</Plda>")
                                       .Raw(Psi().str()).str()},
      {"closing token missing", Bytes().Token("<Plda>").Raw(Mean().str() + Transform().str() + Psi().str()).str()},
      {"psi too short", Fixture(Mean().str() + Transform().str() + Bytes().DoubleVec({1.0}).str())},
      {"transform not square", Fixture(Mean().str() + Bytes().DoubleMat(2, 1, {1.0, 2.0}).str() + Psi().str())},
      {"negative psi", Fixture(Mean().str() + Transform().str() + Bytes().DoubleVec({1.0, -1.0}).str())},
      {"empty model", Fixture(Bytes().DoubleVec({}).str() + Bytes().DoubleMat(0, 0, {}).str() +
                              Bytes().DoubleVec({}).str())},
  };
  for (const Case &c : cases) {
    std::istringstream is(c.bytes);
    Plda plda;
    EXPECT_FALSE(ErrorOf([&] { plda.Read(is, true); }).empty()) << c.what;
    // A refused read must not leave a partly filled model, even when the mean and transform before
    // the fault were well formed.
    EXPECT_EQ(plda.Dim(), 0) << c.what;
  }
  const std::string good = Fixture(Mean().str() + Transform().str() + Psi().str());
  // Covers every cut from the empty input up to one byte short of the whole model.
  for (size_t len = 0; len < good.size(); ++len) {
    std::istringstream is(good.substr(0, len));
    Plda plda;
    EXPECT_FALSE(ErrorOf([&] { plda.Read(is, true); }).empty()) << "prefix " << len;
  }
}

}  // namespace
