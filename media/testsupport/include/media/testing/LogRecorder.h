// Test support of the media library: a logger subscriber that records what
// the library reports, for tests to look for entries and metrics.
#ifndef MEDIA_TESTING_LOG_RECORDER_H
#define MEDIA_TESTING_LOG_RECORDER_H

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "media/common/Logger.h"

namespace Media {
namespace Testing {

struct RecordedEntry {
    int level;
    std::string event;
    std::string pairs;
};

struct RecordedMetric {
    std::string name;
    long long value;
    std::map<std::string, std::string> dimensions;
    bool timer;
};

// Subscribes itself for its lifetime.
class LogRecorder : public Common::Logger::Subscriber {
public:
    LogRecorder();
    ~LogRecorder() override;

    void log(Common::LogLevel level, const char *event, const char *pairs) override;
    void logCounterMetric(const std::string &name, int value,
                          std::map<std::string, std::string> &dimensions) override;
    void logTimerMetric(const std::string &name, long long value,
                        std::map<std::string, std::string> &dimensions) override;

    std::vector<RecordedEntry> entries() const;
    std::vector<RecordedMetric> metrics() const;
    // Entries whose event text equals `event` and whose pairs contain `needle`.
    size_t count(const std::string &event, const std::string &needle = "") const;
    bool has(const std::string &event, const std::string &needle = "") const { return count(event, needle) > 0; }
    size_t metricCount(const std::string &name) const;
    void clear();
    std::string dump() const;

private:
    mutable std::mutex mMutex;
    std::vector<RecordedEntry> mEntries;
    std::vector<RecordedMetric> mMetrics;
};

}  // namespace Testing
}  // namespace Media

#endif
