#include "ravix/signalprocessing/feature_norm.h"

#include <boost/make_shared.hpp>
#include <stdexcept>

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
AffineTransformProcessor<Real>::AffineTransformProcessor(ContextPtr context, const kaldi::Matrix<Real>& affine)
    : FeatureTransformProcessor("AffineTransform", std::move(context)) {
  const int32_t rows = affine.NumRows();
  const int32_t cols = affine.NumCols();
  if (rows == 0) throw std::invalid_argument("the affine transform data has an empty offset Vector");
  if (cols <= 1) throw std::invalid_argument("the affine transform Matrix is empty along at least one dimension");
  if (rows != cols - 1) {
    throw std::invalid_argument("the affine transform matrix (num rows) and offset vector (length) must be aligned");
  }
  linear_ = kaldi::Matrix<Real>(affine.Range(0, rows, 0, cols - 1));
  offset_.Resize(rows);
  for (int32_t r = 0; r < rows; ++r) offset_(r) = affine(r, cols - 1);
}

template <typename Real>
void AffineTransformProcessor<Real>::processPayloadImpl(const FramePayloadPtr& payload) {
  checkChannelCountMatchesContext(*context_, *payload);
  for (int32_t c = 0; c < payload->channelCount(); ++c) {
    const kaldi::Vector<float>& x = InputVector(*payload, getFeatureType(), c, linear_.NumCols());
    auto y = boost::make_shared<kaldi::Vector<float>>(offset_);
    y->AddMatVec(1.0f, linear_, kaldi::kNoTrans, x, 1.0f);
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
