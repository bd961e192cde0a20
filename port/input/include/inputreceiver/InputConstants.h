/* Names and states of the device's physical inputs, as the button service
 * "com.zephan.buttond" sends them in its "button" event (string name,
 * integer state) and its "muteStateChanged" event (integer state). */
#ifndef INPUTRECEIVER_INPUT_CONSTANTS_H
#define INPUTRECEIVER_INPUT_CONSTANTS_H

namespace corvane {
namespace vantorApp {
namespace inputreceiver {

struct InputConstants {
    // Button names carried by the "button" event.
    static constexpr const char *UBER_BUTTON = "UBER";
    static constexpr const char *VOLUME_UP = "VOLUME_UP";
    static constexpr const char *VOLUME_DOWN = "VOLUME_DOWN";
    static constexpr const char *PRIVACY_INPUT = "PRIVACY";
    // The metrics source of button handling.
    static constexpr const char *BUTTONS = "buttons";

    // Symbols of a collected button combination.
    static constexpr char UP = 'U';
    static constexpr char DOWN = 'D';
    static constexpr char MUTE = 'M';

    // States carried as integers on the IPC.
    enum InputState : int {
        UNKNOWN = 0,
        BUTTON_DOWN = 1,   // the key went down and is held
        BUTTON_UP = 2,     // the key went up
        CLICK = 3,         // a short press completed
        DOUBLE_CLICK = 4,
        TRIPLE_CLICK = 5,
        SHORT_HOLD = 6,
        HOLD_RELEASE = 7,
        MIC_ON = 8,        // privacy switch: microphones on (also muteState 8)
        MIC_OFF = 9,       // privacy switch: microphones off (also muteState 9)
        PRESS_START = 10,
        REPEAT = 11,       // a held volume key repeats
        LONG_HOLD = 12,
        LONG_HOLD_RELEASE = 13,
    };

    // The state of the privacy switch that turns the microphones off.
    static constexpr bool isMuted(int state) { return state == MIC_OFF; }
};

}  // namespace inputreceiver
}  // namespace vantorApp
}  // namespace corvane

#endif
