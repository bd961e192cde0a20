// A feature linear transform read from a Kaldi matrix file (binary or text).
#pragma once

#include <string>

#include "kaldi/matrix/kaldi-matrix.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API FeatureLinearTransformer {
 public:
  // Throws std::runtime_error "Invalid transform path!" for an empty path and
  // std::invalid_argument "The transform data is an empty Matrix" for 0 x N.
  explicit FeatureLinearTransformer(const std::string& path);
  const kaldi::Matrix<float>& matrix() const { return matrix_; }
  int rows() const { return rows_; }
  int cols() const { return cols_; }

 private:
  kaldi::Matrix<float> matrix_;
  int rows_ = 0;
  int cols_ = 0;
};

}  // namespace ravix
