#include <android/log.h>
#include <ujo_log.h>

namespace {
constexpr int kMainBuffer = 0;
// Android's verbose priority is the platform log's level 0.
constexpr int kPriorityOffset = ANDROID_LOG_VERBOSE;
// Written, like liblog, as a count of bytes the caller cannot rely on.
constexpr int kWritten = 1;
}  // namespace

extern "C" int ujoLog_levelOfAndroidPriority(int priority) {
    if (priority <= ANDROID_LOG_VERBOSE) return UJO_LOG_VERBOSE;
    if (priority >= ANDROID_LOG_ERROR) return UJO_LOG_ERROR;
    return priority - kPriorityOffset;
}

extern "C" int __android_log_vprint(int priority, const char *tag, const char *format, va_list args) {
    if (priority == ANDROID_LOG_SILENT || !format) return 0;
    ujoLog_va(kMainBuffer, ujoLog_levelOfAndroidPriority(priority), tag, format, args);
    return kWritten;
}

extern "C" int __android_log_print(int priority, const char *tag, const char *format, ...) {
    va_list args;
    va_start(args, format);
    int written = __android_log_vprint(priority, tag, format, args);
    va_end(args);
    return written;
}

extern "C" int __android_log_write(int priority, const char *tag, const char *text) {
    if (!text) return 0;
    return __android_log_print(priority, tag, "%s", text);
}
