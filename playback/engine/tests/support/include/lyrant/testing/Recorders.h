// What the engine logs and records, kept for tests to look at.
#ifndef LYRANT_TESTING_RECORDERS_H
#define LYRANT_TESTING_RECORDERS_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lyrant/Log.h"
#include "lyrant/Metrics.h"

namespace lyrant {
namespace testing {

// Holds its own strings, since log() receives bare character pointers that a stored line could not
// rely on once the call returns.
struct LoggedLine {
    LogLevel level;
    std::string tag;
    std::string message;
};

class RecordingLogger : public LoggingDelegate {
public:
    void log(LogLevel level, const char *tag, const char *message) override;
    // Returns a copy, so a test can walk the lines while other threads go on logging.
    std::vector<LoggedLine> lines() const;
    void clear();

private:
    // Mutable so that the const lines() can lock it too.
    mutable std::mutex mMutex;
    std::vector<LoggedLine> mLines;
};

// Installs a recording logger as the engine's while it lives.
class LogRecorder {
public:
    LogRecorder();
    ~LogRecorder();
    // A second copy would end the installation twice, the first time while the other copy still
    // counts on it.
    LogRecorder(const LogRecorder &) = delete;
    LogRecorder &operator=(const LogRecorder &) = delete;

    std::vector<LoggedLine> lines() const { return mLogger->lines(); }
    // Lines with exactly `tag` whose message contains `needle`.
    std::vector<LoggedLine> find(const std::string &tag, const std::string &needle = "") const;
    // Copies the matching lines just to count them; the number is a snapshot and may be outdated
    // as soon as it returns.
    size_t count(const std::string &tag, const std::string &needle = "") const { return find(tag, needle).size(); }
    // Waits (bounded) until at least `atLeast` such lines came.
    bool waitFor(const std::string &tag, const std::string &needle = "", size_t atLeast = 1) const;
    void clear() { mLogger->clear(); }
    std::string dump() const;
    // The reference lasts only as long as this recorder, but a copy of the pointer keeps the
    // logger and its lines alive beyond it.
    const std::shared_ptr<RecordingLogger> &logger() const { return mLogger; }

private:
    std::shared_ptr<RecordingLogger> mLogger;
};

struct RecordedMetric {
    enum Kind { COUNT, TIME, STATE, START_TIMER, END_TIMER, TERMINATE_TIMER } kind;
    std::string name;
    // Wide enough for both sources: recordCount passes 32 bits, recordTime 64.
    int64_t value;
    std::string state;
    MetricDimensions dimensions;
};

class RecordingMetricsDelegate : public MetricsDelegate {
public:
    void recordCount(const std::string &name, int32_t count, const MetricDimensions &dimensions) override;
    void recordTime(const std::string &name, int64_t time, const MetricDimensions &dimensions) override;
    void recordState(const std::string &name, const std::string &state, const MetricDimensions &dimensions) override;
    void startTimer(const std::string &name) override;
    void recordEndTimer(const std::string &name, const MetricDimensions &dimensions) override;
    void terminateTimer(const std::string &name) override;

    // A copy, like the logger's lines, so it stays unchanged while the engine records more.
    std::vector<RecordedMetric> metrics() const;

private:
    void add(RecordedMetric metric);
    mutable std::mutex mMutex;
    std::vector<RecordedMetric> mMetrics;
};

}  // namespace testing
}  // namespace lyrant

#endif
