// The runtime-network scorer's network configuration file. The document goes
// through the engine's JSON reader, which refuses nesting beyond its limit;
// this reader only walks the fixed shape below it.
#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "ravix/scorer/tensilrt_feature_scorer.h"
#include "ravix/util/json.h"

namespace ravix {
namespace inference {
namespace {

// The match is exact, including case, so "onnx" is refused.
const char* const kFormats[] = {"ONNX", "UJO_NNA", "TENSIL", "ORLIN_EDGE"};

// Puts the key into the message, so a shape error can be traced to its entry in the configuration.
[[noreturn]] void fail(const std::string& key, const std::string& what) {
  throw std::runtime_error("Network configuration \"" + key + "\": " + what);
}

// The fallback stands in for an absent key only. A value of another type is an error, and an empty
// string that is present is returned as it is.
std::string stringMember(const Json& object, const std::string& key, const std::string& fallback) {
  if (!object.hasMember(key)) return fallback;
  const Json::Ptr value = object.getMember(key);
  if (!value->isString()) fail(key, "expected a string");
  return value->getString();
}

// An array of strings, or one string standing for a list of one.
std::vector<std::string> stringList(const Json& object, const std::string& key) {
  std::vector<std::string> out;
  // An absent key and an empty array both give an empty list; a caller that must tell them apart
  // has to ask hasMember.
  if (!object.hasMember(key)) return out;
  const Json::Ptr value = object.getMember(key);
  if (value->isString()) return {value->getString()};
  if (!value->isArray()) fail(key, "expected a string or an array of strings");
  for (size_t i = 0; i < value->size(); ++i) {
    const Json::Ptr element = value->at(i);
    if (!element->isString()) fail(key, "expected a string or an array of strings");
    out.push_back(element->getString());
  }
  return out;
}

Json::Ptr parseObject(const std::string& text) {
  const Json::Ptr json = Json::parse(text);
  if (!json || !json->isObject()) throw std::runtime_error("Network configuration: expected a JSON object");
  return json;
}

// The component wiring every network description may hold.
void parseComponents(const Json& json, NetworkConfig& config) {
  config.inputComponent = stringMember(json, "input_component", "");
  config.scoreOutputComponent = stringMember(json, "output_component", "");
  config.recurrentInputs = stringList(json, "recurrent_components_input");
  config.recurrentOutputs = stringList(json, "recurrent_components_output");
  // Inputs and outputs are paired by position, so both keys must be present or both absent, with
  // equal lengths. {"a", "b"} against {"c"} fails, while two empty lists pass.
  if (json.hasMember("recurrent_components_input") != json.hasMember("recurrent_components_output") ||
      config.recurrentInputs.size() != config.recurrentOutputs.size())
    fail("recurrent_components_output", "must match recurrent_components_input");
  // True for two empty lists as well, which keeps "listed, but none" apart from "not listed". One
  // key is enough to ask, as the check above made the other agree.
  config.listsRecurrentComponents = json.hasMember("recurrent_components_input");
  // Without this key the setting keeps the default of NetworkConfig.
  if (json.hasMember("recurrent_state_initialization")) {
    const Json::Ptr value = json.getMember("recurrent_state_initialization");
    if (!value->isBool()) fail("recurrent_state_initialization", "expected a boolean");
    config.initialiseRecurrentStates = value->asBool();
  }
  if (json.hasMember("lstm_components")) {
    const Json::Ptr list = json.getMember("lstm_components");
    if (!list->isArray()) fail("lstm_components", "expected an array of objects");
    for (size_t i = 0; i < list->size(); ++i) {
      const Json::Ptr pair = list->at(i);
      if (!pair->isObject()) fail("lstm_components", "expected an array of objects");
      // A name missing from a pair becomes an empty string, not an error; a name of the wrong type
      // still fails.
      config.lstmComponents.emplace_back(stringMember(*pair, "input_component", ""),
                                          stringMember(*pair, "output_component", ""));
    }
  }
}

}  // namespace

// Reads a full description, where the model path is required and the component wiring is optional.
// The directory is the base for a relative model path.
boost::shared_ptr<NetworkConfig> parseNetworkConfig(const std::string& text, const std::string& directory) {
  const Json::Ptr json = parseObject(text);
  auto config = boost::make_shared<NetworkConfig>();
  // Tested separately so that an absent key is reported as missing; the empty fallback alone would
  // report it as empty.
  if (!json->hasMember("model_filepath")) fail("model_filepath", "missing");
  const std::string model = stringMember(*json, "model_filepath", "");
  if (model.empty()) fail("model_filepath", "empty");
  // An absolute path keeps its place, and a relative one is joined to the directory and tidied:
  // "../m/net.onnx" under "/cfg/a" becomes "/cfg/m/net.onnx". The tidying is purely textual and
  // does not look at the disk.
  config->modelFilepath = boost::filesystem::absolute(model, directory).lexically_normal().string();
  // The preset format serves as the fallback, and it passes through the same check as a format
  // given in the file.
  config->fileFormat = stringMember(*json, "file_format", config->fileFormat);
  if (std::find(std::begin(kFormats), std::end(kFormats), config->fileFormat) == std::end(kFormats))
    fail("file_format", "unknown format " + config->fileFormat);
  parseComponents(*json, *config);
  return config;
}

// Reads just the wiring. The model path and the format keep their defaults, even if the text names
// them.
boost::shared_ptr<NetworkConfig> parseNetworkComponentConfig(const std::string& text) {
  const Json::Ptr json = parseObject(text);
  auto config = boost::make_shared<NetworkConfig>();
  parseComponents(*json, *config);
  return config;
}

namespace {

// Binary mode hands the bytes to the parser without newline translation. An empty file gives an
// empty string, and judging that is left to the parser.
std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("Cannot open network configuration " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

boost::shared_ptr<NetworkConfig> readNetworkConfig(const std::string& path) {
  // Made absolute first, because a bare "net.json" has no parent path. A relative model path thus
  // counts from the configuration file's folder and not from the working directory.
  const std::string directory = boost::filesystem::absolute(path).parent_path().string();
  return parseNetworkConfig(readText(path), directory);
}

// Needs no directory, since the component description resolves no path.
boost::shared_ptr<NetworkConfig> readNetworkComponentConfig(const std::string& path) {
  return parseNetworkComponentConfig(readText(path));
}

}  // namespace inference
}  // namespace ravix
