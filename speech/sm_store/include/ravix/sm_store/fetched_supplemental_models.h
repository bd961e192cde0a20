// The supplemental models a recognition fetches from its client once, when
// its decoder is made: the models whose FSTs are unpacked and the models
// whose artifacts are read.
#pragma once

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ravix/core/recognizer_callback.h"
#include "ravix/models/pdc_archive.h"
#include "ravix/sm_store/supplemental_model.h"
#include "ravix_export.h"

namespace ravix {

class RecognitionContext;

struct SupplementalFetchOptions {
  // Told to the client with the request.
  SupplementalModelCompatibilityInfo compatibility;
  // When set, models of another non-zero major version are refused.
  boost::optional<ModelCompatibilityInfo> staticModel;
  // Whether the fetched models' artifacts are read as well.
  bool readArtifacts = true;
};

struct RAVIX_API FetchedSupplementalModels {
  std::vector<boost::shared_ptr<SupplementalModel>> modelsToUnpack;
  std::vector<boost::shared_ptr<SupplementalModel>> modelsWithArtifacts;
  // Models the client sent that could not be read (each logged at ERROR).
  uint64_t discarded = 0;
};

// Asks the client for the models of `ids` in one request (a vetting
// recognition asks nobody). A failed request or an answer whose lists
// disagree in length throws; a model without data is left out, one whose
// bytes cannot be read is left out and counted, archives of other kinds
// (self-describing models among them) are left to loadSupplementalModels.
// Namespaces are cleaned as loadSupplementalModels cleans them.
RAVIX_API std::unique_ptr<FetchedSupplementalModels> fetchSupplementalModels(const RecognitionContext& context,
                                                                            const std::vector<std::string>& ids,
                                                                            const SupplementalFetchOptions& options);

}  // namespace ravix
