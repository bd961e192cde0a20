// The registry of the engine's model sets, by caller-chosen id, with the
// one element-cache bundle they all share.
#pragma once

#include <boost/shared_ptr.hpp>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "ravix/models/model_element_caches.h"
#include "ravix/models/model_set.h"
#include "ravix_export.h"

namespace ravix {

// Abstract registry that newModelSet works through by reference. An id is first reserved, then its
// set is built with the bundle from getModelElementCaches, then addModelSet supplies the finished
// set; if a step fails, deleteModelSet withdraws the reservation.
class RAVIX_API ModelSetManager {
 public:
  virtual ~ModelSetManager();
  // Comes before the build, so the id is already claimed while the models load.
  virtual void reserveModelSetId(const std::string& id) = 0;
  virtual void addModelSet(const std::string& id, const boost::shared_ptr<ModelSet>& modelSet) = 0;
  virtual boost::shared_ptr<ModelSet> getModelSet(const std::string& id) = 0;
  virtual NamedModel getNamedModel(const std::string& id, const std::string& modelName) = 0;
  // The returned pointer keeps the model alive but not its set: once the last reference to the set
  // goes, its destructor purges the shared caches even if the model is still in use.
  virtual std::shared_ptr<Model> getModel(const std::string& id, const std::string& modelName) = 0;
  virtual std::shared_ptr<Model> getDefaultModel(const std::string& id) = 0;
  // The "ModelSetAttributes" (version 2) JSON document of the set.
  virtual std::string getModelSetAttributes(const std::string& id) = 0;
  // Also takes an id that is only reserved, as newModelSet does after a failed build. A caller
  // still holding the set's pointer delays its destructor, and with it the cache purge.
  virtual void deleteModelSet(const std::string& id) = 0;
  virtual void deleteAllModelSets() = 0;
  virtual bool isEmpty() = 0;
  virtual size_t getNumModelSets() = 0;
  virtual void turnOffSecureMode() = 0;
  virtual bool isSecureMode() = 0;
  virtual uint64_t getFstCacheSizeBytes() = 0;
  virtual std::shared_ptr<ModelElementCaches> getModelElementCaches() = 0;
};

class RAVIX_API ModelSetManagerImpl : public ModelSetManager {
 public:
  ModelSetManagerImpl();
  void reserveModelSetId(const std::string& id) override;
  void addModelSet(const std::string& id, const boost::shared_ptr<ModelSet>& modelSet) override;
  boost::shared_ptr<ModelSet> getModelSet(const std::string& id) override;
  NamedModel getNamedModel(const std::string& id, const std::string& modelName) override;
  std::shared_ptr<Model> getModel(const std::string& id, const std::string& modelName) override;
  std::shared_ptr<Model> getDefaultModel(const std::string& id) override;
  std::string getModelSetAttributes(const std::string& id) override;
  void deleteModelSet(const std::string& id) override;
  void deleteAllModelSets() override;
  bool isEmpty() override;
  size_t getNumModelSets() override;
  void turnOffSecureMode() override;
  bool isSecureMode() override;
  uint64_t getFstCacheSizeBytes() override;
  std::shared_ptr<ModelElementCaches> getModelElementCaches() override;

 private:
  std::map<std::string, boost::shared_ptr<ModelSet>> modelSets_;
  // Not recursive: a method holding it must not call another that locks it.
  std::mutex mutex_;
  // Starts on, and the interface offers only a way to turn it off.
  std::atomic<bool> secureMode_{true};
  // Destroyed before modelSets_, yet the bundle survives for the sets' destructors to purge, since
  // ModelSet holds its own shared pointer to its caches.
  std::shared_ptr<ModelElementCaches> caches_;
};

// The engine's model-set creation: reserves the id, builds the set with
// the manager's caches, and on any failure deletes the reservation and
// rethrows; otherwise adds the set.
RAVIX_API boost::shared_ptr<ModelSet> newModelSet(ModelSetManager& manager, const std::string& id,
                                                  const boost::shared_ptr<const ModelSetManifest>& manifest,
                                                  const ModelBuilder& build);

}  // namespace ravix
