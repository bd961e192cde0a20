/* Placeholder: what an observer registered with the media player factory
 * hears of the players the factory forwards. */
#ifndef VANTOR_PLAYBACK_PLAYBACK_OBSERVER_INTERFACE_H
#define VANTOR_PLAYBACK_PLAYBACK_OBSERVER_INTERFACE_H

#include <string>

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

}  // namespace vantorApp
}  // namespace corvane

#endif
