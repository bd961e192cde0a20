// Building configuration values in code.
#pragma once

#include "ravixconf_export.h"

#include <memory>
#include <string>
#include <utility>

#include "ravixconf/ConfigData.h"

namespace ravix {
namespace config {

class RAVIXCONF_EXPORT ConfigDataBuilder {
 public:
  class ObjectBuilder {
   public:
    explicit ObjectBuilder(std::string typeName) : typeName_(std::move(typeName)) {}

    void ValidateKey(const std::string& key) const;

    ObjectBuilder& WithMember(std::string key, std::unique_ptr<ConfigData> value) {
      ValidateKey(key);
      members_[std::move(key)] = std::move(value);
      return *this;
    }
    template <typename T>
    ObjectBuilder& WithMember(std::string key, T value) {
      ValidateKey(key);
      members_[std::move(key)] =
          std::make_unique<ConfigData>(std::move(value), ConfigData::kNoSource, ConfigData::kNoLine);
      return *this;
    }
    ObjectBuilder& WithCondMember(std::string key, std::unique_ptr<ConfigData> value, bool include) {
      ValidateKey(key);
      if (include) members_[std::move(key)] = std::move(value);
      return *this;
    }

    std::unique_ptr<ConfigData> Build();
    ConfigData BuildBare();

   private:
    std::string typeName_;
    ConfigObject::Members members_;
  };

  class ArrayBuilder {
   public:
    ArrayBuilder& With(std::unique_ptr<ConfigData> value);
    std::unique_ptr<ConfigData> Build();
    ConfigData BuildBare();

   private:
    ConfigArray elements_;
  };

  static ObjectBuilder MakeObject(std::string typeName) { return ObjectBuilder(std::move(typeName)); }
  static ArrayBuilder MakeArray() { return ArrayBuilder(); }
};

}  // namespace config
}  // namespace ravix
