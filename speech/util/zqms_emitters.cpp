/*
 * Sends metrics to the recognizer callback through the recognition context, in two ways. The
 * periodic emitter starts a thread on the first event of a period, adds up what arrives until the
 * wait ends, and emits one sum with the event count. The context emitter sends at once, with
 * metadata gathered beforehand. Setting an error code and then reporting it builds on that
 * metadata.
 */
#include "ravix/util/zqms_emitters.h"

#include <algorithm>
#include <boost/lexical_cast.hpp>
#include <stdexcept>
#include <vector>

#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"
#include "ravix/util/recognition_context.h"

namespace ravix {

PeriodicZQMSMetricEmitter::PeriodicZQMSMetricEmitter(std::shared_ptr<RecognitionContext> context,
                                                     const char* sourceName, const char* dataPointName,
                                                     uint32_t periodMsec, bool log, PeriodWait waitPeriod)
    : context_(std::move(context)),
      sourceName_(sourceName),
      dataPointName_(dataPointName),
      periodMsec_(periodMsec),
      log_(log),
      waitPeriod_(std::move(waitPeriod)) {}

void PeriodicZQMSMetricEmitter::sleepForPeriod(uint32_t periodMsec) {
  // A Boost interruption point, which lets the destructor cut the sleep short.
  boost::this_thread::sleep_for(boost::chrono::milliseconds(periodMsec));
}

PeriodicZQMSMetricEmitter::~PeriodicZQMSMetricEmitter() {
  // No thread exists if no event ever came.
  if (!thread_.joinable()) return;
  thread_.interrupt();
  // The thread uses this object's members, so it must be finished before they are destroyed.
  thread_.join();
}

void PeriodicZQMSMetricEmitter::addEvent(int32_t value, const std::string& logText) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (mEventCounter == 0) {
    // A zero counter means that the last thread, if there was one, has already left its locked
    // section. Joining it here with the mutex held therefore cannot deadlock.
    if (thread_.joinable()) thread_.join();
    // Even if its wait is over at once, the new thread blocks on the mutex until this call has
    // counted its event, so it finds a counter above zero.
    thread_ = boost::thread([this] { emitAfterPeriod(); });
    total_ = 0;
    if (log_) util::logMessage(util::LOG_INFO, logText);
  }
  total_ += static_cast<uint32_t>(value);
  ++mEventCounter;
}

void PeriodicZQMSMetricEmitter::emitAfterPeriod() {
  try {
    RAVIX_ASSERT(boost::this_thread::interruption_enabled());
    // The wait runs without the mutex, so further events can be added during the period.
    waitPeriod_(periodMsec_);
    std::lock_guard<std::mutex> lock(mutex_);
    RAVIX_ASSERT(mEventCounter > 0);
    const std::string total = std::to_string(total_);
    // The metadata holds bare pointers into these strings, so they must live until the callback
    // returns.
    const std::string count = std::to_string(mEventCounter);
    const ZqmsMetadataPair metadata[1] = {{"NumberOfEvents", count.c_str()}};
    context_->makeZQMSMetricsCallback(sourceName_, dataPointName_, total.c_str(), metadata, 1);
    total_ = 0;
    // Reset under the same lock as the emission, so an event falls either in this sum or in the
    // next period.
    mEventCounter = 0;
  } catch (const boost::thread_interrupted&) {
    // The emitter is going away: nothing is emitted.
  } catch (const std::exception& e) {
    util::logMessage(util::LOG_ERROR, std::string("Periodic metric emission failed: ") + e.what());
  }
}

ContextZqmsMetricEmitter::ContextZqmsMetricEmitter(std::shared_ptr<RecognitionContext> context)
    : context_(std::move(context)) {
  metadata_["decoderID"] = context_->getRawRecognitionId();
}

void ContextZqmsMetricEmitter::addMetadata(const std::map<std::string, std::string>& other) {
  for (const auto& entry : other) {
    // The id taken from the context wins over one passed in.
    if (entry.first != "decoderID") metadata_[entry.first] = entry.second;
  }
}

void ContextZqmsMetricEmitter::emit(const std::string& sourceName, const std::string& dataPointName,
                                    const std::string& value) const {
  std::string name = dataPointName;
  std::replace(name.begin(), name.end(), ' ', '_');
  std::vector<ZqmsMetadataPair> pairs;
  // The pairs point into the map's own strings, which stay unchanged during this const call.
  for (const auto& entry : metadata_) pairs.push_back({entry.first.c_str(), entry.second.c_str()});
  context_->makeZQMSMetricsCallback(sourceName.c_str(), name.c_str(), value.c_str(), pairs.data(),
                                    static_cast<int>(pairs.size()));
}

void setRuntimeErrorCode(ContextZqmsMetricEmitter& emitter, int32_t code) {
  emitter.setMetadata("errorCode", boost::lexical_cast<std::string>(code));
}

void reportRuntimeError(ContextZqmsMetricEmitter& emitter) {
  const auto found = emitter.metadata().find("errorCode");
  if (found == emitter.metadata().end()) throw std::runtime_error("Invalid metadata key to get: errorCode");
  emitter.emit("RavixRuntimeError", "RavixUnexpectedSituation", found->second);
  // Clearing comes last because found points into the map. The next report needs a new error code
  // first, or it throws.
  emitter.clearMetadata();
}

}  // namespace ravix
