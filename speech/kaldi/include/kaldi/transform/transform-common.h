// Sufficient statistics of an affine feature transform W = [A b] (D x
// (D+1)): the count beta, the linear statistics K (D x (D+1)) and one
// symmetric (D+1) x (D+1) quadratic statistic G_i per output dimension.
#ifndef KALDI_TRANSFORM_TRANSFORM_COMMON_H_
#define KALDI_TRANSFORM_TRANSFORM_COMMON_H_

#include <cstdint>
#include <vector>

#include "kaldi/matrix/kaldi-matrix.h"
#include "kaldi/matrix/packed-matrix.h"

namespace kaldi {

class KALDI_API AffineXformStats {
 public:
  AffineXformStats() = default;
  AffineXformStats(const AffineXformStats &other) = default;
  AffineXformStats &operator=(const AffineXformStats &other) = default;
  virtual ~AffineXformStats() = default;

  // Zero statistics for transforms of dimension `dim` (square A).
  void Init(int32_t dim, int32_t num_gs);
  void SetZero();
  // this += other; the dimensions must match.
  void Add(const AffineXformStats &other);
  int32_t Dim() const { return dim_; }

  double beta_ = 0;
  Matrix<double> K_;
  std::vector<SpMatrix<double>> G_;
  int32_t dim_ = 0;
};

}  // namespace kaldi

#endif  // KALDI_TRANSFORM_TRANSFORM_COMMON_H_
