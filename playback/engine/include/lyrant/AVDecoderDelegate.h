// The decoding stage of the FFmpeg track: a libavcodec decoder for the
// stream a demuxer found, whose frames are converted into PCM buffers of
// the track's queue in the output's format and layout, with decoder-side
// seeking and a limit on how long the track plays. A codec-less variant
// moves raw 16-bit stereo PCM from a resource into the queue.
#ifndef LYRANT_AV_DECODER_DELEGATE_H
#define LYRANT_AV_DECODER_DELEGATE_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "lyrant/AVDemuxerDelegate.h"
#include "lyrant/AVWrapper.h"
#include "lyrant/AudioTrack.h"
#include "lyrant/BufferQueue.h"
#include "lyrant/LibavResampler.h"
#include "lyrant/MediaTypes.h"
#include "lyrant/ResourceInterface.h"
#include "lyrant_export.h"

namespace lyrant {

class LYRANT_EXPORT DecoderDelegateInterface {
public:
    // What decode and flushBuffers return.
    enum DecodeResult : int {
        DECODE_DONE = 0,          // decoding is over for this track
        DECODE_DECODED = 1,       // the chunk was consumed: the next one, please
        DECODE_END_OF_DATA = 3,   // the drain delivered everything
        DECODE_INVALID_DATA = 4,  // the chunk was refused as invalid
        DECODE_ERROR = 5,
    };

    virtual ~DecoderDelegateInterface();
    // Resets the decoder, after draining it into `queue` when `drain` is set.
    virtual int flushBuffers(PcmBufferQueue &queue, bool drain) = 0;
    // An empty chunk drains the decoder.
    virtual int decode(std::shared_ptr<DemuxerDataChunk> chunk, PcmBufferQueue &queue,
                       int64_t requestedDurationNs) = 0;
    virtual bool seek(uint32_t offsetMs, uint32_t currentPositionMs, bool useDemux) = 0;
    virtual bool isSeeking() const = 0;
    // From another thread: a decode in progress returns before its next frame.
    virtual void stopDecodingEarly() = 0;

    // Stream facts the track reads; every decoder fills them. The rate and
    // the layout may be read from other threads while it decodes.
    int32_t mBitrate = 0;
    std::atomic<int32_t> mSampleRate{0};
    AudioFormat mFormat = static_cast<AudioFormat>(0);
    std::atomic<SpeakerLayout> mLayout{static_cast<SpeakerLayout>(0)};
    int32_t mDurationMs = 0;
    int64_t mStartOffsetNs = 0;
    int64_t mLastPtsNs = 0;
};

class LYRANT_EXPORT AVDecoderDelegate : public DecoderDelegateInterface {
public:
    // A decoder opened for the demuxer's stream, or none (the reason
    // logged). `format` is AUDIO_FORMAT_NONE for a fresh track, else the
    // format to keep; `startOffsetNs` is added to every buffer's time.
    static std::shared_ptr<DecoderDelegateInterface> create(std::shared_ptr<AVDemuxerDelegate> demuxer,
                                                            std::shared_ptr<TrackInformation> trackInformation,
                                                            const PlaybackConfig &playbackConfig,
                                                            std::shared_ptr<AVWrapper> facade, AudioFormat format,
                                                            int64_t startOffsetNs);
    // The raw-PCM variant, without demuxer or codec: only transferPcm.
    static std::shared_ptr<AVDecoderDelegate> create(std::shared_ptr<TrackInformation> trackInformation,
                                                     const PlaybackConfig &playbackConfig,
                                                     std::shared_ptr<AVWrapper> facade);
    ~AVDecoderDelegate() override;
    AVDecoderDelegate(const AVDecoderDelegate &) = delete;
    AVDecoderDelegate &operator=(const AVDecoderDelegate &) = delete;

    bool openCodec(const PlaybackConfig &config, AudioFormat format);
    int flushBuffers(PcmBufferQueue &queue, bool drain) override;
    int decode(std::shared_ptr<DemuxerDataChunk> chunk, PcmBufferQueue &queue, int64_t requestedDurationNs) override;
    bool seek(uint32_t offsetMs, uint32_t currentPositionMs, bool useDemux) override;
    bool isSeeking() const override { return mSeekState.load() != SEEK_NONE; }
    void stopDecodingEarly() override { mStopDecodingEarly.store(true); }
    // Moves one block of raw interleaved 16-bit stereo PCM (up to the
    // buffer's size) into `queue`; false once the source ended (a read of
    // 0, -1 or the end of data).
    // A sample frame a read cuts in two is completed by the next read.
    bool transferPcm(std::shared_ptr<ResourceInterface> resource, uint32_t sampleRateHz, std::vector<uint8_t> buffer,
                     PcmBufferQueue &queue);

private:
    enum SeekState : int { SEEK_NONE = 0, SEEK_REQUESTED = 1, SEEK_IN_PROGRESS = 2 };

    AVDecoderDelegate(std::shared_ptr<AVDemuxerDelegate> demuxer, std::shared_ptr<TrackInformation> trackInformation,
                      const PlaybackConfig &playbackConfig, std::shared_ptr<AVWrapper> facade);
    LogEntry entry(const char *event) const;
    // Takes the seek state for one decode call; the target when seeking.
    SeekState beginDecode(int64_t &targetNs);
    // Receives and hands on frames until the decoder wants input.
    int receiveFrames(PcmBufferQueue &queue, AVRational timeBase, SeekState seekState, int64_t targetNs,
                      int64_t requestedDurationNs);

    std::shared_ptr<AVWrapper> mFacade;
    std::shared_ptr<AVDemuxerDelegate> mDemuxer;
    AVCodecContextPtr mContext;
    AVFramePtr mFrame;
    PlaybackConfig mConfig;
    LibavResampler mResampler;
    std::shared_ptr<TrackInformation> mTrackInformation;
    std::atomic<int> mSeekState{SEEK_NONE};
    uint32_t mSeekTargetMs = 0;
    std::mutex mSeekMutex;
    std::atomic<bool> mStopDecodingEarly{false};
    // Raw PCM: the start of a sample frame the last read cut off.
    std::vector<uint8_t> mPcmRemainder;
};

}  // namespace lyrant

#endif
