/* The SDK's logger: entries of a source, an event, key=value pairs and a
 * free message, written at a level through the process's one sink.
 *
 * A sink derives from Logger and implements `emit`; it receives the entry
 * already formatted ("source:event:key=value,key=value:message"). A logger
 * writes an entry only when its own level is at most the entry's level
 * (DEBUG9 lets everything through, NONE and UNKNOWN nothing). Sinks may be
 * called from any thread and serialise themselves. */
#ifndef CLIENTSDK_LOGGER_H
#define CLIENTSDK_LOGGER_H

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <type_traits>

#include "clientsdk_common_export.h"

namespace orlinClientSDK {
namespace qvxCommon {
namespace utils {
namespace logger {

enum class Level : int {
    DEBUG9 = 0,
    DEBUG8 = 1,
    DEBUG7 = 2,
    DEBUG6 = 3,
    DEBUG5 = 4,
    DEBUG4 = 5,
    DEBUG3 = 6,
    DEBUG2 = 7,
    DEBUG1 = 8,
    DEBUG0 = 9,
    INFO = 10,
    WARN = 11,
    ERROR = 12,
    CRITICAL = 13,
    NONE = 14,
    UNKNOWN = 15,
};

// "DEBUG3", "INFO", ...; "UNKNOWN" for values outside the table.
CLIENTSDK_EXPORT const char* levelName(Level level);

class CLIENTSDK_EXPORT LogEntry {
public:
    LogEntry(const std::string& source, const std::string& event);

    LogEntry& d(const std::string& key, const std::string& value);
    LogEntry& d(const std::string& key, const char* value);
    LogEntry& d(const std::string& key, bool value);
    template <typename T, typename = std::enable_if_t<std::is_arithmetic<T>::value>>
    LogEntry& d(const std::string& key, T value) {
        return d(key, std::to_string(value));
    }
    // A private value (an account, a token, a name the user gave): the key
    // goes in, the value only as "[obfuscated]".
    LogEntry& obfuscated(const std::string& key, const std::string& value);
    // Adds the free message (appended after the pairs).
    LogEntry& m(const std::string& message);

    // "source:event:key=value,...:message"; parts left out when empty.
    std::string c_str() const;
    const std::string& source() const { return m_source; }
    const std::string& event() const { return m_event; }

private:
    std::string m_source;
    std::string m_event;
    std::string m_pairs;
    std::string m_message;
};

// Formats time points for sinks that print them ("2026-12-17 22:31:44.123").
class CLIENTSDK_EXPORT LogStringFormatter {
public:
    std::string format(Level level, std::chrono::system_clock::time_point time, const char* threadMoniker,
                       const char* text) const;
};

class CLIENTSDK_EXPORT Logger {
public:
    // So sinks can name levels as their own (Sink::Level::INFO).
    using Level = ::orlinClientSDK::qvxCommon::utils::logger::Level;

    explicit Logger(Level level);
    virtual ~Logger() = default;
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    virtual void setLevel(Level level);
    Level getLevel() const { return m_level.load(); }
    bool shouldLog(Level level) const;

    // Formats the entry and emits it on this logger when the level passes.
    void write(Level level, const LogEntry& entry);

    // Receives one formatted entry; `threadMoniker` names the calling thread.
    virtual void emit(Level level, std::chrono::system_clock::time_point time, const char* threadMoniker,
                      const char* text) = 0;

    // Writes through the process sink.
    static void log(Level level, const LogEntry& entry);
    // Whether the process sink would write an entry of `level`: lets a
    // frequent entry go unbuilt when it would be dropped.
    static bool wouldLog(Level level);

protected:
    // Whether an entry that passed the level would go anywhere; an entry
    // refused here is not formatted.
    virtual bool accepts(Level) const { return true; }

private:
    std::atomic<Level> m_level;
};

// The process's single sink. Until one is installed, a sink writing to the
// platform log at INFO is used.
class CLIENTSDK_EXPORT LoggerSinkManager {
public:
    static LoggerSinkManager& instance();
    // Installs `sink` (an empty one is refused); the previous sink is
    // released once no entry is being written to it.
    void initialize(const std::shared_ptr<Logger>& sink);
    std::shared_ptr<Logger> getSink();

private:
    LoggerSinkManager();
    std::mutex m_mutex;
    std::shared_ptr<Logger> m_sink;
};

// A module's own logger: its level filters the module's entries before the
// process sink sees them. Installed as the process sink itself, it writes
// to the platform log.
class CLIENTSDK_EXPORT ModuleLogger : public Logger {
public:
    explicit ModuleLogger(const std::string& name);
    const std::string& name() const { return m_name; }
    void emit(Level level, std::chrono::system_clock::time_point time, const char* threadMoniker,
              const char* text) override;

private:
    std::string m_name;
};

// The default sink: one platform log line per entry under `tag`.
class CLIENTSDK_EXPORT PlatformLogSink : public Logger {
public:
    explicit PlatformLogSink(std::string tag, Level level = Level::INFO);
    void emit(Level level, std::chrono::system_clock::time_point time, const char* threadMoniker,
              const char* text) override;

protected:
    // The platform log's own threshold: entries it would drop are not built.
    bool accepts(Level level) const override;

private:
    std::string m_tag;
};

// The calling thread's moniker, as sinks print it.
CLIENTSDK_EXPORT std::string threadMoniker();

// Shorthands writing through the process sink.
CLIENTSDK_EXPORT void ocsdkDebug(const LogEntry& entry);
CLIENTSDK_EXPORT void ocsdkInfo(const LogEntry& entry);
CLIENTSDK_EXPORT void ocsdkWarn(const LogEntry& entry);
CLIENTSDK_EXPORT void ocsdkError(const LogEntry& entry);
CLIENTSDK_EXPORT void ocsdkCritical(const LogEntry& entry);

}  // namespace logger
}  // namespace utils
}  // namespace qvxCommon
}  // namespace orlinClientSDK

#endif
