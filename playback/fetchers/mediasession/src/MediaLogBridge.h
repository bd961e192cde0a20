// The media sourcing library's log lines and metrics as the engine's
// (internal).
#ifndef LYRANT_FETCHERS_MEDIA_LOG_BRIDGE_H
#define LYRANT_FETCHERS_MEDIA_LOG_BRIDGE_H

namespace lyrant {
namespace audioFetchers {

// Subscribes the bridge to the library's logger once per process.
void installMediaLogBridge();

}  // namespace audioFetchers
}  // namespace lyrant

#endif
