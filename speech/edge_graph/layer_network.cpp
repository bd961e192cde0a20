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

void* LayerMemoryCursor::take(std::size_t bytes) {
  const std::size_t size = rounded(bytes);
  if (size > left_) return nullptr;
  void* piece = next_;
  next_ += size;
  left_ -= size;
  return piece;
}

namespace {

std::size_t floats(int n) { return static_cast<std::size_t>(std::max(0, n)) * sizeof(float); }

std::size_t denseScratch(const FloatLayerDesc&) { return 0; }

void denseMemory(const FloatLayerDesc& d, std::size_t* running) { *running += LayerMemoryCursor::rounded(floats(d.outputs)); }

int denseAllocate(FloatLayerRecord& r, const FloatLayerDesc& d, LayerMemoryCursor& cursor) {
  void* piece = cursor.take(floats(d.outputs));
  if (!piece && d.outputs > 0) return kLayerAllocationFailed;
  r.output = static_cast<float*>(piece);
  return 0;
}

void denseConfigure(FloatLayerRecord& r, const FloatLayerDesc& d) {
  r.desc = d;
  r.ops = d.ops;
  r.outputCount = d.outputs;
  r.activation = d.activation;
}

int noWindow(const FloatLayerRecord&) { return 1; }

void denseForward(FloatLayerRecord& r, const float* x, int count, bool ready, float*) {
  r.ready = ready;
  if (!ready) return;
  const FloatLayerDesc& d = r.desc;
  const int cols = std::min(count, d.inputs);
  for (int o = 0; o < d.outputs; ++o) {
    const float* row = d.weights + static_cast<std::ptrdiff_t>(o) * d.inputs;
    float sum = d.bias ? d.bias[o] : 0.0f;
    for (int i = 0; i < cols; ++i) sum += row[i] * x[i];
    r.output[o] = sum;
  }
  applyLayerActivation(r.activation, r.output, static_cast<std::size_t>(std::max(0, d.outputs)));
}

void denseReset(FloatLayerRecord& r) {
  if (r.output) std::fill(r.output, r.output + std::max(0, r.outputCount), 0.0f);
  r.ready = false;
}

}  // namespace

const LayerOps kDenseLayerOps{denseScratch, denseMemory, denseAllocate, denseConfigure, noWindow,
                              denseForward, denseReset,  nullptr,       nullptr,        nullptr};

}  // namespace edge_graph
}  // namespace ravix
