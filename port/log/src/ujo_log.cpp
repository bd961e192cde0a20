#include "ujo_log.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>

namespace {

std::atomic<int> g_levelOverride{-1};
// The sink is a test hook: without one, logging takes no lock at all, so a
// forked child logs even when a parent thread was logging at the fork.
std::atomic<bool> g_hasSink{false};
std::mutex g_sinkMutex;
ujoLog_sink_t g_sink = nullptr;
void *g_sinkContext = nullptr;

// Only the forking thread goes on in a child; a sink lock another thread
// held is released there by making the mutex anew.
void childAfterFork() { new (&g_sinkMutex) std::mutex; }
struct ForkSetup {
    ForkSetup() { pthread_atfork(nullptr, nullptr, childAfterFork); }
} g_forkSetup;

int envThreshold() {
    static const int level = [] {
        const char *v = std::getenv("PORT_LOG_LEVEL");
        if (!v || !*v) return static_cast<int>(UJO_LOG_WARNING);
        return std::atoi(v);
    }();
    return level;
}

int threshold() {
    int o = g_levelOverride.load(std::memory_order_relaxed);
    return o >= 0 ? o : envThreshold();
}

char levelLetter(int level) {
    static const char letters[] = "VDIWE";
    return (level >= 0 && level <= 4) ? letters[level] : '?';
}

}  // namespace

extern "C" int ujoLog_isLoggable(int level) { return level >= threshold() ? 1 : 0; }

extern "C" void ujoLog_va(int, int level, const char *tag, const char *format, va_list args) {
    if (level < threshold() || !format) return;
    char text[1024];
    vsnprintf(text, sizeof text, format, args);
    size_t len = strlen(text);
    while (len > 0 && text[len - 1] == '\n') text[--len] = '\0';

    if (g_hasSink.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(g_sinkMutex);
        if (g_sink) g_sink(level, tag ? tag : "", text, g_sinkContext);
    }

    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm tmv;
    localtime_r(&ts.tv_sec, &tmv);
    char line[1200];
    int n = snprintf(line, sizeof line, "%02d-%02d %02d:%02d:%02d.%03ld %5d %5ld %c %s: %s\n",
                     tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec,
                     ts.tv_nsec / 1000000, static_cast<int>(getpid()),
                     static_cast<long>(syscall(SYS_gettid)), levelLetter(level), tag ? tag : "", text);
    if (n > 0) {
        size_t out = static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;
        ssize_t ignored = write(STDERR_FILENO, line, out);
        (void)ignored;
    }
}

extern "C" void ujoLog_log(int buffer, int level, const char *tag, const char *format, ...) {
    va_list args;
    va_start(args, format);
    ujoLog_va(buffer, level, tag, format, args);
    va_end(args);
}

extern "C" void ujo_log_va(int buffer, int level, const char *tag, const char *format, va_list args) {
    ujoLog_va(buffer, level, tag, format, args);
}

extern "C" void ujo_log(int buffer, int level, const char *tag, const char *format, ...) {
    va_list args;
    va_start(args, format);
    ujoLog_va(buffer, level, tag, format, args);
    va_end(args);
}

extern "C" void ujoLog_setSink(ujoLog_sink_t sink, void *context) {
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    g_sink = sink;
    g_sinkContext = context;
    g_hasSink.store(sink != nullptr, std::memory_order_release);
}

extern "C" void ujoLog_setLevel(int level) { g_levelOverride.store(level); }
