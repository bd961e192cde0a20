// Configuration value trees: every value remembers the file and line it was
// read from, so that messages about bad data can point at it.
#pragma once

#include "ravixconf_export.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ravix {
namespace config {

class ConfigData;
class ConfigObject;

using ConfigBool = bool;
using ConfigInt = long long;
using ConfigFloat = double;
using ConfigString = std::string;
using ConfigArray = std::vector<ConfigData>;

// Near-equality of doubles with a relative tolerance of one machine epsilon.
RAVIXCONF_EXPORT bool FloatNearlyEqual(double a, double b);

class RAVIXCONF_EXPORT DataSource {
 public:
  static constexpr int kNoFile = -1;
  static constexpr int kNoLine = -1;

  DataSource(int file, int line);
  explicit DataSource(const std::pair<int, int>& source) : file_(source.first), line_(source.second) {}
  explicit DataSource(std::pair<int, int>&& source) : file_(source.first), line_(source.second) {}

  int GetFileIndex() const { return file_; }
  int GetLine() const { return line_; }
  std::string GetFile() const;

 private:
  int file_;
  int line_;
};

RAVIXCONF_EXPORT std::ostream& operator<<(std::ostream& os, const DataSource& source);

class RAVIXCONF_EXPORT ConfigData {
 public:
  enum Type : int32_t { kBool = 0, kInt = 1, kFloat = 2, kString = 3, kArray = 4, kObject = 5, kInvalid = 6 };
  static constexpr int kNoSource = -1;
  static constexpr int kNoLine = -1;

  ConfigData();
  ConfigData(bool value, int source, int line);
  ConfigData(long long value, int source, int line);
  ConfigData(long value, int source, int line);
  ConfigData(int value, int source, int line);
  ConfigData(unsigned int value, int source, int line);
  ConfigData(char value, int source, int line);
  ConfigData(double value, int source, int line);
  ConfigData(float value, int source, int line);
  ConfigData(std::string value, int source, int line);
  ConfigData(const char* value, int source, int line);
  ConfigData(ConfigArray&& value, int source, int line);
  ConfigData(const ConfigArray& value, int source, int line);
  ConfigData(ConfigObject&& value, int source, int line);
  ConfigData(const ConfigObject& value, int source, int line);
  ConfigData(const ConfigData& other, int source, int line);
  ConfigData(ConfigData&& other, int source, int line);

  ConfigData(const ConfigData& other);
  ConfigData(ConfigData&& other) noexcept;
  ConfigData& operator=(const ConfigData& other);
  ConfigData& operator=(ConfigData&& other) noexcept;
  ~ConfigData();

  static std::unique_ptr<ConfigData> ConstructUPtr();

  Type GetType() const { return type_; }
  DataSource Source() const;
  std::pair<int, int> SourcePair() const { return {source_, line_}; }

  template <typename T>
  bool IsA() const;
  template <typename T>
  const T& AsA() const;
  template <typename T>
  T AsIf() const;

  // Write access for the code that builds and rebuilds trees (readers,
  // validator); the typed reads above are the way to inspect a value.
  ConfigObject& MutableObject();
  ConfigArray& MutableArray();

  int Size() const;
  bool HasA(int index) const;
  bool HasA(const std::string& key) const;
  const ConfigData& operator[](int index) const;
  const ConfigData& operator[](const std::string& key) const;

  bool operator==(const ConfigData& other) const;
  bool operator!=(const ConfigData& other) const { return !(*this == other); }

  ConfigData& Merge(ConfigData other, bool overwrite);
  std::string ExportJson(int flags) const;

  // Typed-read check: throws unless the value holds the expected kind.
  void CheckType(const char* operation, Type expected) const;
  void CheckType(const std::string& operation, Type expected) const;

 private:
  void Destroy() noexcept;
  void CopyFrom(const ConfigData& other);
  void MoveFrom(ConfigData&& other) noexcept;

  Type type_;
  union {
    bool b_;
    long long i_;
    double d_;
    std::string s_;  // held in place: short strings need no allocation
    ConfigArray* a_;
    ConfigObject* o_;
  };
  int32_t source_;
  int32_t line_;
};

RAVIXCONF_EXPORT std::ostream& operator<<(std::ostream& os, ConfigData::Type type);
RAVIXCONF_EXPORT std::ostream& operator<<(std::ostream& os, const ConfigData& data);

class RAVIXCONF_EXPORT ConfigObject {
 public:
  using Members = std::unordered_map<std::string, std::unique_ptr<ConfigData>>;
  static const char* const kReservedTypeKeyword;

  ConfigObject();
  explicit ConfigObject(std::string typeName);
  ConfigObject(std::string typeName, const Members& members);
  ConfigObject(std::string typeName, Members&& members);
  ConfigObject(const ConfigObject& other);
  ConfigObject(ConfigObject&& other) noexcept;
  ConfigObject& operator=(const ConfigObject& other);
  ConfigObject& operator=(ConfigObject&& other) noexcept;
  ~ConfigObject();

  bool Contains(const std::string& key) const;
  const ConfigData& operator[](const std::string& key) const;
  size_t size() const { return members_.size(); }
  const std::string& GetTypeName() const { return typeName_; }
  const Members& GetMembers() const { return members_; }
  Members& MutableMembers() { return members_; }

  bool operator==(const ConfigObject& other) const;
  bool operator!=(const ConfigObject& other) const { return !(*this == other); }

  ConfigObject& Merge(ConfigObject other, bool overwrite);

 private:
  static void ValidateMembers(const Members& members);

  std::string typeName_;
  Members members_;
};

// Converting reads, one source kind to one target type.
template <typename From, typename To, bool Same>
struct AsIf_Impl {
  To operator()(const From& value, const DataSource& source) const { return static_cast<To>(value); }
};
template <>
struct RAVIXCONF_EXPORT AsIf_Impl<std::string, bool, false> {
  bool operator()(const std::string& value, const DataSource& source) const;
};
template <>
struct AsIf_Impl<double, bool, false> {
  bool operator()(const double& value, const DataSource& source) const { return value != 0.0; }
};
template <>
struct AsIf_Impl<std::string, const char*, false> {
  const char* operator()(const std::string& value, const DataSource& source) const { return value.c_str(); }
};

template <>
bool ConfigData::IsA<bool>() const;
template <>
bool ConfigData::IsA<long long>() const;
template <>
bool ConfigData::IsA<long>() const;
template <>
bool ConfigData::IsA<int>() const;
template <>
bool ConfigData::IsA<unsigned int>() const;
template <>
bool ConfigData::IsA<char>() const;
template <>
bool ConfigData::IsA<double>() const;
template <>
bool ConfigData::IsA<float>() const;
template <>
bool ConfigData::IsA<std::string>() const;
template <>
bool ConfigData::IsA<const char*>() const;
template <>
bool ConfigData::IsA<ConfigArray>() const;
template <>
bool ConfigData::IsA<ConfigObject>() const;

template <>
const bool& ConfigData::AsA<bool>() const;
template <>
const long long& ConfigData::AsA<long long>() const;
template <>
const long& ConfigData::AsA<long>() const;
template <>
const int& ConfigData::AsA<int>() const;
template <>
const unsigned int& ConfigData::AsA<unsigned int>() const;
template <>
const char& ConfigData::AsA<char>() const;
template <>
const double& ConfigData::AsA<double>() const;
template <>
const float& ConfigData::AsA<float>() const;
template <>
const std::string& ConfigData::AsA<std::string>() const;
template <>
const char* const& ConfigData::AsA<const char*>() const;
template <>
const ConfigArray& ConfigData::AsA<ConfigArray>() const;
template <>
const ConfigObject& ConfigData::AsA<ConfigObject>() const;

template <>
std::string ConfigData::AsIf<std::string>() const;

}  // namespace config
}  // namespace ravix

#include "ravixconf/ConfigExceptions.h"
