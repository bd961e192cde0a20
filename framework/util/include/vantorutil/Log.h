/* Logging of the framework utility library.
 *
 * Every line goes to the platform log with the tag "VantorUtil" and starts
 * with "<source file stem>::<function> - ". */
#ifndef VANTORUTIL_LOG_H
#define VANTORUTIL_LOG_H

#include "vantorutil_base_export.h"

#include <ujo_log.h>

namespace corvane {
namespace util {
namespace logging {

constexpr const char* kTag = "VantorUtil";

struct VANTORUTIL_BASE_EXPORT Stem {
    const char* text;
    int length;
};

// The file name of a path without its folders and extension.
constexpr Stem stemOf(const char* path) {
    const char* start = path;
    for (const char* p = path; *p; ++p) {
        if (*p == '/') start = p + 1;
    }
    int length = 0;
    int dot = -1;
    for (const char* p = start; *p; ++p, ++length) {
        if (*p == '.') dot = length;
    }
    return Stem{start, dot >= 0 ? dot : length};
}

constexpr int lengthOf(const char* text) {
    int n = 0;
    while (text[n]) ++n;
    return n;
}

}  // namespace logging
}  // namespace util
}  // namespace corvane

// Logs with an explicit stem (used where the stem is not the file's).
#define VANTORUTIL_LOG_STEM(level, stem, fmt, ...)                                                                     \
    ::ujo_log(0, (level), ::corvane::util::logging::kTag, "%.*s::%s - " fmt, ::corvane::util::logging::lengthOf(stem), \
              (stem), __func__, ##__VA_ARGS__)

// Logs with an explicit stem and function name (for work run later on
// behalf of a named operation).
#define VANTORUTIL_LOG_AT(level, stem, function, fmt, ...)                                                             \
    ::ujo_log(0, (level), ::corvane::util::logging::kTag, "%.*s::%s - " fmt, ::corvane::util::logging::lengthOf(stem), \
              (stem), (function), ##__VA_ARGS__)

// Logs with the stem of the current source file.
#define VANTORUTIL_LOG(level, fmt, ...)                                                                           \
    ::ujo_log(0, (level), ::corvane::util::logging::kTag, "%.*s::%s - " fmt,                                      \
              ::corvane::util::logging::stemOf(__FILE__).length, ::corvane::util::logging::stemOf(__FILE__).text, \
              __func__, ##__VA_ARGS__)

#define VU_LOGV(fmt, ...) VANTORUTIL_LOG(UJO_LOG_VERBOSE, fmt, ##__VA_ARGS__)
#define VU_LOGD(fmt, ...) VANTORUTIL_LOG(UJO_LOG_DEBUG, fmt, ##__VA_ARGS__)
#define VU_LOGI(fmt, ...) VANTORUTIL_LOG(UJO_LOG_INFO, fmt, ##__VA_ARGS__)
#define VU_LOGW(fmt, ...) VANTORUTIL_LOG(UJO_LOG_WARNING, fmt, ##__VA_ARGS__)
#define VU_LOGE(fmt, ...) VANTORUTIL_LOG(UJO_LOG_ERROR, fmt, ##__VA_ARGS__)

#endif
