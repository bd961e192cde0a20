#include "audiofw/aud_log.h"

#include "ujo_log.h"

#include <cstdarg>

extern "C" void _aud_log_to_backend(int level, const char *tag, const char *format, ...) {
    // The framework's levels are the platform log's from debug up.
    int platformLevel = level;
    if (platformLevel < UJO_LOG_DEBUG) platformLevel = UJO_LOG_DEBUG;
    if (platformLevel > UJO_LOG_ERROR) platformLevel = UJO_LOG_ERROR;
    va_list args;
    va_start(args, format);
    ujoLog_va(0, platformLevel, tag != nullptr ? tag : "", format, args);
    va_end(args);
}
