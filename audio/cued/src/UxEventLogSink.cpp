#include "UxEventLogSink.h"

#include <ujo_log.h>

#include <mutex>

namespace cued {

namespace {

constexpr const char* kTag = "UXEvent";
// The platform log's priority above its errors.
constexpr int kCriticalPriority = UJO_LOG_ERROR + 1;
constexpr int kUnmappedPriority = UJO_LOG_VERBOSE;

// One lock for every sink of the process: their lines never interleave.
std::mutex& sharedLock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

UxEventLogSink::UxEventLogSink() : Logger(Level::UNKNOWN) {}

int UxEventLogSink::platformPriority(Level level) {
    switch (level) {
        case Level::DEBUG4:
        case Level::DEBUG3:
        case Level::DEBUG2:
        case Level::DEBUG1:
        case Level::DEBUG0:
            return UJO_LOG_DEBUG;
        case Level::INFO:
            return UJO_LOG_INFO;
        case Level::WARN:
            return UJO_LOG_WARNING;
        case Level::ERROR:
            return UJO_LOG_ERROR;
        case Level::CRITICAL:
            return kCriticalPriority;
        default:
            return kUnmappedPriority;
    }
}

void UxEventLogSink::emit(Level level, std::chrono::system_clock::time_point, const char* threadMoniker,
                          const char* text) {
    std::lock_guard<std::mutex> lock(sharedLock());
    ujo_log(0, platformPriority(level), kTag, "[%s] %s", threadMoniker ? threadMoniker : "", text ? text : "");
}

}  // namespace cued
