// The stack's log: lines go to the endpoint's log writer (or to standard
// error, up to the console level, without one), decorated as configured.
#ifndef PJSIPX_LOG_H
#define PJSIPX_LOG_H

#include <string>

#include "pjsua2.hpp"

namespace pjsipx {

enum LogLevel { kLogError = 1, kLogWarn = 2, kLogInfo = 3, kLogDebug = 4, kLogTrace = 5, kLogDetail = 6 };

// Takes the configuration (and ownership of its writer) for the library's
// life; null config resets to the defaults and deletes the writer.
void logConfigure(const pj::LogConfig *config);
bool logEnabled(int level);
bool logMessages();
void logWrite(int level, const char *sender, const std::string &text);
void logf(int level, const char *sender, const char *format, ...) __attribute__((format(printf, 3, 4)));

}  // namespace pjsipx

#endif
