// Loads the Gaussian-mixture model the configured scorer kind needs, once
// per pipeline, and hands it out to the scorer builders and, as its
// adaptation interface, to speaker adaptation. Only the toolkit, flat and
// quantised kinds load a model here.
#pragma once

#include <boost/shared_ptr.hpp>
#include <string>

#include "ravix/config/config_providers.h"
#include "ravix/models/model_loading.h"
#include "ravix/scorer/flat_gmm_models.h"
#include "ravix/scorer/kaldi_gmm_scorer.h"
#include "ravix_export.h"

namespace ravix {

// What the provider reads of the configured kind's scorer configuration.
struct AcousticModelSettings {
  ScorerTypeConfig kind;
  // "scorer.model_filepath".
  std::string modelPath;
  // "scorer.quantization_scale" of the quantised kind.
  float quantizationScale = 1.0f;
};

// The settings of the configured kind: its model path, and the
// quantisation scale of the quantised kind, from the kind's scorer record.
RAVIX_API AcousticModelSettings acousticModelSettings(const ScorerConfigProvider& config, int arrangementIdx);

class RAVIX_API AdaptationAcousticModelProvider {
 public:
  explicit AdaptationAcousticModelProvider(AcousticModelSettings settings);
  // The settings of the configured kind for the plain keys' arrangement.
  explicit AdaptationAcousticModelProvider(const ScorerConfigProvider& config);

  // Loads the model of the kind; file, magic and version errors propagate.
  void load();

  const boost::shared_ptr<AdaptationAcousticModelsInterface>& adaptationModel() const { return mAdaptationModel; }
  const boost::shared_ptr<KaldiAcousticModel>& kaldiAcousticModel() const { return mKaldiAcousticModel; }
  const boost::shared_ptr<RavixQuantizedAcousticModel>& quantizedAcousticModel() const {
    return mRavixQuantizedAcousticModel;
  }
  const boost::shared_ptr<RavixFlatAcousticModel>& flatAcousticModel() const { return mRavixFlatAcousticModel; }

 private:
  AcousticModelSettings settings_;
  boost::shared_ptr<AdaptationAcousticModelsInterface> mAdaptationModel;
  boost::shared_ptr<KaldiAcousticModel> mKaldiAcousticModel;
  boost::shared_ptr<RavixQuantizedAcousticModel> mRavixQuantizedAcousticModel;
  boost::shared_ptr<RavixFlatAcousticModel> mRavixFlatAcousticModel;
};

}  // namespace ravix
