/*
 * Filters log lines by level, decorates them and hands them to the installed writer or to stderr.
 * One state object under a mutex holds the writer, the levels and the flags; logf formats and
 * passes on to logWrite, and libre's diagnostics arrive there too. The writer runs outside the
 * mutex, so a busy count makes logConfigure wait before it replaces or deletes it. A writer must
 * therefore not call logConfigure from write(): it would wait for itself.
 */
#include "log.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "re_incl.h"

#define DEBUG_MODULE "pjsipx"
#define DEBUG_LEVEL 4
#include <re_dbg.h>

namespace pjsipx {

namespace {

struct LogState {
    std::mutex mutex;
    unsigned level = 5;
    unsigned consoleLevel = 4;
    unsigned decor = 0;
    bool messages = true;
    // While this is set, `level` is the threshold; while it is null, `consoleLevel` is.
    pj::LogWriter *writer = nullptr;
    // Writers being called right now: a reconfiguration waits for them.
    int busy = 0;
    std::condition_variable idle;
};

LogState &state() {
    static LogState *s = new LogState();  // outlives every static destructor
    return *s;
}

// libre's own diagnostics, at warning level and above, join the stack log.
void onLibreDebug(int level, const char *p, size_t len, void *) {
    std::string text(p, len);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // Colour codes libre adds around warnings.
    for (const char *code : {"\x1b[31m", "\x1b[;m", "\x1b[32m", "\x1b[33m"}) {
        for (size_t at = text.find(code); at != std::string::npos; at = text.find(code)) text.erase(at, strlen(code));
    }
    if (text.empty()) return;
    logWrite(level <= DBG_WARNING ? kLogWarn : kLogDebug, "libre", text);
}

std::string decorate(unsigned decor, const char *sender, const std::string &text, int level) {
    std::string line;
    if (decor & (PJ_LOG_HAS_TIME | PJ_LOG_HAS_MICRO_SEC)) {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        struct tm parts;
        localtime_r(&now.tv_sec, &parts);
        char stamp[32];
        // Either time flag gives the same stamp, cut to milliseconds: 1234567 ns prints as ".001".
        snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03ld ", parts.tm_hour, parts.tm_min, parts.tm_sec,
                 now.tv_nsec / 1000000);
        line += stamp;
    }
    if (decor & PJ_LOG_HAS_LEVEL_TEXT) {
        static const char *names[] = {"FATAL:", "ERROR:", " WARN:", " INFO:", "DEBUG:", "TRACE:", "DETAIL:"};
        // Clamped so that an odd level cannot index outside the table: 9 reads as "DETAIL:".
        line += names[level < 0 ? 0 : level > 6 ? 6 : level];
        line += ' ';
    }
    if (decor & PJ_LOG_HAS_SENDER) {
        char padded[32];
        // Pads to a 16-character column: "pjsua_media" (11) gets 5 spaces. Senders over 30
        // characters are cut by the buffer.
        snprintf(padded, sizeof padded, "%-15s ", sender);
        line += padded;
    }
    line += text;
    if (decor & PJ_LOG_HAS_NEWLINE) line += "\n";
    return line;
}

}  // namespace

void logConfigure(const pj::LogConfig *config) {
    LogState &s = state();
    pj::LogWriter *old = nullptr;
    {
        std::unique_lock<std::mutex> lock(s.mutex);
        // The mutex is held from the end of this wait through the assignments below, so no thread
        // can pick up the old writer in between.
        s.idle.wait(lock, [&] { return s.busy == 0; });
        old = s.writer;
        if (config) {
            s.level = config->level;
            s.consoleLevel = config->consoleLevel;
            s.decor = config->decor;
            s.messages = config->msgLogging != 0;
            s.writer = config->writer;
        } else {
            s.level = 5;
            s.consoleLevel = 4;
            s.decor = 0;
            s.messages = true;
            s.writer = nullptr;
        }
    }
    // Passing the current writer again keeps it. The delete happens outside the mutex, so a
    // writer's destructor may log without deadlock.
    if (old && (!config || old != config->writer)) delete old;
    dbg_handler_set(onLibreDebug, nullptr);
    dbg_init(DBG_WARNING, DBG_NONE);
}

bool logEnabled(int level) {
    LogState &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // The cast turns a negative level into a huge number, so such lines are dropped.
    return unsigned(level) <= (s.writer ? s.level : s.consoleLevel);
}

bool logMessages() {
    LogState &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.messages;
}

void logWrite(int level, const char *sender, const std::string &text) {
    LogState &s = state();
    pj::LogWriter *writer;
    unsigned decor;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        writer = s.writer;
        decor = s.decor;
        if (unsigned(level) > (writer ? s.level : s.consoleLevel)) return;
        // Counted under the same lock that read the pointer; otherwise logConfigure could delete
        // the writer before write() is reached.
        if (writer) ++s.busy;
    }
    std::string line = decorate(decor, sender, text, level);
    if (!writer) {
        fputs(line.c_str(), stderr);
        if (!(decor & PJ_LOG_HAS_NEWLINE)) fputc('\n', stderr);
        return;
    }
    pj::LogEntry entry;
    entry.level = level;
    entry.msg = std::move(line);
    entry.threadId = long(syscall(SYS_gettid));
    char name[32] = {0};
    pthread_getname_np(pthread_self(), name, sizeof name);
    entry.threadName = name;
    try {
        writer->write(entry);
    } catch (...) {
        // A writer's failure never reaches the stack.
    }
    std::lock_guard<std::mutex> lock(s.mutex);
    if (--s.busy == 0) s.idle.notify_all();
}

void logf(int level, const char *sender, const char *format, ...) {
    // Spares the formatting of disabled lines; logWrite checks again, as the configuration may
    // change meanwhile.
    if (!logEnabled(level)) return;
    char buffer[8192];
    va_list args;
    va_start(args, format);
    // Longer text is cut to 8191 characters.
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    logWrite(level, sender, buffer);
}

}  // namespace pjsipx
