// The model-wide data of speaker identification, built once per
// speaker-id configuration file and shared through the speaker-id
// statistics cache: the i-vector extractor, PLDA, mean i-vector, LDA
// transform and confidence model.
#pragma once

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kaldi/ivector/plda.h"
#include "kaldi/matrix/kaldi-matrix.h"
#include "kaldi/matrix/kaldi-vector.h"
#include "ravix/config/fe_use_case_configs.h"
#include "ravix/models/model_element_caches.h"
#include "ravix_export.h"

namespace ravix {

struct DeltaFeatureOption {
  int32_t order = 0;
  int32_t window = 2;
};

// The i-vector extractor built from a UBM and a T matrix (acoustic scoring).
class RAVIX_API IVectorExtractorElements {
 public:
  virtual ~IVectorExtractorElements();
  virtual int32_t iVectorDim() const = 0;
};

// What the speaker-id elements need of the acoustic-scoring components.
struct RAVIX_API SpeakerIdServices {
  std::function<boost::shared_ptr<IVectorExtractorElements>(const std::string& ubm, const std::string& tMatrix,
                                                            const DeltaFeatureOption& option)>
      buildIVectorExtractorElements;
  // The neural runtime's network file reader; the network is held as it is.
  std::function<boost::shared_ptr<const void>(const std::string& path)> readDnnRtFile;
};

class RAVIX_API SpeakerIdPlda {
 public:
  explicit SpeakerIdPlda(boost::shared_ptr<kaldi::Plda> plda) : plda_(std::move(plda)) {}
  const boost::shared_ptr<kaldi::Plda>& plda() const { return plda_; }
  bool flag() const { return flag_; }

 private:
  boost::shared_ptr<kaldi::Plda> plda_;
  bool flag_ = true;
};

class RAVIX_API SpeakerIdConfidenceModel {
 public:
  SpeakerIdConfidenceModel(const SpeakerIdConfidenceConfig& config, const SpeakerIdServices& services);
  const boost::shared_ptr<const void>& network() const { return network_; }
  const kaldi::Vector<float>& vector() const { return vector_; }
  uint32_t thresholdLow() const { return thresholdLow_; }
  uint32_t thresholdHigh() const { return thresholdHigh_; }
  uint32_t modelVersion() const { return modelVersion_; }

 private:
  boost::shared_ptr<const void> network_;
  kaldi::Vector<float> vector_;
  uint32_t thresholdLow_;
  uint32_t thresholdHigh_;
  uint32_t modelVersion_;
};

class RAVIX_API SpeakerIdElements {
 public:
  // Extractor only: no scoring part.
  explicit SpeakerIdElements(boost::shared_ptr<IVectorExtractorElements> extractor);
  SpeakerIdElements(boost::shared_ptr<IVectorExtractorElements> extractor, boost::shared_ptr<SpeakerIdPlda> plda,
                    boost::shared_ptr<kaldi::Vector<float>> meanIVector,
                    boost::shared_ptr<kaldi::Matrix<float>> ldaTransform,
                    boost::shared_ptr<SpeakerIdConfidenceModel> confidenceModel);

  // All parts that the scoring flag asks for are present.
  explicit operator bool() const;
  // Presence first, then the LDA transform against the i-vector and mean
  // dimensions.
  void validate() const;

  const boost::shared_ptr<IVectorExtractorElements>& extractor() const { return extractor_; }
  const boost::shared_ptr<SpeakerIdPlda>& plda() const { return plda_; }
  const boost::shared_ptr<kaldi::Vector<float>>& meanIVector() const { return meanIVector_; }
  const boost::shared_ptr<kaldi::Matrix<float>>& ldaTransform() const { return ldaTransform_; }
  const boost::shared_ptr<SpeakerIdConfidenceModel>& confidenceModel() const { return confidenceModel_; }
  bool scoring() const { return scoring_; }

 private:
  boost::shared_ptr<IVectorExtractorElements> extractor_;
  boost::shared_ptr<SpeakerIdPlda> plda_;
  boost::shared_ptr<kaldi::Vector<float>> meanIVector_;
  boost::shared_ptr<kaldi::Matrix<float>> ldaTransform_;
  boost::shared_ptr<SpeakerIdConfidenceModel> confidenceModel_;
  bool scoring_;
};

// The speaker-id statistics cache's reader.
class RAVIX_API SpeakerIdCommonStatsReader {
 public:
  SpeakerIdCommonStatsReader(const SpeakerIdCommonConfig& config, const SpeakerIdServices& services)
      : config_(config), services_(services) {}
  boost::shared_ptr<SpeakerIdElements> operator()() const;
  static uint64_t size() { return 0; }

 private:
  const SpeakerIdCommonConfig& config_;
  const SpeakerIdServices& services_;
};

// The shared, validated elements of a configuration; validation failures
// release them, so a later request loads them again.
RAVIX_API boost::shared_ptr<SpeakerIdElements> getSpeakerIdElements(SpeakerIdStatsCache& cache,
                                                                    const SpeakerIdCommonConfig& config,
                                                                    const SpeakerIdServices& services);

// The delta option of an extraction type: 2 fixed, 1 from the UBM
// extraction record's delta features; any other type throws.
RAVIX_API DeltaFeatureOption deltaFeatureOptionFor(const SpeakerIdCommonConfig& config);

}  // namespace ravix
