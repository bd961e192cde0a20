/*
 * Captures log lines and metrics in memory so that tests can look at them afterwards. LogRecorder
 * installs a RecordingLogger for as long as it lives and offers searches over its lines, while
 * RecordingMetricsDelegate turns each metric call into one record through add. Both stores are
 * guarded by a mutex and handed out as copies, so code under test may keep writing from other
 * threads.
 */
#include "lyrant/testing/Recorders.h"

#include <sstream>

#include "port/testing/eventually.h"

namespace lyrant {
namespace testing {

void RecordingLogger::log(LogLevel level, const char *tag, const char *message) {
    std::lock_guard<std::mutex> guard(mMutex);
    mLines.push_back(LoggedLine{level, tag, message});
}

std::vector<LoggedLine> RecordingLogger::lines() const {
    std::lock_guard<std::mutex> guard(mMutex);
    return mLines;
}

void RecordingLogger::clear() {
    std::lock_guard<std::mutex> guard(mMutex);
    mLines.clear();
}

LogRecorder::LogRecorder() : mLogger(std::make_shared<RecordingLogger>()) { LogEntry::setLogger(mLogger); }

// Clears the logger rather than putting back an earlier one, so recorders should not overlap in
// time.
LogRecorder::~LogRecorder() { LogEntry::setLogger(nullptr); }

std::vector<LoggedLine> LogRecorder::find(const std::string &tag, const std::string &needle) const {
    std::vector<LoggedLine> found;
    for (auto &line : lines()) {
        // The tag must match in full, while the needle may be anywhere in the message. An empty
        // needle finds every line with the tag.
        if (line.tag == tag && line.message.find(needle) != std::string::npos) found.push_back(line);
    }
    return found;
}

bool LogRecorder::waitFor(const std::string &tag, const std::string &needle, size_t atLeast) const {
    // Checks repeatedly, since log() signals nobody when a line arrives. Lines logged before the
    // call count as well.
    return port::testing::eventually([&] { return count(tag, needle) >= atLeast; });
}

std::string LogRecorder::dump() const {
    std::ostringstream out;
    // The level is printed as its number, one log entry after another in order of arrival.
    for (auto &line : lines()) out << static_cast<int>(line.level) << ' ' << line.tag << ' ' << line.message << '\n';
    return out.str();
}

void RecordingMetricsDelegate::add(RecordedMetric metric) {
    std::lock_guard<std::mutex> guard(mMutex);
    mMetrics.push_back(std::move(metric));
}

void RecordingMetricsDelegate::recordCount(const std::string &name, int32_t count, const MetricDimensions &dimensions) {
    // Fields that a kind of metric does not use get fixed fillers: an empty state here, and 0 as
    // the value for states and timers.
    add({RecordedMetric::COUNT, name, count, "", dimensions});
}

void RecordingMetricsDelegate::recordTime(const std::string &name, int64_t time, const MetricDimensions &dimensions) {
    add({RecordedMetric::TIME, name, time, "", dimensions});
}

void RecordingMetricsDelegate::recordState(const std::string &name, const std::string &state,
                                           const MetricDimensions &dimensions) {
    add({RecordedMetric::STATE, name, 0, state, dimensions});
}

// Timer calls are recorded as events only. No time is measured, so a test checks their order and
// names.
void RecordingMetricsDelegate::startTimer(const std::string &name) { add({RecordedMetric::START_TIMER, name, 0, "", {}}); }

void RecordingMetricsDelegate::recordEndTimer(const std::string &name, const MetricDimensions &dimensions) {
    add({RecordedMetric::END_TIMER, name, 0, "", dimensions});
}

void RecordingMetricsDelegate::terminateTimer(const std::string &name) {
    add({RecordedMetric::TERMINATE_TIMER, name, 0, "", {}});
}

std::vector<RecordedMetric> RecordingMetricsDelegate::metrics() const {
    std::lock_guard<std::mutex> guard(mMutex);
    return mMetrics;
}

}  // namespace testing
}  // namespace lyrant
