// Checks a parsed configuration tree against a schema and builds the tree
// the engine gets: overrides, coercions and defaults applied, unknown data
// dropped or refused by the schema's policy.
#pragma once

#include "ravixconf_export.h"

#include <memory>
#include <string>

#include "ravixconf/ConfigData.h"
#include "ravixconf/ConfigSchema.h"
#include "ravixconf/Properties.h"

namespace ravix {
namespace config {

class RAVIXCONF_EXPORT Validator {
 public:
  std::unique_ptr<ConfigData> ValidateConfigData(std::unique_ptr<ConfigData> data, const ConfigSchema& schema);
  ConfigData ValidateConfigObject(ConfigData data, const ConfigSchema::Impl& schema, const std::string& typeName);
  ConfigData ValidateConfigArray(ConfigData data, const PropertyArray& property, const ConfigSchema::Impl& schema);
};

}  // namespace config
}  // namespace ravix
