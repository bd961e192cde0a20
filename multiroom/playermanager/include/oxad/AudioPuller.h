// A platform audio stream that the engine pulls from: the OS-stream fetcher
// reads a fork's audio through one puller, on its own thread.
#ifndef OXAD_AUDIOPULLER_H
#define OXAD_AUDIOPULLER_H

#include <cstdint>
#include <string>

#include "oxad/AudioFormat.h"
#include "oxaengine_export.h"

namespace Oxad {

class OXA_EXPORT AudioPuller {
public:
    // What the stream carries: its MIME type and its format (encoding 1 is
    // PCM, with the sample format, channel mask and rate that go with it).
    struct AudioMetadata {
        std::string mimeType;
        InputAudioFormat format;
    };

    virtual ~AudioPuller();

    // Reads up to `capacity` bytes into `buffer`: the count read, 0 when
    // nothing was read, negative at the end of the stream. Writes the
    // presentation time of the bytes (in samples) to `pts`, or leaves it.
    virtual int getData(uint8_t *buffer, int capacity, uint64_t *pts) = 0;
    // Ends a getData that blocks, and every later one.
    virtual void interrupt() = 0;
    virtual void close() = 0;
    virtual AudioMetadata audioMetadata() = 0;
};

}  // namespace Oxad

#endif
