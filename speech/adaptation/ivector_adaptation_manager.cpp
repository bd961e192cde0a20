/*
 * Passes each recognition result on and then folds its frames into running i-vector statistics
 * kept by one accumulator, which the constructor obtains from the factory. A single mutex guards
 * that accumulator for updates, snapshots, restores and copies. Saved state is a serialized copy
 * of the statistics, and a restored record has to fit the accumulator's dimension before it
 * replaces them.
 */
#include "ravix/adaptation/ivector_adaptation_manager.h"

#include <boost/make_shared.hpp>
#include <string>

#include "ravix/serialization/model_object_serialization.h"
#include "ravix/util/located_error.h"

namespace ravix {

const char* const IVectorAdaptationManager::NAME = "IVectorAdaptationManager";

boost::shared_ptr<IVectorStats> makeIVectorStats(const kaldi::Matrix<float>& precision,
                                                 const kaldi::Vector<float>& linear, float nFramesAcc) {
  return boost::make_shared<IVectorStats>(precision, linear, nFramesAcc);
}

boost::shared_ptr<IVectorStats> readIVectorStatsBlob(const std::vector<uint8_t>& blob) {
  auto stats = boost::make_shared<IVectorStats>();
  loadFromBlob(blob, *stats, "i-vector statistics");
  return stats;
}

IVectorAdaptationManager::IVectorAdaptationManager(
    std::shared_ptr<RecognitionContext> context,
    const boost::shared_ptr<const GmmIVectorDecayingStatsAccumulatorFactory>& factory)
    : Processor(NAME, std::move(context)) {
  RAVIX_ASSERT(factory);
  accumulator_ = factory->create();
}

void IVectorAdaptationManager::process(LargeVocabResultPayloadPtr payload) {
  // Publishing comes before the lock, so observers do not run under mutex_ and a throw from
  // accumulate cannot hold the result back.
  publish(payload);
  RAVIX_ASSERT(payload);
  std::lock_guard<std::mutex> lock(mutex_);
  accumulator_->accumulate(payload->featureVectors, payload);
}

void IVectorAdaptationManager::getState(std::vector<uint8_t>& blob) {
  boost::shared_ptr<IVectorStats> copy;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const IVectorStats& stats = accumulator_->stats();
    // The lock covers just this copy; the slower serialization then works on the copy without
    // blocking process.
    copy = makeIVectorStats(stats.first, stats.second, stats.nFramesAcc);
  }
  const std::vector<unsigned char> record = saveToBlob(*copy);
  // Appended, so bytes already in the caller's blob stay in front.
  blob.insert(blob.end(), record.begin(), record.end());
}

void IVectorAdaptationManager::setState(const std::vector<uint8_t>& blob) {
  const boost::shared_ptr<IVectorStats> restored = readIVectorStatsBlob(blob);
  std::lock_guard<std::mutex> lock(mutex_);
  IVectorStats& stats = accumulator_->stats();
  const int32_t rank = stats.second.Dim();
  // The live statistics fix the rank R: R linear entries and an R x R precision term. Throwing
  // here leaves them unchanged.
  if (restored->second.Dim() != rank || restored->first.NumRows() != rank || restored->first.NumCols() != rank) {
    RAVIX_THROW_AT("I-vector statistics of dimension " + std::to_string(restored->second.Dim()) +
                   " for a model of dimension " + std::to_string(rank));
  }
  stats = *restored;
}

IVectorStats IVectorAdaptationManager::stats() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return accumulator_->stats();
}

}  // namespace ravix
