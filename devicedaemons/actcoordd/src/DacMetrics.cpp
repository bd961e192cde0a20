#include <vantorutil/MetricsWrapper.h>

#include <map>
#include <mutex>
#include <string>

#include "DacLog.h"

namespace corvane {
namespace dac {
namespace {

// The record factories, one per source, made on first use and kept.
util::MetricsWrapper::Creator& creatorFor(const std::string& source) {
    static std::mutex mutex;
    static std::map<std::string, util::MetricsWrapper::Creator> creators;
    std::lock_guard<std::mutex> lock(mutex);
    auto it = creators.find(source);
    if (it == creators.end()) {
        it = creators.emplace(source, util::MetricsWrapper::creator(kMetricProgram, source)).first;
    }
    return it->second;
}

}  // namespace

void countMetric(const char* source, const char* name) { creatorFor(source)()->addCounter(name, 1); }

void addTimerMetric(const char* source, const char* name, long long ms) {
    creatorFor(source)()->addTimer(name, static_cast<int64_t>(ms));
}

}  // namespace dac
}  // namespace corvane
