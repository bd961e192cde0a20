/* Names that several processes must agree on: the voice client's blocking
 * conditions, the retail-demo constants, the request and event names of the
 * voice client's socket-IPC service and the device configuration service's
 * groups and keys. */
#ifndef VANTORUTIL_DEVICE_CONSTANTS_H
#define VANTORUTIL_DEVICE_CONSTANTS_H

#include "vantorutil_base_export.h"

#include <map>
#include <string>

namespace corvane {
namespace vantorApp {
namespace blocking {

enum BlockCondition : int {
    NOT_BLOCKED = 0,
    DEVICE_INITIATED_BLOCK = 1,
    OTA_BLOCK = 2,
    KIVS_BLOCK = 3,
    DAY0_OTA_TIMEDOUT_BLOCK = 4,
    DAY0_OTA_PAUSED_BLOCK = 5,
    DAY0_OTA_FAILED_BLOCK = 6,
    UIO_BLOCK = 7,
    QVX_CONNECTING_BLOCK = 8,
    DEVICE_STANDBY_BLOCK = 9,
};

// The condition's name; "Unknown Blocking Condition" for any other value.
VANTORUTIL_BASE_EXPORT std::string blockConditionToString(BlockCondition condition);

}  // namespace blocking

namespace demo {

struct VANTORUTIL_BASE_EXPORT DemoConstants {
    enum DemoStatus : int { OFF = 0, CONNECTED = 1, ORLIN_TELLS = 2 };
    // "OFF", "CONNECTED", "ORLIN_TELLS"; "UNKNOWN" for any other value.
    static std::string demoStatusToString(DemoStatus status);
    // The status for 0, 1 and 2; -1 for every other value.
    static DemoStatus intToDemoStatus(int value);

    static constexpr int VIPC_DEMO_SETTINGS_UUID = 143;
    static constexpr const char* VOLUME_UP_BUTTON_RELEASE = "demoVolumeUpButtonRelease";
    static constexpr const char* VOLUME_DOWN_BUTTON_RELEASE = "demoVolumeDownButtonRelease";
    static constexpr const char* UBER_BUTTON_RELEASE = "demoUberButtonRelease";
    static constexpr const char* PRIVACY_BUTTON_RELEASE = "demoPrivacyButtonRelease";
    static constexpr const char* EARCON_PLAYBACK_STARTED = "earconPlaybackStarted";
    static constexpr const char* EARCON_PLAYBACK_STOPPED = "earconPlaybackStopped";
    static constexpr const char* EARCON_PLAYBACK_FINISHED = "earconPlaybackFinished";
    static constexpr const char* EARCON_PLAYBACK_ERROR = "earconPlaybackError";
    static constexpr const char* ORLIN_LISTENING = "orlinIsListening";
    static constexpr const char* VANTOR_BOOTUP_UX_COMPLETE = "vantorBootupUXComplete";
    static constexpr const char* STOP_ALL_ACTIVITIES = "stopAllActivities";
    static constexpr const char* DEMO_MODE_PROP = "demoMode";
    static constexpr const char* DEMO_MODE_CHANGED = "demoModeChanged";
    static constexpr const char* DEMO_DISPLAY_STATE_CHANGED = "demoDisplayStateChanged";
    static constexpr const char* DEMO_SET_TIMEZONE_AND_DATE = "demoSetTimezoneAndDate";
    static constexpr const char* DEMO_STATIC_TIMEZONE = "Etc/GMT";
    static constexpr const char* TIMEZONE_NONE = "NONE";
    static constexpr const char* SNTP_PUBLISHER = "com.kiln42.sntp";
    static constexpr const char* SNTP_SET_TIME_EVENT = "set_time";
    static constexpr const char* SNTP_TIME_LAST_UPDATED_PROPERTY = "last_update";
    static constexpr const char* UNKNOWN_VALUE_TIME_LAST_UPDATED_PROPERTY = "UKNOWN";
    static constexpr const char* CHANGE_BRIGHTNESS = "changeBrightness";
    static constexpr const char* CHANGE_ADAPTIVE_BRIGHTNESS_STATE = "changeAdaptiveBrightnessState";
    static constexpr const char* CHANGE_BLUETOOTH_ADAPTER_STATE = "changeBluetoothAdapterState";
    static constexpr const char* CHANGE_VOLUME_SILENT = "changeVolumeSilent";
};

}  // namespace demo
}  // namespace vantorApp

namespace util {

// Names used with the voice client's socket-IPC service "com.corvane.vantor".
struct VANTORUTIL_BASE_EXPORT VantorVipcConstants {
    static constexpr const char* AUDIO_FOCUS_CHG_EVENT = "AudioFocusChanged";
    static constexpr const char* EARCON_DIRECTORY_CHG_EVENT = "EarconDirectoryChanged";
    static constexpr const char* API_WAKEWORD_BLOCK_REQ = "WakewordBlockRequest";
    static constexpr const char* API_WAKEWORD_UNBLOCK_REQ = "WakewordUnblockRequest";
    static constexpr const char* API_AUDIO_FOCUS_REQ = "AudioFocusRequest";
    static constexpr const char* API_AUDIO_FOCUS_REL = "AudioFocusRelease";
    static constexpr const char* API_UX_STATE_RESTORE_REQ = "RestoreUXStateRequest";
};

namespace dcs {

// Groups and keys of the device configuration service; built at load time.
struct VANTORUTIL_BASE_EXPORT DeviceConfigServiceConstants {
    static const std::string GROUP_OOBE;
    static const std::string GROUP_CONFIGURATION;
    static const std::string GROUP_VANTOR;
    static const std::string KEY_WAKEWORD;
    static const std::string KEY_TIMEZONE;
    static const std::string KEY_TIMEFORMAT;
    static const std::string KEY_LOCALE;
    // Setting name to its group, and to its key.
    static const std::map<std::string, std::string> keyToGrpNamesMap;
    static const std::map<std::string, std::string> processedKeyNamesMap;
};

}  // namespace dcs
}  // namespace util
}  // namespace corvane

#endif
