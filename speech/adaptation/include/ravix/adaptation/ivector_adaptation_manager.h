// The running i-vector statistics of the current speaker: every final
// large-vocabulary result is passed on and then adds its frames. The
// statistics are saved and restored as a blob, so a speaker's adaptation
// outlives the session.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "ravix/adaptation/ivector_stats_accumulator.h"
#include "ravix/processing/processor.h"
#include "ravix/signalprocessing/channel_norm_processor.h"
#include "ravix_export.h"

namespace ravix {

RAVIX_API boost::shared_ptr<IVectorStats> makeIVectorStats(const kaldi::Matrix<float>& precision,
                                                           const kaldi::Vector<float>& linear, float nFramesAcc);
// One record read from a binary archive blob; a damaged blob throws.
RAVIX_API boost::shared_ptr<IVectorStats> readIVectorStatsBlob(const std::vector<uint8_t>& blob);

class RAVIX_API IVectorAdaptationManager
    : public Processor<LargeVocabResultPayloadPtr, LargeVocabResultPayloadPtr>,
      public Stateful {
 public:
  static const char* const NAME;  // "IVectorAdaptationManager"

  IVectorAdaptationManager(std::shared_ptr<RecognitionContext> context,
                           const boost::shared_ptr<const GmmIVectorDecayingStatsAccumulatorFactory>& factory);

  // Appends the statistics as one record.
  void getState(std::vector<uint8_t>& blob) override;
  // Replaces the statistics; a blob of another i-vector dimension, or one
  // that does not parse, is refused and changes nothing.
  void setState(const std::vector<uint8_t>& blob) override;

  IVectorStats stats() const;

 protected:
  // Publishes first: downstream sees the statistics of earlier utterances.
  void process(LargeVocabResultPayloadPtr payload) override;

 private:
  boost::shared_ptr<GmmIVectorDecayingStatsAccumulator> accumulator_;
  mutable std::mutex mutex_;
};

}  // namespace ravix
