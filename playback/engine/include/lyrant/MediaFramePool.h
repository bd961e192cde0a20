// Frames whose byte buffers are recycled across frames, tracks and players.
// Idle buffers are freed once no buffer of the pool has been in use for 15
// minutes (on the engine clock), or when the pool goes.
#ifndef LYRANT_MEDIA_FRAME_POOL_H
#define LYRANT_MEDIA_FRAME_POOL_H

#include <memory>

#include "lyrant/MediaFrame.h"
#include "lyrant_export.h"

namespace lyrant {

class MediaBufferPoolImpl;

class LYRANT_EXPORT MediaFramePool : public MediaFramePoolInterface {
public:
    MediaFramePool();
    ~MediaFramePool() override;

protected:
    // A recycled buffer keeps its bytes; bytes beyond its previous length
    // are zero.
    MediaFramePtr obtainFrameImpl(uint32_t size, MediaDescriptorPtr descriptor) override;

private:
    std::shared_ptr<MediaBufferPoolImpl> mPool;
};

}  // namespace lyrant

#endif
