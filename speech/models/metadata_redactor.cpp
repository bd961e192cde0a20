#include "ravix/models/metadata_redactor.h"

#include <stdexcept>

#include "ravix/util/logging.h"

namespace ravix {
namespace {

const std::string& hidden() {
  static const std::string* const kHidden = new std::string("*");
  return *kHidden;
}

void reject(const std::string& message) {
  util::logMessage(util::LOG_ERROR, message);
  throw std::invalid_argument(message);
}

}  // namespace

MetadataRedactor::~MetadataRedactor() = default;

SimpleMetadataRedactor::SimpleMetadataRedactor(RegexArrayCache& regexCache, const std::string& filenamePatternsPath,
                                               const std::string& contextChoiceNamePatternsPath)
    : filenamePatterns_(regexCache.get(filenamePatternsPath)),
      contextChoicePatterns_(regexCache.get(contextChoiceNamePatternsPath)) {
  for (const auto& pattern : *filenamePatterns_) {
    if (pattern.mark_count() == 0) {
      reject("Regular expression for metadata filename redaction pattern '" + pattern.str() + "' from file '" +
             quotedPath(filenamePatternsPath) + "' has no capture groups - it doesn't mark anything for redaction!");
    }
  }
  for (const auto& pattern : *contextChoicePatterns_) {
    if (pattern.mark_count() != 0) {
      reject("Regular expression for metadata context choice name redaction pattern '" + pattern.str() +
             "'  from file '" + quotedPath(contextChoiceNamePatternsPath) + "' has " +
             std::to_string(pattern.mark_count()) + " capture group(s); zero expected!");
    }
  }
}

std::string SimpleMetadataRedactor::redactFilename(const std::string& filename) const {
  static const boost::regex kAsteriskRun("\\*+");
  std::string copy = filename;
  bool matched = false;
  for (const auto& pattern : *filenamePatterns_) {
    boost::smatch match;
    if (!boost::regex_match(filename, match, pattern)) continue;
    for (size_t group = 1; group < match.size(); ++group) {
      if (!match[group].matched) continue;
      const auto offset = static_cast<size_t>(match.position(group));
      copy.replace(offset, static_cast<size_t>(match.length(group)), static_cast<size_t>(match.length(group)), '*');
    }
    matched = true;
  }
  return matched ? boost::regex_replace(copy, kAsteriskRun, "*") : copy;
}

const std::string& SimpleMetadataRedactor::redactContextChoiceName(const std::string& name,
                                                                   const std::string& shown) const {
  for (const auto& pattern : *contextChoicePatterns_) {
    if (boost::regex_match(name, pattern)) return hidden();
  }
  return shown;
}

}  // namespace ravix
