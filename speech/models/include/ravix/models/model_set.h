// A loaded model set: its models by name (names with the same
// configuration file share one model), its manifest and the shared
// element caches, which it purges when it goes.
#pragma once

#include <boost/shared_ptr.hpp>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ravix/models/model.h"
#include "ravix_export.h"

namespace ravix {

struct NamedModel {
  std::string name;
  std::shared_ptr<Model> model;
};

class RAVIX_API ModelSet {
 public:
  ModelSet(std::string id, std::map<std::string, std::shared_ptr<Model>> models,
           boost::shared_ptr<const ModelSetManifest> manifest, std::shared_ptr<ModelElementCaches> caches);
  // Releases the models, then purges the shared caches.
  ~ModelSet();
  ModelSet(const ModelSet&) = delete;
  ModelSet& operator=(const ModelSet&) = delete;

  const std::string& id() const { return id_; }
  std::shared_ptr<Model> findModel(const std::string& name) const;
  // Throws "Default model not present in the model set." when missing.
  NamedModel getDefaultModel() const;
  std::vector<std::string> getModelNames() const;
  const boost::shared_ptr<const ModelSetManifest>& manifest() const { return manifest_; }

 private:
  std::string id_;
  std::string defaultModelName_;
  std::map<std::string, std::shared_ptr<Model>> models_;
  boost::shared_ptr<const ModelSetManifest> manifest_;
  std::shared_ptr<ModelElementCaches> caches_;
};

// Builds one model: (manifest, model name, configuration file, caches, model-set id).
using ModelBuilder = std::function<std::shared_ptr<Model>(const ModelSetManifest&, const std::string&,
                                                          const std::string&, const std::shared_ptr<ModelElementCaches>&,
                                                          const std::string&)>;

// Loads one model per distinct configuration file of the manifest, on
// parallel tasks; the first failure of any task is rethrown after all end.
RAVIX_API boost::shared_ptr<ModelSet> buildModelSet(const std::string& id,
                                                    const boost::shared_ptr<const ModelSetManifest>& manifest,
                                                    const std::shared_ptr<ModelElementCaches>& caches,
                                                    const ModelBuilder& build);

}  // namespace ravix
