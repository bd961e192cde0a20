// Enrollment from recognised speech: the build-time processor base that
// accepts or rejects each utterance, and the per-class statistics of the
// aligned feature frames with the i-vector point estimate built from them
// into an enrollment profile.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kaldi/matrix/kaldi-matrix.h"
#include "kaldi/matrix/kaldi-vector.h"
#include <fst/symbol-table.h>

#include "ravix/adaptation/ivector_stats_accumulator.h"
#include "ravix/models/versioned_model.h"
#include "ravix/processing/processor.h"
#include "ravix/util/engine_utils.h"
#include "ravix_export.h"

namespace ravix {

class SpeakerIdModel;

// The posterior and frame-weight source of i-vector enrolment; the UBM
// enrolment builds its operations on this seam.
class RAVIX_API IVectorFeaturesCalculator {
 public:
  virtual ~IVectorFeaturesCalculator();
  // One weight per frame of [first, end); this base has no source and throws.
  virtual kaldi::Vector<float> frameWeights(uint64_t first, uint64_t end);
  // Frames of [first, end) by UBM Gaussians; this base has no source and throws.
  virtual kaldi::Matrix<float> ubmPosteriors(uint64_t first, uint64_t end);
};

// The acceptance thresholds of the build-time profile properties.
struct RAVIX_API EnrollmentAcceptanceConfig {
  // "utterance.loglik_per_frame_acceptance_threshold"
  float logLikelihoodThreshold = 0.0f;
  // "utterance.consecutive_phones_threshold"
  int32_t consecutivePhonesThreshold = 0;
  // "build_profile_online": a UBM speaker-id model is built from the online
  // statistics the speaker-id pipeline feeds.
  bool buildProfileOnline = false;
};

// Whether one enrolment utterance of an audio stream was used.
struct RAVIX_API EnrollmentStreamRecord {
  std::string streamId;
  bool used = false;
};

// The end of an enrolment build pipeline: accepts an utterance whose 1-best
// log-likelihood per frame is above the threshold and whose longest run of
// one speech phone is below its threshold, and hands it to the subclass.
class RAVIX_API EnrollmentBuildtimeProcessor
    : public Processor<LargeVocabResultPayloadPtr, LargeVocabResultPayloadPtr> {
 public:
  static const char* const NAME;  // "EnrollmentBuildtime"

  EnrollmentBuildtimeProcessor(const EnrollmentAcceptanceConfig& config, boost::shared_ptr<Id2phone> id2phone,
                               std::shared_ptr<const fst::SymbolTable> wordSymbols);

  virtual boost::shared_ptr<EnrollmentProfile> buildEnrollmentProfile(const EnrollmentProfileProperties& properties) = 0;
  virtual boost::shared_ptr<SpeakerIdModel> buildSpeakerIdModel(const EnrollmentProfileProperties& properties) = 0;
  virtual void accumulate(const FeatureList& features, const LargeVocabResultPayloadPtr& payload,
                          const boost::shared_ptr<IVectorFeaturesCalculator>& calculator) = 0;

  // Set by the enrolment pipeline before utterances arrive.
  void setStreamId(std::string streamId) { streamId_ = std::move(streamId); }
  void setIVectorFeaturesCalculator(boost::shared_ptr<IVectorFeaturesCalculator> calculator) {
    ivectorFeaturesCalc_ = std::move(calculator);
  }
  const std::vector<EnrollmentStreamRecord>& streamRecords() const { return streamRecords_; }
  int32_t framesSeen() const { return framesSeen_; }
  int32_t framesUsed() const { return framesUsed_; }
  void logWithStreamId(int level, const std::string& message) const;

 protected:
  // Ends the pipeline: the payload is not passed on.
  void process(LargeVocabResultPayloadPtr payload) override;

 private:
  bool phoneRunsPass(const std::vector<int32_t>& phones) const;
  void reject();
  void debugTrace(const LargeVocabResultPayload& payload) const;

  boost::shared_ptr<Id2phone> id2phone_;
  std::shared_ptr<const fst::SymbolTable> wordSymbols_;
  std::vector<EnrollmentStreamRecord> streamRecords_;
  float logLikelihoodThreshold_;
  int32_t consecutivePhonesThreshold_;
  int32_t framesSeen_ = 0;
  int32_t framesUsed_ = 0;
  std::string streamId_;
  boost::shared_ptr<IVectorFeaturesCalculator> ivectorFeaturesCalc_;
};

// The extractor data the point estimate needs.
struct RAVIX_API IVectorMatrixExtractorElements {
  kaldi::Matrix<double> means;                      // class means, one row per class
  std::vector<kaldi::Matrix<double>> precisions;    // per class with a term: i-vector dim square
  std::vector<kaldi::Matrix<double>> projections;   // per class with a term: i-vector dim x feature dim
  std::function<int32_t(int32_t)> transitionToClass;
  // The normalisation stage applied to the i-vector, when configured.
  std::function<void(kaldi::VectorBase<float>&)> normalize;
  int32_t iVectorDim() const;
};

// Accumulated per-class statistics shared with the processor's owner.
struct RAVIX_API IVectorMatrixBuildtimeState {
  IVectorMatrixBuildtimeState(int32_t classes, int32_t featureDim) : firstOrder(classes, featureDim), counts(classes) {}
  kaldi::Matrix<double> firstOrder;
  kaldi::Vector<double> counts;
};

class RAVIX_API IVectorMatrixBuildtimeProcessor : public EnrollmentBuildtimeProcessor {
 public:
  IVectorMatrixBuildtimeProcessor(const EnrollmentAcceptanceConfig& config, boost::shared_ptr<Id2phone> id2phone,
                                  std::shared_ptr<const fst::SymbolTable> wordSymbols,
                                  boost::shared_ptr<IVectorMatrixBuildtimeState> state,
                                  boost::shared_ptr<const IVectorMatrixExtractorElements> elements);
  boost::shared_ptr<EnrollmentProfile> buildEnrollmentProfile(const EnrollmentProfileProperties& properties) override;
  boost::shared_ptr<SpeakerIdModel> buildSpeakerIdModel(const EnrollmentProfileProperties& properties) override;
  // Per-class frame counts and feature sums over the alignment.
  void accumulate(const FeatureList& features, const LargeVocabResultPayloadPtr& payload,
                  const boost::shared_ptr<IVectorFeaturesCalculator>& calculator) override;

  // The i-vector of the statistics so far.
  kaldi::Vector<double> pointEstimate() const;

 private:
  boost::shared_ptr<IVectorMatrixBuildtimeState> state_;
  boost::shared_ptr<const IVectorMatrixExtractorElements> elements_;
};

}  // namespace ravix
