/*
 * Sends printf-style error and info messages to the Android log under "ASP/ER".
 */
#ifndef VOXDSP_ASP_ER_LOG_H
#define VOXDSP_ASP_ER_LOG_H

#include <android/log.h>

#define ER_ERR(...) __android_log_print(ANDROID_LOG_ERROR, "ASP/ER", __VA_ARGS__)
#define ER_INFO(...) __android_log_print(ANDROID_LOG_INFO, "ASP/ER", __VA_ARGS__)

#endif
