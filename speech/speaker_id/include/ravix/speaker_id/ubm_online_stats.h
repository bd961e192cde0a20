// Frame-by-frame i-vector statistics over a universal background model, so
// that a current i-vector is there at any moment and a history of them is
// kept at regular frame intervals. The partial accumulator projects every
// frame at once; the sufficient one keeps per-Gaussian sums and projects
// when an i-vector is asked for.
#pragma once

#include <boost/circular_buffer.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "kaldi/gmm/diag-gmm.h"
#include "ravix/adaptation/ivector_stats_accumulator.h"
#include "ravix/processing/processor.h"
#include "ravix/primitives/frame_payload.h"
#include "ravix_export.h"

namespace ravix {

struct UbmOnlineConfig {
  int32_t numTopPosteriors = 0;
  bool updatesEnabled = false;
  uint32_t updateIntervalFrames = 0;
};

class RAVIX_API UbmOnlineStatsAccumulator {
 public:
  using History = boost::circular_buffer<std::pair<uint64_t, std::shared_ptr<kaldi::Vector<float>>>>;
  static constexpr size_t kHistoryCapacity = 100;

  UbmOnlineStatsAccumulator(boost::shared_ptr<kaldi::DiagGmm> ubm, ProjectionTable ttInvCovT, ProjectionTable ttInvCov,
                            UbmOnlineConfig config);
  virtual ~UbmOnlineStatsAccumulator();

  virtual void reset() = 0;
  // `posteriors` of the G Gaussians, `feature` of D.
  virtual void accumulateFrame(const kaldi::VectorBase<float>& posteriors, const kaldi::VectorBase<float>& feature,
                               float weight, uint64_t frameIndex) = 0;
  // The current i-vector (R); `normalize` scales it to unit length.
  virtual void computeIVector(kaldi::Vector<float>& out, bool normalize) const = 0;
  virtual void updateIfDue();
  virtual bool isUpdateDue() const;

  float totalWeight() const { return totalWeight_; }
  uint64_t frameCount() const { return frameCount_; }
  uint64_t currentFrameIndex() const { return currentFrameIndex_; }
  std::vector<uint64_t> updateIndices() const;
  History history() const;
  int32_t rank() const { return rank_; }

 protected:
  void countFrame(float weight, uint64_t frameIndex);
  void clearCounters();
  // out /= |out| unless that is 0.
  static void normalizeInPlace(kaldi::Vector<float>& out);

  boost::shared_ptr<kaldi::DiagGmm> ubm_;
  ProjectionTable ttInvCovT_;
  ProjectionTable ttInvCov_;
  UbmOnlineConfig config_;
  int32_t numGaussians_;
  int32_t dim_;
  int32_t rank_;
  kaldi::Matrix<float> means_;
  int32_t numDiscarded_;
  float totalWeight_ = 0;
  uint64_t currentFrameIndex_ = 0;
  uint64_t frameCount_ = 0;
  uint64_t lastUpdateFrameIndex_ = 0;
  std::vector<uint64_t> updateIndices_;
  History history_;
  mutable boost::mutex mutex_;
};

// The current record of an accumulator: replaced whole by each frame, so a
// reader's shared copy never changes under it; only reset zeroes it.
template <typename S>
class UbmOnlineStatsAccumulatorOf : public UbmOnlineStatsAccumulator {
 public:
  using Stats = S;
  using UbmOnlineStatsAccumulator::UbmOnlineStatsAccumulator;

  void reset() override {
    boost::mutex::scoped_lock lock(mutex_);
    const auto stats = current();
    stats->first.SetZero();
    stats->second.SetZero();
    stats->nFramesAcc = 0;
    clearCounters();
  }
  boost::shared_ptr<const Stats> stats() const {
    boost::mutex::scoped_lock lock(mutex_);
    return current();
  }

 protected:
  virtual boost::shared_ptr<Stats> makeEmpty() const = 0;
  // Under the mutex.
  boost::shared_ptr<Stats> current() const {
    if (!stats_) stats_ = makeEmpty();
    return stats_;
  }
  void replace(boost::shared_ptr<Stats> next) { stats_ = std::move(next); }

 private:
  mutable boost::shared_ptr<Stats> stats_;
};

// Precision term R x R, linear term R, frames seen.
class RAVIX_API UbmOnlinePartialStatsAccumulator
    : public UbmOnlineStatsAccumulatorOf<IVectorStatsTmpl<kaldi::Matrix<float>, kaldi::Vector<float>, unsigned long long>> {
 public:
  using UbmOnlineStatsAccumulatorOf::UbmOnlineStatsAccumulatorOf;
  void accumulateFrame(const kaldi::VectorBase<float>& posteriors, const kaldi::VectorBase<float>& feature,
                       float weight, uint64_t frameIndex) override;
  void computeIVector(kaldi::Vector<float>& out, bool normalize) const override;

 protected:
  boost::shared_ptr<Stats> makeEmpty() const override;
};

// Counts N of G, sums F of G x D, frames seen.
class RAVIX_API UbmOnlineSufficientStatsAccumulator
    : public UbmOnlineStatsAccumulatorOf<IVectorStatsTmpl<kaldi::Vector<float>, kaldi::Matrix<float>, unsigned long long>> {
 public:
  using UbmOnlineStatsAccumulatorOf::UbmOnlineStatsAccumulatorOf;
  void accumulateFrame(const kaldi::VectorBase<float>& posteriors, const kaldi::VectorBase<float>& feature,
                       float weight, uint64_t frameIndex) override;
  void computeIVector(kaldi::Vector<float>& out, bool normalize) const override;

 protected:
  boost::shared_ptr<Stats> makeEmpty() const override;
};

// One online accumulator with the frame bookkeeping of the utterance.
class RAVIX_API IVectorOnlineStatsAccumulator {
 public:
  explicit IVectorOnlineStatsAccumulator(boost::shared_ptr<UbmOnlineStatsAccumulator> accumulator);
  const boost::shared_ptr<UbmOnlineStatsAccumulator>& accumulator() const { return accumulator_; }
  // A frame seen with its decision (1 a speech frame).
  void noteFrame(float decision, uint64_t frameIndex);
  void noteSpeechFrame() { ++speechFrames_; }
  uint64_t lastFrameIndex() const { return lastFrameIndex_; }
  uint64_t speechFrames() const { return speechFrames_; }
  uint64_t framesSeen() const { return framesSeen_; }
  const std::vector<float>& decisions() const { return decisions_; }

 private:
  boost::shared_ptr<UbmOnlineStatsAccumulator> accumulator_;
  uint64_t lastFrameIndex_ = 0;
  uint64_t speechFrames_ = 0;
  uint64_t framesSeen_ = 0;
  std::vector<float> decisions_;
};

RAVIX_API boost::shared_ptr<IVectorOnlineStatsAccumulator> createIVectorOnlineStatsAccumulator(
    bool useSufficientStats, const UbmIVectorStats& elements, UbmOnlineConfig config);

// The decision of a frame: 1 for speech.
class RAVIX_API FrameDecisionSource {
 public:
  virtual ~FrameDecisionSource();
  virtual unsigned classify(const boost::shared_ptr<FramePayload>& payload) = 0;
};

// Feeds the online statistics from the speaker-id pipeline's frames.
class RAVIX_API SpeakerIdOnlineStatsProcessor : public Processor<boost::shared_ptr<FramePayload>, boost::shared_ptr<FramePayload>> {
 public:
  static const char* const NAME;  // "SpeakerIdAccumulator"
  SpeakerIdOnlineStatsProcessor(boost::shared_ptr<IVectorOnlineStatsAccumulator> onlineStats,
                                boost::shared_ptr<FrameDecisionSource> decisionSource,
                                std::shared_ptr<RecognitionContext> context);

 protected:
  void process(boost::shared_ptr<FramePayload> payload) override;

 private:
  boost::shared_ptr<IVectorOnlineStatsAccumulator> onlineStats_;
  boost::shared_ptr<FrameDecisionSource> decisionSource_;
};

}  // namespace ravix
