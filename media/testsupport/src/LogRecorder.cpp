#include "media/testing/LogRecorder.h"

#include <sstream>

namespace Media {
namespace Testing {

LogRecorder::LogRecorder() { Common::Logger::getLogger()->subscribe(this); }
LogRecorder::~LogRecorder() { Common::Logger::getLogger()->unsubscribe(this); }

void LogRecorder::log(Common::LogLevel level, const char *event, const char *pairs) {
    std::lock_guard<std::mutex> lock(mMutex);
    mEntries.push_back({level, event, pairs});
}

void LogRecorder::logCounterMetric(const std::string &name, int value,
                                   std::map<std::string, std::string> &dimensions) {
    std::lock_guard<std::mutex> lock(mMutex);
    mMetrics.push_back({name, value, dimensions, false});
}

void LogRecorder::logTimerMetric(const std::string &name, long long value,
                                 std::map<std::string, std::string> &dimensions) {
    std::lock_guard<std::mutex> lock(mMutex);
    mMetrics.push_back({name, value, dimensions, true});
}

std::vector<RecordedEntry> LogRecorder::entries() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mEntries;
}

std::vector<RecordedMetric> LogRecorder::metrics() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mMetrics;
}

size_t LogRecorder::count(const std::string &event, const std::string &needle) const {
    std::lock_guard<std::mutex> lock(mMutex);
    size_t n = 0;
    for (const auto &e : mEntries) {
        if (e.event == event && e.pairs.find(needle) != std::string::npos) ++n;
    }
    return n;
}

size_t LogRecorder::metricCount(const std::string &name) const {
    std::lock_guard<std::mutex> lock(mMutex);
    size_t n = 0;
    for (const auto &m : mMetrics) {
        if (m.name == name) ++n;
    }
    return n;
}

void LogRecorder::clear() {
    std::lock_guard<std::mutex> lock(mMutex);
    mEntries.clear();
    mMetrics.clear();
}

std::string LogRecorder::dump() const {
    std::lock_guard<std::mutex> lock(mMutex);
    std::ostringstream out;
    for (const auto &e : mEntries) out << e.level << ' ' << e.event << ' ' << e.pairs << '\n';
    return out.str();
}

}  // namespace Testing
}  // namespace Media
