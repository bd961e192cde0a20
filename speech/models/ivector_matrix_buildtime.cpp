/*
 * Gathers per-class counts and feature sums from aligned enrollment frames and turns them into a
 * profile holding a single i-vector. Each frame counts fully towards the one class its transition
 * id maps to. The sums stay raw in the shared state, and the estimate centres a copy, so building
 * a profile does not disturb later accumulation.
 */
#include "ravix/models/ivector_matrix_buildtime.h"

#include <boost/make_shared.hpp>
#include <stdexcept>

namespace ravix {

namespace {

// The profile built here carries the older engine compatibility number.
constexpr uint32_t kIVectorProfileEngineCompatibility = 1;

}  // namespace

int32_t IVectorMatrixExtractorElements::iVectorDim() const {
  return precisions.empty() ? 0 : precisions.front().NumRows();
}

IVectorMatrixBuildtimeProcessor::IVectorMatrixBuildtimeProcessor(
    const EnrollmentAcceptanceConfig& config, boost::shared_ptr<Id2phone> id2phone,
    std::shared_ptr<const fst::SymbolTable> wordSymbols, boost::shared_ptr<IVectorMatrixBuildtimeState> state,
    boost::shared_ptr<const IVectorMatrixExtractorElements> elements)
    : EnrollmentBuildtimeProcessor(config, std::move(id2phone), std::move(wordSymbols)),
      state_(std::move(state)),
      elements_(std::move(elements)) {
  if (!state_ || !elements_) throw std::invalid_argument("I-vector enrollment needs its state and extractor elements");
  // Fewer tables than classes is allowed, as they belong to the last classes; more would make the
  // class index in pointEstimate negative.
  if (elements_->precisions.size() != elements_->projections.size() ||
      static_cast<int32_t>(elements_->precisions.size()) > state_->counts.Dim()) {
    throw std::invalid_argument("I-vector extractor elements do not match the enrollment statistics");
  }
}

void IVectorMatrixBuildtimeProcessor::accumulate(const FeatureList& features, const LargeVocabResultPayloadPtr& payload,
                                                 const boost::shared_ptr<IVectorFeaturesCalculator>&) {
  const kaldi::Matrix<float> frames = stackFeatures(features);
  const std::vector<int32_t>& alignment = payload->alignment;
  // Only frames that have both a feature row and an alignment entry are used; a longer tail on
  // either side is ignored.
  const int32_t count = std::min<int32_t>(frames.NumRows(), static_cast<int32_t>(alignment.size()));
  // An utterance with no usable frames skips the dimension check and adds nothing.
  if (frames.NumCols() != state_->firstOrder.NumCols() && count > 0) {
    throw std::runtime_error("Enrollment features have dimension " + std::to_string(frames.NumCols()) +
                             ", statistics expect " + std::to_string(state_->firstOrder.NumCols()));
  }
  // Checked whole first, so a refused utterance adds nothing.
  std::vector<int32_t> classes(count);
  for (int32_t t = 0; t < count; ++t) {
    classes[t] = elements_->transitionToClass(alignment[t]);
    if (classes[t] < 0 || classes[t] >= state_->counts.Dim()) {
      throw std::runtime_error("Transition id maps outside the classes");
    }
  }
  for (int32_t t = 0; t < count; ++t) {
    state_->counts(classes[t]) += 1;
    for (int32_t d = 0; d < state_->firstOrder.NumCols(); ++d) state_->firstOrder(classes[t], d) += frames(t, d);
  }
}

// Solves for w as the inverse of the precision times the linear term. In one dimension, a count of
// 4, a sum of 12 and a mean of 2 centre to 4; a table precision of 0.5 gives 1 + 4 * 0.5 = 3, a
// projection of 0.75 gives 3, and w is 1.
kaldi::Vector<double> IVectorMatrixBuildtimeProcessor::pointEstimate() const {
  const int32_t classes = state_->counts.Dim();
  kaldi::Matrix<double> centred(state_->firstOrder);
  for (int32_t k = 0; k < classes; ++k) {
    const double n = state_->counts(k);
    if (n <= 0) continue;
    for (int32_t d = 0; d < centred.NumCols(); ++d) centred(k, d) -= n * elements_->means(k, d);
  }
  const int32_t dim = elements_->iVectorDim();
  kaldi::Matrix<double> precision(dim, dim);
  // The unit matrix is the prior's share: with no frames counted the precision remains invertible
  // and w is zero.
  precision.SetUnit();
  kaldi::Vector<double> linear(dim);
  const int32_t terms = static_cast<int32_t>(elements_->precisions.size());
  for (int32_t j = 0; j < terms; ++j) {
    // Table j goes with the j-th of the last classes: with 10 classes and 8 tables, table 0 uses
    // class 2.
    const int32_t k = classes - terms + j;
    precision.AddMat(state_->counts(k), elements_->precisions[j]);
    linear.AddMatVec(1.0, elements_->projections[j], kaldi::kNoTrans, centred.Row(k), 1.0);
  }
  precision.Invert();
  kaldi::Vector<double> w(dim);
  w.AddMatVec(1.0, precision, kaldi::kNoTrans, linear, 0.0);
  return w;
}

boost::shared_ptr<EnrollmentProfile> IVectorMatrixBuildtimeProcessor::buildEnrollmentProfile(
    const EnrollmentProfileProperties& properties) {
  const kaldi::Vector<double> w = pointEstimate();
  kaldi::Matrix<float> iVectorMatrix(1, w.Dim());
  for (int32_t i = 0; i < w.Dim(); ++i) iVectorMatrix(0, i) = static_cast<float>(w(i));
  // Normalizing is optional and works in place through a view of the row, so it must precede the
  // container, which is built from the matrix.
  if (elements_->normalize) {
    auto row = iVectorMatrix.Row(0);
    elements_->normalize(row);
  }
  auto container = boost::make_shared<IVectorMatrixContainer>(iVectorMatrix);
  return boost::make_shared<EnrollmentProfile>(properties, container, kIVectorProfileEngineCompatibility);
}

boost::shared_ptr<SpeakerIdModel> IVectorMatrixBuildtimeProcessor::buildSpeakerIdModel(
    const EnrollmentProfileProperties&) {
  throw std::runtime_error("Unimplemented");
}

}  // namespace ravix
