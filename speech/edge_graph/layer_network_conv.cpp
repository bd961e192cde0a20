// Floating-point convolution (regular and transposed) and whole-input
// pooling of the layer network engine, with their training passes.
#include <algorithm>
#include <limits>

#include "layer_network_internal.h"
#include "ravix/edge_graph/layer_network.h"

namespace ravix {
namespace edge_graph {
namespace {
using namespace layer_internal;

// The shape of a two-dimensional window layer over rows x bins x channels.
struct Geometry {
  int rows = 0;
  int bins = 0;
  int inChannels = 0;
  int kernelRows = 0;
  int kernelBins = 0;
  int rowStride = 1;
  int binStride = 1;
  int rowPadding = 0;
  int binPadding = 0;
  int outChannels = 0;
  bool transposed = false;

  // Regular windows use integer division, so trailing rows that do not fill another stride are
  // dropped: 10 rows, kernel 3, stride 2 and padding 1 give (10 + 2 - 3) / 2 + 1 = 5. Transposed,
  // 4 rows with the same kernel and stride give 3 + 2 * 3 = 9. The stride is a divisor, so valid()
  // must hold first.
  int outRows() const {
    return transposed ? kernelRows + rowStride * (rows - 1) : (rows + 2 * rowPadding - kernelRows) / rowStride + 1;
  }
  int outBins() const {
    return transposed ? kernelBins + binStride * (bins - 1) : (bins + 2 * binPadding - kernelBins) / binStride + 1;
  }
  int inputSize() const { return rows * bins * inChannels; }
  int outputSize() const { return outRows() * outBins() * outChannels; }
  // Weights of one output channel, and so also the distance between the filters of neighbouring
  // output channels.
  int filterRow() const { return kernelRows * kernelBins * inChannels; }
  int frameWidth() const { return bins * inChannels; }

  bool valid() const {
    if (rows < 1 || bins < 1 || inChannels < 1 || kernelRows < 1 || kernelBins < 1 || rowStride < 1 ||
        binStride < 1 || rowPadding < 0 || binPadding < 0 || outChannels < 1)
      return false;
    // The transposed branch of forEachTap never subtracts padding, so padding is refused here
    // rather than ignored.
    if (transposed) return rowPadding == 0 && binPadding == 0;
    // Keeps the numerators in outRows and outBins from going negative, so a valid geometry has at
    // least one output position.
    return rows + 2 * rowPadding >= kernelRows && bins + 2 * binPadding >= kernelBins;
  }
};

Geometry convGeometry(const FloatLayerDesc& d) {
  Geometry g;
  g.rows = d.frames;
  g.bins = d.bins;
  g.inChannels = d.channels;
  g.kernelRows = d.kernelFrames;
  g.kernelBins = d.kernelBins;
  g.rowStride = d.frameStride;
  g.binStride = d.binStride;
  // When streaming, the rows are the stored window of past frames and get no padding; the bins are
  // padded either way.
  g.rowPadding = d.streaming ? 0 : d.padding;
  g.binPadding = d.padding;
  g.outChannels = d.outputChannels;
  g.transposed = d.transposed;
  return g;
}

// Pooling works on each channel by itself, so the output channels are the input channels. The row
// padding is put back because poolForward takes the whole input even when the descriptor says
// streaming.
Geometry poolGeometry(const FloatLayerDesc& d) {
  Geometry g = convGeometry(d);
  g.rowPadding = d.padding;
  g.outChannels = d.channels;
  g.transposed = false;
  return g;
}

// Every pair of an output position and a kernel offset whose input
// position lies inside the input: f(output base, input base, filter
// offset), bases pointing at channel 0 of their position. Padded taps of a
// regular window are skipped.
template <class Tap>
void forEachTap(const Geometry& g, Tap tap) {
  const int outBins = g.outBins();
  if (g.transposed) {
    // Walks the input and spreads each position over a kernel-sized patch. Where the stride is
    // smaller than the kernel, patches overlap and one output base comes up several times, so a
    // tap has to add to its target, not assign it.
    for (int r = 0; r < g.rows; ++r)
      for (int b = 0; b < g.bins; ++b)
        for (int i = 0; i < g.kernelRows; ++i)
          for (int j = 0; j < g.kernelBins; ++j) {
            const int outRow = r * g.rowStride + i, outBin = b * g.binStride + j;
            tap((outRow * outBins + outBin) * g.outChannels, (r * g.bins + b) * g.inChannels,
                (i * g.kernelBins + j) * g.inChannels);
          }
    return;
  }
  for (int r = 0; r < g.outRows(); ++r)
    for (int b = 0; b < outBins; ++b)
      for (int i = 0; i < g.kernelRows; ++i) {
        // With padding 1, the first output row and kernel row 0 give input row -1. Skipping it is
        // the same as multiplying the weight by a zero input.
        const int inRow = r * g.rowStride + i - g.rowPadding;
        if (inRow < 0 || inRow >= g.rows) continue;
        for (int j = 0; j < g.kernelBins; ++j) {
          const int inBin = b * g.binStride + j - g.binPadding;
          if (inBin < 0 || inBin >= g.bins) continue;
          tap((r * outBins + b) * g.outChannels, (inRow * g.bins + inBin) * g.inChannels,
              (i * g.kernelBins + j) * g.inChannels);
        }
      }
}

// A window layer's memory after its output: the input of its last output
// (the streaming window), the gradient before the activation, then the
// filter and bias gradients.
struct WindowMemory {
  float* input;
  float* preActivationGradient;
  // The filter and bias gradients must stay adjacent: convParameterGradient clears both with one
  // fill and convGradients hands them out as one array.
  float* filterGradient;
  float* biasGradient;
};

int filterSize(const Geometry& g, bool withFilters) { return withFilters ? g.outChannels * g.filterRow() : 0; }

// Must count the same parts as windowMemory lays out. For 4 x 3 x 2 input, a 2 x 3 kernel, stride
// 1, no padding and 5 output channels: 15 outputs + 24 inputs + 15 gradients + 60 weights + 5
// biases = 119 floats.
std::size_t windowStateBytes(const Geometry& g, int outputs, bool withFilters) {
  return floats(outputs) + floats(g.inputSize()) + floats(outputs) + floats(filterSize(g, withFilters)) +
         floats(withFilters ? g.outChannels : 0);
}

// Offsets start at r.state, which already lies past the output. They match the allocation only
// while r.outputCount equals the descriptor's outputs.
WindowMemory windowMemory(const FloatLayerRecord& r, const Geometry& g, bool withFilters) {
  WindowMemory m;
  m.input = r.state;
  m.preActivationGradient = m.input + g.inputSize();
  m.filterGradient = m.preActivationGradient + r.outputCount;
  m.biasGradient = m.filterGradient + filterSize(g, withFilters);
  return m;
}

int allocateWindowLayer(FloatLayerRecord& r, const Geometry& g, const FloatLayerDesc& d, bool withFilters,
                        LayerMemoryCursor& cursor) {
  // valid() comes first because outputSize divides by the strides. The caller's output count has
  // to agree with the geometry, since the output loops and the memory layout both depend on it.
  if (!g.valid() || d.timeStride < 1 || d.outputs != g.outputSize()) return kLayerAllocationFailed;
  void* piece = cursor.take(windowStateBytes(g, d.outputs, withFilters));
  if (!piece) return kLayerAllocationFailed;
  r.output = static_cast<float*>(piece);
  r.state = r.output + d.outputs;
  return 0;
}

// Takes in the frame or the whole input; true when an output is due.
bool takeInput(FloatLayerRecord& r, const Geometry& g, bool streaming, const float* x, int count) {
  float* input = r.state;
  const int width = streaming ? g.frameWidth() : g.inputSize();
  float* at = input;
  if (streaming) {
    // Drops the oldest frame and frees the last row for the new one. With 4 rows of 6 values,
    // elements 6 to 23 move to 0 to 17 and the frame goes in at 18. The ranges overlap, which a
    // forward move allows as the destination lies before the source.
    std::move(input + width, input + g.inputSize(), input);
    at = input + g.inputSize() - width;
  }
  // A short input is filled up with zeros and values past the width are ignored.
  for (int i = 0; i < width; ++i) at[i] = i < count ? x[i] : 0.0f;
  if (!streaming) return true;
  // The countdown starts at the number of rows, so the first output waits for a full window. With
  // 4 rows and a time stride of 2, outputs fall on frames 4, 6 and 8; the frames between still
  // enter the window.
  if (--r.countdown > 0) return false;
  r.countdown = r.desc.timeStride;
  return true;
}

// Clears the stored input and the gradients as well as the output, and rearms the countdown so
// that a stream has to fill its window again.
void resetWindowLayer(FloatLayerRecord& r, const Geometry& g, bool withFilters) {
  denseReset(r);
  const std::size_t stateBytes = windowStateBytes(g, r.outputCount, withFilters) - floats(r.outputCount);
  if (r.state) std::fill(r.state, r.state + stateBytes / sizeof(float), 0.0f);
  r.countdown = g.rows;
}

int windowTimeStride(const FloatLayerRecord& r) { return r.desc.streaming ? r.desc.timeStride : 1; }

// The gradient before the activation of the last output.
float* preActivation(FloatLayerRecord& r, const Geometry& g, bool withFilters, const float* dy) {
  float* dz = windowMemory(r, g, withFilters).preActivationGradient;
  // The derivative is taken from r.output, so this must run before another forward pass replaces
  // it. The result lives in the layer's own memory and is overwritten by the next call.
  std::fill(dz, dz + r.outputCount, 0.0f);
  layerActivationBackward(r.activation, r.output, dy, dz, static_cast<std::size_t>(r.outputCount));
  return dz;
}

// --- convolution ---

int convAllocate(FloatLayerRecord& r, const FloatLayerDesc& d, LayerMemoryCursor& cursor) {
  // Only the weights are required; without a bias convForward starts from zero.
  if (!d.weights) return kLayerAllocationFailed;
  return allocateWindowLayer(r, convGeometry(d), d, true, cursor);
}

void convMemory(const FloatLayerDesc& d, std::size_t* running) {
  *running += LayerMemoryCursor::rounded(windowStateBytes(convGeometry(d), d.outputs, true));
}

void convReset(FloatLayerRecord& r) { resetWindowLayer(r, convGeometry(r.desc), true); }

void convForward(FloatLayerRecord& r, const float* x, int count, bool ready, float*) {
  // Stays false on a streaming frame that yields no output, although r.output still holds the
  // previous result.
  r.ready = false;
  if (!ready) return;
  const Geometry g = convGeometry(r.desc);
  if (!takeInput(r, g, r.desc.streaming, x, count)) return;
  const float* in = r.state;
  const float* w = r.desc.weights;
  const int row = g.filterRow();
  const int positions = r.outputCount / g.outChannels;
  // Assigns the bias once per output value, before the taps add their products. Adding it inside
  // the taps would count it once for each kernel position.
  for (int p = 0; p < positions; ++p)
    for (int o = 0; o < g.outChannels; ++o) r.output[p * g.outChannels + o] = r.desc.bias ? r.desc.bias[o] : 0.0f;
  forEachTap(g, [&](int outBase, int inBase, int filterOffset) {
    for (int o = 0; o < g.outChannels; ++o) {
      // Weights are ordered by output channel, kernel row, kernel bin, input channel. With a 2 x 3
      // kernel and 2 input channels a filter has 12 weights, so output channel 1, row 1, bin 2
      // starts at 12 + (1 * 3 + 2) * 2 = 22.
      const float* wo = w + o * row + filterOffset;
      float sum = 0.0f;
      for (int c = 0; c < g.inChannels; ++c) sum += wo[c] * in[inBase + c];
      r.output[outBase + o] += sum;
    }
  });
  applyLayerActivation(r.activation, r.output, static_cast<std::size_t>(r.outputCount));
  r.ready = true;
}

void convBackward(FloatLayerRecord& r, const float* dy, float* dx, bool ready) {
  if (!ready) return;
  const Geometry g = convGeometry(r.desc);
  const float* dz = preActivation(r, g, true, dy);
  // dx covers the whole stored input, which for a streaming layer is the full window and not just
  // the newest frame. It is cleared because an input position under several windows collects a
  // share from each.
  std::fill(dx, dx + g.inputSize(), 0.0f);
  const float* w = r.desc.weights;
  const int row = g.filterRow();
  forEachTap(g, [&](int outBase, int inBase, int filterOffset) {
    for (int o = 0; o < g.outChannels; ++o) {
      const float* wo = w + o * row + filterOffset;
      const float grad = dz[outBase + o];
      for (int c = 0; c < g.inChannels; ++c) dx[inBase + c] += wo[c] * grad;
    }
  });
}

// Works out the pre-activation gradient itself, so it does not depend on convBackward having run.
// The input comes from the layer's memory, which must still be that of the matching forward pass.
void convParameterGradient(FloatLayerRecord& r, const float* dy, const float*) {
  r.training = true;
  const Geometry g = convGeometry(r.desc);
  const float* dz = preActivation(r, g, true, dy);
  const WindowMemory m = windowMemory(r, g, true);
  const int row = g.filterRow();
  // One fill covers filters and biases. Each call therefore replaces the gradients; summing over
  // several examples is up to the caller.
  std::fill(m.filterGradient, m.filterGradient + filterSize(g, true) + g.outChannels, 0.0f);
  forEachTap(g, [&](int outBase, int inBase, int filterOffset) {
    for (int o = 0; o < g.outChannels; ++o) {
      float* dwo = m.filterGradient + o * row + filterOffset;
      const float grad = dz[outBase + o];
      for (int c = 0; c < g.inChannels; ++c) dwo[c] += grad * m.input[inBase + c];
    }
  });
  // A bias is shared by all positions of its channel, so its gradient is their sum: with 3
  // channels, dz[0], dz[3], dz[6] and so on go to bias 0.
  for (int i = 0; i < r.outputCount; ++i) m.biasGradient[i % g.outChannels] += dz[i];
}

// Filters come first, then one value per output channel. The bias part is counted even when the
// descriptor has no bias.
const float* convGradients(const FloatLayerRecord& r, int* count) {
  const Geometry g = convGeometry(r.desc);
  *count = filterSize(g, true) + g.outChannels;
  return windowMemory(r, g, true).filterGradient;
}

// --- whole-input pooling ---

int poolAllocate(FloatLayerRecord& r, const FloatLayerDesc& d, LayerMemoryCursor& cursor) {
  return allocateWindowLayer(r, poolGeometry(d), d, false, cursor);
}

void poolMemory(const FloatLayerDesc& d, std::size_t* running) {
  *running += LayerMemoryCursor::rounded(windowStateBytes(poolGeometry(d), d.outputs, false));
}

void poolReset(FloatLayerRecord& r) {
  resetWindowLayer(r, poolGeometry(r.desc), false);
}

int poolTimeStride(const FloatLayerRecord&) { return 1; }

// Visits the window of output position (row, bin) and channel c:
// f(input index or -1 for a padded position).
template <class Visit>
void forEachInWindow(const Geometry& g, int row, int bin, int c, Visit visit) {
  for (int i = 0; i < g.kernelRows; ++i)
    for (int j = 0; j < g.kernelBins; ++j) {
      const int inRow = row * g.rowStride + i - g.rowPadding, inBin = bin * g.binStride + j - g.binPadding;
      const bool padded = inRow < 0 || inRow >= g.rows || inBin < 0 || inBin >= g.bins;
      // The channel is added last because channels are interleaved within a position.
      visit(padded ? -1 : (inRow * g.bins + inBin) * g.inChannels + c);
    }
}

void poolForward(FloatLayerRecord& r, const float* x, int count, bool ready, float*) {
  r.ready = false;
  if (!ready) return;
  const Geometry g = poolGeometry(r.desc);
  takeInput(r, g, false, x, count);
  const float* in = r.state;
  const int kind = r.desc.poolKind;
  // The mean divides by the full kernel size, padded positions included: a 2 x 2 window with a
  // single inside value of 8 gives 2.
  const float window = static_cast<float>(g.kernelRows * g.kernelBins);
  for (int row = 0; row < g.outRows(); ++row)
    for (int bin = 0; bin < g.outBins(); ++bin)
      for (int c = 0; c < g.inChannels; ++c) {
        float best = -std::numeric_limits<float>::infinity(), sum = 0.0f;
        forEachInWindow(g, row, bin, c, [&](int at) {
          // Padding takes part in the maximum as 0, so an edge window whose real values are all
          // negative yields 0.
          const float v = at < 0 ? 0.0f : in[at];
          best = std::max(best, v);
          sum += v;
        });
        // Kind 0 is the maximum and kind 1 the mean; any other kind gives 0.
        const float value = kind == 0 ? best : kind == 1 ? sum / window : 0.0f;
        r.output[(row * g.outBins() + bin) * g.inChannels + c] = value;
      }
  applyLayerActivation(r.activation, r.output, static_cast<std::size_t>(r.outputCount));
  r.ready = true;
}

void poolBackward(FloatLayerRecord& r, const float* dy, float* dx, bool ready) {
  if (!ready) return;
  const Geometry g = poolGeometry(r.desc);
  const float* dz = preActivation(r, g, false, dy);
  std::fill(dx, dx + g.inputSize(), 0.0f);
  const int kind = r.desc.poolKind;
  // Other kinds have a constant output, so the input gradient stays zero.
  if (kind != 0 && kind != 1) return;
  const float* in = r.state;
  const float window = static_cast<float>(g.kernelRows * g.kernelBins);
  for (int row = 0; row < g.outRows(); ++row)
    for (int bin = 0; bin < g.outBins(); ++bin)
      for (int c = 0; c < g.inChannels; ++c) {
        const float grad = dz[(row * g.outBins() + bin) * g.inChannels + c];
        int bestAt = -1;
        float best = -std::numeric_limits<float>::infinity();
        forEachInWindow(g, row, bin, c, [&](int at) {
          if (kind == 1) {
            // Each real position gets an equal share; the share of a padded position is dropped.
            if (at >= 0) dx[at] += grad / window;
            return;
          }
          const float v = at < 0 ? 0.0f : in[at];
          // Finds the maximum again from the stored input. The strict comparison gives the whole
          // gradient to the first of equal values, and when a padded zero wins, bestAt stays -1
          // and nothing is passed back.
          if (v > best) {
            best = v;
            bestAt = at;
          }
        });
        if (kind == 0 && bestAt >= 0) dx[bestAt] += grad;
      }
}

void poolParameterGradient(FloatLayerRecord& r, const float*, const float*) { r.training = true; }

}  // namespace

// Returns 0 for an unusable geometry, before any division by a stride. For a usable one this is
// the value allocation expects in d.outputs.
int convOutputSize(const FloatLayerDesc& d) {
  const Geometry g = convGeometry(d);
  return g.valid() ? g.outputSize() : 0;
}

int poolOutputSize(const FloatLayerDesc& d) {
  const Geometry g = poolGeometry(d);
  return g.valid() ? g.outputSize() : 0;
}

// The entries are positional and must follow the member order of LayerOps.
const LayerOps kConvLayerOps{denseScratch, convMemory, convAllocate, denseConfigure,        windowTimeStride,
                             convForward,  convReset,  convBackward, convParameterGradient, convGradients};

const LayerOps kPoolLayerOps{denseScratch, poolMemory, poolAllocate, denseConfigure,        poolTimeStride,
                             poolForward,  poolReset,  poolBackward, poolParameterGradient, noGradients};

}  // namespace edge_graph
}  // namespace ravix
