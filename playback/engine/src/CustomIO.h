// The custom I/O context of a format context (internal).
#ifndef LYRANT_SRC_CUSTOM_IO_H
#define LYRANT_SRC_CUSTOM_IO_H

extern "C" {
#include <libavformat/avio.h>
}

namespace lyrant {

// Frees a custom I/O context with its buffer and options; `io` becomes null.
void freeCustomIOContext(AVIOContext *&io);

}  // namespace lyrant

#endif
