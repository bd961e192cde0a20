#include "clientsdk/core/MediaSession.h"

#include "clientsdk/Logger.h"

namespace orlinClientSDK {
namespace qvxCommon {
namespace utils {
namespace mediaPlayer {

std::shared_ptr<MediaSession> MediaSession::create(
    const std::string& id, const std::shared_ptr<sdkInterfaces::MediaSessionHandlerInterface>& handler) {
    const char* reason = id.empty() ? "emptyId" : !handler ? "nullHandler" : nullptr;
    if (reason) {
        logger::ocsdkError(logger::LogEntry("MediaSession", "createFailed").d("reason", reason));
        return nullptr;
    }
    return std::shared_ptr<MediaSession>(new MediaSession(id, handler));
}

void MediaSession::updateFocus(sdkInterfaces::FocusState focus, sdkInterfaces::MixingBehavior behavior) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_focus = focus;
    m_behavior = behavior;
}

void MediaSession::updatePlaybackState(PlaybackState state, const PlaybackStateRecord& record) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_playbackState = state;
    m_record = record;
}

sdkInterfaces::FocusState MediaSession::getFocusState() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_focus;
}

sdkInterfaces::MixingBehavior MediaSession::getMixingBehavior() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_behavior;
}

MediaSession::PlaybackState MediaSession::getPlaybackState() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_playbackState;
}

PlaybackStateRecord MediaSession::getPlaybackStateRecord() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_record;
}

}  // namespace mediaPlayer
}  // namespace utils
}  // namespace qvxCommon
}  // namespace orlinClientSDK
