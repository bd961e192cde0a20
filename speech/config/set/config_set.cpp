/*
 * Holds the engine's parameters by name, sets them from text and hands them out on lookup. A
 * parameter must be declared before text can reach it, and a rename can be added only once its new
 * name exists. Setting and lookup both consult an optional name filter, which a scoped object can
 * lift for a while. Setting returns false for a filtered name and throws for an undeclared one,
 * unless unknown names are ignored.
 */
#include "ravix/config/config_set.h"

#include <sys/stat.h>

#include <algorithm>
#include <stdexcept>

#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"

namespace ravix {

FeFactoryConfigProvider::~FeFactoryConfigProvider() = default;
ScorerConfigProvider::~ScorerConfigProvider() = default;

ConfigSet::ConfigSet(std::string configDir, bool ignoreUnknownParams)
    : mConfigDir(std::move(configDir)), mIgnoreUnknownParams(ignoreUnknownParams) {
  mParamMap.max_load_factor(1.0f);
}

ConfigSet::~ConfigSet() = default;

void ConfigSet::declareParam(std::shared_ptr<ParamAbc> param) {
  const std::string name = param->name();
  if (mParamMap.count(name) == 0) {
    // Inserting at upper_bound keeps the names sorted; declaring a name again replaces the
    // parameter without adding a second entry.
    mSortedParamNames.insert(std::upper_bound(mSortedParamNames.begin(), mSortedParamNames.end(), name), name);
  }
  mParamMap[name] = std::move(param);
}

void ConfigSet::addRenamedParam(const std::string& oldName, const std::string& newName) {
  RAVIX_ASSERT(mParamMap.count(newName) > 0);
  mRenamedParams[oldName] = newName;
}

bool ConfigSet::setParamFromText(std::string& name, std::string& value, bool fromOverrides,
                                 const std::string& baseDirectory) {
  // The filter sees the name as given, before any rename is applied.
  if (mParamFilter && mParamFilter->count(name) == 0) return false;
  const auto renamed = mRenamedParams.find(name);
  if (renamed != mRenamedParams.end()) {
    util::logMessage(util::LOG_WARN,
                     name + " has been renamed. Use the new name " + renamed->second + " instead.");
    // Written through the reference, so the caller sees the new name too.
    name = renamed->second;
  }
  const auto found = mParamMap.find(name);
  if (found != mParamMap.end()) {
    ParamAbc& param = *found->second;
    if (param.removed()) {
      util::logMessage(util::LOG_WARN, "parameter " + name +
                                           " has been removed and setting it has no effect; and in the future, "
                                           "setting it will cause an exception");
    }
    if (fromOverrides) param.prepareOverrideText(value);
    param.setFromString(value);
    if (param.paramType() == FILEPATH) static_cast<FilePathParam&>(param).setBaseDirectory(baseDirectory);
    return true;
  }
  if (mIgnoreUnknownParams) {
    util::logMessage(util::LOG_WARN,
                     "Parameter " + name + " is unknown to this engine. Ignoring this parameter value");
    return true;
  }
  throw std::runtime_error(std::string("Unrecognized parameter name in ") + (fromOverrides ? "overrides" : "config file") +
                           ": " + name);
}

std::shared_ptr<ParamAbc> ConfigSet::getParam(const std::string& key) const {
  const auto found = mParamMap.find(key);
  // An undeclared name gives a logic_error, a declared one outside the filter a runtime_error.
  if (found == mParamMap.end()) throw std::logic_error("Invalid parameter " + key + " queried");
  if (mParamFilter && mParamFilter->count(key) == 0) {
    throw std::runtime_error("Parameter " + key + " not in parameter filter");
  }
  return found->second;
}

// The destructor puts the filter back, so the set must outlive this object.
ParamFilterSuspension::ParamFilterSuspension(ConfigSet& set) : set_(set), filter_(std::move(set.mParamFilter)) {
  // A moved-from boost::optional stays engaged, so it has to be cleared explicitly for lookups to
  // go unfiltered.
  set_.mParamFilter = boost::none;
}

ParamFilterSuspension::~ParamFilterSuspension() { set_.mParamFilter = std::move(filter_); }

void requireFileExistsInModel(const std::string& path) {
  // An empty path counts as no file named and passes.
  if (path.empty()) return;
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    throw std::runtime_error(
        "Config file defines the file path, but it does not exist in the model. The file path is: " + path);
  }
}

}  // namespace ravix
