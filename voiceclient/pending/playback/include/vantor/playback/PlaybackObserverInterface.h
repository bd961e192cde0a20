/* Placeholder: what an observer registered with the media player factory
 * hears of the players the factory forwards, and the forwarder that turns
 * one player's notifications into them. */
#ifndef VANTOR_PLAYBACK_PLAYBACK_OBSERVER_INTERFACE_H
#define VANTOR_PLAYBACK_PLAYBACK_OBSERVER_INTERFACE_H

#include <memory>
#include <string>

#include "clientsdk/core/Media.h"

namespace corvane {
namespace vantorApp {

class PlaybackObserverInterface {
public:
    virtual ~PlaybackObserverInterface() = default;
    virtual void onPlaybackStarted() = 0;
    virtual void onPlaybackFinished() = 0;
    virtual void onPlaybackStopped() = 0;
    virtual void onPlaybackError(const std::string& error) = 0;
};

// A player's observer passing started, finished, stopped and error on to
// a playback observer it holds weakly; the rest is not forwarded.
class PlaybackObserverForwarder : public orlinClientSDK::qvxCommon::utils::mediaPlayer::MediaPlayerObserverInterface {
public:
    using MediaPlayerState = orlinClientSDK::qvxCommon::utils::mediaPlayer::MediaPlayerState;
    using ErrorType = orlinClientSDK::qvxCommon::utils::mediaPlayer::ErrorType;

    explicit PlaybackObserverForwarder(std::weak_ptr<PlaybackObserverInterface> observer)
        : m_observer(std::move(observer)) {}

    void onFirstByteRead(SourceId, const MediaPlayerState&) override {}
    void onPlaybackStarted(SourceId, const MediaPlayerState&) override {
        if (auto observer = m_observer.lock()) observer->onPlaybackStarted();
    }
    void onPlaybackFinished(SourceId, const MediaPlayerState&) override {
        if (auto observer = m_observer.lock()) observer->onPlaybackFinished();
    }
    void onPlaybackStopped(SourceId, const MediaPlayerState&) override {
        if (auto observer = m_observer.lock()) observer->onPlaybackStopped();
    }
    void onPlaybackError(SourceId, const ErrorType&, std::string error, const MediaPlayerState&) override {
        if (auto observer = m_observer.lock()) observer->onPlaybackError(error);
    }

private:
    const std::weak_ptr<PlaybackObserverInterface> m_observer;
};

}  // namespace vantorApp
}  // namespace corvane

#endif
