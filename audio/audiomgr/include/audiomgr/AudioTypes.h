// The audio daemon's vocabulary as its clients pass it: volume types,
// devices (one bit each), roles, modes, the aux port, usages and the
// records of playback formats. All values are signed 32-bit.
#ifndef AUDIOMGR_AUDIO_TYPES_H
#define AUDIOMGR_AUDIO_TYPES_H

#include <cstdint>

namespace calvex {
namespace audio {
namespace framework {

// Plain consecutive numbers, not bits, so types cannot be combined: DEFAULT | MUSIC is 1 | 2 = 3,
// which is TTS. The fixed underlying type keeps the width at 32 bits for every compiler.
enum corvane_audio_volume_type_e : int32_t {
    CORVANE_AUDIO_VOLUME_TYPE_NONE = 0,
    CORVANE_AUDIO_VOLUME_TYPE_DEFAULT = 1,
    CORVANE_AUDIO_VOLUME_TYPE_MUSIC = 2,
    CORVANE_AUDIO_VOLUME_TYPE_TTS = 3,
    CORVANE_AUDIO_VOLUME_TYPE_VOICE_CALL = 4,
    CORVANE_AUDIO_VOLUME_TYPE_RING = 5,
    CORVANE_AUDIO_VOLUME_TYPE_ALARM = 6,
    CORVANE_AUDIO_VOLUME_TYPE_NOTIFICATION = 7,
    CORVANE_AUDIO_VOLUME_TYPE_ACCESSIBILITY = 8,
    CORVANE_AUDIO_VOLUME_TYPE_SPEAKER_ENFORCED = 9,
    CORVANE_AUDIO_VOLUME_TYPE_AUX = 10,
    CORVANE_AUDIO_VOLUME_TYPE_SYSTEM = 11,
    CORVANE_AUDIO_VOLUME_TYPE_NAVIGATION = 12,
};

// One bit each, so a value can name several devices: SPEAKER | BT_A2DP is 0x1 | 0x8 = 0x9. The
// result of | is an integer and needs a cast to become this type again.
enum corvane_audio_devices_e : int32_t {
    CORVANE_AUDIO_DEVICE_NONE = 0,
    CORVANE_AUDIO_DEVICE_SPEAKER = 0x1,
    CORVANE_AUDIO_DEVICE_WIRED_HEADSET = 0x2,
    CORVANE_AUDIO_DEVICE_BT_SCO = 0x4,
    CORVANE_AUDIO_DEVICE_BT_A2DP = 0x8,
    CORVANE_AUDIO_DEVICE_AUX_LINE = 0x10,
    CORVANE_AUDIO_DEVICE_AUX_DIGITAL = 0x20,
    CORVANE_AUDIO_DEVICE_HDMI = 0x40,
    CORVANE_AUDIO_DEVICE_HDMI_ARC = 0x80,
    CORVANE_AUDIO_DEVICE_USB_HEADSET = 0x100,
    CORVANE_AUDIO_DEVICE_USB_DEVICE = 0x200,
    CORVANE_AUDIO_DEVICE_SPDIF = 0x400,
    CORVANE_AUDIO_DEVICE_FM_TUNER = 0x800,
    CORVANE_AUDIO_DEVICE_TV_TUNER = 0x1000,
    CORVANE_AUDIO_DEVICE_ECHO_CANCELLER = 0x2000,
    CORVANE_AUDIO_DEVICE_MIC = 0x4000,
    CORVANE_AUDIO_DEVICE_LOOPBACK = 0x8000,
    CORVANE_AUDIO_DEVICE_PROXY = 0x10000,
    CORVANE_AUDIO_DEVICE_TELEPHONY = 0x20000,
    CORVANE_AUDIO_DEVICE_BT_HFP = 0x40000,
    // The highest bit in use; the next device would take 0x100000.
    CORVANE_AUDIO_DEVICE_BT_LE_REMOTE = 0x80000,
};

// Not a mask, despite the combined value: SOURCE | SINK is 1, which is just SINK. Compare roles
// for equality instead of testing bits.
enum corvane_audio_role_e : int32_t {
    CORVANE_AUDIO_ROLE_SOURCE = 0,
    CORVANE_AUDIO_ROLE_SINK = 1,
    CORVANE_AUDIO_ROLE_SOURCE_AND_SINK = 2,
};

enum corvane_audio_mode_e : int32_t {
    CORVANE_AUDIO_MODE_DEFAULT = 0,
    CORVANE_AUDIO_MODE_MUSIC = 1,
    CORVANE_AUDIO_MODE_ALARM = 2,
    CORVANE_AUDIO_MODE_SILENT = 3,
};

enum corvane_aux_mode_e : int32_t {
    CORVANE_AUX_MODE_OUTPUT = 0,
    CORVANE_AUX_MODE_INPUT = 1,
};

enum corvane_aux_input_state_e : int32_t {
    CORVANE_AUX_INPUT_STATE_STOP = 0,
    CORVANE_AUX_INPUT_STATE_START = 1,
    CORVANE_AUX_INPUT_STATE_MUTE = 2,
    CORVANE_AUX_INPUT_STATE_UNMUTE = 3,
};

// Passed to the daemon unchanged.
enum corvane_audio_volume_flags_e : int32_t {
    CORVANE_AUDIO_VOLUME_FLAG_NONE = 0,
};

// Usage statistics take 0..10; focus requests 0..10 and 1024..1026.
enum corvane_audio_usage_e : int32_t {
    CORVANE_AUDIO_USAGE_UNKNOWN = 0,
    CORVANE_AUDIO_USAGE_MEDIA = 1,
    // The inclusive upper bound that AudioManager::getAudioUsageStatistics checks against.
    CORVANE_AUDIO_USAGE_MAX_STATISTICS = 10,
};

// Taken by operations the daemon's transport does not carry.
enum corvane_audio_volume_update_e : int32_t {
    CORVANE_AUDIO_VOLUME_UPDATE_NONE = 0,
};
enum corvane_audio_telephony_mode_e : int32_t {
    CORVANE_AUDIO_TELEPHONY_MODE_NONE = 0,
};

// Values the daemon lists in its playback-format answers.
enum corvane_audio_sample_rate_e : int32_t {};
// Without enumerators but with a fixed underlying type, these enums can hold any 32-bit value
// through a cast. They still differ as types, so a rate array cannot be passed where masks are
// wanted.
enum corvane_audio_channel_mask_e : int32_t {};
enum corvane_audio_sample_format_e : int32_t {};

struct corvane_audio_attributes_s {
    int32_t field0 = 0;
    int32_t field1 = 0;
    int32_t field2 = 0;
};

// Four 32-bit fields without padding make 16 bytes, so a full array of 64 takes 1024. Adding a
// field changes that layout.
struct corvane_audio_config_s {
    int32_t field0 = 0;
    int32_t field1 = 0;
    int32_t field2 = 0;
    int32_t field3 = 0;
};

// Device and role are plain integers here and need a cast before they can go back into calls that
// take the enums.
struct corvane_audio_device_info_s {
    int32_t device = 0;
    int32_t role = 0;
};

// Result codes beyond 0.
constexpr int32_t kAudioNoDevice = -19;
constexpr int32_t kAudioInvalid = -22;
// On Linux these three codes are the negated ENODEV, EINVAL and ENOSYS.
constexpr int32_t kAudioUnsupported = -38;
// Far outside the range of negated errno values, so it cannot be mistaken for one. Do not negate
// it: the result does not fit in 32 bits.
constexpr int32_t kAudioIpcFailure = INT32_MIN;

}  // namespace framework
}  // namespace audio
}  // namespace calvex

#endif
