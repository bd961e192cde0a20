// ERLE suppression: the audio metadata records carry the front end's echo
// return loss enhancement flag; the processor keeps its transitions by
// sample index and, for a wake word, decides from the share of its samples
// with the flag set whether the detection is to be suppressed.
#pragma once

#include <boost/circular_buffer.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <random>
#include <utility>

#include "ravix/config/recognizer_config.h"
#include "ravix/processing/processor.h"
#include "ravix/signalprocessing/frontend_processor.h"
#include "ravix/util/json.h"
#include "ravix_export.h"

namespace ravix {

// Draws true with a given probability.
class RAVIX_API ProbabilisticLeaker {
 public:
  virtual ~ProbabilisticLeaker();
  virtual bool draw(float probability);

 private:
  std::mt19937 generator_{std::random_device{}()};
};

enum ErleSuppressionDecisionType : int32_t { kErleNoSuppression = 0, kErleSuppress = 1, kErleSuppressionNotApplied = 2 };

class RAVIX_API ErleProcessor : public Processor<FramePayloadPtr, FramePayloadPtr> {
 public:
  struct ErleEventTransition {
    ErleEventTransition(uint64_t index, bool on) : sampleIndex(index), flag(on) {}
    uint64_t sampleIndex;
    bool flag;
  };

  ErleProcessor(boost::shared_ptr<const ErleProcessorConfig> config, size_t historyCapacity,
                boost::shared_ptr<ProbabilisticLeaker> leaker = nullptr);
  std::pair<ErleSuppressionDecisionType, boost::shared_ptr<Json>> getSuppressionDecision(uint64_t wwStartSampleIdx,
                                                                                        uint64_t wwEndSampleIdx);
  bool currentFlag() const { return flag_; }

 protected:
  void process(FramePayloadPtr payload) override;
  void processSessionEnd() override;

 private:
  void append(uint64_t index, bool flag);

  boost::circular_buffer<boost::shared_ptr<ErleEventTransition>> history_;
  bool flag_ = false;
  boost::shared_ptr<const ErleProcessorConfig> mConfig;
  bool warned_ = false;
  boost::shared_ptr<ProbabilisticLeaker> mLeaker;
};

}  // namespace ravix
