// The forced-alignment settings: a JSON file (object type
// "forced_alignment_config", version 1) named by the model's
// "search.forced_alignment.config_filepath".
#pragma once

#include <boost/optional.hpp>
#include <cstdint>
#include <string>

#include "ravix_export.h"

namespace ravix {

class Json;

struct RAVIX_API ForcedAlignmentConfig {
  bool enabled = false;  // a file is configured
  bool timeReduced = true;
  bool updatePhonemes = false;
  // Resolved against the file's folder.
  std::string phonemeModelFilepath;
  std::string phonemeSymbolTableFilepath;
  int32_t decoderType = 0;  // "kaldi-faster" 0, "kaldi-lattice" 1
  boost::optional<double> beamWidth;
  boost::optional<double> beamDelta;
  boost::optional<int32_t> maxActive;
  int32_t timeAlignmentOffsetMs = 0;
  int32_t lastTokenEndTimeAlignmentOffsetMs = 0;  // the time offset unless given
};

// The settings of the file at `path`; the defaults (not enabled) for an
// empty path. A path naming no file fails "Config file defines the file
// path, but it does not exist in the model. The file path is: <path>";
// unreadable JSON and a wrong object type fail with their own texts; bad
// or missing keys are thrown together as a ConfigParseException
// (ravix/system/json_files.h) under "forced_alignment_config".
RAVIX_API ForcedAlignmentConfig readForcedAlignmentConfig(const std::string& path);
// The settings of a document read from `folder`.
RAVIX_API ForcedAlignmentConfig readForcedAlignmentConfig(const Json& json, const std::string& folder);

}  // namespace ravix
