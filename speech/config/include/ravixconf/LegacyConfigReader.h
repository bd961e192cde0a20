// The older line-oriented configuration format: key = value assignments,
// whole-line comments and INCLUDE directives.
#pragma once

#include "ravixconf_export.h"

#include <memory>
#include <string>
#include <unordered_set>

#include "ravixconf/Platform.h"

namespace ravix {
namespace config {

struct RAVIXCONF_EXPORT FilePathTextHash {
  size_t operator()(const stdutil::FilePath& path) const { return std::hash<std::string>()(path.str()); }
};

class RAVIXCONF_EXPORT LegacyConfigReader : public FileReader<std::unique_ptr<ConfigData>> {
 public:
  using IncludedFiles = std::unordered_set<stdutil::FilePath, FilePathTextHash>;

  std::unique_ptr<ConfigData> ReadFile(const stdutil::FilePath& path, int source_index) override;
  std::unique_ptr<ConfigData> ReadBuffer(const std::string& text) override;
  ConfigData ParseFile(IncludedFiles& included, const std::string& path, int source_index);
};

}  // namespace config
}  // namespace ravix
