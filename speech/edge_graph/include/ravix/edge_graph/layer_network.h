// The floating-point half of the layer network engine: activation codes
// with the derivatives the training pass uses, the time window of the
// layers that look at several frames, the layer kinds with their operation
// tables, and the layer graph laid out in the caller's block.
#pragma once

#include <cstddef>
#include <cstdint>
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

// Hands out 8-byte aligned pieces, rounded up to multiples of 8 bytes, of a
// caller's block.
class RAVIX_API LayerMemoryCursor {
 public:
  LayerMemoryCursor(void* block, std::size_t bytes) : next_(static_cast<std::uint8_t*>(block)), left_(bytes) {}
  static std::size_t rounded(std::size_t bytes) { return (bytes + 7) / 8 * 8; }
  // Null when fewer than rounded(bytes) are left.
  void* take(std::size_t bytes);
  std::size_t left() const { return left_; }

 private:
  std::uint8_t* next_;
  std::size_t left_;
};

struct LayerOps;

// What the model reader gives for one floating-point layer.
struct FloatLayerDesc {
  const LayerOps* ops = nullptr;
  int inputs = 0;
  int outputs = 0;
  int inputLayer = -1;  // -1: the engine input
  int activation = kLayerNone;
  const float* weights = nullptr;  // row-major, one row per output
  const float* bias = nullptr;
  int channels = 0;              // normalisation: outputs are blocks of channels
  const float* means = nullptr;  // normalisation: one per channel
  const float* scales = nullptr;
  // Streaming pooling: frames of `bins` x `channels` values (bin-major), a
  // window of kernelFrames x kernelBins advancing by binStride bins over
  // bins zero-padded by `padding` on each side; an output every timeStride
  // frames once kernelFrames frames are in. poolKind 0 maximum, 1 average.
  int bins = 0;
  int kernelFrames = 1;
  int kernelBins = 1;
  int binStride = 1;
  int padding = 0;
  int timeStride = 1;
  int poolKind = 0;
  // Dense with pass-through: k > 0 copies the last k inputs after the
  // outputs - k computed ones; k <= 0 accumulates the input instead.
  int passThrough = 0;
  bool trainable = false;
  // Convolution and whole-input pooling: an input of `frames` rows of
  // `bins` x `channels` values (row-major, channel last), or for a
  // streaming convolution a window of the last `frames` frames; kernel
  // kernelFrames x kernelBins, strides frameStride x binStride, zero
  // padding on both sides of both dimensions (of the bins only when
  // streaming). Filters: one row of kernelFrames x kernelBins x channels
  // weights per output channel; outputs row-major, outputChannels last.
  int frames = 1;
  int frameStride = 1;
  int outputChannels = 0;
  bool transposed = false;
  bool streaming = false;
  // LSTM: `cells` cells over `inputs` inputs; weights of 4 x cells rows
  // of inputs + cells columns (float for weight kind 0, 8-bit for 6 and
  // 16-bit for 7 with one exponent per row: w = q x 2^-exponent).
  int cells = 0;
  int weightKind = 0;
  const std::int8_t* weights8 = nullptr;
  const std::int16_t* weights16 = nullptr;
  const std::int8_t* weightExponents = nullptr;
};

struct FloatLayerRecord {
  const LayerOps* ops = nullptr;
  int index = 0;
  FloatLayerRecord* input = nullptr;  // null for the first layer
  float* output = nullptr;
  int outputCount = 0;
  bool ready = false;
  int activation = kLayerNone;
  float* state = nullptr;  // the kind's private memory after the output
  int countdown = 0;       // frames to the next output of a streaming layer
  bool training = false;   // set by a parameter-gradient pass
  FloatLayerDesc desc;
};

constexpr int kLayerAllocationFailed = 4;

// A layer kind's operations in the engine's order; the three training
// slots are null for kinds that do not train.
struct LayerOps {
  std::size_t (*scratchSize)(const FloatLayerDesc& desc);
  void (*memorySize)(const FloatLayerDesc& desc, std::size_t* running);
  int (*allocate)(FloatLayerRecord& record, const FloatLayerDesc& desc, LayerMemoryCursor& cursor);
  void (*configure)(FloatLayerRecord& record, const FloatLayerDesc& desc);
  int (*timeStride)(const FloatLayerRecord& record);
  void (*forward)(FloatLayerRecord& record, const float* input, int count, bool ready, float* scratch);
  void (*reset)(FloatLayerRecord& record);
  void (*backward)(FloatLayerRecord& record, const float* gradientIn, float* gradientOut, bool ready);
  void (*parameterGradient)(FloatLayerRecord& record, const float* gradientIn, const float* input);
  // The layer's gradient tensors one after the other, their total in `count`.
  const float* (*gradients)(const FloatLayerRecord& record, int* count);
};

// y = W x + b, then the activation; inference only.
RAVIX_API extern const LayerOps kDenseLayerOps;
// k > 0: y[0..n) = W x + b with the activation, y[n..n+k) = the last k
// inputs. k <= 0: y += x when the counts match, else y += x[0] * (x[1],
// x[2], ...); the output is cleared by `reset` only when k is 0.
RAVIX_API extern const LayerOps kPassThroughDenseLayerOps;
// Per channel y = (x - mean[c]) * scale[c], then the activation. Trainable:
// `backward` gives the input gradient, `parameterGradient` the mean
// gradient then the scale gradient, summed over all blocks.
RAVIX_API extern const LayerOps kNormLayerOps;
// Maximum or average pooling streaming over time (see FloatLayerDesc);
// padded positions count as 0, other pool kinds give 0. `backward` gives
// the gradient of the whole window (kernelFrames frames, oldest first): each
// output's gradient goes to the first window position holding the maximum,
// or is shared equally over the window for the average.
RAVIX_API extern const LayerOps kStreamingPoolLayerOps;
RAVIX_API int streamingPoolOutputBins(const FloatLayerDesc& desc);

// Two-dimensional convolution with bias, regular ((input + 2 x padding -
// kernel) / stride + 1 per dimension) or transposed (kernel + stride x
// (input - 1), no padding), over the whole input or streaming (an output
// every timeStride frames once `frames` frames are in). Trainable: the
// layer keeps the input of its last output; `backward` gives the gradient
// of that input (for a streaming layer, the whole window, oldest first),
// `parameterGradient` the filter gradient then the bias gradient.
RAVIX_API extern const LayerOps kConvLayerOps;
// Maximum (kind 0) or average (kind 1) pooling over the whole input, per
// channel, kernelFrames x kernelBins windows at strides frameStride x
// binStride over the input zero-padded by `padding`; padded positions count
// as 0, other kinds give 0. outputChannels is taken as `channels`.
// Training as the streaming pooling.
RAVIX_API extern const LayerOps kPoolLayerOps;
// The output count the layer's shape gives (0 for a shape no layer takes).
RAVIX_API int convOutputSize(const FloatLayerDesc& desc);
RAVIX_API int poolOutputSize(const FloatLayerDesc& desc);
// LSTM (see FloatLayerDesc): gates candidate, input, forget, output; the
// output h, kept for the next frame, then the activation. Inference only.
RAVIX_API extern const LayerOps kLstmLayerOps;

// A floating-point layer graph as the model reader fills it.
struct FloatGraphConfig {
  std::vector<FloatLayerDesc> layers;
  int inputSize = 0;
  int outputLayer = 0;
  int secondaryLayer = -1;  // -1: none
  bool keepSoftmax = false;
};

// Laid out inside the caller's block by floatGraphInit; never freed.
struct FloatGraph {
  FloatLayerRecord* layers = nullptr;
  int layerCount = 0;
  float* input = nullptr;
  int inputSize = 0;
  float* scratch = nullptr;
  FloatLayerRecord* output = nullptr;
  FloatLayerRecord* secondary = nullptr;
  int framesPerOutput = 1;
};

// With a null block only writes the bytes needed to `size`; otherwise lays
// the graph out in the block (8-byte aligned) and returns it through
// `graph`. Non-zero when the configuration is invalid, the block is smaller
// than needed or a layer cannot be allocated.
RAVIX_API int floatGraphInit(void* block, std::size_t* size, const FloatGraphConfig& config, FloatGraph** graph);

// One frame: 16-bit input at `inputExponent`; the output layer's values,
// then the secondary layer's when it has one, as 32-bit values at
// `outputExponent` (rounded half away from zero, saturated). 1 when the
// output layer produced a value this frame, else 0.
RAVIX_API int floatGraphRun(FloatGraph& graph, const std::int16_t* input, int count, int inputExponent,
                            std::vector<std::int32_t>* output, int outputExponent);
RAVIX_API void floatGraphReset(FloatGraph& graph);
// Every layer's forward in order: a layer with an input layer gets that
// layer's output, count and ready flag, the first layers the float input
// (at most the graph's input size) as ready.
RAVIX_API void forwardAll(FloatGraph& graph, const float* input, int count);

}  // namespace edge_graph
}  // namespace ravix
