/*
 * Builds and runs an inference engine in a memory block the caller supplies. A configuration picks
 * one of three modes: a graph of layers (float or fixed point), a list of matrix outputs over one
 * shared input, or user callbacks. plan checks the configuration and sizes its parts, totalBytes
 * adds them up, and layOutEngine takes the pieces from the block, so sizing and layout have to
 * agree. engineRun copies the input into a zero-padded buffer, runs the mode and returns a pointer
 * into the engine's output buffer. A fixed-point graph must go through engineRelease before the
 * block is given up.
 */
#include "ravix/edge_graph/layer_engine.h"

#include <algorithm>
#include <new>

#include "ravix/edge_graph/fixed_point.h"

namespace ravix {
namespace edge_graph {

// A fixed-point layer in the block: its record, its input layer and the
// state bytes its kind asked for.
struct FixedGraphLayer {
  FixedLayerRecord record;
  const FixedLayerOps* ops = nullptr;
  // Index of the earlier layer whose output feeds this one; -1 reads the engine input.
  int inputLayer = -1;
};

struct FixedGraph {
  FixedGraphLayer* layers = nullptr;
  int layerCount = 0;
  int outputLayer = 0;
  // -1 when the graph has no secondary output.
  int secondaryLayer = -1;
  void* scratch = nullptr;
};

// kNothing runs no matrix product, so the sums of such an entry stay zero before conversion.
enum class ListKernel { kNothing, kWeights16, kWeights8 };

struct OutputListEntry {
  int size = 0;  // rounded up to 4
  int rows = 0;
  int converter = 0;
  ListKernel kernel = ListKernel::kNothing;
  // Borrowed from the configuration, not copied: the weight arrays have to outlive the engine.
  const std::int8_t* weights8 = nullptr;
  const std::int16_t* weights16 = nullptr;
  int weightExponent = 0;
};

namespace {

// Softmax results are Q30, so a probability of 1.0 is 1 << 30 and still fits 32 signed bits.
constexpr int kSoftmaxExponent = 30;
constexpr int kQ10 = 10;
constexpr int kBufferMultiple = 8;
constexpr int kListMultiple = 4;
constexpr int kConverters = 4;

// The cursor's own rounding, so that a size added up here equals what take() later uses.
std::size_t rounded(std::size_t bytes) { return LayerMemoryCursor::rounded(bytes); }
// Negative counts become 0. With a multiple of 4, 5 gives (5 + 3) / 4 * 4 = 8 and 0 stays 0.
int roundUp(int n, int multiple) { return (std::max(0, n) + multiple - 1) / multiple * multiple; }

// The float bits win: a kind that carries both float and fixed bits is run as a float graph.
bool floatGraphKind(std::uint16_t kind) { return (kind & kFloatGraphBits) != 0; }
bool fixedGraphKind(std::uint16_t kind) { return !floatGraphKind(kind) && (kind & kFixedGraphBits) != 0; }

FloatGraphConfig floatConfig(const EngineConfig& c) {
  FloatGraphConfig f;
  f.layers = c.floatLayers;
  f.inputSize = c.inputSize;
  f.outputLayer = c.outputLayer;
  f.secondaryLayer = c.secondaryLayer;
  f.keepSoftmax = c.keepSoftmax;
  return f;
}

// A layer may read the engine input (-1) or a layer before it. That rule lets runFixedGraph
// evaluate the graph in one pass by index, with no cycles to look for.
bool validFixedGraph(const EngineConfig& c) {
  const int n = static_cast<int>(c.fixedLayers.size());
  if (n == 0 || c.outputLayer < 0 || c.outputLayer >= n || c.secondaryLayer < -1 || c.secondaryLayer >= n) return false;
  for (int i = 0; i < n; ++i) {
    const int from = c.fixedLayers[static_cast<std::size_t>(i)].inputLayer;
    if (from < -1 || from >= i) return false;
  }
  return true;
}

// querySize fills the record it is given, the output count included, so a throwaway record answers
// the question without any layer memory.
int fixedOutputCount(const FixedLayerBody& body) {
  FixedLayerRecord probe;
  fixedLayerOps(body).querySize(body, &probe);
  return probe.outputCount;
}

// Adds up the pieces layOutFixedGraph takes: header, layer array, state bytes per layer and one
// scratch piece. A new piece there needs its term here, or the cursor runs out.
std::size_t fixedGraphBytes(const EngineConfig& c) {
  std::size_t bytes = rounded(sizeof(FixedGraph)) + rounded(sizeof(FixedGraphLayer) * c.fixedLayers.size());
  std::size_t scratch = 0;
  for (const auto& layer : c.fixedLayers) {
    const FixedLayerOps& ops = fixedLayerOps(layer.body);
    bytes += rounded(ops.querySize(layer.body, nullptr));
    // Scratch is sized by the largest single demand, not by the sum over the layers.
    scratch = std::max(scratch, ops.bufferSize(layer.body));
  }
  return bytes + rounded(scratch);
}

// The kernel the kind flags choose for the output list, first match in
// the order 0x02, 0x04, 0x08, 0x01; false when no flag is set.
bool listKernel(std::uint16_t kind, ListKernel* kernel, bool* roundRows) {
  *roundRows = false;
  // The test order matters when several flags are set: 0x06 stops at 0x02 and gives kNothing,
  // although 0x04 is set too.
  if (kind & 0x02) {
    *kernel = ListKernel::kNothing;
  } else if (kind & 0x04) {
    *kernel = ListKernel::kWeights16;
  } else if (kind & 0x08) {
    *kernel = ListKernel::kNothing;
    *roundRows = true;
  } else if (kind & 0x01) {
    *kernel = ListKernel::kWeights8;
  } else {
    return false;
  }
  return true;
}

// Refuses entries whose rows would read past the input buffer or whose weights are absent for the
// chosen kernel. Rows are rounded to 4 and the buffer to 8: with inputSize 10 the buffer holds 16
// values, so size 13 (16 after rounding) passes and size 17 (20) is refused.
bool validOutputList(const EngineConfig& c, ListKernel kernel) {
  if (c.outputs.empty()) return false;
  for (const auto& o : c.outputs) {
    if (o.size < 0 || o.rows < 0 || roundUp(o.size, kListMultiple) > roundUp(c.inputSize, kBufferMultiple)) return false;
    if (o.converter < 0 || o.converter >= kConverters) return false;
    if (kernel == ListKernel::kWeights8 && !o.weights8) return false;
    if (kernel == ListKernel::kWeights16 && !o.weights16) return false;
  }
  return true;
}

// Has to count rows the same way layOutOutputList stores them, because the output buffer is sized
// from this total.
int listOutputCount(const EngineConfig& c, bool roundRows) {
  int total = 0;
  for (const auto& o : c.outputs) total += roundRows ? roundUp(o.rows, kListMultiple) : o.rows;
  return total;
}

// What a configuration asks for beyond the engine header.
struct Plan {
  int status = kEngineOk;
  std::size_t graphBytes = 0;
  int outputCount = 0;
  ListKernel kernel = ListKernel::kNothing;
  bool roundRows = false;
};

// Sizes and checks the layer graph mode. The float side leaves its checking to floatGraphInit, the
// fixed side to validFixedGraph; both happen before a layer is indexed.
Plan planGraph(const EngineConfig& c) {
  Plan p;
  if (floatGraphKind(c.graphKind)) {
    const FloatGraphConfig f = floatConfig(c);
    // A null block makes this a size query: it validates the configuration and writes graphBytes
    // without building anything.
    if (floatGraphInit(nullptr, &p.graphBytes, f, nullptr) != 0) {
      p.status = kEngineInvalidConfiguration;
      return p;
    }
    // The index is in range here because the size query above has already refused a bad output
    // layer.
    p.outputCount = c.floatLayers[static_cast<std::size_t>(c.outputLayer)].outputs;
    if (c.secondaryLayer >= 0) p.outputCount += c.floatLayers[static_cast<std::size_t>(c.secondaryLayer)].outputs;
    return p;
  }
  if (!fixedGraphKind(c.graphKind)) {
    p.status = kEngineNoGraphKind;
    return p;
  }
  if (!validFixedGraph(c)) {
    p.status = kEngineInvalidConfiguration;
    return p;
  }
  p.graphBytes = fixedGraphBytes(c);
  p.outputCount = fixedOutputCount(c.fixedLayers[static_cast<std::size_t>(c.outputLayer)].body);
  if (c.secondaryLayer >= 0) p.outputCount += fixedOutputCount(c.fixedLayers[static_cast<std::size_t>(c.secondaryLayer)].body);
  return p;
}

// Decides whether a configuration can be built and how much it needs, without touching an engine.
// The first failed check sets the status: mode, then sizes, then what the mode itself requires.
Plan plan(const EngineConfig& c) {
  Plan p;
  if (c.mode != kEngineOutputList && c.mode != kEngineCallbacks && c.mode != kEngineLayerGraph) {
    p.status = kEngineBadMode;
    return p;
  }
  if (c.inputSize < 0 || c.outputSize < 0 || c.secondarySize < 0) {
    p.status = kEngineInvalidConfiguration;
    return p;
  }
  // Callback mode reserves no graph bytes and counts no outputs, so its output buffer is sized
  // from outputSize and secondarySize alone.
  if (c.mode == kEngineCallbacks) {
    const EngineCallbacks& cb = c.callbacks;
    if (!cb.query || !cb.init || !cb.run || !cb.reset || !cb.framesPerOutput) p.status = kEngineMissingCallbacks;
    return p;
  }
  if (c.mode == kEngineLayerGraph) return planGraph(c);
  if (!listKernel(c.graphKind, &p.kernel, &p.roundRows)) {
    p.status = kEngineNoGraphKind;
    return p;
  }
  if (!validOutputList(c, p.kernel)) {
    p.status = kEngineInvalidConfiguration;
    return p;
  }
  p.outputCount = listOutputCount(c, p.roundRows);
  // The second term is one signed exponent byte per entry, the array behind entryExponents.
  p.graphBytes = rounded(sizeof(OutputListEntry) * c.outputs.size()) + rounded(c.outputs.size());
  return p;
}

// Rounded up so that list rows padded to a multiple of 4 can read zeros beyond the real input.
int inputCapacity(const EngineConfig& c) { return roundUp(c.inputSize, kBufferMultiple); }
// The larger of the stated sizes and what the plan will really produce, rounded to 8: a stated 10
// with 13 planned values gives 16.
int outputCapacity(const EngineConfig& c, const Plan& p) {
  return roundUp(std::max(c.outputSize + c.secondarySize, p.outputCount), kBufferMultiple);
}

// One term per cursor.take in layOutEngine, with the mode's own pieces summed in graphBytes.
// layOutEngine constructs straight into what it takes, so an undercount here would have it
// construct at a null address.
std::size_t totalBytes(const EngineConfig& c, const Plan& p) {
  return rounded(sizeof(LayerEngine)) + rounded(sizeof(std::int16_t) * static_cast<std::size_t>(inputCapacity(c))) +
         rounded(sizeof(std::int32_t) * static_cast<std::size_t>(outputCapacity(c, p))) + p.graphBytes;
}

// The layers were built with placement new, so their destructors are run by hand; the memory
// itself stays with the caller's block. Only the first constructed layers may be destroyed.
void destroyFixedGraph(FixedGraph* g, int constructed) {
  for (int i = 0; i < constructed; ++i) g->layers[i].~FixedGraphLayer();
  g->layerCount = 0;
}

// The engine turns the output layer into the graph's softmax when it has
// no activation (or the float softmax code), and the secondary one always;
// pooling and LSTM layers have no activation to turn and give Q10.
void softmaxAtTheOutputs(FixedGraph& g) {
  // Works on the layer's record, not on the caller's configuration, which stays as it was.
  auto toSoftmax = [](FixedLayerRecord& r, bool always) {
    auto change = [always](int& activation) {
      if (always || activation == kFixedNone || activation == kLayerSoftmax) activation = kFixedSoftmax;
    };
    // The body holds one kind at a time, so at most one of these lookups is non-null and the
    // others do nothing.
    if (auto* dense = std::get_if<FixedDenseLayer>(&r.body)) change(dense->activation);
    if (auto* norm = std::get_if<FixedNormLayer>(&r.body)) change(norm->activation);
    // The windowed kinds expose their activation through a getter and a setter, so a copy is
    // changed and written back.
    auto changeWindowed = [&change](auto* layer) {
      if (!layer) return;
      int activation = layer->activation();
      change(activation);
      layer->setActivation(activation);
    };
    changeWindowed(std::get_if<FixedConvLayer>(&r.body));
    changeWindowed(std::get_if<FixedTransposedConvLayer>(&r.body));
  };
  toSoftmax(g.layers[g.outputLayer].record, false);
  // If both outputs name the same layer, this second call decides: it becomes softmax whatever its
  // activation was.
  if (g.secondaryLayer >= 0) toSoftmax(g.layers[g.secondaryLayer].record, true);
}

// Builds the fixed-point graph in the order fixedGraphBytes counted it. On failure the layers
// built so far are destroyed and *out is left unwritten, so the engine gets no half-built graph.
int layOutFixedGraph(LayerMemoryCursor& cursor, const EngineConfig& c, FixedGraph** out) {
  auto* g = new (cursor.take(sizeof(FixedGraph))) FixedGraph();
  g->layers = static_cast<FixedGraphLayer*>(cursor.take(sizeof(FixedGraphLayer) * c.fixedLayers.size()));
  g->outputLayer = c.outputLayer;
  g->secondaryLayer = c.secondaryLayer;
  const int n = static_cast<int>(c.fixedLayers.size());
  std::size_t scratch = 0;
  for (int i = 0; i < n; ++i) {
    const FixedLayerDesc& d = c.fixedLayers[static_cast<std::size_t>(i)];
    FixedGraphLayer* layer = new (&g->layers[i]) FixedGraphLayer();
    // Raised as soon as the layer is constructed, so that a failure further down destroys this
    // layer as well.
    g->layerCount = i + 1;
    layer->ops = &fixedLayerOps(d.body);
    layer->inputLayer = d.inputLayer;
    // This call both fills the record from the description and returns the state bytes, so it has
    // to precede init.
    const std::size_t bytes = layer->ops->querySize(d.body, &layer->record);
    void* memory = cursor.take(bytes);
    // A null piece is an error only when bytes were asked for; a layer without state is fine.
    if ((!memory && bytes > 0) || !layer->ops->init(layer->record, bytes)) {
      destroyFixedGraph(g, g->layerCount);
      return kEngineLayerAllocationFailed;
    }
    scratch = std::max(scratch, layer->ops->bufferSize(d.body));
  }
  g->scratch = cursor.take(scratch);
  softmaxAtTheOutputs(*g);
  // Reset comes last, once each record is initialised and its activation is final.
  for (int i = 0; i < n; ++i) g->layers[i].ops->reset(g->layers[i].record);
  *out = g;
  return kEngineOk;
}

// Builds the entry array and its exponents. Takes are not checked for null here: engineInit has
// already compared the block with totalBytes.
void layOutOutputList(LayerMemoryCursor& cursor, const EngineConfig& c, const Plan& p, LayerEngine& e) {
  e.entryCount = static_cast<int>(c.outputs.size());
  e.entries = static_cast<OutputListEntry*>(cursor.take(sizeof(OutputListEntry) * c.outputs.size()));
  e.entryExponents = static_cast<std::int8_t*>(cursor.take(c.outputs.size()));
  for (int i = 0; i < e.entryCount; ++i) {
    const EngineOutputDesc& d = c.outputs[static_cast<std::size_t>(i)];
    OutputListEntry* entry = new (&e.entries[i]) OutputListEntry();
    entry->size = roundUp(d.size, kListMultiple);
    // Rows are rounded only for the flag that selects kNothing, so the added rows never ask for
    // weights that do not exist.
    entry->rows = p.roundRows ? roundUp(d.rows, kListMultiple) : d.rows;
    entry->converter = d.converter;
    entry->kernel = p.kernel;
    entry->weights8 = d.weights8;
    entry->weights16 = d.weights16;
    entry->weightExponent = d.weightExponent;
    e.entryExponents[i] = 0;
  }
}

// Needs a block of at least totalBytes(c, p) bytes and a plan whose status is kEngineOk. Engine
// header and both buffers come first, then the pieces of the mode.
int layOutEngine(LayerEngine* engine, std::size_t size, const EngineConfig& c, const Plan& p) {
  LayerMemoryCursor cursor(engine, size);
  LayerEngine& e = *new (cursor.take(sizeof(LayerEngine))) LayerEngine();
  e.mode = c.mode;
  e.callbacks = c.callbacks;
  e.user = c.user;
  e.inputSize = c.inputSize;
  e.outputSize = c.outputSize;
  e.secondarySize = c.secondarySize;
  e.inputCapacity = inputCapacity(c);
  e.input = static_cast<std::int16_t*>(cursor.take(sizeof(std::int16_t) * static_cast<std::size_t>(e.inputCapacity)));
  e.outputCapacity = outputCapacity(c, p);
  e.output = static_cast<std::int32_t*>(cursor.take(sizeof(std::int32_t) * static_cast<std::size_t>(e.outputCapacity)));
  if (e.input) std::fill(e.input, e.input + e.inputCapacity, std::int16_t{0});
  if (e.output) std::fill(e.output, e.output + e.outputCapacity, 0);
  if (c.mode == kEngineCallbacks) {
    int first = 0, second = 0;
    // The two numbers the user's query reports go unchanged to its init; a non-zero result there
    // is reported as an invalid configuration.
    c.callbacks.query(c.user, &first, &second);
    return c.callbacks.init(c.user, first, second) == 0 ? kEngineOk : kEngineInvalidConfiguration;
  }
  if (c.mode == kEngineOutputList) {
    layOutOutputList(cursor, c, p, e);
    return kEngineOk;
  }
  if (fixedGraphKind(c.graphKind)) return layOutFixedGraph(cursor, c, &e.fixedGraph);
  // A copy, because the plan is const and floatGraphInit takes the size by pointer.
  std::size_t graphBytes = p.graphBytes;
  void* block = cursor.take(graphBytes);
  const int status = floatGraphInit(block, &graphBytes, floatConfig(c), &e.floatGraph);
  // Only the allocation failure keeps its own status; the other float graph errors become an
  // invalid configuration.
  return status == kLayerAllocationFailed ? kEngineLayerAllocationFailed
                                          : status == 0 ? kEngineOk : kEngineInvalidConfiguration;
}

// Copies the input into the engine's buffer and returns how many values are real. With inputSize
// 10, capacity 16 and 12 values given, 10 are copied and 6 zeros follow, which also wipes
// leftovers of a longer earlier input.
int stage(LayerEngine& e, const EngineInput& in) {
  const int n = in.values ? std::max(0, std::min(in.count, e.inputSize)) : 0;
  std::copy(in.values, in.values + n, e.input);
  std::fill(e.input + n, e.input + e.inputCapacity, std::int16_t{0});
  return n;
}

// Writes a fixed-point output layer's values at `at`; their exponent.
int writeFixedOutput(const FixedLayerRecord& r, std::int32_t* at, int capacity, int* written) {
  std::vector<std::int32_t> values;
  int exponent = kQ10;
  // A non-empty softmaxInput marks a softmax layer: its Q10 scores become Q30 probabilities here.
  // Other layers are brought to Q10.
  if (!r.softmaxInput.empty()) {
    values = softmaxQ30(r.softmaxInput, kQ10);
    exponent = kSoftmaxExponent;
  } else {
    values = outputInQ10(r.output);
  }
  *written = std::min(capacity, static_cast<int>(values.size()));
  std::copy(values.begin(), values.begin() + *written, at);
  return exponent;
}

// Runs the layers by index, so a layer's source is up to date when it is read. Returns 0 while the
// output layer is not ready, as happens when layers emit less than one output per input frame.
int runFixedGraph(LayerEngine& e, const EngineInput& in, EngineOutput* out) {
  FixedGraph& g = *e.fixedGraph;
  FixedVector input;
  // The argument order does not matter: e.input is just an address, and stage has filled the
  // buffer before assign reads it.
  input.values.assign(e.input, e.input + stage(e, in));
  input.exponent = in.exponent;
  for (int i = 0; i < g.layerCount; ++i) {
    FixedGraphLayer& layer = g.layers[i];
    if (layer.inputLayer < 0) {
      // The engine input counts as ready on each run; layers further down take the ready flag of
      // their source.
      layer.ops->forward(layer.record, input, true);
    } else {
      const FixedLayerRecord& from = g.layers[layer.inputLayer].record;
      layer.ops->forward(layer.record, from.output, from.ready);
    }
  }
  const FixedLayerRecord& main = g.layers[g.outputLayer].record;
  if (!main.ready) return 0;
  int count = 0;
  out->exponent = writeFixedOutput(main, e.output, e.outputCapacity, &count);
  if (g.secondaryLayer >= 0 && g.layers[g.secondaryLayer].record.ready) {
    int more = 0;
    // Secondary values go right behind the main ones, within the capacity those left over.
    writeFixedOutput(g.layers[g.secondaryLayer].record, e.output + count, e.outputCapacity - count, &more);
    count += more;
  }
  out->values = e.output;
  out->count = count;
  return 1;
}

// The graph works in floats and returns integers scaled by e.outputExponent, main values before
// secondary ones. Without a ready output the engine's buffer is left alone.
int runFloatGraph(LayerEngine& e, const EngineInput& in, EngineOutput* out) {
  const int n = stage(e, in);
  std::vector<std::int32_t> values;
  const int produced = floatGraphRun(*e.floatGraph, e.input, n, in.exponent, &values, e.outputExponent);
  if (!produced) return 0;
  const int count = std::min(e.outputCapacity, static_cast<int>(values.size()));
  std::copy(values.begin(), values.begin() + count, e.output);
  out->values = e.output;
  out->count = count;
  out->exponent = e.outputExponent;
  return 1;
}

// Fixed activations of the list's converters: 0 keeps the 32-bit Q10
// values the softmax would take.
constexpr int kConverterActivation[kConverters] = {kFixedSoftmax, kFixedSigmoid, kFixedNone, kFixedRelu};

// Runs the entries over the same staged input and appends their results in list order. An entry's
// sums carry the input exponent plus its weight exponent until the converter turns them into its
// activation's format.
int runOutputList(LayerEngine& e, const EngineInput& in, EngineOutput* out) {
  stage(e, in);
  int count = 0;
  for (int i = 0; i < e.entryCount; ++i) {
    const OutputListEntry& entry = e.entries[i];
    std::vector<std::int32_t> sums(static_cast<std::size_t>(entry.rows), 0);
    if (entry.kernel == ListKernel::kWeights8)
      dotRows8(entry.weights8, entry.rows, entry.size, e.input, sums.data());
    else if (entry.kernel == ListKernel::kWeights16)
      dotRows16(entry.weights16, entry.rows, entry.size, e.input, sums.data());
    BlockVector block(sums.size());
    // Held to the range of a signed byte, the type a block stores: 100 + 40 becomes 127.
    const int exponent = std::max(-128, std::min(127, in.exponent + entry.weightExponent));
    for (std::size_t r = 0; r < sums.size(); ++r) block[r] = {sums[r], static_cast<std::int8_t>(exponent)};
    std::vector<std::int32_t> wide;
    // The count is taken from sums because block is moved away in this same call.
    const FixedVector converted =
        convertAndActivate(std::move(block), sums.size(), kConverterActivation[entry.converter], &wide);
    // Converter 0 has its 32-bit values in wide already; the others are copied there so that one
    // path writes the output.
    if (entry.converter != 0) wide.assign(converted.values.begin(), converted.values.end());
    e.entryExponents[i] = static_cast<std::int8_t>(std::max(-128, std::min(127, converted.exponent)));
    const int n = std::min(static_cast<int>(wide.size()), e.outputCapacity - count);
    std::copy(wide.begin(), wide.begin() + n, e.output + count);
    count += n;
  }
  out->values = e.output;
  out->count = count;
  // The result has room for one exponent, the first entry's; the others are read through
  // engineOutputExponent.
  out->exponent = e.entryCount > 0 ? e.entryExponents[0] : e.outputExponent;
  return 1;
}

// Hands the callback the engine's zero-padded copy rather than the caller's array, and limits the
// count it reports to the buffer's capacity.
int runCallbacks(LayerEngine& e, const EngineInput& in, EngineOutput* out) {
  stage(e, in);
  EngineInput staged{e.input, std::max(0, std::min(in.count, e.inputSize)), in.exponent};
  // The exponent starts at the engine's own, which stands if the callback does not set one.
  int count = 0, exponent = e.outputExponent;
  if (!e.callbacks.run(e.user, staged, e.output, e.outputCapacity, &count, &exponent)) return 0;
  out->values = e.output;
  out->count = std::max(0, std::min(count, e.outputCapacity));
  out->exponent = exponent;
  return 1;
}

}  // namespace

// Called twice: with a null engine it validates the configuration and writes the needed bytes to
// *size, then with a block of that size it builds the engine. The second call plans again, so both
// need the same configuration.
int engineInit(LayerEngine* engine, std::size_t* size, const EngineConfig& config) {
  if (!size) return kEngineInvalidConfiguration;
  const Plan p = plan(config);
  if (p.status != kEngineOk) return p.status;
  const std::size_t needed = totalBytes(config, p);
  if (!engine) {
    *size = needed;
    return kEngineOk;
  }
  // The header and the pieces behind it are constructed in place, so the block must start on a
  // 64-bit boundary.
  if (reinterpret_cast<std::uintptr_t>(engine) % alignof(std::uint64_t) != 0) return kEngineInvalidConfiguration;
  if (*size < needed) return kEngineBlockTooSmall;
  return layOutEngine(engine, *size, config, p);
}

// Returns 1 when this input produced an output, otherwise 0 with a cleared result. The values
// point into the engine's buffer and are overwritten by the next run or reset; a null output just
// discards them.
int engineRun(LayerEngine& e, const EngineInput& input, EngineOutput* output) {
  EngineOutput ignored;
  EngineOutput* out = output ? output : &ignored;
  *out = EngineOutput();
  switch (e.mode) {
    case kEngineCallbacks:
      return runCallbacks(e, input, out);
    case kEngineOutputList:
      return runOutputList(e, input, out);
    default:
      if (e.fixedGraph) return runFixedGraph(e, input, out);
      return e.floatGraph ? runFloatGraph(e, input, out) : 0;
  }
}

// Clears the running state but keeps layout and weights. The output buffer is zeroed too, so
// values still held from an earlier run turn to 0.
void engineReset(LayerEngine& e) {
  if (e.mode == kEngineCallbacks) {
    e.callbacks.reset(e.user);
  } else if (e.mode == kEngineOutputList) {
    std::fill(e.entryExponents, e.entryExponents + e.entryCount, std::int8_t{0});
  } else if (e.fixedGraph) {
    for (int i = 0; i < e.fixedGraph->layerCount; ++i) e.fixedGraph->layers[i].ops->reset(e.fixedGraph->layers[i].record);
  } else if (e.floatGraph) {
    floatGraphReset(*e.floatGraph);
  }
  std::fill(e.output, e.output + e.outputCapacity, 0);
}

// Input frames per output: the product of the layers' time strides, so strides 2 and 3 give 6. The
// float graph worked it out at layout; an output list answers on each frame.
int engineFramesPerOutput(const LayerEngine& e) {
  if (e.mode == kEngineCallbacks) return e.callbacks.framesPerOutput(e.user);
  if (e.floatGraph) return e.floatGraph->framesPerOutput;
  if (!e.fixedGraph) return 1;
  int frames = 1;
  for (int i = 0; i < e.fixedGraph->layerCount; ++i) {
    const FixedGraphLayer& layer = e.fixedGraph->layers[i];
    // A kind without a time stride function counts as 1.
    if (layer.ops->timeStride) frames *= layer.ops->timeStride(layer.record);
  }
  return frames;
}

// An index outside the output list gets the engine's own exponent instead of an error.
int engineOutputExponent(const LayerEngine& e, int i) {
  return i >= 0 && i < e.entryCount ? e.entryExponents[i] : e.outputExponent;
}

// Destroys the fixed-point layers but frees no block memory. The pointer is cleared, so a second
// call does nothing.
void engineRelease(LayerEngine& e) {
  if (e.fixedGraph) destroyFixedGraph(e.fixedGraph, e.fixedGraph->layerCount);
  e.fixedGraph = nullptr;
}

// Null means the layer kind has no backward pass. The returned pointer is gradientOut itself,
// which the norm and pooling kinds leave unwritten when ready is false.
float* layerBackward(FloatLayerRecord& layer, const float* gradientIn, float* gradientOut, bool ready) {
  if (!layer.ops || !layer.ops->backward) return nullptr;
  layer.ops->backward(layer, gradientIn, gradientOut, ready);
  return gradientOut;
}

// Computes the parameter gradients, then fetches them through layerGradients. A kind that has the
// step but no parameters, such as streaming pooling, gives null and a count of 0.
const float* layerParameterGradient(FloatLayerRecord& layer, const float* gradientIn, const float* input, int* count) {
  if (count) *count = 0;
  if (!layer.ops || !layer.ops->parameterGradient) return nullptr;
  layer.ops->parameterGradient(layer, gradientIn, input);
  return layerGradients(layer, count);
}

const float* layerGradients(const FloatLayerRecord& layer, int* count) {
  int ignored = 0;
  // The layer functions write the count without checking, so a null count is replaced by a local.
  int* n = count ? count : &ignored;
  *n = 0;
  if (!layer.ops || !layer.ops->gradients) return nullptr;
  return layer.ops->gradients(layer, n);
}

}  // namespace edge_graph
}  // namespace ravix
