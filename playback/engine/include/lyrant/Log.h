// Engine log lines: a LogEntry (tag "Lyrant:<component>[:<event>]" and a
// message of key=value pairs and texts joined by commas) handed with its
// level to the one logging delegate the process installed. Without a
// delegate nothing is written.
#ifndef LYRANT_LOG_H
#define LYRANT_LOG_H

#include <memory>
#include <sstream>
#include <string>
#include <type_traits>

#include "lyrant_export.h"

namespace lyrant {

enum class LogLevel : int {
    DEBUG_0 = 0,
    DEBUG_1 = 1,
    DEBUG_2 = 2,
    DEBUG_3 = 3,
    DEBUG_4 = 4,
    DEBUG_5 = 5,
    DEBUG_6 = 6,
    DEBUG_7 = 7,
    DEBUG_8 = 8,
    DEBUG_9 = 9,
    DEBUG_10 = 10,
    DEBUG_11 = 11,
    DEBUG_12 = 12,
    DEBUG = 13,
    NOTICE = 14,
    INFO = 15,
    WARNING = 16,
    ERROR = 17,
    CRITICAL = 18,
};

// What the embedding application installs. Called from any engine thread,
// several at once; the strings live only during the call.
class LYRANT_EXPORT LoggingDelegate {
public:
    virtual ~LoggingDelegate() = default;
    virtual void log(LogLevel level, const char *tag, const char *message) = 0;
};

class LYRANT_EXPORT LogEntry {
public:
    LogEntry(const std::string &component, const std::string &event);

    // Appends "key=value" (after a comma when the message is not empty),
    // the value as a stream prints it; enumerations and 8-bit integers as
    // numbers.
    template <typename T>
    LogEntry &kv(const std::string &key, const T &value) {
        separate();
        stream << key << '=';
        print(value);
        return *this;
    }
    // Appends a free text (after a comma when the message is not empty).
    LogEntry &m(const std::string &text);

    const std::string &getTag() const { return tag; }
    std::string getMessage() const { return stream.str(); }

    // Hands the entry to the installed delegate, if any.
    static void log(LogLevel level, const LogEntry &entry);
    static std::shared_ptr<LoggingDelegate> getLogger();
    // Installs the delegate; an empty pointer stops all engine output.
    static void setLogger(std::shared_ptr<LoggingDelegate> logger);

    std::string tag;
    std::ostringstream stream;

private:
    void separate();
    template <typename T>
    void print(const T &value) {
        if constexpr (std::is_enum<T>::value) {
            stream << static_cast<long long>(value);
        } else if constexpr (std::is_same<T, unsigned char>::value || std::is_same<T, signed char>::value) {
            stream << static_cast<int>(value);
        } else {
            stream << value;
        }
    }
};

}  // namespace lyrant

#endif
