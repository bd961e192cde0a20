#include "vantorcommon/LogPrinter.h"

#include <mutex>

#include <ujo_log.h>

namespace corvane {
namespace vantor {
namespace common {

namespace {

std::mutex& printMutex() {
    static std::mutex mutex;
    return mutex;
}

int platformLevel(LogPrinter::Level level) {
    if (level < LogPrinter::Level::INFO) return UJO_LOG_DEBUG;
    switch (level) {
        case LogPrinter::Level::INFO: return UJO_LOG_INFO;
        case LogPrinter::Level::WARN: return UJO_LOG_WARNING;
        case LogPrinter::Level::ERROR:
        case LogPrinter::Level::CRITICAL: return UJO_LOG_ERROR;
        default: break;
    }
    return UJO_LOG_INFO;
}

}  // namespace

LogPrinter::LogPrinter(std::string tag) : Logger(Level::UNKNOWN), m_tag(std::move(tag)) {}

void LogPrinter::emit(Level level, std::chrono::system_clock::time_point, const char* threadMoniker, const char* text) {
    std::lock_guard<std::mutex> lock(printMutex());
    ::ujo_log(0, platformLevel(level), m_tag.c_str(), "[%s] %s", threadMoniker ? threadMoniker : "",
              text ? text : "");
}

}  // namespace common
}  // namespace vantor
}  // namespace corvane
