// Fixed-point layers of the layer network engine: the time window of 16-bit
// frames, the dense layer and the LSTM layer. A layer takes a 16-bit vector
// with one exponent and gives its output the same way (a softmax output
// layer gives 32-bit values at exponent 10 for the graph's softmax).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <variant>
#include <vector>

#include "ravix/edge_graph/fixed_point.h"
#include "ravix_export.h"

namespace ravix {
namespace edge_graph {

enum FixedActivation : int { kFixedNone = 0, kFixedSigmoid = 1, kFixedRelu = 3, kFixedSoftmax = 5 };

struct FixedVector {
  std::vector<int16_t> values;
  int exponent = 0;
};

// `length` frames, oldest first, each with its own exponent; starts all zero.
class RAVIX_API FixedTimeWindow {
 public:
  FixedTimeWindow(int length, int width);
  // Moves every frame down by one and appends `frame` (of the window's width).
  void push(const FixedVector& frame);
  void reset();
  int length() const { return static_cast<int>(frames_.size()); }
  const FixedVector& frame(int i) const { return frames_[static_cast<std::size_t>(i)]; }
  // All frames at the smallest non-zero frame exponent, rows oldest first.
  std::vector<int16_t> aligned(int* exponent) const;

 private:
  int width_;
  std::deque<FixedVector> frames_;
};

// Row-major weights, one row per output; 8-bit (kind 0) or 16-bit (kind 1)
// weights, each row with its exponent; a bias block of one entry per output.
struct RAVIX_API FixedDenseLayer {
  int inputs = 0;
  int outputs = 0;
  int weightKind = 0;
  std::vector<int8_t> weights8;
  std::vector<int16_t> weights16;
  std::vector<int8_t> rowExponents;
  BlockVector bias;
  int activation = kFixedNone;

  // 16-bit output; for kFixedSoftmax the 32-bit values at exponent 10 go to
  // `softmaxInput` and the returned vector is empty.
  FixedVector forward(const FixedVector& input, std::vector<int32_t>* softmaxInput = nullptr) const;
};

// n cells; gate rows in the order candidate, input, forget, output (4n rows
// of inputs + n columns: the input then the previous output); 8-bit
// (kind 1) or 16-bit (kind 5) weights.
class RAVIX_API FixedLstmLayer {
 public:
  FixedLstmLayer(int inputs, int cells, int weightKind, std::vector<int8_t> weights8, std::vector<int16_t> weights16,
                 std::vector<int8_t> rowExponents, BlockVector bias);
  // The new output h (Q14), also the next frame's recurrent input.
  FixedVector forward(const FixedVector& input);
  // h and c to zero, the cell exponent to 13.
  void reset();
  int cells() const { return cells_; }
  int inputs() const { return inputs_; }
  const std::vector<int16_t>& cellState() const { return cell_; }
  int cellExponent() const { return cellExponent_; }

 private:
  int inputs_;
  int cells_;
  int weightKind_;
  std::vector<int8_t> weights8_;
  std::vector<int16_t> weights16_;
  std::vector<int8_t> rowExponents_;
  BlockVector bias_;
  std::vector<int16_t> output_;
  std::vector<int16_t> cell_;
  int cellExponent_ = 13;
};

// Per channel (x - mean) * scale: input and mean brought to one exponent
// d (input exponent + 16, or the mean's when non-zero and smaller, or when
// the input's is -16; then one less when positive); the product by the
// scale is taken with `scaleShift`, so every result stays at d.
struct RAVIX_API FixedNormLayer {
  std::vector<int32_t> means;
  int meanExponent = 0;
  std::vector<int32_t> scales;
  int scaleShift = 0;
  int activation = kFixedNone;

  static int commonExponent(int inputExponent, int meanExponent);
  // For kFixedSoftmax the 32-bit values at exponent 10 go to
  // `softmaxInput` (when given) and the returned vector is empty.
  FixedVector forward(const FixedVector& input, std::vector<int32_t>* softmaxInput = nullptr) const;
};

// A finished block's first `count` entries converted and activated: none
// and ReLU at the exponent that fits 16 bits, sigmoid from Q22 to Q14,
// softmax to 32-bit values at exponent 10 in `wide` (the returned vector
// then empty, at exponent 10).
RAVIX_API FixedVector convertAndActivate(BlockVector block, std::size_t count, int activation,
                                         std::vector<int32_t>* wide);

// A non-softmax output layer's values as the graph gives them: in Q10
// (shifted left from an exponent below 10, right otherwise), saturated.
RAVIX_API std::vector<int32_t> outputInQ10(const FixedVector& output);

// Shape of a layer over the time window: `frames` frames of `bins` x
// `channels` values (bin-major), a patch of `frames` x `patchBins`
// advancing by `binStride` bins; an output every `timeStride` frames once
// the window is full.
struct FixedWindowShape {
  int frames = 1;
  int bins = 1;
  int channels = 1;
  int patchBins = 1;
  int binStride = 1;
  int timeStride = 1;
  int outputBins() const { return (bins - patchBins) / binStride + 1; }
};

// Counts pushed frames down to the next output.
class RAVIX_API FixedWindowCountdown {
 public:
  explicit FixedWindowCountdown(const FixedWindowShape& shape) : shape_(shape) { reset(); }
  // True when this push completes an output.
  bool tick();
  void reset() { left_ = shape_.frames; }

 private:
  FixedWindowShape shape_;
  int left_ = 0;
};

// Strided convolution: one kernel call per output bin over the patch of all
// window frames; 8-bit filters (kind 2 one row at a time, 3 eight rows at a
// time, 4 computes nothing), one row of frames x patchBins x channels
// weights per output channel; output bin-major, outputChannels per bin.
class RAVIX_API FixedConvLayer {
 public:
  FixedConvLayer(FixedWindowShape shape, int outputChannels, int kernelKind, std::vector<int8_t> weights,
                 std::vector<int8_t> rowExponents, BlockVector bias, int activation);
  // Pushes one frame; true with `out` set when an output is due (for
  // kFixedSoftmax the 32-bit values at exponent 10 go to `softmaxInput`).
  bool push(const FixedVector& frame, FixedVector* out, std::vector<int32_t>* softmaxInput = nullptr);
  void reset();
  const FixedWindowShape& shape() const { return shape_; }
  int outputSize() const { return shape_.outputBins() * outputChannels_; }
  int activation() const { return activation_; }
  void setActivation(int activation) { activation_ = activation; }

 private:
  FixedWindowShape shape_;
  int outputChannels_;
  int kernelKind_;
  std::vector<int8_t> weights_;
  std::vector<int8_t> rowExponents_;
  BlockVector bias_;
  int activation_;
  FixedTimeWindow window_;
  FixedWindowCountdown countdown_;
};

// Transposed convolution over the whole window: every input value
// (frame t, bin b, channel c) scatters filter x value into the output at
// (t * frameStride + i, b * binStride + j) for the kernel offsets (i, j),
// with saturating addition. The output has kernelFrames + frameStride *
// (frames - 1) rows of kernelBins + binStride * (bins - 1) bins of
// outputChannels values (frame-major, then bin-major). 8-bit filters, one
// row of kernelFrames x kernelBins x channels weights per output channel.
struct FixedTransposedKernel {
  int kernelFrames = 1;
  int kernelBins = 1;
  int frameStride = 1;
  int binStride = 1;
};

class RAVIX_API FixedTransposedConvLayer {
 public:
  FixedTransposedConvLayer(FixedWindowShape shape, FixedTransposedKernel kernel, int outputChannels,
                           std::vector<int8_t> weights, std::vector<int8_t> rowExponents, BlockVector bias,
                           int activation);
  bool push(const FixedVector& frame, FixedVector* out, std::vector<int32_t>* softmaxInput = nullptr);
  void reset();
  int activation() const { return activation_; }
  void setActivation(int activation) { activation_ = activation; }
  int outputFrames() const { return kernel_.kernelFrames + kernel_.frameStride * (shape_.frames - 1); }
  int outputBins() const { return kernel_.kernelBins + kernel_.binStride * (shape_.bins - 1); }
  const FixedWindowShape& shape() const { return shape_; }
  int outputSize() const { return outputFrames() * outputBins() * outputChannels_; }

 private:
  FixedWindowShape shape_;
  FixedTransposedKernel kernel_;
  int outputChannels_;
  std::vector<int8_t> weights_;
  std::vector<int8_t> rowExponents_;
  BlockVector bias_;
  int activation_;
  FixedTimeWindow window_;
  FixedWindowCountdown countdown_;
  std::vector<int32_t> sums_;
};

// The largest value of every patch and channel (starting from -32768).
class RAVIX_API FixedMaxPoolLayer {
 public:
  explicit FixedMaxPoolLayer(FixedWindowShape shape);
  bool push(const FixedVector& frame, FixedVector* out);
  void reset();
  const FixedWindowShape& shape() const { return shape_; }
  int outputSize() const { return shape_.outputBins() * shape_.channels; }

 private:
  FixedWindowShape shape_;
  FixedTimeWindow window_;
  FixedWindowCountdown countdown_;
};

// One fixed-point layer as the engine holds it: the kind's own layer and
// the common record (outputs, ready flag).
using FixedLayerBody = std::variant<FixedDenseLayer, FixedNormLayer, FixedConvLayer, FixedTransposedConvLayer,
                                    FixedMaxPoolLayer, FixedLstmLayer>;

struct FixedLayerRecord {
  FixedLayerBody body;
  int outputCount = 0;
  FixedVector output;                 // the 16-bit output and its exponent
  std::vector<int32_t> softmaxInput;  // a softmax layer's 32-bit values at exponent 10
  bool ready = false;
  bool initialised = false;
};

// A layer kind's six operations, in the engine's order. `querySize` with
// a null record gives the bytes of the layer's state (block output, 16-bit
// output, time window or cell state) and sets nothing; `init` refuses memory
// smaller than that; `timeStride` is null for layers that answer every frame;
// `forward` does nothing but clear the ready flag when the input has none.
struct FixedLayerOps {
  std::size_t (*bufferSize)(const FixedLayerBody& body);
  std::size_t (*querySize)(const FixedLayerBody& body, FixedLayerRecord* record);
  bool (*init)(FixedLayerRecord& record, std::size_t memoryBytes);
  int (*timeStride)(const FixedLayerRecord& record);
  void (*forward)(FixedLayerRecord& record, const FixedVector& input, bool ready);
  void (*reset)(FixedLayerRecord& record);
};

// The table of the body's kind.
RAVIX_API const FixedLayerOps& fixedLayerOps(const FixedLayerBody& body);

}  // namespace edge_graph
}  // namespace ravix
