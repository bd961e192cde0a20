#include "ravix/models/model_config_set.h"

#include <algorithm>
#include <boost/make_shared.hpp>

#include "ravix/config/config_set.h"
#include "ravix/models/reconciliation_model.h"

namespace ravix {

boost::shared_ptr<const ConfigSet> modelConfigSet(const ReconciliationConfig& config, const std::string& directory) {
  auto set = boost::make_shared<ConfigSet>(directory);
  set->registerSchema();
  const std::vector<std::string>& declared = set->sortedParamNames();
  for (const auto& setting : config.settings) {
    if (!std::binary_search(declared.begin(), declared.end(), setting.first)) continue;
    std::string name = setting.first;
    std::string value = setting.second;
    const ParamKind kind = set->getParam(name)->paramType();
    if (kind == STRING || kind == FILEPATH) {
      value = "\"" + value + "\"";
    } else if (value == "true" || value == "false") {
      value = value == "true" ? "1" : "0";
    }
    set->setParamFromText(name, value, false, directory);
  }
  return set;
}

}  // namespace ravix
