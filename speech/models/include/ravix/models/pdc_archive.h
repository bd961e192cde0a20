// The archive of a per-user or supplemental model: named files packed by
// the archiver, with a "_meta.txt" that declares which engine version and
// kind of content it holds and which static model it was built against.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ravix/util/engine_utils.h"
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

  // Whether a model built against `dynamicModel` may run with a static
  // model of `staticModel`: an unversioned dynamic model (major 0) always
  // may; another major throws "incompatible MCID values: ..."; a newer
  // minor is accepted and logged at INFO.
  static void verifyModelCompatibility(const ModelCompatibilityInfo& dynamicModel,
                                       const ModelCompatibilityInfo& staticModel);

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

  // The properties of "_meta.txt"; "_meta.txt not found" without one.
  PropertiesMap getMetaProperties() const;
  // The engine record: "ecid" (or the older "serialization_version") and
  // "content_type".
  EngineCompatibilityInfo parseEci(const PropertiesMap& properties) const;
  // The model record: "major_version" and "minor_version" of an older
  // "_compatibility.txt" when the archive has one, else "mcid" as
  // "<major>.<minor>" (each decimal, "0x" hexadecimal or 0-prefixed octal).
  ModelCompatibilityInfo parseMcid(const PropertiesMap& properties) const;

  Files& files() { return files_; }
  const Files& files() const { return files_; }
  const EngineCompatibilityInfo& engineCompatibility() const { return engine_; }
  const ModelCompatibilityInfo& modelCompatibility() const { return model_; }
  const std::string& name() const { return name_; }

 private:
  Files files_;
  EngineCompatibilityInfo engine_;
  ModelCompatibilityInfo model_;
  std::string name_;
};

}  // namespace ravix
