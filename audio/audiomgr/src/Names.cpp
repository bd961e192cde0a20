#include "Names.h"

#include "audiomgr/AudioManager.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <iterator>

namespace calvex {
namespace audio {
namespace framework {

namespace {
// Values below 0 and at or past the table's end are unknown.
template <size_t N>
const char *lookup(const char *const (&table)[N], int32_t value, const char *unknown) {
    return value >= 0 && static_cast<size_t>(value) < N ? table[value] : unknown;
}

constexpr const char *kVolumeTypes[] = {
    "volume type none",  "volume type default",      "volume type music",         "volume type tts",
    "volume type voice call", "volume type ring",    "volume type alarm",         "volume type notification",
    "volume type accessibility", "volume type speaker enforced", "volume type aux", "volume type system",
    "volume type navigation"};
constexpr const char *kAuxModes[] = {"aux mode output", "aux mode input"};
constexpr const char *kAuxInputStates[] = {"state stop", "state start", "state mute", "state unmute"};
constexpr const char *kRoles[] = {"role source", "role sink", "role source and sink"};
constexpr const char *kModes[] = {"mode default", "mode music", "mode alarm"};
constexpr const char *kDevices[] = {"speaker",   "wired_headset", "bt_sco",    "bt_a2dp",        "aux_line",
                                    "aux_digital", "hdmi",        "hdmi_arc",  "usb_headset",    "usb_device",
                                    "spdif",     "fm_tuner",      "tv_tuner",  "echo_canceller", "mic",
                                    "loopback",  "proxy",         "telephony", "bt_hfp",         "bt_le_remote"};
}  // namespace

const char *volumeTypeName(int32_t type) { return lookup(kVolumeTypes, type, "volume type unknown"); }
const char *auxModeName(int32_t mode) { return lookup(kAuxModes, mode, "aux mode unknown"); }
const char *auxInputStateName(int32_t state) { return lookup(kAuxInputStates, state, "state unknown"); }
const char *roleName(int32_t role) { return lookup(kRoles, role, "role unknown"); }
const char *modeName(int32_t mode) { return lookup(kModes, mode, "mode unknown"); }

void deviceMaskToText(int32_t devices, char text[kDeviceTextSize]) {
    std::string names;
    const uint32_t bits = static_cast<uint32_t>(devices);
    for (size_t i = 0; i < std::size(kDevices); ++i) {
        if ((bits & (1u << i)) != 0) names += std::string(kDevices[i]) + "|";
    }
    if (names.empty()) names = "none|";
    names.pop_back();
    const size_t length = std::min(names.size(), kDeviceTextSize - 1);
    std::memcpy(text, names.data(), length);
    text[length] = '\0';
}

}  // namespace framework
}  // namespace audio
}  // namespace calvex
