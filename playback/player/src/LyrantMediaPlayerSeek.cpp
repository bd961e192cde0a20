// Offsets, the SDK's player state, seeks and the delayed seek.
#include "EventHold.h"
#include "PlayerLog.h"
#include "lyrantplayer/LyrantMediaPlayer.h"

namespace orlinClientSDK {
namespace mediaPlayer {

using namespace playerlog;
using lyrant::AudioTrack;
using std::chrono::milliseconds;

namespace {
constexpr const char *kPlayback = "m_playbackMutex";
constexpr const char *kCache = "m_cacheMutex";
constexpr int64_t kInvalidOffset = -1;
}  // namespace

milliseconds LyrantMediaPlayer::getOffset(SourceId id) {
    auto guard = lock(m_playbackMutex, kPlayback, "getOffset");
    return getOffsetLocked(id);
}

milliseconds LyrantMediaPlayer::getOffsetLocked(SourceId id) {
    if (!isValidSourceId(id)) return milliseconds(kInvalidOffset);
    m_lastOffset = m_pipeline.getOffsetInMs().count();
    info(entry("getOffsetCalled").d("MediaPlayer", m_name).d("offset", m_lastOffset));
    if (m_lastOffset == kInvalidOffset) return milliseconds(kInvalidOffset);
    return milliseconds(m_lastOffset + m_attachmentOffset);
}

LyrantMediaPlayer::State LyrantMediaPlayer::createMediaPlayerState(uint32_t offsetMs) {
    State state;
    state.offset = milliseconds(offsetMs);
    state.duration = m_pipeline.getDurationInMs();
    state.playlistType.set(m_pipeline.getPlaylistType());
    return state;
}

qvxCommon::utils::Optional<LyrantMediaPlayer::State> LyrantMediaPlayer::getMediaPlayerState(SourceId id) {
    // An invalid offset (-1) reads as the largest 32-bit count, as the
    // SDK's callers have always seen it.
    return createMediaPlayerState(static_cast<uint32_t>(getOffset(id).count()));
}

uint64_t LyrantMediaPlayer::getNumBytesBuffered() {
    auto guard = lock(m_playbackMutex, kPlayback, "getNumBytesBuffered");
    return m_pipeline.getNumBytesBuffered();
}

void LyrantMediaPlayer::setStateBeforeSeek(const State &state) {
    std::lock_guard<std::mutex> guard(m_stateBeforeSeekMutex);
    m_stateBeforeSeek = state;
}

LyrantMediaPlayer::State LyrantMediaPlayer::stateBeforeSeek() {
    std::lock_guard<std::mutex> guard(m_stateBeforeSeekMutex);
    return m_stateBeforeSeek;
}

bool LyrantMediaPlayer::seekTo(SourceId id, milliseconds location, bool fromStart) {
    const AudioTrack::State before = m_lastReportedState;
    const milliseconds current = getOffset(id);
    auto guard = lock(m_playbackMutex, kPlayback, "seekTo");
    info(entry("seekTo").d("MediaPlayer", m_name).d("id", id));
    if (!isValidSourceId(id)) return false;
    if (m_seekState != SEEK_IDLE) {
        warn(entry("SeekToDelayed").d("reason", "seekInProgress"));
        guard.unlock();
        auto cache = lock(m_cacheMutex, kCache, "seekTo");
        m_cachedSeekPosition = location.count();
        m_cachedSeekFromStart = fromStart;
        return true;
    }
    if (!m_pipeline.isSeekable()) {
        warn(entry("SeekToFailed").d("reason", "seekNotSupportedForMediaType"));
        return false;
    }
    setStateBeforeSeek(createMediaPlayerState(static_cast<uint32_t>(current.count())));
    milliseconds position = fromStart ? location : location + current;
    if (m_endOffset > position.count()) {
        m_pipeline.setDurationToPlay(static_cast<unsigned int>(m_endOffset - position.count()));
    } else {
        m_endOffset = 0;
        m_pipeline.setDurationToPlay(0);
    }
    const bool frameSeek = m_pipeline.isSeekableMidPlayback() || m_clientConfig->useDemuxAudioFetcher();
    info(entry("seekTo").d("FrameSeek", frameSeek));
    if (frameSeek) {
        // Issued before the pipeline is asked: the track's buffering for the
        // seek may come before the pipeline's answer.
        m_seekState = FRAME_SEEK_ISSUED;
        const bool accepted = m_pipeline.seek(position);
        if (!accepted) m_seekState = SEEK_IDLE;
        guard.unlock();
        if (!accepted) return false;
    } else {
        guard.unlock();
        if (m_uri.empty()) return false;
        m_seekState = HARD_SEEK_ISSUED;
        if (!m_pipeline.hardSeek(position, token())) {
            m_seekState = SEEK_IDLE;
            error(entry("SeekToFailed").d("reason", "pipelineSetAudioFetcherFailed"));
            return false;
        }
    }
    if (before == AudioTrack::STATE_STOPPED) {
        // No track event follows for a stopped track.
        notifyAll(&Observer::onSeeked, id, createMediaPlayerState(static_cast<uint32_t>(current.count())),
                  createMediaPlayerState(static_cast<uint32_t>(position.count())));
        return true;
    }
    if (!frameSeek) {
        auto restart = lock(m_playbackMutex, kPlayback, "seekTo");
        m_pipeline.play();
    }
    return true;
}

bool LyrantMediaPlayer::seekComplete() {
    m_seekState = SEEK_IDLE;
    if (m_cachedSeekPosition.load() == -1) return true;
    auto cache = lock(m_cacheMutex, kCache, "seekComplete");
    queueSeekLocked();
    return false;
}

void LyrantMediaPlayer::queueSeekLocked() {
    std::weak_ptr<LyrantMediaPlayer> weak = weak_from_this();
    m_seekExecutor.enqueue(
        [weak, holds = m_eventHolds] {
            // Held as an event is: the last reference, let go here, would
            // destroy this executor from its own task.
            if (auto player = EventHold::take(weak, holds)) player->seekToCachedLocation();
        },
        "SeekToCachedLoc");
    ++m_queuedSeeks;
}

void LyrantMediaPlayer::seekToCachedLocation() {
    auto cache = lock(m_cacheMutex, kCache, "operator()");
    const int before = m_queuedSeeks--;
    if (m_queuedSeeks != 0 && before >= 1) return;  // a later task acts
    if (m_seekState != SEEK_IDLE) {
        queueSeekLocked();
        return;
    }
    const SourceId id = currentId();
    const int64_t position = m_cachedSeekPosition.exchange(-1);
    const bool fromStart = m_cachedSeekFromStart;
    cache.unlock();
    if (position == -1) return;
    seekTo(id, milliseconds(position), fromStart);
}

}  // namespace mediaPlayer
}  // namespace orlinClientSDK
