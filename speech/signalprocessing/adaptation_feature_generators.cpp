/*
 * Derives new features for a frame and stores them in the frame's own payload, which is then
 * published. The simpler processors copy a feature, or pass it on under another type, for every
 * channel; the matrix transform multiplies it by a matrix loaded at construction. The LDA and
 * delta generators work on channel 0 and read a window out of its stacked vectors, so their
 * contexts must fit inside those of the stacker. Missing vectors and mismatched sizes throw before
 * the frame is published.
 */
#include "ravix/signalprocessing/adaptation_feature_generators.h"

#include <boost/make_shared.hpp>
#include <stdexcept>

#include "ravix/primitives/channel_type.h"
#include "ravix/system/kaldi_files.h"
#include "ravix/util/located_error.h"

namespace ravix {
namespace {

using primitives::FeatureKind;
using primitives::FeatureTypeT;
using primitives::FeatureVector;

constexpr int32_t kDeltaOrder = 2;

// Turns a null vector into an error that names the frame, type and channel, so that callers can
// dereference the result without a check of their own.
FeatureVector RequiredFeature(const FramePayload& payload, const FeatureTypeT& type, int32_t channel) {
  FeatureVector vector = payload.channelFeature(type, channel);
  if (!vector) {
    RAVIX_THROW_AT("frame " + std::to_string(payload.frameIndex()) + " has no " + primitives::featureTypeToString(type) +
                   " feature for channel " + std::to_string(channel));
  }
  return vector;
}

// The stacked vectors of channel 0, at least `needed` of them.
const std::vector<FeatureVector>& StackedList(FramePayload& payload, const FeatureTypeT& type, size_t needed) {
  const std::vector<FeatureVector>& list = payload.channelStackedFeatures(type, 0);
  // A null first vector is refused here because the callers read the dimension from it; they check
  // the later ones while copying them.
  if (list.size() < needed || !list.front()) {
    RAVIX_THROW_AT("frame " + std::to_string(payload.frameIndex()) + " holds " + std::to_string(list.size()) +
                   " stacked " + primitives::featureTypeToString(type) + " vectors, " + std::to_string(needed) +
                   " are needed");
  }
  return list;
}

}  // namespace

// ---- copies ----

LfbeFeatureCopier::LfbeFeatureCopier(ContextPtr context, const FeatureTypeT& target, const std::string& name,
                                     bool deepCopy, bool sampleMode)
    : FrontendProcessor(name, std::move(context)), target_(target), deepCopy_(deepCopy), sampleMode_(sampleMode) {}

// getFeatureType() gives the source slot and target_ the destination. Without deepCopy_ the setter
// is handed the very pointer that was read.
void LfbeFeatureCopier::processPayloadImpl(const FramePayloadPtr& payload) {
  const FeatureTypeT& source = getFeatureType();
  for (int32_t i = 0; i < payload->channelCount(); ++i) {
    if (sampleMode_) {
      FeatureVector data = payload->channelFrameData(source, i);
      if (!data) RAVIX_THROW_AT("frame " + std::to_string(payload->frameIndex()) + " has no frame data to copy");
      if (deepCopy_) data = boost::make_shared<kaldi::Vector<float>>(*data);
      payload->setChannelFrameData(data, target_, i);
      // Sample mode leaves the loop body here, so it does not enable target_ as a feature.
      continue;
    }
    FeatureVector features = RequiredFeature(*payload, source, i);
    if (deepCopy_) features = boost::make_shared<kaldi::Vector<float>>(*features);
    payload->setChannelFeature(features, target_, i);
    payload->setFeatureEnabled(target_, true);
  }
  publish(payload);
}

GenericAdaptationFeatureGenerator::GenericAdaptationFeatureGenerator(ContextPtr context)
    : FrontendProcessor("GenericAdaptation", std::move(context)) {}

void GenericAdaptationFeatureGenerator::processPayloadImpl(const FramePayloadPtr& payload) {
  for (int32_t i = 0; i < payload->channelCount(); ++i) {
    payload->setChannelFeature(RequiredFeature(*payload, getFeatureType(), i), FeatureTypeT(FeatureKind::ADAPTATION), i);
  }
  publish(payload);
}

// ---- matrix transforms ----

PayloadProcessingLogic::~PayloadProcessingLogic() = default;

// The matrix is read once and its dimensions are kept for apply. An empty matrix is refused now,
// before a frame can arrive.
MatrixTransformLogic::MatrixTransformLogic(std::string name, const std::string& path, const FeatureTypeT& input,
                                           const FeatureTypeT& output)
    : name_(std::move(name)), input_(input), output_(output) {
  if (path.empty()) throw std::runtime_error("Invalid transform path!");
  transform_ = readKaldiMatrixFile(path);
  cols_ = transform_.NumCols();
  rows_ = transform_.NumRows();
  if (cols_ == 0 || rows_ == 0) throw std::invalid_argument("The transform data is an empty Matrix");
}

// Writes y = M * x for each channel into the given payload and returns that same pointer. With a
// matrix of 13 rows and 40 columns, 40 input values become 13. A throw on a later channel leaves
// the outputs of the earlier ones in the payload.
FramePayloadPtr MatrixTransformLogic::apply(const FramePayloadPtr& payload) const {
  for (int32_t i = 0; i < payload->channelCount(); ++i) {
    const FeatureVector x = RequiredFeature(*payload, input_, i);
    if (x->Dim() != cols_) {
      RAVIX_THROW_AT(name_ + ": a feature vector of " + std::to_string(x->Dim()) + " values for a transform of " +
                     std::to_string(cols_) + " columns");
    }
    auto y = boost::make_shared<kaldi::Vector<float>>(rows_);
    y->AddMatVec(1.0f, transform_, kaldi::kNoTrans, *x, 0.0f);
    payload->setChannelFeature(y, output_, i);
  }
  return payload;
}

LogicTransformProcessor::LogicTransformProcessor(const std::string& name, ContextPtr context,
                                                 boost::shared_ptr<const PayloadProcessingLogic> logic)
    : FeatureTransformProcessor(name, std::move(context)), logic_(std::move(logic)) {}

void LogicTransformProcessor::processPayloadImpl(const FramePayloadPtr& payload) { publish(logic_->apply(payload)); }

// The work lies in the MatrixTransformLogic built here, so an empty path or matrix already throws
// during construction.
LfbeToMfccFeatureGenerator::LfbeToMfccFeatureGenerator(const LfbeToMfccConfig& config, ContextPtr context,
                                                       const FeatureTypeT& input, const FeatureTypeT& output)
    : LogicTransformProcessor("LfbeToMfcc", std::move(context),
                              boost::make_shared<const MatrixTransformLogic>(
                                  "lfbe_to_mfcc_matrix_transform_logic", config.lfbeToMfccTransformFilePath, input,
                                  output)) {}

// ---- LDA over stacked frames ----

LfbeToMfccLdaFeatureGenerator::LfbeToMfccLdaFeatureGenerator(ContextPtr context, int32_t stackerLeft,
                                                             int32_t frameStackerRightContext, int32_t ldaLeft,
                                                             int32_t ldaRight,
                                                             boost::shared_ptr<const LdaTransform> transform,
                                                             const FeatureTypeT& type)
    : FrontendProcessor("LfbeToMfccLda", std::move(context)),
      mFrameStackerLeftContext(stackerLeft),
      mLeftContextLen(ldaLeft),
      mRightContextLen(ldaRight),
      transform_(std::move(transform)),
      type_(type) {
  // These keep the LDA window inside the stack; the first one makes the start index in
  // processPayloadImpl zero or more.
  RAVIX_ASSERT(mFrameStackerLeftContext >= mLeftContextLen);
  RAVIX_ASSERT(frameStackerRightContext >= mRightContextLen);
}

// Joins the vectors of the LDA window into one long vector and multiplies it by the transform.
// With a stacker left context of 4 and LDA contexts of 3 and 3, first is 1 and count is 7, so at
// least 8 stacked vectors are needed; at 13 values each, the transform must have 91 columns.
void LfbeToMfccLdaFeatureGenerator::processPayloadImpl(const FramePayloadPtr& payload) {
  RAVIX_ASSERT(payload->getChannelCount() == DEFAULT_NUM_AUDIO_CHANNELS);
  const int32_t first = mFrameStackerLeftContext - mLeftContextLen;
  const int32_t count = mLeftContextLen + mRightContextLen + 1;
  const auto& list = StackedList(*payload, type_, static_cast<size_t>(first + count));
  const int32_t d = list.front()->Dim();
  // The vector size is known only once a frame arrives, so the column count is tested here and not
  // in the constructor.
  if (transform_->numCols != count * d) {
    RAVIX_THROW_AT("The LDA transform has " + std::to_string(transform_->numCols) + " columns for " +
                   std::to_string(count) + " stacked vectors of " + std::to_string(d) + " values");
  }
  kaldi::Vector<float> x(count * d);
  for (int32_t p = 0; p < count; ++p) {
    const FeatureVector& v = list[static_cast<size_t>(first + p)];
    if (!v || v->Dim() != d) RAVIX_THROW_AT("Stacked vectors of unequal dimensions in frame " +
                                            std::to_string(payload->frameIndex()));
    x.Range(p * d, d).CopyFromVec(*v);
  }
  auto y = boost::make_shared<kaldi::Vector<float>>(transform_->numRows);
  y->AddMatVec(1.0f, transform_->matrix, kaldi::kNoTrans, x, 0.0f);
  payload->setChannelFeature(y, type_, 0);
  publish(payload);
}

// Checks the settings with readable messages, where the generator's own constructor asserts the
// context rule. The LDA lengths come before the stacker lengths here but after them in that
// constructor; as all four are int32_t, a swap would still compile.
LfbeToMfccLdaFeatureGeneratorBuilder::LfbeToMfccLdaFeatureGeneratorBuilder(
    ContextPtr context, boost::shared_ptr<const LdaTransform> transform, int32_t ldaLeft, int32_t ldaRight,
    int32_t stackerLeft, int32_t stackerRight, const FeatureTypeT& type)
    : ldaLeft_(ldaLeft),
      ldaRight_(ldaRight),
      stackerLeft_(stackerLeft),
      stackerRight_(stackerRight),
      context_(std::move(context)),
      transform_(std::move(transform)),
      type_(type) {
  if (stackerLeft_ + stackerRight_ < 1) RAVIX_THROW_AT("Frame stacking should be enabled!");
  if (stackerLeft_ < ldaLeft_) {
    RAVIX_THROW_AT("Left context of LFBE stacked feature [" + std::to_string(stackerLeft_) +
                   "] is not deep enough for LDA MFCC features using LDA [" + std::to_string(ldaLeft_) + "].");
  }
  if (stackerRight_ < ldaRight_) {
    RAVIX_THROW_AT("Right context of LFBE stacked feature [" + std::to_string(stackerRight_) +
                   "] is not deep enough for MFCC delta features using LDA [" + std::to_string(ldaRight_) + "].");
  }
  // The generator dereferences the transform for each frame without a null test, so null is
  // refused here.
  if (!transform_) throw std::runtime_error("No transform specified to transform LFBE features to MFCC features");
}

boost::shared_ptr<LfbeToMfccLdaFeatureGenerator> LfbeToMfccLdaFeatureGeneratorBuilder::build() const {
  return boost::make_shared<LfbeToMfccLdaFeatureGenerator>(context_, stackerLeft_, stackerRight_, ldaLeft_, ldaRight_,
                                                           transform_, type_);
}

// ---- deltas over stacked frames ----

MfccDeltaFeatureGenerator::MfccDeltaFeatureGenerator(const std::string& name, ContextPtr context,
                                                     const FeatureTypeT& type, int32_t stackerLeft,
                                                     int32_t stackerRight, const kaldi::DeltaFeaturesOptions& options)
    : FrontendProcessor(name, std::move(context)),
      mFrameStackerLeftContext(stackerLeft),
      mFrameStackerRightContext(stackerRight),
      deltas_(options),
      mContextLen(options.order * options.window),
      type_(type) {
  if (options.order != kDeltaOrder) {
    throw std::invalid_argument("MfccDelta supports delta order 2 only, not " + std::to_string(options.order));
  }
  // With order 2 and window 2, mContextLen is 4, so the stacker must supply at least four vectors
  // on both sides of the current one.
  RAVIX_ASSERT(mFrameStackerLeftContext >= mContextLen);
  RAVIX_ASSERT(mFrameStackerRightContext >= mContextLen);
}

// Copies the stacked window into a matrix, one vector per row, with the current frame in the
// middle row. A context length of 4 gives 9 rows; with a stacker left context of 5, first is 1,
// row 4 comes from list[5] and at least 10 vectors are needed.
void MfccDeltaFeatureGenerator::processPayloadImpl(const FramePayloadPtr& payload) {
  RAVIX_ASSERT(payload->getChannelCount() == DEFAULT_NUM_AUDIO_CHANNELS);
  const int32_t first = mFrameStackerLeftContext - mContextLen;
  const int32_t rows = 2 * mContextLen + 1;
  const auto& list = StackedList(*payload, type_, static_cast<size_t>(first + rows));
  const int32_t d = list.front()->Dim();
  kaldi::Matrix<float> m(rows, d);
  for (int32_t j = 0; j < rows; ++j) {
    const FeatureVector& v = list[static_cast<size_t>(first + j)];
    if (!v || v->Dim() != d) RAVIX_THROW_AT("Stacked vectors of unequal dimensions in frame " +
                                            std::to_string(payload->frameIndex()));
    m.Row(j).CopyFromVec(*v);
  }
  // Kaldi's Process expects room for the static values and one block per delta order, so 13 inputs
  // need 39 values at order 2; outputOrder_ has to agree with the order the constructor accepts.
  auto y = boost::make_shared<kaldi::Vector<float>>((outputOrder_ + 1) * d);
  // Row mContextLen has mContextLen rows on both sides, so the delta filters do not run past the
  // ends of the matrix.
  deltas_.Process(m, mContextLen, y.get());
  payload->setChannelFeature(y, type_, 0);
  publish(payload);
}

}  // namespace ravix
