// The floating-point LSTM layer of the layer network engine, with float
// or quantised weights; the quantised products run on the fixed-point
// dot kernels.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "layer_network_internal.h"
#include "ravix/edge_graph/fixed_point.h"
#include "ravix/edge_graph/layer_network.h"

namespace ravix {
namespace edge_graph {
namespace {
using namespace layer_internal;

// The weightKind codes this layer accepts; weightsGiven turns down any other.
constexpr int kFloatWeights = 0;
constexpr int kInt8Weights = 6;
constexpr int kInt16Weights = 7;
// Each cell has four rows of weights, stored in blocks of d.cells rows: candidate, input gate,
// forget gate, output gate.
constexpr int kGates = 4;
constexpr int kValueBits = 15;

int columns(const FloatLayerDesc& d) { return d.inputs + d.cells; }
int gateRows(const FloatLayerDesc& d) { return kGates * d.cells; }

// Scratch: the gate pre-activations, [x; h_prev] as floats, as 16-bit
// values and the kernel's 32-bit sums.
struct LstmScratch {
  float* z;
  float* xh;
  std::int16_t* quantised;
  std::int32_t* sums;
};

// Every scratch part is rounded on its own. lstmScratchSize and scratchOf must use the same parts,
// order and rounding, or the pointers run past the buffer.
std::size_t scratchPart(std::size_t bytes) { return LayerMemoryCursor::rounded(bytes); }

std::size_t lstmScratchSize(const FloatLayerDesc& d) {
  // A negative count would turn into a huge size_t, so it is held at 0.
  const std::size_t rows = static_cast<std::size_t>(std::max(0, gateRows(d)));
  const std::size_t cols = static_cast<std::size_t>(std::max(0, columns(d)));
  return scratchPart(rows * sizeof(float)) + scratchPart(cols * sizeof(float)) +
         scratchPart(cols * sizeof(std::int16_t)) + scratchPart(rows * sizeof(std::int32_t));
}

LstmScratch scratchOf(const FloatLayerDesc& d, float* scratch) {
  auto* at = reinterpret_cast<std::uint8_t*>(scratch);
  const auto rows = static_cast<std::size_t>(gateRows(d));
  const auto cols = static_cast<std::size_t>(columns(d));
  LstmScratch s;
  s.z = reinterpret_cast<float*>(at);
  at += scratchPart(rows * sizeof(float));
  s.xh = reinterpret_cast<float*>(at);
  at += scratchPart(cols * sizeof(float));
  s.quantised = reinterpret_cast<std::int16_t*>(at);
  at += scratchPart(cols * sizeof(std::int16_t));
  s.sums = reinterpret_cast<std::int32_t*>(at);
  return s;
}

// Output, then h kept for the next frame, then the cell state.
std::size_t lstmStateBytes(const FloatLayerDesc& d) { return 3 * floats(d.cells); }

void lstmMemory(const FloatLayerDesc& d, std::size_t* running) { *running += LayerMemoryCursor::rounded(lstmStateBytes(d)); }

// Only the array that matches weightKind has to be present.
bool weightsGiven(const FloatLayerDesc& d) {
  switch (d.weightKind) {
    case kFloatWeights:
      return d.weights != nullptr;
    case kInt8Weights:
      return d.weights8 != nullptr;
    case kInt16Weights:
      return d.weights16 != nullptr;
    default:
      return false;
  }
}

int lstmAllocate(FloatLayerRecord& r, const FloatLayerDesc& d, LayerMemoryCursor& cursor) {
  // Zero inputs are allowed and leave only the recurrent part. The output count must equal the
  // cells because h is copied straight into the output.
  if (d.cells < 1 || d.inputs < 0 || d.outputs != d.cells || !weightsGiven(d)) return kLayerAllocationFailed;
  void* piece = cursor.take(lstmStateBytes(d));
  if (!piece) return kLayerAllocationFailed;
  r.output = static_cast<float*>(piece);
  r.state = r.output + d.cells;
  return 0;
}

void lstmReset(FloatLayerRecord& r) {
  denseReset(r);
  if (r.state) std::fill(r.state, r.state + 2 * r.desc.cells, 0.0f);
}

// The exponent e at which the largest magnitude of v times 2^e just fits
// in 15 bits; 0 for all zeros.
int sharedExponent(const float* v, int n) {
  float largest = 0.0f;
  for (int i = 0; i < n; ++i) largest = std::max(largest, std::fabs(v[i]));
  // An infinite peak also gives 0, as frexp has no usable exponent for it.
  if (!(largest > 0.0f) || !std::isfinite(largest)) return 0;
  int binary = 0;
  // frexp gives a fraction in [0.5, 1): 3.0 is 0.75 * 2^2, so the exponent is 15 - 2 = 13 and 3.0
  // becomes 24576.
  std::frexp(largest, &binary);
  return kValueBits - binary;
}

void quantisedProducts(const FloatLayerDesc& d, const LstmScratch& s) {
  const int rows = gateRows(d), cols = columns(d);
  const int e = sharedExponent(s.xh, cols);
  // Input and previous h share one exponent because they are summed in the same dot product. A
  // peak just below a power of two can round up to 32768, one past the 16-bit range, hence the
  // saturation.
  for (int i = 0; i < cols; ++i) s.quantised[i] = saturate16(std::llround(std::ldexp(static_cast<double>(s.xh[i]), e)));
  if (d.weightKind == kInt8Weights)
    dotRows8x8(d.weights8, rows, cols, s.quantised, s.sums);
  else
    dotRows16(d.weights16, rows, cols, s.quantised, s.sums);
  for (int o = 0; o < rows; ++o) {
    const int rowExponent = d.weightExponents ? d.weightExponents[o] : 0;
    // Undoes both scalings at once: with e = 13 and a row exponent of 5, a sum of 393216 becomes
    // 393216 / 2^18 = 1.5.
    s.z[o] = static_cast<float>(std::ldexp(static_cast<double>(s.sums[o]), -(e + rowExponent)));
  }
}

void floatProducts(const FloatLayerDesc& d, const LstmScratch& s) {
  const int rows = gateRows(d), cols = columns(d);
  for (int o = 0; o < rows; ++o) {
    // The row offset is computed in ptrdiff_t so that a large matrix does not overflow int.
    const float* row = d.weights + static_cast<std::ptrdiff_t>(o) * cols;
    float sum = 0.0f;
    for (int i = 0; i < cols; ++i) sum += row[i] * s.xh[i];
    s.z[o] = sum;
  }
}

float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }
// Uses tanh(x) = 2 * sigmoid(2x) - 1. For very negative x the exponential becomes infinite and the
// result is exactly -1, not NaN.
float tanhOf(float x) { return 2.0f / (1.0f + std::exp(-2.0f * x)) - 1.0f; }

void lstmForward(FloatLayerRecord& r, const float* x, int count, bool ready, float* scratch) {
  r.ready = ready;
  // A call that is not ready leaves h and the cell state as they were, so the sequence goes on
  // from the last ready frame.
  if (!ready) return;
  const FloatLayerDesc& d = r.desc;
  const int n = d.cells;
  float* h = r.state;
  float* cell = r.state + n;
  const LstmScratch s = scratchOf(d, scratch);
  for (int i = 0; i < d.inputs; ++i) s.xh[i] = i < count ? x[i] : 0.0f;
  // h is copied before the loop below overwrites it, so all gates of all cells see the previous
  // frame's values.
  std::copy(h, h + n, s.xh + d.inputs);
  if (d.weightKind == kFloatWeights)
    floatProducts(d, s);
  else
    quantisedProducts(d, s);
  if (d.bias)
    for (int o = 0; o < kGates * n; ++o) s.z[o] += d.bias[o];
  for (int k = 0; k < n; ++k) {
    const float candidate = tanhOf(s.z[k]);
    const float input = sigmoid(s.z[n + k]);
    const float forget = sigmoid(s.z[2 * n + k]);
    const float output = sigmoid(s.z[3 * n + k]);
    // With forget 0.5, old cell 2, candidate 0.4 and input 0.5 the new cell is 1 + 0.2 = 1.2. h is
    // then taken from this new value.
    cell[k] = forget * cell[k] + candidate * input;
    h[k] = output * tanhOf(cell[k]);
  }
  // The layer activation is applied to the copy only; the h fed back on the next frame stays
  // without it.
  std::copy(h, h + n, r.output);
  applyLayerActivation(r.activation, r.output, static_cast<std::size_t>(n));
}

}  // namespace

// The last three entries are null because this layer has no training pass.
const LayerOps kLstmLayerOps{lstmScratchSize, lstmMemory, lstmAllocate, denseConfigure, noWindow,
                             lstmForward,     lstmReset,  nullptr,      nullptr,        nullptr};

}  // namespace edge_graph
}  // namespace ravix
