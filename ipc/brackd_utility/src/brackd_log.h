/* Device-log lines of this library, each written only when its level bit
 * is set in the process-wide mask that the D-Bus IPC library exports. */
#ifndef BRACKD_LOG_H
#define BRACKD_LOG_H

#include "mipc.h"  // g_kiln42_log_mask
#include "qlog.h"

#include <cstdint>

namespace brackd {
constexpr uint32_t LOG_ERROR = 0x2000000u;
constexpr uint32_t LOG_WARNING = 0x1000000u;
constexpr uint32_t LOG_INFO = 0x800000u;
constexpr uint32_t LOG_DEBUG = 0x800u;
}  // namespace brackd

#define BRACKD_LOG(level, ...)                                                   \
    do {                                                                         \
        if (g_kiln42_log_mask & (level)) _qlogmsg_print((level), __VA_ARGS__); \
    } while (0)

#endif
