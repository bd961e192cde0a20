/* The Android log calls, written into the platform log. Android's
 * priorities (2 verbose ... 6 error, 7 fatal) map onto the platform log's
 * levels (0 verbose ... 4 error); fatal is logged as an error and does not
 * end the process. */
#ifndef PORT_ANDROID_LOG_H
#define PORT_ANDROID_LOG_H

#include "ujo_log_export.h"

#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum android_LogPriority {
    ANDROID_LOG_UNKNOWN = 0,
    ANDROID_LOG_DEFAULT = 1,
    ANDROID_LOG_VERBOSE = 2,
    ANDROID_LOG_DEBUG = 3,
    ANDROID_LOG_INFO = 4,
    ANDROID_LOG_WARN = 5,
    ANDROID_LOG_ERROR = 6,
    ANDROID_LOG_FATAL = 7,
    ANDROID_LOG_SILENT = 8,
} android_LogPriority;

/* The platform log level of an Android priority. */
UJO_LOG_EXPORT int ujoLog_levelOfAndroidPriority(int priority);

UJO_LOG_EXPORT int __android_log_print(int priority, const char *tag, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
UJO_LOG_EXPORT int __android_log_vprint(int priority, const char *tag, const char *format, va_list args);
UJO_LOG_EXPORT int __android_log_write(int priority, const char *tag, const char *text);

#ifdef __cplusplus
}
#endif

#endif
