// The engine's track for everything FFmpeg reads: a decoding thread demuxes
// and decodes the resource into a PCM queue bounded by playing time (or
// copies raw PCM into it), and the renderer's thread takes the buffers out,
// the track keeping state, position and progress reports.
#ifndef LYRANT_LIBAV_AUDIO_TRACK_H
#define LYRANT_LIBAV_AUDIO_TRACK_H

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "lyrant/AVDecoderDelegate.h"
#include "lyrant/AVDemuxerDelegate.h"
#include "lyrant/AVWrapper.h"
#include "lyrant/AudioTrack.h"
#include "lyrant/BufferQueue.h"
#include "lyrant/ClientConfigDelegate.h"
#include "lyrant/MediaFrame.h"
#include "lyrant/ResourceInterface.h"
#include "lyrant/TagStripDelegate.h"
#include "lyrant/TracedTimedMutex.h"
#include "lyrant_export.h"

namespace lyrant {

class AudioRenderer;

class LYRANT_EXPORT LibavAudioTrack : public AudioTrack {
public:
    // A track over `facade`, owned by the pointer returned; make tracks
    // with this or with AudioTrack::create (it frees a track that loses its
    // last owner on its own decoding thread once that thread is done).
    static std::shared_ptr<LibavAudioTrack> create(
        const std::string &name, MetricsDelegate &metrics, std::shared_ptr<Token> token,
        std::shared_ptr<ResourceInterface> resource, int pcmSourceSampleRate, std::shared_ptr<AudioRenderer> renderer,
        std::shared_ptr<Observer> observer, std::shared_ptr<TagStripDelegate> tagStripDelegate,
        std::shared_ptr<ClientConfigDelegate> clientConfig, std::shared_ptr<MediaFramePoolInterface> framePool,
        ResourceType resourceType, std::shared_ptr<AVWrapper> facade);

    LibavAudioTrack(const std::string &name, MetricsDelegate &metrics, std::shared_ptr<Token> token,
                    std::shared_ptr<ResourceInterface> resource, int pcmSourceSampleRate,
                    std::shared_ptr<AudioRenderer> renderer, std::shared_ptr<Observer> observer,
                    std::shared_ptr<TagStripDelegate> tagStripDelegate, ResourceType resourceType,
                    std::shared_ptr<ClientConfigDelegate> clientConfig,
                    std::shared_ptr<MediaFramePoolInterface> framePool, std::shared_ptr<AVWrapper> facade);
    ~LibavAudioTrack() override;

    void initialize() override;
    uint32_t getPositionMs() const override;
    uint32_t getDurationMs() const override { return mDurationMs.load(); }
    void setProgressReportDelay(unsigned int ms) override { mProgressReportDelayMs.store(ms); }
    void setProgressReportInterval(unsigned int ms) override;
    bool seek(unsigned int offsetMs, bool useDecoderSeek, bool reset) override;
    bool isSeeking() const override;
    void setPlayDuration(unsigned int durationMs) override;
    State getState() override { return mState.load(); }
    bool play(long long commonTime) override;
    bool pause() override;
    bool stop() override;
    State getNextBuffer(std::shared_ptr<PcmBuffer> &out) override;
    void releaseBuffer(std::shared_ptr<PcmBuffer> buffer) override;
    bool isDecodeBufferPrimed() override;
    void onRenderError(int error) override;
    void onFirstAudioRendered(TimePoint time) override;
    void onRenderComplete() override;
    void onFetchComplete() override {}
    void onNewBitrateAdded() override;
    void onDiscontinuity() override;
    uint32_t bufferedData() const override;

    virtual void decodingThread();
    virtual void stopDecodingThread();
    virtual void endTrack();

    int getPCMSourceSampleRate() const { return mPcmSourceSampleRate; }
    BufferQueue &getQueue() { return *mQueue; }
    // Only while a decoder exists.
    int32_t getDecoderSampleRate() const;
    uint64_t getDecoderChannelLayout() const;

    bool isDecoding(const std::string &caller);
    bool isDecodingLocked(const std::string &caller);
    void onTrackError(utils::LyrantError::MediaError error, const char *message, bool endAfterwards);
    void setAndReportState(State newState);
    void reportMetadata(const std::map<std::string, std::string> &metadata);

protected:
    // What a track holds of its buffering profile.
    TrackConfig::Profile bufferingProfile() const;
    LogEntry entry(const char *event) const;
    void recordCount(const char *metric);
    // Calls `report` with a shared pointer to this track; false (logged)
    // when the track is on its way out.
    template <typename Report>
    bool withSelf(const Report &report) {
        std::shared_ptr<AudioTrack> self = weak_from_this().lock();
        if (!self) {
            LogEntry::log(LogLevel::WARNING, entry("withSelf").m("BadWeakPointer"));
            return false;
        }
        if (mObserver) report(self);
        return true;
    }
    // The body for raw-PCM resources.
    void transferPcm();
    // Wakes a decoding thread blocked on a full queue once decoding is off.
    virtual void flushQueues();
    // A seek just asked for: the PCM queued before it is dropped.
    void dropQueuedForSeek();
    // The seek asked for, if any, taken by the decoding thread.
    bool takeSeekRequest();
    // Owns a new track of this family: a track that loses its last owner on
    // its own decoding thread is freed by that thread once it is done.
    template <typename T>
    static std::shared_ptr<T> own(T *track) {
        return std::shared_ptr<T>(track, Releaser());
    }
    // setAndReportState that tells whether the state changed; with
    // `keepError` a track in STATE_ERROR stays in it.
    bool reportState(State newState, bool keepError = false);
    // A state the renderer's side reached playing the queue, from a state
    // read before; never replaces STATE_ERROR.
    void reportPlaybackState(State newState);

    std::shared_ptr<AVWrapper> mAVWrapper;
    std::shared_ptr<ResourceInterface> mResource;
    int mPcmSourceSampleRate;
    std::shared_ptr<AudioRenderer> mRenderer;
    std::shared_ptr<Observer> mObserver;
    std::atomic<uint32_t> mProgressReportDelayMs{0xFFFFFFFFu};
    std::atomic<uint32_t> mNextProgressReportMs{0xFFFFFFFFu};
    std::atomic<uint32_t> mProgressReportIntervalMs{0xFFFFFFFFu};
    std::atomic<int64_t> mPlayStartNs{0};
    std::atomic<State> mState{STATE_BUFFERING};
    std::atomic<uint32_t> mPositionMs{0};
    std::atomic<int64_t> mRenderedNs{0};
    std::atomic<uint32_t> mDurationMs{0};
    bool mPerformDecoding = true;
    std::atomic<int32_t> mBitrateCodecCount{1};
    ResourceType mResourceType;
    std::shared_ptr<ClientConfigDelegate> mClientConfig;
    std::unique_ptr<BufferQueuePooled> mQueue;
    // How much decoded audio must be queued before buffers are handed out.
    std::atomic<int64_t> mPrimingThresholdMs{0};
    AudioFormat mLastFormat = AUDIO_FORMAT_S16;
    int32_t mLastChannels = 0;
    int32_t mLastSampleRate = 0;
    std::shared_ptr<TagStripDelegate> mTagStripDelegate;
    std::atomic<int64_t> mPlayDurationNs{0};
    std::atomic<bool> mDiscontinuity{false};
    PlaybackConfig mPlaybackConfig;
    bool mTrackEnded = false;
    TracedTimedMutex mEndTrackMutex;
    TracedTimedMutex mDecoderMutex;
    // Set by a seek's flush: the next empty queue is buffering, no underrun.
    std::atomic<bool> mRebufferAfterSeek{false};
    // Read from other threads while the decoding thread replaces it.
    std::shared_ptr<DecoderDelegateInterface> mDecoder;
    std::atomic<bool> mSeekPending{false};
    std::atomic<uint32_t> mSeekTargetMs{0};
    std::atomic<bool> mUseDecoderSeek{false};
    uint32_t mInvalidDataFailures = 0;
    std::thread mDecodingThread;

private:
    struct Releaser {
        void operator()(LibavAudioTrack *track) const { track->release(); }
    };
    enum class Segment { Next, Reopen, Ended };

    // Frees the track, or, on its own decoding thread, stops the decoding
    // and leaves the freeing to that thread's end.
    void release();
    std::shared_ptr<DecoderDelegateInterface> decoder() const { return std::atomic_load(&mDecoder); }
    // Opens a demuxer and a decoder for the next segment; false when the
    // thread is to end (the error reported).
    bool openSegment(std::shared_ptr<AVDemuxerDelegate> &demuxer);
    // Reads and decodes chunks until the segment ends: whether to go on
    // with the next segment, or the thread is to end.
    Segment decodeSegment(const std::shared_ptr<AVDemuxerDelegate> &demuxer, bool &codecChanged);
    // A chunk handed to the decoder; false when the thread is to end.
    bool decodeChunk(const std::shared_ptr<AVDemuxerDelegate> &demuxer,
                     const std::shared_ptr<DemuxerDataChunk> &chunk);
    void endSegment(const std::shared_ptr<AVDemuxerDelegate> &demuxer, const std::shared_ptr<DemuxerDataChunk> &chunk);
    void flushForSeek();
    State underrunOrEnd(State state);

    std::atomic<bool> mFreeWhenDecodingEnds{false};
};

}  // namespace lyrant

#endif
