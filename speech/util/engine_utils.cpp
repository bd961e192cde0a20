/*
 * Collects small helpers for the speech engine: matrix dumps, a cache of file hashes, phone
 * tables, property and version parsing, a time limit check and a token list loader. These parts
 * work independently of each other. Dumps gather rows in memory by name and are written when a
 * VectorFileDump is destroyed, through writers shared by the whole process. The text parsers throw
 * std::runtime_error on a line or version they can't read.
 */
#include "ravix/util/engine_utils.h"

#include <sys/stat.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "kaldi/util/table-types.h"
#include "ravix/util/hash_calculator.h"
#include "ravix/util/json.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"
#include "ravix/util/small_utils.h"

namespace ravix {
namespace {

constexpr uint32_t kInitialRowsFactor = 20;
constexpr float kGrowthFactor = 1.5f;

std::mutex& dumpMutex() {
  static std::mutex m;
  return m;
}

// The map is never destroyed, so dumps destroyed during process exit can still use it. The writers
// therefore stay open, which is why each write is flushed.
std::map<std::string, std::shared_ptr<kaldi::FloatMatrixWriter>>& dumpWriters() {
  static auto* writers = new std::map<std::string, std::shared_ptr<kaldi::FloatMatrixWriter>>();
  return *writers;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  return out;
}

std::string wholeFile(const std::string& path) {
  const auto bytes = util::readWholeFile(path);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

VectorDump::~VectorDump() = default;

void VectorDump::append(const std::string& name, const kaldi::MatrixBase<float>& matrix) {
  const auto r = static_cast<uint32_t>(matrix.NumRows());
  if (!enabled_ || r == 0) return;
  auto& entry = entries_[name];
  const auto c = matrix.NumCols();
  // A new entry has zero columns and takes its width from the first matrix; later ones have to
  // match it.
  if (entry.NumCols() != 0 && entry.NumCols() != c) RAVIX_THROW_AT("Can't dump new vector with non-matching size!");
  const uint32_t u = rowsUsed_[name];
  const auto allocated = static_cast<uint32_t>(entry.NumRows());
  if (allocated < u + r) {
    // Spare rows keep repeated appends from resizing each time. A first append of 2 rows allocates
    // 40; with 40 in use, 1 more row gives max(41, 20, 60) = 60. rowsUsed_ holds the real count,
    // as NumRows includes the spare rows.
    const uint32_t grown = std::max(std::max(u + r, kInitialRowsFactor * r),
                                    static_cast<uint32_t>(kGrowthFactor * static_cast<float>(allocated)));
    entry.Resize(static_cast<kaldi::MatrixIndexT>(grown), c, kaldi::kCopyData);
  }
  entry.RowRange(static_cast<kaldi::MatrixIndexT>(u), static_cast<kaldi::MatrixIndexT>(r)).CopyFromMat(matrix);
  rowsUsed_[name] = u + r;
}

void VectorDump::appendMatrix(const std::string& name, const kaldi::MatrixBase<float>& matrix) {
  if (!enabled_) return;
  const kaldi::Matrix<float> copy(matrix);
  append(name, copy);
}

void VectorDump::appendVector(const std::string& name, const kaldi::VectorBase<float>& vector) {
  if (!enabled_) return;
  kaldi::Matrix<float> row(1, vector.Dim());
  row.Row(0).CopyFromVec(vector);
  append(name, row);
}

VectorFileDump::VectorFileDump(const VectorDumpSettings& settings, std::string key)
    : VectorDump(settings.enabled), directory_(settings.directory), key_(std::move(key)), binary_(settings.binary) {
  util::createDirectories(directory_);
}

VectorFileDump::~VectorFileDump() {
  if (!enabled_) return;
  std::lock_guard<std::mutex> lock(dumpMutex());
  for (auto& entry : entries_) {
    std::string name = entry.first;
    std::replace(name.begin(), name.end(), '/', '_');
    const std::string specifier = std::string(binary_ ? "ark:" : "ark,t:") + directory_ + "/" + name +
                                  (binary_ ? ".ark" : ".ark.txt");
    try {
      // Dump objects with the same specifier share one writer, each adding a record under its own
      // key_; a second writer would open the file anew and overwrite it.
      auto& writer = dumpWriters()[specifier];
      if (!writer) writer = std::make_shared<kaldi::FloatMatrixWriter>(specifier);
      entry.second.Resize(static_cast<kaldi::MatrixIndexT>(rowsUsed_[entry.first]), entry.second.NumCols(),
                          kaldi::kCopyData);
      writer->Write(key_, entry.second);
      writer->Flush();
    } catch (const std::exception& e) {
      // An exception leaving a destructor would end the process, so a failure is logged and the
      // loop goes on to the remaining entries.
      util::logMessage(util::LOG_ERROR, "Could not dump vectors to " + specifier + ": " + e.what());
    }
  }
}

namespace file_caching {

// Two levels of locks let slow work on one path go on without holding up others: mutex_ covers
// just finding the slot, the entry's own mutex covers compute. A second caller for the same path
// waits and reads the stored value. Entries are held by unique_ptr, so the raw pointer survives
// map growth. If compute throws, the value stays unset and the next call tries again.
template <typename F>
std::string FileNameToHashCache::computeOnce(const std::string& kind, const std::string& path, F compute) {
  Entry* entry;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Content hashes and status keys of one path are kept apart.
    auto& slot = entries_[kind + path];
    if (!slot) slot = std::make_unique<Entry>();
    entry = slot.get();
  }
  std::lock_guard<std::mutex> lock(entry->mutex);
  if (!entry->value) entry->value = compute(path);
  return *entry->value;
}

std::string FileNameToHashCache::getHash(const std::string& path) {
  if (path.empty()) return "";
  return computeOnce("md5:", path, [](const std::string& p) { return util::computeFileMd5(p); });
}

std::string FileNameToHashCache::getStatusKey(const std::string& path) {
  return computeOnce("stat:", path, [](const std::string& p) {
    struct stat st {};
    if (stat(p.c_str(), &st) != 0) {
      throw std::runtime_error("couldn't get stat for '" + p + "'; error: " + std::strerror(errno));
    }
    char text[33];
    // Each field is cut to 32 bits and printed as 8 hex digits, so the key has 32 characters plus
    // the terminator; a size of 255 ends it with 000000ff. The key is cached, so a later change to
    // the file doesn't alter what this cache returns.
    std::snprintf(text, sizeof text, "%08x%08x%08x%08x", static_cast<uint32_t>(st.st_ino),
                  static_cast<uint32_t>(st.st_dev), static_cast<uint32_t>(st.st_mtime),
                  static_cast<uint32_t>(st.st_size));
    return std::string(text);
  });
}

bool FileNameToHashCache::empty() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.empty();
}

uint64_t FileNameToHashCache::memoryUse() const {
  std::lock_guard<std::mutex> lock(mutex_);
  uint64_t total = 0;
  for (const auto& entry : entries_) {
    // Taken while mutex_ is held; computeOnce releases mutex_ before locking an entry, so the two
    // can't deadlock.
    std::lock_guard<std::mutex> entryLock(entry.second->mutex);
    // Counts path and value characters without the kind prefix: "stat:/a" has 7 characters, the
    // colon is at 4, and 7 - 5 leaves 2 for the path.
    total += entry.first.size() - (entry.first.find(':') + 1) + (entry.second->value ? entry.second->value->size() : 0);
  }
  return total;
}

}  // namespace file_caching

Id2phone::Id2phone(const std::string& phoneSymbolPath, const std::string& phoneClassPath, bool keepBlank)
    : keepBlank_(keepBlank) {
  RAVIX_ASSERT(boost::filesystem::exists(phoneClassPath));
  static const std::regex blanks("[\\s]+");
  std::set<std::string> ignoredSymbols;
  std::string blankSymbol;
  // The class file is read first because the symbol loop needs ignoredSymbols and blankSymbol to
  // be complete.
  for (const auto& line : lines(wholeFile(phoneClassPath))) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> tokens;
    for (std::sregex_token_iterator it(line.begin(), line.end(), blanks, -1), end; it != end; ++it) {
      if (!it->str().empty()) tokens.push_back(*it);
    }
    if (tokens.empty()) continue;
    if (tokens[0] == "CMLLR_ACC_IGNORE_CLASS" || tokens[0] == "ADAPTATION_IGNORE_CLASS" ||
        tokens[0] == "NONSPEECH_CLASS") {
      ignoredSymbols.insert(tokens.begin() + 1, tokens.end());
    } else if (tokens[0] == "BLANK_CLASS" && tokens.size() > 1) {
      blankSymbol = tokens[1];
    }
  }
  for (const auto& line : lines(wholeFile(phoneSymbolPath))) {
    if (line.empty() || line[0] == '#') continue;
    const auto space = line.find(' ');
    if (space == std::string::npos || space + 1 >= line.size()) {
      throw std::runtime_error("Phone Truth file error, expected String Integer, actual " + line);
    }
    const std::string symbol = line.substr(0, space);
    int32_t id;
    try {
      id = std::stoi(line.substr(space + 1));
    } catch (const std::exception&) {
      throw std::runtime_error("Phone Truth file error, expected String Integer, actual " + line);
    }
    idToPhone_[id] = symbol;
    if (ignoredSymbols.count(symbol)) {
      ignored_.insert(id);
    } else if (!blankSymbol.empty() && symbol == blankSymbol) {
      blankId_ = id;
      if (!keepBlank_) ignored_.insert(id);
    }
  }
}

// Ids are expected to run from 0 without gaps, since the upper bound is the number of phones. The
// returned reference points into the map and lives no longer than this object.
const std::string& Id2phone::getPhone(int32_t id) const {
  const auto found = id < 0 || id >= static_cast<int32_t>(idToPhone_.size()) ? idToPhone_.end() : idToPhone_.find(id);
  if (found == idToPhone_.end()) throw std::runtime_error("phone index out of bounds: index : " + std::to_string(id));
  return found->second;
}

// Returns null when either path is empty. Mode 1 is the one that puts the blank among the ignored
// ids.
boost::shared_ptr<Id2phone> makeId2phone(const std::string& phoneSymbolPath, const std::string& phoneClassPath,
                                         int mode) {
  if (phoneSymbolPath.empty() || phoneClassPath.empty()) return nullptr;
  return boost::make_shared<Id2phone>(phoneSymbolPath, phoneClassPath, mode != 1);
}

PropertiesMap::PropertiesMap(std::istream& in, std::string name) : name_(std::move(name)) {
  // The key can't contain an equals sign, so the first one splits the line: "a = b = c" gives key
  // a and value "b = c".
  static const std::regex pattern("^([^=]*?)\\s*=\\s*(.*)$");
  std::string raw;
  while (std::getline(in, raw)) {
    const std::string line = util::trimWhitespace(raw);
    if (line.empty() || line[0] == '#') continue;
    std::smatch match;
    if (!std::regex_match(line, match, pattern)) {
      throw std::runtime_error("Could not parse line " + line + " from " + name_);
    }
    // emplace keeps the first value of a repeated key.
    values_.emplace(match[1].str(), match[2].str());
  }
}

const std::string& PropertiesMap::get(const std::string& key) const {
  const auto found = values_.find(key);
  if (found == values_.end()) throw std::runtime_error("Could not find key '" + key + "' in " + name_);
  return found->second;
}

namespace {

uint64_t versionPart(const std::string& text, const std::string& part, const char* which) {
  const std::string invalid = text + " is not a valid version string: " + which + " version part contains invalid characters.";
  if (part.empty()) throw std::runtime_error(text + " is not a valid version string: " + which + " version part is empty.");
  size_t used = 0;
  uint64_t value = 0;
  try {
    value = std::stoull(part, &used, 0);
  } catch (const std::exception&) {
    throw std::runtime_error(invalid);
  }
  // stoull stops at the first character it can't use. For "2.3.1" the minor part is "3.1", used is
  // 1 of 3 characters, and the version is rejected.
  if (used != part.size()) throw std::runtime_error(invalid);
  return value;
}

}  // namespace

std::pair<uint64_t, uint64_t> parseVersionString(const std::string& text) {
  const auto dot = text.find('.');
  if (dot == std::string::npos) throw std::runtime_error(text + " is not a valid version string: no dot separator.");
  const std::string major = text.substr(0, dot);
  const std::string minor = text.substr(dot + 1);
  if (major.empty()) throw std::runtime_error(text + " is not a valid version string: major version part is empty.");
  if (minor.empty()) throw std::runtime_error(text + " is not a valid version string: minor version part is empty.");
  return {versionPart(text, major, "major"), versionPart(text, minor, "minor")};
}

RavixSla::RavixSla(uint64_t limitMsec) : limitMsec_(limitMsec) {
  // A limit of 0 means no limit and leaves stopwatch_ null, so the other methods have to test
  // limitMsec_ before touching it.
  if (limitMsec_ != 0) stopwatch_ = std::make_unique<util::Stopwatch>(false, false);
}

RavixSla::~RavixSla() = default;

void RavixSla::start() {
  if (limitMsec_ == 0) return;
  std::lock_guard<boost::mutex> lock(mutex_);
  stopwatch_->start();
}

bool RavixSla::isBreached() {
  if (limitMsec_ == 0) return false;
  std::lock_guard<boost::mutex> lock(mutex_);
  // A breach is latched: once set, the stopwatch is no longer consulted. Reaching the limit
  // exactly is still allowed, so with a limit of 500 an elapsed 500 is no breach.
  if (!breached_) breached_ = stopwatch_->elapsedMsec() > limitMsec_;
  return breached_;
}

std::unordered_set<std::string> loadTokenMuteSymbols(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) throw std::runtime_error("Failed to open token mute json file [" + path + "].");
  const auto json = Json::parseStream(in);
  // The order matters: each member is tested for presence and type before it is read, and && stops
  // at the first failure.
  const bool typed = json->isObject() && json->hasMember("object_type_name") &&
                     json->getMember("object_type_name")->isString() &&
                     json->getMember("object_type_name")->getString() == "token_mute_symbol_config" &&
                     json->hasMember("object_type_version") && json->getMember("object_type_version")->isNumber() &&
                     json->getMember("object_type_version")->asInt64() == 1;
  if (!typed) {
    throw std::runtime_error("Token mute json file [" + path +
                             "] is not an object of type token_mute_symbol_config version 1.");
  }
  const auto symbols = json->getMember("mute-symbols");
  if (!symbols->isArray()) throw std::runtime_error("Token mute json file [" + path + "]: mute-symbols is not an array.");
  std::unordered_set<std::string> set;
  for (const auto& element : symbols->elements()) set.insert(element->asString());
  return set;
}

}  // namespace ravix
