/*
 * Turns a model's component mapping into two tables: which network input each audio channel feeds,
 * and which network outputs carry which kind of score. Input parsing stops at the first problem,
 * while output parsing gathers most problems and throws them together at the end. A configuration
 * without a map gets a default: one beamformed input under an empty placeholder name, or one
 * decoding-scores output without a name. The placeholder is meant to be replaced through
 * setDefaultInputComponentName once the real name is known.
 */
#include "ravix/config/model_component_mapping.h"

#include <array>

#include "ravix/util/json_object_type.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"
#include "ravix/util/small_utils.h"

namespace ravix {
namespace {

const char* const kMappingTypeName = "DNNModelComponentMapping";
constexpr int kMappingVersion = 2;
const char* const kOutputReportName = "ModelOutputMappingConfig";
constexpr int32_t kDecodingScores = 0;

// The position is the channel type's numeric value, since stringToRavixChannelType casts the
// index. The order must match the RavixChannelType enumeration.
const std::array<const char*, 4> kChannelNames = {"beamformed", "post-aec", "pre-aec", "playback"};
// The position is the posterior type number that parsePosteriorType returns, so "decoding-scores"
// must stay at kDecodingScores, index 0.
const std::array<const char*, 3> kPosteriorNames = {"decoding-scores", "time-alignment-scores", "attention-embedding"};

std::string kindText(const Json& value) { return std::to_string(static_cast<int>(value.kind())); }

[[noreturn]] void throwOne(const std::string& key, const std::string& message) {
  ConfigParseException errors;
  errors.addError({{}, key, message});
  throw errors;
}

// One "input_map" element: its name, on its channel.
void readInputElement(const Json& element, size_t index, ModelInputMappingConfig& config) {
  const std::string invalid = "Model components mapping config is invalid, ";
  if (!element.isObject()) {
    RAVIX_THROW_AT(invalid + "input_map elements should be an object (object type 5) but is of type " +
                   kindText(element));
  }
  if (!element.hasMember("component_name") || !element.getMember("component_name")->isString()) {
    RAVIX_THROW_AT(invalid + "component " + std::to_string(index) + " has no component_name");
  }
  const std::string name = element.getMember("component_name")->getString();
  // The empty name marks the default input that setDefaultInputComponentName fills in later, so a
  // configured component may not use it.
  if (name.empty()) RAVIX_THROW_AT(invalid + "component name \"\" is reserved for engine use.");
  int32_t channel = RAVIX_CHANNEL_BEAMFORMED;
  if (!element.hasMember("channel_type")) {
    util::logMessage(util::LOG_INFO, "Using default channel type BEAMFORMED for " + name);
  } else {
    const Json::Ptr type = element.getMember("channel_type");
    // A value that is not a string is turned into text, so the error can show what was configured.
    const std::string text = type->isString() ? type->getString() : type->toString();
    channel = stringToRavixChannelType(text);
    if (channel == RAVIX_CHANNEL_NONE) throw std::runtime_error("Input map contained an invalid channel type " + text);
  }
  // The set spans all channels, so a component may be fed by one channel only, and naming it twice
  // fails even under different channel types.
  if (!config.componentNames.insert(name).second) {
    RAVIX_THROW_AT(invalid + "multiple mappings defined for component " + name);
  }
  // Array order is kept within a channel type; getInputComponents relies on it to pair components
  // with channels.
  config.channelComponents[channel].push_back(name);
}

}  // namespace

// An unknown name is logged and returned as RAVIX_CHANNEL_NONE instead of thrown, so the caller
// must test for it.
RavixChannelType stringToRavixChannelType(std::string name) {
  for (size_t i = 0; i < kChannelNames.size(); ++i) {
    if (name == kChannelNames[i]) return static_cast<RavixChannelType>(i);
  }
  util::logMessage(util::LOG_ERROR,
                   "Input channel arrangements config is invalid, channel type " + name + " does not exist");
  return RAVIX_CHANNEL_NONE;
}

int32_t parsePosteriorType(const std::string& name) {
  for (size_t i = 0; i < kPosteriorNames.size(); ++i) {
    if (name == kPosteriorNames[i]) return static_cast<int32_t>(i);
  }
  // throwOne never returns, which is why no return statement follows.
  throwOne("output_type", "Unknown/unhandled output posterior type " + name);
}

// The placeholder goes into channelComponents only; componentNames stays empty.
ModelInputMappingConfig::ModelInputMappingConfig() { channelComponents[RAVIX_CHANNEL_BEAMFORMED] = {""}; }

ModelInputMappingConfig::ModelInputMappingConfig(const JsonPtr& object) {
  if (!object) RAVIX_THROW_AT("Null Json pointer passed to ModelInputMappingConfig");
  if (!object->hasMember("input_map")) {
    channelComponents[RAVIX_CHANNEL_BEAMFORMED] = {""};
    return;
  }
  const Json::Ptr map = object->getMember("input_map");
  const std::string invalid = "Model components mapping config is invalid, ";
  if (!map->isArray()) {
    RAVIX_THROW_AT(invalid + "input_map should be an array (object type 4) but is of type " + kindText(*map));
  }
  if (map->size() == 0) RAVIX_THROW_AT(invalid + "expected at least one mapping in input_map");
  for (size_t i = 0; i < map->size(); ++i) readInputElement(*map->at(i), i, *this);
}

// Succeeds only with exactly one beamformed component. For a default mapping whose name has not
// been set yet, the result is the empty placeholder.
std::string ModelInputMappingConfig::getDefaultInputComponentName() const {
  const auto found = channelComponents.find(RAVIX_CHANNEL_BEAMFORMED);
  const size_t count = found == channelComponents.end() ? 0 : found->second.size();
  if (count == 1) return found->second.front();
  ConfigParseException errors;
  errors.addError({{}, "input_map",
                   count == 0 ? "Cannot getDefaultInputComponentName() when no BEAMFORMED input component exist."
                              : "Cannot getDefaultInputComponentName() when many BEAMFORMED input components exist."});
  errors.prefixKeyPath({objectTypeName, -1});
  throw errors;
}

// Names read from a configuration are never empty, so this changes only the placeholder and leaves
// a configured mapping alone.
void ModelInputMappingConfig::setDefaultInputComponentName(const std::string& name) {
  for (auto& entry : channelComponents) {
    for (std::string& component : entry.second) {
      if (component.empty()) component = name;
    }
  }
}

// Gives each component a flag for whether a channel feeds it and the index of that channel. The
// n-th channel of a type goes to the n-th component of that type. With beamformed components a and
// b and playback component c, the arrangement beamformed, playback, beamformed gives a index 0, c
// index 1 and b index 2.
std::map<std::string, std::pair<bool, int32_t>> ModelInputMappingConfig::getInputComponents(
    const ChannelTypeList& channels) const {
  std::map<std::string, std::pair<bool, int32_t>> components;
  // Components that no channel reaches stay in the result as {false, 0}, so the flag must be
  // tested before the index is used.
  for (const std::string& name : componentNames) components[name] = {false, 0};
  std::map<int32_t, size_t> taken;
  bool any = false;
  for (size_t i = 0; i < channels.types.size(); ++i) {
    const auto found = channelComponents.find(channels.types[i].type);
    if (found == channelComponents.end()) continue;
    size_t& next = taken[found->first];
    // Surplus channels of a type are ignored once its components are all taken.
    if (next >= found->second.size()) continue;
    components[found->second[next++]] = {true, static_cast<int32_t>(i)};
    any = true;
  }
  // A partial match is accepted; only an arrangement that feeds no component at all is refused.
  if (!any) RAVIX_THROW_AT("No valid input components were found for the given channel arrangement.");
  return components;
}

ModelOutputMappingConfig::ModelOutputMappingConfig() : outputTypes{kDecodingScores} {}

ModelOutputMappingConfig::ModelOutputMappingConfig(const std::string& enclosingTypeName, const JsonPtr& object,
                                                   const std::string& directory, bool decodingScoresOptional,
                                                   const std::string& key)
    : objectTypeName(enclosingTypeName), mapKey(key) {
  if (!object) RAVIX_THROW_AT("Null Json pointer passed to ModelOutputMappingConfig");
  const std::string invalid = "Model components mapping config is invalid, ";
  ConfigParseException errors;
  // Puts the enclosing type name in front of the key paths of everything gathered so far, then
  // throws.
  const auto fail = [&]() {
    errors.prefixKeyPath({objectTypeName, -1});
    throw errors;
  };
  if (!object->hasMember(key)) {
    // Here outputTypes has one entry and componentNames none; when a map is read, the two lists
    // grow together, index by index.
    outputTypes = {kDecodingScores};
    return;
  }
  const Json::Ptr map = object->getMember(key);
  if (!map->isArray()) {
    errors.addError({{}, kOutputReportName, invalid + "element should be an array but is of type " + kindText(*map)});
    fail();
  }
  if (map->size() == 0) errors.addError({{}, kOutputReportName, invalid + "element array is empty"});
  for (size_t i = 0; i < map->size(); ++i) {
    const Json::Ptr element = map->at(i);
    ConfigParseException elementErrors;
    // Each error is built on its own so that the element index is prefixed to it alone before it
    // joins the others.
    const auto record = [&](const std::string& entry, const std::string& message) {
      ConfigParseException one;
      one.addError({{}, entry, message});
      one.prefixKeyPath({kOutputReportName, static_cast<int>(i)});
      errors.merge(one);
    };
    if (!element->isObject()) {
      record("", invalid + "element should be an object but is of type " + kindText(*element));
      continue;
    }
    std::string name;
    if (!getOptionalJsonString(element, "component_name", name, elementErrors)) {
      record("component_name", "Required entry is missing.");
      // Without a name the later checks have nothing to work on, so parsing ends here with the
      // errors gathered up to this point.
      fail();
    }
    std::string typeText;
    int32_t type = kDecodingScores;
    if (getOptionalJsonString(element, "output_type", typeText, elementErrors)) {
      type = parsePosteriorType(typeText);
    } else {
      util::logMessage(util::LOG_INFO, "Using default posterior type DECODING_SCORES for " + name);
      typeText = kPosteriorNames[kDecodingScores];
    }
    bool repeated = false;
    // Only the pair of type and name must be unique: one component may be listed for both
    // decoding-scores and attention-embedding.
    for (size_t k = 0; k < componentNames.size(); ++k) {
      repeated = repeated || (outputTypes[k] == type && componentNames[k] == name);
    }
    if (repeated) {
      record("output_type", invalid + "output type " + typeText + " and output component nanme " + name +
                                " was already used for previous component");
      continue;
    }
    std::string pdfCounts;
    const bool hasCounts = getOptionalPathMember(element, "pdfcounts_filepath", pdfCounts, directory, elementErrors);
    // The first accepted entry decides whether PDF counts are used, and the others must agree. A
    // finished object therefore has either no count paths or one per component, at matching
    // indexes.
    const bool firstHadCounts = !pdfcountsFilepaths.empty();
    if (!componentNames.empty() && hasCounts && !firstHadCounts) {
      record("pdfcounts_filepath", invalid + "first entry didn't have PDF file but this entry does");
    } else if (!componentNames.empty() && !hasCounts && firstHadCounts) {
      record("pdfcounts_filepath", invalid + "first entry had PDF file but this entry does not");
    } else if (hasCounts) {
      pdfcountsFilepaths.push_back(pdfCounts);
    }
    outputTypes.push_back(type);
    componentNames.push_back(name);
  }
  bool hasDecoding = false;
  for (int32_t type : outputTypes) hasDecoding = hasDecoding || type == kDecodingScores;
  // An empty array reaches this point as well, so it reports both the empty array and the missing
  // entry unless decoding scores are optional.
  if (!hasDecoding && !decodingScoresOptional) {
    errors.addError({{}, "output_type", "Model component mapping config is missing required entry for \"decoding-scores\""});
  }
  if (!errors.errors().empty()) fail();
}

// Entries are counted, not distinct names, so a single component listed under two output types
// also counts as multiple.
std::string ModelOutputMappingConfig::getDefaultOutputComponentName() const {
  if (componentNames.empty()) return std::string();
  if (componentNames.size() == 1) return componentNames.front();
  throwOne(kOutputReportName, "Cannot getDefaultOutputComponentName() when there are multiple output components.");
}

ModelComponentMappingConfig::ModelComponentMappingConfig(const JsonPtr& object, const std::string& directory)
    : inputs(object), outputs(kMappingTypeName, object, directory, false, "output_map") {
  // Both member constructors refuse a null object, so the dereference is valid here. They also run
  // first, so a malformed map is reported before this check.
  verifyJsonObjectType(*object, kMappingTypeName, kMappingVersion);
}

}  // namespace ravix
