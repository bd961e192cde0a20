#include "qlog.h"

#include "ujo_log.h"

#include <cstdarg>

namespace {
int priorityOf(uint32_t level) {
    if (level >= QLOG_LEVEL_ERROR) return UJO_LOG_ERROR;
    if (level >= QLOG_LEVEL_WARNING) return UJO_LOG_WARNING;
    if (level >= QLOG_LEVEL_INFO) return UJO_LOG_INFO;
    return UJO_LOG_DEBUG;
}
}  // namespace

extern "C" void _qlogmsg_print(uint32_t level, const char *format, ...) {
    va_list args;
    va_start(args, format);
    ujo_log_va(0, priorityOf(level), "qlog", format, args);
    va_end(args);
}
