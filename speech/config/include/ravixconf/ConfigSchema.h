// A schema: the object types a configuration may contain, their versions and
// properties, nested schemas, whole-configuration checks and the policy for
// data the schema does not describe.
#pragma once

#include "ravixconf_export.h"

#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ravixconf/ConfigData.h"
#include "ravixconf/Property.h"

namespace ravix {
namespace config {

class RAVIXCONF_EXPORT ConfigSchema {
 public:
  class Impl;
  using CustomCriterion = std::function<bool(const ConfigData&)>;

  ConfigSchema(std::string name, int version);
  ConfigSchema(const ConfigSchema& other);
  ConfigSchema(ConfigSchema&& other) noexcept;
  ConfigSchema& operator=(const ConfigSchema& other);
  ConfigSchema& operator=(ConfigSchema&& other) noexcept;
  ~ConfigSchema();

  bool operator==(const ConfigSchema& other) const;
  bool operator!=(const ConfigSchema& other) const { return !(*this == other); }

  const std::string& GetName() const;
  int GetVersion() const;

  ConfigSchema& RegisterObject(std::string name, int version);
  bool IsObjectRegistered(const std::string& name) const;
  int GetObjectVersion(const std::string& name) const;
  ConfigSchema& RegisterNestedSchema(const ConfigSchema& other);
  bool IsSchemaRegistered(const std::string& name) const;
  ConfigSchema& RegisterProperty(const std::string& objectName, const Property& property);
  ConfigSchema& RegisterProperty(const std::string& objectName, std::unique_ptr<Property> property);
  Property& GetProperty(const std::string& objectName, const std::string& key);
  bool IsPropertyRegistered(const std::string& objectName, const std::string& key) const;
  ConfigSchema& SetThrowOnUnrecognizedData(bool shouldThrow);
  bool ShouldThrowOnUnrecognizedData() const;
  void AddCustomValidationCriterion(std::string name, CustomCriterion criterion);
  ConfigSchema CloneOptional() const;

  template <typename P>
  P& Register(const std::string& objectName, const std::string& key) {
    RegisterProperty(objectName, std::unique_ptr<Property>(new P(key)));
    return dynamic_cast<P&>(GetProperty(objectName, key));
  }

  const Impl& GetImpl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

struct RAVIXCONF_EXPORT ObjectSchema {
  ObjectSchema(std::string name, int version, const ConfigSchema::Impl* owner);
  ObjectSchema(const ObjectSchema& other, const ConfigSchema::Impl* owner);

  // The property for a member key: the named one, else the first pattern
  // property whose expression matches the whole key; null when none.
  const Property* FindProperty(const std::string& key) const;

  std::string name;
  int version;
  const ConfigSchema::Impl* owner;
  std::unordered_map<std::string, Property*> propertyIndex;
  std::unordered_map<std::string, std::unique_ptr<Property>> namedProperties;
  std::vector<std::pair<std::regex, std::unique_ptr<Property>>> patternProperties;
};

class RAVIXCONF_EXPORT ConfigSchema::Impl {
 public:
  Impl(std::string name, int version);
  Impl(const Impl& other);
  Impl& operator=(const Impl& other);

  void RegisterObject(std::string name, int version);
  void RegisterNestedSchema(const ConfigSchema& other);
  void RegisterProperty(const std::string& objectName, std::unique_ptr<Property> property);
  const ObjectSchema& GetObjectSchema(const std::string& name) const;
  // Only the schema's own object types, not those of nested schemas.
  const ObjectSchema* FindOwnObject(const std::string& name) const;
  void AddCustomValidationCriterion(std::string name, CustomCriterion criterion);

  std::string name;
  int version;
  std::unordered_map<std::string, ObjectSchema> objects;
  std::unordered_map<std::string, ConfigSchema> nestedSchemas;
  bool throwOnUnrecognizedData = false;
  std::vector<std::pair<std::string, CustomCriterion>> customCriteria;

 private:
  void CopyObjects(const Impl& other);
};

}  // namespace config
}  // namespace ravix
