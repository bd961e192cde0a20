// Second feature streams derived from the filter-bank features of each
// frame: copies of one feature type (or its frame data) under another,
// features published as ADAPTATION features, matrix transforms between two
// types (LFBE to MFCC, MFCC i-vector transforms), an LDA projection of a
// window of stacked LFBE frames, and MFCC deltas over stacked frames.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

#include "kaldi/feat/feature-functions.h"
#include "kaldi/matrix/kaldi-matrix.h"
#include "ravix/config/fe_use_case_configs.h"
#include "ravix/signalprocessing/frontend_processor.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API LfbeFeatureCopier : public FrontendProcessor {
 public:
  // The processor's feature type is the source; builders set it after.
  LfbeFeatureCopier(ContextPtr context, const primitives::FeatureTypeT& target, const std::string& name, bool deepCopy,
                    bool sampleMode);
  const primitives::FeatureTypeT& targetType() const { return target_; }

 protected:
  void processPayloadImpl(const FramePayloadPtr& payload) override;

 private:
  primitives::FeatureTypeT target_;
  bool deepCopy_;
  bool sampleMode_;
};

class RAVIX_API GenericAdaptationFeatureGenerator : public FrontendProcessor {
 public:
  explicit GenericAdaptationFeatureGenerator(ContextPtr context);

 protected:
  void processPayloadImpl(const FramePayloadPtr& payload) override;
};

class RAVIX_API PayloadProcessingLogic {
 public:
  virtual ~PayloadProcessingLogic();
  virtual int32_t getInputDimension() const = 0;
  virtual int32_t getOutputDimension() const = 0;
  virtual FramePayloadPtr apply(const FramePayloadPtr& payload) const = 0;
};

// y = T x per channel, from the input type to the output type.
class RAVIX_API MatrixTransformLogic : public PayloadProcessingLogic {
 public:
  // "Invalid transform path!" for an empty path, Kaldi's reader errors,
  // std::invalid_argument "The transform data is an empty Matrix".
  MatrixTransformLogic(std::string name, const std::string& path, const primitives::FeatureTypeT& input,
                       const primitives::FeatureTypeT& output);
  int32_t getInputDimension() const override { return cols_; }
  int32_t getOutputDimension() const override { return rows_; }
  FramePayloadPtr apply(const FramePayloadPtr& payload) const override;
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  primitives::FeatureTypeT input_;
  primitives::FeatureTypeT output_;
  kaldi::Matrix<float> transform_;
  int32_t cols_;
  int32_t rows_;
};

// A feature transform processor whose work is a logic.
class RAVIX_API LogicTransformProcessor : public FeatureTransformProcessor {
 public:
  LogicTransformProcessor(const std::string& name, ContextPtr context,
                          boost::shared_ptr<const PayloadProcessingLogic> logic);
  int32_t getInputDimension() const override { return logic_->getInputDimension(); }
  int32_t getOutputDimension() const override { return logic_->getOutputDimension(); }

 protected:
  void processPayloadImpl(const FramePayloadPtr& payload) override;

 private:
  boost::shared_ptr<const PayloadProcessingLogic> logic_;
};

class RAVIX_API MfccIVectorTransformProcessor : public LogicTransformProcessor {
 public:
  using LogicTransformProcessor::LogicTransformProcessor;
};

class RAVIX_API LfbeToMfccFeatureGenerator : public LogicTransformProcessor {
 public:
  // A "lfbe_to_mfcc_matrix_transform_logic" over the configuration's
  // LFBE-to-MFCC transform.
  LfbeToMfccFeatureGenerator(const LfbeToMfccConfig& config, ContextPtr context, const primitives::FeatureTypeT& input,
                             const primitives::FeatureTypeT& output);
};

class RAVIX_API LfbeToMfccLdaFeatureGenerator : public FrontendProcessor {
 public:
  // "assertion \"mFrameStackerLeftContext >= mLeftContextLen\" failed" and
  // the right-context assertion.
  LfbeToMfccLdaFeatureGenerator(ContextPtr context, int32_t stackerLeft, int32_t stackerRight, int32_t ldaLeft,
                                int32_t ldaRight, boost::shared_ptr<const LdaTransform> transform,
                                const primitives::FeatureTypeT& type);

 protected:
  // One channel; the window of stacked vectors around the frame, LDA times
  // its concatenation.
  void processPayloadImpl(const FramePayloadPtr& payload) override;

 private:
  int32_t mFrameStackerLeftContext;
  int32_t mLeftContextLen;
  int32_t mRightContextLen;
  boost::shared_ptr<const LdaTransform> transform_;
  primitives::FeatureTypeT type_;
};

class RAVIX_API LfbeToMfccLdaFeatureGeneratorBuilder {
 public:
  // "Frame stacking should be enabled!", the two context-depth messages,
  // "No transform specified to transform LFBE features to MFCC features".
  LfbeToMfccLdaFeatureGeneratorBuilder(ContextPtr context, boost::shared_ptr<const LdaTransform> transform,
                                       int32_t ldaLeft, int32_t ldaRight, int32_t stackerLeft, int32_t stackerRight,
                                       const primitives::FeatureTypeT& type);
  boost::shared_ptr<LfbeToMfccLdaFeatureGenerator> build() const;

 private:
  int32_t ldaLeft_;
  int32_t ldaRight_;
  int32_t stackerLeft_;
  int32_t stackerRight_;
  ContextPtr context_;
  boost::shared_ptr<const LdaTransform> transform_;
  primitives::FeatureTypeT type_;
};

class RAVIX_API MfccDeltaFeatureGenerator : public FrontendProcessor {
 public:
  // Only second-order deltas ("MfccDelta supports delta order 2 only, not <n>");
  // the stacking must reach order x window on both sides.
  MfccDeltaFeatureGenerator(const std::string& name, ContextPtr context, const primitives::FeatureTypeT& type,
                            int32_t stackerLeft, int32_t stackerRight, const kaldi::DeltaFeaturesOptions& options);
  int32_t contextLength() const { return mContextLen; }

 protected:
  void processPayloadImpl(const FramePayloadPtr& payload) override;

 private:
  int32_t mFrameStackerLeftContext;
  int32_t mFrameStackerRightContext;
  kaldi::DeltaFeatures deltas_;
  int32_t outputOrder_ = 2;
  int32_t mContextLen;
  primitives::FeatureTypeT type_;
};

}  // namespace ravix
