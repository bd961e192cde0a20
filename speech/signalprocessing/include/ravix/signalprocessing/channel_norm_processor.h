// Channel normalisation in the front end: the settings become a node-graph
// channel-normalisation node, every frame goes through it, and frames are
// held until the node has normalised them and the release rule lets them
// out. The statistics are saved and restored as part of the mutable model.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "kaldi/matrix/kaldi-vector.h"
#include "ravix/metrics/metrics_event.h"
#include "ravix/node/channel_norm.h"
#include "ravix/signalprocessing/frontend_processor.h"
#include "ravix_export.h"
#include "ravixconf/ConfigData.h"

namespace ravix {

// A processor whose state can be saved and restored as a blob.
class RAVIX_API Stateful {
 public:
  virtual ~Stateful();
  // Appends the state.
  virtual void getState(std::vector<uint8_t>& blob) = 0;
  virtual void setState(const std::vector<uint8_t>& blob) = 0;
};

// The persisted statistics (boost binary archive, class version 1): the
// count of frames the sums stand for, the sums and the sums of squares.
struct RAVIX_API ChannelNormSerializer {
  float count = 0.0f;
  kaldi::Vector<float> sums;
  kaldi::Vector<float> sumsOfSquares;

  std::vector<uint8_t> toBlob() const;
  // Reads class versions 0 and 1.
  static ChannelNormSerializer fromBlob(const std::vector<uint8_t>& blob);
};

class RAVIX_API ChannelNormProcessor : public FeatureTransformProcessor, public Stateful {
 public:
  enum WindowMode : int32_t { kUnbounded = 0, kStream = 1, kNoAdaptation = 2, kUndecided = 3 };

  ChannelNormProcessor(ContextPtr context, int32_t dimension, bool doMeanNorm, double minNumFrames, float decayWeight,
                       float decayMinFrames, float statsTrimFrames, bool doVarianceNorm, int32_t normWindowSize,
                       bool continuousNormEstimation, const std::string& statisticsPath,
                       std::shared_ptr<const config::ConfigData> cmsRanges, int32_t outOfBoundsTimeoutMins,
                       bool adaptNormStats, float minVariance, float maxVariance, bool requireMinFramesToNorm,
                       bool saveChannelHistory, const std::string& name, bool dynamicCmvnResetEnabled);

  int32_t getInputDimension() const override { return dimension_; }
  int32_t getOutputDimension() const override { return dimension_; }
  void getState(std::vector<uint8_t>& blob) override;
  void setState(const std::vector<uint8_t>& blob) override;

  WindowMode windowMode() const { return mode_; }
  int32_t beamformedChannel() const { return beamformed_; }
  double accumulatedFrames() const { return accumulated_; }
  size_t pendingCount() const { return pending_.size(); }
  const node_channel_norm::NodeChannelNorm& node() const { return *node_; }

 protected:
  void processPayloadImpl(const FramePayloadPtr& payload) override;
  void onSessionEnd() override;

 private:
  void findBeamformedChannel();
  void decideWindowMode(int32_t normWindowSize, bool adaptNormStats, float decayWeight);
  void readInitialStatistics(const std::string& path, float statsTrimFrames);
  void buildNode(bool adaptNormStats, bool continuousNormEstimation, float decayMinFrames, float decayWeight,
                 bool doMeanNorm, bool doVarianceNorm, float minVariance, float maxVariance,
                 const std::string& statisticsPath, int32_t normWindowSize, int32_t outOfBoundsTimeoutMins,
                 bool requireMinFramesToNorm, bool saveChannelHistory, float statsTrimFrames);
  // Pushes to the node; what it returns joins the node outputs.
  void push(std::unique_ptr<node::Packet> packet, node::ProcessingMode mode);
  void forwardMetricsEvent();
  void releaseInto(const FramePayloadPtr& payload, primitives::FramePayload&& frame);
  void reset();

  bool dynamicReset_;
  int32_t dimension_;
  WindowMode mode_ = kUndecided;
  double minNumFrames_;
  double statsTrimFrames_;
  int32_t beamformed_ = -1;
  double accumulated_ = 0.0;
  std::vector<float> lowerCms_;
  std::vector<float> upperCms_;
  std::deque<FramePayloadPtr> pending_;
  std::deque<primitives::FramePayload> outputs_;
  std::unique_ptr<node_channel_norm::NodeChannelNorm> node_;
  std::deque<FrameHistoryMetricsEvent> metrics_;
};

}  // namespace ravix
