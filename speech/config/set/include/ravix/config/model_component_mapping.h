// Which input component of a network takes which audio channel, and which
// output component carries which kind of posterior: the
// "DNNModelComponentMapping" object. Both halves have defaults: one input
// on the beamformed channel (under the reserved empty name) and one
// decoding-scores output.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ravix/primitives/channel_type.h"
#include "ravix/system/json_files.h"
#include "ravix_export.h"

namespace ravix {

enum RavixChannelType : int32_t {
  RAVIX_CHANNEL_BEAMFORMED = 0,
  RAVIX_CHANNEL_POST_AEC = 1,
  RAVIX_CHANNEL_PRE_AEC = 2,
  RAVIX_CHANNEL_PLAYBACK = 3,
  RAVIX_CHANNEL_NONE = 4,
};

// "beamformed", "post-aec", "pre-aec", "playback"; any other name is logged
// and gives RAVIX_CHANNEL_NONE.
RAVIX_API RavixChannelType stringToRavixChannelType(std::string name);

// "decoding-scores" 0, "time-alignment-scores" 1, "attention-embedding" 2;
// another name throws ConfigParseException ("output_type",
// "Unknown/unhandled output posterior type <name>").
RAVIX_API int32_t parsePosteriorType(const std::string& name);

class RAVIX_API ModelInputMappingConfig {
 public:
  // The default: the reserved empty name on the beamformed channel.
  ModelInputMappingConfig();
  // An object holding "input_map"; faults are engine errors.
  explicit ModelInputMappingConfig(const JsonPtr& object);

  // The one component on the beamformed channel; none or several throw
  // ConfigParseException.
  std::string getDefaultInputComponentName() const;
  // Gives the reserved empty names the network's real input name.
  void setDefaultInputComponentName(const std::string& name);
  // Component name -> (fed, channel index) for the channels of an
  // arrangement, each channel taking the next free component of its type.
  // "No valid input components were found for the given channel
  // arrangement." when none is fed.
  std::map<std::string, std::pair<bool, int32_t>> getInputComponents(const ChannelTypeList& channels) const;

  std::set<std::string> componentNames;
  std::map<int32_t, std::vector<std::string>> channelComponents;
  std::string objectTypeName = "DNNModelComponentMapping";
};

class RAVIX_API ModelOutputMappingConfig {
 public:
  // The default: one decoding-scores output without a name.
  ModelOutputMappingConfig();
  // The array under `mapKey` of `object`; element errors are gathered and
  // thrown together as one ConfigParseException.
  ModelOutputMappingConfig(const std::string& enclosingTypeName, const JsonPtr& object, const std::string& directory,
                           bool decodingScoresOptional, const std::string& mapKey);

  // The one component name, "" without any; several throw.
  std::string getDefaultOutputComponentName() const;

  std::vector<int32_t> outputTypes;
  std::vector<std::string> componentNames;
  std::vector<std::string> pdfcountsFilepaths;  // one per component, or none
  std::string objectTypeName;
  std::string mapKey;
};

class RAVIX_API ModelComponentMappingConfig {
 public:
  ModelComponentMappingConfig() = default;
  // "input_map", then "output_map" (a decoding-scores entry required), then
  // the type tag "DNNModelComponentMapping" of version 2. Paths are taken
  // relative to `directory`.
  ModelComponentMappingConfig(const JsonPtr& object, const std::string& directory);

  ModelInputMappingConfig inputs;
  ModelOutputMappingConfig outputs;
};

}  // namespace ravix
