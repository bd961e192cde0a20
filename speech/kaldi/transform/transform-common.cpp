#include "kaldi/transform/transform-common.h"

#include "kaldi/base/kaldi-error.h"

namespace kaldi {

void AffineXformStats::Init(int32_t dim, int32_t num_gs) {
  KALDI_ASSERT(dim >= 0 && num_gs >= 0);
  dim_ = dim;
  beta_ = 0;
  K_.Resize(dim, dim + 1);
  G_.assign(num_gs, SpMatrix<double>(dim + 1));
}

void AffineXformStats::SetZero() {
  beta_ = 0;
  K_.SetZero();
  for (auto &g : G_) g.SetZero();
}

void AffineXformStats::Add(const AffineXformStats &other) {
  if (other.dim_ != dim_ || other.G_.size() != G_.size())
    KALDI_ERR << "AffineXformStats::Add, dimension mismatch " << other.dim_ << " vs. " << dim_;
  beta_ += other.beta_;
  K_.AddMat(1.0, other.K_);
  for (size_t i = 0; i < G_.size(); ++i) {
    const size_t n = G_[i].SizeInValues();
    for (size_t j = 0; j < n; ++j) G_[i].Data()[j] += other.G_[i].Data()[j];
  }
}

}  // namespace kaldi
