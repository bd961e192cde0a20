// Times one stage of a result on the recognition's metrics timeline: a Start
// generic metrics event when made and an End event when it ends, both
// stamped from the given clock, so that the stage's time is the distance
// between the two. A disabled scope (a preview's) records nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ravix/util/clocks.h"
#include "ravix_export.h"

namespace ravix {

class RecognitionContext;

class RAVIX_API MetricsTimelineScope {
 public:
  MetricsTimelineScope(std::shared_ptr<RecognitionContext> context, bool enabled, uint64_t utteranceIndex,
                       uint64_t resultIndex, std::string name,
                       std::shared_ptr<const util::SteadyClock> clock = util::SteadyClock::system());
  ~MetricsTimelineScope();
  MetricsTimelineScope(const MetricsTimelineScope&) = delete;
  MetricsTimelineScope& operator=(const MetricsTimelineScope&) = delete;
  // Ends the scope now; later calls and the destructor do nothing.
  void end();

 private:
  void post(bool start) const;

  std::shared_ptr<RecognitionContext> mContext;
  std::shared_ptr<const util::SteadyClock> mClock;
  bool mRunning;
  uint64_t mUtteranceIndex;
  uint64_t mResultIndex;
  std::string mName;
};

}  // namespace ravix
