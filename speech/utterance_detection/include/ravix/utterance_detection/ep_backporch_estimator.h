// The back porch: the silence between the end of speech and the endpoint
// decision, in audio frames. Four estimators: the endpointer's own
// estimate, trailing non-speech phones of the alignment, another
// estimate extended over trailing non-speech VAD frames, and windowed
// non-speech counts of the DNN VAD alone.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "ravix/metrics/metric_calculators.h"
#include "ravix/util/engine_utils.h"
#include "ravix/util/ravix_frame_model.h"
#include "ravix/utterance_detection/uttdet_vad_feature_extractor.h"
#include "ravix/utterance_detection/vad_detectors.h"
#include "ravix_export.h"

namespace ravix {

struct RAVIX_API EpBackPorchData {
  std::shared_ptr<const RavixRecognitionFrameModel> frameModel;
  boost::shared_ptr<EstimatedBackporchMetricsCalculator> backporchCalculator;
  boost::shared_ptr<const Id2phone> phones;
  boost::shared_ptr<UttdetVadFeatureExtractor> vadFeatureExtractor;
  boost::shared_ptr<VadCollector> vadCollector;
  bool hasPhoneAlignment = false;
};

struct RAVIX_API EndOfUtteranceRecord {
  int64_t utteranceId = 0;
  std::vector<int32_t> phoneAlignment;  // one phone per decoder frame
  uint32_t endFrame = 0;                // the utterance's last audio frame
  uint32_t startFrame = 0;
};

class RAVIX_API EpBackPorchEstimator {
 public:
  explicit EpBackPorchEstimator(const EpBackPorchData& data);
  virtual ~EpBackPorchEstimator();
  virtual void update(const EndOfUtteranceRecord& record) = 0;
  virtual int32_t getBackPorch() const { return backPorch_; }
  virtual int32_t getUnassistedBackPorch() const { return -1; }

 protected:
  // Audio frames per decoder frame, and the frame shift in ms.
  int32_t framesPerDecoderFrame() const;
  int32_t shiftMs() const;

  EpBackPorchData data_;
  int32_t backPorch_ = 0;
};

class RAVIX_API EndpointerEstimatedBackPorch : public EpBackPorchEstimator {
 public:
  using EpBackPorchEstimator::EpBackPorchEstimator;
  void update(const EndOfUtteranceRecord& record) override;
};

class RAVIX_API PhoneAlignmentBackporch : public EpBackPorchEstimator {
 public:
  PhoneAlignmentBackporch(const EpBackPorchData& data, bool hasOffset, int32_t offsetMs);
  void update(const EndOfUtteranceRecord& record) override;
  int32_t getUnassistedBackPorch() const override { return backPorch_; }

 private:
  bool hasOffset_;
  int32_t offsetMs_;
};

class RAVIX_API VadAssistedBackPorch : public EpBackPorchEstimator {
 public:
  VadAssistedBackPorch(const EpBackPorchData& data, bool hasWalkBackLimit, int32_t walkBackLimitMs,
                       boost::shared_ptr<EpBackPorchEstimator> inner);
  void update(const EndOfUtteranceRecord& record) override;
  int32_t getUnassistedBackPorch() const override { return innerResult_; }

 private:
  bool hasLimit_;
  int32_t limitMs_;
  boost::shared_ptr<EpBackPorchEstimator> inner_;
  int32_t innerResult_ = 0;
};

class RAVIX_API VadQueueOnlyBackPorch : public EpBackPorchEstimator {
 public:
  VadQueueOnlyBackPorch(const EpBackPorchData& data, const VadQueueDetectionSpec& spec);
  void update(const EndOfUtteranceRecord& record) override;

 private:
  int32_t window_;
  int32_t threshold_;
  int32_t rightContext_;
  std::vector<int32_t> cumulative_;
  mutable std::mutex mutex_;
};

RAVIX_API boost::shared_ptr<EpBackPorchEstimator> makeEndpointerEstimatedBackPorch(const EpBackPorchData& data);
RAVIX_API boost::shared_ptr<EpBackPorchEstimator> makePhoneAlignmentOrEndpointerBackPorch(const EpBackPorchData& data,
                                                                                          bool hasOffset,
                                                                                          int32_t offsetMs);

}  // namespace ravix
