/*
 * Loads the statistics of a speaker-id model from the files its configuration names and checks
 * that their dimensions fit together. getSpeakerIdElements is the entry: it hands the cache a
 * reader object, whose call operator builds the i-vector extractor and, when scoring is
 * configured, the PLDA, mean, LDA and confidence parts. The resulting object remembers through its
 * constructor whether scoring was asked for, and both the bool test and validate use that flag to
 * decide which parts must be there. Validation follows the cache lookup, so an element set taken
 * from the cache is checked again.
 */
#include "ravix/models/speaker_id_elements.h"

#include <boost/make_shared.hpp>
#include <stdexcept>

#include "kaldi/util/kaldi-io.h"
#include "ravix/util/clocks.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"

namespace ravix {

namespace {

constexpr int kFeatureConfigDeltas = IVectorExtractionConfig::UBM_MFCC;
constexpr int kFixedDeltas = IVectorExtractionConfig::UBM_LFBE_LDA;

std::string inMsec(util::Stopwatch& watch) { return " in " + std::to_string(watch.elapsedMsec()) + " msec"; }

// Default-constructs the object and lets Kaldi fill it in place, so T needs a default constructor
// and a Kaldi Read method.
template <class T>
boost::shared_ptr<T> readKaldi(const std::string& path) {
  auto object = boost::make_shared<T>();
  kaldi::ReadKaldiObject(path, object.get());
  return object;
}

boost::shared_ptr<SpeakerIdPlda> readPlda(const std::string& path) {
  // Started before the read and queried after the wrapping, so the logged time covers both.
  util::Stopwatch watch(true);
  auto plda = readKaldi<kaldi::Plda>(path);
  auto result = boost::make_shared<SpeakerIdPlda>(plda);
  util::logMessage(util::LOG_DEBUG, "Loaded SpeakerIdPlda file " + path + inMsec(watch));
  return result;
}

}  // namespace

IVectorExtractorElements::~IVectorExtractorElements() = default;

// The fixed kind gives order 0 and window 2 without looking at the UBM settings; the other
// supported kind copies both numbers from them. A third kind throws, so a new kind has to be added
// here before it can load.
DeltaFeatureOption deltaFeatureOptionFor(const SpeakerIdCommonConfig& config) {
  const auto& extraction = config.getComponents()->iVectorExtractionConfig;
  RAVIX_ASSERT(extraction);
  if (extraction->kind == kFixedDeltas) return DeltaFeatureOption{0, 2};
  if (extraction->kind == kFeatureConfigDeltas) {
    const auto ubm = SpeakerIdIVectorExtractionConfigProvider(extraction).getUbmIVectorExtractionConfig();
    return DeltaFeatureOption{ubm->deltaFeaturesOrder, ubm->deltaFeaturesWindow};
  }
  throw std::runtime_error("Delta Feature Option is not supported for this i-vector extraction type");
}

SpeakerIdConfidenceModel::SpeakerIdConfidenceModel(const SpeakerIdConfidenceConfig& config,
                                                   const SpeakerIdServices& services)
    : thresholdLow_(config.confidenceThresholdLow),
      thresholdHigh_(config.confidenceThresholdHigh),
      modelVersion_(config.confidenceModelVersion) {
  util::Stopwatch watch(true);
  const std::string& networkPath = config.confidenceDnnFilePath;
  const std::string& vectorPath = config.confidenceCmvnFilePath;
  // Tested before the call so that a missing callback is reported with the network path it was
  // needed for.
  if (!services.readDnnRtFile) throw std::runtime_error("dnnRt file (" + networkPath + ") cannot be read");
  network_ = services.readDnnRtFile(networkPath);
  kaldi::ReadKaldiObject(vectorPath, &vector_);
  util::logMessage(util::LOG_DEBUG, "Loaded SpeakerIdConfidence ConfidenceModel " + networkPath + " and " +
                                        vectorPath + " with ModelVersion of " + std::to_string(modelVersion_) +
                                        inMsec(watch));
}

// Leaves the scoring parts unset and records that as intended, so the bool test does not take them
// for failed loads.
SpeakerIdElements::SpeakerIdElements(boost::shared_ptr<IVectorExtractorElements> extractor)
    : extractor_(std::move(extractor)), scoring_(false) {}

SpeakerIdElements::SpeakerIdElements(boost::shared_ptr<IVectorExtractorElements> extractor,
                                     boost::shared_ptr<SpeakerIdPlda> plda,
                                     boost::shared_ptr<kaldi::Vector<float>> meanIVector,
                                     boost::shared_ptr<kaldi::Matrix<float>> ldaTransform,
                                     boost::shared_ptr<SpeakerIdConfidenceModel> confidenceModel)
    : extractor_(std::move(extractor)),
      plda_(std::move(plda)),
      meanIVector_(std::move(meanIVector)),
      ldaTransform_(std::move(ldaTransform)),
      confidenceModel_(std::move(confidenceModel)),
      scoring_(true) {}

// With scoring, one null part among the five makes the whole set false; without it, the extractor
// alone decides.
SpeakerIdElements::operator bool() const {
  if (!scoring_) return static_cast<bool>(extractor_);
  return extractor_ && plda_ && meanIVector_ && ldaTransform_ && confidenceModel_;
}

void SpeakerIdElements::validate() const {
  // The dereferences below rely on this check having passed.
  RAVIX_ASSERT(static_cast<bool>(*this));
  if (!scoring_) return;
  const int32_t dim = extractor_->iVectorDim();
  const int32_t columns = ldaTransform_->NumCols();
  // The LDA matrix has one column more than the i-vector has values, as Kaldi's affine transforms
  // do for the offset. An extractor of dimension 400 thus needs 401 columns. The message reports
  // columns - 1, so its two numbers compare directly.
  if (columns != dim + 1) {
    RAVIX_THROW_AT("I-vector dimension mismatch between UBM : " + std::to_string(dim) +
                   " and that from lda transfrom : " + std::to_string(columns - 1));
  }
  // Rows give the size after the transform, so the mean has to match them and not the raw
  // i-vector.
  const int32_t rows = ldaTransform_->NumRows();
  if (rows != meanIVector_->Dim()) {
    RAVIX_THROW_AT("Dimension mismatch between i-vector mean dim : " + std::to_string(meanIVector_->Dim()) +
                   " and lda transfrom matrix row : " + std::to_string(rows));
  }
}

boost::shared_ptr<SpeakerIdElements> SpeakerIdCommonStatsReader::operator()() const {
  const auto& components = *config_.getComponents();
  // Has to come before the dereference on the next line, because it asserts that the extraction
  // configuration exists. It also refuses unsupported kinds before a model file is opened.
  const DeltaFeatureOption option = deltaFeatureOptionFor(config_);
  const IVectorExtractionConfig& extraction = *components.iVectorExtractionConfig;
  util::Stopwatch watch(true);
  if (!services_.buildIVectorExtractorElements) throw std::runtime_error("No i-vector extractor builder");
  auto extractor =
      services_.buildIVectorExtractorElements(extraction.modelFilePath, extraction.tMatrixFilePath, option);
  util::logMessage(util::LOG_DEBUG, "Loaded UbmModel file " + extraction.modelFilePath + " and TMatrix file " +
                                        extraction.tMatrixFilePath + inMsec(watch));
  // Scoring is all or nothing: if one of the three configurations is missing, the other two are
  // ignored and their files are not read.
  const bool scoring = components.speakerIdScoringConfig && components.ldaMatrixTransformConfig &&
                       components.speakerIdConfidenceConfig;
  if (!scoring) return boost::make_shared<SpeakerIdElements>(extractor);

  auto plda = readPlda(components.speakerIdScoringConfig->pldaFilePath);
  // Restarted for each file, so a log line does not include the time of the loads before it.
  watch = util::Stopwatch(true);
  const std::string& meanPath = components.globalIvectorMeanFilePath;
  auto mean = readKaldi<kaldi::Vector<float>>(meanPath);
  util::logMessage(util::LOG_DEBUG, "Loaded MeanIVector file " + meanPath + inMsec(watch));
  watch = util::Stopwatch(true);
  const std::string& ldaPath = components.ldaMatrixTransformConfig->ldaTransformMatrixFilePath;
  auto lda = readKaldi<kaldi::Matrix<float>>(ldaPath);
  util::logMessage(util::LOG_DEBUG, "Loaded LdaTransform file " + ldaPath + inMsec(watch));
  auto confidence = boost::make_shared<SpeakerIdConfidenceModel>(*components.speakerIdConfidenceConfig, services_);
  return boost::make_shared<SpeakerIdElements>(extractor, plda, mean, lda, confidence);
}

boost::shared_ptr<SpeakerIdElements> getSpeakerIdElements(SpeakerIdStatsCache& cache,
                                                          const SpeakerIdCommonConfig& config,
                                                          const SpeakerIdServices& services) {
  // The reader dereferences the components without a check of its own, so a null has to be stopped
  // here.
  RAVIX_ASSERT(config.getComponents());
  // The path alone is the key, so configurations that share a path are taken to mean the same
  // elements.
  auto elements = cache.get(config.path, SpeakerIdCommonStatsReader(config, services));
  elements->validate();
  return elements;
}

}  // namespace ravix
