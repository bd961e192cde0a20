/*
 * Implements the float layer kinds and the graph that runs them in one caller-supplied block. A
 * kind is a LayerOps table whose functions are used in a set order: memory sizing, allocate,
 * configure, reset, then forward per frame. A layer hands its output and a ready flag to later
 * layers, so a pooling layer that waits for more frames holds back those behind it. floatGraphRun
 * wraps this with conversion from 16-bit input and to 32-bit output. The backward functions work
 * from the outputs and state left by the latest forward pass.
 */
#include "ravix/edge_graph/layer_network.h"

#include "layer_network_internal.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>

namespace ravix {
namespace edge_graph {
namespace {

// Subtracting the largest value keeps the exponentials at or below 1, so large scores cannot
// overflow: {1000, 1000} becomes {0.5, 0.5}. Finite inputs give a sum of at least 1, so the
// division is well defined.
void softmaxInPlace(float* y, std::size_t n) {
  // Needed before the maximum is read: an empty range has no element to point at.
  if (n == 0) return;
  const float top = *std::max_element(y, y + n);
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    y[i] = std::exp(y[i] - top);
    sum += y[i];
  }
  for (std::size_t i = 0; i < n; ++i) y[i] = static_cast<float>(y[i] / sum);
}

}  // namespace

namespace layer_internal {

float activationGradientAt(int code, float y, float dy, double dot) {
  switch (code) {
    case kLayerNoneWritesNoGradient:
      return 0.0f;
    case kLayerSigmoid:
      return dy * y * (1.0f - y);
    case kLayerRelu:
      return y > 0.0f ? dy : 0.0f;
    case kLayerSoftmax:
      return static_cast<float>((dy - dot) * y);
    case kLayerTanh:
      return dy * (1.0f - y * y);
    case kLayerExp:
      return dy * y;
    default:
      return dy;
  }
}


// Bytes for n floats. A negative n counts as 0, since converting it to an unsigned size would give
// a huge request.
std::size_t floats(int n) { return static_cast<std::size_t>(std::max(0, n)) * sizeof(float); }
std::size_t denseScratch(const FloatLayerDesc&) { return 0; }
int noWindow(const FloatLayerRecord&) { return 1; }

// The description is copied with its weight pointers, so the weight arrays must outlive the graph.
// The activation gets a field of its own, which lets layOutFloatGraph change it without touching
// the description.
void denseConfigure(FloatLayerRecord& r, const FloatLayerDesc& d) {
  r.desc = d;
  r.ops = d.ops;
  r.outputCount = d.outputs;
  r.activation = d.activation;
}

void denseReset(FloatLayerRecord& r) {
  if (r.output) std::fill(r.output, r.output + std::max(0, r.outputCount), 0.0f);
  r.ready = false;
}

const float* noGradients(const FloatLayerRecord&, int* count) {
  *count = 0;
  return nullptr;
}

}  // namespace layer_internal

namespace {
using namespace layer_internal;

// Just the length and stride matter for the countdown; the remaining fields keep their defaults.
FixedWindowShape countdownShape(int length, int timeStride) {
  FixedWindowShape shape;
  shape.frames = length;
  shape.timeStride = timeStride;
  return shape;
}

}  // namespace

// Works in place. Codes without a case, the two none codes among them, leave the values as they
// are.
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
      // This equals tanh(y). For a very negative y the exponential overflows to infinity and the
      // result is still -1.
      for (std::size_t i = 0; i < n; ++i) y[i] = 2.0f / (1.0f + std::exp(-2.0f * y[i])) - 1.0f;
      return;
    case kLayerExp:
      for (std::size_t i = 0; i < n; ++i) y[i] = std::exp(y[i]);
      return;
    default:
      return;
  }
}

// Turns the gradient at the outputs into the one before the activation. dot is complete before the
// first write and dx[i] reads just dy[i], so dx may be the same array as dy.
void layerActivationBackward(int code, const float* y, const float* dy, float* dx, std::size_t n) {
  // This code leaves dx untouched, so the caller sees whatever was there before.
  if (code == kLayerNoneWritesNoGradient) return;
  double dot = 0.0;
  if (code == kLayerSoftmax)
    for (std::size_t j = 0; j < n; ++j) dot += static_cast<double>(y[j]) * dy[j];
  for (std::size_t i = 0; i < n; ++i) dx[i] = activationGradientAt(code, y[i], dy[i], dot);
}

FloatTimeWindow::FloatTimeWindow(int length, int width, int timeStride)
    : length_(length), width_(width), timeStride_(timeStride), countdown_(countdownShape(length, timeStride)) {
  // A width of 0 is accepted and gives an empty window; length and stride must be at least 1.
  if (length < 1 || width < 0 || timeStride < 1) throw std::invalid_argument("time window: bad length, width or stride");
  frames_.assign(static_cast<std::size_t>(length) * static_cast<std::size_t>(width), 0.0f);
}

// Keeps the latest frames, oldest first, by dropping the first frame and writing the new one at
// the end. The result is the countdown's answer whether an output is due.
bool FloatTimeWindow::push(const float* frame) {
  const auto w = static_cast<std::size_t>(width_);
  // The ranges overlap, which a forward move allows because the destination starts before the
  // source.
  std::move(frames_.begin() + static_cast<std::ptrdiff_t>(w), frames_.end(), frames_.begin());
  std::copy(frame, frame + w, frames_.end() - static_cast<std::ptrdiff_t>(w));
  return countdown_.tick();
}

void FloatTimeWindow::reset() {
  std::fill(frames_.begin(), frames_.end(), 0.0f);
  countdown_.reset();
}

// Hands out the next piece of the block, rounded up. A request that does not fit returns null and
// leaves the cursor where it was, so a smaller one may still succeed.
void* LayerMemoryCursor::take(std::size_t bytes) {
  const std::size_t size = rounded(bytes);
  if (size > left_) return nullptr;
  void* piece = next_;
  next_ += size;
  left_ -= size;
  return piece;
}

namespace {
using namespace layer_internal;



// Has to add the same rounded size that denseAllocate takes, or graphBytes and the layout drift
// apart.
void denseMemory(const FloatLayerDesc& d, std::size_t* running) { *running += LayerMemoryCursor::rounded(floats(d.outputs)); }

int denseAllocate(FloatLayerRecord& r, const FloatLayerDesc& d, LayerMemoryCursor& cursor) {
  void* piece = cursor.take(floats(d.outputs));
  // Zero outputs is a valid layer, so a null piece fails only when there was something to store.
  if (!piece && d.outputs > 0) return kLayerAllocationFailed;
  r.output = static_cast<float*>(piece);
  return 0;
}



// Matrix product plus bias, then the activation. When the source is not ready, the flag is passed
// on and the old output stays in place.
void denseForward(FloatLayerRecord& r, const float* x, int count, bool ready, float*) {
  r.ready = ready;
  if (!ready) return;
  const FloatLayerDesc& d = r.desc;
  // A short input acts as if padded with zeros and surplus values are ignored: weights {1, 2, 3},
  // bias 1 and x {4, 5} give 1 + 4 + 10 = 15.
  const int cols = std::min(count, d.inputs);
  for (int o = 0; o < d.outputs; ++o) {
    // Rows are stored one after another and are d.inputs apart, even when fewer columns are used.
    const float* row = d.weights + static_cast<std::ptrdiff_t>(o) * d.inputs;
    float sum = d.bias ? d.bias[o] : 0.0f;
    for (int i = 0; i < cols; ++i) sum += row[i] * x[i];
    r.output[o] = sum;
  }
  applyLayerActivation(r.activation, r.output, static_cast<std::size_t>(std::max(0, d.outputs)));
}


}  // namespace

// The entries are positional. The three nulls are backward, parameter gradient and gradients,
// which layerBackward and its companions test before calling.
const LayerOps kDenseLayerOps{denseScratch, denseMemory, denseAllocate, denseConfigure, noWindow,
                              denseForward, denseReset,  nullptr,       nullptr,        nullptr};

namespace {
using namespace layer_internal;

// One piece holds the outputs, then a mean gradient and a scale gradient per channel.
std::size_t normStateBytes(const FloatLayerDesc& d) { return floats(d.outputs) + 2 * floats(d.channels); }

void normMemory(const FloatLayerDesc& d, std::size_t* running) { *running += LayerMemoryCursor::rounded(normStateBytes(d)); }

int normAllocate(FloatLayerRecord& r, const FloatLayerDesc& d, LayerMemoryCursor& cursor) {
  // Also keeps a zero divisor out of the i % channels steps elsewhere in this kind, which spread
  // the outputs over the channels in turn.
  if (d.channels <= 0 || d.outputs % d.channels != 0) return kLayerAllocationFailed;
  void* piece = cursor.take(normStateBytes(d));
  if (!piece) return kLayerAllocationFailed;
  r.output = static_cast<float*>(piece);
  r.state = r.output + d.outputs;
  return 0;
}

// Subtracts the channel's mean and multiplies by its scale: x 5, mean 1 and scale 0.5 give 2.
// Positions beyond the input are set to 0 rather than to a normalised zero.
void normForward(FloatLayerRecord& r, const float* x, int count, bool ready, float*) {
  r.ready = ready;
  if (!ready) return;
  const FloatLayerDesc& d = r.desc;
  for (int i = 0; i < d.outputs; ++i) {
    const int c = i % d.channels;
    r.output[i] = i < count ? (x[i] - d.means[c]) * d.scales[c] : 0.0f;
  }
  applyLayerActivation(r.activation, r.output, static_cast<std::size_t>(d.outputs));
}

// The state holds gradients, so a reset discards those as well as the output.
void normReset(FloatLayerRecord& r) {
  denseReset(r);
  if (r.state) std::fill(r.state, r.state + 2 * r.desc.channels, 0.0f);
}

// Chain rule in two steps: the activation's gradient goes into dx, then dx is multiplied by the
// scale, the derivative of (x - mean) * scale by x. Uses the output of the latest forward pass.
void normBackward(FloatLayerRecord& r, const float* dy, float* dx, bool ready) {
  if (!ready) return;
  const FloatLayerDesc& d = r.desc;
  layerActivationBackward(r.activation, r.output, dy, dx, static_cast<std::size_t>(d.outputs));
  for (int i = 0; i < d.outputs; ++i) dx[i] *= d.scales[i % d.channels];
}

void normParameterGradient(FloatLayerRecord& r, const float* dy, const float* x) {
  const FloatLayerDesc& d = r.desc;
  double dot = 0.0;
  if (r.activation == kLayerSoftmax)
    for (int i = 0; i < d.outputs; ++i) dot += static_cast<double>(r.output[i]) * dy[i];
  float* meanGrad = r.state;
  float* scaleGrad = r.state + d.channels;
  // Cleared on each call, so gradients add up over the positions of one frame but not across
  // frames.
  std::fill(meanGrad, meanGrad + 2 * d.channels, 0.0f);
  for (int i = 0; i < d.outputs; ++i) {
    const int c = i % d.channels;
    const float local = activationGradientAt(r.activation, r.output[i], dy[i], dot);
    meanGrad[c] += -d.scales[c] * local;
    scaleGrad[c] += (x[i] - d.means[c]) * local;
  }
}

// Means first, then scales. The pointer leads into the layer's state and its contents change with
// the next gradient call or reset.
const float* normGradients(const FloatLayerRecord& r, int* count) {
  *count = 2 * r.desc.channels;
  return r.state;
}

}  // namespace

const LayerOps kNormLayerOps{denseScratch, normMemory, normAllocate,   denseConfigure,       noWindow,
                             normForward,  normReset,  normBackward, normParameterGradient, normGradients};

// Positions of the kernel along the padded bins: 10 bins, kernel 3, no padding and stride 2 give 7
// / 2 + 1 = 4. A stride below 1 gives 0 instead of dividing by it.
int streamingPoolOutputBins(const FloatLayerDesc& d) {
  if (d.binStride < 1) return 0;
  return std::max(0, (d.bins + 2 * d.padding - d.kernelBins) / d.binStride + 1);
}

namespace {
using namespace layer_internal;

int streamingPoolFrameWidth(const FloatLayerDesc& d) { return d.bins * d.channels; }

// The outputs come first, then a window of kernelFrames whole input frames.
std::size_t streamingPoolStateBytes(const FloatLayerDesc& d) {
  return floats(d.outputs) + floats(d.kernelFrames * streamingPoolFrameWidth(d));
}

void streamingPoolMemory(const FloatLayerDesc& d, std::size_t* running) {
  *running += LayerMemoryCursor::rounded(streamingPoolStateBytes(d));
}

int streamingPoolAllocate(FloatLayerRecord& r, const FloatLayerDesc& d, LayerMemoryCursor& cursor) {
  // The outputs must equal pooled bins times channels exactly, because the forward loop writes
  // that many values into a buffer sized by d.outputs.
  const bool shaped = d.bins > 0 && d.channels > 0 && d.kernelFrames > 0 && d.kernelBins > 0 && d.binStride > 0 &&
                      d.padding >= 0 && d.timeStride > 0 && d.outputs == streamingPoolOutputBins(d) * d.channels;
  if (!shaped) return kLayerAllocationFailed;
  void* piece = cursor.take(streamingPoolStateBytes(d));
  if (!piece) return kLayerAllocationFailed;
  r.output = static_cast<float*>(piece);
  r.state = r.output + d.outputs;
  return 0;
}

int streamingPoolTimeStride(const FloatLayerRecord& r) { return r.desc.timeStride; }

// Empties the window and makes the next output wait until it has been filled with kernelFrames new
// frames.
void streamingPoolReset(FloatLayerRecord& r) {
  denseReset(r);
  if (r.state) std::fill(r.state, r.state + r.desc.kernelFrames * streamingPoolFrameWidth(r.desc), 0.0f);
  r.countdown = r.desc.kernelFrames;
}

// Pools one output bin of one channel over the time and bin extent of the kernel. Padded positions
// count as 0 in the maximum and in the average's divisor: values 3 and 6 beside one padded bin
// average 9 / 3 = 3.
float streamingPoolOne(const FloatLayerDesc& d, const float* window, int outBin, int channel) {
  const int width = streamingPoolFrameWidth(d);
  float best = -std::numeric_limits<float>::infinity();
  float sum = 0.0f;
  for (int t = 0; t < d.kernelFrames; ++t) {
    for (int k = 0; k < d.kernelBins; ++k) {
      // With padding, the first kernel positions fall below bin 0; those and bins past the end
      // read as 0 instead of indexing the window.
      const int bin = outBin * d.binStride + k - d.padding;
      const float v = bin < 0 || bin >= d.bins ? 0.0f : window[t * width + bin * d.channels + channel];
      best = std::max(best, v);
      sum += v;
    }
  }
  if (d.poolKind == 0) return best;
  if (d.poolKind == 1) return sum / static_cast<float>(d.kernelFrames * d.kernelBins);
  // Other pool kinds give 0, and streamingPoolBackward passes no gradient for them.
  return 0.0f;
}

// Adds one frame to the window and emits an output when the countdown runs out. A source that is
// not ready neither moves the window nor counts down.
void streamingPoolForward(FloatLayerRecord& r, const float* x, int count, bool ready, float*) {
  r.ready = false;
  if (!ready) return;
  const FloatLayerDesc& d = r.desc;
  const int width = streamingPoolFrameWidth(d);
  // The oldest frame sits at the front and is dropped, which frees the last slot for the new one.
  std::move(r.state + width, r.state + d.kernelFrames * width, r.state);
  float* newest = r.state + (d.kernelFrames - 1) * width;
  for (int i = 0; i < width; ++i) newest[i] = i < count ? x[i] : 0.0f;
  // The countdown starts at kernelFrames and continues with timeStride: with 3 and 2, outputs
  // appear after frames 3, 5 and 7.
  if (--r.countdown > 0) return;
  r.countdown = d.timeStride;
  for (int b = 0; b < streamingPoolOutputBins(d); ++b)
    for (int c = 0; c < d.channels; ++c) r.output[b * d.channels + c] = streamingPoolOne(d, r.state, b, c);
  applyLayerActivation(r.activation, r.output, static_cast<std::size_t>(d.outputs));
  r.ready = true;
}

}  // namespace


namespace {
using namespace layer_internal;

// Spreads one output's gradient over the window, with the same indexing as streamingPoolOne. An
// average gives each real position an equal share and drops the padding's part; a maximum sends
// all of it to the winner.
void streamingPoolBackwardOne(const FloatLayerDesc& d, const float* window, int outBin, int channel, float g,
                              float* dx) {
  const int width = streamingPoolFrameWidth(d);
  const float share = g / static_cast<float>(d.kernelFrames * d.kernelBins);
  int bestAt = -1;  // -1: a padded position
  float best = -std::numeric_limits<float>::infinity();
  for (int t = 0; t < d.kernelFrames; ++t) {
    for (int k = 0; k < d.kernelBins; ++k) {
      const int bin = outBin * d.binStride + k - d.padding;
      const bool padded = bin < 0 || bin >= d.bins;
      const int at = padded ? -1 : t * width + bin * d.channels + channel;
      const float v = padded ? 0.0f : window[at];
      if (d.poolKind == 1) {
        if (!padded) dx[at] += share;
      } else if (v > best) {
        best = v;
        bestAt = at;
      }
    }
  }
  // When a padded zero was the maximum there is no input to credit, and the gradient is dropped.
  if (d.poolKind == 0 && bestAt >= 0) dx[bestAt] += g;
}

// dx covers the whole window, kernelFrames frames with the oldest first, not just the latest input
// frame.
void streamingPoolBackward(FloatLayerRecord& r, const float* dy, float* dx, bool ready) {
  if (!ready) return;
  const FloatLayerDesc& d = r.desc;
  // Cleared first because overlapping kernel positions add into the same elements.
  std::fill(dx, dx + d.kernelFrames * streamingPoolFrameWidth(d), 0.0f);
  if (d.poolKind != 0 && d.poolKind != 1) return;
  double dot = 0.0;
  if (r.activation == kLayerSoftmax)
    for (int o = 0; o < d.outputs; ++o) dot += static_cast<double>(r.output[o]) * dy[o];
  for (int b = 0; b < streamingPoolOutputBins(d); ++b)
    for (int c = 0; c < d.channels; ++c) {
      const int o = b * d.channels + c;
      streamingPoolBackwardOne(d, r.state, b, c, activationGradientAt(r.activation, r.output[o], dy[o], dot), dx);
    }
}

// Pooling has no parameters to differentiate, so this step does no more than set the record's
// training flag.
void streamingPoolParameterGradient(FloatLayerRecord& r, const float*, const float*) { r.training = true; }

}  // namespace

const LayerOps kStreamingPoolLayerOps{denseScratch,       streamingPoolMemory,     streamingPoolAllocate,
                                      denseConfigure,     streamingPoolTimeStride, streamingPoolForward,
                                      streamingPoolReset, streamingPoolBackward,   streamingPoolParameterGradient,
                                      noGradients};

namespace {
using namespace layer_internal;

// With passThrough k above 0, the dense part fills the first outputs - k values and the last k
// inputs are copied behind them. With 0 the layer adds into its output from frame to frame, until
// a reset clears it.
void passThroughForward(FloatLayerRecord& r, const float* x, int count, bool ready, float* scratch) {
  r.ready = ready;
  if (!ready) return;
  const FloatLayerDesc& d = r.desc;
  const int k = d.passThrough;
  if (k > 0) {
    // The copy shares the output buffer with r but has fewer outputs, so denseForward writes, and
    // activates, just the computed part.
    FloatLayerRecord computed = r;
    computed.desc.outputs = d.outputs - k;
    denseForward(computed, x, count, true, scratch);
    for (int i = 0; i < k; ++i) {
      // Takes the tail of the input: count 10 and k 2 read x[8] and x[9]. A shorter input gives
      // zeros at the front of the tail.
      const int from = count - k + i;
      r.output[d.outputs - k + i] = from >= 0 ? x[from] : 0.0f;
    }
    return;
  }
  // An input as long as the output is added as it is; this test comes first, so the weighted form
  // below needs a different length.
  if (count == d.outputs) {
    for (int i = 0; i < d.outputs; ++i) r.output[i] += x[i];
    return;
  }
  if (count < 1) return;
  // Here x[0] is a weight for the values after it: {0.5, 2, 4} adds 1 and 2 to two outputs.
  for (int i = 0; i < d.outputs && i + 1 < count; ++i) r.output[i] += x[0] * x[i + 1];
}

// The accumulating form needs its sum cleared. With a positive passThrough the next ready frame
// overwrites the whole output, so it is left alone.
void passThroughReset(FloatLayerRecord& r) {
  r.ready = false;
  if (r.desc.passThrough == 0 && r.output) std::fill(r.output, r.output + std::max(0, r.outputCount), 0.0f);
}

int passThroughAllocate(FloatLayerRecord& r, const FloatLayerDesc& d, LayerMemoryCursor& cursor) {
  // More passed values than outputs would give the dense part a negative size and put the copies
  // in front of the buffer.
  if (d.passThrough > d.outputs) return kLayerAllocationFailed;
  const int status = denseAllocate(r, d, cursor);
  // The accumulating form adds to what is there, so the buffer must start at zero.
  if (status == 0 && r.output) std::fill(r.output, r.output + d.outputs, 0.0f);
  return status;
}

}  // namespace

const LayerOps kPassThroughDenseLayerOps{denseScratch,       denseMemory,      passThroughAllocate, denseConfigure,
                                         noWindow,           passThroughForward, passThroughReset,  nullptr,
                                         nullptr,            nullptr};

namespace {
using namespace layer_internal;

constexpr int kGraphInvalid = 1;
constexpr int kGraphBlockTooSmall = 2;
constexpr std::uintptr_t kAlignment = 8;

// Checked before the ops tables are used, so later code calls them without a null test. Layers may
// read just the graph input (-1) or an earlier layer, which is what forwardAll's single pass
// relies on.
bool validConfig(const FloatGraphConfig& c) {
  const int n = static_cast<int>(c.layers.size());
  if (n == 0 || c.inputSize < 0 || c.outputLayer < 0 || c.outputLayer >= n) return false;
  if (c.secondaryLayer < -1 || c.secondaryLayer >= n) return false;
  for (int i = 0; i < n; ++i) {
    const FloatLayerDesc& d = c.layers[static_cast<std::size_t>(i)];
    if (!d.ops || d.inputLayer < -1 || d.inputLayer >= i) return false;
  }
  return true;
}

// Layers run one after another, so they can share one scratch buffer of the largest size asked
// for.
std::size_t largestScratch(const FloatGraphConfig& c) {
  std::size_t largest = 0;
  for (const auto& d : c.layers) largest = std::max(largest, d.ops->scratchSize(d));
  return LayerMemoryCursor::rounded(largest);
}

// Must match the takes in layOutFloatGraph piece by piece, including the rounding; memorySize adds
// a layer's share to the running total.
std::size_t graphBytes(const FloatGraphConfig& c) {
  std::size_t size = LayerMemoryCursor::rounded(sizeof(FloatGraph)) +
                     LayerMemoryCursor::rounded(sizeof(FloatLayerRecord) * c.layers.size()) +
                     LayerMemoryCursor::rounded(floats(c.inputSize)) + largestScratch(c);
  for (const auto& d : c.layers) d.ops->memorySize(d, &size);
  return size;
}

// Expects a checked configuration and a block of at least graphBytes. Works in passes: construct
// the records, allocate the layers' memory, configure and connect them, choose the outputs, reset.
// *out is written only on success.
int layOutFloatGraph(void* block, std::size_t size, const FloatGraphConfig& c, FloatGraph** out) {
  LayerMemoryCursor cursor(block, size);
  auto* g = new (cursor.take(sizeof(FloatGraph))) FloatGraph();
  void* records = cursor.take(sizeof(FloatLayerRecord) * c.layers.size());
  g->layerCount = static_cast<int>(c.layers.size());
  g->layers = static_cast<FloatLayerRecord*>(records);
  for (int i = 0; i < g->layerCount; ++i) new (&g->layers[i]) FloatLayerRecord();
  g->inputSize = c.inputSize;
  g->input = static_cast<float*>(cursor.take(floats(c.inputSize)));
  g->scratch = static_cast<float*>(cursor.take(largestScratch(c)));
  for (int i = 0; i < g->layerCount; ++i) {
    const FloatLayerDesc& d = c.layers[static_cast<std::size_t>(i)];
    if (d.ops->allocate(g->layers[i], d, cursor) != 0) return kLayerAllocationFailed;
  }
  for (int i = 0; i < g->layerCount; ++i) {
    FloatLayerRecord& r = g->layers[i];
    const FloatLayerDesc& d = c.layers[static_cast<std::size_t>(i)];
    d.ops->configure(r, d);
    r.index = i;
    // The records do not move within the block, so a layer can keep a pointer to its source.
    r.input = d.inputLayer < 0 ? nullptr : &g->layers[d.inputLayer];
    // Must follow configure, because the pooling stride is read from the record's description.
    // Strides of 2 and 3 multiply the frame count by 6.
    g->framesPerOutput *= d.ops->timeStride(r);
  }
  g->output = &g->layers[c.outputLayer];
  // Unless keepSoftmax is set, the main output delivers the raw scores from before the softmax.
  // Changing the record leaves the configuration intact.
  if (!c.keepSoftmax && g->output->activation == kLayerSoftmax) g->output->activation = kLayerNone;
  g->secondary = c.secondaryLayer < 0 ? nullptr : &g->layers[c.secondaryLayer];
  // Reset reads the configured description, for instance to start the pooling countdown, so it has
  // to come last.
  floatGraphReset(*g);
  *out = g;
  return 0;
}

std::int32_t scaledRounded(float v, int exponent) {
  const double x = std::ldexp(static_cast<double>(v), exponent);
  const double r = x < 0 ? -std::floor(-x + 0.5) : std::floor(x + 0.5);
  // The negated comparison is also true for NaN, which becomes 0; a plain <= would let it reach
  // the cast.
  if (!(r > std::numeric_limits<std::int32_t>::min())) return std::isnan(r) ? 0 : std::numeric_limits<std::int32_t>::min();
  if (r >= std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(r);
}

void append(const FloatLayerRecord& r, int exponent, std::vector<std::int32_t>* out) {
  for (int i = 0; i < r.outputCount; ++i) out->push_back(scaledRounded(r.output[i], exponent));
}

}  // namespace

// With a null block it validates and writes the needed size, and graph may be null; with a block
// it builds the graph there. A bad configuration is refused in both cases.
int floatGraphInit(void* block, std::size_t* size, const FloatGraphConfig& config, FloatGraph** graph) {
  if (!size || !validConfig(config)) return kGraphInvalid;
  const std::size_t needed = graphBytes(config);
  if (!block) {
    *size = needed;
    return 0;
  }
  if (!graph || reinterpret_cast<std::uintptr_t>(block) % kAlignment != 0) return kGraphInvalid;
  if (*size < needed) return kGraphBlockTooSmall;
  return layOutFloatGraph(block, *size, config, graph);
}

// Scales the input down by its exponent, so 512 at exponent 10 enters as 0.5, runs the layers and
// collects the outputs as integers at outputExponent.
int floatGraphRun(FloatGraph& g, const std::int16_t* input, int count, int inputExponent,
                  std::vector<std::int32_t>* output, int outputExponent) {
  const int n = std::max(0, std::min(count, g.inputSize));
  for (int i = 0; i < n; ++i) g.input[i] = static_cast<float>(std::ldexp(static_cast<double>(input[i]), -inputExponent));
  forwardAll(g, g.input, n);
  output->clear();
  if (g.output->ready) append(*g.output, outputExponent, output);
  if (g.secondary && g.secondary->ready) append(*g.secondary, outputExponent, output);
  // Reports the main output alone: the vector can hold secondary values although the result is 0.
  return g.output->ready ? 1 : 0;
}

// One pass in index order: sources come before their readers, so each layer sees this frame's
// values. Layers without a source read the given input, which counts as ready; a count above
// inputSize is cut.
void forwardAll(FloatGraph& g, const float* input, int count) {
  const int n = std::max(0, std::min(count, g.inputSize));
  for (int i = 0; i < g.layerCount; ++i) {
    FloatLayerRecord& r = g.layers[i];
    if (r.input)
      r.ops->forward(r, r.input->output, r.input->outputCount, r.input->ready, g.scratch);
    else
      r.ops->forward(r, input, n, true, g.scratch);
  }
}

// Needs configured layers, since each is reset through the ops table in its own record.
void floatGraphReset(FloatGraph& g) {
  for (int i = 0; i < g.layerCount; ++i) g.layers[i].ops->reset(g.layers[i]);
}

}  // namespace edge_graph
}  // namespace ravix
