// The process-wide logging facade of the calling stack and its back ends.
#ifndef TALKUTIL_LOGGER_H
#define TALKUTIL_LOGGER_H

#include <atomic>
#include <cstdint>
#include <string>

#include "talkutil_export.h"

namespace commsPackage {

enum LogLevel : int32_t {
    LOG_LEVEL_DEBUG = 0,
    LOG_LEVEL_INFO = 1,
    LOG_LEVEL_WARN = 2,
    LOG_LEVEL_ERROR = 3,
    LOG_LEVEL_NONE = 4,
};

class TALKUTIL_EXPORT LoggerInterface {
public:
    virtual ~LoggerInterface();
    virtual void log(LogLevel level, const std::string &message, const std::string &tag) = 0;
};

// Messages longer than kMaxPiece characters reach the back end in pieces,
// cut at the last line end within reach where there is one.
class TALKUTIL_EXPORT Logger {
public:
    static constexpr size_t kMaxPiece = 1000;

    static void log(LogLevel level, const std::string &message, const std::string &tag);
    // Whether a message at `level` would reach a back end; callers skip
    // building costly texts otherwise.
    static bool isLoggable(LogLevel level) {
        return m_logger.load(std::memory_order_relaxed) != nullptr && level >= m_logLevel.load(std::memory_order_relaxed);
    }
    static void logDebug(const std::string &message, const std::string &tag);
    static void logInfo(const std::string &message, const std::string &tag);
    static void logWarn(const std::string &message, const std::string &tag);
    static void logError(const std::string &message, const std::string &tag);
    static void setLogLevel(LogLevel level);
    // Exact, case-sensitive level names; any other text is ignored.
    static void setLogLevel(const std::string &name);
    static std::string getLogLevelStr();
    // Takes ownership of `logger`; the back end held before is destroyed.
    static void setLogger(LoggerInterface *logger);
    static void shutdownLogger();

private:
    static std::atomic<int32_t> m_logLevel;
    static std::atomic<LoggerInterface *> m_logger;
};

// Writes to the Android log under the tag "COMMS" as "<tag>: <message>".
class TALKUTIL_EXPORT LoggerAndroid : public LoggerInterface {
public:
    void log(LogLevel level, const std::string &message, const std::string &tag) override;
    static int logLevelToAndroidPriority(LogLevel level);
};

class TALKUTIL_EXPORT LoggerProvider {
public:
    // A new Android back end; the caller owns it.
    static LoggerInterface *getLogger();
};

}  // namespace commsPackage

#endif
