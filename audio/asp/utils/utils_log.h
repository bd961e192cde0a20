// The log tag of the shared helpers.
#ifndef VOXDSP_ASP_UTILS_LOG_H
#define VOXDSP_ASP_UTILS_LOG_H

#include <android/log.h>

// The macros pass their arguments straight to __android_log_print, so the first is a printf format
// and the others must match its conversions.
#define UTILS_TAG "ASP/Utils"
#define UTILS_ERR(...) __android_log_print(ANDROID_LOG_ERROR, UTILS_TAG, __VA_ARGS__)
#define UTILS_WARN(...) __android_log_print(ANDROID_LOG_WARN, UTILS_TAG, __VA_ARGS__)
#define UTILS_INFO(...) __android_log_print(ANDROID_LOG_INFO, UTILS_TAG, __VA_ARGS__)
#define UTILS_DEBUG(...) __android_log_print(ANDROID_LOG_DEBUG, UTILS_TAG, __VA_ARGS__)

#endif
