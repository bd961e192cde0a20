// Where the stream stands in time: the offsets between the stream's own
// timestamps and the track, the local player's playing flag and state, the
// player-state timeout and whether every peer has joined.
#include <sstream>

#include "oxad/AudioDistributionManager.h"
#include "oxad/AudioPipeline.h"
#include "oxad/AudioPipelineManager.h"
#include "oxad/CommonUtil.h"
#include "oxad/DeviceCluster.h"
#include "oxad/Log.h"
#include "oxad/Vp.h"
#include "PipelineContext.h"

namespace Oxad {
namespace {
constexpr int64_t kNsPerMs = 1000000;
// A "not playing" report this soon after playing started is a glitch of the
// player, unless it paused.
constexpr std::chrono::seconds kNotPlayingDebounce{3};
// How long the player may take to start once the pipeline plays.
constexpr std::chrono::seconds kPlayerStateTimeout{50};
// Upper limit passed when a start of playback asks for fork 0's MIME type, which is wanted only as
// a label of the latency metric.
constexpr std::chrono::milliseconds kPlayLatencyMimeWait{60000};
constexpr int kLogPlayerState = 5;
const metrics::TaviraIDs kPlayerNeverPlayedIds{"8y3ltko1", "l7qc/8/22954976"};
// Content that an audiobook service hosts, and a content-delivery network
// whose MP4 audio carries its own base timestamp.
constexpr const char *kAudiobookHostMarker = "audiobooks.";
constexpr const char *kCdnHostMarker = "cdn.";

// Gives for example "AudioPipeline:isPlaying:text". Callers log the result through "%s", so a
// percent sign in a content id is not read as a format.
std::string composed(const char *operation, const std::string &text) {
    return std::string("AudioPipeline:") + operation + ":" + text;
}
}  // namespace

int64_t AudioPipeline::seekOffset() const {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "seekOffset");
    return mSeekOffset;
}

// In milliseconds. Gapless streams report the negated value as their offset adjustment.
void AudioPipeline::seekOffset(int64_t ms) {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "seekOffset");
    mSeekOffset = ms;
}

int64_t AudioPipeline::offsetAdjustmentByTransmitter() const {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "offsetAdjustmentByTransmitter");
    return mOffsetAdjustmentByTransmitter;
}

// offsetAdjustment() returns this value when the source is not the local device, since the forks'
// own figures are then not the reference.
void AudioPipeline::offsetAdjustmentByTransmitter(int64_t ms) {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "offsetAdjustmentByTransmitter");
    mOffsetAdjustmentByTransmitter = ms;
}

// The plain stored value; offsetAdjustmentBySourceFetcher() falls back on it when the source is
// not local or fork 0 is missing.
int64_t AudioPipeline::storedOffsetAdjustmentBySourceFetcher() const {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "offsetAdjustmentBySourceFetcher");
    return mOffsetAdjustmentBySourceFetcher;
}

void AudioPipeline::storedOffsetAdjustmentBySourceFetcher(int64_t ms) {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "offsetAdjustmentBySourceFetcher");
    mOffsetAdjustmentBySourceFetcher = ms;
}

// Total shift in milliseconds. A gapless stream that uses neither the UDP transport nor demuxed
// data has just its seek offset negated, so a seek of 30000 gives -30000. Otherwise fork 0 decides
// for a local source, and the transmitter's value for a remote one.
int64_t AudioPipeline::offsetAdjustment() const {
    if (isGaplessEnabled() && !mUsingOxaspUdpTransport && !mUseDemuxedDataSource) return -seekOffset();
    const std::shared_ptr<Fork> first = fork(0);
    int64_t adjustment = 0;
    if (!first) {
        OXAD_LOG(kLogError, "%s", composed("offsetAdjustment", "null fork, id=" + std::to_string(mId) + ", forkId=0").c_str());
    } else if (isLocalDeviceSource()) {
        // Fetcher and transcoder shifts add up: 1200 from the fetcher and -200 from the transcoder
        // give 1000.
        adjustment = first->offsetAdjustmentBySourceFetcher() + first->offsetAdjustmentByTranscoder();
    } else {
        adjustment = offsetAdjustmentByTransmitter();
    }
    const unsigned forks = forkCount();
    // This loop only diagnoses. Each further fork is compared with the value chosen above and a
    // difference is logged, but the returned value does not change.
    for (unsigned i = 1; i < forks; ++i) {
        const std::shared_ptr<Fork> other = fork(i);
        if (!other) {
            OXAD_LOG(kLogError, "%s",
                     composed("offsetAdjustment", "null fork, id=" + std::to_string(mId) + ", forkId=" +
                                                      std::to_string(i)).c_str());
            continue;
        }
        const int64_t value = other->offsetAdjustmentBySourceFetcher() + other->offsetAdjustmentByTranscoder();
        if (value == adjustment) continue;
        OXAD_LOG(kLogError, "%s",
                 composed("offsetAdjustment", "Total offsetAdjustment is different among forks. Fork[0] offset "
                                              "adjustment = " + std::to_string(adjustment) + " and Fork[" +
                                                  std::to_string(i) + "] offset adjustment = " +
                                                  std::to_string(value)).c_str());
    }
    return adjustment;
}

int64_t AudioPipeline::offsetAdjustmentBySourceFetcher() const {
    if (isLocalDeviceSource()) {
        if (const std::shared_ptr<Fork> first = fork(0)) return first->offsetAdjustmentBySourceFetcher();
        OXAD_LOG(kLogError, "%s", composed("offsetAdjustment", "null fork, id=" + std::to_string(mId) + ", forkId=0").c_str());
    }
    return storedOffsetAdjustmentBySourceFetcher();
}

// For a remote source this is the stored value. For a local one it is worked out on each call as
// the negated offset adjustment, so -30000 gives 30000, with 0 for the streams that are ruled out
// first.
int64_t AudioPipeline::embeddedBasePTS() {
    if (!isLocalDeviceSource()) {
        auto lock = TrackedLock(mMutex, "AudioPipeline", "embeddedBasePTS");
        return mEmbeddedBasePTS;
    }
    if (mUsingOxaspUdpTransport || isGaplessEnabled()) return 0;
    const std::string url = upstreamUrl();
    if (url.find(kAudiobookHostMarker) != std::string::npos) return 0;
    // Both the content id and fork 0's MP4 output must match for the early 0; other content from
    // such a host goes on to the general calculation.
    if (url.find(kCdnHostMarker) != std::string::npos) {
        const std::string content = contentId();
        const bool cvzn = content.find("CVZN") != std::string::npos || content.find("cvzn") != std::string::npos;
        std::string mime;
        {
            // The lock covers just the copy of the MIME type, because offsetAdjustment() below
            // does its own locking.
            auto lock = TrackedLock(mMutex, "AudioPipeline", "embeddedBasePTS");
            if (!mForkStates.empty()) mime = mForkStates[0].outputMime;
        }
        if (cvzn && mime == "audio/mp4") return 0;
    }
    const int64_t adjustment = offsetAdjustment();
    if (adjustment == 0) return 0;
    // An adjustment that exists while the feature is off is recorded as an incompatibility and
    // reported as 0. A zero adjustment has already returned, so it is not recorded.
    if (mEmbeddedBasePTSEnabled) return -adjustment;
    recordEmbeddedPTSIncompatibilityMetric();
    return 0;
}

bool AudioPipeline::isPlaying() const {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "isPlaying");
    return mPlaying;
}

// Applies a report from the player. Work that may wait or call other objects is done before the
// lock, the flag and times change under it, and pause() or resume() follows once it is released.
// An early "not playing" may be dropped altogether.
void AudioPipeline::isPlaying(bool playing) {
    OXAD_LOG(kLogInfo, "AudioPipeline:isPlaying:pipelineId=%u, playing=%d", mId, int(playing));
    // Read before mPlaying changes, as it is meant to hold the position before the stop; only an
    // accepted stop in state Playing stores it.
    const int64_t estimated = getEstimatedPosition();
    std::string mime;
    if (playing) {
        bool requested = false;
        {
            auto lock = TrackedLock(mMutex, "AudioPipeline", "isPlaying");
            // A default time_point means that no play request is waiting to be measured. The test
            // has its own short lock so that the MIME wait below does not hold the mutex.
            requested = mPlayRequestTime != BootTimeClock::time_point();
        }
        if (requested && forkCount() > 0) mime = outputMimeType(0, kPlayLatencyMimeWait);
        std::shared_ptr<AudioPipelineManager> manager = Vp::get(Vp::mapm);
        std::shared_ptr<AudioPipeline> self = weak_from_this().lock();
        if (manager && self) manager->onPipelinePlaying(self);
    }
    auto lock = TrackedLock(mMutex, "AudioPipeline", "isPlaying");
    const bool was = mPlaying;
    // Set first and put back if the report is debounced. Both happen under one lock, so readers of
    // isPlaying() do not see the value in between.
    mPlaying = playing;
    if (!playing) {
        const bool started = mStartedPlayingTime != BootTimeClock::time_point();
        // With a start at 10 s, a stop at 12 s is ignored and one at 14 s is accepted. A paused
        // player, or a pipeline that never started, skips the debounce.
        if (mPlayerState != PlayerState::Paused && started &&
            BootTimeClock::now() - mStartedPlayingTime <= kNotPlayingDebounce) {
            mPlaying = was;
            lock.unlock();
            OXAD_LOG(kLogInfo, "AudioPipeline:isPlaying:Debouncing not playing event");
            return;
        }
        mStoppedPlayingTime = BootTimeClock::now();
        if (mPlayerState == PlayerState::Playing) mEstimatedPositionAtStop = estimated;
        lock.unlock();
        pause();
        return;
    }
    // A repeated "playing" keeps the first start time, so the debounce window and playingFor()
    // count from the real transition.
    if (!was) mStartedPlayingTime = BootTimeClock::now();
    recordPlayMetric();
    if (mPlayRequestTime != BootTimeClock::time_point()) {
        if (OSInterface *osi = Vp::mosi) {
            // Whole milliseconds: a request at 1.000 s and a start at 1.250 s give 250000000 /
            // 1000000 = 250.
            const int32_t latencyMs = int32_t(
                std::chrono::duration_cast<std::chrono::nanoseconds>(mStartedPlayingTime - mPlayRequestTime).count() /
                kNsPerMs);
            const std::map<std::string, std::string> m{{"MimeType", mime},
                                                       {"IsOXASP", mUsingOxaspUdpTransport ? "1" : "0"},
                                                       {"ClientId", std::to_string(int(clientId()))}};
            osi->recordCounterMetric("oxad", "PlayLatency", "AudioPlayerPlayLatency", latencyMs, m,
                                     metrics::kEmptyTaviraMetricId);
        }
        // Cleared even when no metric could be sent, so one play request is measured at most once.
        mPlayRequestTime = BootTimeClock::time_point();
    }
    // Decided while the lock still guards these fields, but acted on after resume(), as
    // armPlayerStateTimer() takes the mutex itself. Only a change to playing arms the timer, and
    // calibration tones are left out.
    const bool arm = mLocalDeviceInDevices && clientId() == ClientId::AudioPlayer &&
                     mPlayerState != PlayerState::Playing && !was && !mIdentity.calibrationTone &&
                     !mSetUp.info.calibrationTone;
    lock.unlock();
    resume();
    sendPlaylistTypeUpdate();
    if (arm) armPlayerStateTimer();
}

void AudioPipeline::armPlayerStateTimer() {
    std::shared_ptr<Timer<BootTimeClock>> timer;
    {
        // Made when first needed: most pipelines never watch their player.
        auto lock = TrackedLock(mMutex, "AudioPipeline", "isPlaying");
        if (!mPlayerStateTimer) {
            std::shared_ptr<TimerManager> timers = Vp::get(Vp::mtm);
            if (timers) mPlayerStateTimer = timers->newSteadyTimer(TimerType::LowPrio);
        }
        timer = mPlayerStateTimer;
    }
    // Without a timer manager the player simply goes unwatched.
    if (!timer) return;
    timer->expiresAt(BootTimeClock::now() + kPlayerStateTimeout);
    OXAD_LOG(kLogInfo, "%s",
             composed("isPlaying", "starting player state timer,id=" + std::to_string(mId) + ",contentId=" +
                                       contentId()).c_str());
    // The pipeline owns the timer, so a strong reference in the callback would form a cycle and
    // keep the pipeline alive until the timer fired.
    std::weak_ptr<AudioPipeline> weak = weak_from_this();
    timer->asyncWait([weak](TimerCallbackCode code) {
        if (code == TimerCallbackCode::Cancelled) return;
        if (std::shared_ptr<AudioPipeline> p = weak.lock()) p->onPlayerStateTimeout();
    });
}

// Checks again before acting, since the state may have changed while the timer ran. One sign that
// the player plays, or that the pipeline no longer does, is enough to leave it alone. Only the
// first pipeline of a gapless stream is stopped; a later one is just logged.
void AudioPipeline::onPlayerStateTimeout() {
    OSInterface *osi = Vp::mosi;
    const bool playerPlays = osi && osi->isPlayerPlaying(contentId());
    if (playerPlays || !isPlaying() || playerState() == PlayerState::Playing) return;
    const bool first = isFirstPipelineInGaplessStream();
    std::ostringstream text;
    // playingFor() is in seconds, so 50.0 is logged as durationMs=50000.
    text << (first ? "playerNotPlayingForTooLong,stopping" : "playerNotPlayingForTooLong,logging") << ",id=" << mId
         << ",playerstate=" << int(playerState()) << ",contentId=" << contentId()
         << ",durationMs=" << int64_t(playingFor() * 1000);
    OXAD_LOG(kLogWarning, "%s", composed("playerStateTimeout", text.str()).c_str());
    if (!first) return;
    if (osi) osi->recordCounterMetric("oxad", "TransferHealth", "TransferAbortedPlayerNeverPlayed", 1, {},
                                      kPlayerNeverPlayedIds);
    std::shared_ptr<AudioDistributionManager> distribution = Vp::get(Vp::madm);
    std::shared_ptr<AudioPipeline> self = weak_from_this().lock();
    // Deletion is posted to the distribution manager and not carried out in this timer callback;
    // it needs a shared reference to the pipeline.
    if (distribution && self) distribution->postForceDeletePipeline(self, false, false);
}

PlayerState AudioPipeline::playerState() const {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "playerState");
    return mPlayerState;
}

// The timer and the pause time are handled before the test for an unchanged state. A repeated
// Playing therefore still cancels the timer, and a repeated Paused still moves mPlayerPausedTime
// forward.
void AudioPipeline::playerState(PlayerState state) {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "playerState");
    if (state == PlayerState::Playing) {
        if (clientId() == ClientId::AudioPlayer && mPlayerState != PlayerState::Playing) {
            OXAD_LOG(kLogInfo, "%s",
                     composed("playerState", "stopping player state timer,id=" + std::to_string(mId) +
                                                 ",contentId=" + mIdentity.contentId).c_str());
        }
        if (mPlayerStateTimer) mPlayerStateTimer->cancel();
    }
    if (state == PlayerState::Paused) mPlayerPausedTime = BootTimeClock::now();
    if (state == mPlayerState) return;
    OXAD_LOG(kLogPlayerState, "%s",
             composed("playerState", "id=" + std::to_string(mId) + ", " + CommonUtil::toString(mPlayerState) +
                                         " -> " + CommonUtil::toString(state)).c_str());
    mPlayerState = state;
}

// Seconds since playback last started. The figure is meaningful only after a start, and it keeps
// growing after a stop because isPlaying(false) leaves the start time in place.
float AudioPipeline::playingFor() const {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "playingFor");
    return float(std::chrono::duration_cast<std::chrono::nanoseconds>(BootTimeClock::now() - mStartedPlayingTime)
                     .count() / 1e9);
}

bool AudioPipeline::isPlayAtInitiator() const {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "isPlayAtInitiator");
    return mIsPlayAtInitiator;
}

void AudioPipeline::setIsPlayAtInitiator(bool initiator) {
    auto lock = TrackedLock(mMutex, "AudioPipeline", "setIsPlayAtInitiator");
    mIsPlayAtInitiator = initiator;
}

// Waits until each peer's join has finished, whatever its bool says. With no joins to wait for the
// answer is true at once.
bool AudioPipeline::hasDistributionStarted(std::chrono::nanoseconds timeout) {
    const std::vector<std::shared_future<bool>> joins = deviceJoinFutures();
    // One deadline covers all joins together: with a timeout of 5 s, a first join that takes 3 s
    // leaves 2 s for the rest.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (const std::shared_future<bool> &join : joins) {
        if (join.wait_until(deadline) != std::future_status::ready) return false;
    }
    return true;
}

}  // namespace Oxad
