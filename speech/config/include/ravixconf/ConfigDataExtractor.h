// Cuts selected sub-trees out of a configuration tree by slash-separated
// path rules with ~-escapes ("~1" for "/", "~0" for "~").
#pragma once

#include "ravixconf_export.h"

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "ravixconf/ConfigData.h"

namespace ravix {
namespace config {

struct RAVIXCONF_EXPORT ExtractorRule {
  std::vector<std::string> tokens;
  std::string text;
};

class RAVIXCONF_EXPORT ConfigDataExtractor {
 public:
  static std::unique_ptr<ConfigData> Extract(const ConfigData& data, std::vector<std::string> rules);
  static std::vector<std::string> PruneRules(std::vector<std::string> rules);
  static std::unique_ptr<ConfigData> ExtractOneRule(const ConfigData& data, ConfigData* partial,
                                                    const ExtractorRule& rule, unsigned int index);
  static std::string BuildRuleStr(std::initializer_list<const char*> tokens);
  static ExtractorRule ParseRule(const std::string& text);
};

}  // namespace config
}  // namespace ravix
