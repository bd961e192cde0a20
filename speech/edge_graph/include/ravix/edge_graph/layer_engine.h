// The layer network engine: one caller-supplied block holding a
// floating-point or fixed-point layer graph (mode 3), a list of integer
// outputs (mode 0), or the caller's own callbacks (mode 1), run frame by
// frame from 16-bit input to 32-bit output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ravix/edge_graph/fixed_point_layers.h"
#include "ravix/edge_graph/layer_network.h"
#include "ravix_export.h"

namespace ravix {
namespace edge_graph {

enum EngineMode : int { kEngineOutputList = 0, kEngineCallbacks = 1, kEngineLayerGraph = 3 };

// Graph kind flags: any float bit selects the floating-point graph, else
// any fixed bit the fixed-point graph. In mode 0 they choose the kernel.
constexpr std::uint16_t kFloatGraphBits = 0x02 | 0x20 | 0x40;
constexpr std::uint16_t kFixedGraphBits = 0x01 | 0x04 | 0x08;

// Results of engineInit.
enum EngineStatus : int {
  kEngineOk = 0,
  kEngineBadMode = 1,
  kEngineMissingCallbacks = 2,
  kEngineNoGraphKind = 3,
  kEngineLayerAllocationFailed = kLayerAllocationFailed,
  kEngineBlockTooSmall = 5,
  kEngineInvalidConfiguration = 6,
};

struct EngineInput {
  const std::int16_t* values = nullptr;
  int count = 0;
  int exponent = 0;
};

// Points into the engine's output buffer until the next run. A layer
// graph's secondary output follows the main one at its own scale: Q30 for
// a fixed-point softmax, else the main output's exponent.
struct EngineOutput {
  const std::int32_t* values = nullptr;
  int count = 0;
  int exponent = 10;
};

// Mode 1: the caller's network. `query` reports two values handed to
// `init` (non-zero refuses); `run` writes at most `capacity` values with
// their count and exponent and returns 1 when it produced an output.
struct EngineCallbacks {
  void (*query)(void* user, int* first, int* second) = nullptr;
  int (*init)(void* user, int first, int second) = nullptr;
  int (*run)(void* user, const EngineInput& input, std::int32_t* output, int capacity, int* count,
             int* exponent) = nullptr;
  void (*reset)(void* user) = nullptr;
  int (*framesPerOutput)(void* user) = nullptr;
};

// Mode 0: one output of `rows` values, each the dot product of a weight
// row with the first `size` input values. Weight rows are `size` rounded up
// to 4 long (the input is zero-padded to match); 8-bit or 16-bit weights as
// the kind flags choose, the products at input exponent + weightExponent.
// Converter 0: to Q10 with no activation; 1: to Q22 then sigmoid (Q14);
// 2: to the exponent that fits 16 bits; 3: as 2, then ReLU.
struct EngineOutputDesc {
  int size = 0;
  int rows = 0;
  int converter = 0;
  const std::int8_t* weights8 = nullptr;
  const std::int16_t* weights16 = nullptr;
  int weightExponent = 0;
};

struct FixedLayerDesc {
  FixedLayerBody body;
  int inputLayer = -1;  // -1: the engine input
};

struct EngineConfig {
  int mode = kEngineLayerGraph;
  std::uint16_t graphKind = 0;
  int inputSize = 0;
  int outputSize = 0;
  int secondarySize = 0;
  int outputLayer = 0;
  int secondaryLayer = -1;  // -1: none
  bool keepSoftmax = false;
  std::vector<FloatLayerDesc> floatLayers;
  std::vector<FixedLayerDesc> fixedLayers;
  EngineCallbacks callbacks;
  void* user = nullptr;
  std::vector<EngineOutputDesc> outputs;
};

struct FixedGraph;
struct OutputListEntry;

// Laid out at the start of the caller's block by engineInit.
struct LayerEngine {
  int mode = kEngineLayerGraph;
  FloatGraph* floatGraph = nullptr;
  FixedGraph* fixedGraph = nullptr;
  EngineCallbacks callbacks;
  void* user = nullptr;
  std::int16_t* input = nullptr;
  int inputCapacity = 0;
  std::int32_t* output = nullptr;
  int outputCapacity = 0;
  int outputExponent = 10;
  int inputSize = 0;
  int outputSize = 0;
  int secondarySize = 0;
  OutputListEntry* entries = nullptr;  // mode 0
  int entryCount = 0;
  std::int8_t* entryExponents = nullptr;
};

// With a null engine only writes the bytes the configuration needs to
// `size`. Otherwise `engine` is the start of an 8-byte aligned block of
// `*size` bytes, laid out with everything the engine uses. A status from
// EngineStatus.
RAVIX_API int engineInit(LayerEngine* engine, std::size_t* size, const EngineConfig& config);
// One frame; 1 when the output layer (or each list output, or the
// callback) produced a value this frame, with `output` set, else 0.
RAVIX_API int engineRun(LayerEngine& engine, const EngineInput& input, EngineOutput* output);
RAVIX_API void engineReset(LayerEngine& engine);
RAVIX_API int engineFramesPerOutput(const LayerEngine& engine);
// Mode 0: the exponent of list output i after a run.
RAVIX_API int engineOutputExponent(const LayerEngine& engine, int i);
// Ends what the fixed-point layers hold outside the block; the block
// itself stays the caller's.
RAVIX_API void engineRelease(LayerEngine& engine);

// Training through a layer's optional slots: each does nothing and gives
// null when the layer kind does not train. backward gives dx;
// parameterGradient and gradients give the layer's gradient tensors.
RAVIX_API float* layerBackward(FloatLayerRecord& layer, const float* gradientIn, float* gradientOut, bool ready);
RAVIX_API const float* layerParameterGradient(FloatLayerRecord& layer, const float* gradientIn, const float* input,
                                              int* count);
RAVIX_API const float* layerGradients(const FloatLayerRecord& layer, int* count);

}  // namespace edge_graph
}  // namespace ravix
