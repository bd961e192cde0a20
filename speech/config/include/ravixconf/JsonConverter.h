// Engine configuration files in JSON (with comments, trailing commas and
// NaN/Infinity) read into configuration value trees.
#pragma once

#include "ravixconf_export.h"

#include <memory>
#include <string>

#include <rapidjson/document.h>

#include "ravixconf/Platform.h"

namespace ravix {
namespace config {

class RAVIXCONF_EXPORT JsonReader : public FileReader<std::unique_ptr<rapidjson::Document>> {
 public:
  std::unique_ptr<rapidjson::Document> ReadBuffer(const std::string& text) override;
};

class RAVIXCONF_EXPORT JsonConverter : public TypedConverter<std::unique_ptr<rapidjson::Document>> {
 public:
  explicit JsonConverter(std::unique_ptr<FileReader<std::unique_ptr<rapidjson::Document>>> reader)
      : TypedConverter(std::move(reader)) {}
  std::unique_ptr<ConfigData> ConvertData(std::unique_ptr<rapidjson::Document> document, int source_index) override;

  static std::unique_ptr<ConfigData> ConvertObject(const rapidjson::Value& value, int source_index,
                                                   const std::string& key);
  static ConfigData ConvertArray(const rapidjson::Value& value, int source_index, const std::string& key);
};

}  // namespace config
}  // namespace ravix
