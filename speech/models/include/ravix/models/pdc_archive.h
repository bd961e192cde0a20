// The archive of a per-user or supplemental model: named files packed by
// the archiver, with a "_meta.txt" that declares which engine version and
// kind of content it holds and which static model it was built against.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ravix_export.h"

namespace ravix {

struct RAVIX_API EngineCompatibilityInfo {
  static const std::string PDC_META_FILE_NAME;
  static const std::string VERSION_KEY;
  static const std::string OLD_VERSION_KEY;
  static const std::string CONTENT_TYPE_KEY;

  uint32_t version = 0;
  std::string contentType;

  // Throws when the content type differs or the version is outside [min, max].
  void verifyEngineCompatibility(unsigned min, unsigned max, const std::string& expectedContentType) const;
};

struct RAVIX_API ModelCompatibilityInfo {
  static const std::string VERSION_KEY;
  static const std::string OLD_COMPATIBILITY_FILE_NAME;
  static const std::string OLD_MAJOR_VERSION_KEY;
  static const std::string OLD_MINOR_VERSION_KEY;

  ModelCompatibilityInfo() = default;
  ModelCompatibilityInfo(long long majorVersion, long long minorVersion) : major(majorVersion), minor(minorVersion) {}
  int64_t major = 0;  // 0: not versioned
  int64_t minor = 0;
};

class RAVIX_API PdcArchive {
 public:
  using Files = std::map<std::string, std::vector<unsigned char>>;

  explicit PdcArchive(std::string name = "") : name_(std::move(name)) {}
  // Reads a plain or gzip tar archive and its meta file; throws on either.
  PdcArchive(const void* data, int size, const std::string& name);

  // Replaces "_meta.txt" with the three lines of the two records.
  void writeMetaFile(const EngineCompatibilityInfo& engine, const ModelCompatibilityInfo& model);

  Files& files() { return files_; }
  const Files& files() const { return files_; }
  const EngineCompatibilityInfo& engineCompatibility() const { return engine_; }
  const ModelCompatibilityInfo& modelCompatibility() const { return model_; }
  const std::string& name() const { return name_; }

 private:
  std::map<std::string, std::string> metaProperties() const;
  Files files_;
  EngineCompatibilityInfo engine_;
  ModelCompatibilityInfo model_;
  std::string name_;
};

}  // namespace ravix
