// The media library's one channel for log entries and metrics: components
// build a LogEntry and hand it to the process-wide Logger, which passes it
// to the subscribers the host installed.
#ifndef MEDIA_COMMON_LOGGER_H
#define MEDIA_COMMON_LOGGER_H

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "lyrant_media_export.h"

namespace Media {
namespace Common {

// 1..17; larger is more severe. The library uses 16 failures, 15 warnings,
// 14 notable events, 12-13 detail, 11 measurements, 7 metric echoes, 6 and 4
// tracing.
enum LogLevel : int {
    LOG_LEVEL_1 = 1,
    LOG_FINEST = 4,
    LOG_TRACE = 6,
    LOG_STATS = 7,
    LOG_MEASURE = 11,
    LOG_DETAIL = 12,
    LOG_DEBUG = 13,
    LOG_INFO = 14,
    LOG_WARN = 15,
    LOG_ERROR = 16,
    LOG_LEVEL_17 = 17,
};

class LYRANT_MEDIA_EXPORT LogEntry {
public:
    LogEntry(const std::string &tag, const std::string &event);

    LogEntry &add(const std::string &key, const std::string &value);
    LogEntry &add(const std::string &key, const char *value);
    LogEntry &add(const std::string &key, int value);
    LogEntry &add(const std::string &key, long value);
    LogEntry &add(const std::string &key, unsigned value);
    LogEntry &add(const std::string &key, unsigned long value);
    LogEntry &add(const std::string &key, long long value);
    LogEntry &add(const std::string &key, unsigned long long value);
    LogEntry &add(const std::string &key, bool value);
    LogEntry &add(const std::string &key, double value);
    LogEntry &add(const std::string &key, float value) { return add(key, static_cast<double>(value)); }
    LogEntry &add(const std::string &key, std::chrono::milliseconds value) { return add(key, static_cast<long long>(value.count())); }
    // A bare text item without key.
    LogEntry &addText(const std::string &text);
    LogEntry &addMessage(const std::string &text) { return addText(text); }

    const std::string &eventText() const { return mEvent; }
    std::string pairsText() const { return mPairs.str(); }

private:
    void separator();
    template <typename T>
    LogEntry &addValue(const std::string &key, const T &value);

    std::string mEvent;
    std::ostringstream mPairs;
};

class LYRANT_MEDIA_EXPORT Logger {
public:
    class Subscriber {
    public:
        virtual ~Subscriber() = default;
        virtual void log(LogLevel level, const char *event, const char *pairs) = 0;
        virtual void logCounterMetric(const std::string &name, int value,
                                      std::map<std::string, std::string> &dimensions) = 0;
        virtual void logTimerMetric(const std::string &name, long long value,
                                    std::map<std::string, std::string> &dimensions) = 0;
    };

    Logger() = default;
    static Logger *getLogger();

    // Not locked: subscribing changes the list only for a new subscriber,
    // which the host does before streams run.
    void subscribe(Subscriber *subscriber);
    void unsubscribe(Subscriber *subscriber);

    void log(LogLevel level, const LogEntry &entry);
    // Whether anyone listens: hot paths skip building detail entries otherwise.
    bool hasSubscribers() const { return !mSubscribers.empty(); }
    void logCounterMetric(const std::string &name, int value, std::map<std::string, std::string> dimensions);
    void logTimerMetric(const std::string &name, long long milliseconds,
                        std::map<std::string, std::string> dimensions);

    void startTimer(const std::string &name);
    void recordEndTimer(const std::string &name, std::map<std::string, std::string> dimensions);
    void terminateTimer(const std::string &name);
    // The time the timers read: the steady clock's unless `now` is given
    // (none gives the steady clock back).
    using Now = std::function<std::chrono::steady_clock::time_point()>;
    void setTimerClock(Now now);

private:
    // Under sTimerMapMutex.
    std::chrono::steady_clock::time_point timerNow() const;

    std::vector<Subscriber *> mSubscribers;
    std::map<std::string, std::chrono::steady_clock::time_point> mTimers;
    Now mTimerNow;

    static std::mutex sTimerMapMutex;
};

// The per-instance metric name: base, "_" and suffix when the suffix is set.
LYRANT_MEDIA_EXPORT std::string suffixedMetricName(const std::string &base, const std::string &suffix);
inline std::string appendMetricSuffix(const std::string &base, const std::string &suffix) {
    return suffixedMetricName(base, suffix);
}

// Shorthands used throughout the library.
inline bool logging() { return Logger::getLogger()->hasSubscribers(); }
inline void log(LogLevel level, const LogEntry &entry) { Logger::getLogger()->log(level, entry); }
inline void counter(const std::string &name, int value, std::map<std::string, std::string> dims = {}) {
    Logger::getLogger()->logCounterMetric(name, value, std::move(dims));
}

}  // namespace Common
}  // namespace Media

#endif
