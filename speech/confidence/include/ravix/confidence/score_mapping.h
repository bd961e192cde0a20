// Piecewise mappings of raw confidence scores to calibrated or stable ones,
// and their reader from a mapping file (one object per mapping name).
#pragma once

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <string>
#include <vector>

#include "ravix_export.h"

namespace ravix {

class Json;

// Points (rawScores[i], mappedScores[i]); the reader keeps both non-empty,
// of one length, non-decreasing and within [0, 1].
struct RAVIX_API ScoreMapping {
  std::vector<float> rawScores;
  std::vector<float> mappedScores;
};
using ConfidenceScoreMapping = ScoreMapping;

// The mapping names of the stability and calibration files, and the key of
// their mapped scores in each.
constexpr const char* kUtteranceConfidenceMappingName = "utterance_confidence_mapping";
constexpr const char* kTokenConfidenceMappingName = "token_confidence_mapping";
constexpr const char* kUtteranceDirectednessMappingName = "utterance_directedness_mapping";
constexpr const char* kRawScoresKey = "raw_scores";
constexpr const char* kStableScoresKey = "cdf_stable_scores";
constexpr const char* kCalibratedScoresKey = "cdf_calibrated_scores";

// x mapped through the points at or around it: below the first raw score
// the first mapped score, above the last the last one; in between the
// nearer point's mapped score (a tie takes the upper point) or, with
// `interpolate`, the straight line between the two. An empty mapping
// returns x; a NaN x maps like one below the first point.
RAVIX_API float mapScore(float x, const ScoreMapping& mapping, bool interpolate);

// The mapping `mappingName` of a mapping file, its outputs under
// `mappedKey`; none for a null document or an absent name. Each key may
// hold one number or an array of numbers. Lists of unequal length, empty,
// unsorted or out of [0, 1] are refused (std::runtime_error).
RAVIX_API boost::optional<ScoreMapping> parseConfidenceScoreMapping(const boost::shared_ptr<const Json>& json,
                                                                    const std::string& mappingName,
                                                                    const std::string& mappedKey);

}  // namespace ravix
