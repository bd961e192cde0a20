/*
 * Filters log messages by level, prefixes each one that passes with a level letter and hands the
 * finished line to a sink. StreamLogger follows the same path with a sink that writes to an
 * ostream.
 */
#include "compact/logger.h"

#include <utility>

namespace compact {
namespace {

constexpr const char *kLetters = "NEWIDT?";
constexpr int32_t kUnknownLetter = 6;

}  // namespace

Logger::Logger(LogLevel threshold) : letters_(kLetters), threshold_(threshold) {}

Logger::~Logger() = default;

char Logger::letterOf(LogLevel level) const {
    const int32_t index = static_cast<int32_t>(level);
    return letters_[index >= 0 && index < kUnknownLetter ? index : kUnknownLetter];
}

DecoratingFunctionLogger::DecoratingFunctionLogger(Sink sink, LogLevel threshold)
    : Logger(threshold), sink_(std::move(sink)) {}

DecoratingFunctionLogger::~DecoratingFunctionLogger() = default;

void DecoratingFunctionLogger::log(LogLevel level, const std::string &message) {
    // Higher level numbers are dropped: with a threshold of 2, levels 0 to 2 pass and 3 returns
    // here.
    if (static_cast<int32_t>(threshold_) < static_cast<int32_t>(level)) {
        return;
    }
    std::string line;
    line.reserve(message.size() + 3);
    line += letterOf(level);
    line += ": ";
    line += message;
    sink_(line);
}

// The sink keeps a reference to out, so the stream must outlive this logger.
StreamLogger::StreamLogger(std::ostream &out, LogLevel threshold)
    : DecoratingFunctionLogger([&out](const std::string &line) { out << line << '\n' << std::flush; }, threshold) {}

StreamLogger::~StreamLogger() = default;

}  // namespace compact
