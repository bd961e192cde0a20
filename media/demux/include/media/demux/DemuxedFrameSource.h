// Hands the playback side one compressed audio frame per call: owns the
// demuxer over the fetcher's bytes, replaces it at format boundaries and
// restarts, carries out seeks on the reading thread and ends the track at
// the requested duration.
#ifndef MEDIA_DEMUX_DEMUXED_FRAME_SOURCE_H
#define MEDIA_DEMUX_DEMUXED_FRAME_SOURCE_H

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "lyrant_media_export.h"
#include "media/common/MediaConfig.h"
#include "media/common/TrackedLock.h"
#include "media/demux/Demuxer.h"
#include "media/demux/TimestampNormalizer.h"

namespace Media {
namespace Demuxer {

using TagStripper = std::function<bool(unsigned char *, unsigned int &, std::list<std::map<std::string, std::string>> &)>;

class LYRANT_MEDIA_EXPORT DemuxedFrameSourceInterface {
public:
    static constexpr int kFrame = 0;
    static constexpr int kEndOfStream = 1;
    static constexpr int kError = -1;

    virtual ~DemuxedFrameSourceInterface() = default;
    virtual int getNextFrame(DemuxerInterface::DemuxerDataChunkPtr &chunk, TagStripper tagStripper) = 0;
    virtual void *getOpaqueFormatDescriptor() = 0;
    virtual void seekToTime(std::chrono::milliseconds offset) = 0;
    virtual std::chrono::milliseconds getStartOffset() const = 0;
};

class LYRANT_MEDIA_EXPORT DemuxedFrameSourceImpl : public DemuxedFrameSourceInterface {
public:
    class Delegate {
    public:
        virtual ~Delegate() = default;
        virtual int readData(unsigned char *buffer, int size) = 0;
        virtual long long seekTo(long long offset, int whence) = 0;
        virtual void seekToTime(std::chrono::milliseconds offset) = 0;
        virtual void stop() = 0;
        virtual void start() = 0;
        virtual bool isSeekable() const = 0;
        virtual bool isSeekableMidPlayback() const = 0;
        virtual std::chrono::milliseconds getStartOffset() const = 0;
        virtual void onMetadata(const std::map<std::string, std::string> &metadata) = 0;
        virtual bool requestSinkCapacity(unsigned int seconds, unsigned int bitrate) = 0;
        virtual void setResetInProgress(bool inProgress) = 0;
    };

    enum SeekingMode : int { NO_SEEK = 0, SEEK_REQUESTED = 1, MEDIA_FETCHER_SEEK = 2, DEMUXER_SEEK = 3, SKIP_SEEK = 4 };
    struct SeekingState {
        SeekingMode mode;
        long long offset;
    };
    static constexpr int kMaxInvalidDataAttempts = 1024;

    DemuxedFrameSourceImpl(const Common::MediaConfig &config, std::weak_ptr<Delegate> delegate,
                           std::chrono::milliseconds startOffset, std::chrono::milliseconds endOffset);

    int getNextFrame(DemuxerInterface::DemuxerDataChunkPtr &chunk, TagStripper tagStripper) override;
    void *getOpaqueFormatDescriptor() override;
    void seekToTime(std::chrono::milliseconds offset) override;
    std::chrono::milliseconds getStartOffset() const override { return std::chrono::milliseconds(mStartOffset.load()); }

    void onMediaSourceSeek(unsigned int offsetMs, bool useDemuxerSeek);
    void resetDemuxer(std::chrono::milliseconds offset);
    void onNewBitrateAdded(unsigned int bitrate);

private:
    // How the input of the current demuxer has gone: once it ended, at a
    // format boundary (the delegate's AVERROR_EOF) or at the end of the
    // stream (0), its demuxer reads nothing more, however often it asks.
    struct InputState {
        unsigned long long bytes = 0;
        bool ended = false;
        bool atBoundary = false;
    };

    // Makes the demuxer of the next input; false after a failure was
    // reported in `result`.
    bool createDemuxer(const std::shared_ptr<Delegate> &delegate, std::shared_ptr<DemuxerInterface> &demuxer,
                       int &result);
    std::list<std::map<std::string, std::string>> stripTags(DemuxerInterface::DemuxerDataChunkPtr &chunk,
                                                            const TagStripper &tagStripper);
    std::shared_ptr<DemuxerInterface> currentDemuxer();
    void setDemuxer(std::shared_ptr<DemuxerInterface> demuxer);
    std::shared_ptr<DemuxerResourceInterface> makeResource();
    std::string metric(const char *base) const;

    const Common::MediaConfig &mConfig;
    std::weak_ptr<Delegate> mDelegate;
    std::shared_ptr<DemuxerInterface> mDemuxer;
    SeekingState mSeekRequest{NO_SEEK, 0};
    SeekingState mSeekingState{NO_SEEK, 0};
    std::atomic<long long> mStartOffset;
    long long mEndOffset;
    std::deque<unsigned int> mFormatChangeQueue;
    // The current demuxer's input; used by the reading thread only.
    std::shared_ptr<InputState> mInput;
    // The current demuxer replaced one whose input ended at a boundary.
    bool mAfterBoundary = false;
    TimestampNormalizer mNormalizer;
    std::atomic<bool> mSeekingDisabled{false};
    Common::TrackedMutex mSeekRequestMutex{"mSeekRequestMutex"};
    // Guards mDemuxer and mFormatChangeQueue; never held across a delegate call.
    std::mutex mStateMutex;
};

}  // namespace Demuxer
}  // namespace Media

#endif
