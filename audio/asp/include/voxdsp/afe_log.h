// The front end's trace line: every message of the acoustic front end and
// its configuration goes to the Android log at info level, tag "VIZIVORA".
#ifndef VOXDSP_AFE_LOG_H
#define VOXDSP_AFE_LOG_H

#include "voxdsp_export.h"

namespace voxdsp {

constexpr const char *kAfeLogTag = "VIZIVORA";
constexpr int kAfeLogBufferSize = 1024;

// Formats into a 1024-byte buffer (longer text is cut to 1023 characters)
// and writes it as one line. Never fails.
VOXDSP_API void vizivOraLog(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The same operation under the name the signal blocks use.
inline constexpr auto &afeLog = vizivOraLog;

}  // namespace voxdsp

#endif
