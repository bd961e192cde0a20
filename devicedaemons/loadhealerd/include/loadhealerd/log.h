// Log lines of the daemon: the platform log with the tag "loadhealerd".
// Class-prefixed lines read "<Class>::<function> - <message>".
#ifndef LOADHEALERD_LOG_H
#define LOADHEALERD_LOG_H

#include <ujo_log.h>

#include <cstring>

namespace loadhealerd {

constexpr const char *kLogTag = "loadhealerd";
constexpr int kMainLog = 0;   // ujo_log buffer of the daemon's own lines
constexpr int kPlainLog = 2;  // ujoLog_log buffer of the samplers' lines

}  // namespace loadhealerd

#define LH_LOG(level, cls, function, format, ...)                                                          \
    ujo_log(::loadhealerd::kMainLog, level, ::loadhealerd::kLogTag, "%.*s::%s - " format,                   \
            static_cast<int>(std::strlen(cls)), cls, function, ##__VA_ARGS__)

#define LH_PLAIN(level, format, ...) \
    ujoLog_log(::loadhealerd::kPlainLog, level, ::loadhealerd::kLogTag, format, ##__VA_ARGS__)

#endif
