#include "ravix/util/metrics_timeline_scope.h"

#include <boost/make_shared.hpp>

#include "ravix/metrics/metrics_event.h"
#include "ravix/util/recognition_context.h"

namespace ravix {
namespace {

using ScopeStart = Start<GenericMetricsEvent<PER_UTTERANCE>>;
using ScopeEnd = End<GenericMetricsEvent<PER_UTTERANCE>>;

template <typename Event>
boost::shared_ptr<const MetricsEvent> stamped(uint64_t index, const std::string& name, int64_t nowNsec) {
  auto event = boost::make_shared<Event>(index, name);
  event->setTimestampNs(nowNsec);
  return event;
}

}  // namespace

MetricsTimelineScope::MetricsTimelineScope(std::shared_ptr<RecognitionContext> context, bool enabled,
                                           uint64_t utteranceIndex, uint64_t resultIndex, std::string name,
                                           std::shared_ptr<const util::SteadyClock> clock)
    : mContext(std::move(context)),
      mClock(clock ? std::move(clock) : util::SteadyClock::system()),
      mRunning(enabled && mContext != nullptr),
      mUtteranceIndex(utteranceIndex),
      mResultIndex(resultIndex),
      mName(std::move(name)) {
  if (mRunning) post(true);
}

MetricsTimelineScope::~MetricsTimelineScope() {
  try {
    end();
  } catch (...) {
    // A sink failing at the end of a scope that is being left by an error
    // must not replace that error.
  }
}

void MetricsTimelineScope::end() {
  if (!mRunning) return;
  mRunning = false;
  post(false);
}

// Filed under the utterance; a speculative result's scope carries its
// result index in its name, so that it does not overwrite the final one's.
void MetricsTimelineScope::post(bool start) const {
  const std::string name = mResultIndex == 0 ? mName : mName + "_result" + std::to_string(mResultIndex);
  const int64_t now = mClock->nowNsec();
  mContext->add(start ? stamped<ScopeStart>(mUtteranceIndex, name, now) : stamped<ScopeEnd>(mUtteranceIndex, name, now));
}

}  // namespace ravix
