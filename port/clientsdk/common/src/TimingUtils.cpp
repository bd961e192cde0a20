#include "clientsdk/TimingUtils.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>

namespace orlinClientSDK {
namespace qvxCommon {
namespace utils {
namespace timing {

namespace {

constexpr int kMinYear = 1970;
constexpr int kMaxYear = 9999;
constexpr int kSecondsPerMinute = 60;
constexpr int kMinutesPerHour = 60;
constexpr int64_t kMicrosPerSecond = 1000000;

// Reads exactly `digits` decimal digits at `pos`.
bool readNumber(const std::string& text, size_t& pos, size_t digits, int* out) {
    if (pos + digits > text.size()) return false;
    int value = 0;
    for (size_t i = 0; i < digits; ++i) {
        const char c = text[pos + i];
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        value = value * 10 + (c - '0');
    }
    pos += digits;
    *out = value;
    return true;
}

bool expect(const std::string& text, size_t& pos, char c) {
    if (pos >= text.size() || text[pos] != c) return false;
    ++pos;
    return true;
}

// Offset east of UTC in seconds from "Z", "+hh:mm", "+hhmm" or nothing.
bool readZone(const std::string& text, size_t& pos, int* offsetSeconds) {
    *offsetSeconds = 0;
    if (pos == text.size()) return true;
    if (text[pos] == 'Z') return ++pos == text.size();
    if (text[pos] != '+' && text[pos] != '-') return false;
    const int sign = text[pos++] == '-' ? -1 : 1;
    int hours = 0;
    int minutes = 0;
    if (!readNumber(text, pos, 2, &hours)) return false;
    if (pos < text.size() && text[pos] == ':') ++pos;
    if (!readNumber(text, pos, 2, &minutes) || pos != text.size()) return false;
    if (hours > 23 || minutes > 59) return false;
    *offsetSeconds = sign * (hours * kMinutesPerHour + minutes) * kSecondsPerMinute;
    return true;
}

std::string formatUtc(time_t seconds, const char* format) {
    std::tm utc{};
    if (!gmtime_r(&seconds, &utc)) return "";
    char buffer[64];
    const size_t length = std::strftime(buffer, sizeof(buffer), format, &utc);
    return std::string(buffer, length);
}

}  // namespace

MultiTimer::MultiTimer() : m_thread(&MultiTimer::run, this) {}

MultiTimer::~MultiTimer() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        m_tasks.clear();
        m_dueByToken.clear();
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

MultiTimer::Token MultiTimer::submitTask(std::chrono::milliseconds delay, std::function<void()> task) {
    if (!task) return 0;
    const auto due = std::chrono::steady_clock::now() + std::max(delay, std::chrono::milliseconds::zero());
    Token token = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping) return 0;
        token = m_nextToken++;
        m_tasks.emplace(std::make_pair(due, token), std::move(task));
        m_dueByToken.emplace(token, due);
    }
    m_wake.notify_all();
    return token;
}

void MultiTimer::cancelTask(Token token) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_dueByToken.find(token);
    if (found == m_dueByToken.end()) return;
    m_tasks.erase(std::make_pair(found->second, token));
    m_dueByToken.erase(found);
}

void MultiTimer::run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stopping) {
        if (m_tasks.empty()) {
            m_wake.wait(lock);
            continue;
        }
        const auto next = m_tasks.begin();
        // A copy: the wait reads its deadline again after waking, when a
        // cancel or the destructor may have freed the task's entry.
        const auto due = next->first.first;
        if (std::chrono::steady_clock::now() < due) {
            m_wake.wait_until(lock, due);
            continue;
        }
        auto task = std::move(next->second);
        m_dueByToken.erase(next->first.second);
        m_tasks.erase(next);
        lock.unlock();
        task();
        task = nullptr;
        lock.lock();
    }
}

bool TimeUtils::convert8601TimeStringToUnix(const std::string& text, int64_t* out) {
    if (!out) return false;
    size_t pos = 0;
    std::tm parts{};
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!readNumber(text, pos, 4, &year) || !expect(text, pos, '-') || !readNumber(text, pos, 2, &month) ||
        !expect(text, pos, '-') || !readNumber(text, pos, 2, &day) || !expect(text, pos, 'T') ||
        !readNumber(text, pos, 2, &hour) || !expect(text, pos, ':') || !readNumber(text, pos, 2, &minute) ||
        !expect(text, pos, ':') || !readNumber(text, pos, 2, &second)) {
        return false;
    }
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        const size_t digitsStart = pos;
        while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) ++pos;
        if (pos == digitsStart) return false;
    }
    int offset = 0;
    if (!readZone(text, pos, &offset)) return false;
    if (year < kMinYear || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
        second > 60) {
        return false;
    }
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    const time_t seconds = timegm(&parts);
    // timegm normalises: a day that the month does not have shows up here.
    if (parts.tm_mday != day || parts.tm_mon != month - 1) return false;
    *out = static_cast<int64_t>(seconds) - offset;
    return true;
}

bool TimeUtils::getCurrentUnixTime(int64_t* out) {
    if (!out) return false;
    *out = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
               .count();
    return true;
}

std::string TimeUtils::convertTimeToUtcIso8601Rfc3339(std::chrono::system_clock::time_point time) {
    const int64_t micros =
        std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
    int64_t seconds = micros / kMicrosPerSecond;
    int64_t fraction = micros % kMicrosPerSecond;
    if (fraction < 0) {
        fraction += kMicrosPerSecond;
        --seconds;
    }
    std::tm utc{};
    const time_t asTime = static_cast<time_t>(seconds);
    if (!gmtime_r(&asTime, &utc) || utc.tm_year + 1900 < 0 || utc.tm_year + 1900 > kMaxYear) return "";
    char buffer[48];
    std::snprintf(buffer, sizeof(buffer), "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<long long>(fraction));
    return buffer;
}

TimePoint TimePoint::now() {
    TimePoint point;
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    point.m_unixMicroseconds = micros;
    point.m_unixSeconds = micros / kMicrosPerSecond;
    point.m_iso8601 = formatUtc(static_cast<time_t>(point.m_unixSeconds), "%Y-%m-%dT%H:%M:%S+0000");
    return point;
}

bool TimePoint::setTime_ISO_8601(const std::string& text) {
    int64_t seconds = 0;
    if (!TimeUtils::convert8601TimeStringToUnix(text, &seconds)) return false;
    m_iso8601 = text;
    m_unixSeconds = seconds;
    m_unixMicroseconds = seconds * kMicrosPerSecond;
    return true;
}

bool TimePoint::setTime_Unix(int64_t seconds) {
    const std::string text = formatUtc(static_cast<time_t>(seconds), "%Y-%m-%dT%H:%M:%S+0000");
    if (text.empty() || seconds < 0) return false;
    m_iso8601 = text;
    m_unixSeconds = seconds;
    m_unixMicroseconds = seconds * kMicrosPerSecond;
    return true;
}

}  // namespace timing

void WaitEvent::wakeUp() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_woken = true;
    }
    m_condition.notify_all();
}

bool WaitEvent::wait(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_condition.wait_for(lock, std::max(timeout, std::chrono::milliseconds::zero()), [this] { return m_woken; });
}

void WaitEvent::reset() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_woken = false;
}

RetryTimer::RetryTimer(std::vector<int> retryTableMs) : m_table(std::move(retryTableMs)) {}

std::chrono::milliseconds RetryTimer::calculateTimeToRetry(int attempt) const {
    if (m_table.empty()) return std::chrono::milliseconds::zero();
    const size_t index = attempt < 0 ? 0 : std::min(static_cast<size_t>(attempt), m_table.size() - 1);
    return std::chrono::milliseconds(m_table[index]);
}

const std::vector<int>& RetryTimer::getDefaultRetryTable() {
    static const std::vector<int> table = {1000, 2000, 4000, 8000, 16000, 32000, 64000, 128000, 256000};
    return table;
}

}  // namespace utils
}  // namespace qvxCommon
}  // namespace orlinClientSDK
