// The supplemental models a decoder asks its client for: each blob the
// client returns is read as a model archive and becomes a supplemental
// model or a self-describing one by its content type. A model that cannot
// be loaded is logged, counted and left out; the others still load.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "ravix/models/pdc_archive.h"
#include "ravix/sm_store/self_desc_supplemental_model.h"
#include "ravix/sm_store/supplemental_model.h"
#include "ravix_export.h"

namespace ravix {

class RecognitionContext;

// The static model's compatibility ids that the two kinds must match.
struct SupplementalModelCompatibility {
  ModelCompatibilityInfo supplementalModel;
  ModelCompatibilityInfo selfDescSupplementalModel;
};

struct RAVIX_API LoadedSupplementalModels {
  std::vector<boost::shared_ptr<const SupplementalModel>> supplementalModels;
  std::vector<boost::shared_ptr<const SelfDescSupplementalModel>> selfDescSupplementalModels;
};

// Whether the recognition only vets a model set (and asks no client).
RAVIX_API bool isVettingRecognition(const RecognitionContext& context);

// The namespace with the delimiters of supplemental FST names (":" and
// "/") replaced by "|", logged at ERROR when it had any.
RAVIX_API std::string cleanSupplementalNamespace(const std::string& given, const std::string& id);

// Asks the client (never for a vetting recogniser) and loads what it
// returns, in its order. Answer lists of disagreeing lengths throw
// std::invalid_argument; the callback's time and the failure count go to
// the context.
RAVIX_API std::unique_ptr<LoadedSupplementalModels> loadSupplementalModels(
    const std::shared_ptr<RecognitionContext>& context, const std::vector<std::string>& ids,
    const SupplementalModelCompatibility& compatibility);

}  // namespace ravix
