// Enrollment from recognised speech: per-class statistics of the aligned
// feature frames, and the i-vector point estimate built from them into an
// enrollment profile.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "kaldi/matrix/kaldi-matrix.h"
#include "kaldi/matrix/kaldi-vector.h"
#include "ravix/models/versioned_model.h"
#include "ravix/processing/processor.h"
#include "ravix_export.h"

namespace ravix {

// One recognition result as enrollment reads it: its feature frames and the
// transition identifier aligned to each frame.
struct EnrollmentResultPayload {
  kaldi::Matrix<float> features;
  std::vector<int32_t> alignment;
};
using EnrollmentResultPtr = boost::shared_ptr<EnrollmentResultPayload>;

class RAVIX_API EnrollmentBuildtimeProcessor : public Processor<EnrollmentResultPtr, EnrollmentResultPtr> {
 public:
  using Processor::Processor;
  virtual boost::shared_ptr<EnrollmentProfile> buildEnrollmentProfile(const EnrollmentProfileProperties& properties) = 0;
  virtual void buildSpeakerIdModel() = 0;
  virtual void accumulate(const EnrollmentResultPayload& result) = 0;

 protected:
  // Accumulates every result, then passes it on.
  void process(EnrollmentResultPtr result) override;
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
  IVectorMatrixBuildtimeProcessor(boost::shared_ptr<IVectorMatrixBuildtimeState> state,
                                  boost::shared_ptr<const IVectorMatrixExtractorElements> elements,
                                  std::shared_ptr<RecognitionContext> context);
  boost::shared_ptr<EnrollmentProfile> buildEnrollmentProfile(const EnrollmentProfileProperties& properties) override;
  void buildSpeakerIdModel() override;
  void accumulate(const EnrollmentResultPayload& result) override;

  // The i-vector of the statistics so far.
  kaldi::Vector<double> pointEstimate() const;

 private:
  boost::shared_ptr<IVectorMatrixBuildtimeState> state_;
  boost::shared_ptr<const IVectorMatrixExtractorElements> elements_;
};

}  // namespace ravix
