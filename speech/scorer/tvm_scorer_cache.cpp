/*
 * Builds runtime environments for compiled TVM networks and caches pools of them. A cache lookup
 * leads to loadTvmRtPool(), which sets up a pool by inventory strategy; an environment loads
 * graph, library and parameters, then finds its recurrent and ring buffer nodes by matching node
 * names in the graph JSON. Those nodes hold the state between runs: after a run,
 * advanceRingBuffers() copies each buffer's new contents back to its input, and resetState()
 * returns everything to the starting state. The order of the network outputs is fixed by
 * convention, so the node searches must run in the order build() uses.
 */
#include <boost/make_shared.hpp>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <regex>

#include "ravix/models/model_element_caches.h"
#include "ravix/scorer/tvm_rt_env.h"
#include "ravix/system/files.h"
#include "ravix/util/clocks.h"
#include "ravix/util/json.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"
#include "tvm/runtime/module.h"

namespace ravix {
namespace {

using tvm::runtime::Module;
using tvm::runtime::NDArray;
using tvm::runtime::PackedFunc;

constexpr DLDevice kCpu{kDLCPU, 0};
constexpr int32_t kLowestRingBufferVersion = 1;
constexpr int32_t kHighestRingBufferVersion = 3;
constexpr int kLowestRingBufferMinor = 5;
// Used with regex_search, so it may match anywhere in a name: "input_0_h1" matches, and so does a
// longer name that contains it.
const char* const kLstmPattern = "input_\\w{1}_\\w{2}";
// Passed to throwRuntimeErrorAt() as the place reported when warmUpWithDigitalSilence() finds a
// frame count of 0.
const char* const kConfigSource = "config/tvm_scorer_config";
constexpr int kConfigAssertLine = 160;

// The "|" form of the file reader runs a command; model sets are
// downloaded, so their paths must name files.
std::vector<char> readModelFile(const std::string& path) {
  if (!path.empty() && path.back() == '|') {
    throw std::runtime_error("Compiled network file path must name a file: " + path);
  }
  std::vector<char> bytes;
  readFile(path, bytes, 0);
  return bytes;
}

// findRingBuffers() checks the version range first, so the default branch serves version 1 only.
// That pattern finds the node holding the new state, whose partner's name is derived from it; the
// other two match nodes whose state comes back as a network output.
const char* ringBufferPattern(int32_t version) {
  switch (version) {
    case 3:
      return "buffer\\d+";
    case 2:
      return "\\w*(contrib_ring|fifo)_buffer\\w*";
    default:
      return "hybridsequential\\d*_ringbufferblock\\d*_buffer_2";
  }
}

// The node names of the graph JSON, in order.
std::vector<std::string> nodeNames(const std::string& graphJson) {
  const Json::Ptr graph = Json::parse(graphJson);
  std::vector<std::string> names;
  // A graph without a node list gives no names rather than an error here. The searches that need a
  // match then throw, while ring buffer version 1 accepts having none.
  if (!graph || !graph->isObject() || !graph->hasMember("nodes")) return names;
  const Json::Ptr nodes = graph->getMember("nodes");
  if (!nodes->isArray()) return names;
  for (size_t i = 0; i < nodes->size(); ++i) {
    const Json::Ptr node = nodes->at(i);
    if (node->isObject() && node->hasMember("name")) names.push_back(node->getMember("name")->asString());
  }
  return names;
}

int64_t elementCount(const std::vector<int64_t>& shape) {
  int64_t n = 1;
  for (int64_t d : shape) n *= d;
  return n;
}

NDArray zeros(const std::vector<int64_t>& shape) {
  // NDArray::Empty leaves its memory uninitialised, so the zeros have to be copied in.
  NDArray array = NDArray::Empty(shape, DLDataType{kDLFloat, 32, 1}, kCpu);
  const std::vector<float> values(static_cast<size_t>(elementCount(shape)), 0.0f);
  array.CopyFromBytes(values.data(), values.size() * sizeof(float));
  return array;
}

}  // namespace

TvmModelFiles::TvmModelFiles(const TvmScorerConfig& config) {
  const std::vector<char> graph = readModelFile(config.graphPath);
  graphJson.assign(graph.begin(), graph.end());
  params = readModelFile(config.paramsPath);
}

// Reads the model files for this environment alone; the other constructor uses files already in
// memory, which many environments can share.
TvmRtEnv::TvmRtEnv(const TvmScorerConfig& config) : mConfig(boost::make_shared<const TvmScorerConfig>(config)) {
  const TvmModelFiles files(config);
  build(files);
}

TvmRtEnv::TvmRtEnv(const TvmScorerConfig& config, const boost::shared_ptr<const TvmModelFiles>& files)
    : mConfig(boost::make_shared<const TvmScorerConfig>(config)) {
  RAVIX_ASSERT(files);
  build(*files);
}

TvmRtEnv::~TvmRtEnv() = default;

// Outputs are numbered as scores (0), keyword scores if configured (1), LSTM states, then ring
// buffer states. With keywords and 2 LSTM nodes, the LSTM states are outputs 2 and 3 and the ring
// buffers start at 4; without keywords they are 1 and 2, and the buffers start at 3.
void TvmRtEnv::build(const TvmModelFiles& files) {
  const DLDevice device{static_cast<DLDeviceType>(mDeviceType), mDeviceId};
  mInputArray = NDArray::Empty(mConfig->inputShape, mDataType, device);
  mOutputArray = NDArray::Empty(mConfig->outputShape, mDataType, device);
  const Module library = Module::LoadFromFile(mConfig->libraryPath, "");
  // The registry returns null when the graph runtime is not linked into the program.
  const PackedFunc* create = tvm::runtime::Registry::Get("tvm.graph_runtime.create");
  RAVIX_ASSERT(create != nullptr);
  const Module graph = (*create)(files.graphJson, library, mDeviceType, mDeviceId).AsModule();
  graph.GetFunction("load_params")(TVMByteArray{files.params.data(), files.params.size()});
  mSetInput = graph.GetFunction("set_input");
  mGetInput = graph.GetFunction("get_input");
  mRun = graph.GetFunction("run");
  mGetOutput = graph.GetFunction("get_output");
  int32_t firstStateOutput = 1;
  if (!mConfig->keywordShape.empty()) {
    mKeywordOutputArray = NDArray::Empty(mConfig->keywordShape, mDataType, device);
    firstStateOutput = 2;
  }
  const std::vector<std::string> names = nodeNames(files.graphJson);
  // Must come before findRingBuffers(), whose first output index depends on how many LSTM nodes
  // were found.
  if (mConfig->lstmDecodersCount != 0) findLstmNodes(names, firstStateOutput);
  findRingBuffers(names, firstStateOutput + static_cast<int32_t>(mLstmNodes.size()));
  // Needs the node lists and the graph functions, so it comes last. With digital silence
  // configured, this first reset already runs the network.
  resetState();
}

void TvmRtEnv::findLstmNodes(const std::vector<std::string>& names, int32_t firstStateOutput) {
  const std::regex pattern(kLstmPattern, std::regex::ECMAScript);
  for (const std::string& name : names) {
    if (!std::regex_search(name, pattern)) continue;
    LstmNode node;
    node.name = name;
    node.shape = mGetInput(name).AsNDArray().Shape();
    // The index follows the order of matching names, so it is right only if the network returns
    // its states in the order of the graph's nodes.
    node.outputIndex = firstStateOutput + static_cast<int32_t>(mLstmNodes.size());
    mLstmNodes.push_back(node);
  }
  util::logMessage(util::LOG_DEBUG, "Using " + std::to_string(mLstmNodes.size()) + " TVM LSTM layers");
  if (mLstmNodes.empty()) RAVIX_THROW_AT("No LSTM nodes were parsed in the JSON Graph");
}

void TvmRtEnv::findRingBuffers(const std::vector<std::string>& names, int32_t firstStateOutput) {
  const int32_t version = mConfig->ringBufferVersion;
  if (version < kLowestRingBufferVersion || version > kHighestRingBufferVersion) {
    RAVIX_THROW_AT("TVM Ring Buffer Version " + std::to_string(version) + " is currently not supported");
  }
  const std::regex pattern(ringBufferPattern(version), std::regex::ECMAScript);
  int32_t nextStateOutput = firstStateOutput;
  for (size_t i = 0; i < names.size(); ++i) {
    if (!std::regex_search(names[i], pattern)) continue;
    RingBufferNode node;
    node.version = version;
    if (version == 3) {
      node.inputName = names[i];
      node.outputIndex = nextStateOutput++;
    } else if (version == 2) {
      RAVIX_ASSERT(i > 0);
      // In version 2 the state input is the name just before the match: for "data", "state",
      // "conv_fifo_buffer0" the match is at 2 and the input is "state". Hence a match at position
      // 0 is refused.
      node.inputName = names[i - 1];
      node.outputIndex = nextStateOutput++;
    } else {
      node.outputName = names[i];
      // Swaps the final "2" for "1": "hybridsequential0_ringbufferblock3_buffer_2" is fed back
      // into "hybridsequential0_ringbufferblock3_buffer_1". No output index is set, since version
      // 1 reads its state by name.
      node.inputName = names[i].substr(0, names[i].size() - 1) + "1";
    }
    mRingBufferNodes.push_back(std::move(node));
  }
  util::logMessage(util::LOG_DEBUG, "Using " + std::to_string(mRingBufferNodes.size()) + " TVM ring buffer layers");
  if (!mRingBufferNodes.empty()) {
    int major = 0;
    int minor = 0;
    // The suppressed %*s is not counted, so a readable version yields 2: "0.6.1" gives minor 6 and
    // passes, "0.4.0" throws.
    if (std::sscanf(TVM_VERSION, "%d.%d.%*s", &major, &minor) != 2 || minor < kLowestRingBufferMinor) {
      RAVIX_THROW_AT(std::string("The current statically linked TVM Runtime is version ") + TVM_VERSION +
                     " which is less than 0.5, the Ring Buffer calls will fail due to API changes");
    }
  } else if (version != kLowestRingBufferVersion) {
    RAVIX_THROW_AT("No Ring Buffer nodes were parsed in the JSON Graph");
  }
}

void TvmRtEnv::setZeroInput(const std::string& name, const std::vector<int64_t>& shape) {
  mSetInput(name, zeros(shape));
}

// LSTM inputs are always zeroed. Ring buffers are zeroed too, unless digital silence is
// configured: then the first call runs the warm-up and saves the result, and later calls copy it
// back without running the network.
void TvmRtEnv::resetState() {
  for (const LstmNode& node : mLstmNodes) setZeroInput(node.name, mGetInput(node.name).AsNDArray().Shape());
  if (!mConfig->preInitializeWithDigitalSilence) {
    for (const RingBufferNode& node : mRingBufferNodes) {
      setZeroInput(node.inputName, mGetInput(node.inputName).AsNDArray().Shape());
    }
    return;
  }
  if (!mRingBufferStateSaved) {
    // No restore is needed after this, because the warm-up leaves the ring buffer inputs holding
    // the very state it saves.
    warmUpWithDigitalSilence();
    return;
  }
  for (const RingBufferNode& node : mRingBufferNodes) {
    if (!node.savedState.defined()) {
      util::logMessage(util::LOG_WARN, "Attempted to restore TVM ring buffer state, but no saved state exists");
      break;
    }
    mSetInput(node.inputName, node.savedState);
  }
}

void TvmRtEnv::warmUpWithDigitalSilence() {
  const uint32_t count = mConfig->initializeFrameCount;
  if (count == 0) throwRuntimeErrorAt("assertion \"mInitializeFrameCount > 0\" failed", kConfigSource, kConfigAssertLine);
  // Rounds up so that the silence covers the whole window: 30 frames at 4 per run are 7.5, so 8
  // passes. Only a window of 0 gives 0 passes.
  const auto passes = static_cast<uint32_t>(
      std::ceil(static_cast<float>(mConfig->windowSizeNumFrames) / static_cast<float>(count)));
  if (passes == 0) {
    RAVIX_THROW_AT(
        "Expected window size to be configured to a non-zero value, given the scorer config option to initialize the "
        "model with digital silence.");
  }
  const int64_t n = elementCount(mConfig->inputShape);
  util::logMessage(util::LOG_DEBUG, "Initializing scorer with " + std::to_string(passes) +
                                        " worth of digital silence input vectors of flattened input size: " +
                                        std::to_string(n));
  const std::vector<float> silence(static_cast<size_t>(n), 0.0f);
  mInputArray.CopyFromBytes(silence.data(), silence.size() * sizeof(float));
  // Setting the input once is enough, since each pass feeds the same silence and only the ring
  // buffers change.
  mSetInput(mConfig->inputName, mInputArray);
  for (uint32_t pass = 0; pass < passes; ++pass) {
    mRun();
    advanceRingBuffers();
  }
  for (RingBufferNode& node : mRingBufferNodes) {
    node.savedState = NDArray();
    // A copy in its own memory is needed: the arrays returned by the graph share its storage,
    // which later runs overwrite.
    NDArray saved = NDArray::Empty(mGetInput(node.inputName).AsNDArray().Shape(), mDataType, kCpu);
    saved.CopyFrom(ringBufferSource(node));
    node.savedState = saved;
  }
  // Set last, so a warm-up that throws is tried again at the next reset.
  mRingBufferStateSaved = true;
}

// Versions 2 and 3 return the new state as a network output; version 1 keeps it in a named node
// that is read through get_input.
NDArray TvmRtEnv::ringBufferSource(const RingBufferNode& node) {
  if (node.version == 2 || node.version == 3) return mGetOutput(node.outputIndex).AsNDArray();
  if (node.version == 1) return mGetInput(node.outputName).AsNDArray();
  RAVIX_THROW_AT("Invalid ring buffer version: " + std::to_string(node.version));
}

// Call once after each run and before the next; both the warm-up and TvmScorer::computeScores() do
// so.
void TvmRtEnv::advanceRingBuffers() {
  for (const RingBufferNode& node : mRingBufferNodes) mSetInput(node.inputName, ringBufferSource(node));
}

LoadedTvmRtPool loadTvmRtPool(const TvmScorerConfig& config) {
  util::logMessage(util::LOG_DEBUG, "Read TvmRt \"" + config.paramsPath + "\" ...");
  util::Stopwatch watch(true);
  LoadedTvmRtPool loaded;
  if (config.inventoryStrategy == "low_memory") {
    loaded.pool = boost::make_shared<LowMemoryTvmRtPool>(config.inventorySizeMin, config.inventorySizeMax,
                                                         std::make_tuple(config));
  } else if (config.inventoryStrategy == "fast") {
    // The files are read once here and shared by pointer, whereas "low_memory" passes on the
    // configuration alone.
    auto files = boost::make_shared<const TvmModelFiles>(config);
    loaded.pool = boost::make_shared<FastTvmRtPool>(config.inventorySizeMin, config.inventorySizeMax,
                                                    std::make_tuple(config, boost::shared_ptr<const TvmModelFiles>(files)));
  } else {
    throw std::runtime_error("Unsupported TVM runtime inventory caching strategy");
  }
  // Opened at the end, so tellg() is the file size. It covers the parameters only, not graph or
  // library, and is 0 if the file cannot be opened.
  std::ifstream params(config.paramsPath, std::ios::binary | std::ios::ate);
  loaded.sizeBytes = params ? static_cast<uint64_t>(params.tellg()) : 0;
  util::logMessage(util::LOG_DEBUG, "Created TvmRtEnvInventory from file " + config.paramsPath + " in " +
                                        std::to_string(watch.elapsedMsec()) + " msec");
  return loaded;
}

boost::shared_ptr<TvmRtPool> TvmScorerCache::get(const TvmScorerConfig& config) {
  util::Stopwatch watch(true);
  // The key comes from the parameter file alone; the other settings reach the pool only through
  // the loader.
  auto pool = getByKey(fileKeys().getStatusKey(config.paramsPath), [&]() {
    LoadedTvmRtPool loaded = loadTvmRtPool(config);
    return Loaded(std::move(loaded.pool), loaded.sizeBytes);
  });
  util::logMessage(util::LOG_DEBUG,
                   "Built TvmRt from " + config.paramsPath + " in " + std::to_string(watch.elapsedMsec()) + " msec");
  return pool;
}

}  // namespace ravix
