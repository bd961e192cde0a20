/*
 * Turns enrollment utterances into speaker data. A factory holds a configuration and the loaded
 * models, and its create() hands out a processor that gathers statistics and then builds one
 * product. The GMM route yields an enrollment profile, while the two UBM processors yield a
 * speaker-id model; asking a processor for the other product throws. In the online UBM case the
 * statistics arrive through a shared accumulator and not through the processor. The factory
 * constructors check the configuration, so later steps can dereference it.
 */
#include "ravix/models/ivector_enrollment_buildtime.h"

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <stdexcept>
#include <string>

#include "kaldi/util/kaldi-io.h"
#include "kaldi/util/table-types.h"
#include "ravix/config/fe_use_case_configs.h"
#include "ravix/speaker_id/mutable_model.h"
#include "ravix/speaker_id/ubm_online_stats.h"
#include "ravix/util/located_error.h"

namespace ravix {

namespace {

[[noreturn]] void unimplemented() { throw std::runtime_error("Unimplemented"); }

// The model gets its own copy of the vector, so callers may pass a local.
boost::shared_ptr<SpeakerIdModel> speakerIdModelOf(const EnrollmentProfileProperties& request,
                                                   const kaldi::VectorBase<float>& iVector) {
  return boost::make_shared<SpeakerIdModel>(request.modelCompatibility, std::make_shared<kaldi::Vector<float>>(iVector),
                                            0, 0, 0.0, 0.0);
}

// The reference points into the configuration and lives only as long as it does. Constructors also
// call this just for its assertions and drop the result.
const EnrollmentAcceptanceConfig& propertiesOf(const boost::shared_ptr<const IVectorEnrollmentBuilderConfig>& config) {
  RAVIX_ASSERT(config);
  RAVIX_ASSERT(config->profileProperties);
  return *config->profileProperties;
}

// Null when the extraction configuration is of another type or absent, so callers assert the
// result before using it.
boost::shared_ptr<const GmmIVectorExtractionConfig> gmmConfigOf(const IVectorEnrollmentBuilderConfig& config) {
  return boost::dynamic_pointer_cast<const GmmIVectorExtractionConfig>(config.iVectorExtractionConfig);
}

}  // namespace

IVectorEnrollmentBuilderConfig::IVectorEnrollmentBuilderConfig(
    boost::shared_ptr<const EnrollmentAcceptanceConfig> profileProperties_,
    boost::shared_ptr<const IVectorExtractionConfig> iVectorExtractionConfig_, boost::shared_ptr<const void> third_)
    : profileProperties(std::move(profileProperties_)),
      iVectorExtractionConfig(std::move(iVectorExtractionConfig_)),
      third(std::move(third_)) {}

EnrollmentBuildtimeFactory::~EnrollmentBuildtimeFactory() = default;

// The base class initializer dereferences profileProperties before the body runs, so it must
// already be known to be set; the GMM factory's constructor sees to that.
IVectorStatsBuildtimeProcessor::IVectorStatsBuildtimeProcessor(const IVectorEnrollmentBuilderConfig& builderConfig,
                                                               boost::shared_ptr<Id2phone> id2phone,
                                                               std::shared_ptr<const fst::SymbolTable> wordSymbols,
                                                               const kaldi::Matrix<float>& t)
    : EnrollmentBuildtimeProcessor(*builderConfig.profileProperties, std::move(id2phone), std::move(wordSymbols)) {
  const auto iVectorExtractionConfig = gmmConfigOf(builderConfig);
  RAVIX_ASSERT(iVectorExtractionConfig);
  // Its own elements, not the engine-wide cache's: the build owns them.
  accumulator_ = GmmIVectorDecayingStatsAccumulatorFactory(iVectorExtractionConfig, t).create();
}

boost::shared_ptr<EnrollmentProfile> IVectorStatsBuildtimeProcessor::buildEnrollmentProfile(
    const EnrollmentProfileProperties& properties) {
  // The profile is given a statistics object of its own, not a reference to the accumulator's.
  // Passing statistics picks the constructor for a profile without an i-vector matrix.
  const IVectorStats& s = accumulator_->stats();
  auto stats = boost::make_shared<const IVectorStats>(s.first, s.second, s.nFramesAcc);
  return boost::make_shared<EnrollmentProfile>(properties, stats);
}

boost::shared_ptr<SpeakerIdModel> IVectorStatsBuildtimeProcessor::buildSpeakerIdModel(
    const EnrollmentProfileProperties&) {
  unimplemented();
}

void IVectorStatsBuildtimeProcessor::accumulate(const FeatureList& features, const LargeVocabResultPayloadPtr& payload,
                                                const boost::shared_ptr<IVectorFeaturesCalculator>&) {
  accumulator_->accumulate(features, payload);
}

UbmIVectorStatsBuildtimeProcessor::UbmIVectorStatsBuildtimeProcessor(
    boost::shared_ptr<UbmIVectorStatsAccumulator> accumulator, const EnrollmentAcceptanceConfig& profileProperties,
    boost::shared_ptr<Id2phone> id2phone, std::shared_ptr<const fst::SymbolTable> wordSymbols)
    : EnrollmentBuildtimeProcessor(profileProperties, std::move(id2phone), std::move(wordSymbols)),
      accumulator_(std::move(accumulator)) {
  RAVIX_ASSERT(accumulator_);
}

boost::shared_ptr<EnrollmentProfile> UbmIVectorStatsBuildtimeProcessor::buildEnrollmentProfile(
    const EnrollmentProfileProperties&) {
  unimplemented();
}

// Estimates the i-vector in three steps: centre the per-class feature sums on the UBM means, add
// up the precision and linear terms of the classes that have projection tables, then solve and
// scale to unit length. Centring changes the accumulator's own sums, so all utterances must be
// accumulated first and the build done once.
boost::shared_ptr<SpeakerIdModel> UbmIVectorStatsBuildtimeProcessor::buildSpeakerIdModel(
    const EnrollmentProfileProperties& request) {
  UbmUtteranceStats& stats = accumulator_->stats();
  const kaldi::DiagGmm& ubm = *accumulator_->elements()->ubm();
  const IVectorProjectionTables& tables = accumulator_->elements()->tables();
  kaldi::Matrix<float> means;
  // DiagGmm stores its means multiplied by the inverse variances, so the plain means have to be
  // derived.
  ubm.GetMeans(&means);
  const int32_t g = stats.first.Dim();
  for (int32_t c = 0; c < g; ++c) {
    // Takes the count times the mean off the sum: a count of 2, a mean of 3 and a sum of 10 leave
    // 4. A class with no count is left as it is.
    if (stats.first(c) > 0) stats.second.Row(c).AddVec(-stats.first(c), means.Row(c));
  }
  // The tables may cover fewer classes than the UBM has; the rank is read from the first table and
  // is 0 when there is none.
  const int32_t q = static_cast<int32_t>(tables.ttInvCovT->size());
  const int32_t rank = q > 0 ? (*tables.ttInvCovT)[0].NumRows() : 0;
  kaldi::Matrix<float> precision(rank, rank);
  kaldi::Vector<float> linear(rank);
  for (int32_t k = 0; k < q; ++k) {
    // Tables belong to the last q classes. With g = 5 and q = 3, table 0 goes with class 2 and
    // table 2 with class 4; classes 0 and 1 add nothing to the estimate.
    const int32_t c = g - q + k;
    precision.AddMat(stats.first(c), (*tables.ttInvCovT)[k]);
    linear.AddMatVec(1.0f, (*tables.ttInvCov)[k], kaldi::kNoTrans, stats.second.Row(c), 1.0f);
  }
  kaldi::Vector<float> w = solveIVector(precision, linear);
  const float norm = w.Norm(2.0f);
  // Scales to length 1, so (3, 4) becomes (0.6, 0.8). A zero vector has no direction and stays
  // zero, which also avoids dividing by zero.
  if (norm != 0.0f) w.Scale(1.0f / norm);
  return speakerIdModelOf(request, w);
}

void UbmIVectorStatsBuildtimeProcessor::accumulate(const FeatureList& features,
                                                   const LargeVocabResultPayloadPtr& payload,
                                                   const boost::shared_ptr<IVectorFeaturesCalculator>& calculator) {
  RAVIX_ASSERT(payload);
  RAVIX_ASSERT(calculator);
  // The payload's frames end at its last frame index.
  const uint64_t end = payload->lastFrameIndex + 1;
  const uint64_t count = features.size();
  // The features are taken to be the last count frames up to end. With a last frame index of 99
  // and 30 features the range runs from 70 up to but not including 100. The values are unsigned,
  // so the comparison stops the subtraction from wrapping when there are more features than
  // frames.
  const uint64_t first = end >= count ? end - count : 0;
  // Weights and posteriors must be asked for over the same range, since they are combined frame by
  // frame with the features.
  const kaldi::Vector<float> weights = calculator->frameWeights(first, end);
  const kaldi::Matrix<float> posteriors = calculator->ubmPosteriors(first, end);
  accumulator_->accumulateWithPosteriors(posteriors, features, weights, payload);
}

UbmIVectorOnlineBuildtimeProcessor::UbmIVectorOnlineBuildtimeProcessor(
    boost::shared_ptr<UbmOnlineStatsAccumulator> accumulator, const EnrollmentAcceptanceConfig& profileProperties,
    boost::shared_ptr<Id2phone> id2phone, std::shared_ptr<const fst::SymbolTable> wordSymbols)
    : EnrollmentBuildtimeProcessor(profileProperties, std::move(id2phone), std::move(wordSymbols)),
      accumulator_(std::move(accumulator)) {
  RAVIX_ASSERT(accumulator_);
}

boost::shared_ptr<EnrollmentProfile> UbmIVectorOnlineBuildtimeProcessor::buildEnrollmentProfile(
    const EnrollmentProfileProperties&) {
  unimplemented();
}

boost::shared_ptr<SpeakerIdModel> UbmIVectorOnlineBuildtimeProcessor::buildSpeakerIdModel(
    const EnrollmentProfileProperties& request) {
  kaldi::Vector<float> w;
  // The vector is used as the accumulator returns it; no scaling is done here, unlike in the
  // processor above.
  accumulator_->computeIVector(w, true);
  return speakerIdModelOf(request, w);
}

// Adds nothing. The statistics live in the accumulator given to the constructor and have to be
// gathered there before buildSpeakerIdModel is called.
void UbmIVectorOnlineBuildtimeProcessor::accumulate(const FeatureList&, const LargeVocabResultPayloadPtr&,
                                                    const boost::shared_ptr<IVectorFeaturesCalculator>&) {}

GmmIVectorEnrollmentBuildtimeFactory::GmmIVectorEnrollmentBuildtimeFactory(
    boost::shared_ptr<const IVectorEnrollmentBuilderConfig> builderConfig,
    boost::shared_ptr<kaldi::TransitionModel> transitionModel, boost::shared_ptr<kaldi::AmDiagGmm> acousticModel,
    boost::shared_ptr<kaldi::Matrix<float>> t, boost::shared_ptr<kaldi::Matrix<double>> ivectorMvnTransform,
    boost::shared_ptr<Id2phone> id2phone, std::shared_ptr<const fst::SymbolTable> wordSymbols)
    : builderConfig_(std::move(builderConfig)),
      transitionModel_(std::move(transitionModel)),
      acousticModel_(std::move(acousticModel)),
      t_(std::move(t)),
      ivectorMvnTransform_(std::move(ivectorMvnTransform)),
      id2phone_(std::move(id2phone)),
      wordSymbols_(std::move(wordSymbols)) {
  // Called for its assertions: it must come before builderConfig_ is dereferenced on the next
  // line, and it lets the create methods rely on the profile properties.
  propertiesOf(builderConfig_);
  const auto iVectorBuilderConfig = gmmConfigOf(*builderConfig_);
  RAVIX_ASSERT(iVectorBuilderConfig);
  // The MVN transform is left out of this check because load passes null when none is configured.
  RAVIX_ASSERT(transitionModel_ && acousticModel_ && t_);
  profileEcid_ = iVectorBuilderConfig->enrollmentProfileECID;
}

// Reads the models named by the configuration and passes them to the constructor. The
// configuration pointer is moved on only in the last statement, after the paths have been used.
boost::shared_ptr<GmmIVectorEnrollmentBuildtimeFactory> GmmIVectorEnrollmentBuildtimeFactory::load(
    boost::shared_ptr<const IVectorEnrollmentBuilderConfig> builderConfig, boost::shared_ptr<Id2phone> id2phone,
    std::shared_ptr<const fst::SymbolTable> wordSymbols) {
  RAVIX_ASSERT(builderConfig);
  const auto gmmIVectorExtractionConfig = gmmConfigOf(*builderConfig);
  RAVIX_ASSERT(gmmIVectorExtractionConfig);
  boost::shared_ptr<kaldi::TransitionModel> transitionModel;
  readTransitionModel(transitionModel, gmmIVectorExtractionConfig->transitionFilePath);
  auto acousticModel = boost::make_shared<kaldi::AmDiagGmm>();
  kaldi::ReadKaldiObject(gmmIVectorExtractionConfig->modelFilePath, acousticModel.get());
  RAVIX_ASSERT(boost::filesystem::exists(gmmIVectorExtractionConfig->tMatrixFilePath));
  kaldi::RandomAccessFloatMatrixReader reader("ark:" + gmmIVectorExtractionConfig->tMatrixFilePath);
  // Looking for the key first gives an error that names the file when the archive holds no such
  // matrix.
  if (!reader.HasKey("T_matrix")) {
    throw std::runtime_error("No \"T_matrix\" in " + gmmIVectorExtractionConfig->tMatrixFilePath);
  }
  auto t = boost::make_shared<kaldi::Matrix<float>>(reader.Value("T_matrix"));
  boost::shared_ptr<kaldi::Matrix<double>> mvn;
  // The transform is read only for profile kind 1 and only when a path is given; otherwise mvn
  // stays null.
  if (gmmIVectorExtractionConfig->enrollmentProfileECID == 1 &&
      !gmmIVectorExtractionConfig->ivectorMvnTransformFilePath.empty()) {
    mvn = boost::make_shared<kaldi::Matrix<double>>();
    kaldi::ReadKaldiObject(gmmIVectorExtractionConfig->ivectorMvnTransformFilePath, mvn.get());
  }
  return boost::make_shared<GmmIVectorEnrollmentBuildtimeFactory>(std::move(builderConfig), transitionModel,
                                                                  acousticModel, t, mvn, std::move(id2phone),
                                                                  std::move(wordSymbols));
}

boost::shared_ptr<EnrollmentBuildtimeProcessor> GmmIVectorEnrollmentBuildtimeFactory::createMatrixProcessor() const {
  const int32_t g = acousticModel_->NumPdfs();
  const int32_t d = acousticModel_->Dim();
  // The T matrix stacks d rows for each class it covers. With d = 4 and 32 rows, q is 8; in a
  // model of 10 pdfs the first 2 then have no projection. The assertion below refuses a matrix
  // that covers more classes than the model has.
  const int32_t q = t_->NumRows() / d;
  const int32_t npdfs_discard = g - q;
  RAVIX_ASSERT(npdfs_discard >= 0);
  kaldi::Matrix<float> invVars(g, d);
  auto elements = boost::make_shared<IVectorMatrixExtractorElements>();
  elements->means.Resize(g, d);
  for (int32_t c = 0; c < g; ++c) {
    const kaldi::DiagGmm& pdf = acousticModel_->GetPdf(c);
    // Only row 0 is read here and for the means, so a class is represented by the first Gaussian
    // of its pdf.
    invVars.Row(c).CopyFromVec(pdf.inv_vars().Row(0));
    kaldi::Matrix<float> means;
    pdf.GetMeans(&means);
    for (int32_t k = 0; k < d; ++k) elements->means(c, k) = means(0, k);
  }
  const IVectorProjectionTables tables = buildProjectionTables(invVars, *t_);
  for (int32_t k = 0; k < q; ++k) {
    // The entries are put into the shared elements because tables is a local that ends with this
    // method.
    elements->precisions.emplace_back((*tables.ttInvCovT)[k]);
    elements->projections.emplace_back((*tables.ttInvCov)[k]);
  }
  // The lambda holds its own pointer to the transition model, so the elements stay usable after
  // the factory is gone.
  const boost::shared_ptr<kaldi::TransitionModel> transitions = transitionModel_;
  elements->transitionToClass = [transitions](int32_t tid) {
    // Kaldi transition ids start at 1. An id outside the range gives -1, which the matrix
    // processor's accumulate turns into an exception.
    if (tid < 1 || tid > transitions->NumTransitionIds()) return -1;
    return transitions->TransitionIdToPdf(tid);
  };
  // Fresh state for each call keeps the statistics of different processors apart.
  auto state = boost::make_shared<IVectorMatrixBuildtimeState>(g, d);
  return boost::make_shared<IVectorMatrixBuildtimeProcessor>(propertiesOf(builderConfig_), id2phone_, wordSymbols_,
                                                             state, elements);
}

// Kind 1 gives a processor whose profile holds a one-row i-vector, kind 2 one whose profile holds
// decaying statistics. Other values pass the constructor and throw only here.
boost::shared_ptr<EnrollmentBuildtimeProcessor> GmmIVectorEnrollmentBuildtimeFactory::create() {
  switch (profileEcid_) {
    case 1:
      return createMatrixProcessor();
    case 2:
      return boost::make_shared<IVectorStatsBuildtimeProcessor>(*builderConfig_, id2phone_, wordSymbols_, *t_);
    default:
      throw std::logic_error("Unknown enrollment profile ECID from GmmIVectorExtractionConfig " +
                             std::to_string(profileEcid_));
  }
}

UbmIVectorEnrollmentBuildtimeFactory::UbmIVectorEnrollmentBuildtimeFactory(
    boost::shared_ptr<const UbmIVectorStats> elements,
    boost::shared_ptr<const IVectorEnrollmentBuilderConfig> builderConfig, boost::shared_ptr<Id2phone> id2phone,
    std::shared_ptr<const fst::SymbolTable> wordSymbols)
    : elements_(std::move(elements)),
      builderConfig_(std::move(builderConfig)),
      id2phone_(std::move(id2phone)),
      wordSymbols_(std::move(wordSymbols)) {
  RAVIX_ASSERT(elements_);
  propertiesOf(builderConfig_);
}

boost::shared_ptr<EnrollmentBuildtimeProcessor> UbmIVectorEnrollmentBuildtimeFactory::create() {
  // The UBM elements are shared but the accumulator is new for each processor, so enrollments do
  // not mix.
  return boost::make_shared<UbmIVectorStatsBuildtimeProcessor>(boost::make_shared<UbmIVectorStatsAccumulator>(elements_),
                                                               propertiesOf(builderConfig_), id2phone_, wordSymbols_);
}

UbmOnlineEnrollmentBuildtimeFactory::UbmOnlineEnrollmentBuildtimeFactory(
    boost::shared_ptr<UbmOnlineStatsAccumulator> accumulator,
    boost::shared_ptr<const IVectorEnrollmentBuilderConfig> builderConfig, boost::shared_ptr<Id2phone> id2phone,
    std::shared_ptr<const fst::SymbolTable> wordSymbols)
    : accumulator_(std::move(accumulator)),
      builderConfig_(std::move(builderConfig)),
      id2phone_(std::move(id2phone)),
      wordSymbols_(std::move(wordSymbols)) {
  RAVIX_ASSERT(accumulator_);
  propertiesOf(builderConfig_);
}

boost::shared_ptr<EnrollmentBuildtimeProcessor> UbmOnlineEnrollmentBuildtimeFactory::create() {
  // Every processor created here works on the same accumulator_, so what is gathered in it is seen
  // by all of them.
  return boost::make_shared<UbmIVectorOnlineBuildtimeProcessor>(accumulator_, propertiesOf(builderConfig_), id2phone_,
                                                                wordSymbols_);
}

}  // namespace ravix
