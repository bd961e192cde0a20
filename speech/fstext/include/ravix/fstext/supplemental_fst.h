// What the recognition context records of the supplemental sub-FSTs a
// recognition used, and the dynamic-FST-map statistics it creates.
#pragma once

#include <boost/functional/hash.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ravix_export.h"

namespace ravix {

class Json;
class MetadataRedactor;

// Identity of a supplemental sub-FST a recognition used: whether its name
// is a symbol of the runtime symbol table and whether an FST was found.
struct SupplementalSubfstInfo {
  std::string name;
  std::string version;
  bool inRuntimeSymbols = false;
  bool hasFst = false;
  bool operator==(const SupplementalSubfstInfo& other) const {
    return name == other.name && version == other.version && inRuntimeSymbols == other.inRuntimeSymbols &&
           hasFst == other.hasFst;
  }
};

struct SupplementalSubfstInfoHash {
  size_t operator()(const SupplementalSubfstInfo& info) const {
    size_t seed = 0;
    boost::hash_combine(seed, info.name);
    boost::hash_combine(seed, info.version);
    boost::hash_combine(seed, info.inRuntimeSymbols);
    boost::hash_combine(seed, info.hasFst);
    return seed;
  }
};

// How one recognition's dynamic-FST-map lookups went, for its metrics and
// metadata. Registration may come from decoder threads.
class RAVIX_API DynamicFstMapStats {
 public:
  using Pairs = std::vector<std::pair<std::string, std::string>>;

  explicit DynamicFstMapStats(boost::shared_ptr<const MetadataRedactor> redactor) : redactor_(std::move(redactor)) {}
  virtual ~DynamicFstMapStats();
  const boost::shared_ptr<const MetadataRedactor>& redactor() const { return redactor_; }

  void registerLookup(bool missing, bool unexpected, bool deadEnd);
  void registerContextChoiceMap(const boost::shared_ptr<const std::map<std::string, std::string>>& choices);
  // An auxiliary map supplied the model name of `name`.
  virtual void registerAuxiliaryDFM(const std::string& name, const std::string& modelName);
  // The final resolution of `name` (empty when it failed).
  virtual void registerResolution(const std::string& name, const std::string& resolution);

  // Sets the four "dfm_*_count" members.
  void addDfmMetrics(const boost::shared_ptr<Json>& json) const;
  // Fills the "dynamic_fst_map_metadata" member's three lists.
  void addDfmMetadata(const boost::shared_ptr<Json>& json) const;
  static void writeStringMapList(Json& json, const Pairs& pairs, const std::string& listKey,
                                 const std::string& firstKey, const std::string& secondKey);

  Pairs contextChoices() const;
  Pairs auxiliaryResolutions() const;
  Pairs resolutions() const;

 private:
  std::string redacted(const std::string& text) const;

  boost::shared_ptr<const MetadataRedactor> redactor_;
  uint64_t lookups_ = 0;
  uint64_t missing_ = 0;
  uint64_t unexpected_ = 0;
  uint64_t deadEnds_ = 0;
  Pairs contextChoices_;
  Pairs auxiliary_;
  Pairs resolutions_;
  mutable std::mutex mutex_;
};

class DynamicFstMap;

}  // namespace ravix
