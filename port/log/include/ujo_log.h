/* Platform log: one line per call, with tag and level.
 *
 * Levels: 0 verbose, 1 debug, 2 info, 3 warning, 4 error. The first argument
 * selects the log buffer; 0 is the main buffer. Lines below the threshold
 * (environment variable PORT_LOG_LEVEL, default 3) are dropped. Any thread
 * may call; nothing here fails the caller. */
#ifndef UJO_LOG_H
#define UJO_LOG_H

#include "ujo_log_export.h"

#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    UJO_LOG_VERBOSE = 0,
    UJO_LOG_DEBUG = 1,
    UJO_LOG_INFO = 2,
    UJO_LOG_WARNING = 3,
    UJO_LOG_ERROR = 4,
};

UJO_LOG_EXPORT void ujoLog_log(int buffer, int level, const char *tag, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
UJO_LOG_EXPORT void ujoLog_va(int buffer, int level, const char *tag, const char *format, va_list args);
UJO_LOG_EXPORT void ujo_log(int buffer, int level, const char *tag, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
UJO_LOG_EXPORT void ujo_log_va(int buffer, int level, const char *tag, const char *format, va_list args);

/* Test hook: every line that passes the threshold is also handed to `sink`
 * (null removes it). The text has no trailing newline. */
typedef void (*ujoLog_sink_t)(int level, const char *tag, const char *text, void *context);
UJO_LOG_EXPORT void ujoLog_setSink(ujoLog_sink_t sink, void *context);

/* Overrides the threshold for this process; -1 returns to the environment's. */
UJO_LOG_EXPORT void ujoLog_setLevel(int level);

/* Whether a line of `level` would be written now: callers that build their
 * text at a cost ask first. */
UJO_LOG_EXPORT int ujoLog_isLoggable(int level);

#ifdef __cplusplus
}
#endif

#endif
