#include "talkutil/Logger.h"

#include <thread>

#include <android/log.h>

namespace commsPackage {
namespace {

constexpr char kTag[] = "Logger";
const char *const kAndroidTag = "COMMS";

const char *const kLevelNames[] = {"LOG_LEVEL_DEBUG", "LOG_LEVEL_INFO", "LOG_LEVEL_WARN", "LOG_LEVEL_ERROR",
                                   "LOG_LEVEL_NONE"};
constexpr int32_t kLevelCount = 5;

// Where the next piece ends: before the last newline within the first
// kMaxPiece + 1 characters, unless that newline starts the text.
size_t cutPoint(const std::string &text) {
    for (size_t i = Logger::kMaxPiece; i > 0; --i) {
        if (text[i] == '\n') {
            return i;
        }
    }
    return Logger::kMaxPiece;
}

// Calls inside a back end: a back end replaced or shut down is deleted only
// once none is left, since another thread may be writing through it.
std::atomic<int> s_users{0};

struct BackEndUse {
    BackEndUse() { s_users.fetch_add(1); }
    ~BackEndUse() { s_users.fetch_sub(1); }
    BackEndUse(const BackEndUse &) = delete;
    BackEndUse &operator=(const BackEndUse &) = delete;
};

void retire(LoggerInterface *old) {
    if (old == nullptr) return;
    while (s_users.load() != 0) std::this_thread::yield();
    delete old;
}

}  // namespace

std::atomic<int32_t> Logger::m_logLevel{LOG_LEVEL_DEBUG};
std::atomic<LoggerInterface *> Logger::m_logger{nullptr};

LoggerInterface::~LoggerInterface() = default;

void Logger::log(LogLevel level, const std::string &message, const std::string &tag) {
    const BackEndUse use;
    LoggerInterface *backEnd = m_logger.load();
    if (backEnd == nullptr || level < m_logLevel.load()) {
        return;
    }
    std::string remaining = message;
    do {
        if (remaining.size() > kMaxPiece) {
            size_t cut = cutPoint(remaining);
            backEnd->log(level, remaining.substr(0, cut), tag);
            remaining.erase(0, cut);
        } else {
            backEnd->log(level, remaining, tag);
            remaining.clear();
        }
    } while (!remaining.empty());
}

void Logger::logDebug(const std::string &message, const std::string &tag) { log(LOG_LEVEL_DEBUG, message, tag); }
void Logger::logInfo(const std::string &message, const std::string &tag) { log(LOG_LEVEL_INFO, message, tag); }
void Logger::logWarn(const std::string &message, const std::string &tag) { log(LOG_LEVEL_WARN, message, tag); }
void Logger::logError(const std::string &message, const std::string &tag) { log(LOG_LEVEL_ERROR, message, tag); }

void Logger::setLogLevel(LogLevel level) { m_logLevel = level; }

void Logger::setLogLevel(const std::string &name) {
    for (int32_t level = 0; level < kLevelCount; ++level) {
        if (name == kLevelNames[level]) {
            m_logLevel = level;
            return;
        }
    }
}

std::string Logger::getLogLevelStr() {
    int32_t level = m_logLevel.load();
    if (level < 0 || level >= kLevelCount) {
        return "LOG_LEVEL_UNKNOWN";
    }
    return kLevelNames[level];
}

void Logger::setLogger(LoggerInterface *logger) {
    LoggerInterface *old = m_logger.exchange(logger);
    if (old != logger) {
        retire(old);
    }
}

void Logger::shutdownLogger() {
    if (m_logger.load() == nullptr) {
        return;
    }
    logInfo("Logger is being shutdown", kTag);
    retire(m_logger.exchange(nullptr));
}

void LoggerAndroid::log(LogLevel level, const std::string &message, const std::string &tag) {
    __android_log_print(logLevelToAndroidPriority(level), kAndroidTag, "%s: %s", tag.c_str(), message.c_str());
}

int LoggerAndroid::logLevelToAndroidPriority(LogLevel level) {
    if (level < LOG_LEVEL_DEBUG || level > LOG_LEVEL_ERROR) {
        return ANDROID_LOG_DEFAULT;
    }
    return static_cast<int>(level) + ANDROID_LOG_DEBUG;
}

LoggerInterface *LoggerProvider::getLogger() { return new LoggerAndroid(); }

}  // namespace commsPackage
