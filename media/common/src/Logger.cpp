#include "media/common/Logger.h"

#include <algorithm>

namespace Media {
namespace Common {

namespace {
const char *const kTag = "Logger";
constexpr long long kNanosPerMilli = 1000000;
}  // namespace

std::mutex Logger::sTimerMapMutex;

LogEntry::LogEntry(const std::string &tag, const std::string &event)
    : mEvent(event.empty() ? tag : tag + ":" + event) {}

void LogEntry::separator() {
    if (mPairs.tellp() > 0) mPairs << ',';
}

template <typename T>
LogEntry &LogEntry::addValue(const std::string &key, const T &value) {
    separator();
    mPairs << key << '=' << value;
    return *this;
}

LogEntry &LogEntry::add(const std::string &key, const std::string &value) { return addValue(key, value); }
LogEntry &LogEntry::add(const std::string &key, const char *value) { return addValue(key, value ? value : ""); }
LogEntry &LogEntry::add(const std::string &key, int value) { return addValue(key, value); }
LogEntry &LogEntry::add(const std::string &key, long value) { return addValue(key, value); }
LogEntry &LogEntry::add(const std::string &key, unsigned value) { return addValue(key, value); }
LogEntry &LogEntry::add(const std::string &key, unsigned long value) { return addValue(key, value); }
LogEntry &LogEntry::add(const std::string &key, long long value) { return addValue(key, value); }
LogEntry &LogEntry::add(const std::string &key, unsigned long long value) { return addValue(key, value); }
LogEntry &LogEntry::add(const std::string &key, bool value) { return addValue(key, value ? 1 : 0); }
LogEntry &LogEntry::add(const std::string &key, double value) { return addValue(key, value); }

LogEntry &LogEntry::addText(const std::string &text) {
    separator();
    mPairs << text;
    return *this;
}

Logger *Logger::getLogger() {
    // Made once, thread-safely, and never locked again: every log call of
    // every thread asks for it.
    static Logger *const logger = new Logger();  // lives until the process ends
    return logger;
}

void Logger::subscribe(Subscriber *subscriber) {
    if (!subscriber) return;
    if (std::find(mSubscribers.begin(), mSubscribers.end(), subscriber) != mSubscribers.end()) return;
    mSubscribers.push_back(subscriber);
}

void Logger::unsubscribe(Subscriber *subscriber) {
    mSubscribers.erase(std::remove(mSubscribers.begin(), mSubscribers.end(), subscriber), mSubscribers.end());
}

void Logger::log(LogLevel level, const LogEntry &entry) {
    for (Subscriber *subscriber : mSubscribers) {
        const std::string pairs = entry.pairsText();
        subscriber->log(level, entry.eventText().c_str(), pairs.c_str());
    }
}

void Logger::logCounterMetric(const std::string &name, int value, std::map<std::string, std::string> dimensions) {
    for (Subscriber *subscriber : mSubscribers) subscriber->logCounterMetric(name, value, dimensions);
    getLogger()->log(LOG_STATS, LogEntry(kTag, "logCounterMetric").add("requestedMetricName", name).add("value", value));
}

void Logger::logTimerMetric(const std::string &name, long long milliseconds,
                            std::map<std::string, std::string> dimensions) {
    for (Subscriber *subscriber : mSubscribers) subscriber->logTimerMetric(name, milliseconds, dimensions);
    getLogger()->log(LOG_STATS,
                     LogEntry(kTag, "logTimerMetric").add("requestedMetricName", name).add("duration", milliseconds));
}

void Logger::setTimerClock(Now now) {
    std::lock_guard<std::mutex> lock(sTimerMapMutex);
    mTimerNow = std::move(now);
}

std::chrono::steady_clock::time_point Logger::timerNow() const {
    return mTimerNow ? mTimerNow() : std::chrono::steady_clock::now();
}

void Logger::startTimer(const std::string &name) {
    std::lock_guard<std::mutex> lock(sTimerMapMutex);
    mTimers[name] = timerNow();
}

void Logger::recordEndTimer(const std::string &name, std::map<std::string, std::string> dimensions) {
    long long elapsedMs = 0;
    {
        std::lock_guard<std::mutex> lock(sTimerMapMutex);
        auto found = mTimers.find(name);
        if (found == mTimers.end()) {
            getLogger()->log(LOG_ERROR, LogEntry(kTag, "recordEndTimer")
                                            .add("requestedMetricName", name)
                                            .addText("Metric does not exist in timers."));
            return;
        }
        const auto elapsed = timerNow() - found->second;
        mTimers.erase(found);
        elapsedMs = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / kNanosPerMilli;
    }
    logTimerMetric(name, elapsedMs, std::move(dimensions));
}

void Logger::terminateTimer(const std::string &name) {
    std::lock_guard<std::mutex> lock(sTimerMapMutex);
    mTimers.erase(name);
}

std::string suffixedMetricName(const std::string &base, const std::string &suffix) {
    return suffix.empty() ? base : base + "_" + suffix;
}

}  // namespace Common
}  // namespace Media
