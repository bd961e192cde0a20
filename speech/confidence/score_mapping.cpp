/*
 * Turns a raw confidence score into a mapped one through a table of paired points, and reads such
 * tables from JSON. parseConfidenceScoreMapping looks up the named entry, reads its two lists and
 * returns them only after checkMapping has accepted them. mapScore then leans on those checks: its
 * binary search needs ascending raw scores, and its limiting step needs ascending mapped ones. An
 * absent table gives an empty optional, while a malformed one throws.
 */
#include "ravix/confidence/score_mapping.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <sstream>
#include <stdexcept>

#include "ravix/util/json.h"
#include "ravix/util/located_error.h"

namespace ravix {
namespace {

constexpr const char* kScoreMappingSource = "config/confidence_config";
constexpr int kRawScoresAssertLine = 116;
constexpr int kMappedScoresAssertLine = 117;
constexpr int kNonEmptyAssertLine = 129;

// One number or an array of numbers; any other value fails with the
// invalid-type text naming the key.
std::vector<float> scalarOrArray(const Json& mapping, const std::string& key) {
  const Json::Ptr member = mapping.getMember(key);
  const auto invalid = [&key] {
    return Json::InvalidTypeException("The type expected was not found in all elements of the key (" + key + ")");
  };
  if (member->isNumber()) return {member->asFloat()};
  if (!member->isArray()) throw invalid();
  std::vector<float> values;
  values.reserve(member->size());
  for (const Json::Ptr& element : member->elements()) {
    if (!element->isNumber()) throw invalid();
    values.push_back(element->asFloat());
  }
  return values;
}

std::string outOfRange(const char* kind, float value, const std::string& mappingName) {
  std::ostringstream sentence;
  sentence << " Found out of range " << kind << " score value " << value << " in " << mappingName << ".";
  return sentence.str();
}

// The sentences of the first value below 0 and the last above 1 (the list
// is sorted, so these are its ends).
std::string rangeViolations(const std::vector<float>& values, const char* kind, const std::string& mappingName) {
  // Reads both ends without a size check, so the list must be non-empty as well as sorted. {-0.2,
  // -0.1, 0.5} gives one sentence, for -0.2.
  std::string sentences;
  if (values.front() < 0.0F) sentences += outOfRange(kind, values.front(), mappingName);
  if (values.back() > 1.0F) sentences += outOfRange(kind, values.back(), mappingName);
  return sentences;
}

// The order of the checks matters: equal lengths let one emptiness test serve both lists, and the
// range test reads only the ends, which is enough once both are non-empty and sorted.
void checkMapping(const ScoreMapping& mapping, const std::string& mappingName, const std::string& mappedKey) {
  if (mapping.rawScores.size() != mapping.mappedScores.size()) {
    throw std::runtime_error("Confidence score mapping arrays must have the same length for raw_scores and " +
                             mappedKey + ". Found unequal sized arrays for " + mappingName + ".");
  }
  if (mapping.rawScores.empty())
    throwRuntimeErrorAt("assertion \"!rawScores.empty()\" failed", kScoreMappingSource, kNonEmptyAssertLine);
  const auto sorted = [](const std::vector<float>& v) { return std::is_sorted(v.begin(), v.end()); };
  // Equal neighbours count as sorted, so repeated raw scores and flat stretches of mapped ones are
  // accepted.
  if (!sorted(mapping.rawScores) || !sorted(mapping.mappedScores)) {
    throw std::runtime_error("Confidence score mapping arrays must be sorted in config. Found unsorted array for " +
                             mappingName + ".");
  }
  // Both lists are examined before throwing, so one error can name up to four values.
  const std::string violations = rangeViolations(mapping.rawScores, "raw", mappingName) +
                                 rangeViolations(mapping.mappedScores, "mapped", mappingName);
  if (!violations.empty())
    throw std::runtime_error("Confidence score mappings must be in the range [0, 1]." + violations);
}

}  // namespace

float mapScore(float x, const ScoreMapping& mapping, bool interpolate) {
  // Only paired points count: a mapping whose lists differ in length (the
  // reader refuses those) is never read past its shorter list.
  const size_t points = std::min(mapping.rawScores.size(), mapping.mappedScores.size());
  if (points == 0) return x;
  const auto rawBegin = mapping.rawScores.begin();
  // Finds the first raw score not below x, so past the two end cases r0 < x <= r1 and the slope
  // never divides by zero, even with repeated raw scores. With raw {0.2, 0.6}, mapped {0.1, 0.9}
  // and x = 0.5, i is 1: interpolating gives 0.1 + 0.8 / 0.4 * 0.3 = 0.7, the nearest point gives
  // 0.9.
  const size_t i =
      static_cast<size_t>(std::lower_bound(rawBegin, rawBegin + static_cast<std::ptrdiff_t>(points), x) - rawBegin);
  // Beyond either end the score is held at the end point's mapped value, not extrapolated.
  if (i == points) return mapping.mappedScores[points - 1];
  if (i == 0) return mapping.mappedScores[0];
  const float r0 = mapping.rawScores[i - 1];
  const float r1 = mapping.rawScores[i];
  const float m0 = mapping.mappedScores[i - 1];
  const float m1 = mapping.mappedScores[i];
  if (interpolate) {
    // Kept on the segment: with raw scores an ulp apart the slope rounds
    // far off (or overflows near 0) and the line would leave it.
    const float line = m0 + (m1 - m0) / (r1 - r0) * (x - r0);
    return std::min(std::max(line, m0), m1);
  }
  // The strict comparison gives a tie to the upper point: x = 0.5 between 0.25 and 0.75 takes m1.
  return std::fabs(x - r1) > std::fabs(x - r0) ? m0 : m1;
}

boost::optional<ScoreMapping> parseConfidenceScoreMapping(const boost::shared_ptr<const Json>& json,
                                                          const std::string& mappingName,
                                                          const std::string& mappedKey) {
  // A missing mapping is allowed and gives none; an entry that is present but not an object fails
  // below.
  if (!json || !json->isObject() || !json->hasMember(mappingName)) return boost::none;
  const Json::Ptr mapping = json->getMember(mappingName);
  if (!mapping->isObject() || !mapping->hasMember(kRawScoresKey)) {
    throwRuntimeErrorAt("assertion \"mapping->hasObjectMember(RAW_SCORES_KEY)\" failed", kScoreMappingSource,
                        kRawScoresAssertLine);
  }
  if (!mapping->hasMember(mappedKey)) {
    throwRuntimeErrorAt("assertion \"mapping->hasObjectMember(mappedType)\" failed", kScoreMappingSource,
                        kMappedScoresAssertLine);
  }
  ScoreMapping result{scalarOrArray(*mapping, kRawScoresKey), scalarOrArray(*mapping, mappedKey)};
  checkMapping(result, mappingName, mappedKey);
  return result;
}

}  // namespace ravix
