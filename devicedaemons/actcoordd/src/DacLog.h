// Logging and counting of actcoordd: every line goes to the platform log
// (log id 2, tag "actcoordd"), most with the "Class::operation - " prefix.
#ifndef ACTCOORDD_DAC_LOG_H
#define ACTCOORDD_DAC_LOG_H

#include <ujo_log.h>

#include <cstring>

namespace corvane {
namespace dac {

constexpr int kLogId = 2;
constexpr const char* kLogTag = "actcoordd";
constexpr const char* kMetricProgram = "DeviceActivityCoordinator";

// Adds `name` = 1 to a fresh record of the given source ("TaskManager",
// "ActivityListener", "EventDispatcher"); the record goes when it is dropped.
void countMetric(const char* source, const char* name);
void addTimerMetric(const char* source, const char* name, long long ms);

}  // namespace dac
}  // namespace corvane

#define DAC_LOG(level, cls, fmt, ...)                                                                            \
    ujoLog_log(::corvane::dac::kLogId, level, ::corvane::dac::kLogTag, "%.*s::%s - " fmt,                        \
               static_cast<int>(std::strlen(cls)), cls, __func__, ##__VA_ARGS__)

#endif
