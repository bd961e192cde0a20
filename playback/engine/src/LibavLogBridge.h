// FFmpeg's own log messages routed into the engine log (internal).
#ifndef LYRANT_SRC_LIBAV_LOG_BRIDGE_H
#define LYRANT_SRC_LIBAV_LOG_BRIDGE_H

#include <cstdarg>

namespace lyrant {

// FFmpeg's log callback: each message at the engine level of its FFmpeg
// level (verbose and trace messages dropped), a run of identical messages
// as one line and then "<message> (N times)".
__attribute__((format(printf, 3, 0))) void libavLogBridge(void *context, int level, const char *format,
                                                          va_list arguments);

// Makes the bridge FFmpeg's log callback; only the first call of the
// process does so.
void installLibavLogBridge();

}  // namespace lyrant

#endif
