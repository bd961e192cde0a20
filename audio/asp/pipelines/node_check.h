// A node refuses a period whose buffers break its preconditions: one log
// line naming the condition, -22, and the buffers left as they were.
#ifndef VOXDSP_ASP_NODE_CHECK_H
#define VOXDSP_ASP_NODE_CHECK_H

#include <android/log.h>

#define NODE_REQUIRE(tag, condition)                                                         \
    do {                                                                                     \
        if (!(condition)) {                                                                  \
            __android_log_print(ANDROID_LOG_ERROR, tag, "%s() failed check: %s", __func__, #condition); \
            return ASP_STATUS_INVALID;                                                       \
        }                                                                                    \
    } while (0)

#endif
