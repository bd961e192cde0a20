#include "ravix/edge_graph/layer_network.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace ravix {
namespace edge_graph {
namespace {

void softmaxInPlace(float* y, std::size_t n) {
  if (n == 0) return;
  const float top = *std::max_element(y, y + n);
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    y[i] = std::exp(y[i] - top);
    sum += y[i];
  }
  for (std::size_t i = 0; i < n; ++i) y[i] = static_cast<float>(y[i] / sum);
}

FixedWindowShape countdownShape(int length, int timeStride) {
  FixedWindowShape shape;
  shape.frames = length;
  shape.timeStride = timeStride;
  return shape;
}

}  // namespace

void applyLayerActivation(int code, float* y, std::size_t n) {
  switch (code) {
    case kLayerSigmoid:
      for (std::size_t i = 0; i < n; ++i) y[i] = 1.0f / (1.0f + std::exp(-y[i]));
      return;
    case kLayerRelu:
      for (std::size_t i = 0; i < n; ++i) y[i] = std::max(y[i], 0.0f);
      return;
    case kLayerSoftmax:
      softmaxInPlace(y, n);
      return;
    case kLayerTanh:
      for (std::size_t i = 0; i < n; ++i) y[i] = 2.0f / (1.0f + std::exp(-2.0f * y[i])) - 1.0f;
      return;
    case kLayerExp:
      for (std::size_t i = 0; i < n; ++i) y[i] = std::exp(y[i]);
      return;
    default:
      return;
  }
}

void layerActivationBackward(int code, const float* y, const float* dy, float* dx, std::size_t n) {
  switch (code) {
    case kLayerNoneWritesNoGradient:
      return;
    case kLayerSigmoid:
      for (std::size_t i = 0; i < n; ++i) dx[i] = dy[i] * y[i] * (1.0f - y[i]);
      return;
    case kLayerRelu:
      for (std::size_t i = 0; i < n; ++i) dx[i] = y[i] > 0.0f ? dy[i] : 0.0f;
      return;
    case kLayerSoftmax: {
      double dot = 0.0;
      for (std::size_t j = 0; j < n; ++j) dot += static_cast<double>(y[j]) * dy[j];
      for (std::size_t i = 0; i < n; ++i) dx[i] = static_cast<float>((dy[i] - dot) * y[i]);
      return;
    }
    case kLayerTanh:
      for (std::size_t i = 0; i < n; ++i) dx[i] = dy[i] * (1.0f - y[i] * y[i]);
      return;
    case kLayerExp:
      for (std::size_t i = 0; i < n; ++i) dx[i] = dy[i] * y[i];
      return;
    default:
      std::copy(dy, dy + n, dx);
      return;
  }
}

FloatTimeWindow::FloatTimeWindow(int length, int width, int timeStride)
    : length_(length), width_(width), timeStride_(timeStride), countdown_(countdownShape(length, timeStride)) {
  if (length < 1 || width < 0 || timeStride < 1) throw std::invalid_argument("time window: bad length, width or stride");
  frames_.assign(static_cast<std::size_t>(length) * static_cast<std::size_t>(width), 0.0f);
}

bool FloatTimeWindow::push(const float* frame) {
  const auto w = static_cast<std::size_t>(width_);
  std::move(frames_.begin() + static_cast<std::ptrdiff_t>(w), frames_.end(), frames_.begin());
  std::copy(frame, frame + w, frames_.end() - static_cast<std::ptrdiff_t>(w));
  return countdown_.tick();
}

void FloatTimeWindow::reset() {
  std::fill(frames_.begin(), frames_.end(), 0.0f);
  countdown_.reset();
}

}  // namespace edge_graph
}  // namespace ravix
