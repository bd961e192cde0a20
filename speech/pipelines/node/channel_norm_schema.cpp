// The channel normaliser's configuration schema.
#include <unordered_set>

#include "ravix/node/channel_norm.h"
#include "ravix/node/frame_criteria.h"
#include "ravixconf/Properties.h"
#include "ravixconf/PropertyPath.h"

namespace ravix {
namespace node_channel_norm {
namespace {

using config::ConfigData;
using config::ConfigSchema;
using config::PropertyBool;
using config::PropertyFloat;
using config::PropertyInt;
using config::PropertyObject;
using config::PropertyPath;
using config::PropertyString;

constexpr const char* kRoot = "NodeChannelNorm";
constexpr const char* kChannelNormSchemaSource = "src/api/ravixnodechannelnorm/builder";
constexpr const char* kRange = "mean_and_var_stats_range";

// Shared rules for the three statistics files. Each path may be left out, but one that is given
// has to name an existing, readable regular file, and it is turned into an absolute path.
void RegisterStatisticsPath(ConfigSchema& schema, const char* key) {
  schema.Register<PropertyPath>(kRoot, key)
      .MustExist(PropertyPath::kRegularFile)
      .MustHavePermissionTo(PropertyPath::kRead)
      .CoerceToAbsolute()
      .MakeOptional();
}

// Registers the object types that feature_config can take. The names have to stay in step with the
// set in FeatureConfigType: a type added only here would still be rejected there, and one added
// only there would have no properties registered.
void RegisterFeatureTypes(ConfigSchema& schema) {
  schema.RegisterObject("DEFAULT", 1);
  schema.Register<PropertyInt>("DEFAULT", "feature_dimensions").MustBeGreaterThan(0);
  schema.RegisterObject("LFBE", 1);
  schema.Register<PropertyBool>("LFBE", "use_energy");
  schema.Register<PropertyInt>("LFBE", "num_bins").MustBeGreaterThan(0);
  schema.RegisterObject("STFT", 1);
  schema.Register<PropertyBool>("STFT", "use_nyquist_bin");
  schema.Register<PropertyBool>("STFT", "use_dc_bin");
  schema.Register<PropertyBool>("STFT", "round_to_power_of_two");
  schema.Register<PropertyFloat>("STFT", "frame_length_milli").MustBeInRange(0.0, 1000.0);
  schema.Register<PropertyInt>("STFT", "sample_rate").MustBeInRange(4000, 44100);
  schema.Register<PropertyString>("STFT", "stft_feature_type")
      .MustBeInSet({"POWER", "LOG_POWER", "MAGNITUDE", "MAGNITUDE_AND_PHASE", "REAL_AND_IMAGINARY"},
                   PropertyString::kSensitive);
}

// Restricts feature_config to the three registered feature types. It reports failure by throwing
// and so never returns false. The kind of value is tested first, because the short-circuit keeps
// AsA<ConfigObject> from being called on something that is not an object.
bool FeatureConfigType(const ConfigData& value) {
  static const std::unordered_set<std::string> types = {"LFBE", "STFT", "DEFAULT"};
  if (value.GetType() != ConfigData::kObject || !types.count(value.AsA<config::ConfigObject>().GetTypeName())) {
    throw config::UnsatisfiedCriterionException(
        "feature_config", "Feature type must be one of the LFBE, STFT, or DEFAULT", kChannelNormSchemaSource, __LINE__);
  }
  return true;
}

// Builds the whole schema in one pass: the root properties, then the nested object types, then the
// two checks that compare one property with another. Properties without MakeOptional or
// MakeOptionalWithDefault, such as do_mean_norm and min_frames_norm, have to be supplied.
ConfigSchema MakeChannelNormSchema() {
  ConfigSchema schema(kRoot, 1);
  schema.Register<PropertyBool>(kRoot, "adapt_norm_stats");
  schema.Register<PropertyBool>(kRoot, "global_cmn_basedon_mean_sigma").MakeOptionalWithDefault(false);
  schema.Register<PropertyBool>(kRoot, "continuous_norm_estimation");
  schema.Register<PropertyBool>(kRoot, "do_mean_norm");
  schema.Register<PropertyBool>(kRoot, "do_variance_norm");
  schema.Register<PropertyBool>(kRoot, "dynamic_cmvn_reset_enabled").MakeOptionalWithDefault(false);
  schema.Register<PropertyBool>(kRoot, "require_min_frames_to_norm").MakeOptionalWithDefault(true);
  schema.Register<PropertyBool>(kRoot, "save_channel_history").MakeOptionalWithDefault(false);
  // No range is set here, so the negative default is a legal value; stats_trim_frames below works
  // the same way.
  schema.Register<PropertyFloat>(kRoot, "current_frame_decay_min_frames").MakeOptionalWithDefault(-1.0);
  // Accepts weights above 0.0 up to and including 1.0. There is no default, so code that reads
  // this property has to cope with its absence.
  schema.Register<PropertyFloat>(kRoot, "current_frame_decay_weight")
      .MakeOptional()
      .MustBeGreaterThan(0.0, "The decay weight cannot be negative, and 0.0 is equivalent to no-decay")
      .MustBeLessThanOrEqual(1.0);
  // Both variance limits must be strictly positive on their own; how they relate to each other is
  // checked by min_and_max_variance further down.
  schema.Register<PropertyFloat>(kRoot, "mean_and_var_max_variance").MakeOptionalWithDefault(32.0).MustBeGreaterThan(0.0);
  schema.Register<PropertyFloat>(kRoot, "mean_and_var_min_variance").MakeOptionalWithDefault(1.0).MustBeGreaterThan(0.0);
  schema.Register<PropertyFloat>(kRoot, "stats_trim_frames").MakeOptionalWithDefault(-1.0);
  schema.Register<PropertyInt>(kRoot, "beamformed_channel").MakeOptionalWithDefault(0).MustBeGreaterThanOrEqual(0);
  schema.Register<PropertyInt>(kRoot, "channel_count").MakeOptionalWithDefault(1).MustBeGreaterThanOrEqual(1);
  schema.Register<PropertyInt>(kRoot, "cms_out_of_bounds_timeout_mins").MakeOptionalWithDefault(0).MustBeGreaterThanOrEqual(0);
  schema.Register<PropertyInt>(kRoot, "min_frames_norm").MustBeGreaterThanOrEqual(0);
  // Only the two named constants are accepted, so an arbitrary window length in frames fails
  // validation.
  schema.Register<PropertyInt>(kRoot, "norm_window_size")
      .MakeOptionalWithDefault(kInfiniteWindowSize)
      .MustBeInSet({kStreamWindowSize, kInfiniteWindowSize});
  RegisterStatisticsPath(schema, "mean_and_var_stats_file_path");
  RegisterStatisticsPath(schema, "sigma_stats_file_path");
  RegisterStatisticsPath(schema, "mean_stats_file_path");
  schema.Register<PropertyObject>(kRoot, "feature_config").AddCustomValidationCriterion("feature_config_type",
                                                                                         FeatureConfigType);
  // kRange serves both as the property's name on the root and as the name of the object type it
  // must have, which is registered on the next line. The object may be omitted, but when present
  // both of its limit arrays need at least one element.
  schema.Register<PropertyObject>(kRoot, kRange).MakeOptional().MustBeOfNamedType(kRange);
  schema.RegisterObject(kRange, 1);
  schema.Register<config::TypedPropertyArray<PropertyFloat>>(kRange, "lower_cms_limit").MustNotBeEmpty("must not be empty");
  schema.Register<config::TypedPropertyArray<PropertyFloat>>(kRange, "upper_cms_limit").MustNotBeEmpty("must not be empty");
  RegisterFeatureTypes(schema);

  // Compares the two limits, which the single-property criteria cannot do. Equal values pass; a
  // minimum of 40 with a maximum of 32 throws, and the message carries both numbers.
  schema.AddCustomValidationCriterion("min_and_max_variance", [](const ConfigData& data) {
    const double maximum = data["mean_and_var_max_variance"].AsIf<double>();
    const double minimum = data["mean_and_var_min_variance"].AsIf<double>();
    if (minimum > maximum) {
      throw config::UnsatisfiedCriterionException(
          std::string("mean_and_var_max_variance (") + node::StreamText(maximum) +
              ") must be >= than mean_and_var_min_variance (" + node::StreamText(minimum) + ")",
          kChannelNormSchemaSource, 225);
    }
    return true;
  });
  // Channels are numbered from zero, so the index must stay below the count. With channel_count 4,
  // channels 0 to 3 pass and 4 throws; the defaults, channel 0 of 1, also pass.
  schema.AddCustomValidationCriterion("beamform_channel_validity", [](const ConfigData& data) {
    const long long channel = data["beamformed_channel"].AsIf<long long>();
    const long long count = data["channel_count"].AsIf<long long>();
    if (channel >= count) {
      throw config::UnsatisfiedCriterionException(
          "beamformed_channel",
          " must be a valid channel (between 0 and " + std::to_string(count - 1) + ", specified in channel_count)",
          kChannelNormSchemaSource, 246);
    }
    return true;
  });
  return schema;
}

}  // namespace

// The schema is built on the first call and shared by later ones. Initialisation of a local static
// is thread-safe, and the returned reference stays valid until static objects are destroyed at
// exit.
const config::ConfigSchema& ChannelNormSchema() {
  static const ConfigSchema schema = MakeChannelNormSchema();
  return schema;
}

}  // namespace node_channel_norm
}  // namespace ravix
