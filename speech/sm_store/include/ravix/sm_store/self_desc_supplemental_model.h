// A self-describing supplemental model: an archive of content type
// "interaction_context_sdsm" whose "manifest.json" lists its artifacts
// (name, type, format, the archive file holding it, and free properties).
#pragma once

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <string>
#include <vector>

#include "ravix/models/versioned_model.h"
#include "ravix/util/tensor_readers.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API SelfDescSupplementalModel : public VersionedModel<1, 1> {
 public:
  static const std::string MODEL_TYPE;     // "interaction_context_sdsm"
  static const std::string MANIFEST_NAME;  // "manifest.json"

  // Checks the archive as every versioned model does, then reads its
  // manifest; a missing or malformed manifest, a missing member, or a
  // location that is not a file of the archive throws.
  SelfDescSupplementalModel(const PdcArchive& archive, const ModelCompatibilityInfo& staticModel);

  const std::vector<boost::shared_ptr<SupplementalArtifact>>& getArtifacts() const { return artifacts_; }

 private:
  void readManifest();

  std::vector<boost::shared_ptr<SupplementalArtifact>> artifacts_;
};

}  // namespace ravix
