/*
 * Unpacks an archive held in memory and takes from its metadata the engine version, content type
 * and model version used to judge compatibility. The constructor reads the files first and parses
 * the metadata from them, so an archive constructed from data has both version records. The verify
 * methods compare such records with what a caller supports. writeMetaFile goes the other way and
 * turns given records into the metadata file kept among the archive's files.
 */
#include "ravix/models/pdc_archive.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "ravix/system/blob_streams.h"
#include "ravix/util/logging.h"

namespace ravix {

const std::string EngineCompatibilityInfo::PDC_META_FILE_NAME = "_meta.txt";
const std::string EngineCompatibilityInfo::VERSION_KEY = "ecid";
const std::string EngineCompatibilityInfo::OLD_VERSION_KEY = "serialization_version";
const std::string EngineCompatibilityInfo::CONTENT_TYPE_KEY = "content_type";
const std::string ModelCompatibilityInfo::VERSION_KEY = "mcid";
const std::string ModelCompatibilityInfo::OLD_COMPATIBILITY_FILE_NAME = "_compatibility.txt";
const std::string ModelCompatibilityInfo::OLD_MAJOR_VERSION_KEY = "major_version";
const std::string ModelCompatibilityInfo::OLD_MINOR_VERSION_KEY = "minor_version";

namespace {

// Engine versions above this write large majors in hexadecimal.
constexpr uint32_t kHexMajorEngineVersion = 4;
// Only majors strictly above this qualify: for engine version 5, major 100 is written as 100 and
// major 101 as 0x65.
constexpr int64_t kHexMajorThreshold = 100;

PropertiesMap propertiesOf(const std::vector<unsigned char>& bytes, const std::string& name) {
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  return PropertiesMap(in, name);
}

std::runtime_error wrongType(const std::string& name, const std::string& key, const std::string& value) {
  return std::runtime_error("In " + name + ", the value '" + value + "' for key '" + key + "' is the wrong type");
}

int64_t integerProperty(const PropertiesMap& properties, const std::string& key, const std::string& name) {
  const std::string& value = properties.get(key);
  char* end = nullptr;
  // strtoll reports overflow through errno and does not reset it on success, so an old error would
  // otherwise be taken for a new one.
  errno = 0;
  const long long parsed = std::strtoll(value.c_str(), &end, 10);
  // Catches three cases: empty text, for which strtoll just returns 0, a value out of range, and
  // trailing characters, as in "12x", where end stops at the x.
  if (value.empty() || errno != 0 || *end != '\0') throw wrongType(name, key, value);
  return parsed;
}

std::string versionText(const ModelCompatibilityInfo& info) {
  return std::to_string(info.major) + "." + std::to_string(info.minor);
}

}  // namespace

// The content type is tested first, so an archive of the wrong kind is reported as such whatever
// its version. Both version bounds are inclusive.
void EngineCompatibilityInfo::verifyEngineCompatibility(unsigned min, unsigned max,
                                                        const std::string& expectedContentType) const {
  if (contentType != expectedContentType) {
    throw std::runtime_error("Invalid content type.  Expected '" + expectedContentType + "' got '" + contentType + "'");
  }
  if (version < min || version > max) {
    throw std::runtime_error("Unsupported engine version. Expected version between " + std::to_string(min) + " and " +
                             std::to_string(max) + ", but got " + std::to_string(version));
  }
}

void ModelCompatibilityInfo::verifyModelCompatibility(const ModelCompatibilityInfo& dynamicModel,
                                                      const ModelCompatibilityInfo& staticModel) {
  // Major 0 in the dynamic model matches any static model.
  if (dynamicModel.major == 0) return;
  if (dynamicModel.major != staticModel.major) {
    throw std::runtime_error("incompatible MCID values: static model version " + versionText(staticModel) +
                             " dynamic model version " + versionText(dynamicModel));
  }
  // A higher minor is only logged: dynamic 3.7 passes with static 3.5, while dynamic 4.0 has
  // already thrown above.
  if (dynamicModel.minor > staticModel.minor) {
    util::logMessage(util::LOG_INFO, "Dynamic model MCID minor version " + std::to_string(dynamicModel.minor) +
                                         " > static model MCID minor version " + std::to_string(staticModel.minor));
  }
}

PdcArchive::PdcArchive(const void* data, int size, const std::string& name) : name_(name) {
  // Null data is accepted only with size 0. A negative size has to be caught here, as the cast
  // below would turn it into a huge length.
  if (size < 0 || (size > 0 && !data)) throw std::runtime_error("Invalid archive data of " + std::to_string(size) + " bytes");
  // files_ must be filled before the next steps, since getMetaProperties and parseMcid both look
  // files up in it.
  Archiver::read(static_cast<const unsigned char*>(data), static_cast<size_t>(size), files_);
  const PropertiesMap meta = getMetaProperties();
  engine_ = parseEci(meta);
  model_ = parseMcid(meta);
}

PropertiesMap PdcArchive::getMetaProperties() const {
  const std::string& name = EngineCompatibilityInfo::PDC_META_FILE_NAME;
  const auto meta = files_.find(name);
  if (meta == files_.end()) {
    char text[256];
    std::snprintf(text, sizeof text, "%s not found", name.c_str());
    throw std::runtime_error(text);
  }
  return propertiesOf(meta->second, name);
}

EngineCompatibilityInfo PdcArchive::parseEci(const PropertiesMap& properties) const {
  const std::string& name = EngineCompatibilityInfo::PDC_META_FILE_NAME;
  // The older key wins if a file carries both.
  const std::string& key = properties.entries().count(EngineCompatibilityInfo::OLD_VERSION_KEY)
                               ? EngineCompatibilityInfo::OLD_VERSION_KEY
                               : EngineCompatibilityInfo::VERSION_KEY;
  const int64_t version = integerProperty(properties, key, name);
  // The value was parsed in 64 bits, so it is checked before the narrowing cast, which would turn
  // 4294967296 into 0.
  if (version < 0 || version > static_cast<int64_t>(UINT32_MAX)) throw wrongType(name, key, properties.get(key));
  EngineCompatibilityInfo engine;
  engine.version = static_cast<uint32_t>(version);
  engine.contentType = properties.get(EngineCompatibilityInfo::CONTENT_TYPE_KEY);
  return engine;
}

ModelCompatibilityInfo PdcArchive::parseMcid(const PropertiesMap& properties) const {
  const auto old = files_.find(ModelCompatibilityInfo::OLD_COMPATIBILITY_FILE_NAME);
  // An old compatibility file, if present, takes precedence over the version in the metadata file.
  // Both of its numbers must be plain decimal integers.
  if (old != files_.end()) {
    const PropertiesMap compatibility = propertiesOf(old->second, old->first);
    return ModelCompatibilityInfo(
        integerProperty(compatibility, ModelCompatibilityInfo::OLD_MAJOR_VERSION_KEY, old->first),
        integerProperty(compatibility, ModelCompatibilityInfo::OLD_MINOR_VERSION_KEY, old->first));
  }
  const auto version = parseVersionString(properties.get(ModelCompatibilityInfo::VERSION_KEY));
  return ModelCompatibilityInfo(static_cast<long long>(version.first), static_cast<long long>(version.second));
}

// Updates the stored records along with the file. An existing metadata file is replaced as a
// whole, so other properties it held are dropped.
void PdcArchive::writeMetaFile(const EngineCompatibilityInfo& engine, const ModelCompatibilityInfo& model) {
  engine_ = engine;
  model_ = model;
  std::ostringstream text;
  text << EngineCompatibilityInfo::VERSION_KEY << " = " << engine.version << "\n";
  text << EngineCompatibilityInfo::CONTENT_TYPE_KEY << " = " << engine.contentType << "\n";
  text << ModelCompatibilityInfo::VERSION_KEY << " = ";
  if (engine.version > kHexMajorEngineVersion && model.major > kHexMajorThreshold) {
    // The return to std::dec matters for the minor version: without it, major 255 and minor 12
    // would be written as 0xff.c instead of 0xff.12.
    text << "0x" << std::hex << model.major << std::dec;
  } else {
    text << model.major;
  }
  text << "." << model.minor << "\n";
  const std::string meta = text.str();
  files_[EngineCompatibilityInfo::PDC_META_FILE_NAME].assign(meta.begin(), meta.end());
}

}  // namespace ravix
