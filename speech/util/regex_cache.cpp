/*
 * Loads files holding one regular expression per line and shares the compiled list between
 * callers. The cache keeps weak pointers, so a list lives while some caller holds it and is
 * compiled again on the next request after that. One mutex guards the map of paths and another
 * guards each entry, so compiling one file does not hold up requests for others.
 */
#include "ravix/util/regex_cache.h"

#include <boost/filesystem/path.hpp>
#include <sstream>

#include "ravix/system/files.h"
#include "ravix/util/logging.h"

namespace ravix {
namespace {

struct RegexEntry {
  std::mutex mutex;
  std::weak_ptr<const RegexArray> value;
  bool hasValue = false;
  uint64_t extra = 0;
};

struct RegexFileCache {
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<RegexEntry>> entries;
  uint64_t total = 0;
};

// Allocated once and never freed, so it remains usable while other static objects are destroyed at
// exit.
RegexFileCache& regexFileCache() {
  static auto* c = new RegexFileCache();
  return *c;
}

std::string quotedRegexPath(const std::string& path) {
  std::ostringstream text;
  text << boost::filesystem::path(path);
  return text.str();
}

// An empty path yields an empty list, not an error. A single bad expression rejects the whole
// file: it is logged and rethrown.
std::shared_ptr<const RegexArray> compileRegexFile(const std::string& path) {
  auto list = std::make_shared<RegexArray>();
  if (path.empty()) return list;
  std::vector<char> bytes;
  readFile(boost::filesystem::path(path), bytes, 0);
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    try {
      list->emplace_back(line);
    } catch (const std::exception& e) {
      util::logMessage(util::LOG_ERROR, "Error while compiling regular expression '" + line + "' from file '" +
                                            quotedRegexPath(path) + "': " + e.what());
      throw;
    } catch (...) {
      util::logMessage(util::LOG_ERROR, "Error while compiling regular expression '" + line + "' from file '" +
                                            quotedRegexPath(path) + "'!");
      throw;
    }
  }
  return list;
}

}  // namespace

std::shared_ptr<const RegexArray> RegexCache::getRegexArray(const std::string& path) {
  RegexEntry* entry;
  {
    std::lock_guard<std::mutex> lock(regexFileCache().mutex);
    auto& slot = regexFileCache().entries[path];
    if (!slot) slot = std::make_unique<RegexEntry>();
    // Stays valid after the map lock is released, because entries are heap-allocated and never
    // erased.
    entry = slot.get();
  }
  std::shared_ptr<const RegexArray> value;
  {
    // Held while compiling, so a second request for the same path waits and then shares the
    // result. If compiling throws, nothing is stored and the next call tries again.
    std::lock_guard<std::mutex> lock(entry->mutex);
    value = entry->value.lock();
    if (value) return value;
    value = compileRegexFile(path);
    if (!value) throw std::runtime_error("Value stored in cache was a nullptr.");
    entry->value = value;
    entry->hasValue = true;
  }
  std::lock_guard<std::mutex> lock(regexFileCache().mutex);
  regexFileCache().total += entry->extra;
  return value;
}

void RegexCache::forEach(const RegexArray& list, const std::function<void(const boost::regex&)>& callback) {
  for (const auto& expression : list) callback(expression);
}

}  // namespace ravix
