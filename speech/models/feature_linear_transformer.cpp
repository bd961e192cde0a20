#include "ravix/models/feature_linear_transformer.h"

#include <stdexcept>

#include "kaldi/util/kaldi-io.h"

namespace ravix {

FeatureLinearTransformer::FeatureLinearTransformer(const std::string& path) {
  if (path.empty()) throw std::runtime_error("Invalid transform path!");
  kaldi::ReadKaldiObject(path, &matrix_);
  if (matrix_.NumRows() == 0 || matrix_.NumCols() == 0) {
    throw std::invalid_argument("The transform data is an empty Matrix");
  }
  rows_ = matrix_.NumRows();
  cols_ = matrix_.NumCols();
}

}  // namespace ravix
