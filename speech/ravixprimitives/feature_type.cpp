/*
 * Names, compares, prints and parses feature types, each a kind with an optional bin count and an
 * optional VAD flag. One table states what a kind allows, and everything else looks there. The
 * constructor quietly drops settings a kind does not have, while the free-form parser refuses
 * them. Two further parsers accept fixed name lists and throw on anything else.
 */
#include "ravix/primitives/feature_type.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <tuple>
#include <unordered_map>

namespace ravix {
namespace primitives {
namespace {

// bins and vad say whether the kind may carry a bin count or a VAD flag; defaultBins applies when
// the text gives no count.
struct KindInfo {
  const char* name;
  bool bins;
  bool vad;
  int32_t defaultBins;
};

// Indexed by the numeric value of FeatureKind, so the rows must stay in the order of that enum. A
// new kind needs its row at the matching place.
constexpr KindInfo kKinds[kFeatureKindCount] = {
    {"DEFAULT", false, false, 0},    {"ACOUSTIC_EVENT", false, false, 0}, {"ADAPTATION", false, false, 0},
    {"SPEAKER_ID", false, true, 0},  {"WHISPER", false, false, 0},        {"LFBE", true, true, 20},
    {"FBE", true, false, 20},        {"MLP", false, false, 0},            {"PLP", false, false, 0},
    {"AUDIO", false, false, 0},      {"MFCC", false, false, 0},           {"STFT", true, true, 0},
    {"LANGUAGE_ID", false, false, 0}, {"DCT", true, false, 256},          {"TD", false, false, 0},
    {"TI", false, false, 0},         {"UNKNOWN", false, false, 0},
};

const KindInfo& info(FeatureKind kind) { return kKinds[static_cast<int32_t>(kind)]; }

// The parameter is unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Must fold case just as the equality below does: keys that compare equal have to hash alike, or
// lookups would miss them.
struct CaseInsensitiveHash {
  size_t operator()(const std::string& key) const { return std::hash<std::string>()(lower(key)); }
};
struct CaseInsensitiveEqual {
  bool operator()(const std::string& a, const std::string& b) const { return lower(a) == lower(b); }
};

// Rejects settings the kind does not have, where the constructor would silently drop them. MFCC
// with 40 bins throws; LFBE without a count gets 20, and STFT gets 0.
FeatureTypeT makeChecked(FeatureKind kind, int32_t bins, bool vad) {
  const KindInfo& k = info(kind);
  if (!k.vad && vad) throw std::runtime_error(std::string(k.name) + " cannot have VAD set!");
  if (!k.bins && bins >= 0) {
    throw std::runtime_error(std::string(k.name) + " cannot have bins set, but had " + std::to_string(bins) + "!");
  }
  if (bins == kNoBins) bins = k.defaultBins;
  if (bins < 0) bins = 0;
  return FeatureTypeT(kind, bins, vad);
}

using KindMap = std::unordered_map<std::string, FeatureKind, CaseInsensitiveHash, CaseInsensitiveEqual>;

// Built on first use from the table, so a kind added there can be parsed without a change here.
const KindMap& kindsByName() {
  static const KindMap map = [] {
    KindMap m;
    for (int32_t i = 0; i < kFeatureKindCount; ++i) m.emplace(kKinds[i].name, static_cast<FeatureKind>(i));
    return m;
  }();
  return map;
}

FeatureTypeT lfbe(bool vad) { return FeatureTypeT(FeatureKind::LFBE, 20, vad); }
FeatureTypeT stft(bool vad) { return FeatureTypeT(FeatureKind::STFT, 0, vad); }

}  // namespace

const char* featureKindName(FeatureKind kind) { return info(kind).name; }
bool kindHasBins(FeatureKind kind) { return info(kind).bins; }
bool kindHasVad(FeatureKind kind) { return info(kind).vad; }
int32_t kindDefaultBins(FeatureKind kind) { return info(kind).defaultBins; }

// Unsupported settings are normalised away: MFCC with 40 bins is stored with 0 and so equals plain
// MFCC. Comparison and ordering depend on this.
FeatureTypeT::FeatureTypeT(FeatureKind kind, int32_t bins, bool vad)
    : kind_(kind), bins_(kindHasBins(kind) ? bins : 0), vad_(kindHasVad(kind) && vad) {}

bool FeatureTypeT::operator==(const FeatureTypeT& other) const {
  return kind_ == other.kind_ && bins_ == other.bins_ && vad_ == other.vad_;
}

// Orders by kind, then bins, then VAD, the same fields equality uses, so sorted containers and ==
// agree on what is a duplicate.
bool FeatureTypeT::operator<(const FeatureTypeT& other) const {
  return std::make_tuple(kind_, bins_, vad_) < std::make_tuple(other.kind_, other.bins_, other.vad_);
}

std::ostream& operator<<(std::ostream& out, const FeatureTypeT& type) {
  out << featureKindName(type.kind());
  // Bins are printed even when 0, giving "STFT_0", "LFBE_20_VAD" or just "MFCC".
  // getFeatureTypeFromAnyString() reads these forms back.
  if (kindHasBins(type.kind())) out << '_' << type.bins();
  if (type.vad()) out << '_' << "VAD";
  return out;
}

std::string featureTypeToString(const FeatureTypeT& type) {
  std::ostringstream text;
  text << type;
  return text.str();
}

// An unrecognised form or name yields UNKNOWN, but a known kind with a suffix it does not support
// throws from makeChecked().
FeatureTypeT getFeatureTypeFromAnyString(const std::string& text) {
  const FeatureTypeT unknown(FeatureKind::UNKNOWN);
  if (text.empty()) return unknown;
  // The name part is lazy so that the suffixes are left to their own groups; a greedy one would
  // swallow "_VAD" and "_FEATURE". "lfbe_40_vad_feature" splits into lfbe, _40 and _vad. "LFBEVAD"
  // has no underscore, stays one name and ends as UNKNOWN.
  static const std::regex pattern("([A-Z_]+?)(_[0-9]+)?(_VAD)?(_FEATURE)?",
                                  std::regex::ECMAScript | std::regex::icase);
  std::smatch match;
  if (!std::regex_match(text, match, pattern)) return unknown;
  // substr(1) skips the underscore. A number too large for an int makes std::stoi throw
  // std::out_of_range.
  const int32_t bins = match[2].matched && match[2].length() > 0 ? std::stoi(match[2].str().substr(1)) : kNoBins;
  const bool vad = match[3].matched && match[3].length() > 0;
  const auto found = kindsByName().find(match[1].str());
  if (found == kindsByName().end()) return unknown;
  return makeChecked(found->second, bins, vad);
}

// Exact, case-sensitive lookup; an unlisted name throws std::out_of_range. The VAD variants of
// LFBE and STFT are written without an underscore here, unlike in the free-form parser.
FeatureTypeT featureTypeFromFeatureName(const std::string& name) {
  static const std::map<std::string, FeatureTypeT> table = {
      {"DEFAULT_FEATURE", FeatureTypeT(FeatureKind::DEFAULT)},
      {"ACOUSTIC_EVENT_FEATURE", FeatureTypeT(FeatureKind::ACOUSTIC_EVENT)},
      {"ADAPTATION_FEATURE", FeatureTypeT(FeatureKind::ADAPTATION)},
      {"SPEAKER_ID_FEATURE", FeatureTypeT(FeatureKind::SPEAKER_ID, 0, false)},
      {"WHISPER_FEATURE", FeatureTypeT(FeatureKind::WHISPER)},
      {"LFBE_FEATURE", lfbe(false)},
      {"FBE_FEATURE", FeatureTypeT(FeatureKind::FBE, 20)},
      {"MLP_FEATURE", FeatureTypeT(FeatureKind::MLP)},
      {"PLP_FEATURE", FeatureTypeT(FeatureKind::PLP)},
      {"AUDIO_FEATURE", FeatureTypeT(FeatureKind::AUDIO)},
      {"MFCC_FEATURE", FeatureTypeT(FeatureKind::MFCC)},
      {"SPEAKER_ID_VAD_FEATURE", FeatureTypeT(FeatureKind::SPEAKER_ID, 0, true)},
      {"STFT_FEATURE", stft(false)},
      {"LFBEVAD_FEATURE", lfbe(true)},
      {"STFTVAD_FEATURE", stft(true)},
      {"LANGUAGE_ID_FEATURE", FeatureTypeT(FeatureKind::LANGUAGE_ID)},
      {"DCT_FEATURE", FeatureTypeT(FeatureKind::DCT, 256)},
  };
  return table.at(name);
}

// Also exact and throwing, with shorter names. PLP is reached as "SPLP", and "PLP" itself is not
// accepted.
FeatureTypeT parseFeatureType(const std::string& name) {
  static const std::map<std::string, FeatureTypeT> table = {
      {"SPLP", FeatureTypeT(FeatureKind::PLP)},     {"MFCC", FeatureTypeT(FeatureKind::MFCC)},
      {"LFBE", lfbe(false)},                        {"FBE", FeatureTypeT(FeatureKind::FBE, 20)},
      {"AUDIO", FeatureTypeT(FeatureKind::AUDIO)},  {"MLP", FeatureTypeT(FeatureKind::MLP)},
      {"STFT", stft(false)},                        {"LFBEVAD", lfbe(true)},
      {"STFTVAD", stft(true)},                      {"DCT", FeatureTypeT(FeatureKind::DCT, 256)},
  };
  return table.at(name);
}

}  // namespace primitives
}  // namespace ravix
