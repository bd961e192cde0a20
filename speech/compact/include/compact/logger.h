// Loggers of long constructions: a level threshold, a one-letter level tag
// in front of each line, and a sink that takes the finished line.
#ifndef COMPACT_LOGGER_H
#define COMPACT_LOGGER_H

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "cmpx_export.h"

namespace compact {

class CMPX_EXPORT Logger {
public:
    // Smaller is more important; a logger at threshold t emits levels 0..t.
    enum LogLevel : int32_t { NONE = 0, ERROR = 1, WARNING = 2, INFO = 3, DEBUG = 4, TRACE = 5 };

    virtual ~Logger();
    virtual void log(LogLevel level, const std::string &message) = 0;

    LogLevel threshold() const { return threshold_; }
    // The letter of a level: "NEWIDT?" by index; '?' for any level outside it.
    char letterOf(LogLevel level) const;

protected:
    explicit Logger(LogLevel threshold);

    const char *letters_;
    LogLevel threshold_;
};

// Hands each emitted line, "<letter>: <message>", to a function.
class CMPX_EXPORT DecoratingFunctionLogger : public Logger {
public:
    using Sink = std::function<void(const std::string &)>;

    DecoratingFunctionLogger(Sink sink, LogLevel threshold);
    ~DecoratingFunctionLogger() override;

    // Calls the sink (std::bad_function_call when it is empty).
    void log(LogLevel level, const std::string &message) override;

private:
    Sink sink_;
};

// Writes each line and a newline to a stream it does not own, flushing
// after every line.
class CMPX_EXPORT StreamLogger : public DecoratingFunctionLogger {
public:
    StreamLogger(std::ostream &out, LogLevel threshold);
    ~StreamLogger() override;
};

}  // namespace compact

#endif
