/* Time helpers of the SDK: a one-thread queue of delayed tasks, an event to
 * wait on, retry back-off tables, ISO 8601 conversions and a time point
 * kept both as text and as Unix time. */
#ifndef CLIENTSDK_TIMING_UTILS_H
#define CLIENTSDK_TIMING_UTILS_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "clientsdk_common_export.h"

namespace orlinClientSDK {
namespace qvxCommon {
namespace utils {

namespace timing {

/* Runs each submitted task once, after its delay, on the timer's one
 * thread, in due order (equal due times in submission order). Destruction
 * drops the pending tasks and waits for a running one. */
class CLIENTSDK_EXPORT MultiTimer {
public:
    using Token = uint64_t;

    MultiTimer();
    virtual ~MultiTimer();
    MultiTimer(const MultiTimer&) = delete;
    MultiTimer& operator=(const MultiTimer&) = delete;

    // A token for cancelling; 0 (never a valid token) for an empty task.
    // Virtual: the clock seam of its users (a test's timer runs tasks when
    // the test says).
    virtual Token submitTask(std::chrono::milliseconds delay, std::function<void()> task);
    // Drops a pending task; a running or finished one is not affected.
    virtual void cancelTask(Token token);

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    // Keyed by (due time, token): the first entry is the next to run.
    std::map<std::pair<std::chrono::steady_clock::time_point, Token>, std::function<void()>> m_tasks;
    std::map<Token, std::chrono::steady_clock::time_point> m_dueByToken;
    Token m_nextToken = 1;
    bool m_stopping = false;
    std::thread m_thread;
};

class CLIENTSDK_EXPORT TimeUtils {
public:
    // "YYYY-MM-DDTHH:MM:SS" with an optional fraction and a zone ("Z",
    // "+hh:mm", "+hhmm", "-hh:mm", "-hhmm"; none means UTC) into Unix
    // seconds. False, `out` untouched, for anything else or a null `out`.
    static bool convert8601TimeStringToUnix(const std::string& text, int64_t* out);
    static bool getCurrentUnixTime(int64_t* out);
    // UTC "YYYY-MM-DDTHH:MM:SS.uuuuuuZ"; empty when the year is out of range.
    static std::string convertTimeToUtcIso8601Rfc3339(std::chrono::system_clock::time_point time);
};

/* A moment as ISO 8601 text and Unix seconds. Text set by the owner is kept
 * as given (so what is stored reads back unchanged); `now` and Unix times
 * render as "YYYY-MM-DDTHH:MM:SS+0000". */
class CLIENTSDK_EXPORT TimePoint {
public:
    TimePoint() = default;
    static TimePoint now();

    bool setTime_ISO_8601(const std::string& text);
    bool setTime_Unix(int64_t seconds);
    const std::string& getTime_ISO_8601() const { return m_iso8601; }
    int64_t getTime_Unix() const { return m_unixSeconds; }
    // UTC time in microseconds since the Unix epoch.
    int64_t getTimeUtcMicroseconds() const { return m_unixMicroseconds; }

private:
    std::string m_iso8601;
    int64_t m_unixSeconds = 0;
    int64_t m_unixMicroseconds = 0;
};

}  // namespace timing

// An event threads wait for: once woken it stays set until reset.
class CLIENTSDK_EXPORT WaitEvent {
public:
    void wakeUp();
    // True when woken (now or before), false after `timeout`.
    bool wait(std::chrono::milliseconds timeout);
    void reset();

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_woken = false;
};

/* Back-off delays from a table: attempt n (from 0) waits the table's n-th
 * entry; attempts beyond the table wait its last one. */
class CLIENTSDK_EXPORT RetryTimer {
public:
    explicit RetryTimer(std::vector<int> retryTableMs);
    // 0 for an empty table; a negative attempt counts as the first.
    std::chrono::milliseconds calculateTimeToRetry(int attempt) const;
    // 1 s doubling up to 256 s.
    static const std::vector<int>& getDefaultRetryTable();

private:
    std::vector<int> m_table;
};

}  // namespace utils
}  // namespace qvxCommon
}  // namespace orlinClientSDK

#endif
