/* A media session: what a playing agent tells the platform about its
 * playback (focus, playback state and position) and the handler through
 * which transport controls reach that agent. */
#ifndef CLIENTSDK_CORE_MEDIA_SESSION_H
#define CLIENTSDK_CORE_MEDIA_SESSION_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "clientsdk/core/Focus.h"
#include "clientsdk_core_export.h"

namespace orlinClientSDK {
namespace qvxCommon {
namespace sdkInterfaces {

/* Transport controls of a media session. Every operation does nothing
 * unless the agent overrides it. */
class MediaSessionHandlerInterface {
public:
    virtual ~MediaSessionHandlerInterface() = default;
    virtual void onResumeMediaSession() {}
    virtual void onPauseMediaSession() {}
    virtual void onStopMediaSession() {}
    virtual void onSeekToMediaSession(int64_t offsetMs) {}
    virtual void onFastForwardMediaSession() {}
    virtual void onRewindMediaSession() {}
    virtual void onSkipMediaSessionToNext() {}
    virtual void onSkipMediaSessionToPrevious() {}
    virtual void onSetMediaSessionThumbsUpRating(bool value) {}
    virtual void onSetMediaSessionThumbsDownRating(bool value) {}
    virtual void onSetMediaSessionShuffleMode(bool enabled) {}
    virtual void onSetMediaSessionRepeatMode(bool enabled) {}
    virtual void onSetMediaSessionLoopMode(bool enabled) {}
    virtual void onSetMediaSessionPlaybackSpeed(float speed) {}
    virtual void onPrepareMediaSessionFromUri(const std::string& uri, const std::string& mediaDescription) {}
    virtual void onPlayMediaSessionFromUri(const std::string& uri, const std::string& mediaDescription) {}
};

}  // namespace sdkInterfaces

namespace utils {
namespace mediaPlayer {

/* The playback a session reports. */
struct PlaybackStateRecord {
    std::string track;  // identifies what plays, e.g. the source id as text
    int64_t positionMs = 0;
    float playbackSpeed = 1.0f;
    int64_t durationMs = 0;
    bool operator==(const PlaybackStateRecord& other) const {
        return track == other.track && positionMs == other.positionMs && playbackSpeed == other.playbackSpeed &&
               durationMs == other.durationMs;
    }
};

/* The session of one agent, named by its id. It keeps what it was last
 * told and holds its handler without keeping it alive (the handler
 * usually owns the session). */
class CLIENTSDK_CORE_EXPORT MediaSession {
public:
    enum class PlaybackState : int { INACTIVE = 0, PLAYING = 1, STOPPED = 2, PAUSED = 3 };

    // Empty (logged) without an id or a handler.
    static std::shared_ptr<MediaSession> create(
        const std::string& id, const std::shared_ptr<sdkInterfaces::MediaSessionHandlerInterface>& handler);

    const std::string& getId() const { return m_id; }
    // Empty once the handler is gone.
    std::shared_ptr<sdkInterfaces::MediaSessionHandlerInterface> getHandler() const { return m_handler.lock(); }

    void updateFocus(sdkInterfaces::FocusState focus,
                     sdkInterfaces::MixingBehavior behavior = sdkInterfaces::MixingBehavior::PRIMARY);
    void updatePlaybackState(PlaybackState state, const PlaybackStateRecord& record = PlaybackStateRecord());

    sdkInterfaces::FocusState getFocusState() const;
    sdkInterfaces::MixingBehavior getMixingBehavior() const;
    PlaybackState getPlaybackState() const;
    PlaybackStateRecord getPlaybackStateRecord() const;

private:
    MediaSession(std::string id, std::weak_ptr<sdkInterfaces::MediaSessionHandlerInterface> handler)
            : m_id(std::move(id)), m_handler(std::move(handler)) {}

    const std::string m_id;
    const std::weak_ptr<sdkInterfaces::MediaSessionHandlerInterface> m_handler;
    mutable std::mutex m_mutex;
    sdkInterfaces::FocusState m_focus = sdkInterfaces::FocusState::NONE;
    sdkInterfaces::MixingBehavior m_behavior = sdkInterfaces::MixingBehavior::UNDEFINED;
    PlaybackState m_playbackState = PlaybackState::INACTIVE;
    PlaybackStateRecord m_record;
};

}  // namespace mediaPlayer
}  // namespace utils
}  // namespace qvxCommon
}  // namespace orlinClientSDK

#endif
