// Small services the decoders, scorers, model loading and recogniser share:
// vector dumps to Kaldi archives, a per-file hash cache, the phone table,
// properties files, version strings, the SLA timer and the token mute list.
#pragma once

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>
#include <cstdint>
#include <istream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kaldi/matrix/kaldi-matrix.h"
#include "kaldi/matrix/kaldi-vector.h"
#include "ravix/util/clocks.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API VectorDump {
 public:
  explicit VectorDump(bool enabled) : enabled_(enabled) {}
  virtual ~VectorDump();
  void append(const std::string& name, const kaldi::MatrixBase<float>& matrix);
  void appendMatrix(const std::string& name, const kaldi::MatrixBase<float>& matrix);
  void appendVector(const std::string& name, const kaldi::VectorBase<float>& vector);
  bool enabled() const { return enabled_; }
  // Outputs besides the scores that the dump's owner appends after each
  // evaluation, by component name.
  const std::vector<std::string>& extraComponentNames() const { return extraComponentNames_; }
  void setExtraComponentNames(std::vector<std::string> names) { extraComponentNames_ = std::move(names); }

 protected:
  std::map<std::string, kaldi::Matrix<float>> entries_;
  std::map<std::string, uint32_t> rowsUsed_;
  bool enabled_;
  std::vector<std::string> extraComponentNames_;
};

struct VectorDumpSettings {
  bool enabled = false;
  std::string directory;
  bool binary = true;
};

// Writes every entry to "<directory>/<name>.ark" (or ".ark.txt") under the
// key when destroyed; archives stay open and are appended to process-wide.
class RAVIX_API VectorFileDump : public VectorDump {
 public:
  VectorFileDump(const VectorDumpSettings& settings, std::string key);
  ~VectorFileDump() override;

 private:
  std::string directory_;
  std::string key_;
  bool binary_;
};

namespace file_caching {

class RAVIX_API FileNameToHashCache {
 public:
  std::string getHash(const std::string& path);
  std::string getStatusKey(const std::string& path);
  bool empty() const;
  uint64_t memoryUse() const;

 private:
  struct Entry {
    std::mutex mutex;
    boost::optional<std::string> value;
  };
  template <typename F>
  std::string computeOnce(const std::string& kind, const std::string& path, F compute);

  mutable std::mutex mutex_;
  std::map<std::string, std::unique_ptr<Entry>> entries_;
};

}  // namespace file_caching

class RAVIX_API Id2phone {
 public:
  Id2phone(const std::string& phoneSymbolPath, const std::string& phoneClassPath, bool keepBlank);
  const std::string& getPhone(int32_t id) const;
  bool contains(int32_t id) const { return ignored_.count(id) != 0; }
  bool isValid(int32_t id) const { return !contains(id) && id != blankId_; }
  int32_t blankId() const { return blankId_; }
  // Every phone by id.
  const std::map<int32_t, std::string>& phones() const { return idToPhone_; }
  // Built with blank folding: blank phones inside a phone run lengthen it.
  bool foldsBlank() const { return keepBlank_; }

 private:
  std::map<int32_t, std::string> idToPhone_;
  std::set<int32_t> ignored_;
  int32_t blankId_ = -1;
  bool keepBlank_;
};

RAVIX_API boost::shared_ptr<Id2phone> makeId2phone(const std::string& phoneSymbolPath,
                                                    const std::string& phoneClassPath, int mode);

// A key = value text file; the first occurrence of a key wins.
class RAVIX_API PropertiesMap {
 public:
  PropertiesMap(std::istream& in, std::string name);
  const std::string& get(const std::string& key) const;
  const std::map<std::string, std::string>& entries() const { return values_; }

 private:
  std::string name_;
  std::map<std::string, std::string> values_;
};

RAVIX_API std::pair<uint64_t, uint64_t> parseVersionString(const std::string& text);

class RAVIX_API RavixSla {
 public:
  explicit RavixSla(uint64_t limitMsec);
  virtual ~RavixSla();
  void start();
  virtual bool isBreached();

 private:
  std::unique_ptr<util::Stopwatch> stopwatch_;
  uint64_t limitMsec_;
  bool breached_ = false;
  boost::mutex mutex_;
};

RAVIX_API std::unordered_set<std::string> loadTokenMuteSymbols(const std::string& path);

}  // namespace ravix
