#include "ravix/models/pdc_archive.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "ravix/system/blob_streams.h"
#include "ravix/util/small_utils.h"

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
constexpr int64_t kHexMajorThreshold = 100;

using Properties = std::map<std::string, std::string>;

Properties parseProperties(const std::vector<unsigned char>& bytes) {
  Properties properties;
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  std::string line;
  while (std::getline(in, line)) {
    line = util::trimWhitespace(line);
    if (line.empty() || line[0] == '#') continue;
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    properties[util::trimWhitespace(line.substr(0, equals))] = util::trimWhitespace(line.substr(equals + 1));
  }
  return properties;
}

const std::string& property(const Properties& properties, const std::string& key, const std::string& name) {
  const auto found = properties.find(key);
  if (found == properties.end()) throw std::runtime_error("Could not find key '" + key + "' in " + name);
  return found->second;
}

int64_t integerProperty(const Properties& properties, const std::string& key, const std::string& name) {
  const std::string& value = property(properties, key, name);
  char* end = nullptr;
  errno = 0;
  const long long parsed = std::strtoll(value.c_str(), &end, 10);
  if (value.empty() || errno != 0 || *end != '\0') {
    throw std::runtime_error("In " + name + ", the value '" + value + "' for key '" + key + "' is the wrong type");
  }
  return parsed;
}

uint64_t versionPart(const std::string& text, const std::string& whole) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long parsed = std::strtoull(text.c_str(), &end, 0);
  if (text.empty() || errno != 0 || *end != '\0' || text[0] == '-') {
    throw std::runtime_error(whole + " is not a valid version string: bad number.");
  }
  return parsed;
}

}  // namespace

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

PdcArchive::PdcArchive(const void* data, int size, const std::string& name) : name_(name) {
  if (size < 0) throw std::runtime_error("Negative archive size");
  Archiver::read(static_cast<const unsigned char*>(data), static_cast<size_t>(size), files_);
  const Properties meta = metaProperties();
  const std::string& metaName = EngineCompatibilityInfo::PDC_META_FILE_NAME;
  const std::string versionKey = meta.count(EngineCompatibilityInfo::OLD_VERSION_KEY)
                                     ? EngineCompatibilityInfo::OLD_VERSION_KEY
                                     : EngineCompatibilityInfo::VERSION_KEY;
  const int64_t version = integerProperty(meta, versionKey, metaName);
  if (version < 0 || version > static_cast<int64_t>(UINT32_MAX)) {
    throw std::runtime_error("In " + metaName + ", the value '" + std::to_string(version) + "' for key '" +
                             versionKey + "' is the wrong type");
  }
  engine_.version = static_cast<uint32_t>(version);
  engine_.contentType = property(meta, EngineCompatibilityInfo::CONTENT_TYPE_KEY, metaName);

  const auto old = files_.find(ModelCompatibilityInfo::OLD_COMPATIBILITY_FILE_NAME);
  if (old != files_.end()) {
    const Properties compat = parseProperties(old->second);
    model_.major = integerProperty(compat, ModelCompatibilityInfo::OLD_MAJOR_VERSION_KEY, old->first);
    model_.minor = integerProperty(compat, ModelCompatibilityInfo::OLD_MINOR_VERSION_KEY, old->first);
    return;
  }
  const std::string& mcid = property(meta, ModelCompatibilityInfo::VERSION_KEY, metaName);
  const size_t dot = mcid.find('.');
  if (dot == std::string::npos) throw std::runtime_error(mcid + " is not a valid version string: no dot separator.");
  model_.major = static_cast<int64_t>(versionPart(mcid.substr(0, dot), mcid));
  model_.minor = static_cast<int64_t>(versionPart(mcid.substr(dot + 1), mcid));
}

std::map<std::string, std::string> PdcArchive::metaProperties() const {
  const auto meta = files_.find(EngineCompatibilityInfo::PDC_META_FILE_NAME);
  if (meta == files_.end()) throw std::runtime_error(EngineCompatibilityInfo::PDC_META_FILE_NAME + " not found");
  return parseProperties(meta->second);
}

void PdcArchive::writeMetaFile(const EngineCompatibilityInfo& engine, const ModelCompatibilityInfo& model) {
  engine_ = engine;
  model_ = model;
  std::ostringstream text;
  text << EngineCompatibilityInfo::VERSION_KEY << " = " << engine.version << "\n";
  text << EngineCompatibilityInfo::CONTENT_TYPE_KEY << " = " << engine.contentType << "\n";
  text << ModelCompatibilityInfo::VERSION_KEY << " = ";
  if (engine.version > kHexMajorEngineVersion && model.major > kHexMajorThreshold) {
    text << "0x" << std::hex << model.major << std::dec;
  } else {
    text << model.major;
  }
  text << "." << model.minor << "\n";
  const std::string meta = text.str();
  files_[EngineCompatibilityInfo::PDC_META_FILE_NAME].assign(meta.begin(), meta.end());
}

}  // namespace ravix
