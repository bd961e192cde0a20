#include "ravix/config/decoder_config_reader.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <stdexcept>

#include "ravix/config/runtime_decoder_types.h"
#include "ravix/system/json_files.h"

namespace ravix {
namespace {

const char kDecoderType[] = "search.decoder_type";
const char kSubDecoders[] = "sub_decoder_configs";

// Puts an object on the scope for the lifetime of the guard; the caller's
// object outlives it, so the scope only borrows it.
class ScopeEntry {
 public:
  ScopeEntry(DecoderConfigScope& scope, const Json& object) : scope_(scope) {
    scope_.push_back(boost::shared_ptr<const Json>(&object, [](const Json*) {}));
  }
  ~ScopeEntry() { scope_.pop_back(); }
  ScopeEntry(const ScopeEntry&) = delete;
  ScopeEntry& operator=(const ScopeEntry&) = delete;

 private:
  DecoderConfigScope& scope_;
};

[[noreturn]] void throwOne(const std::string& key, const std::string& message) {
  ConfigParseException error;
  error.addError({{}, key, message});
  throw error;
}

// The value of `key` in the object, else in the scope from its innermost
// entry; null when no object has it.
const Json* lookup(const Json& object, const std::string& key, const DecoderConfigScope* scope) {
  if (object.hasMember(key)) return object.getMember(key).get();
  if (!scope) return nullptr;
  for (auto entry = scope->rbegin(); entry != scope->rend(); ++entry) {
    if (*entry && (*entry)->isObject() && (*entry)->hasMember(key)) return (*entry)->getMember(key).get();
  }
  return nullptr;
}

void convert(const Json& value, std::string& out) {
  if (!value.isString()) throw std::invalid_argument("Value is not a JSON string");
  out = value.getString();
}
void convert(const Json& value, float& out) {
  if (!value.isNumber()) throw std::invalid_argument("Value is not a JSON number");
  out = value.asFloat();
}
void convert(const Json& value, uint32_t& out) {
  if (!value.isNumber()) throw std::invalid_argument("Value is not a JSON number");
  out = value.asUnsigned();
}
void convert(const Json& value, int32_t& out) {
  if (!value.isNumber()) throw std::invalid_argument("Value is not a JSON number");
  out = value.asInt();
}
// Flags are written as booleans or as 0 and 1.
void convert(const Json& value, bool& out) {
  if (value.isBool()) {
    out = value.asBool();
    return;
  }
  int32_t number = 0;
  convert(value, number);
  out = number != 0;
}

// Reads `key` into `out` when an object has it (`scope` null: the object
// itself only); a value of the wrong kind or range throws at once.
template <typename T>
void read(const Json& object, const std::string& key, T& out, const DecoderConfigScope* scope) {
  const Json* value = lookup(object, key, scope);
  if (!value) return;
  try {
    convert(*value, out);
  } catch (const std::exception& e) {
    throwOne(key, e.what());
  }
}

void requireObject(const Json& decoder) {
  if (!decoder.isObject()) throw std::invalid_argument("A decoder configuration must be a JSON object");
}

bool isListedType(const std::string& type) {
  const auto& all = RuntimeDecoderTypes::all();
  return std::find(all.begin(), all.end(), RuntimeDecoderTypes::fromConfigured(type)) != all.end();
}

}  // namespace

boost::shared_ptr<SingleDecoderConfig> readSingleDecoderConfig(const Json& decoder, DecoderConfigScope& scope) {
  requireObject(decoder);
  auto config = boost::make_shared<SingleDecoderConfig>();
  ConfigParseException errors;
  read(decoder, kDecoderType, config->decoderType, nullptr);
  if (!isListedType(config->decoderType)) errors.addError({{}, kDecoderType, "Invalid value: " + config->decoderType});
  config->decoderType = RuntimeDecoderTypes::fromConfigured(config->decoderType);

  read(decoder, "search.beam_width", config->beam, &scope);
  read(decoder, "search.beam_delta", config->beamDelta, &scope);
  uint32_t maxActive = static_cast<uint32_t>(config->maxActive);
  read(decoder, "search.max_active", maxActive, &scope);
  config->maxActive = static_cast<int32_t>(maxActive);
  read(decoder, "search.hash_ratio", config->hashRatio, &scope);
  read(decoder, "search.lattice_beam", config->latticeBeam, &scope);
  uint32_t pruneInterval = static_cast<uint32_t>(config->latticePruneIntervalFrames);
  read(decoder, "search.lattice_prune_interval_frames", pruneInterval, &scope);
  config->latticePruneIntervalFrames = static_cast<int32_t>(pruneInterval);
  read(decoder, "rescoring_type", config->rescoringType, &scope);
  read(decoder, "search.rescoring_beam_delta", config->rescoringBeamDelta, &scope);
  read(decoder, "search.tarvek_state_align", config->tarvekStateAlign, &scope);
  read(decoder, "search.tarvek_sorted_graph", config->tarvekSortedGraph, &scope);
  read(decoder, "search.tarvek_lattice_build_interval", config->tarvekLatticeBuildInterval, &scope);
  read(decoder, "endpointing_fst_name", config->endpointingFstName, &scope);
  if (config->rescoringType != "multi-pass-lm" && config->rescoringType != "none") {
    errors.addError({{}, "rescoring_type", "Invalid value: " + config->rescoringType});
  }
  if (const Json* strategy = lookup(decoder, "beam_adjuster.strategy", &scope)) {
    config->beamAdjusterStrategy = strategy->deepCopy();
  }
  read(decoder, "search.dynamic_pruning.strategy", config->dynamicPruning.strategy, &scope);
  if (!errors.errors().empty()) throw errors;
  return config;
}

boost::shared_ptr<MultiDecoderConfig> readMultiDecoderConfig(const Json& decoder, const std::string& configDir,
                                                            DecoderConfigScope& scope) {
  requireObject(decoder);
  auto config = boost::make_shared<MultiDecoderConfig>();
  read(decoder, "decoder_parallelism", config->parallelism, nullptr);
  read(decoder, "beam_adjuster.freq", config->beamAdjusterFreq, nullptr);
  read(decoder, "beam_adjuster.frame_shift", config->beamAdjusterFrameShift, nullptr);
  if (!decoder.hasMember(kSubDecoders)) {
    throw std::runtime_error(std::string("JSON Object does not contain item named '") + kSubDecoders + "'");
  }
  const Json& subDecoders = *decoder.getMember(kSubDecoders);
  ConfigParseException errors;
  if (!subDecoders.isArray()) {
    errors.addError({{}, kSubDecoders, "Value is not a JSON array"});
    throw errors;
  }
  const ScopeEntry entry(scope, decoder);
  for (size_t i = 0; i < subDecoders.size(); ++i) {
    const int index = static_cast<int>(i);
    const Json& sub = *subDecoders.at(i);
    if (!sub.isObject()) {
      errors.addError({{{kSubDecoders, index}}, "", "Element is not a JSON object"});
      config->subDecoders.push_back(nullptr);
      continue;
    }
    try {
      config->subDecoders.push_back(parseDecoderConfig(sub, configDir, scope));
    } catch (ConfigParseException& subErrors) {
      subErrors.prefixKeyPath({kSubDecoders, index});
      errors.merge(subErrors);
    }
  }
  if (!errors.errors().empty()) throw errors;
  return config;
}

boost::shared_ptr<DecoderConfigNode> parseDecoderConfig(const Json& decoder, const std::string& configDir,
                                                        DecoderConfigScope& scope) {
  requireObject(decoder);
  std::string type;
  read(decoder, kDecoderType, type, &scope);
  if (!isListedType(type)) throwOne(kDecoderType, "Invalid value: " + type);
  if (type == RuntimeDecoderTypes::MULTI_LATTICE) return readMultiDecoderConfig(decoder, configDir, scope);
  return readSingleDecoderConfig(decoder, scope);
}

boost::shared_ptr<DecoderConfigNode> parseDecoderConfigText(const std::string& text, const std::string& configDir) {
  const Json::Ptr json = Json::parse(text);
  if (!json) throw std::invalid_argument("A decoder configuration must be a JSON object");
  DecoderConfigScope scope;
  return parseDecoderConfig(*json, configDir, scope);
}

}  // namespace ravix
