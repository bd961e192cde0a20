// File path text with a lazily filled view of what the file system says
// about it, plus the small key and symbol helpers of the configuration library.
#pragma once

#include "ravixconf_export.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>

namespace ravix {
namespace stdutil {

struct RAVIXCONF_EXPORT free_delete {
  void operator()(void* p) const { std::free(p); }
};

RAVIXCONF_EXPORT std::ostream& operator<<(std::ostream& os, const std::unique_ptr<char, free_delete>& text);

// Readable form of a mangled type or symbol name.
RAVIXCONF_EXPORT std::unique_ptr<char, free_delete> DemangleCxxSymbol(const char* mangled);

class RAVIXCONF_EXPORT Stringify {
 public:
  template <typename V>
  Stringify& Serialize(const V& value) {
    os_ << value;
    return *this;
  }
  std::string str() const { return os_.str(); }

 private:
  std::ostringstream os_;
};

struct RAVIXCONF_EXPORT CaseInsensitiveHash {
  size_t operator()(const std::string& key) const;
};

struct RAVIXCONF_EXPORT CaseInsensitiveCompare {
  bool operator()(const std::string& a, const std::string& b) const;
  bool operator()(const char* a, const char* b) const;
  bool operator()(const std::string& a, const std::string& b, size_t n) const;
  bool operator()(const char* a, const char* b, size_t n) const;
};

class RAVIXCONF_EXPORT FilePath {
 public:
  static constexpr char kSeparator = '/';

  class Cache {
   public:
    Cache() = default;
    Cache(const Cache&) = default;
    Cache& operator=(const Cache&) = default;
    void Clear();
    bool PopulateCanonicalPath(const std::string& path);
    void PopulateCanonicalPathOrThrow(const std::string& path);
    bool PopulateFileInfo(const std::string& path);

    std::string canonicalPath;
    bool haveFileInfo = false;
    struct stat fileStatus {};
    int statResult = -1;
  };

  FilePath();
  FilePath(std::string path);  // NOLINT: implicit on purpose, paths read as text
  FilePath(const FilePath& other);
  FilePath(FilePath&& other) noexcept;
  FilePath& operator=(const FilePath& other);
  FilePath& operator=(FilePath&& other) noexcept;
  FilePath& operator=(std::string path);
  ~FilePath();

  const std::string& str() const { return path_; }

  size_t Size() const { return path_.size(); }
  bool IsRelativePath() const;
  std::string GetBasename() const;
  std::string GetDirname() const;
  int Elements() const;

  bool Exists() const;
  bool IsDirectory() const;
  bool IsRegularFile() const;
  std::string GetCanonicalPath() const;
  std::string GetCanonicalBasename() const;
  std::string GetCanonicalDirname() const;
  FilePath GetBaseDir() const;
  bool IsReadable() const;
  bool IsWriteable() const;
  bool IsExecutable() const;
  int64_t FileSize() const;
  int Depth() const;
  std::string GetExtension() const;
  void ResetCache() const;

  FilePath& PrependDirectory(const std::string& dir);
  FilePath& PrependCurrentDirectory();
  FilePath& operator+=(const FilePath& other);
  FilePath& operator+=(const std::string& text);
  FilePath& operator+=(std::string&& text);
  FilePath& operator+=(const char* text);
  FilePath& operator/=(const FilePath& other);
  FilePath& operator/=(const std::string& text);
  FilePath& operator/=(const char* text);

  bool operator==(const FilePath& other) const;
  bool operator!=(const FilePath& other) const { return !(*this == other); }

 private:
  bool Access(int mode) const;

  std::string path_;
  std::unique_ptr<Cache> cache_;
};

RAVIXCONF_EXPORT std::ostream& operator<<(std::ostream& os, const FilePath& path);

// Working directory of the process, with the error texts the library reports.
RAVIXCONF_EXPORT std::string CurrentDirectory();

}  // namespace stdutil
}  // namespace ravix
