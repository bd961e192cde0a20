/*
 * Formats a printf-style message into a fixed buffer and logs it at info level, cutting text that
 * does not fit.
 */
#include "voxdsp/afe_log.h"

#include <android/log.h>

#include <cstdarg>
#include <cstdio>

namespace voxdsp {

void vizivOraLog(const char *format, ...) {
    char line[kAfeLogBufferSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    __android_log_print(ANDROID_LOG_INFO, kAfeLogTag, "%s", line);
}

}  // namespace voxdsp
