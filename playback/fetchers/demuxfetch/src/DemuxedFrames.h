// The frame source of a demuxing fetcher: the media library's demuxed
// chunks as engine frames (internal).
#ifndef LYRANT_FETCHERS_DEMUXED_FRAMES_H
#define LYRANT_FETCHERS_DEMUXED_FRAMES_H

#include <memory>
#include <mutex>

#include "MediaSession.h"
#include "lyrant/AudioFetcher.h"
#include "lyrant/MediaFrame.h"

struct AVCodecParameters;

namespace lyrant {
namespace audioFetchers {

// The fetch a fetcher now runs; a restart puts a new one in.
class SessionSlot {
public:
    std::shared_ptr<MediaSession> get() const;
    // The previous one.
    std::shared_ptr<MediaSession> replace(std::shared_ptr<MediaSession> session);

private:
    mutable std::mutex mMutex;
    std::shared_ptr<MediaSession> mSession;
};

class DemuxedFrames : public ElementaryStreamFrameSource {
public:
    // `owner` hears of the first frame; it outlives the frames' source only
    // as long as it holds it, so a source outliving its fetcher reports
    // nothing of it.
    DemuxedFrames(std::shared_ptr<SessionSlot> slot, AudioFetcher &owner);

    void setTagStripDelegate(std::shared_ptr<TagStripDelegate> delegate);
    // The owner is going: nothing is reported to it from now on.
    void detach();

protected:
    // 0 with or without a frame while the stream goes on; 1 at its end or
    // after a failure (reported to the fetcher's observer).
    int getNextFrameImpl(MediaFramePtr &out) override;
    bool seekImpl(int64_t targetMs) override;

private:
    // The descriptor of a frame whose stream has these parameters: the
    // current one while the stream stays, else a new one with a copy of
    // them (the library's own go with its demuxer).
    std::shared_ptr<MediaDescriptor> descriptorFor(const MediaSession *session, const AVCodecParameters *parameters);
    Media::Demuxer::TagStripper tagStripper(const std::shared_ptr<MediaSession> &session);

    const std::shared_ptr<SessionSlot> mSlot;
    std::mutex mOwnerMutex;
    AudioFetcher *mOwner;
    std::mutex mDelegateMutex;
    std::shared_ptr<TagStripDelegate> mTagStripDelegate;
    // Used by the reading thread only.
    const MediaSession *mDescribedSession = nullptr;
    const AVCodecParameters *mDescribedParameters = nullptr;
    std::shared_ptr<MediaDescriptor> mDescriptor;
};

}  // namespace audioFetchers
}  // namespace lyrant

#endif
