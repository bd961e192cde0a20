/*
 * Holds the models of one loaded set by name and builds such a set in parallel. buildModelSet
 * starts the build tasks, waits for them and passes the finished map to a ModelSet. Lookups then
 * read that map without a lock, as the methods here leave it unchanged until destruction.
 */
#include "ravix/models/model_set.h"

#include <boost/make_shared.hpp>
#include <exception>
#include <future>

#include "ravix/models/model_element_caches.h"
#include "ravix/util/located_error.h"

namespace ravix {

// Members are initialised in declaration order, so defaultModelName_ must be declared before
// manifest_, whose initialiser moves the pointer away.
ModelSet::ModelSet(std::string id, std::map<std::string, std::shared_ptr<Model>> models,
                   boost::shared_ptr<const ModelSetManifest> manifest, std::shared_ptr<ModelElementCaches> caches)
    : id_(std::move(id)),
      defaultModelName_(manifest ? manifest->getDefaultModelName() : std::string()),
      models_(std::move(models)),
      manifest_(std::move(manifest)),
      caches_(std::move(caches)) {}

ModelSet::~ModelSet() {
  // The models go first, so this set no longer holds them when the caches are purged.
  models_.clear();
  if (caches_) caches_->purgeAfterModelSetDeletion();
}

std::shared_ptr<Model> ModelSet::findModel(const std::string& name) const {
  const auto found = models_.find(name);
  return found == models_.end() ? nullptr : found->second;
}

NamedModel ModelSet::getDefaultModel() const {
  const auto found = models_.find(defaultModelName_);
  if (found == models_.end()) RAVIX_THROW_AT("Default model not present in the model set.");
  return {found->first, found->second};
}

std::vector<std::string> ModelSet::getModelNames() const {
  std::vector<std::string> names;
  for (const auto& item : models_) names.push_back(item.first);
  return names;
}

boost::shared_ptr<ModelSet> buildModelSet(const std::string& id,
                                          const boost::shared_ptr<const ModelSetManifest>& manifest,
                                          const std::shared_ptr<ModelElementCaches>& caches,
                                          const ModelBuilder& build) {
  // One task per distinct configuration file; names sharing a file share the model.
  std::map<std::string, std::future<std::shared_ptr<Model>>> tasks;
  std::map<std::string, std::string> fileOf;
  for (const auto& name : manifest->getConfigKeyList()) {
    const std::string file = manifest->getModelConfigFile(name);
    fileOf[name] = file;
    if (tasks.count(file) != 0) continue;
    // name and file are copied because they change with the loop; the captured references stay
    // valid because the tasks finish before this function returns.
    tasks[file] = std::async(std::launch::async, [&, name, file] { return build(*manifest, name, file, caches, id); });
  }
  std::map<std::string, std::shared_ptr<Model>> byFile;
  std::exception_ptr failure;
  for (auto& task : tasks) {
    try {
      auto model = task.second.get();
      if (!model) throw std::runtime_error("No model was built from " + task.first);
      byFile[task.first] = std::move(model);
    } catch (...) {
      // The first failure in file order is kept, but the loop still waits for the other tasks.
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) {
    // Releases the built models first, so that byFile does not hold them during the purge.
    byFile.clear();
    caches->purgeUnused();
    std::rethrow_exception(failure);
  }
  std::map<std::string, std::shared_ptr<Model>> models;
  for (const auto& item : fileOf) models[item.first] = byFile.at(item.second);
  return boost::make_shared<ModelSet>(id, std::move(models), manifest, caches);
}

}  // namespace ravix
