// Floating-point building blocks of the layer network engine: activation
// codes with the derivatives the training pass uses, and the time window of
// the layers that look at several frames.
#pragma once

#include <cstddef>
#include <vector>

#include "ravix/edge_graph/fixed_point_layers.h"
#include "ravix_export.h"

namespace ravix {
namespace edge_graph {

enum LayerActivation : int {
  kLayerNone = 0,
  kLayerSigmoid = 1,
  kLayerNoneWritesNoGradient = 2,
  kLayerRelu = 3,
  kLayerSoftmax = 4,
  kLayerNoneToo = 5,
  kLayerTanh = 6,
  kLayerExp = 7,
};

// y in place; codes 0, 2, 5 and unknown codes leave y as it is. The softmax
// subtracts the largest value first.
RAVIX_API void applyLayerActivation(int code, float* y, std::size_t n);

// dx from the incoming gradient dy and the layer output y; code 2 leaves dx
// untouched, unknown codes pass dy through like 0.
RAVIX_API void layerActivationBackward(int code, const float* y, const float* dy, float* dx, std::size_t n);

// `length` frames of `width` values, oldest first; an output is due when
// the countdown from `length` reaches 0, then every `timeStride` pushes.
class RAVIX_API FloatTimeWindow {
 public:
  FloatTimeWindow(int length, int width, int timeStride);
  // Moves the older frames down by one and writes `frame` (width values)
  // last; true when this push completes an output.
  bool push(const float* frame);
  void reset();
  int length() const { return length_; }
  int width() const { return width_; }
  int timeStride() const { return timeStride_; }
  // All frames, oldest first.
  const std::vector<float>& frames() const { return frames_; }

 private:
  int length_;
  int width_;
  int timeStride_;
  std::vector<float> frames_;
  FixedWindowCountdown countdown_;
};

}  // namespace edge_graph
}  // namespace ravix
