// Feature-type labels of the engine's feature streams: a kind and, for some
// kinds, a bin count and a voice-activity flag; their names and parsers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "ravix_export.h"

namespace ravix {
namespace primitives {

enum class FeatureKind : int32_t {
  DEFAULT = 0,
  ACOUSTIC_EVENT,
  ADAPTATION,
  SPEAKER_ID,
  WHISPER,
  LFBE,
  FBE,
  MLP,
  PLP,
  AUDIO,
  MFCC,
  STFT,
  LANGUAGE_ID,
  DCT,
  TD,
  TI,
  UNKNOWN
};

constexpr int32_t kFeatureKindCount = 17;
// A bin count given by nobody.
constexpr int32_t kNoBins = -1;

RAVIX_API const char* featureKindName(FeatureKind kind);
RAVIX_API bool kindHasBins(FeatureKind kind);
RAVIX_API bool kindHasVad(FeatureKind kind);
// The bin count parsing applies when the text gives none.
RAVIX_API int32_t kindDefaultBins(FeatureKind kind);

// Only the properties the kind carries take part in comparisons.
class RAVIX_API FeatureTypeT {
 public:
  FeatureTypeT() = default;
  explicit FeatureTypeT(FeatureKind kind, int32_t bins = 0, bool vad = false);

  FeatureKind kind() const { return kind_; }
  int32_t index() const { return static_cast<int32_t>(kind_); }
  int32_t bins() const { return bins_; }
  bool vad() const { return vad_; }

  bool operator==(const FeatureTypeT& other) const;
  bool operator!=(const FeatureTypeT& other) const { return !(*this == other); }
  bool operator<(const FeatureTypeT& other) const;

 private:
  FeatureKind kind_ = FeatureKind::DEFAULT;
  int32_t bins_ = 0;
  bool vad_ = false;
};

RAVIX_API std::ostream& operator<<(std::ostream& out, const FeatureTypeT& type);

// Hashes what comparisons look at, so that equal types share a bucket.
struct FeatureTypeHash {
  size_t operator()(const FeatureTypeT& type) const {
    return (static_cast<size_t>(type.index()) * 1000003u + static_cast<size_t>(type.bins())) * 2u +
           (type.vad() ? 1u : 0u);
  }
};

RAVIX_API FeatureTypeT getFeatureTypeFromAnyString(const std::string& text);
RAVIX_API FeatureTypeT featureTypeFromFeatureName(const std::string& name);
RAVIX_API FeatureTypeT parseFeatureType(const std::string& name);
RAVIX_API std::string featureTypeToString(const FeatureTypeT& type);

}  // namespace primitives
}  // namespace ravix

namespace std {
template <>
struct hash<ravix::primitives::FeatureTypeT> : ravix::primitives::FeatureTypeHash {};
}  // namespace std
