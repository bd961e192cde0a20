// The track of the elementary-stream path: a resource's demultiplexed frames
// are decoded on the track's own thread into a frame queue bounded by
// playing time, and the elementary-stream renderer pulls the decoded frames
// from the track and reports back to it.
#ifndef LYRANT_ELEMENTARY_STREAM_TRACK_H
#define LYRANT_ELEMENTARY_STREAM_TRACK_H

#include <memory>
#include <mutex>
#include <string>

#include "lyrant/AVDecoderDelegate2.h"
#include "lyrant/ElementaryStreamRenderer.h"
#include "lyrant/LibavAudioTrack.h"
#include "lyrant/MediaFrameQueue.h"
#include "lyrant/ResourceInterface.h"
#include "lyrant_export.h"

namespace lyrant {

class LYRANT_EXPORT ElementaryStreamTrack : public LibavAudioTrack,
                                            public MediaFrameSourceInterface,
                                            public ElementaryStreamRenderer::Observer {
public:
    // What AudioTrack::create's elementary-stream overload makes, with the
    // FFmpeg facade given.
    static std::shared_ptr<ElementaryStreamTrack> create(
        const std::string &name, MetricsDelegate &metrics, std::shared_ptr<Token> token,
        std::shared_ptr<ElementaryStreamResourceInterface> resource, int pcmSourceSampleRate,
        std::shared_ptr<ElementaryStreamRenderer> renderer, std::shared_ptr<AudioTrack::Observer> observer,
        std::shared_ptr<TagStripDelegate> tagStripDelegate, std::shared_ptr<ClientConfigDelegate> clientConfig,
        std::shared_ptr<MediaFramePoolInterface> framePool, ResourceType resourceType,
        std::shared_ptr<AVWrapper> facade);
    ~ElementaryStreamTrack() override;

    bool seek(unsigned int offsetMs, bool useDecoderSeek, bool reset) override;
    bool isSeeking() const override;
    bool play(long long commonTime) override;
    bool stop() override;
    void releaseBuffer(std::shared_ptr<PcmBuffer>) override {}
    bool isDecodeBufferPrimed() override;
    void onRenderError(int error) override;
    void onFirstAudioRendered(TimePoint time) override;
    void onRenderComplete() override;
    void decodingThread() override;
    void stopDecodingThread() override;
    void endTrack() override;

    // What the decoder queued and the renderer did not take yet.
    const MediaFrameQueue &frameQueue() const { return *mFrameQueue; }

protected:
    // Called by the render thread: the renderer's statuses.
    int getNextFrameImpl(MediaFramePtr &out) override;
    void flushQueues() override;

private:
    ElementaryStreamTrack(const std::string &name, MetricsDelegate &metrics, std::shared_ptr<Token> token,
                          std::shared_ptr<ElementaryStreamResourceInterface> resource, int pcmSourceSampleRate,
                          std::shared_ptr<ElementaryStreamRenderer> renderer, std::shared_ptr<AudioTrack::Observer> observer,
                          std::shared_ptr<TagStripDelegate> tagStripDelegate, ResourceType resourceType,
                          std::shared_ptr<ClientConfigDelegate> clientConfig,
                          std::shared_ptr<MediaFramePoolInterface> framePool, std::shared_ptr<AVWrapper> facade);

    LogEntry esEntry(const char *event) const;
    // The decoding loop over the resource's frames; false when the thread
    // is to end at once (the end or the error handled already).
    bool decodeFrames(ElementaryStreamFrameSource &source);
    // A pending decoder-side seek carried out; false when it failed.
    bool seekSource(ElementaryStreamFrameSource &source);
    // A decoder for `frame` made when none is current; false (reported)
    // when none can be made.
    bool ensureDecoder(const MediaFramePtr &frame);
    void finishDecoding();
    void flushDecoder();
    int outputFormat() const;
    int onDecodedFrame(MediaFramePtr frame);
    int64_t maxBufferMs(bool playing) const;
    std::shared_ptr<DecoderDelegateInterface2> frameDecoder() const { return std::atomic_load(&mFrameDecoder); }
    void enterUnderrun();
    // Called by the render thread: true while a decoder-side seek is asked
    // for or not yet flushed, what is queued meanwhile being the old
    // position's; it is dropped then.
    bool dropFramesBeforeSeek();

    std::shared_ptr<MediaFrameQueue> mFrameQueue;
    std::shared_ptr<ElementaryStreamRenderer> mEsRenderer;
    std::shared_ptr<ElementaryStreamResourceInterface> mEsResource;
    // Used by the render thread only.
    std::shared_ptr<AudioDescriptor> mCurrentDescriptor;
    // Used by the decoding thread only (released by endTrack on it).
    std::shared_ptr<DecoderDelegateInterface2> mFrameDecoder;
    AVCodecParameters *mDecoderParameters = nullptr;
    int64_t mSavedFirstTs = 0;
    int mKeepFormat = -1;
    // Set before the end marker is queued.
    std::atomic<bool> mDecodingEnded{false};
    // Up from the moment the decoding thread takes a seek until its flush
    // is flagged: an empty queue meanwhile is the seek's, no underrun.
    std::atomic<bool> mSeekFlushing{false};
    // Held by the render thread while it drops what a seek leaves behind,
    // by the decoding thread when it ends the seek's flush or queues the
    // end marker: no frame of the new position nor the marker is dropped.
    std::mutex mStaleFramesMutex;
};

}  // namespace lyrant

#endif
