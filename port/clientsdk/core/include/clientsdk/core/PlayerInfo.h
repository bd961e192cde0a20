/* Now-playing reports: what a player is doing with which audio item, told
 * by the players that provide player-info cards to whoever shows them. */
#ifndef CLIENTSDK_CORE_PLAYER_INFO_H
#define CLIENTSDK_CORE_PLAYER_INFO_H

#include <chrono>
#include <memory>
#include <string>

namespace orlinClientSDK {
namespace qvxCommon {
namespace qvx {

enum class PlayerActivity : int { IDLE = 0, PLAYING = 1, STOPPED = 2, PAUSED = 3, BUFFER_UNDERRUN = 4, FINISHED = 5 };

inline const char* playerActivityToString(PlayerActivity activity) {
    switch (activity) {
        case PlayerActivity::IDLE:
            return "IDLE";
        case PlayerActivity::PLAYING:
            return "PLAYING";
        case PlayerActivity::STOPPED:
            return "STOPPED";
        case PlayerActivity::PAUSED:
            return "PAUSED";
        case PlayerActivity::BUFFER_UNDERRUN:
            return "BUFFER_UNDERRUN";
        case PlayerActivity::FINISHED:
            return "FINISHED";
    }
    return "UNKNOWN";
}

}  // namespace qvx

namespace sdkInterfaces {

// The reporting player: where it is in the audio item it plays.
class RenderPlayerInfoCardsInterface {
public:
    virtual ~RenderPlayerInfoCardsInterface() = default;
    virtual std::chrono::milliseconds getAudioItemOffset() = 0;
    virtual std::chrono::milliseconds getAudioItemDuration() = 0;
};

// The name the multi-room handler gives the same role.
using MediaPositionProvider = RenderPlayerInfoCardsInterface;

class RenderPlayerInfoCardsObserverInterface {
public:
    struct Context {
        std::string audioItemId;
        std::chrono::milliseconds offset{0};
        // The player the report is about; two reports with the same
        // pointer are of one player.
        std::shared_ptr<RenderPlayerInfoCardsInterface> mediaProperties;
    };
    virtual ~RenderPlayerInfoCardsObserverInterface() = default;
    virtual void onRenderPlayerInfoCardsChanged(qvx::PlayerActivity state, const Context& context) = 0;
};

// A player that reports to one observer; an empty observer detaches.
class RenderPlayerInfoCardsProviderInterface {
public:
    virtual ~RenderPlayerInfoCardsProviderInterface() = default;
    virtual void setObserver(std::shared_ptr<RenderPlayerInfoCardsObserverInterface> observer) = 0;
};

}  // namespace sdkInterfaces
}  // namespace qvxCommon
}  // namespace orlinClientSDK

#endif
