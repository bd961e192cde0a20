// The engine's PCM renderer: one thread pulls buffers from the current
// track and writes them to the playback delegate, mapped from common to
// local time and corrected for the output clock's drift.
#ifndef LYRANT_AUDIO_RENDERER_H
#define LYRANT_AUDIO_RENDERER_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lyrant/AudioTrack.h"
#include "lyrant/LinearResampler.h"
#include "lyrant/Metrics.h"
#include "lyrant/PlaybackDelegate.h"
#include "lyrant/TracedTimedMutex.h"
#include "lyrant_export.h"

namespace lyrant {

class LYRANT_EXPORT AudioRenderer {
public:
    // Starts the render thread ("LyrantRenderT"). The metrics and time
    // delegates must outlive the renderer.
    AudioRenderer(MetricsDelegate &metrics, std::shared_ptr<PlaybackDelegate> playbackDelegate,
                  CommonTimeDelegate &timeDelegate);
    // Stops and joins the render thread; its last act stops the output.
    // Destroyed on that thread (a track it let go of was its last owner),
    // it stops the output itself and the thread ends on its own.
    virtual ~AudioRenderer();
    AudioRenderer(const AudioRenderer &) = delete;
    AudioRenderer &operator=(const AudioRenderer &) = delete;

    // Makes `track` the one to render (an empty one withdraws the current
    // track); false when it already is.
    virtual bool render(std::shared_ptr<AudioTrack> track);
    virtual PlaybackConfig getPlaybackConfiguration();
    // Waits, on the engine clock, until no track is set to render; true
    // when idle.
    virtual bool waitForIdle(int64_t timeoutMs);
    // `track` was stopped: if it is the one rendered, a write of it that
    // waits for room in the output gives up, and the rest of its buffer is
    // not written (a stop is not held until the output plays a block out).
    virtual void stopWriting(const std::shared_ptr<AudioTrack> &track);
    // The render thread stops the output and drops the next buffer.
    virtual void flush();
    // A track's queue got a buffer or its end: a render thread waiting for
    // a buffering track to fill looks again now, not at its next poll.
    // True when a pass was waiting for it.
    bool wake();

    // The token's text of `track`, or "NONE".
    static std::string getTrackId(const std::shared_ptr<AudioTrack> &track);

private:
    enum OutputState { OUTPUT_NEVER_STARTED = 0, OUTPUT_STARTED = 1, OUTPUT_STOPPED = 2 };

    // What the render thread holds; tracks it let go of wait in `retired`
    // until the thread is out of the renderer's code, since the last one
    // may own the renderer itself.
    struct Pass {
        std::shared_ptr<AudioTrack> current;
        bool firstAudioReported = false;
        // The count of render requests when the pass took its track.
        uint64_t requestsSeen = 0;
        // The count of wake-ups when the pass last asked its track for a buffer.
        uint64_t wakeupsSeen = 0;
        std::vector<std::shared_ptr<AudioTrack>> retired;
    };

    void renderThread(const std::shared_ptr<std::atomic<bool>> &alive);
    // One pass: false when the thread is to end.
    bool renderPass(Pass &pass);
    void handleState(AudioTrack::State state, Pass &pass, const std::shared_ptr<PcmBuffer> &buffer, bool flushing);
    void formatChange(Pass &pass, const std::shared_ptr<PcmBuffer> &buffer);
    // Lets go of the pass's track; a paused one (`unlessAskedAgain`) only if
    // it did not ask to be rendered again since the pass took it: its resume
    // may have come in between.
    void withdraw(Pass &pass, bool unlessAskedAgain = false);
    void firstAudioCheck(const std::shared_ptr<AudioTrack> &track, bool &firstAudioReported);
    // Waits up to a millisecond of the engine clock, less when stopping.
    void pollWait(const Pass &pass);
    void countError(const char *metric);

    int32_t hwStart(AudioFormat format, int32_t channels, SpeakerLayout layout, int32_t sampleRate);
    void hwStop(StopBehavior behavior);
    int32_t hwPause();
    int32_t hwResume();
    void hwUnderrun();
    int32_t hwWrite(int64_t localPts, uint32_t &frames, const void *data);
    int32_t renderBuffer(const std::shared_ptr<AudioTrack> &track, int64_t pts, uint32_t size, const uint8_t *data);
    void reallocResamplingBuffer(size_t bytes);
    bool stillRendering(const std::shared_ptr<AudioTrack> &track);
    std::string trackToRenderId();

    MetricsDelegate &mMetrics;
    std::shared_ptr<PlaybackDelegate> mPlaybackDelegate;
    CommonTimeDelegate &mTimeDelegate;
    OutputState mOutputState = OUTPUT_NEVER_STARTED;
    int32_t mSampleRate = 0;
    int32_t mBytesPerFrame = 0;
    int32_t mChannels = 0;
    SpeakerLayout mLayout = LAYOUT_UNSPECIFIED;
    AudioFormat mFormat = AUDIO_FORMAT_NONE;
    std::unique_ptr<LinearResampler> mResampler;
    std::vector<uint8_t> mResamplingBuffer;
    int64_t mExpectedLocalNs;
    bool mRunning = true;
    std::shared_ptr<AudioTrack> mTrackToRender;
    // Every render() call, also for the track being rendered.
    uint64_t mRenderRequests = 0;
    TracedTimedMutex mTrackToRenderMutex;
    std::condition_variable_any mTrackToRenderCondition;
    std::atomic<bool> mFlushRequested{false};
    std::string mMetricsName;
    // The 1 ms poll while buffering: woken early when the renderer goes.
    std::mutex mPollMutex;
    std::condition_variable_any mPollCondition;
    std::atomic<bool> mStopping{false};
    // Bumped under mPollMutex by wake().
    std::atomic<uint64_t> mPollWakeups{0};
    // A pass waits in pollWait (read and written under mPollMutex).
    bool mPollWaiting = false;
    // Cleared when the renderer goes while its own thread still runs.
    std::shared_ptr<std::atomic<bool>> mAlive = std::make_shared<std::atomic<bool>>(true);
    std::thread mRenderThread;
};

}  // namespace lyrant

#endif
