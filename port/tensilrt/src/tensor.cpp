/*
 * Builds zero-filled tensors whose value count comes from their shape. The shape is checked before
 * any value is allocated.
 */
#include "tensor.h"

#include <limits>
#include <stdexcept>

namespace TensilRt {
namespace onnxrt {

namespace {
constexpr size_t kMaxValues = size_t(1) << 28;  // one gigabyte of floats
}

size_t shapeSize(const std::vector<int64_t>& shape) {
  size_t count = 1;
  for (int64_t extent : shape) {
    if (extent < 0) throw std::runtime_error("negative extent in shape " + shapeText(shape));
    // Dividing keeps the product from overflowing: for 2^20 times 2^9, 2^20 exceeds 2^28 / 2^9 =
    // 2^19 and throws. A zero extent skips the division and makes the count 0; an empty shape
    // counts 1.
    if (extent != 0 && count > kMaxValues / static_cast<size_t>(extent))
      throw std::runtime_error("tensor too large: " + shapeText(shape));
    count *= static_cast<size_t>(extent);
  }
  return count;
}

std::string shapeText(const std::vector<int64_t>& shape) {
  std::string text = "[";
  for (size_t i = 0; i < shape.size(); ++i) text += (i ? "," : "") + std::to_string(shape[i]);
  return text + "]";
}

Tensor Tensor::Float(std::vector<int64_t> shape) {
  Tensor t;
  t.f.assign(shapeSize(shape), 0.0f);
  t.shape = std::move(shape);
  return t;
}

Tensor Tensor::Int(std::vector<int64_t> shape) {
  Tensor t;
  t.isInt = true;
  t.i.assign(shapeSize(shape), 0);
  t.shape = std::move(shape);
  return t;
}

}  // namespace onnxrt
}  // namespace TensilRt
