// Pipeline events turned into observer callbacks, the observer set, and the
// read-only reports.
#include "EventHold.h"
#include "PlayerLog.h"
#include "lyrantplayer/LyrantMediaPlayer.h"

namespace orlinClientSDK {
namespace mediaPlayer {

using namespace playerlog;
using lyrant::AudioTrack;
namespace sdkplayer = qvxCommon::utils::mediaPlayer;

namespace {
constexpr const char *kPlayback = "m_playbackMutex";
constexpr const char *kObservers = "m_observerMutex";
}  // namespace

void LyrantMediaPlayer::addObserver(std::shared_ptr<Observer> observer) {
    if (!observer) {
        error(entry("addObserver").m("nullObserver"));
        return;
    }
    auto guard = lock(m_observerMutex, kObservers, "addObserver");
    m_observers.insert(std::move(observer));
}

void LyrantMediaPlayer::removeObserver(std::shared_ptr<Observer> observer) {
    if (!observer) {
        error(entry("removeObserver").m("nullObserver"));
        return;
    }
    auto guard = lock(m_observerMutex, kObservers, "removeObserver");
    m_observers.erase(observer);
}

template <typename Callback, typename... Args>
void LyrantMediaPlayer::notifyAll(Callback callback, const Args &...args) {
    auto guard = lock(m_observerMutex, kObservers, "notifyAll");
    for (const auto &observer : m_observers) ((*observer).*callback)(args...);
}
// The seek code reports the seek of a stopped track itself: the instance it
// calls is made here, where the template is defined (an optimizer that
// inlines every use here would otherwise leave none).
template void LyrantMediaPlayer::notifyAll(decltype(&Observer::onSeeked), const SourceId &,
                                           const sdkplayer::MediaPlayerState &, const sdkplayer::MediaPlayerState &);

EventHold LyrantMediaPlayer::aliveForEvent() {
    // An observer may let go of the player from inside a callback: the
    // player lives on until the event is handled.
    return EventHold::take(weak_from_this(), m_eventHolds);
}

LyrantMediaPlayer::SourceId LyrantMediaPlayer::idOf(const std::shared_ptr<AudioTrack> &track) {
    if (!track) return 0;
    auto sourceToken = std::dynamic_pointer_cast<SourceIdToken>(track->getToken());
    return sourceToken ? sourceToken->id() : 0;
}

void LyrantMediaPlayer::onTrackStateChange(std::shared_ptr<AudioTrack> track, AudioTrack::State oldState,
                                           AudioTrack::State newState, uint32_t offsetMs) {
    const auto keepAlive = aliveForEvent();
    if (!keepAlive) return;
    const SourceId id = idOf(track);
    info(entry("onTrackStateChange")
             .d("MediaPlayer", m_name)
             .d("id", id)
             .d("oldState", AudioTrack::stateToString(oldState))
             .d("newState", AudioTrack::stateToString(newState))
             .d("seekState", m_seekState.load()));
    const State state = createMediaPlayerState(offsetMs);
    m_lastReportedState = newState;
    switch (newState) {
        case AudioTrack::STATE_BUFFERING:
            // The seek's flush, from playing or from an underrun the seek
            // came into.
            if ((oldState == AudioTrack::STATE_PLAYING || oldState == AudioTrack::STATE_UNDERRUN) &&
                m_seekState == FRAME_SEEK_ISSUED) {
                m_seekState = FRAME_SEEK_BUFFERING;
            }
            return;
        case AudioTrack::STATE_PLAYING:
            onPlaying(id, oldState, state);
            return;
        case AudioTrack::STATE_PAUSED:
            notifyAll(&Observer::onPlaybackPaused, id, state);
            if (isValidSourceId(id)) releasePowerResource("onPlaybackPaused");
            return;
        case AudioTrack::STATE_UNDERRUN:
            acquirePowerResource("onBufferUnderrun");
            notifyAll(&Observer::onBufferUnderrun, id, state);
            return;
        case AudioTrack::STATE_FINISHED:
            if (oldState == AudioTrack::STATE_STOPPED) return;
            notifyAll(&Observer::onPlaybackFinished, id, state);
            if (isValidSourceId(id)) releasePowerResource("onPlaybackFinished");
            return;
        case AudioTrack::STATE_STOPPED:
            onStopped(id, oldState, state);
            return;
        case AudioTrack::STATE_ERROR:
            return;  // errors come through onTrackError
        default:
            error(entry("onTrackStateChange").d("Invalid newState", static_cast<int>(newState)));
            return;
    }
}

void LyrantMediaPlayer::onPlaying(SourceId id, AudioTrack::State oldState, const State &state) {
    switch (oldState) {
        case AudioTrack::STATE_PAUSED:
            acquirePowerResource("onPlaybackResumed");
            notifyAll(&Observer::onPlaybackResumed, id, state);
            return;
        case AudioTrack::STATE_UNDERRUN:
            acquirePowerResource("onBufferRefilled");
            notifyAll(&Observer::onBufferRefilled, id, state);
            playingAfterWait(id, oldState, state);
            return;
        case AudioTrack::STATE_BUFFERING:
            playingAfterWait(id, oldState, state);
            return;
        case AudioTrack::STATE_STOPPED:
            if (m_seekState == HARD_SEEK_TRACK_STOPPED) {
                const State before = stateBeforeSeek();
                if (seekComplete()) notifyAll(&Observer::onSeeked, id, before, state);
            } else if (m_seekState == FRAME_SEEK_ISSUED) {
                m_seekState = FRAME_SEEK_AFTER_STOP;
            } else if (seekComplete()) {
                notifyAll(&Observer::onPlaybackStarted, id, state);
            }
            return;
        default:
            acquirePowerResource("onPlaybackStarted");
            notifyAll(&Observer::onPlaybackStarted, id, state);
            return;
    }
}

void LyrantMediaPlayer::playingAfterWait(SourceId id, AudioTrack::State oldState, const State &state) {
    const bool afterUnderrun = oldState == AudioTrack::STATE_UNDERRUN;
    auto started = [&] {
        if (afterUnderrun) return;
        acquirePowerResource("onPlaybackStarted");
        notifyAll(&Observer::onPlaybackStarted, id, state);
    };
    switch (m_seekState.load()) {
        case SEEK_IDLE:
            started();
            return;
        case FRAME_SEEK_ISSUED:
            // A refill of an underrun that came before the seek is not the
            // seek's end: its own buffering still follows.
            if (afterUnderrun) return;
            if (seekComplete()) {
                notifyAll(&Observer::onSeeked, id, createMediaPlayerState(0), state);
                started();
            }
            return;
        case FRAME_SEEK_BUFFERING:
        case HARD_SEEK_TRACK_STOPPED: {
            const State before = stateBeforeSeek();
            if (seekComplete()) notifyAll(&Observer::onSeeked, id, before, state);
            return;
        }
        default:  // FRAME_SEEK_AFTER_STOP, HARD_SEEK_ISSUED
            if (seekComplete()) started();
            return;
    }
}

void LyrantMediaPlayer::onStopped(SourceId id, AudioTrack::State oldState, const State &state) {
    if (oldState == AudioTrack::STATE_FINISHED) return;
    if (oldState == AudioTrack::STATE_PLAYING && m_seekState == HARD_SEEK_ISSUED) {
        m_seekState = HARD_SEEK_TRACK_STOPPED;
        setStateBeforeSeek(state);
        return;
    }
    notifyAll(&Observer::onPlaybackStopped, id, state);
    if (isValidSourceId(id)) releasePowerResource("onPlaybackStopped");
}

void LyrantMediaPlayer::onTrackError(std::shared_ptr<AudioTrack> track, lyrant::utils::LyrantError::MediaError error,
                                     const std::string &message, uint32_t offsetMs) {
    const auto keepAlive = aliveForEvent();
    if (!keepAlive) return;
    const SourceId id = idOf(track);
    info(entry("onTrackError").d("MediaPlayer", m_name).d("error", static_cast<int>(error)).d("message", message));
    const bool current = isValidSourceId(id);
    // The engine's error values are the SDK's error types.
    notifyAll(&Observer::onPlaybackError, id, static_cast<sdkplayer::ErrorType>(error), message,
              createMediaPlayerState(offsetMs));
    // A replaced source's late error leaves the current source playing.
    if (!current) return;
    m_seekState = SEEK_IDLE;
    if (!m_pipeline.stop(std::chrono::seconds(0))) {
        warn(entry("onTrackError").d("reason", "pipelinestopfailed").d("MediaPlayer", m_name));
    }
    releasePowerResource("onTrackError");
}

void LyrantMediaPlayer::onMetadata(std::shared_ptr<AudioTrack> track, const std::map<std::string, std::string> &metadata,
                                   uint32_t offsetMs) {
    const auto keepAlive = aliveForEvent();
    if (!keepAlive) return;
    const SourceId id = idOf(track);
    const State state = createMediaPlayerState(offsetMs);
    sdkplayer::VectorOfTags tags;
    for (const auto &pair : metadata) tags.push_back({pair.first, pair.second, sdkplayer::TagKeyValueType::TagType(0)});
    auto guard = lock(m_observerMutex, kObservers, "notifyAll");
    for (const auto &observer : m_observers) {
        observer->onTags(id, std::unique_ptr<const sdkplayer::VectorOfTags>(new sdkplayer::VectorOfTags(tags)), state);
    }
}

void LyrantMediaPlayer::onFirstByteRead(std::shared_ptr<AudioTrack> track, uint32_t offsetMs) {
    const auto keepAlive = aliveForEvent();
    if (!keepAlive) return;
    acquirePowerResource("onFirstByteRead");
    notifyAll(&Observer::onFirstByteRead, idOf(track), createMediaPlayerState(offsetMs));
}

void LyrantMediaPlayer::onBufferingComplete(std::shared_ptr<AudioTrack> track, uint32_t offsetMs) {
    const auto keepAlive = aliveForEvent();
    if (!keepAlive) return;
    notifyAll(&Observer::onBufferingComplete, idOf(track), createMediaPlayerState(offsetMs));
}

void LyrantMediaPlayer::onFirstAudioRendered(std::shared_ptr<AudioTrack> track,
                                             std::chrono::steady_clock::time_point time) {
    const auto keepAlive = aliveForEvent();
    if (!keepAlive) return;
    notifyAll(&Observer::onFirstAudioRendered, idOf(track), time);
}

void LyrantMediaPlayer::onProgressReportDelay(std::shared_ptr<AudioTrack>, uint32_t) {}
void LyrantMediaPlayer::onProgressReportInterval(std::shared_ptr<AudioTrack>, uint32_t) {}

qvxCommon::utils::Optional<sdkplayer::PlaybackAttributes> LyrantMediaPlayer::getPlaybackAttributes() {
    auto guard = lock(m_playbackMutex, kPlayback, "getPlaybackAttributes");
    lyrant::PlaybackAttributes attributes;
    if (!m_pipeline.getPlaybackAttributes(attributes)) return {};
    return sdkplayer::PlaybackAttributes{attributes.name, attributes.codec, attributes.samplingRateHz,
                                         attributes.dataRateBps};
}

std::vector<sdkplayer::PlaybackReport> LyrantMediaPlayer::getPlaybackReports() {
    auto guard = lock(m_playbackMutex, kPlayback, "getPlaybackReports");
    std::vector<sdkplayer::PlaybackReport> reports;
    for (const auto &report : m_pipeline.getPlaybackReports()) {
        const auto &a = report.playbackAttributes;
        reports.push_back({report.startOffset, report.endOffset,
                           sdkplayer::PlaybackAttributes{a.name, a.codec, a.samplingRateHz, a.dataRateBps},
                           report.duration});
    }
    return reports;
}

}  // namespace mediaPlayer
}  // namespace orlinClientSDK
