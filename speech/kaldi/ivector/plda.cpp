/*
 * Builds, saves and restores a Plda model made of a mean, a square transform and a variance
 * vector. Both the constructor and Read pass through CheckSizes and then ComputeDerivedVars, so
 * the stored offset matches the parameters.
 */
#include "kaldi/ivector/plda.h"

#include "kaldi/base/io-funcs.h"
#include "kaldi/base/kaldi-error.h"

namespace kaldi {
namespace {

void CheckSizes(const VectorBase<double> &mean, const MatrixBase<double> &transform,
                const VectorBase<double> &psi) {
  const int32_t dim = mean.Dim();
  if (dim <= 0 || transform.NumRows() != dim || transform.NumCols() != dim || psi.Dim() != dim)
    KALDI_ERR << "Plda: inconsistent sizes: mean " << dim << ", transform " << transform.NumRows() << "x"
              << transform.NumCols() << ", psi " << psi.Dim();
  if (psi.Min() < 0) KALDI_ERR << "Plda: negative between-class variance in psi";
}

}  // namespace

Plda::Plda(const VectorBase<double> &mean, const MatrixBase<double> &transform, const VectorBase<double> &psi)
    : mean_(mean), transform_(transform), psi_(psi) {
  CheckSizes(mean_, transform_, psi_);
  ComputeDerivedVars();
}

void Plda::ComputeDerivedVars() {
  offset_.Resize(Dim());
  // Sets offset to -transform * mean, so transform * x + offset equals transform * (x - mean). The
  // final 0.0 discards the old contents.
  offset_.AddMatVec(-1.0, transform_, kNoTrans, mean_, 0.0);
}

void Plda::Write(std::ostream &os, bool binary) const {
  WriteToken(os, binary, "<Plda>");
  mean_.Write(os, binary);
  transform_.Write(os, binary);
  psi_.Write(os, binary);
  WriteToken(os, binary, "</Plda>");
}

void Plda::Read(std::istream &is, bool binary) {
  // Reading into locals and swapping after the checks leaves the model unchanged when the input is
  // bad.
  Vector<double> mean, psi;
  Matrix<double> transform;
  ExpectToken(is, binary, "<Plda>");
  mean.Read(is, binary);
  transform.Read(is, binary);
  psi.Read(is, binary);
  ExpectToken(is, binary, "</Plda>");
  CheckSizes(mean, transform, psi);
  mean_.Swap(&mean);
  transform_.Swap(&transform);
  psi_.Swap(&psi);
  ComputeDerivedVars();
}

}  // namespace kaldi
