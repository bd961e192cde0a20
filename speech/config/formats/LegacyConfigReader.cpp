#include "ravixconf/LegacyConfigReader.h"

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <regex>
#include <sstream>

namespace ravix {
namespace config {
namespace {

const std::regex& StripPattern() {
  static const std::regex pattern(R"re(^\s*(.*[^\s]|\s*)\s*$)re");
  return pattern;
}
const std::regex& IncludePattern() {
  static const std::regex pattern(R"re(^INCLUDE\s+"([^"]+)"$)re");
  return pattern;
}
const std::regex& AssignmentPattern() {
  static const std::regex pattern(R"re(^([^#=\s]+)\s*=(.*)$)re");
  return pattern;
}
const std::regex& StringPattern() {
  static const std::regex pattern(R"re(^"([^"]*)"$)re");
  return pattern;
}
const std::regex& IntegerPattern() {
  static const std::regex pattern(R"re(^([-+]?\d+)$)re");
  return pattern;
}
const std::regex& FloatPattern() {
  static const std::regex pattern(R"re(^([-+]?\d*\.\d+([eE][-+]?\d+)?)$)re");
  return pattern;
}

std::string Strip(const std::string& text) {
  std::smatch match;
  if (std::regex_match(text, match, StripPattern())) return match[1].str();
  return std::string();
}

const char* const kConvertPrefix = "Failed to convert config value to one of the following types [int, string, float] ";

ConfigData ConvertValue(const std::string& line, const std::string& text, int source, int lineNumber) {
  std::smatch match;
  if (std::regex_match(text, match, StringPattern())) return ConfigData(match[1].str(), source, lineNumber);
  if (std::regex_match(text, IntegerPattern())) {
    // Decimal 32-bit conversion; the pattern has already checked the form.
    errno = 0;
    char* end = nullptr;
    long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno == ERANGE || value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
      throw FileLogicException(std::string(kConvertPrefix) + "because of the config value out of range: stoi",
                               RAVIX_HERE);
    }
    return ConfigData(value, source, lineNumber);
  }
  if (std::regex_match(text, FloatPattern())) {
    errno = 0;
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    if (errno == ERANGE) {
      throw FileLogicException(std::string(kConvertPrefix) + "because of the config value out of range: stod",
                               RAVIX_HERE);
    }
    if (end == text.c_str()) {
      throw FileLogicException(std::string(kConvertPrefix) + "because of the invalid config value: stod", RAVIX_HERE);
    }
    return ConfigData(value, source, lineNumber);
  }
  throw FileLogicException("Unsupported config value format in line: " + line +
                               " It only supports string, float and int.",
                           RAVIX_HERE);
}

std::string BaseDirectory(const std::string& path) {
  size_t pos = path.find_last_of("/\\");
  return pos == std::string::npos ? std::string(".") : path.substr(0, pos);
}

}  // namespace

std::unique_ptr<ConfigData> LegacyConfigReader::ReadBuffer(const std::string& text) {
  throw InputException("Legacy ravix manifests cannot be read from a buffer.");
}

std::unique_ptr<ConfigData> LegacyConfigReader::ReadFile(const stdutil::FilePath& path, int source_index) {
  IncludedFiles included;
  return std::make_unique<ConfigData>(ParseFile(included, path.str(), source_index));
}

ConfigData LegacyConfigReader::ParseFile(IncludedFiles& included, const std::string& path, int source_index) {
  const std::string text = ReadWholeFile(path);
  if (text.empty()) throw FileFormatException("Empty config file: " + path + " is invalid", RAVIX_HERE);

  ConfigObject::Members members;
  std::istringstream lines(text);
  std::string raw;
  int lineNumber = 0;
  int firstContentLine = 0;
  while (std::getline(lines, raw)) {
    const std::string line = Strip(raw);
    ++lineNumber;
    if (line.empty() || line[0] == '#') continue;
    if (firstContentLine == 0) firstContentLine = lineNumber;

    std::smatch match;
    if (std::regex_match(line, match, IncludePattern())) {
      stdutil::FilePath includePath(match[1].str());
      includePath.PrependDirectory(BaseDirectory(path));
      std::string canonical;
      try {
        canonical = includePath.GetCanonicalPath();
      } catch (const std::runtime_error& e) {
        throw FileAccessException(includePath.str(), "read", e.what(), RAVIX_HERE);
      }
      if (!included.insert(stdutil::FilePath(canonical)).second) {
        throw FileLogicException("Config file: " + path + " is included mulitple times at line: " + line, RAVIX_HERE);
      }
      int includeSource = Platform::GetInstance().RegisterSource(canonical);
      ConfigData nested = ParseFile(included, canonical, includeSource);
      for (auto& member : nested.MutableObject().MutableMembers()) {
        if (member.first.empty()) throw InvalidDataException("members", "contains unnamed member", RAVIX_HERE);
        if (!member.second) {
          throw InvalidDataException("members", "member (" + member.first + ") is null", RAVIX_HERE);
        }
        members[member.first] =
            std::make_unique<ConfigData>(std::move(*member.second), source_index, DataSource::kNoLine);
      }
      continue;
    }

    if (!std::regex_match(line, match, AssignmentPattern())) {
      throw FileLogicException("Could not parse the line: " + line + ". It needs format key = value.", RAVIX_HERE);
    }
    std::string key = Strip(match[1].str());
    std::string value = Strip(match[2].str());
    ConfigData converted = ConvertValue(line, value, source_index, lineNumber);
    if (!members.count(key)) members.emplace(std::move(key), std::make_unique<ConfigData>(std::move(converted)));
  }
  return ConfigData(ConfigObject("", std::move(members)), source_index, firstContentLine);
}

}  // namespace config
}  // namespace ravix
