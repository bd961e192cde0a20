// Release of queued chunks by their play-at time. A music stream is fetched
// and transcoded much faster than real time; the throttle lets each chunk
// leave a fixed lead time before it is due on the common clock, sends the
// first two lead times of a track at twice real time to fill the receivers,
// and while paused trickles one chunk every 20 s. Its timer runs on the
// boot-time clock, on the timer manager's thread. ThrottleBase is the pacing;
// ThrottleDataSink the stream filter that queues what it receives for it.
#ifndef OXAD_THROTTLEDATASINK_H
#define OXAD_THROTTLEDATASINK_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "oxad/AudioPipeline.h"
#include "oxad/BootTimeClock.h"
#include "oxad/Chunk.h"
#include "oxad/Timer.h"
#include "oxad/TrackedLock.h"
#include "oxad/qzf/Filter.h"
#include "oxaengine_export.h"

namespace Oxad {

class OXA_EXPORT ThrottleBase {
public:
    enum TimerState : int32_t { Playing = 0, Trickling = 1, Stopped = 2 };
    static constexpr uint64_t kNoTimestamp = ~0ULL;
    static constexpr uint32_t kDefaultSampleRate = 48000;
    static constexpr std::chrono::milliseconds kTrickleInterval{20000};

    ThrottleBase(std::shared_ptr<AudioPipeline::Fork> fork, std::chrono::seconds leadTime, const std::string &tag);
    virtual ~ThrottleBase();
    ThrottleBase(const ThrottleBase &) = delete;
    ThrottleBase &operator=(const ThrottleBase &) = delete;

    // What the queue holds: the oldest and newest timestamps (kNoTimestamp
    // for none), the release of the oldest, the end of the stream when all
    // is out, and the sample rate of the oldest.
    virtual uint64_t firstChunkTimestamp() = 0;
    virtual uint64_t lastChunkTimestamp() = 0;
    virtual void pushQueuedChunk() = 0;
    virtual void maybeCloseDownstream() = 0;
    virtual uint32_t sampleRateFrontEnqueuedChunk() const = 0;

    // The common-clock time at which the track position `offset` plays.
    void lastPlayAtTimeWithOffset(std::chrono::nanoseconds playAt, std::chrono::milliseconds offset);
    // Stops the releases; with `trickle` one chunk leaves every 20 s.
    void pause(bool trickle);
    // Paces by play-at time again, the track at `physicalOffset`.
    void resume(std::chrono::milliseconds physicalOffset);
    void stopTimer(bool trickle);
    // Arms the timer for the oldest queued chunk.
    void resetTimer();
    void resetTimer(std::chrono::milliseconds delay);
    void timerCallback(TimerCallbackCode code);
    void updateLeadTimeRange();
    // Within the first two lead times of the track.
    bool trackBeginningThreshold(uint64_t timestamp) const;
    int64_t chunkPlayAtTime(uint64_t timestamp) const;
    int64_t playAtFromNow(uint64_t timestamp) const;
    int64_t lastPlayAtTime() const;
    TimerState timerState() const;
    // No timer callback runs after it returns.
    void join();

    int64_t minLeadTimeMs() const { return mMinLeadTimeMs; }
    int64_t maxLeadTimeMs() const { return mMaxLeadTimeMs; }
    bool leadTimeRangeSet() const {
        return mMinLeadTimeMs != std::numeric_limits<int64_t>::max() &&
               mMaxLeadTimeMs != std::numeric_limits<int64_t>::min();
    }
    uint32_t frontSampleRate() const { return mFrontSampleRate; }
    // How often the timer was armed: a test that moves its clocks waits for
    // the re-arm after a release first, or the deadline would count from
    // the moved clock.
    uint64_t timerArmings() const { return mTimerArmings; }
    // When the timer was last armed to release the oldest queued chunk.
    BootTimeClock::time_point releaseDeadline() const;

protected:
    // The sample rate for the oldest queued chunk (null: none queued): its
    // format's, else the one recorded at the last timer reset, else 48000;
    // a rate of 0 counts as none.
    uint32_t queuedSampleRate(const Chunk *front) const;

    const std::string mTag;

private:
    // Paces `front` at the beginning of a track from the previous front.
    void armBeginning(uint64_t front, uint32_t rate);
    // Arms the one wait of the timer for `front` (kNoTimestamp: none
    // queued) at `deadline`, with mArmMutex held.
    void armLocked(uint64_t front, BootTimeClock::time_point deadline);

    mutable TrackedMutex mBaseMutex;
    std::atomic<int64_t> mMinLeadTimeMs{std::numeric_limits<int64_t>::max()};
    std::atomic<int64_t> mMaxLeadTimeMs{std::numeric_limits<int64_t>::min()};
    std::atomic<uint32_t> mFrontSampleRate{0};
    // The front chunk the timer was last armed for and its deadline. The
    // release on the timer's thread and a push or the end on another both
    // re-arm: each re-arm replaces the wait as a whole, and a front armed
    // again keeps its deadline instead of counting from itself (no gap, so
    // it would leave at once).
    mutable std::mutex mArmMutex;
    uint64_t mPrevFrontTimestamp = 0;
    BootTimeClock::time_point mFrontDeadline{};
    std::atomic<uint64_t> mTimerArmings{0};
    const uint32_t mId;
    const uint32_t mForkId;
    const int64_t mBufferDuration;
    int64_t mLastPlayAtTime = AudioPipeline::kNoPlayAt;
    int64_t mOffsetNs = 0;
    TimerState mTimerState = Playing;
    std::shared_ptr<Timer<BootTimeClock>> mTimer;
    mutable TrackedMutex mTimerMutex;
};

class OXA_EXPORT ThrottleDataSink : public qzf::SyncFilter<Chunk, Chunk>, public ThrottleBase {
public:
    // `localSource`: the pipeline's audio comes from this device; no lead
    // times are kept then.
    ThrottleDataSink(std::shared_ptr<AudioPipeline::Fork> fork, std::chrono::seconds leadTime, bool localSource);
    ~ThrottleDataSink() override;

    const void *typeId() const override;

    uint64_t firstChunkTimestamp() override;
    uint64_t lastChunkTimestamp() override;
    void pushQueuedChunk() override;
    void maybeCloseDownstream() override;
    uint32_t sampleRateFrontEnqueuedChunk() const override;

    size_t queued() const;

protected:
    void process(Chunk chunk) override;
    void eos() override;

private:
    std::shared_ptr<AudioPipeline::Fork> mPipelineFork;
    const bool mLocalSource;
    mutable RecursiveTrackedMutex mMutex;
    std::list<Chunk> mQueue;
    bool mEosReceived = false;
    bool mDownstreamClosed = false;
};

}  // namespace Oxad

#endif
