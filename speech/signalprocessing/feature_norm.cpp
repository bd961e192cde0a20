#include "ravix/signalprocessing/feature_norm.h"

#include <boost/make_shared.hpp>
#include <memory>
#include <stdexcept>
#include <string>

#include "ravix/util/located_error.h"

namespace ravix {

namespace {

// The channel's vector of the processor's type, of the input dimension.
const kaldi::Vector<float>& InputVector(const FramePayload& payload, const primitives::FeatureTypeT& type,
                                        int32_t channel, int32_t dimension) {
  const primitives::FeatureVector x = payload.channelFeature(type, channel);
  if (!x) {
    RAVIX_THROW_AT("frame " + std::to_string(payload.frameIndex()) + " has no " +
                   primitives::featureTypeToString(type) + " feature for channel " + std::to_string(channel));
  }
  if (x->Dim() != dimension) {
    RAVIX_THROW_AT("frame " + std::to_string(payload.frameIndex()) + " has a feature of " + std::to_string(x->Dim()) +
                   " values for channel " + std::to_string(channel) + ", the transform takes " +
                   std::to_string(dimension));
  }
  return *x;
}

}  // namespace

template <typename Real>
MatrixTransformProcessor<Real>::MatrixTransformProcessor(ContextPtr context, kaldi::Matrix<Real> matrix)
    : FeatureTransformProcessor("MatrixTransform", std::move(context)), matrix_(std::move(matrix)) {
  if (matrix_.NumRows() == 0 || matrix_.NumCols() == 0) {
    throw std::invalid_argument("the transform data is an empty Matrix");
  }
}

template <typename Real>
void MatrixTransformProcessor<Real>::processPayloadImpl(const FramePayloadPtr& payload) {
  checkChannelCountMatchesContext(*context_, *payload);
  for (int32_t c = 0; c < payload->channelCount(); ++c) {
    const kaldi::Vector<float>& x = InputVector(*payload, getFeatureType(), c, matrix_.NumCols());
    auto y = boost::make_shared<kaldi::Vector<float>>(matrix_.NumRows());
    y->AddMatVec(1.0f, matrix_, kaldi::kNoTrans, x, 0.0f);
    payload->setChannelFeature(y, getFeatureType(), c);
  }
  publish(payload);
}

template <typename Real>
std::shared_ptr<const typename AffineTransformProcessor<Real>::Parts> AffineTransformProcessor<Real>::split(
    const kaldi::Matrix<Real>& affine) {
  const int32_t rows = affine.NumRows();
  const int32_t cols = affine.NumCols();
  if (rows == 0) throw std::invalid_argument("the affine transform data has an empty offset Vector");
  if (cols <= 1) throw std::invalid_argument("the affine transform Matrix is empty along at least one dimension");
  if (rows != cols - 1) {
    throw std::invalid_argument("the affine transform matrix (num rows) and offset vector (length) must be aligned");
  }
  auto parts = std::make_shared<Parts>();
  parts->linear = kaldi::Matrix<Real>(affine.Range(0, rows, 0, cols - 1));
  parts->offset.Resize(rows);
  for (int32_t r = 0; r < rows; ++r) parts->offset(r) = affine(r, cols - 1);
  return parts;
}

template <typename Real>
AffineTransformProcessor<Real>::AffineTransformProcessor(ContextPtr context, const kaldi::Matrix<Real>& affine)
    : FeatureTransformProcessor("AffineTransform", std::move(context)), parts_(split(affine)) {
  dimension_ = parts_->linear.NumRows();
}

template <typename Real>
void AffineTransformProcessor<Real>::setTransform(const kaldi::Matrix<Real>& affine) {
  if (affine.NumRows() != dimension_ || affine.NumCols() != dimension_ + 1) {
    throw std::invalid_argument("a replacing affine transform must be " + std::to_string(dimension_) + " x " +
                                std::to_string(dimension_ + 1) + ", not " + std::to_string(affine.NumRows()) + " x " +
                                std::to_string(affine.NumCols()));
  }
  std::atomic_store(&parts_, split(affine));
}

template <typename Real>
kaldi::Matrix<Real> AffineTransformProcessor<Real>::transform() const {
  const std::shared_ptr<const Parts> parts = std::atomic_load(&parts_);
  kaldi::Matrix<Real> affine(dimension_, dimension_ + 1);
  affine.Range(0, dimension_, 0, dimension_).CopyFromMat(parts->linear);
  for (int32_t r = 0; r < dimension_; ++r) affine(r, dimension_) = parts->offset(r);
  return affine;
}

template <typename Real>
void AffineTransformProcessor<Real>::processPayloadImpl(const FramePayloadPtr& payload) {
  checkChannelCountMatchesContext(*context_, *payload);
  const std::shared_ptr<const Parts> parts = std::atomic_load(&parts_);
  for (int32_t c = 0; c < payload->channelCount(); ++c) {
    const kaldi::Vector<float>& x = InputVector(*payload, getFeatureType(), c, dimension_);
    auto y = boost::make_shared<kaldi::Vector<float>>(parts->offset);
    y->AddMatVec(1.0f, parts->linear, kaldi::kNoTrans, x, 1.0f);
    payload->setChannelFeature(y, getFeatureType(), c);
  }
  publish(payload);
}

template class MatrixTransformProcessor<float>;
template class AffineTransformProcessor<float>;

FeatureTransformProcessorBuilder::~FeatureTransformProcessorBuilder() = default;

boost::shared_ptr<FeatureTransformProcessor> MatrixTransformProcessorBuilder::build() const {
  return boost::make_shared<MatrixTransformProcessor<float>>(context_, readKaldiMatrixFile(path_));
}

boost::shared_ptr<FeatureTransformProcessor> AffineTransformProcessorBuilder::build() const {
  return boost::make_shared<AffineTransformProcessor<float>>(context_, readKaldiMatrixFile(path_));
}

}  // namespace ravix
