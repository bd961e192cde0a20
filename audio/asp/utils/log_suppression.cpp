/*
 * Limits repeated log lines per source. A source has one entry, holding its current kind of
 * message, the window and the counts, and shouldLog decides from it whether the caller may print.
 * The number of withheld lines is reported when a new window opens, the kind changes or
 * LOG_KIND_END closes the entry. One mutex guards the entries.
 */
#include "utils_log.h"
#include "voxdsp/asp/asp_utils.h"

namespace asp {

const char *logKindName(int32_t kind) {
    switch (kind) {
        case LOG_KIND_NOT_ENOUGH_DATA: return "Not enough data";
        case LOG_KIND_NO_MATCH: return "No match found";
        case LOG_KIND_LOOPBACK_ZERO: return "Loopback signal is zero";
        case LOG_KIND_SIZE_TOO_LARGE: return "Size too large";
        default: return "Unknown log";
    }
}

LogSuppressor &LogSuppressor::instance() {
    static LogSuppressor *suppressor = new LogSuppressor;  // used by audio threads until exit
    return *suppressor;
}

// With windowMs 1000 and maxLines 3, the first three calls return true and later ones in that
// second are counted and refused. The next call after the window prints the count and starts again
// at 1.
bool LogSuppressor::shouldLog(uintptr_t source, int32_t kind, int32_t windowMs, uint32_t maxLines) {
    const int64_t now = clock_();
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = entries_.find(source);
    if (found == entries_.end()) {
        if (kind == LOG_KIND_END) return false;
        // Widened before the multiplication, as an hour in microseconds overflows 32 bits.
        entries_[source] = Entry{static_cast<int64_t>(windowMs) * 1000, maxLines, 1, 0, now, kind};
        return true;
    }
    Entry &entry = found->second;
    if (entry.kind == kind) {
        if (now - entry.startUs <= entry.windowUs) {
            if (entry.logged < entry.maxLines) {
                ++entry.logged;
                return true;
            }
            ++entry.suppressed;
            return false;
        }
        if (entry.suppressed > 0) UTILS_INFO("%s ... %u logs suppressed", logKindName(kind), entry.suppressed);
        entry.startUs = now;
        entry.logged = 1;
        entry.suppressed = 0;
        return true;
    }
    // Must run before the entry is erased or overwritten, or the old count is lost.
    if (entry.suppressed > 0) UTILS_INFO("Log END %s ... %u logs suppressed", logKindName(entry.kind), entry.suppressed);
    if (kind == LOG_KIND_END) {
        entries_.erase(found);
        return false;
    }
    entry = Entry{static_cast<int64_t>(windowMs) * 1000, maxLines, 1, 0, now, kind};
    return true;
}

}  // namespace asp
