// Lines of this library through the device logging library, each written
// only when its level bit is set in the process-wide mask of the D-Bus IPC
// library.
#ifndef BLENDAPI_LOG_H
#define BLENDAPI_LOG_H

#include "mipc.h"  // g_kiln42_log_mask
#include "qlog.h"

#include <cerrno>

namespace mixer {
constexpr uint32_t LOG_ERROR = MIPC_LOG_ERROR;
constexpr uint32_t LOG_WARNING = MIPC_LOG_WARNING;
constexpr uint32_t LOG_INFO = MIPC_LOG_INFO;
constexpr uint32_t LOG_DEBUG = MIPC_LOG_DEBUG;
}  // namespace mixer

// A line never changes errno: callers report it after logging.
#define BLEND_LOG(level, ...)                                   \
    do {                                                        \
        if (g_kiln42_log_mask & (level)) {                      \
            const int savedErrno_ = errno;                      \
            _qlogmsg_print((level), __VA_ARGS__);               \
            errno = savedErrno_;                                \
        }                                                       \
    } while (0)
#define BLEND_E(...) BLEND_LOG(::mixer::LOG_ERROR, __VA_ARGS__)
#define BLEND_W(...) BLEND_LOG(::mixer::LOG_WARNING, __VA_ARGS__)
#define BLEND_I(...) BLEND_LOG(::mixer::LOG_INFO, __VA_ARGS__)
#define BLEND_D(...) BLEND_LOG(::mixer::LOG_DEBUG, __VA_ARGS__)

#endif
