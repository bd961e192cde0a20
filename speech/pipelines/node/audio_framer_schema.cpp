// The audio framer's two configuration schemas: its own keys, and the
// legacy layout that reaches the framing parameters through a
// speaker-identification model manifest and three levels of named files.
#include <algorithm>
#include <cctype>
#include <functional>
#include <set>
#include <unordered_set>

#include "ravix/node/audio_framer.h"
#include "ravix/node/frame_criteria.h"
#include "ravixconf/Properties.h"
#include "ravixconf/PropertyPath.h"

namespace ravix {
namespace node_audio_framer {
namespace {

using config::ConfigData;
using config::ConfigSchema;
using config::PropertyBool;
using config::PropertyFloat;
using config::PropertyInt;
using config::PropertyObject;
using config::PropertyPath;
using config::PropertyString;

// Passed by Refuse as the source of every failed criterion. The integers that go with it are
// literals, so moving code around here does not change what is reported.
constexpr const char* kSchemaSource = "src/internal/schemas";
constexpr const char* kRoot = "node_audio_framer";
constexpr const char* kPerFeatureType = "per_featuretype_config";

// A function static, built on the first call, so a schema can be made during another translation
// unit's static initialisation without depending on the order of globals.
const std::unordered_set<std::string>& WindowNames() {
  static const std::unordered_set<std::string> names = {"hanning", "hamming", "povey", "rectangular"};
  return names;
}

const std::unordered_set<std::string>& FeatureTypeNames() {
  static const std::unordered_set<std::string> names = {"LFBE", "FBE", "STFT"};
  return names;
}

// The three framing values a set of criteria reads, from wherever its
// schema keeps them.
struct FramingValues {
  double lengthMs;
  double shiftMs;
  // Held as a double so that milliseconds / 1000 * rate stays in floating point and a fractional
  // number of samples shows up instead of being cut off.
  double rate;
};
using FramingReader = std::function<FramingValues(const ConfigData&)>;

// The line numbers of the four checks in one schema.
struct CriteriaLines {
  int order;
  int wholeFrame;
  int oneSample;
  int wholeShift;
};

// Throws instead of letting the criterion return false, so that the failure carries a message with
// the offending values. The criteria that call it return true or do not return.
[[noreturn]] void Refuse(const std::string& message, int line) {
  throw config::UnsatisfiedCriterionException(message, kSchemaSource, line);
}

// "Number of samples <what> <x> can't be fractional ...", for the frame's
// length or its shift.
void AddWholeSamplesCriterion(ConfigSchema& schema, const char* name, const char* what, const char* setting,
                              const FramingReader& read, bool shift, int line) {
  using node::StreamText;
  // The schema keeps this lambda after the function has returned. The reader is copied into it,
  // but the texts are captured as bare pointers, so callers must pass literals or other strings
  // that outlive the schema.
  schema.AddCustomValidationCriterion(name, [=](const ConfigData& data) {
    const FramingValues v = read(data);
    const double milliseconds = shift ? v.shiftMs : v.lengthMs;
    // For example, 25 ms at 16000 Hz is 25 / 1000 * 16000 = 400 samples and passes, while 25 ms at
    // 11025 Hz is 275.625 and is refused.
    const double samples = milliseconds / 1000.0 * v.rate;
    if (!node::WholeSamples(samples)) {
      Refuse(std::string("Number of samples ") + what + " " + StreamText(samples) +
                 " can't be fractional, it happened due to the sample rate is " + StreamText(v.rate) + "Hz, " +
                 setting + " is " + StreamText(milliseconds) + "msec. Solution: Make sure " + setting +
                 " * sample rate / 1000 is an integer",
             line);
    }
    return true;
  });
}

// Registers the same four checks on either schema. Only the reader, which knows where the values
// live, and the reported CriteriaLines differ, so a change to a rule here reaches both
// configuration layouts.
void AddFramingCriteria(ConfigSchema& schema, const FramingReader& read, const CriteriaLines& lines) {
  using node::StreamText;
  schema.AddCustomValidationCriterion("frame_shift_leq_frame_length", [read, lines](const ConfigData& data) {
    const FramingValues v = read(data);
    // Equal values pass and give frames that touch without overlapping. The negated form also
    // refuses a NaN, for which <= is false.
    if (!(v.shiftMs <= v.lengthMs)) {
      Refuse("Frame shift (" + StreamText(v.shiftMs) + ") must be <= frame length (" + StreamText(v.lengthMs) + ")",
             lines.order);
    }
    return true;
  });
  AddWholeSamplesCriterion(schema, "frame_contains_int_num_samples", "in a frame", "frame length", read, false,
                           lines.wholeFrame);
  schema.AddCustomValidationCriterion("frame_shift_maps_to_at_least_one_sample", [read, lines](const ConfigData& data) {
    const FramingValues v = read(data);
    const double samples = v.shiftMs / 1000.0 * v.rate;
    // Catches a shift of 0 ms, which is not longer than the frame and has no fractional samples,
    // yet would never advance. A shift of 0.05 ms at 16000 Hz is 0.8 samples and fails too;
    // exactly one sample passes.
    if (!(samples >= 1.0)) {
      Refuse("Samples in Frame shift must be greater than 1! However, only " + StreamText(samples) +
                 " exists. It happened due to the frame shift is " + StreamText(v.shiftMs) + "msec, sample rate is " +
                 StreamText(v.rate) + ". Solution: Make sure frame shift * sample rate / 1000 > 1",
             lines.oneSample);
    }
    return true;
  });
  AddWholeSamplesCriterion(schema, "frame_shift_contains_int_num_samples", "in the frame shift", "frame shift", read,
                           true, lines.wholeShift);
}

double RateOf(const ConfigData& value) { return static_cast<double>(value.AsIf<int>()); }

// Feature-type names are accepted in any case; the parser takes upper case.
bool UniqueFeatureTypes(const ConfigData& array) {
  std::set<FeatureTypeT> seen;
  for (const ConfigData& element : array.AsA<config::ConfigArray>()) {
    // The set is keyed by the parsed type, not by the text, so "lfbe" and "LFBE" count as
    // duplicates. The insert reports false for the second one, which ends the scan.
    if (!seen.insert(ParseFeatureTypeName(element["feature_type"].AsA<std::string>())).second) return false;
  }
  return true;
}

ConfigSchema MakeNodeSchema() {
  ConfigSchema schema(kRoot, 1);
  schema.Register<PropertyInt>(kRoot, "channel_count").MustBeGreaterThanOrEqual(1);
  schema.Register<PropertyFloat>(kRoot, "frame_length_ms").MustBeInRange(0.0, 1000.0);
  schema.Register<PropertyFloat>(kRoot, "frame_shift_ms").MustBeInRange(0.0, 1000.0);
  schema.Register<PropertyInt>(kRoot, "sample_frequency_hz").MustBeGreaterThan(0);
  schema.Register<PropertyString>(kRoot, "window_type").MustBeInSet(WindowNames(), PropertyString::kInsensitive);
  schema.Register<PropertyBool>(kRoot, "use_max_abs_amplitude");
  schema.Register<PropertyBool>(kRoot, "always_compute_energy").MakeOptionalWithDefault(true);
  schema.Register<PropertyBool>(kRoot, "use_energy_feature");
  schema.Register<PropertyInt>(kRoot, "min_samples_for_frame_silence").MakeOptionalWithDefault(20).MustBeGreaterThan(0);
  auto& array = schema.Register<config::TypedPropertyArray<PropertyObject>>(kRoot, "per_featuretype_array");
  array.MustNotBeEmpty("must not be empty");
  array.GetProperty().MustBeOfNamedType(kPerFeatureType);
  array.AddCustomValidationCriterion("feature types in array unique", UniqueFeatureTypes);

  schema.RegisterObject(kPerFeatureType, 1);
  schema.Register<PropertyString>(kPerFeatureType, "feature_type")
      .MustBeInSet(FeatureTypeNames(), PropertyString::kInsensitive);
  schema.Register<PropertyBool>(kPerFeatureType, "use_energy");
  schema.Register<PropertyBool>(kPerFeatureType, "use_raw_energy");
  schema.Register<PropertyFloat>(kPerFeatureType, "preemphasis_coefficient").MustBeInRange(0.0, 1.0);
  schema.Register<PropertyBool>(kPerFeatureType, "remove_dc_offset");
  schema.Register<PropertyBool>(kPerFeatureType, "round_to_power_of_two");
  // An element's own window (the node-wide one when absent). Declared so
  // that it survives validation, which drops undeclared keys.
  schema.Register<PropertyString>(kPerFeatureType, "window_type")
      .MakeOptional()
      .MustBeInSet(WindowNames(), PropertyString::kInsensitive);

  AddFramingCriteria(
      schema,
      [](const ConfigData& data) {
        return FramingValues{data["frame_length_ms"].AsIf<double>(), data["frame_shift_ms"].AsIf<double>(),
                             RateOf(data["sample_frequency_hz"])};
      },
      CriteriaLines{120, 143, 167, 189});
  return schema;
}

// Each schema of the legacy chain validates the file its parent names.
void RegisterLoadedPath(ConfigSchema& schema, const std::string& object, const std::string& key,
                        const ConfigSchema& loaded) {
  schema.Register<PropertyPath>(object, key).CoerceToLoadedConfig(loaded, PropertyPath::kThrow);
}

// The framing values sit one level down, in the audio_analysis_config object, and the energy
// switches one level further, in cep_config. The dotted keys are passed whole, both at
// registration and in the reader at the end, so their spelling must match in both places.
ConfigSchema MakeTextIndependentFeSchema() {
  constexpr const char* kName = "text_independent_fe_schema";
  constexpr const char* kAudio = "audio_analysis_config_object";
  constexpr const char* kCep = "cep_config_object";
  ConfigSchema schema(kName, 1);
  schema.Register<PropertyString>(kName, "fe.type").MustBeInSet(FeatureTypeNames(), PropertyString::kInsensitive);
  schema.Register<PropertyObject>(kName, "audio_analysis_config").MustBeOfNamedType(kAudio);
  schema.RegisterObject(kAudio, 1);
  // With the defaults alone the four framing checks pass: 25 ms at 16000 Hz is 400 samples and 10
  // ms is 160, both whole, with the shift shorter than the frame. A new default has to keep this
  // true.
  schema.Register<PropertyFloat>(kAudio, "fe.audio_analysis.frame_length_milli")
      .MakeOptionalWithDefault(25.0)
      .MustBeGreaterThan(0.0);
  schema.Register<PropertyFloat>(kAudio, "fe.audio_analysis.frame_shift_milli")
      .MakeOptionalWithDefault(10.0)
      .MustBeGreaterThan(0.0);
  schema.Register<PropertyFloat>(kAudio, "fe.audio_analysis.preemphasis_coeff").MakeOptionalWithDefault(0.96875);
  // Integers here, where the node's own schema has booleans for remove_dc_offset and
  // round_to_power_of_two, so code reading the legacy tree has to take them as numbers. The same
  // holds for the two energy switches of cep_config.
  schema.Register<PropertyInt>(kAudio, "fe.audio_analysis.remove_dc_offset").MakeOptionalWithDefault(1);
  schema.Register<PropertyInt>(kAudio, "fe.audio_analysis.round_to_power_of_two").MakeOptionalWithDefault(0);
  schema.Register<PropertyInt>(kAudio, "fe.audio_analysis.samplerate").MakeOptionalWithDefault(16000);
  schema.Register<PropertyString>(kAudio, "fe.audio_analysis.window_type")
      .MustBeInSet(WindowNames(), PropertyString::kInsensitive);
  schema.Register<PropertyBool>(kAudio, "fe.use_energy_feature").MakeOptionalWithDefault(false);
  schema.Register<PropertyBool>(kAudio, "fe.use_max_abs_amplitude").MakeOptionalWithDefault(false);
  schema.Register<PropertyObject>(kAudio, "cep_config").MustBeOfNamedType(kCep);
  schema.RegisterObject(kCep, 1);
  schema.Register<PropertyInt>(kCep, "fe.cep.raw_energy").MakeOptionalWithDefault(1);
  schema.Register<PropertyInt>(kCep, "fe.cep.use_energy").MakeOptionalWithDefault(1);
  AddFramingCriteria(
      schema,
      [](const ConfigData& data) {
        const ConfigData& audio = data["audio_analysis_config"];
        return FramingValues{audio["fe.audio_analysis.frame_length_milli"].AsIf<double>(),
                             audio["fe.audio_analysis.frame_shift_milli"].AsIf<double>(),
                             RateOf(audio["fe.audio_analysis.samplerate"])};
      },
      CriteriaLines{269, 294, 320, 344});
  return schema;
}

// Builds the chain from its innermost file outwards, because each RegisterLoadedPath needs the
// finished schema of the file it points to. Read from the top, a model's config_file_path leads to
// ravix_speakerid.e2e_config, then all.common_config_filepath, then
// text_independent_fe_config_filepath, where the framing values are.
ConfigSchema MakeManifestSchema() {
  constexpr const char* kName = "manifest_legacy_sid_schema";
  ConfigSchema common("common_schema", 1);
  RegisterLoadedPath(common, "common_schema", "text_independent_fe_config_filepath", MakeTextIndependentFeSchema());
  ConfigSchema all("all_json_config_schema", 1);
  all.Register<PropertyObject>("all_json_config_schema", "all").MustBeOfNamedType("all");
  all.RegisterObject("all", 1);
  RegisterLoadedPath(all, "all", "common_config_filepath", common);
  ConfigSchema legacy("legacy_config_schema", 1);
  RegisterLoadedPath(legacy, "legacy_config_schema", "ravix_speakerid.e2e_config", all);

  ConfigSchema schema(kName, 1);
  schema.Register<PropertyString>(kName, "default_model_name");
  schema.Register<PropertyObject>(kName, "models").MustBeOfNamedType("model_list");
  schema.RegisterObject("model_list", 1);
  // Model names are chosen by whoever writes the manifest, so a pattern key takes the place of
  // fixed ones, and each entry has to be a model_details object.
  schema.Register<PropertyObject>("model_list", "_Match:.*").MustBeOfNamedType("model_details");
  schema.RegisterObject("model_details", 1);
  RegisterLoadedPath(schema, "model_details", "config_file_path", legacy);
  schema.AddCustomValidationCriterion("default_model_exists_in_modelset", [](const ConfigData& data) {
    const std::string name = data["default_model_name"].AsA<std::string>();
    // A rule across two keys: a default_model_name of "a" with models holding just "b" is refused
    // here.
    if (!data["models"].HasA(name)) {
      Refuse("Specified default model '" + name +
                 "' was attempted to be used (because an explicit \"model_name\" was not specified in the top-level "
                 "json config file), but it could not be found in the list of models specified in the top-level "
                 "manifest file under the key \"models\"",
             390);
    }
    return true;
  });
  return schema;
}

ConfigSchema MakeLegacySchema() {
  ConfigSchema schema(kRoot, 1);
  RegisterLoadedPath(schema, kRoot, "manifest_path", MakeManifestSchema());
  return schema;
}

}  // namespace

// Works on a copy and leaves the caller's string alone. UniqueFeatureTypes relies on it to give
// "stft" and "STFT" the same value.
FeatureTypeT ParseFeatureTypeName(const std::string& name) {
  std::string upper = name;
  // The unsigned char parameter matters: std::toupper is undefined for negative values other than
  // EOF, which a plain char can hold for bytes above 127.
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  return primitives::parseFeatureType(upper);
}

const config::ConfigSchema& AudioFramerSchema() {
  static const ConfigSchema schema = MakeNodeSchema();
  return schema;
}

// The first call builds the whole nested chain; later calls return the same object, and C++
// guarantees that concurrent first calls build it once.
const config::ConfigSchema& BuildLegacyConfigSchemaSID() {
  static const ConfigSchema schema = MakeLegacySchema();
  return schema;
}

}  // namespace node_audio_framer
}  // namespace ravix
