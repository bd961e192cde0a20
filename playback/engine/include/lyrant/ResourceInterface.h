// The byte source a track reads: readable, seekable with the meanings of
// FFmpeg's I/O seek callback.
#ifndef LYRANT_RESOURCE_INTERFACE_H
#define LYRANT_RESOURCE_INTERFACE_H

#include <cstdint>
#include <memory>
#include <string>

#include "lyrant/MediaFrame.h"
#include "lyrant_export.h"

namespace lyrant {

class LYRANT_EXPORT ResourceInterface {
public:
    virtual ~ResourceInterface() = default;
    // Bytes read; 0 or less when nothing more can be read.
    virtual int32_t readData(uint8_t *buffer, int32_t capacity) = 0;
    // The new position, or the size when asked for it; negative on failure.
    virtual int64_t seekTo(int64_t offset, int32_t whence) = 0;
    // Empty for a fetcher's bytes; else what FFmpeg opens by itself.
    virtual std::string getUri() = 0;
    virtual bool isSeekable() = 0;
    virtual void setSourceBitrate(uint32_t bitsPerSecond) = 0;
};

class LYRANT_EXPORT ElementaryStreamResourceInterface : public ResourceInterface {
public:
    // Where the elementary-stream track takes its frames from.
    virtual std::shared_ptr<ElementaryStreamFrameSource> getFrameSource() = 0;
};

}  // namespace lyrant

#endif
