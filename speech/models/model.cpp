#include "ravix/models/model.h"

#include <algorithm>
#include <stdexcept>

#include "ravix/system/json_files.h"
#include "ravix/util/json_object_type.h"
#include "ravix/util/small_utils.h"

#include "ravix/util/logging.h"

namespace ravix {

ModelSetManifest::ModelSetManifest(std::vector<std::pair<std::string, std::string>> configFiles,
                                   std::string defaultModel, std::string checksum)
    : configFiles_(std::move(configFiles)), defaultModel_(std::move(defaultModel)), checksum_(std::move(checksum)) {}

ModelSetManifest ModelSetManifest::readManifestFile(const std::string& path) {
  const boost::shared_ptr<Json> json = readJson(boost::filesystem::path(path));
  verifyJsonObjectType(*json, "ModelSetManifest", 1);
  const std::string directory = util::parentDirectory(path);
  const std::string defaultModel = json->getMember("default_model_name")->getString();
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& model : json->getMember("models")->members()) {
    if (!model.second->isObject()) throw std::runtime_error("Model entry " + model.first + " is not an object");
    files.emplace_back(model.first,
                       resolvePathRelativeTo(directory, model.second->getMember("config_file_path")->getString()));
  }
  std::sort(files.begin(), files.end());
  const bool known = std::any_of(files.begin(), files.end(), [&defaultModel](const auto& f) { return f.first == defaultModel; });
  if (!known) throw std::runtime_error("The default model " + defaultModel + " is not among the manifest's models");
  ModelSetManifest manifest(std::move(files), defaultModel);
  manifest.manifestDir_ = directory;
  return manifest;
}

std::vector<std::string> ModelSetManifest::getConfigKeyList() const {
  std::vector<std::string> keys;
  for (const auto& item : configFiles_) keys.push_back(item.first);
  return keys;
}

std::string ModelSetManifest::getModelConfigFile(const std::string& name) const {
  auto byName = [](const std::string& wanted) {
    return [&wanted](const std::pair<std::string, std::string>& item) { return item.first == wanted; };
  };
  auto found = std::find_if(configFiles_.begin(), configFiles_.end(), byName(name));
  if (found != configFiles_.end()) return found->second;
  util::logMessage(3, "No model named '" + name + "' in the manifest; using the default model's configuration");
  found = std::find_if(configFiles_.begin(), configFiles_.end(), byName(defaultModel_));
  return found == configFiles_.end() ? std::string() : found->second;
}

DecoderFactory::~DecoderFactory() = default;
void DecoderFactory::serializePrecomputeData() {}
void DecoderFactory::dumpComposeCache() {}
boost::shared_ptr<const SubwordSymbolTable> DecoderFactory::getSubwordSymbolTable() { return {}; }
boost::optional<int32_t> DecoderFactory::getOptionalWordId() { return boost::none; }

Model::Model(std::string name, std::string modelSetId, ModelAttributesConfig attributes,
             std::shared_ptr<ModelElementCaches> caches)
    : name_(std::move(name)),
      modelSetId_(std::move(modelSetId)),
      attributes_(std::move(attributes)),
      caches_(std::move(caches)) {}

Model::~Model() = default;

}  // namespace ravix
