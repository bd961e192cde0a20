// Mean and variance normalisation (CMVN) of every channel's features, with
// running statistics that can start from a file, adapt over the stream,
// decay, be reset by frame markers, be exchanged as a mutable model and be
// watched against bounds. Frames whose statistics are not yet good enough
// are held back and released later.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kaldi/matrix/kaldi-matrix.h"
#include "kaldi/matrix/kaldi-vector.h"
#include "ravix/metrics/metrics_event.h"
#include "ravix/node/channel_norm_events.h"
#include "ravix/node/node.h"
#include "ravix/node/node_builder.h"
#include "ravix/primitives/feature_type.h"
#include "ravix/primitives/frame_payload.h"
#include "ravix/util/clocks.h"
#include "ravix_export.h"

namespace ravix {
namespace node_channel_norm {

using FramePayload = primitives::FramePayload;
using FeatureTypeT = primitives::FeatureTypeT;

struct ChannelNormConfig {
  std::vector<float> lowerCmsLimits;
  std::vector<float> upperCmsLimits;
  std::string statisticsFilePath;
  std::shared_ptr<kaldi::Vector<float>> globalSigma;
  std::shared_ptr<kaldi::Vector<float>> globalMean;
  bool globalCmn = false;
  double decayMinFrames = 0.0;
  double decayWeight = -1.0;
  double maxVariance = 0.0;
  double minVariance = 0.0;
  double trimFrames = 0.0;
  int32_t featureDimension = 0;
  int32_t minFrames = 0;
  int32_t windowSize = 0;
  bool adapt = false;
  bool continuousEstimation = false;
  bool meanNorm = false;
  bool varianceNorm = false;
  bool dynamicReset = false;
  bool requireMinFrames = false;
  bool saveHistory = false;
  int32_t channelCount = 1;
  int32_t beamformedChannel = 0;
  // Seconds between two filled out-of-bounds reports.
  int32_t outOfBoundsReportTimeout = 0;
};

enum NormWindowMode : int32_t { kInfiniteWindow = 0, kStreamWindow = 1, kFixedStatistics = 2, kUnset = 3 };

constexpr int32_t kInfiniteWindowSize = 2147483647;
constexpr int32_t kStreamWindowSize = -1;

class RAVIX_API NodeChannelNorm : public node::StandardNode<FramePayload, FramePayload> {
 public:
  static constexpr const char* kSetMutableModel = "set_mutable_model";
  static constexpr const char* kTriggerMutableModelEmission = "trigger_mutable_model_emission";
  static constexpr const char* kEmitMutableModel = "emit_mutable_model";
  static constexpr const char* kFrameHistoryMetricsEvent = "frame_history_metrics_event";
  static constexpr const char* kOutOfBoundsCmsEvent = "out_of_bounds_cms_event";
  static constexpr const char* kSaveChannelHistoryEvent = "save_channel_history_event";

  // Checks the configuration and loads the initial statistics; the clock
  // times the out-of-bounds reports.
  NodeChannelNorm(std::shared_ptr<node::NodeMetaData> metadata, const ChannelNormConfig& config,
                  std::shared_ptr<const util::SteadyClock> clock);

  using node::StandardNode<FramePayload, FramePayload>::ProcessStreamData;
  OutPacket::UPtr ProcessStreamData(InPacket::UPtr frames, node::ProcessingMode mode) override;
  // Back to the initial statistics.
  void Reset() override;

  NormWindowMode WindowMode() const { return mode_; }
  double WindowNumFrames() const { return windowNumFrames_; }
  float WindowCount() const { return windowCount_; }
  const kaldi::Matrix<float>& WindowSums() const { return windowSums_; }
  const kaldi::Matrix<float>& WindowSumOfSquares() const { return windowSumOfSquares_; }
  const kaldi::Matrix<float>& CurrentMeans() const { return currentMeans_; }
  const kaldi::Matrix<float>& CurrentScales() const { return currentScales_; }
  size_t PendingFrameCount() const { return pending_.size(); }
  int32_t BeamformedChannel() const { return config_.beamformedChannel; }
  int32_t FeatureDimension() const { return config_.featureDimension; }
  // Statistics restored from a saved model: both counts become `count`,
  // every channel's rows the vectors, which must have the feature
  // dimension ("Window sums dimension mismatch, possibly due to
  // incompatibility between static and mutable models.").
  void SetStatistics(float count, const kaldi::VectorBase<float>& sums, const kaldi::VectorBase<float>& squares);
  int32_t OutOfBoundsCount() const { return outOfBoundsCount_; }

 protected:
  void SetNodeOutboundEventHandler(const node::EventHandler& handler, const std::string& name) override;

 private:
  void CheckConfiguration() const;
  void CheckDimensions() const;
  void LoadInitialStatistics();
  void ResetStatistics();
  void UpdateNormalization();
  primitives::FeatureVector NormalizeChannel(const kaldi::VectorBase<float>& feature, int32_t channel) const;
  void NormalizeFrame(FramePayload& frame) const;
  void Accumulate(const FramePayload& frame);
  void CheckBounds(const FramePayload& frame);
  void FlushPendingFrames();
  void EndStream();
  void ProcessFrame(FramePayload& frame);
  void EmitFrameHistory(const FramePayload& frame, int milestone);
  void OnSetMutableModel(node::TypedPacket<ChannelNormState>::UPtr packet);
  void OnTriggerEmission();
  const kaldi::VectorBase<float>& ChannelFeature(const FramePayload& frame, int32_t channel) const;

  ChannelNormConfig config_;
  std::shared_ptr<const util::SteadyClock> clock_;
  FeatureTypeT currentFeatureType_;
  NormWindowMode mode_ = kUnset;
  double windowNumFrames_ = 0.0;
  float windowCount_ = 0.0f;
  kaldi::Matrix<float> windowSums_;
  kaldi::Matrix<float> windowSumOfSquares_;
  kaldi::Matrix<float> currentMeans_;
  kaldi::Matrix<float> currentScales_;
  int32_t outOfBoundsCount_ = 0;
  int64_t lastReportNs_ = 0;
  std::vector<FramePayload> pending_;
  std::vector<FramePayload> output_;

  node::TypedEventHandler<ChannelNormState> setMutableModel_;
  node::TypedEventHandler<int> triggerEmission_;
  node::TypedEventHandler<ChannelNormState> emitMutableModel_;
  node::TypedEventHandler<FrameHistoryMetricsEvent> frameHistory_;
  node::TypedEventHandler<FeatureOutOfBoundsEvent> outOfBounds_;
  node::TypedEventHandler<SaveChannelHistoryEvent> saveHistory_;
};

// Reads a statistics file (Kaldi CMVN statistics: the sums and the frame
// count, then the sums of squares) in Kaldi's binary or text form.
// Failures are ConfigException for the node named.
RAVIX_API kaldi::Matrix<float> ReadChannelStatistics(const std::string& nodeName, const std::string& path,
                                                     int32_t featureDimension);

class RAVIX_API NodeBuilderChannelNorm : public node::NodeBuilder {
 public:
  explicit NodeBuilderChannelNorm(std::shared_ptr<node::NodeMetaData> metadata);

  const config::ConfigSchema& GetSchema() const override;
  const ChannelNormConfig& Config() const { return config_; }
  // The clock of the nodes built after the call (the process's by default).
  void SetClock(std::shared_ptr<const util::SteadyClock> clock) { clock_ = std::move(clock); }

 protected:
  void ConfigureImpl(const config::ConfigData& config) override;
  std::unique_ptr<node::Node> BuildImpl() override;

 private:
  ChannelNormConfig config_;
  std::shared_ptr<const util::SteadyClock> clock_;
};

}  // namespace node_channel_norm
}  // namespace ravix
