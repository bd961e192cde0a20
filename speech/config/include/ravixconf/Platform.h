// The configuration platform: converters by file extension, the table of
// loaded source files, and the loading operations that read, convert and
// validate a configuration in one call.
#pragma once

#include "ravixconf_export.h"

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "ravixconf/ConfigData.h"
#include "ravixconf/ConfigExceptions.h"
#include "ravixconf/ConfigSchema.h"
#include "ravixconf/FilePath.h"

namespace ravix {
namespace config {

class RAVIXCONF_EXPORT Converter {
 public:
  virtual ~Converter() = default;
  virtual std::unique_ptr<ConfigData> ConvertFile(std::string path, int source_index) = 0;
  virtual std::unique_ptr<ConfigData> ConvertBuffer(const std::string& text) = 0;
};

// Reads a whole file as text; failures name the path and what failed.
RAVIXCONF_EXPORT std::string ReadWholeFile(const std::string& path);

template <typename T>
class FileReader {
 public:
  virtual ~FileReader() = default;

  virtual T ReadFile(const stdutil::FilePath& path, int source_index) { return ReadBuffer(ReadWholeFile(path.str())); }
  virtual T ReadBuffer(const std::string& text) = 0;

  T Read(const std::string& path, int source_index) {
    stdutil::FilePath file(path);
    if (!file.Exists()) throw FileAccessException(path, "read", "it does not exist", RAVIX_HERE);
    if (!file.IsRegularFile()) throw FileAccessException(path, "read", "is not a file", RAVIX_HERE);
    if (!file.IsReadable()) throw FileAccessException(path, "read", "insufficient permissions", RAVIX_HERE);
    if (source_index < 0) throw InvalidParameterException("source_index", "must be positive", RAVIX_HERE);
    return ReadFile(file, source_index);
  }
};

template <typename T>
class TypedConverter : public Converter {
 public:
  explicit TypedConverter(std::unique_ptr<FileReader<T>> reader) : reader_(std::move(reader)) {}
  ~TypedConverter() override = default;

  std::unique_ptr<ConfigData> ConvertFile(std::string path, int source_index) override {
    return ConvertData(reader_->Read(path, source_index), source_index);
  }
  std::unique_ptr<ConfigData> ConvertBuffer(const std::string& text) override {
    return ConvertData(reader_->ReadBuffer(text), DataSource::kNoFile);
  }
  virtual std::unique_ptr<ConfigData> ConvertData(T data, int source_index) = 0;

 private:
  std::unique_ptr<FileReader<T>> reader_;
};

template <typename R>
class PassthroughConverter : public TypedConverter<std::unique_ptr<ConfigData>> {
 public:
  PassthroughConverter() : TypedConverter<std::unique_ptr<ConfigData>>(std::make_unique<R>()) {}
  explicit PassthroughConverter(std::unique_ptr<R> reader)
      : TypedConverter<std::unique_ptr<ConfigData>>(std::move(reader)) {}

  std::unique_ptr<ConfigData> ConvertData(std::unique_ptr<ConfigData> data, int source_index) override {
    if (!data) throw InvalidDataException("reader_data", "null pointer", RAVIX_HERE);
    return data;
  }
};

class RAVIXCONF_EXPORT Platform {
 public:
  enum OverrideFlag { kOverride = 0, kDoNotOverride = 1 };

  Platform();
  ~Platform();
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;

  static Platform& GetInstance();

  int RegisterSource(std::string path);
  const std::string& GetSource(int index) const;

  void RegisterNewConfigConverter(std::unique_ptr<Converter>&& converter,
                                  const std::unordered_set<std::string>& extensions, OverrideFlag flag);
  void AssociateFileExtensions(const std::string& existing, const std::unordered_set<std::string>& extensions,
                               OverrideFlag flag);
  std::shared_ptr<Converter> FindConverter(const std::string& extension) const;

  std::unique_ptr<ConfigData> LoadConfig(const ConfigSchema& schema, const std::string& path);
  std::unique_ptr<ConfigData> LoadConfig(const ConfigSchema& schema, const std::string& path,
                                         const std::string& extension);
  std::unique_ptr<ConfigData> LoadConfigBuffer(const ConfigSchema& schema, const std::string& text,
                                               const std::string& extension);

 private:
  // Called with the converter lock held.
  void AssociateLocked(std::shared_ptr<Converter> converter, const std::unordered_set<std::string>& extensions,
                       OverrideFlag flag);

  std::unordered_map<std::string, std::shared_ptr<Converter>> converters_;
  mutable std::mutex converterLock_;
  std::deque<std::string> sources_;
  mutable std::mutex sourceLock_;
};

}  // namespace config
}  // namespace ravix
