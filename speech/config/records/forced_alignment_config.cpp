#include "ravix/config/forced_alignment_config.h"

#include <boost/filesystem.hpp>
#include <boost/variant/get.hpp>
#include <functional>

#include "ravix/system/json_files.h"
#include "ravix/util/json.h"
#include "ravix/util/json_object_type.h"

namespace ravix {
namespace {

constexpr const char kObjectType[] = "forced_alignment_config";
constexpr int kObjectVersion = 1;

// Reads the file's keys, each problem noted under its key path.
class Reader {
 public:
  Reader(const Json& json, boost::filesystem::path folder) : mJson(json), mFolder(std::move(folder)) {}

  // Missing keys leave `out` as it is.
  template <typename T>
  void optional(const char* key, T& out, const std::function<T(const Json&)>& read) {
    if (!mJson.hasMember(key)) return;
    const auto value = mJson.getMember(key);
    try {
      out = read(*value);
    } catch (const boost::bad_get&) {
      note(key, "Invalid value: " + value->toString());
    } catch (const std::exception& e) {
      note(key, e.what());
    }
  }

  std::string requiredPath(const char* key) {
    if (!mJson.hasMember(key)) {
      note(key, std::string(key) + " is missing.");
      return std::string();
    }
    std::string text;
    optional<std::string>(key, text, [](const Json& j) { return j.getString(); });
    boost::filesystem::path path(text);
    if (!text.empty() && path.is_relative()) path = mFolder / path;
    return path.string();
  }

  void note(const std::string& key, const std::string& message) { mProblems.addError({{{kObjectType, -1}}, key, message}); }
  ConfigParseException& problems() { return mProblems; }

 private:
  const Json& mJson;
  boost::filesystem::path mFolder;
  ConfigParseException mProblems;
};

int32_t decoderTypeOf(const std::string& text) {
  if (text.empty() || text == "kaldi-faster") return 0;
  if (text == "kaldi-lattice") return 1;
  throw std::invalid_argument(std::string("decoder_type") + " is not a valid value: " + text);
}

}  // namespace

ForcedAlignmentConfig readForcedAlignmentConfig(const std::string& path) {
  if (path.empty()) return ForcedAlignmentConfig();
  const boost::filesystem::path file(path);
  if (!boost::filesystem::is_regular_file(file)) {
    throw std::runtime_error("Config file defines the file path, but it does not exist in the model. The file path is: " +
                             path);
  }
  const auto json = readJson(file);
  if (!json) throw std::runtime_error("The forced alignment configuration cannot be read: " + path);
  return readForcedAlignmentConfig(*json, file.parent_path().string());
}

ForcedAlignmentConfig readForcedAlignmentConfig(const Json& json, const std::string& folder) {
  ForcedAlignmentConfig config;
  config.enabled = true;
  if (!json.isObject()) throw std::runtime_error("The forced alignment configuration is no JSON object");
  verifyJsonObjectType(json, kObjectType, kObjectVersion);
  Reader reader(json, folder);
  config.phonemeModelFilepath = reader.requiredPath("phoneme_model_filepath");
  config.phonemeSymbolTableFilepath = reader.requiredPath("phoneme_symbol_table_filepath");
  reader.optional<int32_t>("decoder_type", config.decoderType, [](const Json& j) { return decoderTypeOf(j.getString()); });
  reader.optional<boost::optional<double>>("beam_width", config.beamWidth, [](const Json& j) { return j.asDouble(); });
  reader.optional<boost::optional<double>>("beam_delta", config.beamDelta, [](const Json& j) { return j.asDouble(); });
  reader.optional<boost::optional<int32_t>>("max_active", config.maxActive, [](const Json& j) { return j.asInt(); });
  reader.optional<int32_t>("time_alignment_offset_ms", config.timeAlignmentOffsetMs,
                           [](const Json& j) { return j.asInt(); });
  config.lastTokenEndTimeAlignmentOffsetMs = config.timeAlignmentOffsetMs;
  reader.optional<int32_t>("last_token_end_time_alignment_offset_ms", config.lastTokenEndTimeAlignmentOffsetMs,
                           [](const Json& j) { return j.asInt(); });
  reader.optional<bool>("time_reduced", config.timeReduced, [](const Json& j) { return j.asBool(); });
  reader.optional<bool>("update_phonemes", config.updatePhonemes, [](const Json& j) { return j.asBool(); });
  if (!reader.problems().errors().empty()) throw reader.problems();
  return config;
}

}  // namespace ravix
