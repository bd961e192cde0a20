// One block of decoded PCM, and the block that borrows its bytes from a
// media frame of a frame pool.
#ifndef LYRANT_PCM_BUFFER_H
#define LYRANT_PCM_BUFFER_H

#include <cstdint>
#include <memory>

#include "lyrant/MediaFrame.h"
#include "lyrant/MediaTypes.h"
#include "lyrant_export.h"

namespace lyrant {

class LYRANT_EXPORT PcmBuffer {
public:
    PcmBuffer() = default;
    virtual ~PcmBuffer();
    PcmBuffer(const PcmBuffer &) = delete;
    PcmBuffer &operator=(const PcmBuffer &) = delete;

    int64_t pts = 0;  // of the first sample, in nanoseconds
    AudioFormat format = AUDIO_FORMAT_NONE;
    int32_t channels = 0;
    SpeakerLayout layout = LAYOUT_UNSPECIFIED;
    int32_t sampleRate = 0;
    uint32_t capacity = 0;  // bytes available at data
    uint32_t size = 0;      // bytes of valid PCM at data
    int64_t durationNs = 0;
    uint8_t *data = nullptr;
};

// Frees a plain buffer's byte array, then the buffer.
struct LYRANT_EXPORT PcmBufferDeleter {
    void operator()(PcmBuffer *buffer) const;
};

// A buffer over the bytes of a media frame; it frees nothing of its own.
class LYRANT_EXPORT PcmBufferExt : public PcmBuffer {
public:
    explicit PcmBufferExt(MediaFramePtr frame);
    ~PcmBufferExt() override;

    // Makes `frame` the buffer's memory (capacity its size), or none.
    void setFrame(MediaFramePtr frame);
    const MediaFramePtr &getFrame() const { return mFrame; }

private:
    MediaFramePtr mFrame;
};

}  // namespace lyrant

#endif
