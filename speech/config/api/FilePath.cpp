/*
 * Wraps a path string with lazy, cached file-system lookups, and adds ASCII case-insensitive
 * string functors, symbol demangling and a current-directory query. A FilePath holds the text and
 * its own Cache; the first question about the file resolves the text to a canonical path, then
 * stats that path, and later questions reuse the answers. Members that edit the text clear or
 * replace the cache, since it describes the previous text. A successful answer is not refreshed
 * when the file changes on disk until ResetCache is called.
 */
#include "ravixconf/FilePath.h"

#include <cxxabi.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace ravix {
namespace stdutil {

std::ostream& operator<<(std::ostream& os, const std::unique_ptr<char, free_delete>& text) {
  if (text) os << text.get();
  return os;
}

// Each return value is malloc memory, from strdup or from __cxa_demangle, so a single deleter fits
// them all. A null input gives an empty string, and a name that cannot be demangled comes back
// unchanged.
std::unique_ptr<char, free_delete> DemangleCxxSymbol(const char* mangled) {
  if (mangled == nullptr) return std::unique_ptr<char, free_delete>(strdup(""));
  int status = 0;
  char* readable = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  if (status != 0 || readable == nullptr) {
    std::free(readable);
    return std::unique_ptr<char, free_delete>(strdup(mangled));
  }
  return std::unique_ptr<char, free_delete>(readable);
}

static char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Folds case exactly as CaseInsensitiveCompare does; keys that compare equal must hash equal, so
// JSON and json get the same hash.
size_t CaseInsensitiveHash::operator()(const std::string& key) const {
  std::string lowered(key);
  for (char& c : lowered) c = LowerAscii(c);
  return std::hash<std::string>()(lowered);
}

static bool EqualNoCase(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

bool CaseInsensitiveCompare::operator()(const std::string& a, const std::string& b) const {
  return a.size() == b.size() && EqualNoCase(a.data(), b.data(), a.size());
}

bool CaseInsensitiveCompare::operator()(const char* a, const char* b) const {
  size_t la = std::strlen(a), lb = std::strlen(b);
  return la == lb && EqualNoCase(a, b, la);
}

// Compares only the first n characters, and both strings must have that many: config and CONTROL
// agree for n = 3 but not for n = 4, and n = 10 is false for length alone.
bool CaseInsensitiveCompare::operator()(const std::string& a, const std::string& b, size_t n) const {
  return a.size() >= n && b.size() >= n && EqualNoCase(a.data(), b.data(), n);
}

bool CaseInsensitiveCompare::operator()(const char* a, const char* b, size_t n) const {
  return std::strlen(a) >= n && std::strlen(b) >= n && EqualNoCase(a, b, n);
}

void FilePath::Cache::Clear() {
  canonicalPath.clear();
  haveFileInfo = false;
  statResult = -1;
}

bool FilePath::Cache::PopulateCanonicalPath(const std::string& path) {
  if (!canonicalPath.empty()) return true;
  char buffer[4096];
  // realpath resolves links and fails when the path does not exist. A failure leaves canonicalPath
  // empty, so the next call tries again, while a success is kept.
  if (realpath(path.c_str(), buffer) == nullptr) return false;
  buffer[sizeof(buffer) - 1] = '\0';
  canonicalPath = buffer;
  return true;
}

void FilePath::Cache::PopulateCanonicalPathOrThrow(const std::string& path) {
  if (!PopulateCanonicalPath(path)) {
    // errno is saved first, because building the message may overwrite it.
    int err = errno;
    throw std::runtime_error("Can not get canonical path of '" + path + "' because: " + std::strerror(err));
  }
}

// True means that stat was attempted, not that it succeeded; callers have to look at statResult as
// well, as Exists does.
bool FilePath::Cache::PopulateFileInfo(const std::string& path) {
  if (haveFileInfo) return true;
  if (!PopulateCanonicalPath(path)) return false;
  statResult = ::stat(canonicalPath.c_str(), &fileStatus);
  haveFileInfo = true;
  return true;
}

FilePath::FilePath() : cache_(new Cache()) {}
FilePath::FilePath(std::string path) : path_(std::move(path)), cache_(new Cache()) {}
// The copy gets its own Cache with the same contents, so clearing one path's cache leaves the
// other's alone.
FilePath::FilePath(const FilePath& other) : path_(other.path_), cache_(new Cache(*other.cache_)) {}
FilePath::FilePath(FilePath&& other) noexcept : path_(std::move(other.path_)), cache_(std::move(other.cache_)) {
  // Members use cache_ without a null test, so the moved-from path needs a fresh one.
  other.cache_.reset(new Cache());
}
FilePath& FilePath::operator=(const FilePath& other) {
  if (this != &other) {
    path_ = other.path_;
    *cache_ = *other.cache_;
  }
  return *this;
}
FilePath& FilePath::operator=(FilePath&& other) noexcept {
  if (this != &other) {
    path_ = std::move(other.path_);
    cache_.swap(other.cache_);
  }
  return *this;
}
FilePath& FilePath::operator=(std::string path) {
  path_ = std::move(path);
  cache_.reset(new Cache());
  return *this;
}
FilePath::~FilePath() = default;

bool FilePath::IsRelativePath() const { return !path_.empty() && path_[0] != kSeparator; }

std::string FilePath::GetBasename() const {
  size_t pos = path_.rfind(kSeparator);
  return pos == std::string::npos ? path_ : path_.substr(pos + 1);
}

std::string FilePath::GetDirname() const {
  size_t pos = path_.rfind(kSeparator);
  if (pos == std::string::npos || pos == 0) return std::string();
  return path_.substr(0, pos);
}

// Counts the names between separators: /a/b/ has three separators, giving 4, and the leading and
// trailing ones each take one off, leaving 2. A lone / gives 0.
int FilePath::Elements() const {
  if (path_.empty()) return 0;
  int n = 1;
  for (char c : path_) {
    if (c == kSeparator) ++n;
  }
  if (path_.back() == kSeparator) --n;
  if (path_.front() == kSeparator) --n;
  return n;
}

bool FilePath::Exists() const { return cache_->PopulateFileInfo(path_) && cache_->statResult == 0; }

bool FilePath::IsDirectory() const {
  if (Exists()) return (cache_->fileStatus.st_mode & 0x4000) != 0;
  // Without a file to ask, the spelling decides: a trailing separator means a directory.
  return !path_.empty() && path_.back() == kSeparator;
}

bool FilePath::IsRegularFile() const {
  if (Exists()) return (cache_->fileStatus.st_mode & 0x8000) != 0;
  return !path_.empty() && path_.back() != kSeparator;
}

std::string FilePath::GetCanonicalPath() const {
  cache_->PopulateCanonicalPathOrThrow(path_);
  return cache_->canonicalPath;
}

std::string FilePath::GetCanonicalBasename() const { return FilePath(GetCanonicalPath()).GetBasename(); }

std::string FilePath::GetCanonicalDirname() const {
  std::string canonical = GetCanonicalPath();
  size_t pos = canonical.rfind(kSeparator);
  if (pos == std::string::npos || pos == 0) return std::string();
  return canonical.substr(0, pos);
}

// For an existing path this is the directory of the resolved target, for a missing one just the
// directory part of the text.
FilePath FilePath::GetBaseDir() const {
  if (Exists()) {
    const std::string& canonical = cache_->canonicalPath;
    size_t pos = canonical.rfind(kSeparator);
    return FilePath(pos == std::string::npos ? std::string() : canonical.substr(0, pos));
  }
  return FilePath(GetDirname());
}

bool FilePath::Access(int mode) const {
  if (!cache_->PopulateCanonicalPath(path_)) return false;
  return ::access(cache_->canonicalPath.c_str(), mode) == 0;
}

bool FilePath::IsReadable() const { return Access(R_OK); }
bool FilePath::IsExecutable() const { return Access(X_OK); }

bool FilePath::IsWriteable() const {
  if (path_.empty()) return false;
  if (cache_->PopulateCanonicalPath(path_)) return ::access(cache_->canonicalPath.c_str(), W_OK) == 0;
  // A file that does not exist yet is judged by its directory: out/new.json counts as writeable
  // when out exists and can be written.
  FilePath base = GetBaseDir();
  if (!base.cache_->PopulateCanonicalPath(base.path_)) return false;
  return ::access(base.cache_->canonicalPath.c_str(), W_OK) == 0;
}

int64_t FilePath::FileSize() const { return Exists() ? static_cast<int64_t>(cache_->fileStatus.st_size) : 0; }

int FilePath::Depth() const { return Exists() ? FilePath(cache_->canonicalPath).Elements() : 0; }

// The file need not exist. For settings.tar.gz the result is gz, and a path with no dot gives an
// empty string.
std::string FilePath::GetExtension() const {
  if (!IsRegularFile()) {
    throw std::runtime_error("The path '" + path_ + "' is not a file, so cannot have an extension.");
  }
  size_t pos = path_.rfind('.');
  return pos == std::string::npos ? std::string() : path_.substr(pos + 1);
}

void FilePath::ResetCache() const { cache_->Clear(); }

FilePath& FilePath::PrependDirectory(const std::string& dir) {
  if (dir.empty()) return *this;
  if (path_.empty()) {
    path_ = dir;
  } else if (IsRelativePath()) {
    path_ = dir + kSeparator + path_;
  } else {
    return *this;
  }
  cache_->Clear();
  return *this;
}

std::string CurrentDirectory() {
  std::vector<char> buffer(4096);
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) return std::string(buffer.data());
    int err = errno;
    if (err == ERANGE) {
      // ERANGE means the path did not fit, so the buffer doubles, 4096 to 8192 and so on, until it
      // does.
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (err == ENOENT) throw std::runtime_error("Current directory no longer exists.");
    if (err == EACCES) throw std::runtime_error("Insufficient permission to discover the current directory.");
    throw std::runtime_error("Unhandled error discovering the current directory (" + std::to_string(err) +
                             "): " + std::strerror(err));
  }
}

FilePath& FilePath::PrependCurrentDirectory() { return PrependDirectory(CurrentDirectory()); }

FilePath& FilePath::operator+=(const FilePath& other) { return *this += other.path_; }

// Appends text as it stands: a += b gives ab, while a /= b gives a/b.
FilePath& FilePath::operator+=(const std::string& text) {
  path_ += text;
  cache_->Clear();
  return *this;
}

FilePath& FilePath::operator+=(std::string&& text) {
  if (path_.empty()) {
    path_ = std::move(text);
  } else {
    path_ += text;
  }
  cache_->Clear();
  return *this;
}

FilePath& FilePath::operator+=(const char* text) { return *this += std::string(text); }

FilePath& FilePath::operator/=(const FilePath& other) {
  if (!other.path_.empty()) path_ = path_ + kSeparator + other.path_;
  cache_->Clear();
  return *this;
}

FilePath& FilePath::operator/=(const std::string& text) {
  path_ = path_ + kSeparator + text;
  cache_->Clear();
  return *this;
}

FilePath& FilePath::operator/=(const char* text) { return *this /= std::string(text); }

// Equal text settles it without touching the disk. Otherwise both paths must resolve, so two
// spellings of a missing file are unequal.
bool FilePath::operator==(const FilePath& other) const {
  if (path_ == other.path_) return true;
  if (!cache_->PopulateCanonicalPath(path_) || !other.cache_->PopulateCanonicalPath(other.path_)) return false;
  return cache_->canonicalPath == other.cache_->canonicalPath;
}

std::ostream& operator<<(std::ostream& os, const FilePath& path) { return os << path.str(); }

}  // namespace stdutil
}  // namespace ravix
