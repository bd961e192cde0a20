// The compiled-network scorer record. The document goes through the
// engine's JSON reader, which refuses nesting beyond its limit; this reader
// only walks the fixed shape below it.
#include <boost/filesystem.hpp>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "ravix/scorer/tvm_rt_env.h"
#include "ravix/util/json.h"

namespace ravix {
namespace {

constexpr size_t kLargestKeywordRank = 3;
constexpr int32_t kTvmLowestRingBufferVersion = 1;
constexpr int32_t kTvmHighestRingBufferVersion = 3;

// Being noreturn, it lets the readers below use a value right after its check without another
// branch.
[[noreturn]] void fail(const std::string& key, const std::string& what) {
  throw std::runtime_error("TVM scorer configuration \"" + key + "\": " + what);
}

// A null result means that an optional key is absent; the callers turn it into their fallback. A
// missing required key throws.
Json::Ptr member(const Json& object, const std::string& key, bool required) {
  if (object.hasMember(key)) return object.getMember(key);
  if (required) fail(key, "missing");
  return Json::Ptr();
}

std::string text(const Json& object, const std::string& key, bool required, const std::string& fallback = "") {
  const Json::Ptr value = member(object, key, required);
  if (!value) return fallback;
  if (!value->isString()) fail(key, "expected a string");
  return value->getString();
}

// Relative paths are taken from the given directory and normalised as text, without touching the
// disk: "../shared/net.json" in "/models/en" becomes "/models/shared/net.json". An absolute path,
// or any path when the directory is empty, is returned unchanged.
std::string path(const Json& object, const std::string& key, const std::string& directory) {
  const std::string value = text(object, key, true);
  if (value.empty()) fail(key, "empty");
  if (directory.empty() || boost::filesystem::path(value).is_absolute()) return value;
  return (boost::filesystem::path(directory) / value).lexically_normal().string();
}

uint32_t count(const Json& object, const std::string& key, bool required, uint32_t fallback = 0) {
  const Json::Ptr value = member(object, key, required);
  if (!value) return fallback;
  if (!value->isNumber()) fail(key, "expected a number");
  const double number = value->asDouble();
  // Written as !(number >= 0) so that NaN, which fails every comparison, is refused too. The range
  // must be checked before the cast below, because converting an out-of-range double to uint32_t
  // is undefined. 2.5 fails the floor test.
  if (!(number >= 0) || number > std::numeric_limits<uint32_t>::max() || std::floor(number) != number) {
    fail(key, "expected a whole number from 0 to 4294967295");
  }
  return static_cast<uint32_t>(number);
}

// An absent optional shape and an empty array both give an empty vector, which for the keyword
// shape means that the network has no keyword output. Each dimension must be a whole number from 1
// to 2147483647; a single bad one refuses the whole shape.
std::vector<int64_t> shape(const Json& object, const std::string& key, bool required) {
  std::vector<int64_t> dims;
  const Json::Ptr value = member(object, key, required);
  if (!value) return dims;
  if (!value->isArray()) fail(key, "expected an array of dimensions");
  for (size_t i = 0; i < value->size(); ++i) {
    const Json::Ptr d = value->at(i);
    if (!d->isNumber() || d->asDouble() < 1 || d->asDouble() > std::numeric_limits<int32_t>::max() ||
        std::floor(d->asDouble()) != d->asDouble()) {
      fail(key, "expected positive whole dimensions");
    }
    dims.push_back(d->asInt64());
  }
  return dims;
}

// Absent means false, but a present value of another type is an error rather than being converted.
bool flag(const Json& object, const std::string& key) {
  const Json::Ptr value = member(object, key, false);
  if (!value) return false;
  if (!value->isBool()) fail(key, "expected true or false");
  return value->asBool();
}

// Null for an absent section, so the caller skips it and the record keeps its initial values for
// those settings.
Json::Ptr section(const Json& object, const std::string& key) {
  const Json::Ptr value = member(object, key, false);
  if (value && !value->isObject()) fail(key, "expected an object");
  return value;
}

}  // namespace

// Stops at the first bad entry by throwing, so a caller never receives a partly filled record.
TvmScorerConfig parseTvmScorerConfig(const std::string& document, const std::string& directory) {
  const Json::Ptr json = Json::parse(document);
  if (!json || !json->isObject()) throw std::runtime_error("TVM scorer configuration: expected a JSON object");
  const Json& object = *json;
  TvmScorerConfig config;
  config.graphPath = path(object, "model_graph_filepath", directory);
  config.paramsPath = path(object, "model_params_filepath", directory);
  config.libraryPath = path(object, "model_lib_filepath", directory);
  config.inputName = text(object, "input_node_label", true);
  config.inputShape = shape(object, "input_shape", true);
  config.outputShape = shape(object, "output_shape", true);
  config.keywordShape = shape(object, "keyword_indices_output_shape", false);
  if (config.keywordShape.size() > kLargestKeywordRank) fail("keyword_indices_output_shape", "at most 3 dimensions");
  config.numFeaturesInput = count(object, "num_features_input", true);
  config.numDnnOutputs = count(object, "num_dnn_outputs", true);
  config.initializeFrameCount = count(object, "initialize_frame_count", true);
  config.windowSizeNumFrames = count(object, "window_size_num_frames", true);
  // The fallback of 1 suits networks without ring buffers, as it is the one version for which
  // finding no such nodes is accepted.
  const uint32_t version = count(object, "ringbuffer_version", false, kTvmLowestRingBufferVersion);
  if (version < kTvmLowestRingBufferVersion || version > kTvmHighestRingBufferVersion)
    fail("ringbuffer_version", "1 to 3");
  config.ringBufferVersion = static_cast<int32_t>(version);
  config.preInitializeWithDigitalSilence = flag(object, "pre_initialize_with_digital_silence");
  // The warm-up derives its number of passes from the window size, and a window of 0 would give
  // none. Checking here reports it before any model file is loaded.
  if (config.preInitializeWithDigitalSilence && config.windowSizeNumFrames == 0) {
    fail("window_size_num_frames", "must be non-zero with pre_initialize_with_digital_silence");
  }
  // These fallbacks apply only when the section is present but lacks a key: an empty section gives
  // a minimum of 0, a maximum of 1 and "low_memory".
  if (const Json::Ptr inventory = section(object, "inventory_config")) {
    config.inventorySizeMin = count(*inventory, "inventory_size_min", false, 0);
    config.inventorySizeMax = count(*inventory, "inventory_size_max", false, 1);
    config.inventoryStrategy = text(*inventory, "inventory_strategy", false, "low_memory");
    // The same two names are the ones loadTvmRtPool() can serve.
    if (config.inventoryStrategy != "low_memory" && config.inventoryStrategy != "fast") {
      throw std::runtime_error("Unknown TVM inventory strategy: " + config.inventoryStrategy);
    }
  }
  // A count other than 0 makes the environment search the graph for LSTM nodes and throw if it
  // finds none, so it must stay 0 for networks without them.
  if (const Json::Ptr lstm = section(object, "lstm_management")) {
    config.lstmDecodersCount = count(*lstm, "lstm_decoders_count", false, 0);
  }
  // The scorer builder refuses a type it does not make.
  config.scorerType = text(object, "tvm_scorer_config_type", false, "cnn");
  return config;
}

}  // namespace ravix
