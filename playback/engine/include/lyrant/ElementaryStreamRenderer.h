// The output side of the elementary-stream path: an output that takes media
// frames, its adapter over an ordinary PCM output, and the renderer thread
// that pulls frames from one frame source at a time and starts, stops,
// pauses and resumes the output as the frames' format and the source's
// state require.
#ifndef LYRANT_ELEMENTARY_STREAM_RENDERER_H
#define LYRANT_ELEMENTARY_STREAM_RENDERER_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "lyrant/MediaDescriptor.h"
#include "lyrant/MediaFrame.h"
#include "lyrant/Metrics.h"
#include "lyrant/PlaybackDelegate.h"
#include "lyrant_export.h"

namespace lyrant {

class LYRANT_EXPORT ElementaryStreamPlaybackDelegate : public MediaFrameConsumerInterface {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    // 1: output must end at once (pause, flush, shutdown); 0 otherwise.
    enum StopBehavior : int32_t { STOP_DRAIN = 0, STOP_IMMEDIATE = 1 };

    ~ElementaryStreamPlaybackDelegate() override;
    virtual std::shared_ptr<MediaDescriptor> getCurrentFormat() = 0;
    // 0: started.
    virtual int start(std::shared_ptr<MediaDescriptor> descriptor) = 0;
    virtual int stop(StopBehavior behavior) = 0;
    virtual PlaybackConfig getPlaybackConfiguration() const = 0;
    // 1 when the time of the first rendered sample is known and written.
    virtual int getFirstRenderedTime(TimePoint &time) = 0;
};

// Decoded PCM frames written to a PCM output.
class LYRANT_EXPORT PlaybackDelegateAdapter : public ElementaryStreamPlaybackDelegate {
public:
    explicit PlaybackDelegateAdapter(std::shared_ptr<PlaybackDelegate> playbackDelegate);
    ~PlaybackDelegateAdapter() override;

    std::shared_ptr<MediaDescriptor> getCurrentFormat() override;
    // -1 for a descriptor that is not an audio one.
    int start(std::shared_ptr<MediaDescriptor> descriptor) override;
    int stop(StopBehavior behavior) override;
    PlaybackConfig getPlaybackConfiguration() const override;
    int getFirstRenderedTime(TimePoint &time) override;

protected:
    // The frame's whole sample frames; -1 before an audio start.
    int putFrameImpl(MediaFramePtr frame) override;

private:
    std::shared_ptr<AudioDescriptor> mCurrentFormat;
    const std::shared_ptr<PlaybackDelegate> mPlaybackDelegate;
    int32_t mBytesPerFrame = 0;
};

class LYRANT_EXPORT ElementaryStreamRenderer {
public:
    class Observer {
    public:
        virtual ~Observer() = default;
        virtual void onFirstAudioRendered(std::chrono::steady_clock::time_point time) = 0;
        virtual void onRenderComplete() = 0;
        virtual void onRenderError(int error) = 0;
    };
    // What a frame source's status means to the renderer.
    static constexpr int kFrame = 0;
    static constexpr int kEnded = 1;
    static constexpr int kNotReady = 2;
    static constexpr int kNotPlaying = 3;

    // The time delegate is not used.
    ElementaryStreamRenderer(MetricsDelegate &metrics, std::shared_ptr<ElementaryStreamPlaybackDelegate> delegate,
                             CommonTimeDelegate &timeDelegate);
    virtual ~ElementaryStreamRenderer();
    ElementaryStreamRenderer(const ElementaryStreamRenderer &) = delete;
    ElementaryStreamRenderer &operator=(const ElementaryStreamRenderer &) = delete;

    // false (nothing changes) when that frame source is served already.
    virtual bool render(std::shared_ptr<MediaFrameSourceInterface> frameSource, std::shared_ptr<Observer> observer,
                        const std::string &name, const std::string &trackId);
    virtual PlaybackConfig getPlaybackConfiguration() const;
    // true once no source is current, within the time-out (engine clock).
    virtual bool waitForIdle(int64_t timeoutMs);
    virtual void flush();
    int hwUnderrun() { return 0; }

private:
    struct Source {
        std::shared_ptr<Observer> observer;
        std::shared_ptr<MediaFrameSourceInterface> frameSource;
        std::string name;
        std::string trackId;
    };

    void renderThread(const std::atomic<bool> &alive);
    // Lets go of a source outside any lock: its owner may hold the renderer
    // last, which then goes on this thread. false when it went.
    static bool letGo(std::shared_ptr<Source> source, const std::atomic<bool> &alive);
    // One frame of `current`; false when the source ended.
    bool renderPass(const std::shared_ptr<Source> &current, bool &firstAudioReported);
    void endSource(const std::shared_ptr<Source> &current, bool &firstAudioReported);
    void reportFirstAudio(const std::shared_ptr<Source> &source, bool &firstAudioReported);
    void countError(const std::shared_ptr<Source> &source, const char *metric);
    void pollPause();
    std::string getTrackId(const std::shared_ptr<Source> &source) const;
    int hwStart(const std::shared_ptr<MediaDescriptor> &descriptor);
    void hwStop(ElementaryStreamPlaybackDelegate::StopBehavior behavior);
    int hwPause();
    int hwResume();
    int hwWrite(const MediaFramePtr &frame);
    int renderBuffer(const MediaFramePtr &frame) { return hwWrite(frame); }

    MetricsDelegate &mMetrics;
    const std::shared_ptr<ElementaryStreamPlaybackDelegate> mPlaybackDelegate;
    // 0 never started, 1 started, 2 stopped or paused.
    int32_t mHwState = 0;
    bool mRunning = true;
    std::shared_ptr<Source> mSource;
    // Every render() call, also for the source being rendered.
    uint64_t mRenderRequests = 0;
    mutable std::mutex mMutex;
    std::condition_variable_any mCondition;
    std::atomic<bool> mFlushRequested{false};
    // Used by the render thread only.
    std::shared_ptr<MediaDescriptor> mFormat;
    std::shared_ptr<Source> mServed;
    // The count of render requests when mServed was taken, and whether its
    // last pass found it not playing: a paused source is let go of unless
    // it asked to be rendered again since (its resume may come in between).
    uint64_t mServedRequests = 0;
    bool mServedPaused = false;
    std::mutex mPollMutex;
    std::condition_variable_any mPollCondition;
    bool mPollEnding = false;
    // Cleared by the destructor when it runs on the render thread, which
    // holds its own copy and then ends without touching the renderer.
    const std::shared_ptr<std::atomic<bool>> mAlive = std::make_shared<std::atomic<bool>>(true);
    std::thread mRenderThread;
};

}  // namespace lyrant

#endif
