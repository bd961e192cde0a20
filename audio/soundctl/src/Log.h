// Lines of the plug-in through the device logging library, each written
// only when its level bit is set in the process-wide mask of the D-Bus IPC
// library.
#ifndef SOUNDCTL_LOG_H
#define SOUNDCTL_LOG_H

#include "mipc.h"  // g_kiln42_log_mask
#include "qlog.h"

#define SOUNDCTL_LOG(level, ...)                  \
    do {                                          \
        if (g_kiln42_log_mask & (level)) {        \
            _qlogmsg_print((level), __VA_ARGS__); \
        }                                         \
    } while (0)
#define SOUNDCTL_E(...) SOUNDCTL_LOG(MIPC_LOG_ERROR, __VA_ARGS__)
#define SOUNDCTL_W(...) SOUNDCTL_LOG(MIPC_LOG_WARNING, __VA_ARGS__)
#define SOUNDCTL_I(...) SOUNDCTL_LOG(MIPC_LOG_INFO, __VA_ARGS__)
#define SOUNDCTL_D(...) SOUNDCTL_LOG(MIPC_LOG_DEBUG, __VA_ARGS__)

#endif
