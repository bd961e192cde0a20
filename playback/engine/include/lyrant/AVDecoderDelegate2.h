// The decoding stage of the elementary-stream path: encoded media frames
// in, decoded frames converted to the output's format and layout out, to
// the next consumer, taken from a frame pool when there is one.
#ifndef LYRANT_AV_DECODER_DELEGATE2_H
#define LYRANT_AV_DECODER_DELEGATE2_H

#include <atomic>
#include <memory>

#include "lyrant/AVWrapper.h"
#include "lyrant/AudioTrack.h"
#include "lyrant/LibavResampler.h"
#include "lyrant/MediaDescriptor.h"
#include "lyrant/MediaFrame.h"
#include "lyrant/MediaTypes.h"
#include "lyrant_export.h"

namespace lyrant {

class LYRANT_EXPORT DecoderDelegateInterface2 : public MediaFrameConsumerInterface {
public:
    // putFrame's results (and a draining flush's).
    static constexpr int FRAME_CONSUMED = 0;
    static constexpr int FRAME_INVALID = 1;  // skip it and go on
    static constexpr int FRAME_ERROR = -1;

    enum FlushBehavior : int { FLUSH_RESET = 0, FLUSH_DRAIN = 1 };

    ~DecoderDelegateInterface2() override;
    // Any other behavior than FLUSH_DRAIN resets without draining.
    virtual int flushBuffers(FlushBehavior behavior) = 0;
    virtual void stopDecodingEarly() = 0;

    // What the produced frames are: an AudioDescriptor once a decoder is open.
    std::shared_ptr<MediaDescriptor> mOutputDescriptor;
};

class LYRANT_EXPORT AVDecoderDelegate2 : public DecoderDelegateInterface2 {
public:
    // A decoder of the frames `descriptor` describes (it carries their
    // codec parameters), or none (the reason logged).
    static std::shared_ptr<DecoderDelegateInterface2> create(std::shared_ptr<MediaDescriptor> descriptor,
                                                             std::shared_ptr<TrackInformation> trackInformation,
                                                             const PlaybackConfig &config,
                                                             std::shared_ptr<AVWrapper> facade, AudioFormat format,
                                                             std::shared_ptr<MediaFramePoolInterface> framePool,
                                                             std::shared_ptr<MediaFrameConsumerInterface> consumer);
    ~AVDecoderDelegate2() override;
    AVDecoderDelegate2(const AVDecoderDelegate2 &) = delete;
    AVDecoderDelegate2 &operator=(const AVDecoderDelegate2 &) = delete;

    bool openCodec(std::shared_ptr<MediaDescriptor> descriptor, const PlaybackConfig &config, AudioFormat format);
    int flushBuffers(FlushBehavior behavior) override;
    void stopDecodingEarly() override { mStopDecodingEarly.store(true); }

protected:
    // An empty frame drains the decoder.
    int putFrameImpl(std::shared_ptr<MediaFrame> frame) override;

private:
    AVDecoderDelegate2(std::shared_ptr<TrackInformation> trackInformation, const PlaybackConfig &config,
                       std::shared_ptr<AVWrapper> facade, std::shared_ptr<MediaFramePoolInterface> framePool,
                       std::shared_ptr<MediaFrameConsumerInterface> consumer);
    LogEntry entry(const char *event) const;
    int sendResult(int code) const;
    std::shared_ptr<MediaFrame> outputFrame();

    std::shared_ptr<AVWrapper> mFacade;
    AVCodecContextPtr mContext;
    AVFramePtr mFrame;
    PlaybackConfig mConfig;
    LibavResampler mResampler;
    std::shared_ptr<TrackInformation> mTrackInformation;
    std::atomic<bool> mStopDecodingEarly{false};
    std::shared_ptr<MediaDescriptor> mInputDescriptor;
    std::shared_ptr<MediaFramePoolInterface> mFramePool;
    std::shared_ptr<MediaFrameConsumerInterface> mConsumer;
};

}  // namespace lyrant

#endif
