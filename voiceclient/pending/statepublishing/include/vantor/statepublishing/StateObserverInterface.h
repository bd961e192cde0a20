/* Placeholder: the observer interface of the state observer adapter, which
 * tells its observers the players' and the alerts' states. */
#ifndef VANTOR_STATEPUBLISHING_STATE_OBSERVER_INTERFACE_H
#define VANTOR_STATEPUBLISHING_STATE_OBSERVER_INTERFACE_H

#include <string>

namespace corvane {
namespace vantorApp {

class StateObserverInterface {
public:
    // Alert activity: 1 while an alert has started or holds focus, 3 when
    // one is ready, 0 otherwise.
    static constexpr int ALERT_ACTIVE = 1;

    virtual ~StateObserverInterface() = default;
    // The audio player's activity: 0 idle, 1 playing, 2 paused, -1 other.
    virtual void onAudioPlayerStateChange(int state, bool flag) {}
    // The streaming-service player's state, mapped the same way.
    virtual void onExternalPlayerStateChange(int state) {}
    virtual void onDialogStateChange(int state) {}
    virtual void onAlertStateChange(int activity, int detail) {}
    virtual void onTimerStateChange(int state) {}
    virtual void onNotificationStateChange(int state) {}
    virtual void onCallStateChange(int state) {}
};

}  // namespace vantorApp
}  // namespace corvane

#endif
