#include "LibavLogBridge.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cctype>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "lyrant/Log.h"

namespace lyrant {

namespace {

const char *const kComponent = "Libav";
constexpr size_t kMessageSize = 1024;
constexpr size_t kRepeatTextSize = 128;
constexpr size_t kRememberedSize = 1152;
constexpr int kLevelMask = 0xff;  // above it FFmpeg may carry colour bits

struct RepeatState {
    std::mutex mutex;
    std::string previous;
    int repeats = 0;
};

RepeatState &repeatState() {
    // Never destroyed: FFmpeg may log from a thread still running at exit.
    static RepeatState *const state = [] {
        auto *made = new RepeatState;
        made->previous.reserve(kRememberedSize);
        return made;
    }();
    return *state;
}

// false: the message is dropped.
bool engineLevel(int level, LogLevel &mapped) {
    // Beyond trace lie messages a context made quieter by its level offset
    // (a parser's warnings shifted into the debug range, one per frame):
    // more verbose than trace, dropped as trace is.
    if (level > AV_LOG_TRACE) return false;
    switch (level) {
    case AV_LOG_QUIET:
    case AV_LOG_VERBOSE:
    case AV_LOG_TRACE: return false;
    case AV_LOG_PANIC:
    case AV_LOG_FATAL: mapped = LogLevel::CRITICAL; return true;
    case AV_LOG_ERROR: mapped = LogLevel::ERROR; return true;
    case AV_LOG_WARNING: mapped = LogLevel::WARNING; return true;
    case AV_LOG_DEBUG: mapped = LogLevel::DEBUG; return true;
    default: mapped = LogLevel::INFO; return true;
    }
}

bool onlySpace(const char *text) {
    for (; *text; ++text) {
        if (!std::isspace(static_cast<unsigned char>(*text))) return false;
    }
    return true;
}

}  // namespace

void libavLogBridge(void *, int level, const char *format, va_list arguments) {
    if (level >= 0) level &= kLevelMask;
    LogLevel mapped = LogLevel::INFO;
    if (!engineLevel(level, mapped)) return;
    char text[kMessageSize];
    const int written = std::vsnprintf(text, sizeof text, format, arguments);
    if (written <= 0 || onlySpace(text)) return;
    std::string message(text);
    if (message.back() == '\n') message.pop_back();

    std::vector<std::string> lines;
    {
        auto &state = repeatState();
        std::lock_guard<std::mutex> guard(state.mutex);
        if (message == state.previous) {
            ++state.repeats;
            return;
        }
        if (state.repeats > 0) {
            char repeated[kRepeatTextSize];
            std::snprintf(repeated, sizeof repeated, " (%d times)", state.repeats);
            lines.push_back(state.previous + repeated);
            state.repeats = 0;
        }
        state.previous.assign(message, 0, kRememberedSize);
        lines.push_back(message);
    }
    for (const auto &line : lines) LogEntry::log(mapped, LogEntry(kComponent, "").m(line));
}

void installLibavLogBridge() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(libavLogBridge); });
}

}  // namespace lyrant
