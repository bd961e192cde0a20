// I-vector enrolment: the processors that turn accepted utterances into an
// enrolment profile of decaying statistics or a speaker-id model, and the
// factories an enrolment-capable model set makes them with.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <functional>
#include <memory>

#include "kaldi/gmm/am-diag-gmm.h"
#include "kaldi/hmm/transition-model.h"
#include "ravix/adaptation/ivector_stats_accumulator.h"
#include "ravix/models/ivector_matrix_buildtime.h"
#include "ravix_export.h"

namespace ravix {

struct IVectorExtractionConfig;
struct ReconciliationConfig;
class UbmOnlineStatsAccumulator;
struct UbmOnlineConfig;

// What an i-vector enrolment build is configured with; the third reference
// is carried for other builders.
struct RAVIX_API IVectorEnrollmentBuilderConfig {
  IVectorEnrollmentBuilderConfig(boost::shared_ptr<const EnrollmentAcceptanceConfig> profileProperties,
                                 boost::shared_ptr<const IVectorExtractionConfig> iVectorExtractionConfig,
                                 boost::shared_ptr<const void> third = nullptr);
  boost::shared_ptr<const EnrollmentAcceptanceConfig> profileProperties;
  boost::shared_ptr<const IVectorExtractionConfig> iVectorExtractionConfig;
  boost::shared_ptr<const void> third;
};

class RAVIX_API EnrollmentBuildtimeFactory {
 public:
  virtual boost::shared_ptr<EnrollmentBuildtimeProcessor> create() = 0;
  virtual ~EnrollmentBuildtimeFactory();
};

// Builds an enrolment profile from decaying GMM i-vector statistics.
class RAVIX_API IVectorStatsBuildtimeProcessor : public EnrollmentBuildtimeProcessor {
 public:
  IVectorStatsBuildtimeProcessor(const IVectorEnrollmentBuilderConfig& builderConfig,
                                 boost::shared_ptr<Id2phone> id2phone,
                                 std::shared_ptr<const fst::SymbolTable> wordSymbols, const kaldi::Matrix<float>& t);
  boost::shared_ptr<EnrollmentProfile> buildEnrollmentProfile(const EnrollmentProfileProperties& properties) override;
  boost::shared_ptr<SpeakerIdModel> buildSpeakerIdModel(const EnrollmentProfileProperties& properties) override;
  void accumulate(const FeatureList& features, const LargeVocabResultPayloadPtr& payload,
                  const boost::shared_ptr<IVectorFeaturesCalculator>& calculator) override;
  const GmmIVectorDecayingStatsAccumulator& accumulator() const { return *accumulator_; }

 private:
  boost::shared_ptr<GmmIVectorDecayingStatsAccumulator> accumulator_;
};

// Builds a speaker-id model from the UBM statistics of accepted utterances.
class RAVIX_API UbmIVectorStatsBuildtimeProcessor : public EnrollmentBuildtimeProcessor {
 public:
  UbmIVectorStatsBuildtimeProcessor(boost::shared_ptr<UbmIVectorStatsAccumulator> accumulator,
                                    const EnrollmentAcceptanceConfig& profileProperties,
                                    boost::shared_ptr<Id2phone> id2phone,
                                    std::shared_ptr<const fst::SymbolTable> wordSymbols);
  boost::shared_ptr<EnrollmentProfile> buildEnrollmentProfile(const EnrollmentProfileProperties& properties) override;
  // Centres the accumulator's first-order sums in place.
  boost::shared_ptr<SpeakerIdModel> buildSpeakerIdModel(const EnrollmentProfileProperties& properties) override;
  void accumulate(const FeatureList& features, const LargeVocabResultPayloadPtr& payload,
                  const boost::shared_ptr<IVectorFeaturesCalculator>& calculator) override;

 private:
  boost::shared_ptr<UbmIVectorStatsAccumulator> accumulator_;
};

// Builds a speaker-id model from online statistics fed elsewhere.
class RAVIX_API UbmIVectorOnlineBuildtimeProcessor : public EnrollmentBuildtimeProcessor {
 public:
  UbmIVectorOnlineBuildtimeProcessor(boost::shared_ptr<UbmOnlineStatsAccumulator> accumulator,
                                     const EnrollmentAcceptanceConfig& profileProperties,
                                     boost::shared_ptr<Id2phone> id2phone,
                                     std::shared_ptr<const fst::SymbolTable> wordSymbols);
  boost::shared_ptr<EnrollmentProfile> buildEnrollmentProfile(const EnrollmentProfileProperties& properties) override;
  boost::shared_ptr<SpeakerIdModel> buildSpeakerIdModel(const EnrollmentProfileProperties& properties) override;
  // Nothing: the statistics are fed by the speaker-id pipeline.
  void accumulate(const FeatureList& features, const LargeVocabResultPayloadPtr& payload,
                  const boost::shared_ptr<IVectorFeaturesCalculator>& calculator) override;

 private:
  boost::shared_ptr<UbmOnlineStatsAccumulator> accumulator_;
};

// By the profile's compatibility id: 1 an i-vector matrix profile, 2 a
// profile of decaying statistics.
class RAVIX_API GmmIVectorEnrollmentBuildtimeFactory : public EnrollmentBuildtimeFactory {
 public:
  GmmIVectorEnrollmentBuildtimeFactory(boost::shared_ptr<const IVectorEnrollmentBuilderConfig> builderConfig,
                                       boost::shared_ptr<kaldi::TransitionModel> transitionModel,
                                       boost::shared_ptr<kaldi::AmDiagGmm> acousticModel,
                                       boost::shared_ptr<kaldi::Matrix<float>> t,
                                       boost::shared_ptr<kaldi::Matrix<double>> ivectorMvnTransform,
                                       boost::shared_ptr<Id2phone> id2phone,
                                       std::shared_ptr<const fst::SymbolTable> wordSymbols);
  // Loads the transition model, the acoustic model, T (under "T_matrix" in
  // the archive) and, when configured for profile 1, the normalisation
  // transform from the extraction configuration's files.
  static boost::shared_ptr<GmmIVectorEnrollmentBuildtimeFactory> load(
      boost::shared_ptr<const IVectorEnrollmentBuilderConfig> builderConfig, boost::shared_ptr<Id2phone> id2phone,
      std::shared_ptr<const fst::SymbolTable> wordSymbols);
  boost::shared_ptr<EnrollmentBuildtimeProcessor> create() override;

 private:
  boost::shared_ptr<EnrollmentBuildtimeProcessor> createMatrixProcessor() const;

  boost::shared_ptr<const IVectorEnrollmentBuilderConfig> builderConfig_;
  boost::shared_ptr<kaldi::TransitionModel> transitionModel_;
  boost::shared_ptr<kaldi::AmDiagGmm> acousticModel_;
  boost::shared_ptr<kaldi::Matrix<float>> t_;
  boost::shared_ptr<kaldi::Matrix<double>> ivectorMvnTransform_;
  boost::shared_ptr<Id2phone> id2phone_;
  std::shared_ptr<const fst::SymbolTable> wordSymbols_;
  int32_t profileEcid_;
};

class RAVIX_API UbmIVectorEnrollmentBuildtimeFactory : public EnrollmentBuildtimeFactory {
 public:
  UbmIVectorEnrollmentBuildtimeFactory(boost::shared_ptr<const UbmIVectorStats> elements,
                                       boost::shared_ptr<const IVectorEnrollmentBuilderConfig> builderConfig,
                                       boost::shared_ptr<Id2phone> id2phone,
                                       std::shared_ptr<const fst::SymbolTable> wordSymbols);
  // A processor over fresh, zero statistics.
  boost::shared_ptr<EnrollmentBuildtimeProcessor> create() override;

 private:
  boost::shared_ptr<const UbmIVectorStats> elements_;
  boost::shared_ptr<const IVectorEnrollmentBuilderConfig> builderConfig_;
  boost::shared_ptr<Id2phone> id2phone_;
  std::shared_ptr<const fst::SymbolTable> wordSymbols_;
};

class RAVIX_API UbmOnlineEnrollmentBuildtimeFactory : public EnrollmentBuildtimeFactory {
 public:
  UbmOnlineEnrollmentBuildtimeFactory(boost::shared_ptr<UbmOnlineStatsAccumulator> accumulator,
                                      boost::shared_ptr<const IVectorEnrollmentBuilderConfig> builderConfig,
                                      boost::shared_ptr<Id2phone> id2phone,
                                      std::shared_ptr<const fst::SymbolTable> wordSymbols);
  // Every processor shares the factory's one accumulator.
  boost::shared_ptr<EnrollmentBuildtimeProcessor> create() override;

 private:
  boost::shared_ptr<UbmOnlineStatsAccumulator> accumulator_;
  boost::shared_ptr<const IVectorEnrollmentBuilderConfig> builderConfig_;
  boost::shared_ptr<Id2phone> id2phone_;
  std::shared_ptr<const fst::SymbolTable> wordSymbols_;
};

// The online configuration the model set gives the accumulator of a
// UbmOnlineEnrollmentBuildtimeFactory: 5 top posteriors, no updates of its
// own, an interval of 20 frames.
RAVIX_API UbmOnlineConfig enrollmentOnlineConfig();

// The enrolment factory of an enrolment-capable model: by the builder
// configuration's extraction kind, the GMM factory loaded from its files,
// or over the UBM elements of the extraction files the online factory
// (when the profile properties build online) or the UBM statistics
// factory. The phone classes come from "search.phone_syms_filepath" and
// "phone_class.filepath" of `config` ("search.id2phone_mode" their mode).
// A missing builder configuration fails the assertion
// "iVectorBuilderConfig".
RAVIX_API boost::shared_ptr<EnrollmentBuildtimeFactory> createEnrollmentBuildtimeFactory(
    const boost::shared_ptr<const IVectorEnrollmentBuilderConfig>& builderConfig, const ReconciliationConfig& config,
    std::shared_ptr<const fst::SymbolTable> wordSymbols);

// What the model-set code reads for a model's enrolment factory.
struct EnrollmentFactorySources {
  // The model's enrolment builder configuration; none when it has none.
  std::function<boost::shared_ptr<const IVectorEnrollmentBuilderConfig>(const ReconciliationConfig&)> builderConfig;
  // The model's word symbol table; without this source the text table of
  // "search.word_syms_filepath" is read.
  std::function<std::shared_ptr<const fst::SymbolTable>(const ReconciliationConfig&)> wordSymbols;
};

// The model components' enrolment build-time factory builder over `sources`.
RAVIX_API std::function<boost::shared_ptr<EnrollmentBuildtimeFactory>(const ReconciliationConfig&)>
enrollmentBuildtimeFactoryBuilder(EnrollmentFactorySources sources);

}  // namespace ravix
