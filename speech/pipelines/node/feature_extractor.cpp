#include "ravix/node/feature_extractor.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <stdexcept>
#include <unordered_set>

#include "ravix/node/frame_criteria.h"
#include "ravixconf/Properties.h"

namespace ravix {
namespace node_feature_extractor {
namespace {

using config::ConfigData;
using config::ConfigSchema;
using config::PropertyBool;
using config::PropertyFloat;
using config::PropertyInt;
using config::PropertyString;
using node::StreamText;
using primitives::FeatureKind;

constexpr const char* kSchemaName = "NodeFeatureExtractor";
constexpr const char* kStft = "stft";
constexpr const char* kLfbe = "lfbe";
constexpr const char* kFbe = "fbe";
constexpr const char* kSamplerate = "samplerate";
constexpr const char* kFrameLength = "frame_length_milli";
constexpr const char* kFrameShift = "frame_shift_milli";
constexpr const char* kUseEnergy = "use_energy";
constexpr const char* kRawEnergy = "raw_energy";
constexpr const char* kFeatureType = "feature_type";
constexpr const char* kStftFeatureType = "stft_feature_type";
constexpr const char* kWrongType = "Config type must be either LFBE or STFT (case insentive)";
constexpr long long kLowestRate = 4000;
constexpr long long kHighestRate = 44100;
// Shorter windows have no bins between DC and Nyquist.
constexpr int32_t kShortestStftWindow = 2;

std::string LowerNodeText(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

void RegisterFramingKeys(ConfigSchema& schema, const char* object) {
  schema.Register<PropertyInt>(object, kSamplerate).MakeOptionalWithDefault(16000).MustBeInRange(kLowestRate,
                                                                                                  kHighestRate, "");
  schema.Register<PropertyFloat>(object, kFrameLength).MakeOptionalWithDefault(25.0).MustBeInRange(0.0, 1000.0, "");
}

void RegisterStft(ConfigSchema& schema) {
  schema.RegisterObject(kStft, 1);
  std::unordered_set<std::string> kinds;
  for (const auto& entry : StftFeatureTypeNames()) kinds.insert(entry.first);
  schema.Register<PropertyString>(kStft, kStftFeatureType)
      .MustBeInSet(kinds, PropertyString::kInsensitive, "")
      .CoerceToUpperCase();
  schema.Register<PropertyString>(kStft, kFeatureType)
      .MakeOptional()
      .MustBeInSet({"STFT", "STFTVAD"}, PropertyString::kInsensitive, "")
      .CoerceToUpperCase();
  RegisterFramingKeys(schema, kStft);
  schema.Register<PropertyFloat>(kStft, "log_power_floor").MakeOptionalWithDefault(0.01).MustBeGreaterThan(0.0, "");
  schema.Register<PropertyBool>(kStft, "use_dc_bin").MakeOptionalWithDefault(false);
  schema.Register<PropertyBool>(kStft, "use_nyquist_bin").MakeOptionalWithDefault(false);
  schema.Register<PropertyBool>(kStft, "add_imaginary_dc").MakeOptionalWithDefault(false);
  schema.Register<PropertyBool>(kStft, "add_imaginary_nyquist").MakeOptionalWithDefault(false);
  schema.Register<PropertyBool>(kStft, "round_to_power_of_two").MakeOptionalWithDefault(true);
}

void RegisterFilterBank(ConfigSchema& schema, const char* object, const std::unordered_set<std::string>& types) {
  schema.RegisterObject(object, 1);
  schema.Register<PropertyString>(object, "window_type")
      .MakeOptionalWithDefault("povey")
      .MustBeInSet({"povey", "hanning", "hamming", "rectangular"}, PropertyString::kInsensitive, "")
      .CoerceToLowerCase();
  schema.Register<PropertyInt>(object, "num_bins").MakeOptionalWithDefault(25).MustBeGreaterThan(0, "");
  schema.Register<PropertyInt>(object, "low_freq").MakeOptionalWithDefault(20);
  schema.Register<PropertyInt>(object, "high_freq").MakeOptionalWithDefault(0);
  RegisterFramingKeys(schema, object);
  schema.Register<PropertyFloat>(object, kFrameShift).MakeOptionalWithDefault(10.0).MustBeInRange(0.0, 1000.0, "");
  schema.Register<PropertyFloat>(object, "preemphasis_coeff").MakeOptionalWithDefault(0.96875).MustBeInRange(0.0, 1.0,
                                                                                                              "");
  schema.Register<PropertyFloat>(object, "vtln_warp").MakeOptionalWithDefault(1.0);
  schema.Register<PropertyFloat>(object, "energy_floor").MakeOptionalWithDefault(0.0);
  schema.Register<PropertyBool>(object, "remove_dc_offset").MakeOptionalWithDefault(true);
  schema.Register<PropertyBool>(object, "round_to_power_of_two").MakeOptionalWithDefault(true);
  schema.Register<PropertyBool>(object, kUseEnergy).MakeOptionalWithDefault(true);
  schema.Register<PropertyBool>(object, kRawEnergy).MakeOptionalWithDefault(true);
  schema.Register<PropertyString>(object, kFeatureType)
      .MakeOptional()
      .MustBeInSet(types, PropertyString::kInsensitive, "")
      .CoerceToUpperCase();
}

const char* BoolText(bool value) { return value ? "true" : "false"; }

[[noreturn]] void Refuse(const std::string& message, const ConfigData& data) {
  throw config::UnsatisfiedCriterionException(message, data.Source());
}

bool FilterBankCriteria(const std::string& name, const ConfigData& data) {
  const std::string type = data.AsA<config::ConfigObject>().GetTypeName();
  if (type != kLfbe && type != kFbe) return true;
  const int rate = data[kSamplerate].AsIf<int>();
  const double shift = data[kFrameShift].AsIf<double>();
  const double length = data[kFrameLength].AsIf<double>();
  const double shiftSamples = shift / 1000.0 * rate;
  if (!node::WholeSamples(shiftSamples)) {
    Refuse("[" + name + "] Number of samples in the frame shift (" + StreamText(shiftSamples) +
               ") is not allowed to be fractional. It is calculated based on the " + kSamplerate + " (" +
               StreamText(rate) + "Hz) and the " + kFrameShift + " (" + StreamText(shift) +
               " msec). Solution: Make sure " + kFrameShift + " * " + kSamplerate + " / 1000 is an integer",
           data);
  }
  if (shift > length) {
    Refuse("[" + name + "] " + kFrameShift + " (" + StreamText(shift) + " msec) must be <= " + kFrameLength + " (" +
               StreamText(length) + " msec)",
           data);
  }
  bool useEnergy = false;
  bool rawEnergy = false;
  try {
    useEnergy = data[kUseEnergy].AsIf<bool>();
    rawEnergy = data[kRawEnergy].AsIf<bool>();
  } catch (const config::ConfigException& e) {
    throw std::runtime_error("[" + name + "] builder error: " + e.what());
  }
  if (useEnergy || !rawEnergy) {
    Refuse("[" + name +
               "] FeatureMakerFilterBankEnergy is configured with an invalid combination of parameters: use_energy = " +
               BoolText(useEnergy) + ", raw_energy != " + BoolText(rawEnergy) +
               ". Currently, the only valid combination is use_energy = false, raw_energy = true. ",
           data);
  }
  return true;
}

bool FrameLengthCriterion(const ConfigData& data) {
  const int rate = data[kSamplerate].AsIf<int>();
  const double length = data[kFrameLength].AsIf<double>();
  const double samples = length / 1000.0 * rate;
  if (!node::WholeSamples(samples)) {
    Refuse("Number of samples in a frame (" + StreamText(samples) +
               ") can't be fractional. It is calculated based on the " + kSamplerate + " (" + StreamText(rate) +
               " Hz) and the " + kFrameLength + " (" + StreamText(length) + " msec). Solution: Make sure " +
               kFrameLength + " * " + kSamplerate + " / 1000 is an integer",
           data);
  }
  return true;
}

ConfigSchema MakeFeatureExtractorSchema(const std::string& nodeName) {
  ConfigSchema schema(kSchemaName, 1);
  RegisterStft(schema);
  RegisterFilterBank(schema, kLfbe, {"LFBE", "LFBEVAD", "DEFAULT"});
  RegisterFilterBank(schema, kFbe, {"FBE", "DEFAULT"});
  schema.AddCustomValidationCriterion("filterbank_multi_value_criteria", [nodeName](const ConfigData& data) {
    return FilterBankCriteria(nodeName, data);
  });
  schema.AddCustomValidationCriterion("frame_length_contains_int_num_samples", FrameLengthCriterion);
  return schema;
}

// The regular-expression parser reads "LFBE" and "DEFAULT"; "LFBEVAD",
// which the schema admits, only the table knows.
FeatureTypeT FilterBankStorageType(const std::string& name) {
  const FeatureTypeT parsed = primitives::getFeatureTypeFromAnyString(name);
  if (parsed.kind() != FeatureKind::UNKNOWN) return parsed;
  return primitives::parseFeatureType(name);
}

std::unique_ptr<FeatureMakerBuilder> FilterBankBuilder(const ConfigData& config, bool logarithm) {
  kaldi::FbankOptions options;
  options.mel_opts.num_bins = 23;
  options.mel_opts.low_freq = 20.0f;
  options.mel_opts.high_freq = 0.0f;
  options.mel_opts.debug_mel = false;
  options.mel_opts.htk_mode = false;
  options.use_energy = false;
  options.energy_floor = 0.0f;
  options.raw_energy = true;
  options.htk_compat = false;

  options.mel_opts.num_bins = config["num_bins"].AsIf<int>();
  options.mel_opts.low_freq = config["low_freq"].AsIf<float>();
  options.mel_opts.high_freq = config["high_freq"].AsIf<float>();
  options.mel_opts.vtln_low = 400.0f;
  options.mel_opts.vtln_high = -400.0f;
  kaldi::FrameExtractionOptions frame;
  frame.samp_freq = static_cast<float>(config[kSamplerate].AsIf<int>());
  frame.frame_shift_ms = config[kFrameShift].AsIf<float>();
  frame.frame_length_ms = config[kFrameLength].AsIf<float>();
  frame.dither = 0.0f;
  frame.preemph_coeff = config["preemphasis_coeff"].AsIf<float>();
  frame.remove_dc_offset = config["remove_dc_offset"].AsIf<bool>();
  frame.window_type = config["window_type"].AsIf<std::string>();
  frame.round_to_power_of_two = config["round_to_power_of_two"].AsIf<bool>();
  options.frame_opts = frame;
  options.use_energy = config[kUseEnergy].AsIf<bool>();
  options.energy_floor = config["energy_floor"].AsIf<float>();
  options.raw_energy = config[kRawEnergy].AsIf<bool>();
  const FeatureTypeT storage = config.HasA(kFeatureType)
                                   ? FilterBankStorageType(config[kFeatureType].AsA<std::string>())
                                   : FeatureTypeT(FeatureKind::DEFAULT);
  const float warp = config["vtln_warp"].AsIf<float>();
  return std::make_unique<FeatureMakerBuilderFilterBankEnergy>(options, storage, warp, logarithm);
}

uint32_t StftWindowSize(const ConfigData& config) {
  const float rate = static_cast<float>(config[kSamplerate].AsIf<int>());
  const float length = config[kFrameLength].AsIf<float>();
  int32_t n = static_cast<int32_t>(rate * 0.001f * length);
  if (config["round_to_power_of_two"].AsIf<bool>()) {
    if (n < 1) {
      n = 1;
    } else {
      int32_t power = 1;
      while (power < n) power <<= 1;
      n = power;
    }
  }
  return static_cast<uint32_t>(n);
}

std::unique_ptr<FeatureMakerBuilder> StftBuilder(const std::string& nodeName, const ConfigData& config) {
  STFTSettings settings;
  settings.storageType = FeatureTypeT(FeatureKind::DEFAULT);
  if (config.HasA(kFeatureType)) settings.storageType = primitives::parseFeatureType(config[kFeatureType].AsA<std::string>());
  settings.windowSize = StftWindowSize(config);
  const auto& names = StftFeatureTypeNames();
  const auto found = names.find(config[kStftFeatureType].AsA<std::string>());
  if (found == names.end()) throw std::out_of_range("unordered_map::at: key not found");
  settings.stftFeatureType = found->second;
  settings.useDcBin = config["use_dc_bin"].AsIf<bool>() ? 1 : 0;
  settings.useNyquistBin = config["use_nyquist_bin"].AsIf<bool>() ? 1 : 0;
  settings.addImaginaryDc = config["add_imaginary_dc"].AsIf<bool>();
  settings.addImaginaryNyquist = config["add_imaginary_nyquist"].AsIf<bool>();
  const int32_t n = static_cast<int32_t>(settings.windowSize);
  if (n < kShortestStftWindow) {
    throw node::ConfigException(nodeName, "An STFT window of " + std::to_string(n) +
                                              " samples is too short: it needs at least " +
                                              std::to_string(kShortestStftWindow));
  }
  const int32_t divisor =
      settings.stftFeatureType == REAL_AND_IMAGINARY || settings.stftFeatureType == MAGNITUDE_AND_PHASE ? 1 : 2;
  settings.featureDimension = (n - 2) / divisor + (settings.addImaginaryNyquist ? 2 : 1) * settings.useNyquistBin +
                              (settings.addImaginaryDc ? 2 : 1) * settings.useDcBin;
  settings.logPowerFloor = config["log_power_floor"].AsIf<float>();
  settings.transform = std::make_shared<FFT>(settings.windowSize);
  return std::make_unique<FeatureMakerBuilderStft>(std::move(settings));
}

}  // namespace

NodeFeatureExtractor::NodeFeatureExtractor(std::shared_ptr<node::NodeMetaData> metadata,
                                           std::unique_ptr<FeatureMaker> maker)
    : StandardNode(std::move(metadata)),
      maker_(std::move(maker)),
      changeStorageType_(kChangeStorageType, [this](node::TypedPacket<std::shared_ptr<FeatureTypeT>>::UPtr packet) {
        if (!packet || packet->values.empty()) return;
        const std::shared_ptr<FeatureTypeT>& type = packet->values.front();
        if (!type) throw node::InputException("Received a null feature type on '" + std::string(kChangeStorageType) + "'");
        maker_->SetStorageType(FeatureTypeT(*type));
      }) {
  changeStorageType_.SetFlags(node::kThrowOnEmptyEvent | node::kThrowOnNullEvent);
  RegisterInboundEventHandler(changeStorageType_);
}

NodeFeatureExtractor::OutPacket::UPtr NodeFeatureExtractor::ProcessStreamData(InPacket::UPtr packet,
                                                                             node::ProcessingMode mode) {
  if (!packet) {
    if (mode == node::ProcessingMode::kNormal) throw node::ComputeException("No input data under normal mode !");
    return nullptr;
  }
  if (packet->values.empty()) throw node::InputException("Received an empty packet!");
  for (FramePayload& frame : packet->values) maker_->ProcessFrame(frame);
  return packet;
}

void NodeFeatureExtractor::SetNodeOutboundEventHandler(const node::EventHandler&, const std::string& name) {
  throw node::HandlerException("Trying to set EventHandler '" + name + "' for Node '" + GetName() +
                               "', but this Node does not support inbound events.");
}

NodeBuilderFeatureExtractor::NodeBuilderFeatureExtractor(std::shared_ptr<node::NodeMetaData> metadata)
    : NodeBuilder(std::move(metadata)),
      schema_(MakeFeatureExtractorSchema(GetName())),
      featureDimensions_(kFeatureDimensions) {
  RegisterOutboundEventHandler(featureDimensions_);
}

void NodeBuilderFeatureExtractor::ConfigureImpl(const ConfigData& config) {
  const std::string type = config.GetType() == ConfigData::kObject
                               ? LowerNodeText(config.AsA<config::ConfigObject>().GetTypeName())
                               : std::string();
  if (type != kLfbe && type != kFbe && type != kStft) throw node::ConfigException(GetName(), kWrongType);
  // Validated as the object type of that name, whatever its case.
  ConfigData named(config);
  named.MutableObject() = config::ConfigObject(type, config.AsA<config::ConfigObject>().GetMembers());
  const ConfigData checked = Validated(named);
  std::unique_ptr<FeatureMakerBuilder> builder =
      type == kStft ? StftBuilder(GetName(), checked) : FilterBankBuilder(checked, type == kLfbe);
  makerBuilder_ = std::move(builder);
  if (featureDimensions_.HasFunction()) featureDimensions_(node::MakePacket<int>(makerBuilder_->GetFeatureDimension()));
}

std::unique_ptr<node::Node> NodeBuilderFeatureExtractor::BuildImpl() {
  return std::make_unique<NodeFeatureExtractor>(GetMetaData(), makerBuilder_->BuildFeatureMaker());
}

void NodeBuilderFeatureExtractor::SetBuilderOutboundEventHandler(const node::EventHandler& handler,
                                                                 const std::string& name) {
  if (node::TrySetOutboundPort(featureDimensions_, handler, name, GetName())) return;
  NodeBuilder::SetBuilderOutboundEventHandler(handler, name);
}

}  // namespace node_feature_extractor
}  // namespace ravix
