// The two simplest feature transforms: y = M·x (an LDA projection, say)
// and y = A·x + b, read from Kaldi matrix files, with their builders.
#pragma once

#include <memory>
#include <string>

#include "kaldi/matrix/kaldi-matrix.h"
#include "kaldi/matrix/kaldi-vector.h"
#include "ravix/signalprocessing/frontend_processor.h"
#include "ravix/system/kaldi_files.h"
#include "ravix_export.h"

namespace ravix {

template <typename Real>
class RAVIX_API MatrixTransformProcessor : public FeatureTransformProcessor {
 public:
  // std::invalid_argument "the transform data is an empty Matrix".
  MatrixTransformProcessor(ContextPtr context, kaldi::Matrix<Real> matrix);
  int32_t getInputDimension() const override { return matrix_.NumCols(); }
  int32_t getOutputDimension() const override { return matrix_.NumRows(); }
  const kaldi::Matrix<Real>& matrix() const { return matrix_; }

 protected:
  void processPayloadImpl(const FramePayloadPtr& payload) override;

 private:
  kaldi::Matrix<Real> matrix_;
};

// y = A·x + b. The transform can be replaced while frames flow (speaker
// adaptation installs its own from the result thread): each frame is
// transformed wholly by the transform current when it arrives.
template <typename Real>
class RAVIX_API AffineTransformProcessor : public FeatureTransformProcessor {
 public:
  // From [A | b], D × (D + 1); refusals as std::invalid_argument.
  AffineTransformProcessor(ContextPtr context, const kaldi::Matrix<Real>& affine);
  int32_t getInputDimension() const override { return dimension_; }
  int32_t getOutputDimension() const override { return dimension_; }

  // Later frames use [A | b]; it must keep the dimension D, so D × (D + 1),
  // else std::invalid_argument and the current transform stays.
  void setTransform(const kaldi::Matrix<Real>& affine);
  // The current [A | b].
  kaldi::Matrix<Real> transform() const;

 protected:
  void processPayloadImpl(const FramePayloadPtr& payload) override;

 private:
  struct Parts {
    kaldi::Matrix<Real> linear;
    kaldi::Vector<Real> offset;
  };
  static std::shared_ptr<const Parts> split(const kaldi::Matrix<Real>& affine);

  int32_t dimension_ = 0;
  // Swapped whole, read through atomic loads: no lock on the frame path.
  std::shared_ptr<const Parts> parts_;
};

class RAVIX_API FeatureTransformProcessorBuilder {
 public:
  virtual ~FeatureTransformProcessorBuilder();
  virtual boost::shared_ptr<FeatureTransformProcessor> build() const = 0;
};

class RAVIX_API MatrixTransformProcessorBuilder : public FeatureTransformProcessorBuilder {
 public:
  MatrixTransformProcessorBuilder(std::string path, ContextPtr context)
      : path_(std::move(path)), context_(std::move(context)) {}
  boost::shared_ptr<FeatureTransformProcessor> build() const override;

 private:
  std::string path_;
  ContextPtr context_;
};

class RAVIX_API AffineTransformProcessorBuilder : public FeatureTransformProcessorBuilder {
 public:
  AffineTransformProcessorBuilder(std::string path, ContextPtr context)
      : path_(std::move(path)), context_(std::move(context)) {}
  boost::shared_ptr<FeatureTransformProcessor> build() const override;

 private:
  std::string path_;
  ContextPtr context_;
};

}  // namespace ravix
