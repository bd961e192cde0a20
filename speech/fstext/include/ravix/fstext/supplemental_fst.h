// Supplemental sub-FSTs as the recognition context caches them, and the
// dynamic-FST-map statistics it creates. The FST library completes these
// records; the context only copies, hashes and compares them.
#pragma once

#include <boost/functional/hash.hpp>
#include <boost/shared_ptr.hpp>
#include <map>
#include <string>

#include "ravix_export.h"

namespace ravix {

class MetadataRedactor;

// A loaded supplemental FST and the version it was stored with.
struct SupplementalFstAndVersion {
  boost::shared_ptr<const void> fst;
  std::string version;
};

// Identity of a supplemental sub-FST a recognition used.
struct SupplementalSubfstInfo {
  std::string name;
  std::string version;
  bool operator==(const SupplementalSubfstInfo& other) const {
    return name == other.name && version == other.version;
  }
};

struct SupplementalSubfstInfoHash {
  size_t operator()(const SupplementalSubfstInfo& info) const {
    size_t seed = 0;
    boost::hash_combine(seed, info.name);
    boost::hash_combine(seed, info.version);
    return seed;
  }
};

class RAVIX_API DynamicFstMapStats {
 public:
  explicit DynamicFstMapStats(boost::shared_ptr<const MetadataRedactor> redactor) : redactor_(std::move(redactor)) {}
  virtual ~DynamicFstMapStats();
  const boost::shared_ptr<const MetadataRedactor>& redactor() const { return redactor_; }

  // An auxiliary map supplied the model name of `name`.
  virtual void registerAuxiliaryDFM(const std::string& name, const std::string& modelName);
  // The final resolution of `name` (empty when it failed).
  virtual void registerResolution(const std::string& name, const std::string& resolution);
  const std::map<std::string, std::string>& auxiliaryResolutions() const { return auxiliary_; }
  const std::map<std::string, std::string>& resolutions() const { return resolutions_; }

 private:
  boost::shared_ptr<const MetadataRedactor> redactor_;
  std::map<std::string, std::string> auxiliary_;
  std::map<std::string, std::string> resolutions_;
};

class DynamicFstMap;

}  // namespace ravix
