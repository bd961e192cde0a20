// Sliding feature windows: a fixed matrix of the last N feature frames,
// row 0 the oldest, moved up by one row per frame so that scorers always
// see the frames in order in one contiguous, 16-byte aligned matrix. The
// window scorer processor holds payloads back until the window is full and
// attaches to the oldest the shelf of row 0.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "kaldi/matrix/kaldi-vector.h"
#include "ravix/scorer/feature_scorer_processor.h"
#include "ravix/scorer/fixed_point_quantizer.h"
#include "ravix/scorer/flat_gmm_models.h"
#include "ravix/scorer/two_dim_array.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API SlidingFeatureWindowAbc {
 public:
  virtual ~SlidingFeatureWindowAbc();
  virtual int windowSize() = 0;
  // Frames still missing before the window is full.
  virtual int framesToFill() = 0;
  virtual void pushFrame(const kaldi::VectorBase<float>& features) = 0;
  // Moves every row up by one; returns the new framesToFill.
  virtual int shift() = 0;
  // Frees the matrices; the window is empty again. Returns N.
  virtual int reset() = 0;
};

// What batch scorers read.
class RAVIX_API BatchFeatureSource {
 public:
  virtual ~BatchFeatureSource();
  virtual const TwoDimArray<float>& getFeatureMatrix() = 0;
  virtual boost::shared_ptr<MatrixRows> getFrameView(int i) = 0;
  virtual std::vector<boost::shared_ptr<TwoDimArray<float>>> getFeatureStreams() { return {}; }
  virtual int windowSize() = 0;
  virtual int reset() = 0;
};

class RAVIX_API SlidingFirstOrderFeatureWindow : public SlidingFeatureWindowAbc, public BatchFeatureSource {
 public:
  // Batch size 0: "Scorer batch size must be greater than 0".
  explicit SlidingFirstOrderFeatureWindow(int batchSize);

  int windowSize() override { return size_; }
  int framesToFill() override { return framesToFill_; }
  void pushFrame(const kaldi::VectorBase<float>& features) override;
  int shift() override;
  int reset() override;
  const TwoDimArray<float>& getFeatureMatrix() override { return features_; }
  boost::shared_ptr<MatrixRows> getFrameView(int i) override;
  // Rows [first, N) as one view.
  MatrixRows rows(int32_t first) const;

 protected:
  virtual void create(int32_t dim);
  virtual void moveRows();
  virtual void fillLastRow(const kaldi::VectorBase<float>& features);

  int size_;
  int framesToFill_;
  TwoDimArray<float> features_;
};

class RAVIX_API SlidingFirstAndSecondDiagOrderFeatureWindow : public SlidingFirstOrderFeatureWindow {
 public:
  using SlidingFirstOrderFeatureWindow::SlidingFirstOrderFeatureWindow;
  int reset() override;
  const TwoDimArray<float>& getSquaredFeatureMatrix() const { return squared_; }
  MatrixRows squaredRows(int32_t first) const;

 protected:
  void create(int32_t dim) override;
  void moveRows() override;
  void fillLastRow(const kaldi::VectorBase<float>& features) override;

 private:
  TwoDimArray<float> squared_;
};

class RAVIX_API QuantizedSlidingFirstOrderFeatureWindow : public SlidingFeatureWindowAbc {
 public:
  QuantizedSlidingFirstOrderFeatureWindow(int batchSize, boost::shared_ptr<const FixedPointQuantizer> quantizer);

  int windowSize() override { return size_; }
  int framesToFill() override { return framesToFill_; }
  void pushFrame(const kaldi::VectorBase<float>& features) override;
  int shift() override;
  int reset() override;
  const TwoDimArray<float>& getFeatureMatrix() const { return features_; }
  const TwoDimArray<int8_t>& getQuantizedFeatureMatrix() const { return quantized_; }
  const boost::shared_ptr<const FixedPointQuantizer>& quantizer() const { return quantizer_; }

 protected:
  virtual void create(int32_t dim);
  virtual void moveRows();
  virtual void fillLastRow(const kaldi::VectorBase<float>& features);
  virtual void requantize();

  int size_;
  boost::shared_ptr<const FixedPointQuantizer> quantizer_;
  int framesToFill_;
  TwoDimArray<float> features_;
  TwoDimArray<int8_t> quantized_;
};

class RAVIX_API QuantizedSlidingFirstAndSecondDiagOrderFeatureWindow : public QuantizedSlidingFirstOrderFeatureWindow {
 public:
  using QuantizedSlidingFirstOrderFeatureWindow::QuantizedSlidingFirstOrderFeatureWindow;
  int reset() override;
  // The squared features times -0.5, quantised.
  const TwoDimArray<int8_t>& getQuantizedSquaredMatrix() const { return quantizedSquared_; }

 protected:
  void create(int32_t dim) override;
  void moveRows() override;
  void fillLastRow(const kaldi::VectorBase<float>& features) override;
  void requantize() override;

 private:
  TwoDimArray<float> squared_;
  TwoDimArray<int8_t> quantizedSquared_;
};

class RAVIX_API SlidingFeatureWindowScorerProcessor : public FeatureScorerProcessorAbc {
 public:
  static constexpr uint32_t kNoBacklogThreshold = 0xffffffffu;

  SlidingFeatureWindowScorerProcessor(std::shared_ptr<RecognitionContext> context,
                                      boost::shared_ptr<SlidingFeatureWindowAbc> window,
                                      boost::shared_ptr<ScorerAbc> scorer, bool allowUpsampling = false,
                                      uint32_t upsamplingBacklogThreshold = kNoBacklogThreshold);
  boost::shared_ptr<ScorerAbc> getScorer() override { return mScorer; }
  size_t heldFrames() const { return mFramePayloadBuffer.size(); }

 protected:
  void process(PayloadPtr payload) override;
  void onSessionEnd() override;

 private:
  void scoreOldest();
  int upsamplingModeFor(const FramePayload& payload) const;

  boost::shared_ptr<SlidingFeatureWindowAbc> window_;
  std::list<PayloadPtr> mFramePayloadBuffer;
  boost::shared_ptr<ScorerAbc> mScorer;
  bool allowUpsampling_;
  uint32_t upsamplingBacklogThreshold_;
};

}  // namespace ravix
