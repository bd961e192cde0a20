/*
 * Hands log lines to the platform log. accepts() and emit() both translate the level through
 * platformLevel(), so the filter and the output agree on it; emit() does not filter by itself and
 * ignores the time it is given.
 */
#include "vantor/interaction/VantorLogSink.h"

#include "ujo_log.h"
#include "vantor/interaction/ConsolePrinter.h"

namespace corvane {
namespace vantorApp {
namespace {

constexpr const char* kConsoleTag = "VantorApp";
constexpr int kCriticalPlatformLevel = 5;
constexpr int kBeyondPlatformLevel = 0;

}  // namespace

VantorLogSink::VantorLogSink() : Logger(Level::UNKNOWN), m_consoleLock(ConsolePrinter::consoleLock()) {}

int VantorLogSink::platformLevel(Level level) {
    if (level < Level::INFO) return UJO_LOG_DEBUG;
    switch (level) {
        case Level::INFO:
            return UJO_LOG_INFO;
        case Level::WARN:
            return UJO_LOG_WARNING;
        case Level::ERROR:
            return UJO_LOG_ERROR;
        case Level::CRITICAL:
            return kCriticalPlatformLevel;
        default:
            return kBeyondPlatformLevel;
    }
}

bool VantorLogSink::accepts(Level level) const { return ::ujoLog_isLoggable(platformLevel(level)) != 0; }

void VantorLogSink::emit(Level level, std::chrono::system_clock::time_point, const char* threadMoniker,
                         const char* text) {
    // The mutex comes from ConsolePrinter, so a line waits for whatever else holds it. The text is
    // passed as an argument, never as the format, so percent signs in it print as they are.
    std::lock_guard<std::mutex> lock(*m_consoleLock);
    ::ujo_log(0, platformLevel(level), kConsoleTag, "[%s] %s", threadMoniker ? threadMoniker : "", text ? text : "");
}

}  // namespace vantorApp
}  // namespace corvane
