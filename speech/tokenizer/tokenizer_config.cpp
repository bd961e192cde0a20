/*
 * Turns the JSON text of a tokenizer configuration into a TokenizerConfig. readTokenizerConfig
 * loads the bytes and hands them to parseTokenizerConfig, which parses them and passes the root to
 * fromRoot. That fills the fields, resolves file paths against the configuration's own directory
 * and runs the checks last, when they can see finished values. Exceptions of the JSON library are
 * turned into std::runtime_error on the way out.
 */
#include "ravix/tokenizer/tokenizer_config.h"

#include <json/json.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace zarn {

namespace {

constexpr int64_t kNsPerSecond = 1000000000;
constexpr const char* kLabelModeKey = "symbol-table-type";
constexpr const char* kFarKey = "tokenizer-far";

class RealtimeClock : public ravix::util::SteadyClock {
 public:
  int64_t nowNsec() const override { return ravix::util::realtimeNowNsec(); }
};

// Used for error messages. 17 significant digits are enough to print a double without loss.
std::string styled(const Json::Value& node) {
  Json::StreamWriterBuilder writer;
  writer["commentStyle"] = "All";
  writer["indentation"] = "\t";
  writer["precision"] = 17;
  return Json::writeString(writer, node);
}

// The result refers into node, so node must outlive it. The isObject test comes first because the
// library throws its own exception when a list or number is asked for a member.
const Json::Value& required(const Json::Value& node, const char* key) {
  if (node.isObject() && node.isMember(key)) return node[key];
  // A missing tokenizer-far gets its own message in place of the general one, also when the root
  // is not an object.
  if (std::string(key) == kFarKey) {
    throw std::runtime_error(
        "Error: Field tokenizer-far is missing! Migrate to ZarnNativeToolkit v2.0 and use Normalizer API!");
  }
  throw std::runtime_error(std::string("Error no config for [") + key + "] under node [" + styled(node) + "]");
}

// Keys of a non-object (a configuration that is a list or a number) are
// all absent: the required one then names the node.
bool has(const Json::Value& node, const char* key) { return node.isObject() && node.isMember(key); }

// The fallback serves an absent key only. A key present with null reads as an empty string, so a
// null symbol-table-type does not become "utf-8" and check() rejects it.
std::string text(const Json::Value& node, const char* key, const std::string& fallback = std::string()) {
  return has(node, key) ? node[key].asString() : fallback;
}

bool flag(const Json::Value& node, const char* key) { return has(node, key) && node[key].asBool(); }

class PathJoiner {
 public:
  explicit PathJoiner(const std::string& configPath) {
    // "models/en/config.json" gives "models/en", a bare "config.json" gives ".", and
    // "/config.json" keeps the single slash.
    const size_t slash = configPath.rfind('/');
    mDirectory = slash == std::string::npos ? "." : configPath.substr(0, slash == 0 ? 1 : slash);
  }
  std::string operator()(const std::string& value) const {
    // Absolute paths pass through unchanged; everything else, an empty value included, is put
    // under the directory.
    if (!value.empty() && value[0] == '/') return value;
    return mDirectory + "/" + value;
  }
  // Empty stays empty: the file names no such path.
  std::string optional(const std::string& value) const { return value.empty() ? value : (*this)(value); }

 private:
  std::string mDirectory;
};

void readSuppression(const Json::Value& root, TokenizerConfig& config, const ravix::util::SteadyClock& clock) {
  if (!has(root, "output_suppression")) return;
  const Json::Value& entries = root["output_suppression"];
  for (Json::ArrayIndex i = 0; i < entries.size(); ++i) {
    const Json::Value& entry = entries[i];
    config.suppression.emplace_back(required(entry, "symbol").asString(), required(entry, "rate").asFloat());
  }
  // Without a configured seed the clock's whole seconds serve: 2500000000 ns gives 2. Loads within
  // the same second therefore share a seed.
  config.suppressionSeed = has(root, "seed") ? root["seed"].asUInt()
                                              : static_cast<uint32_t>(clock.nowNsec() / kNsPerSecond);
}

// The table type is tested only when a symbol table was configured, as it is not filled in
// otherwise. A verbal or present prefix needs a segment prefix: verbal "v" with an empty segment
// prefix throws.
void check(const TokenizerConfig& config, bool hasSymbolTable) {
  if (config.labelMode != "byte" && config.labelMode != "utf-8") {
    throw std::runtime_error(std::string("Unsupported config for key [") + kLabelModeKey + "] with value [" +
                             config.labelMode + "].");
  }
  if (hasSymbolTable && config.symbolTableType != "far" && config.symbolTableType != "flat_symbol_table") {
    throw std::runtime_error("Unsupported symbol table type [" + config.symbolTableType + "].");
  }
  if ((!config.verbalPrefix.empty() || !config.presentPrefix.empty()) && config.segmentPrefix.empty()) {
    throw std::runtime_error("verbal-prefix defined as [" + config.verbalPrefix + "] and present-prefix defined as [" +
                             config.presentPrefix + "] not allowed without a non empty segment-prefix");
  }
}

TokenizerConfig fromRoot(const Json::Value& root, const std::string& path, const ravix::util::SteadyClock& clock) {
  const PathJoiner join(path);
  TokenizerConfig config;
  config.labelMode = text(root, kLabelModeKey, "utf-8");
  if (has(root, "symbol-table")) {
    const Json::Value& table = root["symbol-table"];
    config.symbolTableType = required(table, "type").asString();
    if (has(table, "filepath")) config.symbolTablePath = join(table["filepath"].asString());
  }
  config.hasNegativeCost = flag(root, "has-negative-cost");
  config.symbolTableFst = text(root, "symbol-table-fst");
  // The one mandatory key of the root. It uses the plain join, while the language models below go
  // through optional() so that an absent one stays empty.
  config.tokenizerFar = join(required(root, kFarKey).asString());
  config.segmentPrefix = text(root, "segment-prefix");
  config.verbalPrefix = text(root, "verbal-prefix");
  config.presentPrefix = text(root, "present-prefix");
  config.segmentLm = join.optional(text(root, "segment-lm"));
  config.verbalLm = join.optional(text(root, "verbal-lm"));
  readSuppression(root, config, clock);
  config.segmentStartToken = text(root, "segment_start_token");
  config.segmentEndToken = text(root, "segment_end_token");
  // One key names both verbal markers.
  config.verbalStartToken = text(root, "verbal_start_token");
  config.verbalEndToken = config.verbalStartToken;
  config.phiToken = text(root, "phi_token");
  config.removeEmptySuppressedTokens = flag(root, "remove_empty_suppressed_tokens");
  check(config, has(root, "symbol-table"));
  return config;
}

}  // namespace

TokenizerConfig parseTokenizerConfig(const std::string& content, const std::string& path,
                                     const std::shared_ptr<const ravix::util::SteadyClock>& wallClock) {
  // Stands in when the caller passes no clock. Being static, it can be bound by reference below
  // without a copy.
  static const RealtimeClock kRealtime;
  Json::CharReaderBuilder reader;
  Json::Value root;
  std::string errors;
  std::istringstream in(content);
  bool parsed = false;
  try {
    parsed = Json::parseFromStream(reader, in, &root, &errors);
  } catch (const Json::Exception& e) {
    // Nesting beyond the reader's depth limit ends the parse this way.
    errors = e.what();
  }
  if (!parsed) {
    // The reader's details go to stderr only; the exception carries the path and a fixed text.
    std::cerr << "Error from reader: " << errors << std::endl;
    throw std::runtime_error("Error parsing config file content [" + path + "] with error [reader error].");
  }
  // Json::Exception does not derive from std::runtime_error, so it is translated here. The
  // std::runtime_errors thrown by required() and check() pass through untouched.
  try {
    return fromRoot(root, path, wallClock ? *wallClock : kRealtime);
  } catch (const Json::Exception& e) {
    // A value of the wrong kind: the library's own text.
    throw std::runtime_error(e.what());
  }
}

TokenizerConfig readTokenizerConfig(const std::string& path,
                                    const std::shared_ptr<const ravix::util::SteadyClock>& wallClock) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("Error accessing config file content [" + path + "].");
  // The extra parentheses around the first iterator keep this from being read as a function
  // declaration.
  const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) throw std::runtime_error("Error accessing config file content [" + path + "].");
  // The path goes along because relative paths in the content are resolved against its directory.
  return parseTokenizerConfig(content, path, wallClock);
}

}  // namespace zarn
