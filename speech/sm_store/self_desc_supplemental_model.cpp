/*
 * Turns a model archive that describes itself through a JSON manifest into a list of artifacts.
 * The base class receives the archive with the expected type and compatibility ids, then the
 * manifest is parsed and each entry is matched to the blob at its location. This happens in the
 * constructor, so an exception on the way means there is no model object at all.
 */
#include "ravix/sm_store/self_desc_supplemental_model.h"

#include <boost/make_shared.hpp>
#include <stdexcept>

#include "ravix/util/json.h"

namespace ravix {

const std::string SelfDescSupplementalModel::MODEL_TYPE = "interaction_context_sdsm";
const std::string SelfDescSupplementalModel::MANIFEST_NAME = "manifest.json";

namespace {

const std::string& stringMember(const Json& object, const std::string& key) {
  return object.getMember(key)->getString();
}

}  // namespace

SelfDescSupplementalModel::SelfDescSupplementalModel(const PdcArchive& archive,
                                                     const ModelCompatibilityInfo& staticModel)
    : VersionedModel<1, 1>(archive, MODEL_TYPE, staticModel) {
  readManifest();
}

void SelfDescSupplementalModel::readManifest() {
  const Blob& bytes = getBlob(MANIFEST_NAME);
  const Json::Ptr manifest = Json::parse(std::string(bytes.begin(), bytes.end()));
  stringMember(*manifest, "schema-version");  // required; any version is read alike
  const Json::Ptr artifacts = manifest->getMember("artifacts");
  // One blob is the manifest itself; the guard keeps 0 - 1 from being passed to reserve.
  if (getBlobCount() > 0) artifacts_.reserve(getBlobCount() - 1);
  for (const Json::Ptr& entry : artifacts->elements()) {
    const std::string& name = stringMember(*entry, "name");
    const std::string& type = stringMember(*entry, "type");
    const std::string& format = stringMember(*entry, "format");
    const std::string& location = stringMember(*entry, "location");
    boost::shared_ptr<const Json> properties;
    if (entry->hasMember("properties")) properties = entry->getMember("properties");
    // One entry without its blob rejects the whole model, not just that artifact.
    if (!hasBlob(location)) throw std::runtime_error("Manifest lists missing artifact location: " + location);
    const Blob& data = getBlob(location);
    // The bytes are copied into the artifact's string, zero bytes included; properties stays null
    // when the entry has none.
    artifacts_.push_back(boost::make_shared<SupplementalArtifact>(name, type, format, location,
                                                                  std::string(data.begin(), data.end()), properties));
  }
}

}  // namespace ravix
