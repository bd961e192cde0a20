#include <sstream>

#include "oxad/Log.h"
#include "oxad/ThrottleDataSink.h"
#include "oxad/Vp.h"

namespace Oxad {
namespace {
constexpr int64_t kNsPerMs = 1000000;
constexpr int64_t kNsPerSecond = 1000000000;
constexpr int kLogTimer = 10;
constexpr int kLogPacing = 14;
constexpr const char *kClass = "ThrottleBase";

int64_t commonNowNs() {
    OSInterface *osi = Vp::mosi;
    return osi ? osi->currentCommonTimeNs() : 0;
}

// Samples to nanoseconds without overflowing on far timestamps.
uint64_t samplesToNs(uint64_t samples, uint32_t rate) {
    return uint64_t((unsigned __int128)samples * uint64_t(kNsPerSecond) / (rate == 0 ? 1 : rate));
}
}  // namespace

ThrottleBase::ThrottleBase(std::shared_ptr<AudioPipeline::Fork> fork, std::chrono::seconds leadTime,
                           const std::string &tag)
    : mTag(tag),
      mId(fork ? fork->id() : 0),
      mForkId(fork ? fork->forkId() : 0),
      mBufferDuration(leadTime.count()) {
    if (std::shared_ptr<TimerManager> timers = Vp::get(Vp::mtm)) {
        mTimer = timers->newSteadyTimer(TimerType::HighPrio);
    } else {
        OXAD_LOG(kLogError, "ThrottleBase:Constructor:no timer manager,tag=%s", tag.c_str());
    }
}

ThrottleBase::~ThrottleBase() = default;

void ThrottleBase::lastPlayAtTimeWithOffset(std::chrono::nanoseconds playAt, std::chrono::milliseconds offset) {
    {
        auto lock = TrackedLock(mBaseMutex, kClass, "lastPlayAtTimeWithOffset", "mBaseMutex");
        mLastPlayAtTime = playAt.count();
        mOffsetNs = offset.count() * kNsPerMs;
    }
    resetTimer();
}

void ThrottleBase::pause(bool trickle) {
    OXAD_LOG(kLogInfo, "ThrottleBase:pause:trickle=%d", int(trickle));
    stopTimer(trickle);
}

void ThrottleBase::resume(std::chrono::milliseconds physicalOffset) {
    std::ostringstream text;
    text << kClass << ":" << "resume" << ":" << "physical offset=" << physicalOffset.count();
    OXAD_LOG(kLogInfo, "%s", text.str().c_str());
    {
        auto lock = TrackedLock(mTimerMutex, kClass, "resume", "mTimerMutex");
        mTimerState = Playing;
    }
    {
        auto lock = TrackedLock(mBaseMutex, kClass, "resume", "mBaseMutex");
        mOffsetNs = physicalOffset.count() * kNsPerMs;
    }
    resetTimer();
}

void ThrottleBase::stopTimer(bool trickle) {
    {
        auto lock = TrackedLock(mTimerMutex, kClass, "stopTimer", "mTimerMutex");
        if (mTimerState == Stopped) return;
        if (mTimerState == Trickling && trickle) {
            OXAD_LOG(kLogInfo, "ThrottleBase:stopTimer:tag=%s,id=%u,fork=%u,Already trickling", mTag.c_str(), mId,
                     mForkId);
            return;
        }
        mTimerState = Stopped;
        if (mTimer) mTimer->cancel();
        if (!trickle) return;
        mTimerState = Trickling;
    }
    resetTimer();
}

bool ThrottleBase::trackBeginningThreshold(uint64_t timestamp) const {
    if (timestamp == kNoTimestamp) return false;
    return timestamp <= uint64_t(mBufferDuration) * sampleRateFrontEnqueuedChunk() * 2;
}

int64_t ThrottleBase::chunkPlayAtTime(uint64_t timestamp) const {
    const uint32_t rate = sampleRateFrontEnqueuedChunk();
    auto lock = TrackedLock(mBaseMutex, kClass, "chunkPlayAtTime", "mBaseMutex");
    return int64_t(uint64_t(mLastPlayAtTime) + samplesToNs(timestamp, rate) - uint64_t(mOffsetNs));
}

int64_t ThrottleBase::playAtFromNow(uint64_t timestamp) const { return chunkPlayAtTime(timestamp) - commonNowNs(); }

int64_t ThrottleBase::lastPlayAtTime() const {
    auto lock = TrackedLock(mBaseMutex, kClass, "lastPlayAtTime", "mBaseMutex");
    return mLastPlayAtTime;
}

ThrottleBase::TimerState ThrottleBase::timerState() const {
    auto lock = TrackedLock(mTimerMutex, kClass, "timerState", "mTimerMutex");
    return mTimerState;
}

void ThrottleBase::resetTimer() {
    const uint64_t ts = firstChunkTimestamp();
    const uint32_t rate = sampleRateFrontEnqueuedChunk();
    if (ts == kNoTimestamp) {
        OXAD_LOG(kLogTimer, "ThrottleBase:resetTimer:tag=%s,id=%u,fork=%u,no timestamp for chunk, timestamp = %llu",
                 mTag.c_str(), mId, mForkId, (unsigned long long)ts);
        return;
    }
    mFrontSampleRate = rate;
    if (ts <= uint64_t(mBufferDuration) * rate * 2) {
        armBeginning(ts, rate);
        return;
    }
    if (lastPlayAtTime() == AudioPipeline::kNoPlayAt) {
        OXAD_LOG(kLogWarning, "ThrottleBase:resetTimer:tag=%s,id=%u,fork=%u,mLastPlayAtTime not set, so not resetting "
                              "timer",
                 mTag.c_str(), mId, mForkId);
        return;
    }
    int64_t delayMs = 0;
    switch (timerState()) {
        case Trickling: {
            std::ostringstream text;
            text << kClass << ":" << "resetTimer - trickling" << ":" << "tag=" << mTag << ",id=" << mId
                 << ",forkId=" << mForkId << ",trickling one chunk in " << kTrickleInterval.count() << " miiliseconds";
            OXAD_LOG(kLogInfo, "%s", text.str().c_str());
            delayMs = kTrickleInterval.count();
            break;
        }
        case Playing: {
            const int64_t before = commonNowNs();
            const int64_t playAt = chunkPlayAtTime(ts);
            const int64_t now = commonNowNs();
            const int64_t d = playAt - mBufferDuration * kNsPerSecond - now;
            std::ostringstream text;
            text << kClass << ":" << "resetTimer - PlaybackRate" << ":" << "tag=" << mTag << ",id=" << mId
                 << ",forkId=" << mForkId << ",pushing one chunk in " << d << " nanoseconds, chunkplayAt = " << playAt
                 << ", currentTime = " << before << ", mBufferDuration" << mBufferDuration;
            OXAD_LOG(kLogPacing, "%s", text.str().c_str());
            delayMs = d >= 0 ? d / kNsPerMs : 0;
            break;
        }
        case Stopped:
            return;
        default:
            OXAD_LOG(kLogError, "ThrottleBase:resetTimer:tag=%s,id=%u,fork=%u,but no active timers", mTag.c_str(), mId,
                     mForkId);
            return;
    }
    resetTimer(std::chrono::milliseconds(delayMs));
}

void ThrottleBase::resetTimer(std::chrono::milliseconds delay) {
    const uint64_t front = firstChunkTimestamp();
    std::lock_guard<std::mutex> lock(mArmMutex);
    armLocked(front, BootTimeClock::now() + delay);
}

BootTimeClock::time_point ThrottleBase::releaseDeadline() const {
    std::lock_guard<std::mutex> lock(mArmMutex);
    return mFrontDeadline;
}

void ThrottleBase::armBeginning(uint64_t front, uint32_t rate) {
    std::lock_guard<std::mutex> lock(mArmMutex);
    BootTimeClock::time_point deadline = mFrontDeadline;
    if (front != mPrevFrontTimestamp || deadline == BootTimeClock::time_point()) {
        // The beginning of a track leaves at twice real time.
        const uint64_t prev = mPrevFrontTimestamp;
        const int64_t delayMs = prev == 0 ? 0 : (int64_t(front) - int64_t(prev)) * 1000 / (int64_t(rate) * 2);
        deadline = BootTimeClock::now() + std::chrono::milliseconds(delayMs);
    }
    armLocked(front, deadline);
}

void ThrottleBase::armLocked(uint64_t front, BootTimeClock::time_point deadline) {
    if (!mTimer) return;
    if (front != kNoTimestamp) mPrevFrontTimestamp = front;
    mFrontDeadline = deadline;
    mTimer->expiresAt(deadline);
    // Counted once the deadline is read and before the wait can expire.
    ++mTimerArmings;
    mTimer->asyncWait([this](TimerCallbackCode code) { timerCallback(code); });
}

void ThrottleBase::timerCallback(TimerCallbackCode code) {
    if (code == TimerCallbackCode::Cancelled) {
        OXAD_LOG(kLogTimer, "ThrottleBase:timerCallback:tag=%s,errorCode=%d", mTag.c_str(), int(code));
        return;
    }
    if (timerState() == Stopped) {
        OXAD_LOG(kLogWarning, "ThrottleBase:timerCallback:tag=%s,id=%u,fork=%u,timer stopped", mTag.c_str(), mId,
                 mForkId);
        return;
    }
    pushQueuedChunk();
    resetTimer();
    maybeCloseDownstream();
}

void ThrottleBase::updateLeadTimeRange() {
    const uint64_t front = firstChunkTimestamp();
    if (trackBeginningThreshold(front) || timerState() != Playing || lastPlayAtTime() < 0) return;
    const uint64_t last = lastChunkTimestamp();
    if (last == kNoTimestamp) return;
    const int64_t lead = (chunkPlayAtTime(last) - commonNowNs()) / kNsPerMs;
    if (lead < mMinLeadTimeMs) mMinLeadTimeMs = lead;
    if (lead > mMaxLeadTimeMs) mMaxLeadTimeMs = lead;
}

uint32_t ThrottleBase::queuedSampleRate(const Chunk *front) const {
    if (front) return front->hasFormat && front->format.sampleRate != 0 ? front->format.sampleRate : kDefaultSampleRate;
    return mFrontSampleRate != 0 ? mFrontSampleRate.load() : kDefaultSampleRate;
}

void ThrottleBase::join() {
    if (mTimer) mTimer->invalidate();
}

}  // namespace Oxad
