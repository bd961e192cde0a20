// Device metrics sent through the recognition context: a periodic emitter
// that sums frequent events into one metric per period, a context emitter
// that stamps the decoder id, and the unexpected-situation report.
#pragma once

#include <boost/thread/thread.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "ravix_export.h"

namespace ravix {

class RecognitionContext;

class RAVIX_API PeriodicZQMSMetricEmitter {
 public:
  // Waits out one period on the emitter's thread; it must be a boost
  // interruption point (the destructor interrupts the wait). Tests end
  // periods by hand through it.
  using PeriodWait = std::function<void(uint32_t periodMsec)>;
  // Sleeps for the period.
  static void sleepForPeriod(uint32_t periodMsec);

  // The names are not copied and must outlive the emitter.
  PeriodicZQMSMetricEmitter(std::shared_ptr<RecognitionContext> context, const char* sourceName,
                            const char* dataPointName, uint32_t periodMsec, bool log,
                            PeriodWait waitPeriod = &PeriodicZQMSMetricEmitter::sleepForPeriod);
  ~PeriodicZQMSMetricEmitter();
  void addEvent(int32_t value, const std::string& logText);

 private:
  void emitAfterPeriod();

  std::shared_ptr<RecognitionContext> context_;
  const char* sourceName_;
  const char* dataPointName_;
  uint32_t total_ = 0;
  uint32_t mEventCounter = 0;
  uint32_t periodMsec_;
  bool log_;
  PeriodWait waitPeriod_;
  std::mutex mutex_;
  boost::thread thread_;
};

class RAVIX_API ContextZqmsMetricEmitter {
 public:
  explicit ContextZqmsMetricEmitter(std::shared_ptr<RecognitionContext> context);
  void clearMetadata() { metadata_.clear(); }
  void addMetadata(const std::map<std::string, std::string>& other);
  void setMetadata(const std::string& key, const std::string& value) { metadata_[key] = value; }
  const std::map<std::string, std::string>& metadata() const { return metadata_; }
  void emit(const std::string& sourceName, const std::string& dataPointName, const std::string& value) const;

 private:
  std::map<std::string, std::string> metadata_;
  std::shared_ptr<RecognitionContext> context_;
};

RAVIX_API void setRuntimeErrorCode(ContextZqmsMetricEmitter& emitter, int32_t code);
RAVIX_API void reportRuntimeError(ContextZqmsMetricEmitter& emitter);

}  // namespace ravix
