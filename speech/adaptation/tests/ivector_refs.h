// The reference arrays of ivector_ref.py (numpy), read as float matrices
// and vectors, and comparisons within float rounding.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

#include "kaldi/matrix/kaldi-matrix.h"
#include "kaldi/util/kaldi-io.h"
#include "port/testing/script_output.h"

namespace ravix {
namespace ivector_refs {

inline const std::string& references() {
  // A function-local static, so the script's output is requested once per process and later calls
  // reuse the directory.
  static const std::string dir = port::testing::scriptOutput(
      ADAPTATION_TEST_PYTHON, std::string(ADAPTATION_TEST_DIR) + "/ivector_ref.py",
      {std::string(ADAPTATION_TEST_KALDI_HELPERS) + "/kaldi_ref.py"}, ADAPTATION_REF_CACHE);
  return dir;
}

// The file is read in double precision and then narrowed to float. InitKaldiInputStream consumes
// the header and sets `binary`, so it has to run before Read.
inline kaldi::Matrix<float> refMatrix(const std::string& name) {
  kaldi::Matrix<double> m;
  std::ifstream in(references() + "/" + name + ".mat", std::ios::binary);
  bool binary = false;
  EXPECT_TRUE(in && kaldi::InitKaldiInputStream(in, &binary)) << name;
  m.Read(in, binary);
  return kaldi::Matrix<float>(m);
}

// Vectors are stored as matrices; row 0 is the vector and further rows would be ignored.
inline kaldi::Vector<float> refVector(const std::string& name) {
  const kaldi::Matrix<float> m = refMatrix(name);
  kaldi::Vector<float> v(m.NumCols());
  v.CopyFromVec(m.Row(0));
  return v;
}

// The tolerance is 1e-4 * (1 + |want|): 1e-4 around 0, and 0.01 for a value of 99. A size mismatch
// leaves this helper only; the calling test goes on.
inline void expectNear(const kaldi::MatrixBase<float>& got, const kaldi::MatrixBase<float>& want,
                       const std::string& what) {
  ASSERT_EQ(got.NumRows(), want.NumRows()) << what;
  ASSERT_EQ(got.NumCols(), want.NumCols()) << what;
  for (int r = 0; r < got.NumRows(); ++r)
    for (int c = 0; c < got.NumCols(); ++c)
      EXPECT_NEAR(got(r, c), want(r, c), 1e-4 * (1 + std::fabs(want(r, c)))) << what << " (" << r << ", " << c << ")";
}

inline void expectNear(const kaldi::VectorBase<float>& got, const kaldi::VectorBase<float>& want,
                       const std::string& what) {
  ASSERT_EQ(got.Dim(), want.Dim()) << what;
  for (int i = 0; i < got.Dim(); ++i) EXPECT_NEAR(got(i), want(i), 1e-4 * (1 + std::fabs(want(i)))) << what << " " << i;
}

}  // namespace ivector_refs
}  // namespace ravix
