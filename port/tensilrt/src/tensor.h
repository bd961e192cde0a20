#pragma once
// Values flowing through the interpreter: float or int64 tensors.
#include <cstdint>
#include <string>
#include <vector>

namespace TensilRt {
namespace onnxrt {

struct Tensor {
  std::vector<int64_t> shape;
  bool isInt = false;
  std::vector<float> f;
  std::vector<int64_t> i;

  static Tensor Float(std::vector<int64_t> shape);
  static Tensor Int(std::vector<int64_t> shape);
  size_t size() const { return isInt ? i.size() : f.size(); }
  int64_t rank() const { return static_cast<int64_t>(shape.size()); }
};

// Number of values of a shape; throws std::runtime_error for negative or
// overflowing extents.
size_t shapeSize(const std::vector<int64_t>& shape);
std::string shapeText(const std::vector<int64_t>& shape);

}  // namespace onnxrt
}  // namespace TensilRt
