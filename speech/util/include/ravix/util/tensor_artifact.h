// Named tensors that networks and language models read as extra inputs:
// the record of one listed artifact, its enumerations, and the shared form
// of a tensor once read.
#pragma once

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/variant.hpp>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "TensilRt/matrix.h"
#include "TensilRt/stacked_tensor.h"
#include "ravix_export.h"

namespace ravix {

struct RAVIX_API TensorArtifact {
  enum class Protocol : uint8_t { STATIC = 0, SUPPLEMENTAL = 1, SUPPLEMENTAL_LEGACY = 2, RUNTIME = 3, CALLBACK = 4 };
  enum class Format : uint8_t {
    UNSPECIFIED = 0,
    KALDI_ARK = 1,
    JSON_ARRAY = 2,
    NUMPY = 3,
    IN_MEMORY = 4,
    DYNAMIC_TENSOR_MAP = 6
  };
  enum class DefaultBehavior : uint8_t { NONE = 0, USE_DEFAULT_FILE = 1, USE_ZERO_TENSOR = 2 };

  // Configuration text to value, matched exactly.
  static const std::map<std::string, Protocol>& protocols();
  static const std::map<std::string, Format>& formats();
  static const std::map<std::string, DefaultBehavior>& defaultBehaviors();
  static const std::string& nameOf(Protocol protocol);
  static const std::string& nameOf(Format format);
  static const std::string& nameOf(DefaultBehavior behavior);

  // One tensor of rank 1 to 4 in the runtime's aligned storage, with the
  // shape it was read with.
  class RAVIX_API Data {
   public:
    using Matrix = TensilRt::kaldi::Matrix<float>;
    using Vector = TensilRt::kaldi::Vector<float>;
    using Rank3 = TensilRt::kernel::StackedTensor<Matrix, int, int, int>;
    using Rank4 = TensilRt::kernel::StackedTensor<Matrix, int, int, int, int>;
    using Tensor = boost::variant<Vector, Matrix, Rank3, Rank4>;

    Data(Tensor tensor, boost::optional<std::vector<int32_t>> shape)
        : tensor_(std::move(tensor)), shape_(std::move(shape)) {}
    const Tensor& tensor() const { return tensor_; }
    const boost::optional<std::vector<int32_t>>& shape() const { return shape_; }
    int rank() const { return tensor_.which() + 1; }
    // The values, outermost dimension first.
    std::vector<float> values() const;

   private:
    Tensor tensor_;
    boost::optional<std::vector<int32_t>> shape_;
  };
};

struct RAVIX_API TensorArtifactSpec {
  std::string name;
  boost::optional<std::string> location;
  TensorArtifact::Format format = TensorArtifact::Format::UNSPECIFIED;
  TensorArtifact::Protocol protocol = TensorArtifact::Protocol::STATIC;
  std::vector<int32_t> shape;
  std::string defaultFile;
  TensorArtifact::DefaultBehavior defaultBehavior = TensorArtifact::DefaultBehavior::NONE;
};

// The tensor of `shape` (rank 1 to 4) holding `values` (product of shape).
RAVIX_API boost::shared_ptr<TensorArtifact::Data> makeTensorData(const std::vector<float>& values,
                                                                 const std::vector<int32_t>& shape);

}  // namespace ravix
