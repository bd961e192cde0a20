/*
 * Picks the acoustic model file named by the scorer configuration and loads it for adaptation.
 * acousticModelSettings() reduces the configuration to a kind, a path and a scale; load() then
 * reads or maps the file by kind. A loaded model is held twice, under its own type and as the
 * general adaptation model, both sharing one object.
 */
#include "ravix/scorer/acoustic_model_provider.h"

#include <boost/make_shared.hpp>

#include "kaldi/util/kaldi-io.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"

namespace ravix {
namespace {

constexpr int kLogInfo = 4;

}  // namespace

AcousticModelSettings acousticModelSettings(const ScorerConfigProvider& config, int arrangementIdx) {
  AcousticModelSettings settings;
  settings.kind = config.getScorerType(arrangementIdx);
  // Only the getter that matches the kind is called. For kinds that load nothing the path keeps
  // its default value.
  switch (settings.kind.getType()) {
    case ScorerTypeConfig::QUANTIZED_GMM: {
      const QuantizedGmmScorerConfig quantized = config.getQuantizedGmmScorerConfig();
      settings.modelPath = quantized.modelFilePath;
      settings.quantizationScale = quantized.quantizationScale;
      break;
    }
    case ScorerTypeConfig::KALDI_GMM:
      settings.modelPath = config.getKaldiGmmScorerConfig().modelFilePath;
      break;
    case ScorerTypeConfig::RAVIX_GMM:
      settings.modelPath = config.getRavixGmmScorerConfig().modelFilePath;
      break;
    default:
      break;  // nothing is loaded for the other kinds
  }
  return settings;
}

AdaptationAcousticModelProvider::AdaptationAcousticModelProvider(AcousticModelSettings settings)
    : settings_(std::move(settings)) {}

AdaptationAcousticModelProvider::AdaptationAcousticModelProvider(const ScorerConfigProvider& config)
    : settings_(acousticModelSettings(config, -1)) {}

// The constructors only store settings, so no model is there until this has run. For kinds outside
// the three cases it does nothing and raises no error.
void AdaptationAcousticModelProvider::load() {
  const std::string& path = settings_.modelPath;
  switch (settings_.kind.getType()) {
    case ScorerTypeConfig::QUANTIZED_GMM: {
      auto quantizer = boost::make_shared<FixedPointQuantizer>(settings_.quantizationScale);
      mRavixQuantizedAcousticModel = loadQuantizedAcousticModel(path, quantizer, settings_.kind.memoryMap);
      // Checked before mAdaptationModel is set, so a failed load does not replace it.
      RAVIX_ASSERT(mRavixQuantizedAcousticModel);
      mAdaptationModel = mRavixQuantizedAcousticModel;
      break;
    }
    case ScorerTypeConfig::KALDI_GMM: {
      util::logMessage(kLogInfo, "Read Kaldi GMM " + path + "...");
      bool binary = false;
      // Opening the file also reads its header and sets binary, which Read() needs to choose the
      // format, so the order matters. Kaldi throws if the file cannot be opened.
      kaldi::Input input(path, &binary);
      auto model = boost::make_shared<KaldiAcousticModel>();
      model->Read(input.Stream(), binary);
      mKaldiAcousticModel = model;
      RAVIX_ASSERT(mKaldiAcousticModel);
      mAdaptationModel = mKaldiAcousticModel;
      break;
    }
    case ScorerTypeConfig::RAVIX_GMM: {
      // Mapping and reading fill the same member, so the steps after this do not depend on which
      // was used.
      if (settings_.kind.memoryMap) {
        mRavixFlatAcousticModel = mapFlatAcousticModel(path);
      } else {
        mRavixFlatAcousticModel = readFlatAcousticModel(path);
      }
      RAVIX_ASSERT(mRavixFlatAcousticModel);
      mAdaptationModel = mRavixFlatAcousticModel;
      break;
    }
    default:
      break;
  }
}

}  // namespace ravix
