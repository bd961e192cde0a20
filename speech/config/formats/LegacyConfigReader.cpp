/*
 * Reads legacy key = value files from disk into one flat ConfigObject. ReadFile starts an empty
 * set of included files, and ParseFile passes it down as it calls itself for INCLUDE lines. Line
 * forms are recognised by the legacy_syntax matchers, and ConvertValue turns the text right of the
 * equals sign into a string, integer or float. A line that fits no form stops the read with an
 * exception.
 */
#include "ravixconf/LegacyConfigReader.h"

#include "LegacySyntax.h"

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <sstream>

namespace ravix {
namespace config {
namespace {

using legacy_syntax::Strip;

const char* const kConvertPrefix = "Failed to convert config value to one of the following types [int, string, float] ";

// The forms are tried from strict to loose: "12" in quotes is a string, 12 an integer, 1.5 a
// float. A float needs a point with a digit behind it, so 1e5 and 5. are refused.
ConfigData ConvertValue(const std::string& line, const std::string& text, int source, int lineNumber) {
  std::string content;
  if (legacy_syntax::MatchString(text, content)) return ConfigData(std::move(content), source, lineNumber);
  if (legacy_syntax::MatchInteger(text)) {
    // Decimal 32-bit conversion; the pattern has already checked the form.
    errno = 0;
    char* end = nullptr;
    long long value = std::strtoll(text.c_str(), &end, 10);
    // The value is kept as long long but must fit an int: 2147483647 passes, 2147483648 throws.
    // ERANGE catches numbers too long even for strtoll.
    if (errno == ERANGE || value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
      throw FileLogicException(std::string(kConvertPrefix) + "because of the config value out of range: stoi",
                               RAVIX_HERE);
    }
    return ConfigData(value, source, lineNumber);
  }
  if (legacy_syntax::MatchFloat(text)) {
    // strtod sets errno only on failure, so a stale value has to be cleared first.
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

// Accepts either kind of slash: "conf/a.txt" gives "conf", a bare "a.txt" gives ".".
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
    // Blank and comment lines count too, so reported positions match the file.
    ++lineNumber;
    // A # starts a comment only at the beginning of a line; in a = 1 # note it becomes part of the
    // value, which ConvertValue then refuses.
    if (line.empty() || line[0] == '#') continue;
    if (firstContentLine == 0) firstContentLine = lineNumber;

    std::string first, second;
    if (legacy_syntax::MatchInclude(line, first)) {
      stdutil::FilePath includePath(first);
      // Resolved against the folder of the file that contains the line, not the working directory.
      includePath.PrependDirectory(BaseDirectory(path));
      std::string canonical;
      try {
        canonical = includePath.GetCanonicalPath();
      } catch (const std::runtime_error& e) {
        throw FileAccessException(includePath.str(), "read", e.what(), RAVIX_HERE);
      }
      // The set spans the whole read, so a second include of the same file is refused even without
      // a cycle. Canonical paths make different spellings of one file compare equal.
      if (!included.insert(stdutil::FilePath(canonical)).second) {
        throw FileLogicException("Config file: " + path + " is included mulitple times at line: " + line, RAVIX_HERE);
      }
      int includeSource = Platform::GetInstance().RegisterSource(canonical);
      ConfigData nested = ParseFile(included, canonical, includeSource);
      // Included members are re-stamped with the including file's source and lose their line
      // number.
      for (auto& member : nested.MutableObject().MutableMembers()) {
        if (member.first.empty()) throw InvalidDataException("members", "contains unnamed member", RAVIX_HERE);
        if (!member.second) {
          throw InvalidDataException("members", "member (" + member.first + ") is null", RAVIX_HERE);
        }
        *member.second = ConfigData(std::move(*member.second), source_index, DataSource::kNoLine);
        // An include replaces a value set earlier, while a plain assignment below never replaces
        // one. With a = 1, then an include setting a = 2, then a = 3, the result is 2.
        members[member.first] = std::move(member.second);
      }
      continue;
    }

    if (!legacy_syntax::MatchAssignment(line, first, second)) {
      throw FileLogicException("Could not parse the line: " + line + ". It needs format key = value.", RAVIX_HERE);
    }
    std::string key = Strip(first);
    std::string value = Strip(second);
    ConfigData converted = ConvertValue(line, value, source_index, lineNumber);
    if (!members.count(key)) members.emplace(std::move(key), std::make_unique<ConfigData>(std::move(converted)));
  }
  // The object is placed at its first content line, or at 0 when the file holds only blanks and
  // comments.
  return ConfigData(ConfigObject("", std::move(members)), source_index, firstContentLine);
}

}  // namespace config
}  // namespace ravix
