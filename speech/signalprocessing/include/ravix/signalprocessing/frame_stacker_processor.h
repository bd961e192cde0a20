// Frame splicing: every frame gets the feature vectors of a window of
// neighbouring frames (left context, itself, right context), per channel,
// oldest first, or in the two-dimensional form a list of those vectors.
#pragma once

#include <cstdint>
#include <deque>

#include "kaldi/matrix/kaldi-matrix.h"
#include "ravix/config/fe_config_records.h"
#include "ravix/signalprocessing/frontend_processor.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API FrameStacker : public FeatureTransformProcessor {
 public:
  FrameStacker(const std::string& name, ContextPtr context, const FrameStackerConfig& config, bool waitForCompleteFrame);

  int32_t getInputDimension() const override { return config_.inputDimension; }
  int32_t getOutputDimension() const override { return outputDimension_; }
  int32_t getRightContext() const override { return config_.rightContext; }
  int32_t getLeftContext() const override { return config_.leftContext; }
  void setWaitForCompleteFrame(bool wait) override { waitForCompleteFrame_ = wait; }
  bool waitsForCompleteFrame() const override { return waitForCompleteFrame_; }

 protected:
  void processPayloadImpl(const FramePayloadPtr& payload) override;
  void onSessionEnd() override;

 private:
  struct Entry {
    FramePayloadPtr payload;
    double stutterFraction;
  };

  void fixChannelCount(int32_t channels);
  void add(const FramePayloadPtr& payload);
  void completeCentreFrame();
  void reset();

  FrameStackerConfig config_;
  int32_t outputDimension_;
  kaldi::Matrix<float> ring_;
  int32_t slot_ = 0;
  int32_t channelCount_ = -1;
  std::deque<Entry> history_;
  bool waitForCompleteFrame_;
};

class RAVIX_API FrameStackerBuilder {
 public:
  FrameStackerBuilder(const FrameStackerConfig& config, ContextPtr context, bool waitForCompleteFrame)
      : config_(config), context_(std::move(context)), waitForCompleteFrame_(waitForCompleteFrame) {}
  // Named "FrameStacker", or "<feature type>_FrameStacker" for another
  // type than the default; refuses negative contexts and dimensions.
  boost::shared_ptr<FrameStacker> build() const;

 private:
  FrameStackerConfig config_;
  ContextPtr context_;
  bool waitForCompleteFrame_;
};

}  // namespace ravix
