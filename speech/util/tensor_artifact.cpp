/*
 * Converts tensors between a flat list of floats and the typed vector, matrix, rank 3 and rank 4
 * forms, and maps the artifact enums to their config names and back. makeTensorData() checks the
 * shape against the values and builds the typed form; Data::values() goes the other way with a
 * visitor. Both use the same row by row order, so a tensor can be flattened and rebuilt in another
 * shape with the same number of values. Ranks 3 and 4 are held as one matrix whose columns are the
 * last dimension.
 */
#include "ravix/util/tensor_artifact.h"

#include <boost/make_shared.hpp>
#include <stdexcept>

namespace ravix {
namespace {

// Searches by value, so it walks the whole map in the worst case. The result refers to a key
// inside the map or to a static string, so the map passed in must outlive it; the static maps
// below do.
template <typename E>
const std::string& nameIn(const std::map<std::string, E>& map, E value) {
  for (const auto& item : map) {
    if (item.second == value) return item.first;
  }
  static const std::string unknown = "unknown";
  return unknown;
}

std::vector<float> matrixValues(const TensorArtifact::Data::Matrix& m) {
  std::vector<float> out;
  out.reserve(static_cast<size_t>(m.NumRows()) * m.NumCols());
  // Copies row by row because the rows of a Kaldi matrix may be padded, so one copy across the
  // whole block could pick up padding. A 2 by 3 matrix gives six floats, with row 1, column 2 at
  // index 5.
  for (int r = 0; r < m.NumRows(); ++r) out.insert(out.end(), m.RowData(r), m.RowData(r) + m.NumCols());
  return out;
}

TensorArtifact::Data::Matrix matrixOf(const std::vector<float>& values, int rows, int cols) {
  TensorArtifact::Data::Matrix m(rows, cols, TensilRt::kaldi::kStrideEqualNumCols);
  // Needs at least rows * cols values and does not check this itself; makeTensorData() compares
  // the counts before it calls.
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) m(r, c) = values[static_cast<size_t>(r) * cols + c];
  return m;
}

struct ValuesOf : boost::static_visitor<std::vector<float>> {
  std::vector<float> operator()(const TensorArtifact::Data::Vector& v) const {
    return std::vector<float>(v.Data(), v.Data() + v.Dim());
  }
  std::vector<float> operator()(const TensorArtifact::Data::Matrix& m) const { return matrixValues(m); }
  // Takes the rank 3 and rank 4 types. Vectors and matrices go to the exact overloads above, which
  // win over a template.
  template <typename Stacked>
  std::vector<float> operator()(const Stacked& t) const {
    return matrixValues(t.GetMatrix());
  }
};

}  // namespace

// The map is built on the first call and lives until the program ends, which lets nameOf() return
// references to its keys.
const std::map<std::string, TensorArtifact::Protocol>& TensorArtifact::protocols() {
  static const std::map<std::string, Protocol> map = {{"static", Protocol::STATIC},
                                                      {"supplemental", Protocol::SUPPLEMENTAL},
                                                      {"supplemental_legacy", Protocol::SUPPLEMENTAL_LEGACY},
                                                      {"runtime", Protocol::RUNTIME},
                                                      {"callback", Protocol::CALLBACK}};
  return map;
}

const std::map<std::string, TensorArtifact::Format>& TensorArtifact::formats() {
  static const std::map<std::string, Format> map = {{"unspecified", Format::UNSPECIFIED},
                                                    {"kaldi-ark", Format::KALDI_ARK},
                                                    {"json-array", Format::JSON_ARRAY},
                                                    {"numpy", Format::NUMPY},
                                                    {"in-memory", Format::IN_MEMORY},
                                                    {"dynamic-tensor-map", Format::DYNAMIC_TENSOR_MAP}};
  return map;
}

const std::map<std::string, TensorArtifact::DefaultBehavior>& TensorArtifact::defaultBehaviors() {
  static const std::map<std::string, DefaultBehavior> map = {{"none", DefaultBehavior::NONE},
                                                             {"use_default_file", DefaultBehavior::USE_DEFAULT_FILE},
                                                             {"use_zero_tensor", DefaultBehavior::USE_ZERO_TENSOR}};
  return map;
}

const std::string& TensorArtifact::nameOf(Protocol protocol) { return nameIn(protocols(), protocol); }
const std::string& TensorArtifact::nameOf(Format format) { return nameIn(formats(), format); }
const std::string& TensorArtifact::nameOf(DefaultBehavior behavior) { return nameIn(defaultBehaviors(), behavior); }

std::vector<float> TensorArtifact::Data::values() const { return boost::apply_visitor(ValuesOf(), tensor_); }

boost::shared_ptr<TensorArtifact::Data> makeTensorData(const std::vector<float>& values,
                                                       const std::vector<int32_t>& shape) {
  // Starts at 1 as the neutral value for the product: shape {2, 3, 4} gives 24. An empty shape
  // leaves it at 1 and is turned down by the rank check that follows.
  size_t count = 1;
  for (int32_t d : shape) {
    if (d < 0) throw std::runtime_error("Tensor shapes cannot have negative dimensions");
    count *= static_cast<size_t>(d);
  }
  if (shape.empty() || shape.size() > 4) {
    throw std::runtime_error("Tensors of rank " + std::to_string(shape.size()) + " are not supported");
  }
  // The copies below index the values by the shape without further checks, so the two counts must
  // match exactly.
  if (count != values.size()) {
    throw std::runtime_error("Tensor of " + std::to_string(values.size()) + " values does not fit its shape");
  }
  using Data = TensorArtifact::Data;
  switch (shape.size()) {
    case 1: {
      Data::Vector v(shape[0]);
      std::copy(values.begin(), values.end(), v.Data());
      return boost::make_shared<Data>(std::move(v), shape);
    }
    case 2:
      return boost::make_shared<Data>(matrixOf(values, shape[0], shape[1]), shape);
    case 3: {
      Data::Rank3 t(shape[0], shape[1], shape[2]);
      // Shape {2, 3, 4} is filled as a 6 by 4 matrix. Element (i, j, k) is value (i * 3 + j) * 4 +
      // k and lands in row i * 3 + j, column k.
      t.GetMatrix() = matrixOf(values, shape[0] * shape[1], shape[2]);
      return boost::make_shared<Data>(std::move(t), shape);
    }
    // Only rank 4 gets here, as the check above has turned down the other ranks. Shape {2, 3, 4,
    // 5} becomes a 24 by 5 matrix.
    default: {
      Data::Rank4 t(shape[0], shape[1], shape[2], shape[3]);
      t.GetMatrix() = matrixOf(values, shape[0] * shape[1] * shape[2], shape[3]);
      return boost::make_shared<Data>(std::move(t), shape);
    }
  }
}

}  // namespace ravix
